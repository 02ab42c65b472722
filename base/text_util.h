// Small text functions shared by every layer. No shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kCopyFitted = 0;
constexpr int kCopyCut = -1;
constexpr int kCopyNoRoom = -2;

// Number of leading white-space characters (0 for null or empty).
size_t countLeadingSpace(const char* s);
// Removes trailing white space in place; true when text remains.
bool trimRightInPlace(char* s);
// Copies at most size-1 characters and always terminates (unless size is 0).
// With cutAtNewline the copy ends at the first CR or LF.
// Returns kCopyFitted, kCopyCut when cut to fit, kCopyNoRoom for size 0.
[[nodiscard]] int copyBounded(char* dst, size_t size, std::string_view src, bool cutAtNewline);
// A to Z into a to z in place.
void lowerAscii(char* s);
// Upper-cases with the C locale table in place.
void upperInPlace(char* s);
// Compares n bytes ignoring ASCII case: -1, 0 or 1.
int compareNoCaseN(const char* a, const char* b, size_t n);
// Removes leading and trailing characters of " \t\n\r\v\f\b".
void trimString(std::string& text);
// Appends the text with every control byte (below 0x20, and 0x7F) and every backslash
// written as "\xNN" (two lower-case hex digits), for log lines that quote a peer: its
// bytes can then neither end the line nor pass for an escape. Bytes from 0x80 up stay,
// as they are the names' UTF-8 or local code page.
void appendEscapedControls(std::string_view text, std::string* out);
// The same, as a new string.
std::string escapeControls(std::string_view text);

constexpr uint64_t rotl64(uint64_t v, unsigned n) {
    n &= 63;
    return n ? (v << n) | (v >> (64 - n)) : v;
}
constexpr uint64_t rotr64(uint64_t v, unsigned n) {
    n &= 63;
    return n ? (v >> n) | (v << (64 - n)) : v;
}
constexpr uint32_t rotl32(uint32_t v, unsigned n) {
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}
constexpr uint32_t rotr32(uint32_t v, unsigned n) {
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}
