#include "ftp/map_tag.h"

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
// Set apart the two kinds of map, so an ordinary and a long-time map of one file never
// share a tag even when a serial happens to equal the token.
constexpr uint64_t kOrdinaryDomain = 0x6f72646d61702d31ull;
constexpr uint64_t kLongTimeDomain = 0x6c6f6e676d61702dull;
// Stand-ins for a half that came out 0 (the URL scheme reads 0 as "no number").
constexpr uint32_t kLowFill = 0x9e3779b9u;
constexpr uint32_t kHighFill = 0x7f4a7c15u;

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The finaliser of SplitMix64: every input bit reaches every output bit.
uint64_t mixBits(uint64_t value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ull;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebull;
    value ^= value >> 31;
    return value;
}

}  // namespace

uint64_t map_tag(std::string_view path, bool long_time, uint32_t serial, uint64_t serverToken) {
    const uint64_t salt = long_time ? serverToken ^ kLongTimeDomain : serial ^ kOrdinaryDomain;
    uint64_t hash = kFnvOffset ^ mixBits(salt);
    for (char c : path) {
        hash ^= static_cast<unsigned char>(foldCase(c));
        hash *= kFnvPrime;
    }
    return withoutZeroHalves(mixBits(hash ^ mixBits(salt + path.size())));
}

uint64_t withoutZeroHalves(uint64_t value) {
    uint32_t low = static_cast<uint32_t>(value);
    uint32_t high = static_cast<uint32_t>(value >> 32);
    if (low == 0) low = kLowFill;
    if (high == 0) high = kHighFill;
    return (static_cast<uint64_t>(high) << 32) | low;
}
