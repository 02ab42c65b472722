// Reading one HTTP request head: splitting it into lines, checking the request line
// and its target (a map URL, the probe "/" or the memory-test URL) and computing the
// byte range. The map look-up itself is the caller's (ZK_MapTable::find_map), between
// parseRequestTarget and parseRange. Every byte comes from the network: every length
// is bounded and nothing here crashes or allocates without bound.
// Thread contract: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kHttpHeadBytes = 16384;  // receive area; at most 16,383 bytes are read
constexpr int64_t kMemoryTestBytes = 1099511627776LL;  // 1 TiB of zero bytes

// Splits the head at every "\r\n"; a piece beginning with a space continues the line
// before it. Lines are trimmed of spaces, tabs, CR, LF, VT and FF; empty ones are
// dropped. The first line is the request line. False when there is no line at all.
[[nodiscard]] bool split_head(std::string_view head, std::vector<std::string>* lines);

// How the request line and its target parsed.
enum TargetKind {
    TARGET_BAD,     // answer "HTTP/1.1 400 Bad Request"
    TARGET_SILENT,  // no space after the target: close without an answer
    TARGET_PROBE,   // target exactly "/"
    TARGET_MAP,     // a map URL: look it up
    TARGET_MEMORY,  // the memory-test URL (the caller checks the registration)
};

struct RequestTarget {
    TargetKind kind = TARGET_BAD;
    uint64_t id = 0;
    uint64_t key = 0;
    uint64_t tag = 0;
    std::string code;  // the 10 characters after "_" in the first segment, or empty
    std::string ext;   // extension of the requested name, or empty
};

// Checks the request line (GET only, any letter case) and parses its target.
// `memoryTestUrl` is the service's memory-test URL text (without the leading "/"):
// a target equal to it (letter case ignored) gives TARGET_MEMORY, and the caller
// falls back to the map look-up when the registration does not match; for that it is
// parsed as a map URL too (the service builds it in that form), and a text that does
// not parse as one is TARGET_BAD like any other.
RequestTarget parseRequestTarget(std::string_view requestLine, std::string_view memoryTestUrl);

// The outcome of the Range header against a body of `totalSize` bytes.
enum RangeKind {
    RANGE_NONE,         // no usable Range line: the whole body with 200
    RANGE_PARTIAL,      // 206 with start and length
    RANGE_UNSATISFIED,  // start at or past the end: 416
    RANGE_BAD,          // malformed or several ranges: 400
};

struct ByteRange {
    RangeKind kind = RANGE_NONE;
    int64_t start = 0;
    int64_t length = 0;
};

// Finds the first line of at least 12 characters that begins with "Range:" (any case)
// among `lines` (the request line included) and computes the range. An end past the
// last byte is clamped to the last byte, as HTTP says; a start at or past the end
// (or any range of an empty body) is RANGE_UNSATISFIED.
ByteRange parseRange(const std::vector<std::string>& lines, int64_t totalSize);

// Response heads, letter for letter as clients of this server know them. An empty
// type is sent as "application/octet-stream".
std::string probeResponse();
std::string badRequestResponse();
std::string unsatisfiedRangeResponse(int64_t start, int64_t totalSize);
std::string partialResponse(std::string_view mimeType, int64_t start, int64_t length,
                            int64_t totalSize, uint64_t shakeCode);
std::string wholeResponse(std::string_view mimeType, int64_t totalSize, uint64_t shakeCode);
