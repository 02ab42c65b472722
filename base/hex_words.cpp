/*
 * Converts bytes to and from the hexadecimal word text. Encoding writes each complete 4-byte group
 * as one 32-bit word in the machine's byte order, then each leftover byte. Decoding parses the
 * same split back and checks every character as a digit. Both functions check sizes and capacities
 * before writing anything and return 0 on any refusal.
 */
#include "base/hex_words.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The value 0..15 of a digit of either case, or -1, which parseHexGroup turns into a refusal.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits (at most 8); false at the first non-digit.
bool parseHexGroup(const char* text, size_t digits, uint32_t* value) {
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = hexDigitValue(text[i]);
        if (d < 0) return false;
        // For "1f": 0x1, then 0x1f. With at most 8 digits the value stays within 32 bits.
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

}  // namespace

size_t hexWordsEncode(const void* data, size_t length, char* out, size_t outSize) {
    if (data == nullptr || out == nullptr) return 0;
    // Two digits per byte plus the terminator: 5 bytes need an outSize of at least 11.
    if (length == 0 || length > kHexWordsMaxBytes || outSize < 2 * length + 1) return 0;
    const auto* in = static_cast<const uint8_t*>(data);
    size_t pos = 0;
    size_t i = 0;
    // For 6 bytes: one word of 8 digits, then two bytes of 2 digits each, giving 12.
    for (; i + 4 <= length; i += 4) {
        uint32_t word;
        std::memcpy(&word, in + i, sizeof(word));
        // snprintf ends each group with a NUL that the next group overwrites, so the last group's
        // NUL terminates the text.
        std::snprintf(out + pos, outSize - pos, "%08x", static_cast<unsigned>(word));
        pos += 8;
    }
    for (; i < length; ++i) {
        std::snprintf(out + pos, outSize - pos, "%02x", static_cast<unsigned>(in[i]));
        pos += 2;
    }
    return pos;
}

size_t hexWordsDecode(const char* text, size_t length, void* out, size_t outSize) {
    if (text == nullptr || out == nullptr || length % 2 != 0) return 0;
    const size_t byteCount = length / 2;
    if (outSize < byteCount + 1) return 0;
    auto* bytes = static_cast<uint8_t*>(out);
    size_t pos = 0;
    size_t n = 0;
    // At least 8 digits left means at least 4 bytes left, so the groups split exactly as the
    // encoder wrote them.
    for (; length - pos >= 8; pos += 8, n += 4) {
        uint32_t word;
        if (!parseHexGroup(text + pos, 8, &word)) return 0;
        std::memcpy(bytes + n, &word, sizeof(word));
    }
    for (; pos < length; pos += 2, ++n) {
        uint32_t byte;
        if (!parseHexGroup(text + pos, 2, &byte)) return 0;
        bytes[n] = static_cast<uint8_t>(byte);
    }
    // The capacity check above keeps room for this byte. Text of length 0 gives 0 and a lone
    // terminator.
    bytes[n] = 0;
    return n;
}
