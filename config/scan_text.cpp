/*
 * Scanners that imitate the C scan conversions on a string_view. scanMagnitude reads an optional
 * sign and decimal digits with from_chars, and the signed and unsigned templates range-check the
 * result and apply the sign. Each public scanner advances the view only on success.
 */
#include "config/scan_text.h"

#include <charconv>
#include <limits>

namespace {

// Sign and magnitude of a decimal number at the start of `text` (white space already
// skipped). `used` is the count of characters that made it.
bool scanMagnitude(std::string_view text, bool* negative, uint64_t* magnitude, size_t* used) {
    size_t pos = 0;
    *negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        *negative = text[pos] == '-';
        ++pos;
    }
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    // A sign followed by anything but a digit fails, so "+-5" and "- 5" do not parse.
    if (first == last || *first < '0' || *first > '9') return false;  // from_chars takes no sign
    const auto [end, ec] = std::from_chars(first, last, *magnitude, 10);
    // Digits beyond the uint64_t range give result_out_of_range and fail here, before any per-type
    // check.
    if (ec != std::errc()) return false;
    *used = static_cast<size_t>(end - text.data());
    return true;
}

template <typename Signed>
bool scanSigned(std::string_view* text, Signed* out) {
    const std::string_view rest = skipSpace(*text);
    bool negative;
    uint64_t magnitude;
    size_t used;
    if (!scanMagnitude(rest, &negative, &magnitude, &used)) return false;
    const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<Signed>::max());
    // The negative bound is one larger. For int, the magnitude 2147483648 passes only with a minus
    // sign, and 0 - magnitude read as int64_t then gives -2147483648.
    if (magnitude > maxPositive + (negative ? 1 : 0)) return false;
    // Negate in the unsigned domain so that the type's minimum needs no overflow.
    const uint64_t bits = negative ? 0 - magnitude : magnitude;
    *out = static_cast<Signed>(static_cast<int64_t>(bits));
    *text = rest.substr(used);
    return true;
}

template <typename Unsigned>
bool scanUnsignedType(std::string_view* text, Unsigned* out) {
    const std::string_view rest = skipSpace(*text);
    bool negative;
    uint64_t magnitude;
    size_t used;
    if (!scanMagnitude(rest, &negative, &magnitude, &used)) return false;
    if (magnitude > std::numeric_limits<Unsigned>::max()) return false;
    // A minus sign wraps as it does in C: "-1" read as unsigned gives 4294967295.
    const Unsigned value = static_cast<Unsigned>(magnitude);
    *out = negative ? static_cast<Unsigned>(0 - value) : value;
    *text = rest.substr(used);
    return true;
}

}  // namespace

std::string_view skipSpace(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && isSpaceChar(text[n])) ++n;
    return text.substr(n);
}

std::string_view trimSpace(std::string_view text) {
    text = skipSpace(text);
    size_t n = text.size();
    while (n > 0 && isSpaceChar(text[n - 1])) --n;
    return text.substr(0, n);
}

bool scanInt(std::string_view* text, int* out) { return scanSigned(text, out); }
bool scanInt64(std::string_view* text, int64_t* out) { return scanSigned(text, out); }
bool scanUnsigned(std::string_view* text, unsigned* out) { return scanUnsignedType(text, out); }
bool scanUInt64(std::string_view* text, uint64_t* out) { return scanUnsignedType(text, out); }

bool scanFloat(std::string_view* text, float* out) {
    std::string_view rest = skipSpace(*text);
    // A "+-" prefix is deliberately not skipped, so from_chars fails on the plus sign; skipping it
    // would read "+-1" as -1.
    size_t skipped = 0;
    // from_chars takes a minus sign but not a plus sign.
    if (!rest.empty() && rest[0] == '+' && (rest.size() < 2 || rest[1] != '-')) skipped = 1;
    const char* first = rest.data() + skipped;
    const char* last = rest.data() + rest.size();
    float value;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc()) return false;
    *out = value;
    *text = rest.substr(static_cast<size_t>(end - rest.data()));
    return true;
}

bool scanWord(std::string_view* text, size_t maxChars, std::string_view* word) {
    const std::string_view rest = skipSpace(*text);
    // maxChars plays the role of N in "%Ns", and a longer run is split: maxChars 3 on "abcdef"
    // yields "abc" and leaves "def".
    size_t n = 0;
    while (n < rest.size() && n < maxChars && !isSpaceChar(rest[n])) ++n;
    if (n == 0) return false;
    *word = rest.substr(0, n);
    *text = rest.substr(n);
    return true;
}

bool scanLiteral(std::string_view* text, char c) {
    if (text->empty() || (*text)[0] != c) return false;
    text->remove_prefix(1);
    return true;
}
