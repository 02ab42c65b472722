#include "http/http_request.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr size_t kRequestLineMinChars = 4;
constexpr size_t kRequestLineMaxChars = 1000;
constexpr size_t kTargetMinChars = 7;
constexpr size_t kTargetMaxChars = 999;
constexpr size_t kSegmentMaxChars = 52;
constexpr size_t kNameMaxChars = 199;
constexpr size_t kCodeChars = 10;
constexpr size_t kExtensionMaxChars = 9;
constexpr size_t kRangeLineMinChars = 12;
constexpr size_t kRangeValueMinChars = 6;
constexpr size_t kRangeValueMaxChars = 199;
constexpr std::string_view kOctetStream = "application/octet-stream";

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lowered(text[i]) != lowered(prefix[i])) return false;
    }
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

// ASCII only: bytes from 0x80 up are never letters here, whatever the locale says.
bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isWordChar(char c) { return isAlnum(c) || c == '_'; }

// The text after the last "." that follows the last "/", when it is 1 to 9 letters,
// digits or "_"; otherwise none. The same rule names a mapped file's extension, so the
// request's extension compares equal to the one stored with the map.
std::string_view extensionOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > kExtensionMaxChars) return {};
    for (char c : ext) {
        if (!isWordChar(c)) return {};
    }
    return ext;
}

// The characters before the first "." of a path piece; a piece that begins with "." is
// not checked here (the number and name checks refuse it later).
bool leadingCharsAllowed(std::string_view piece, bool dashAllowed) {
    if (!piece.empty() && piece.front() == '.') return true;
    for (char c : piece) {
        if (c == '.') return true;
        if (!(isWordChar(c) || c == ' ' || (dashAllowed && c == '-'))) return false;
    }
    return true;
}

// The whole text must be 1 to 16 hexadecimal digits of either case: no sign, no "0x",
// nothing after it, no value past 64 bits.
bool parseHex(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value, 16);
    return ec == std::errc() && ptr == end;
}

// "fx_<key>_<tag>" followed by "." and the extension, or nothing: the name has already
// been checked to hold only letters, digits, "_" and ".".
bool parseMapName(std::string_view name, RequestTarget* out) {
    if (!startsWithNoCase(name, "fx_")) return false;
    name.remove_prefix(3);
    const size_t join = name.find('_');
    if (join == std::string_view::npos) return false;
    const std::string_view rest = name.substr(join + 1);
    return parseHex(name.substr(0, join), &out->key) &&
           parseHex(rest.substr(0, rest.find('.')), &out->tag);
}

bool nameCharsAllowed(std::string_view name) {
    for (char c : name) {
        if (!(isWordChar(c) || c == '.')) return false;
    }
    return true;
}

// "<id>[_<code>]/fx_<key>_<tag>[.<ext>]" without the leading "/". A "%" ends the name:
// players append their own query text, and nothing is percent-decoded.
bool parseMapPath(std::string_view path, RequestTarget* out) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view segment = path.substr(0, slash);
    std::string_view name = path.substr(slash + 1);
    name = name.substr(0, name.find('%'));
    const std::string_view ext = extensionOf(name);
    if (segment.empty() || segment.size() > kSegmentMaxChars || name.empty()) return false;
    if (!leadingCharsAllowed(segment, true) || !leadingCharsAllowed(name, false)) return false;
    const size_t underscore = segment.find('_', 1);
    if (underscore != std::string_view::npos) {
        const std::string_view after = segment.substr(underscore + 1);
        if (after.size() >= kCodeChars) out->code.assign(after.substr(0, kCodeChars));
        segment = segment.substr(0, underscore);
    }
    if (!parseHex(segment, &out->id)) return false;
    if (name.size() > kNameMaxChars || !nameCharsAllowed(name)) return false;
    if (!parseMapName(name, out)) return false;
    out->ext.assign(ext);
    return true;
}

// "GET", any spaces, then the target from its "/" up to the line's last space.
TargetKind locateTarget(std::string_view line, std::string_view* target) {
    if (line.size() < kRequestLineMinChars || line.size() > kRequestLineMaxChars) {
        return TARGET_BAD;
    }
    if (!startsWithNoCase(line, "GET")) return TARGET_BAD;
    size_t start = 3;
    while (start < line.size() && line[start] == ' ') ++start;
    if (start >= line.size() || line[start] != '/') return TARGET_BAD;
    const size_t lastSpace = line.rfind(' ');
    if (lastSpace == std::string_view::npos || lastSpace < start) return TARGET_SILENT;
    *target = line.substr(start, lastSpace - start);
    if (*target == "/") return TARGET_PROBE;
    if (target->size() < kTargetMinChars || target->size() > kTargetMaxChars) return TARGET_BAD;
    return TARGET_MAP;
}

// The value of the first line of at least 12 characters that begins with "Range:";
// false when there is no such line.
bool findRangeValue(const std::vector<std::string>& lines, std::string_view* value) {
    for (const std::string& line : lines) {
        if (line.size() < kRangeLineMinChars || !startsWithNoCase(line, "Range:")) continue;
        std::string_view rest(line);
        rest.remove_prefix(6);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        *value = rest;
        return true;
    }
    return false;
}

enum NumberKind {
    NUMBER_NONE,  // empty, or no digit where the number should begin
    NUMBER_OK,
    NUMBER_BAD,  // past 64 bits, or text after the digits
};

NumberKind parseDecimal(std::string_view text, int64_t* value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value, 10);
    if (ec == std::errc::invalid_argument) return NUMBER_NONE;
    if (ec != std::errc() || ptr != end) return NUMBER_BAD;
    return NUMBER_OK;
}

ByteRange rangeOf(RangeKind kind, int64_t start = 0, int64_t length = 0) {
    ByteRange range;
    range.kind = kind;
    range.start = start;
    range.length = length;
    return range;
}

// "-N": the last N bytes, all of them when N exceeds the body. No N at all asks for the
// whole body; N of 0 (or below) asks for nothing, which no body can satisfy.
ByteRange suffixRange(std::string_view digits, int64_t totalSize) {
    int64_t wanted = 0;
    const NumberKind kind = parseDecimal(digits, &wanted);
    if (kind == NUMBER_BAD) return rangeOf(RANGE_BAD);
    if (totalSize <= 0) return rangeOf(RANGE_UNSATISFIED, 0);
    if (kind == NUMBER_NONE) return rangeOf(RANGE_PARTIAL, 0, totalSize);
    if (wanted <= 0) return rangeOf(RANGE_UNSATISFIED, totalSize);
    const int64_t start = wanted >= totalSize ? 0 : totalSize - wanted;
    return rangeOf(RANGE_PARTIAL, start, totalSize - start);
}

// "A-B": A missing or unreadable means 0, B missing or unreadable means the last byte,
// and an end past the last byte is cut to it. An end before the start is malformed;
// a start at or past the end of the body cannot be satisfied.
ByteRange spanRange(std::string_view first, std::string_view last, int64_t totalSize) {
    int64_t start = 0;
    int64_t end = 0;
    const NumberKind startKind = parseDecimal(first, &start);
    const NumberKind endKind = parseDecimal(last, &end);
    if (startKind == NUMBER_BAD || endKind == NUMBER_BAD) return rangeOf(RANGE_BAD);
    if (startKind == NUMBER_NONE || start < 0) start = 0;
    if (endKind == NUMBER_OK && end < start) return rangeOf(RANGE_BAD);
    if (totalSize <= 0 || start >= totalSize) return rangeOf(RANGE_UNSATISFIED, start);
    if (endKind == NUMBER_NONE || end > totalSize - 1) end = totalSize - 1;
    return rangeOf(RANGE_PARTIAL, start, end - start + 1);
}

std::string decimalText(int64_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof(buf), value);
    return std::string(buf, result.ptr);
}

std::string hexText(uint64_t value) {
    char buf[20];
    const auto result = std::to_chars(buf, buf + sizeof(buf), value, 16);
    return std::string(buf, result.ptr);
}

std::string_view typeOrDefault(std::string_view mimeType) {
    return mimeType.empty() ? kOctetStream : mimeType;
}

}  // namespace

bool split_head(std::string_view head, std::vector<std::string>* lines) {
    lines->clear();
    std::string building;
    const auto complete = [&]() {
        const std::string_view line = trimmed(building);
        if (!line.empty()) lines->emplace_back(line);
    };
    while (true) {
        const size_t cut = head.find("\r\n");
        const std::string_view piece = head.substr(0, cut);
        if (!piece.empty() && piece.front() == ' ') {
            building.append(piece);  // a folded header line goes on, its space included
        } else {
            complete();
            building.assign(piece);
        }
        if (cut == std::string_view::npos) break;
        head.remove_prefix(cut + 2);
    }
    complete();
    return !lines->empty();
}

RequestTarget parseRequestTarget(std::string_view requestLine, std::string_view memoryTestUrl) {
    RequestTarget result;
    std::string_view target;
    const TargetKind kind = locateTarget(requestLine, &target);
    if (kind != TARGET_MAP) {
        result.kind = kind;
        return result;
    }
    // The memory-test URL has the form of a map URL and is checked like one.
    const std::string_view path = target.substr(1);
    if (!parseMapPath(path, &result)) return RequestTarget();
    result.kind = equalsNoCase(path, memoryTestUrl) ? TARGET_MEMORY : TARGET_MAP;
    return result;
}

ByteRange parseRange(const std::vector<std::string>& lines, int64_t totalSize) {
    std::string_view value;
    if (!findRangeValue(lines, &value)) return rangeOf(RANGE_NONE);
    if (value.size() < kRangeValueMinChars || value.size() > kRangeValueMaxChars) {
        return rangeOf(RANGE_NONE);
    }
    std::string lower(value);
    for (char& c : lower) c = lowered(c);
    const size_t unit = lower.find("bytes=");
    if (unit == std::string::npos) return rangeOf(RANGE_BAD);
    std::string_view spec(lower);
    spec.remove_prefix(unit + 6);
    while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
    const size_t dash = spec.find('-');
    // Several ranges would need a multipart body, which this service does not send.
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
        return rangeOf(RANGE_BAD);
    }
    if (dash == 0) return suffixRange(spec.substr(1), totalSize);
    return spanRange(spec.substr(0, dash), spec.substr(dash + 1), totalSize);
}

std::string probeResponse() {
    return "HTTP/1.1 200 Command OK\r\nAccept-Charset: utf-8\r\nContent-length: 0\r\n"
           "Server: DovraFtpSvr/3.xx(Windows)\r\nAllow: GET\r\nConnection: close\r\n\r\n";
}

std::string badRequestResponse() { return "HTTP/1.1 400 Bad Request\r\n\r\n"; }

std::string unsatisfiedRangeResponse(int64_t start, int64_t totalSize) {
    return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: application/octet-stream\r\n"
           "Content-Length: 0\r\nContent-Range: bytes " +
           decimalText(start) + "*/" + decimalText(totalSize) + "\r\nConnection: close\r\n\r\n";
}

std::string partialResponse(std::string_view mimeType, int64_t start, int64_t length,
                            int64_t totalSize, uint64_t shakeCode) {
    std::string text = "HTTP/1.1 206 OK\r\nContent-Type: ";
    text.append(typeOrDefault(mimeType));
    text += "\r\nContent-Length: " + decimalText(length < 0 ? 0 : length);
    text += "\r\nContent-Range: bytes " + decimalText(start) + "-" +
            decimalText(start + length - 1) + "/" + decimalText(totalSize);
    text += "\r\nConnection: close\r\nDovra-Shakecode: " + hexText(shakeCode) + "\r\n\r\n";
    return text;
}

std::string wholeResponse(std::string_view mimeType, int64_t totalSize, uint64_t shakeCode) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: ";
    text.append(typeOrDefault(mimeType));
    text += "\r\nContent-Length: " + decimalText(totalSize);
    text += "\r\nConnection: close\r\nDovra-Shakecode: " + hexText(shakeCode) + "\r\n\r\n";
    return text;
}
