/*
 * Tests the HTTP request helpers. split_head turns a raw head into trimmed lines with folded
 * continuations. parseRequestTarget classifies the first line and pulls the id, key, tag, code and
 * extension out of a map URL. parseRange reads the first Range line against a body size, and the
 * response builders must produce their headers letter for letter. The order in use is split_head,
 * then parseRequestTarget on lines[0], then parseRange on all lines. Random heads of up to
 * kHttpHeadBytes - 1 bytes check that no input pushes these parses out of their bounds.
 */
#include "http/http_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Passed as the memory-test target to every parse. Only an exact, case-insensitive match of the
// whole target gives TARGET_MEMORY.
constexpr std::string_view kMemoryUrl = "ffffffffffffffff/fx_0_0.m_e_m__P";

// Adds the version, so the target is followed by the space that separates it from a complete
// request line.
std::string getLine(const std::string& target) { return "GET " + target + " HTTP/1.1"; }

// The parser accepts only GET, in any case, followed by one or more spaces. "/" alone is a probe,
// and a target with no space after it is silent. The id, key and tag are hex numbers of up to 64
// bits without "0x", and the extension is taken from the text after the last dot.
TEST(HttpRequestTarget, ParsesRequestLinesAndMapUrls) {
    // 51 zeros and a 7 make a 52-character segment that parses as 7; one more leading zero makes
    // it bad.
    const std::string seg52 = std::string(51, '0') + "7";
    // "fx_3c_4d." is 9 characters, so 190 more make 199. Its extension of 190 letters is too long
    // and yields none.
    const std::string name199 = "fx_3c_4d." + std::string(190, 'a');
    std::string line1000 = getLine("/1a2b/fx_3c_4d.mp4");
    // Pads after the version to exactly 1000 characters, the longest accepted line; the 1001 case
    // adds one 'x'.
    line1000.append(1000 - line1000.size(), 'x');
    struct Case {
        const char* label;
        std::string line;
        TargetKind kind;
        uint64_t id, key, tag;
        const char* code;
        const char* ext;
    };
    // Codes come after an underscore in the first segment and need at least 10 characters, of
    // which only the first 10 are kept. A '%' ends the name, extensions over 9 characters give
    // none, and a memory URL with extra characters parses as an ordinary map URL.
    const Case kCases[] = {
        {"plain map URL", getLine("/1a2b/fx_3c_4d.mp4"), TARGET_MAP, 0x1a2b, 0x3c, 0x4d, "", "mp4"},
        {"lower-case get, upper-case hex and prefix", "get /1A2B/FX_3C_4D.Mp4 HTTP/1.1", TARGET_MAP,
         0x1a2b, 0x3c, 0x4d, "", "Mp4"},
        {"several spaces after GET, no extension", "Get   /1a2b/fx_3c_4d HTTP/1.1", TARGET_MAP,
         0x1a2b, 0x3c, 0x4d, "", ""},
        {"largest numbers", getLine("/ffffffffffffffff/fx_ffffffffffffffff_0.a"), TARGET_MAP,
         UINT64_MAX, UINT64_MAX, 0, "", "a"},
        {"HEAD", "HEAD /1a2b/fx_3c_4d.mp4 HTTP/1.1", TARGET_BAD, 0, 0, 0, "", ""},
        {"POST", "POST /1a2b/fx_3c_4d.mp4 HTTP/1.1", TARGET_BAD, 0, 0, 0, "", ""},
        {"GET glued to another word", "GETX /1a2b/fx_3c_4d.mp4 HTTP/1.1", TARGET_BAD, 0, 0, 0, "",
         ""},
        {"target without a slash", "GET 1a2b/fx_3c_4d.mp4 HTTP/1.1", TARGET_BAD, 0, 0, 0, "", ""},
        {"probe", "GET / HTTP/1.1", TARGET_PROBE, 0, 0, 0, "", ""},
        {"probe without version: no space after it", "GET /", TARGET_SILENT, 0, 0, 0, "", ""},
        {"map URL without version", "GET /1a2b/fx_3c_4d.mp4", TARGET_SILENT, 0, 0, 0, "", ""},
        {"target too short", "GET /  HTTP/1.1", TARGET_BAD, 0, 0, 0, "", ""},
        {"request line of 1000 characters", line1000, TARGET_MAP, 0x1a2b, 0x3c, 0x4d, "", "mp4"},
        {"request line of 1001 characters", line1000 + "x", TARGET_BAD, 0, 0, 0, "", ""},
        {"first segment of 52 characters", getLine("/" + seg52 + "/fx_3c_4d"), TARGET_MAP, 7, 0x3c,
         0x4d, "", ""},
        {"first segment of 53 characters", getLine("/0" + seg52 + "/fx_3c_4d"), TARGET_BAD, 0, 0, 0,
         "", ""},
        {"access code of 10", getLine("/1a2b_0123456789/fx_3c_4d.mp4"), TARGET_MAP, 0x1a2b, 0x3c,
         0x4d, "0123456789", "mp4"},
        {"only 10 characters of a longer code", getLine("/1a2b_0123456789AB/fx_3c_4d.mp4"),
         TARGET_MAP, 0x1a2b, 0x3c, 0x4d, "0123456789", "mp4"},
        {"code of 9 is no code", getLine("/1a2b_012345678/fx_3c_4d.mp4"), TARGET_MAP, 0x1a2b, 0x3c,
         0x4d, "", "mp4"},
        {"name cut at a percent sign", getLine("/1a2b/fx_3c_4d.mp4%3Fstart=1%2F"), TARGET_MAP,
         0x1a2b, 0x3c, 0x4d, "", "mp4"},
        {"percent sign inside the extension", getLine("/1a2b/fx_3c_4d.m%70"), TARGET_MAP, 0x1a2b,
         0x3c, 0x4d, "", "m"},
        {"extension of 9", getLine("/1a2b/fx_3c_4d.abcdefgh9"), TARGET_MAP, 0x1a2b, 0x3c, 0x4d, "",
         "abcdefgh9"},
        {"extension of 10 is none", getLine("/1a2b/fx_3c_4d.abcdefgh10"), TARGET_MAP, 0x1a2b, 0x3c,
         0x4d, "", ""},
        {"extension after the last dot", getLine("/1a2b/fx_3c_4d.tar.gz"), TARGET_MAP, 0x1a2b, 0x3c,
         0x4d, "", "gz"},
        {"name of 199 characters", getLine("/1a2b/" + name199), TARGET_MAP, 0x1a2b, 0x3c, 0x4d, "",
         ""},
        {"name of 200 characters", getLine("/1a2b/" + name199 + "a"), TARGET_BAD, 0, 0, 0, "", ""},
        {"id not hexadecimal", getLine("/1a2x/fx_3c_4d.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"id with a dash", getLine("/1a-2b/fx_3c_4d.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"id past 64 bits", getLine("/10000000000000000/fx_3c_4d"), TARGET_BAD, 0, 0, 0, "", ""},
        {"id with 0x", getLine("/0x1a/fx_3c_4d.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"key not hexadecimal", getLine("/1a2b/fx_3g_4d.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"tag not hexadecimal", getLine("/1a2b/fx_3c_4z.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"tag missing", getLine("/1a2b/fx_3c.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"key empty", getLine("/1a2b/fx__4d.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"third number", getLine("/1a2b/fx_3c_4d_5e.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"other prefix", getLine("/1a2b/gx_3c_4d.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"dash in the name", getLine("/1a2b/fx_3c_4d-x.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"space in the name", getLine("/1a2b/fx_3c_4d .mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"slash in the name", getLine("/1a2b/fx_3c_4d/x.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"no second slash", getLine("/1a2b3c4d"), TARGET_BAD, 0, 0, 0, "", ""},
        {"empty first segment", getLine("//fx_3c_4d.mp4"), TARGET_BAD, 0, 0, 0, "", ""},
        {"memory-test URL in other letter case", getLine("/FFFFFFFFFFFFFFFF/FX_0_0.M_E_M__p"),
         TARGET_MEMORY, UINT64_MAX, 0, 0, "", "M_E_M__p"},
        {"memory-test URL with more after it", getLine("/ffffffffffffffff/fx_0_0.m_e_m__Px"),
         TARGET_MAP, UINT64_MAX, 0, 0, "", "m_e_m__Px"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // code and ext are strings, compared here against the C-string expectations by content.
        const RequestTarget t = parseRequestTarget(c.line, kMemoryUrl);
        EXPECT_EQ(c.kind, t.kind);
        EXPECT_EQ(c.id, t.id);
        EXPECT_EQ(c.key, t.key);
        EXPECT_EQ(c.tag, t.tag);
        EXPECT_EQ(c.code, t.code);
        EXPECT_EQ(c.ext, t.ext);
    }
}

// The memory match is made only after the target parses as a map URL, so a memory-test value
// without that shape still gives TARGET_BAD.
TEST(HttpRequestTarget, MemoryUrlThatIsNoMapUrlIsRefused) {
    EXPECT_EQ(TARGET_BAD, parseRequestTarget(getLine("/memory-test-url"), "memory-test-url").kind);
    // An empty memory-test URL never matches a target.
    EXPECT_EQ(TARGET_MAP, parseRequestTarget(getLine("/1a2b/fx_3c_4d.mp4"), "").kind);
}

// Only CRLF splits lines. A line starting with a space is appended raw to the line before it, so
// "a" plus "  b" gives "a  b". A tab-led line stays on its own, trimmed. Tabs, spaces, VT, FF and
// stray CR are trimmed from both ends, and empty lines are dropped.
TEST(HttpSplitHead, SplitsAtCrLfAndJoinsContinuations) {
    struct Case {
        const char* label;
        std::string head;
        std::vector<std::string> lines;
    };
    const Case kCases[] = {
        {"ordinary head",
         "GET / HTTP/1.1\r\nHost: a\r\nRange: bytes=0-\r\n\r\n",
         {"GET / HTTP/1.1", "Host: a", "Range: bytes=0-"}},
        {"continuation lines keep their spaces inside",
         "GET / HTTP/1.1\r\nX-Long: a\r\n  b\r\n\tc\r\nRange:\r\n bytes=0-9\r\n\r\n",
         {"GET / HTTP/1.1", "X-Long: a  b", "c", "Range: bytes=0-9"}},
        {"trimmed of tabs, VT, FF and stray CR",
         "\t GET / HTTP/1.1 \v\f\r\r\nHost: a\r\n",
         {"GET / HTTP/1.1", "Host: a"}},
        {"a bare LF does not split", "GET / HTTP/1.1\nHost: a\r\n", {"GET / HTTP/1.1\nHost: a"}},
        {"continuation at the very start", " GET / HTTP/1.1\r\n", {"GET / HTTP/1.1"}},
        {"no final CR LF", "GET / HTTP/1.1\r\nHost: a", {"GET / HTTP/1.1", "Host: a"}},
        {"empty lines dropped",
         "\r\n\r\nGET / HTTP/1.1\r\n\r\n\r\nHost: a",
         {"GET / HTTP/1.1", "Host: a"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Seeding the vector shows that split_head replaces its contents instead of appending to
        // them.
        std::vector<std::string> lines{"left over"};
        EXPECT_TRUE(split_head(c.head, &lines));
        EXPECT_EQ(c.lines, lines);
    }
}

// When trimming leaves no line, split_head returns false and still leaves the vector empty.
TEST(HttpSplitHead, FalseWhenNoLineRemains) {
    for (const char* head : {"", "\r\n\r\n", " \t\r\n \r\n", "\v\f"}) {
        SCOPED_TRACE(testing::Message() << '"' << head << '"');
        std::vector<std::string> lines{"left over"};
        EXPECT_FALSE(split_head(head, &lines));
        EXPECT_TRUE(lines.empty());
    }
}

// Ranges are inclusive, and the end is cut to total - 1. For example, 10-5000 of 1000 gives start
// 10, length 990. A suffix -N starts at max(total - N, 0), so -100 gives 900 and 100. A start at
// or past the end is unsatisfied and keeps its start, while an empty body is always unsatisfied.
// An unreadable number falls back to 0 or to the last byte, but trailing text, several ranges,
// another unit or a 64-bit overflow is bad.
TEST(HttpRange, ComputesTheRangeOfTheFirstRangeLine) {
    // The memory-test body is 1099511627776 bytes, so a range starting at 1099511627000 leaves 776
    // bytes, as the last case expects.
    const int64_t kTiB = kMemoryTestBytes;
    // "bytes=" plus 191 zeros and "1-" is 199 characters, the longest value read. One more
    // character makes the line ignored.
    const std::string value199 = "bytes=" + std::string(191, '0') + "1-";
    struct Case {
        const char* label;
        std::vector<std::string> headers;  // after the request line
        int64_t total;
        RangeKind kind;
        int64_t start, length;
    };
    const Case kCases[] = {
        {"no Range line", {"Host: a"}, 1000, RANGE_NONE, 0, 0},
        {"only a header ending in Range", {"X-Range: bytes=0-9"}, 1000, RANGE_NONE, 0, 0},
        {"from 0 with no end", {"Range: bytes=0-"}, 1000, RANGE_PARTIAL, 0, 1000},
        {"suffix 100", {"Range: bytes=-100"}, 1000, RANGE_PARTIAL, 900, 100},
        {"suffix longer than the body", {"Range: bytes=-5000"}, 1000, RANGE_PARTIAL, 0, 1000},
        {"suffix 0", {"Range: bytes=-0"}, 1000, RANGE_UNSATISFIED, 1000, 0},
        {"suffix without a number", {"Range: bytes=-"}, 1000, RANGE_PARTIAL, 0, 1000},
        {"from the end", {"Range: bytes=1000-"}, 1000, RANGE_UNSATISFIED, 1000, 0},
        {"end past the body is cut", {"Range: bytes=10-5000"}, 1000, RANGE_PARTIAL, 10, 990},
        {"both past the end", {"Range: bytes=900-1500"}, 1000, RANGE_PARTIAL, 900, 100},
        {"first byte", {"Range: bytes=0-0"}, 1000, RANGE_PARTIAL, 0, 1},
        {"last byte", {"Range: bytes=999-999"}, 1000, RANGE_PARTIAL, 999, 1},
        {"start past the end", {"Range: bytes=1500-2000"}, 1000, RANGE_UNSATISFIED, 1500, 0},
        {"end before start", {"Range: bytes=10-5"}, 1000, RANGE_BAD, 0, 0},
        {"negative end", {"Range: bytes=0--5"}, 1000, RANGE_BAD, 0, 0},
        {"unreadable start counts as 0", {"Range: bytes=x-9"}, 1000, RANGE_PARTIAL, 0, 10},
        {"unreadable end counts as the last byte",
         {"Range: bytes=5-x"},
         1000,
         RANGE_PARTIAL,
         5,
         995},
        {"text after a number", {"Range: bytes=5x-9"}, 1000, RANGE_BAD, 0, 0},
        {"empty body, open range", {"Range: bytes=0-"}, 0, RANGE_UNSATISFIED, 0, 0},
        {"empty body, suffix", {"Range: bytes=-10"}, 0, RANGE_UNSATISFIED, 0, 0},
        {"empty body, first byte", {"Range: bytes=0-0"}, 0, RANGE_UNSATISFIED, 0, 0},
        {"two ranges", {"Range: bytes=0-1,5-9"}, 1000, RANGE_BAD, 0, 0},
        {"other unit", {"Range: items=0-9"}, 1000, RANGE_BAD, 0, 0},
        {"no dash", {"Range: bytes=500"}, 1000, RANGE_BAD, 0, 0},
        {"value of 5 characters is ignored", {"Range: 0-999"}, 1000, RANGE_NONE, 0, 0},
        {"value of 199 characters", {"Range: " + value199}, 1000, RANGE_PARTIAL, 1, 999},
        {"value of 200 characters is ignored",
         {"Range: " + value199 + "9"},
         1000,
         RANGE_NONE,
         0,
         0},
        {"any letter case, no space", {"RANGE:BYTES=0-9"}, 1000, RANGE_PARTIAL, 0, 10},
        {"spaces after the unit", {"range:   bytes=  5-9"}, 1000, RANGE_PARTIAL, 5, 5},
        {"first Range line wins",
         {"Range: bytes=0-9", "Range: bytes=5-9"},
         1000,
         RANGE_PARTIAL,
         0,
         10},
        {"lines under 12 characters are skipped",
         {"Range: b", "Range: bytes=5-9"},
         1000,
         RANGE_PARTIAL,
         5,
         5},
        {"start past 64 bits", {"Range: bytes=99999999999999999999-"}, 1000, RANGE_BAD, 0, 0},
        {"end past 64 bits", {"Range: bytes=0-99999999999999999999"}, 1000, RANGE_BAD, 0, 0},
        {"suffix past 64 bits", {"Range: bytes=-99999999999999999999"}, 1000, RANGE_BAD, 0, 0},
        {"largest start",
         {"Range: bytes=9223372036854775807-"},
         1000,
         RANGE_UNSATISFIED,
         INT64_MAX,
         0},
        {"largest end", {"Range: bytes=0-9223372036854775807"}, 1000, RANGE_PARTIAL, 0, 1000},
        {"largest suffix", {"Range: bytes=-9223372036854775807"}, 1000, RANGE_PARTIAL, 0, 1000},
        {"tail of the memory test",
         {"Range: bytes=1099511627000-"},
         kTiB,
         RANGE_PARTIAL,
         1099511627000,
         776},
    };
    // Start is checked only for partial and unsatisfied results, and length only for partial ones;
    // the other kinds leave those fields unchecked.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines{"GET /1a2b/fx_3c_4d.mp4 HTTP/1.1"};
        lines.insert(lines.end(), c.headers.begin(), c.headers.end());
        const ByteRange r = parseRange(lines, c.total);
        EXPECT_EQ(c.kind, r.kind);
        if (c.kind == RANGE_PARTIAL || c.kind == RANGE_UNSATISFIED) {
            EXPECT_EQ(c.start, r.start);
        }
        if (c.kind == RANGE_PARTIAL) {
            EXPECT_EQ(c.length, r.length);
        }
    }
}

// Whatever arrives, the parse stays inside its bounds: a partial range lies inside the
// body, a code is 10 characters or none, an extension at most 9.
void expectBoundedParse(const std::string& head, int64_t total) {
    // A false return means no lines, so lines[0] is read only when split_head found at least one.
    std::vector<std::string> lines;
    if (!split_head(head, &lines)) return;
    const RequestTarget t = parseRequestTarget(lines[0], kMemoryUrl);
    // Whatever the input, a code is either empty or exactly 10 characters, and a partial range
    // stays within 0..total.
    EXPECT_TRUE(t.code.empty() || t.code.size() == 10);
    EXPECT_LE(t.ext.size(), 9u);
    const ByteRange r = parseRange(lines, total);
    if (r.kind == RANGE_PARTIAL) {
        EXPECT_GE(r.start, 0);
        EXPECT_GT(r.length, 0);
        EXPECT_LE(r.start + r.length, total);
    }
}

TEST(HttpRequestHead, SixteenKibOfGarbageStaysBounded) {
    // A fixed seed makes every round repeat exactly from run to run.
    std::mt19937 rng(20240611);
    // sizeof - 1 leaves out the terminating NUL, but the embedded \0, the bytes above 0x7f and the
    // header fragments can all be drawn.
    const char kAlphabet[] = "GET /fx_0123456789abcdefABCDEF.%-,=Range:bytes \r\n\t\v\f\0\x80\xff";
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::string head;
        while (head.size() < kHttpHeadBytes - 1) {
            // Even rounds use raw random bytes; odd rounds draw from the alphabet, making GET
            // lines and Range fragments more likely.
            head.push_back(round % 2 == 0 ? static_cast<char>(rng() & 0xff)
                                          : kAlphabet[rng() % (sizeof(kAlphabet) - 1)]);
        }
        // Body sizes from 0 to 4999 cover the empty body along with ordinary ones.
        expectBoundedParse(head, static_cast<int64_t>(rng() % 5000));
    }
    // One long line, and a request line followed by nothing but continuations.
    EXPECT_EQ(TARGET_BAD,
              parseRequestTarget(std::string(kHttpHeadBytes - 1, 'G'), kMemoryUrl).kind);
    // Every added line starts with a space, so split_head folds them all into the request line.
    // The result exceeds 1000 characters, which makes the target bad, and no separate Range line
    // remains.
    std::string folded = "GET /1/fx_2_3 HTTP/1.1";
    while (folded.size() < kHttpHeadBytes - 1) folded += "\r\n Range: bytes=0-";
    std::vector<std::string> lines;
    ASSERT_TRUE(split_head(folded, &lines));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(TARGET_BAD, parseRequestTarget(lines[0], kMemoryUrl).kind);
    EXPECT_EQ(RANGE_NONE, parseRange(lines, 1000).kind);
}

// Expected text is exact down to header case and order, since clients receive these bytes as
// written.
TEST(HttpResponse, HeadsAreLetterForLetter) {
    EXPECT_EQ(
        "HTTP/1.1 200 Command OK\r\nAccept-Charset: utf-8\r\nContent-length: 0\r\n"
        "Server: DovraFtpSvr/3.xx(Windows)\r\nAllow: GET\r\nConnection: close\r\n\r\n",
        probeResponse());
    EXPECT_EQ("HTTP/1.1 400 Bad Request\r\n\r\n", badRequestResponse());
    EXPECT_EQ(
        "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: 0\r\nContent-Range: bytes 1000*/1000\r\nConnection: close\r\n\r\n",
        unsatisfiedRangeResponse(1000, 1000));
    // The Content-Range end is start + length - 1, so 900 + 100 - 1 gives 999. The last header
    // prints the 64-bit value in lower-case hex without "0x".
    EXPECT_EQ(
        "HTTP/1.1 206 OK\r\nContent-Type: video/mp4\r\nContent-Length: 100\r\n"
        "Content-Range: bytes 900-999/1000\r\nConnection: close\r\n"
        "Dovra-Shakecode: 1a2b3c4d5e6f7a8b\r\n\r\n",
        partialResponse("video/mp4", 900, 100, 1000, 0x1a2b3c4d5e6f7a8bULL));
    // An empty content type becomes application/octet-stream, and a zero value prints as a single
    // "0".
    EXPECT_EQ(
        "HTTP/1.1 206 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: 776\r\nContent-Range: bytes 1099511627000-1099511627775/1099511627776"
        "\r\nConnection: close\r\nDovra-Shakecode: 0\r\n\r\n",
        partialResponse("", 1099511627000, 776, kMemoryTestBytes, 0));
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000\r\n"
        "Connection: close\r\nDovra-Shakecode: ffffffffffffffff\r\n\r\n",
        wholeResponse("", 1000, UINT64_MAX));
    // A whole response drops Content-Range, and a zero length still writes "Content-Length: 0".
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
        "Connection: close\r\nDovra-Shakecode: 5\r\n\r\n",
        wholeResponse("text/plain", 0, 5));
}

}  // namespace
