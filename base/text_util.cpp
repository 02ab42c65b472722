#include "base/text_util.h"

#include <cctype>
#include <cstring>

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The part of `src` that a copy may take: all of it, or what comes before the first
// line end when the caller asked to stop there.
std::string_view copyableSpan(std::string_view src, bool cutAtNewline) {
    if (!cutAtNewline) return src;
    const size_t lineEnd = src.find_first_of("\r\n");
    return lineEnd == std::string_view::npos ? src : src.substr(0, lineEnd);
}

}  // namespace

size_t countLeadingSpace(const char* s) {
    if (s == nullptr) return 0;
    size_t n = 0;
    while (s[n] != '\0' && isSpace(s[n])) ++n;
    return n;
}

bool trimRightInPlace(char* s) {
    if (s == nullptr) return false;
    size_t len = std::strlen(s);
    while (len > 0 && isSpace(s[len - 1])) --len;
    s[len] = '\0';
    return len > 0;
}

int copyBounded(char* dst, size_t size, std::string_view src, bool cutAtNewline) {
    if (dst == nullptr || size == 0) return kCopyNoRoom;
    const std::string_view wanted = copyableSpan(src, cutAtNewline);
    const size_t n = wanted.size() < size ? wanted.size() : size - 1;
    if (n > 0) std::memcpy(dst, wanted.data(), n);  // an empty view may have no data
    dst[n] = '\0';
    // Stopping at a line end is what the caller asked for, not a cut.
    return n == wanted.size() ? kCopyFitted : kCopyCut;
}

void lowerAscii(char* s) {
    if (s == nullptr) return;
    for (; *s != '\0'; ++s) *s = foldAscii(*s);
}

void upperInPlace(char* s) {
    if (s == nullptr) return;
    for (; *s != '\0'; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

int compareNoCaseN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = static_cast<unsigned char>(foldAscii(a[i]));
        const unsigned char cb = static_cast<unsigned char>(foldAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == '\0') break;  // both ended: nothing beyond the terminators is ours to read
    }
    return 0;
}

void trimString(std::string& text) {
    static constexpr char kTrimSet[] = " \t\n\r\v\f\b";
    const size_t first = text.find_first_not_of(kTrimSet);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(kTrimSet);
    text.erase(last + 1);
    text.erase(0, first);
}

void appendEscapedControls(std::string_view text, std::string* out) {
    constexpr char kDigits[] = "0123456789abcdef";
    out->reserve(out->size() + text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f && c != '\\') {
            out->push_back(c);
            continue;
        }
        const char escaped[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
        out->append(escaped, sizeof(escaped));
    }
}

std::string escapeControls(std::string_view text) {
    std::string out;
    appendEscapedControls(text, &out);
    return out;
}
