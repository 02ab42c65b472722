// Feeds arbitrary bytes, as far as the session's receive area holds them, through the
// HTTP head splitter, the request-line parser and the range parser, and builds the
// answer the session would send. The first eight bytes choose the body size, the ninth
// whether the head starts as a GET line and whether its second line is a Range line:
// random bytes alone seldom get past "GET /" and "Range: bytes=". Beyond the sanitizers
// it checks the bounds the session relies on: a range inside the body, a code of 10
// characters or none, an extension of at most 9.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_request.h"

namespace {

constexpr std::string_view kMemoryUrl = "ffffffffffffffff/fx_0_0.m_e_m__P";

// Mostly small sizes, where the edges of a range are easy to reach, and now and then
// any size up to the memory test's.
int64_t bodySize(const uint8_t* data) {
    uint64_t raw = 0;
    std::memcpy(&raw, data, sizeof(raw));
    if ((raw & 1) == 0) return static_cast<int64_t>((raw >> 1) % 2048);
    return static_cast<int64_t>((raw >> 1) % (static_cast<uint64_t>(kMemoryTestBytes) + 1));
}

void checkTarget(const RequestTarget& target) {
    if (!target.code.empty() && target.code.size() != 10) std::abort();
    if (target.ext.size() > 9) std::abort();
    if (target.kind != TARGET_MAP && target.kind != TARGET_MEMORY &&
        (target.id != 0 || target.key != 0 || target.tag != 0)) {
        std::abort();
    }
}

void checkRange(const ByteRange& range, int64_t total) {
    if (range.kind == RANGE_PARTIAL &&
        (range.start < 0 || range.length <= 0 || range.start > total - range.length)) {
        std::abort();
    }
    if (range.kind == RANGE_UNSATISFIED && range.start < total && total > 0) std::abort();
}

// The bytes up to the first LF are the target (after "GET /" when flag 1 is set), the
// bytes up to the next LF the second line (after "Range: bytes=" with flag 2), and the
// rest follows as it is.
std::string composeHead(std::string_view input, uint8_t flags) {
    const size_t first = input.find('\n');
    const std::string_view target = input.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? "" : input.substr(first + 1);
    const size_t second = rest.find('\n');
    const std::string_view range = rest.substr(0, second);
    rest = second == std::string_view::npos ? "" : rest.substr(second + 1);
    std::string head;
    if ((flags & 1) != 0) head += "GET /";
    head.append(target);
    if ((flags & 1) != 0) head += " HTTP/1.1";
    head += "\r\n";
    if ((flags & 2) != 0) head += "Range: bytes=";
    head.append(range);
    head += "\r\n";
    head.append(rest);
    if (head.size() > kHttpHeadBytes - 1) head.resize(kHttpHeadBytes - 1);
    return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const int64_t total = bodySize(data);
    const uint8_t flags = data[8];
    data += 9;
    size = std::min<size_t>(size - 9, kHttpHeadBytes - 1);
    const std::string head =
        composeHead(std::string_view(reinterpret_cast<const char*>(data), size), flags);
    std::vector<std::string> lines;
    if (!split_head(head, &lines)) return 0;
    for (const std::string& line : lines) {
        if (line.empty()) std::abort();
    }
    const RequestTarget target = parseRequestTarget(lines[0], kMemoryUrl);
    checkTarget(target);
    const ByteRange range = parseRange(lines, total);
    checkRange(range, total);
    std::string answer;
    if (range.kind == RANGE_PARTIAL) {
        answer = partialResponse(target.ext, range.start, range.length, total, target.key);
    } else if (range.kind == RANGE_UNSATISFIED) {
        answer = unsatisfiedRangeResponse(range.start, total);
    } else {
        answer = wholeResponse(target.ext, total, target.tag);
    }
    if (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
    return 0;
}
