// Reading numbers and words from configuration text the way the C scan conversions
// "%d", "%u", "%lld", "%llu", "%f" and "%Ns" read them: leading white space is skipped
// and the longest numeric prefix is taken. A number out of its type's range, or no
// digits at all, does not parse. "%u" and "%llu" accept a minus sign and wrap, as the
// C library does. Nothing throws; the text is only read.
// Thread contract: no shared state; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Each returns true and advances *text past what it consumed, or returns false and
// leaves *text alone.
[[nodiscard]] bool scanInt(std::string_view* text, int* out);
[[nodiscard]] bool scanUnsigned(std::string_view* text, unsigned* out);
[[nodiscard]] bool scanInt64(std::string_view* text, int64_t* out);
[[nodiscard]] bool scanUInt64(std::string_view* text, uint64_t* out);
[[nodiscard]] bool scanFloat(std::string_view* text, float* out);
// Skips white space and takes the following run of non-white characters, at most
// maxChars of them (the rest of a longer run is what the next call finds).
[[nodiscard]] bool scanWord(std::string_view* text, size_t maxChars, std::string_view* word);
// Takes `c` when it is the next character; like a literal in a scan format it does
// not skip white space.
[[nodiscard]] bool scanLiteral(std::string_view* text, char c);

// The C locale's white space: blank, \t, \n, \v, \f, \r.
constexpr bool isSpaceChar(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
std::string_view skipSpace(std::string_view text);
std::string_view trimSpace(std::string_view text);  // both ends
