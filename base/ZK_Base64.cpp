/*
 * Keeps the input and its Base64 form in two heap buffers that only grow. encode copies the input
 * into the plain buffer through setPlain, then writes four characters per three bytes into the
 * encoded buffer. decode first compacts the text into the encoded buffer through filterEncoded,
 * then turns each four table values into bytes in the plain buffer. Every path that fills a buffer
 * zeroes the rest of it, through reserve or an explicit memset, so the bytes after length always
 * act as a terminator. Arguments that point into the object's own buffers are found by isInside
 * and moved within that buffer.
 */
#include "base/ZK_Base64.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Index i holds the character for sextet value i; only indexes 0..63 are read, the trailing NUL
// never.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers are 64 or above, so decodeGroup turns them into zero bits.
constexpr uint8_t kInvalid = 0xff;
constexpr uint8_t kPadding = 0xfe;
// reserve rounds every capacity to this step.
constexpr size_t kGrowStep = 4096;
// Keeps 2 x length and every size computed from it far from overflowing.
constexpr size_t kMaxInput = size_t{1} << 30;

// Each alphabet character maps to its value also with the high bit set, so 8-bit
// mangled text still decodes; the table is a compile-time constant shared by all threads.
constexpr std::array<uint8_t, 256> buildDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (uint8_t& v : table) v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i) {
        const auto c = static_cast<uint8_t>(kAlphabet[i]);
        // For 'A' (65), both table[65] and table[193] hold 0.
        table[c] = i;
        table[c | 0x80] = i;
    }
    table[static_cast<uint8_t>('=')] = kPadding;
    return table;
}
constexpr std::array<uint8_t, 256> kDecodeTable = buildDecodeTable();

}  // namespace

ZK_Base64::~ZK_Base64() {
    std::free(plain.bytes);
    std::free(encoded.bytes);
}

// Example: n = 5,000 gives 5,000 / 4,096 * 4,096 + 4,096 = 8,192 bytes, always more than n, so a
// terminator byte is left.
bool ZK_Base64::reserve(Buffer* buffer, size_t n) {
    if (n > kMaxInput) return false;
    if (n >= buffer->capacity) {
        const size_t capacity = n / kGrowStep * kGrowStep + kGrowStep;
        auto* bytes = static_cast<uint8_t*>(std::calloc(capacity, 1));
        if (bytes == nullptr) return false;
        std::free(buffer->bytes);
        buffer->bytes = bytes;
        buffer->capacity = capacity;
    } else {
        // A reused buffer is still zeroed in full, so leftovers from a longer earlier result never
        // show past the new length.
        std::memset(buffer->bytes, 0, buffer->capacity);
    }
    buffer->length = 0;
    return true;
}

bool ZK_Base64::isInside(const Buffer& buffer, const void* p, size_t* offset) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(buffer.bytes);
    // The whole capacity counts, not just the length, so a pointer to the terminator is inside
    // too.
    if (buffer.bytes == nullptr || at < start || at >= start + buffer.capacity) return false;
    *offset = at - start;
    return true;
}

size_t ZK_Base64::keepUnskipped(const char* text, size_t length, uint8_t* out) const {
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!isSkipped(text[i])) out[kept++] = static_cast<uint8_t>(text[i]);
    }
    return kept;
}

size_t ZK_Base64::encode(const void* data, size_t length) {
    // setPlain runs before reserveEncoded, so input taken from encodedData() is copied out before
    // the encoded buffer is zeroed. The cap keeps the 2 x length reservation within what reserve
    // accepts.
    if (length > kMaxInput / 2 || !setPlain(data, length) || !reserveEncoded(2 * length)) {
        return 0;
    }
    char* out = reinterpret_cast<char*>(encoded.bytes);
    size_t pos = 0;
    for (size_t i = 0; i < length; i += 3, pos += 4) {
        // For 4 bytes: a group of 3, then a group of 1 whose missing bytes are zeros; pos ends at
        // 8.
        Group group{{0, 0, 0}, length - i < 3 ? static_cast<int>(length - i) : 3};
        std::memcpy(group.bytes, plain.bytes + i, group.count);
        encodeGroup(group, out + pos);
    }
    encoded.length = pos;
    return pos;
}

size_t ZK_Base64::decode(const char* text, size_t length) {
    // Filtering runs before reservePlain, so text taken from plainData() is copied before the
    // plain buffer is zeroed.
    const size_t kept = filterEncoded(text, length);
    if (!reservePlain(kept)) return 0;
    size_t out = 0;
    for (size_t i = 0; i < kept; i += 4) {
        const size_t k = kept - i < 4 ? kept - i : 4;
        uint8_t values[4] = {0, 0, 0, 0};
        // Slots past k stay 0. Example: 6 kept characters give 3 bytes from the full group and 2
        // from the tail, 5 in all.
        for (size_t j = 0; j < k; ++j) values[j] = kDecodeTable[encoded.bytes[i + j]];
        uint8_t bytes[3];
        decodeGroup(values, bytes);
        // A full group always gives 3 bytes (padding included); a short tail gives k.
        const size_t add = k == 4 ? 3 : k;
        std::memcpy(plain.bytes + out, bytes, add);
        out += add;
    }
    plain.length = out;
    return out;
}

size_t ZK_Base64::encodeText(const char* text) {
    if (text == nullptr) return 0;
    return encode(text, std::strlen(text));
}

size_t ZK_Base64::decodeText(const char* text) {
    if (text == nullptr) return 0;
    return decode(text, std::strlen(text));
}

const uint8_t* ZK_Base64::plainData() const {
    // A static zero byte gives callers a terminated empty result before any buffer exists.
    static constexpr uint8_t kNothing[1] = {0};
    return plain.bytes != nullptr ? plain.bytes : kNothing;
}

const char* ZK_Base64::encodedData() const {
    return encoded.bytes != nullptr ? reinterpret_cast<const char*>(encoded.bytes) : "";
}

size_t ZK_Base64::plainLength() const { return plain.length; }

size_t ZK_Base64::encodedLength() const { return encoded.length; }

bool ZK_Base64::reserveEncoded(size_t n) { return reserve(&encoded, n); }

bool ZK_Base64::reservePlain(size_t n) { return reserve(&plain, n); }

size_t ZK_Base64::filterEncoded(const char* text, size_t length) {
    if (text == nullptr) return 0;
    size_t offset;
    if (isInside(encoded, text, &offset)) {
        // Our own text (decode of encodedData()): compact in place, the write position
        // never passes the read position. A range past the end is refused, not read.
        if (length >= encoded.capacity - offset) return 0;
        encoded.length = keepUnskipped(text, length, encoded.bytes);
        // Zeroing from the new length clears the characters left behind by the compaction.
        std::memset(encoded.bytes + encoded.length, 0, encoded.capacity - encoded.length);
        return encoded.length;
    }
    if (!reserveEncoded(length)) return 0;
    encoded.length = keepUnskipped(text, length, encoded.bytes);
    return encoded.length;
}

bool ZK_Base64::setPlain(const void* data, size_t length) {
    if (data == nullptr && length != 0) return false;
    size_t offset;
    if (isInside(plain, data, &offset)) {
        // A range that reaches or passes the end is refused, which also keeps one byte for the
        // terminator.
        if (length >= plain.capacity - offset) return false;
        // memmove, because source and destination may overlap.
        std::memmove(plain.bytes, plain.bytes + offset, length);
        std::memset(plain.bytes + length, 0, plain.capacity - length);
        plain.length = length;
        return true;
    }
    if (!reservePlain(length)) return false;
    if (length != 0) std::memcpy(plain.bytes, data, length);
    plain.length = length;
    return true;
}

// Example: one byte 0x4D gives sextets 19, 16, 0, 0; the last two characters become '='.
void ZK_Base64::encodeGroup(const Group& group, char out[4]) const {
    uint8_t sextets[4];
    splitSextets(sextets, group.bytes);
    for (int i = 0; i < 4; ++i) out[i] = kAlphabet[sextets[i]];
    if (group.count < 3) out[3] = '=';
    if (group.count < 2) out[2] = '=';
}

void ZK_Base64::decodeGroup(const uint8_t values[4], uint8_t out[3]) const {
    uint8_t sextets[4];
    for (int i = 0; i < 4; ++i) sextets[i] = values[i] < 64 ? values[i] : 0;
    joinSextets(out, sextets);
}

// Example: 0x4D 0x61 0x6E give 19, 22, 5, 46.
void ZK_Base64::splitSextets(uint8_t out[4], const uint8_t bytes[3]) const {
    out[0] = bytes[0] >> 2;
    out[1] = static_cast<uint8_t>((bytes[0] & 0x03) << 4 | bytes[1] >> 4);
    out[2] = static_cast<uint8_t>((bytes[1] & 0x0f) << 2 | bytes[2] >> 6);
    out[3] = bytes[2] & 0x3f;
}

// joinSextets reverses splitSextets: 19, 22, 5, 46 give back 0x4D 0x61 0x6E.
void ZK_Base64::joinSextets(uint8_t out[3], const uint8_t values[4]) const {
    out[0] = static_cast<uint8_t>(values[0] << 2 | values[1] >> 4);
    out[1] = static_cast<uint8_t>((values[1] & 0x0f) << 4 | values[2] >> 2);
    out[2] = static_cast<uint8_t>((values[2] & 0x03) << 6 | values[3]);
}

// 7..13 are the bell, backspace, tab, line feed, vertical tab, form feed and carriage return
// controls; where char is signed, bytes from 128 up are negative and kept.
bool ZK_Base64::isSkipped(char c) const { return (c >= 7 && c <= 13) || c == ' '; }
