// The MD5 message digest of RFC 1321, our own implementation: login hashing and the
// seeding of the random generator. Not for anything that needs collision resistance.
// Thread contract: one context per thread; md5Of has no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMd5Bytes = 16;

class ZK_Md5 {
public:
    ZK_Md5() { md5Init(); }
    virtual ~ZK_Md5() = default;

    void md5Init();
    void md5Update(const void* data, size_t length);
    // Writes the 16-byte digest and clears the context; md5Init starts a new message.
    void md5Final(uint8_t digest[kMd5Bytes]);

private:
    void transform(const uint8_t block[64]);

    uint32_t state[4];
    uint64_t byteCount;  // message length so far
    uint8_t buffer[64];  // the unfinished block
};

// Digest of one buffer in one call.
void md5Of(const void* data, size_t length, uint8_t digest[kMd5Bytes]);
