// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for SMTP login and
// protocol fields, with the plain and the encoded form each kept in a buffer of its own.
// Decoding is lenient: white space (bytes 7..13 and blank) is dropped, other characters
// outside the alphabet decode as zero bits, a padded group still yields 3 bytes, and an
// unpadded tail of k characters yields k bytes.
// This class alone keeps its operations virtual, in this declaration order, so that
// every build lays out the same table of operations.
// Thread contract: one thread at a time per object; the decode table is a constant.
#pragma once

#include <cstddef>
#include <cstdint>

class ZK_Base64 {
public:
    // Three bytes of input and how many of them are real (1..3).
    struct Group {
        uint8_t bytes[3];
        int count;
    };

    ZK_Base64() = default;
    ZK_Base64(const ZK_Base64&) = delete;
    ZK_Base64& operator=(const ZK_Base64&) = delete;

    virtual ~ZK_Base64();
    // Encodes length bytes; returns the encoded length (0 for no input or no memory).
    virtual size_t encode(const void* data, size_t length);
    // Decodes length characters; returns the plain length (0 for no input or no memory).
    virtual size_t decode(const char* text, size_t length);
    virtual size_t encodeText(const char* text);  // nothing for null
    virtual size_t decodeText(const char* text);  // nothing for null
    // Both buffers are zero-terminated and valid until the next call that changes them;
    // an object that holds nothing returns "".
    virtual const uint8_t* plainData() const;
    virtual const char* encodedData() const;
    virtual size_t plainLength() const;
    virtual size_t encodedLength() const;
    // Make room for n bytes plus a terminator, zero the buffer and set its length to 0.
    // A buffer grows to (n rounded down to 4,096) + 4,096 bytes. False without memory.
    [[nodiscard]] virtual bool reserveEncoded(size_t n);
    [[nodiscard]] virtual bool reservePlain(size_t n);
    // Copies the characters isSkipped keeps into the encoded buffer; returns their count.
    // Text and data may come from this object's own buffers.
    virtual size_t filterEncoded(const char* text, size_t length);
    [[nodiscard]] virtual bool setPlain(const void* data, size_t length);
    // Four characters for one group; a count of 1 pads two, a count of 2 pads one.
    virtual void encodeGroup(const Group& group, char out[4]) const;
    // Four table values (non-alphabet values count as 0) to three bytes.
    virtual void decodeGroup(const uint8_t values[4], uint8_t out[3]) const;
    virtual void splitSextets(uint8_t out[4], const uint8_t bytes[3]) const;
    virtual void joinSextets(uint8_t out[3], const uint8_t values[4]) const;
    virtual bool isSkipped(char c) const;

private:
    // A zeroed byte buffer from the heap that only grows.
    struct Buffer {
        uint8_t* bytes = nullptr;
        size_t capacity = 0;
        size_t length = 0;
    };
    static bool reserve(Buffer* buffer, size_t n);
    // True when p points into the buffer (an argument taken from this object's own
    // data), with the position in *offset.
    static bool isInside(const Buffer& buffer, const void* p, size_t* offset);
    size_t keepUnskipped(const char* text, size_t length, uint8_t* out) const;

    Buffer plain;
    Buffer encoded;
};
