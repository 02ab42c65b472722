/*
 * Converts between a map's published link text and its id, key, tag and extension. mapExtension
 * decides the extension, formatMapLink writes the link, and parseMapLink reads the three numbers
 * back.
 */
#include "http/map_link.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace {

bool isExtensionChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One hexadecimal number at the start of `text`: at least one digit, no sign, no
// overflow. What follows the digits is the caller's business.
bool parseHexAt(std::string_view text, uint64_t* out) {
    const char* first = text.data();
    const char* last = first + text.size();
    // Hexadecimal digits of either case. A sign, a "0x" prefix or a value above 64 bits makes this
    // fail, and *out is left unchanged then.
    const auto [end, ec] = std::from_chars(first, last, *out, 16);
    return ec == std::errc() && end != first;
}

}  // namespace

std::string_view mapExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == path.npos) return {};
    const size_t slash = path.rfind('/');
    // A dot inside a folder name does not count: "/a.b/file" has no extension.
    if (slash != path.npos && slash > dot) return {};
    const std::string_view ext = path.substr(dot + 1);
    // A trailing dot, as in "file.", leaves nothing after it, so the path has no extension.
    if (ext.empty() || ext.size() > kMapExtensionMaxChars) return {};
    for (const char c : ext) {
        if (!isExtensionChar(c)) return {};
    }
    return ext;
}

std::string formatMapLink(uint64_t id, uint64_t key, uint64_t tag, std::string_view ext) {
    // Three numbers of at most 16 digits, the fixed letters and a 9-character extension.
    char text[96];
    int length;
    if (ext.empty()) {
        length =
            std::snprintf(text, sizeof(text), "%" PRIx64 "/fx_%" PRIx64 "_%" PRIx64, id, key, tag);
    } else {
        length = std::snprintf(text, sizeof(text), "%" PRIx64 "/fx_%" PRIx64 "_%" PRIx64 ".%.*s",
                               id, key, tag, static_cast<int>(ext.size()), ext.data());
    }
    // An encoding error or a cut-off text gives an empty string rather than a partial link.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) return {};
    return std::string(text, static_cast<size_t>(length));
}

bool parseMapLink(std::string_view text, MapLinkNumbers* out) {
    MapLinkNumbers numbers;
    if (!parseHexAt(text, &numbers.id)) return false;
    // The text between the id and the first "_" is not checked. Parsing "1a/fx_2b_3c.mp4" gives id
    // 0x1a, key 0x2b and tag 0x3c. Each number ends at its first non-hex character, such as the
    // ".".
    const size_t first = text.find('_');
    if (first == text.npos) return false;
    const std::string_view afterKey = text.substr(first + 1);
    if (!parseHexAt(afterKey, &numbers.key)) return false;
    const size_t second = afterKey.find('_');
    if (second == afterKey.npos) return false;
    if (!parseHexAt(afterKey.substr(second + 1), &numbers.tag)) return false;
    *out = numbers;
    return true;
}
