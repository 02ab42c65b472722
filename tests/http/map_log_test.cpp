/*
 * Checks the lines a map table writes to its log as maps are added. The fixture sends the table's
 * log through a memory log into a file log, reads that file back and strips each line's time
 * stamp, so tests can compare whole lines. An expected line holds the client address, the access
 * code or "-", the key, tag and id in hex, then the path and a bracketed kind. Control bytes in
 * paths are escaped, and nothing is written below log level 10.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <string>

#include "http/map_fixture.h"
#include "log/ZK_Log.h"
#include "log/ZK_MemLog.h"

namespace {

// Prints lower-case hex with no prefix or leading zeros, as the log does for keys and ids. 20
// bytes hold the 16 digits of any 64-bit value plus the terminator.
std::string hex(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof(text), "%" PRIx64, v);
    return text;
}

// The line without its leading "hh:mm:ss yyyy-mm-dd  " stamp; unchanged without one.
std::string withoutStamp(const std::string& line) {
    // Each "d" must be a digit and every other character must match exactly. A line shorter than
    // these 21 characters, or with any mismatch, comes back whole.
    const std::string shape = "dd:dd:dd dddd-dd-dd  ";
    if (line.size() < shape.size()) return line;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return line;
    }
    return line.substr(shape.size());
}

// A table whose add_map lines go through a memory log into a file log.
class MapLogTest : public MapTableTest {
protected:
    void SetUp() override {
        MapTableTest::SetUp();
        logPath = at("wlog.txt");
        // The file log must be open before the memory log attaches to it. The config only points
        // at memLog, so tests that change config must do so before calling startTable.
        ASSERT_TRUE(log.open(logPath.c_str(), false, kLogMinBufferBytes));
        ASSERT_TRUE(memLog.attach(&log, 0, 1));
        config.log = &memLog;
        // The add lines appear at level 10; QuietBelowLevel10 lowers this to 9 to check that
        // nothing is written.
        config.logLevel = 10;
        config.subtitleSearch = true;
    }
    // The logged lines without their time stamps.
    std::string logged() {
        // Flushes the memory log first and then the file log, so the file holds every line before
        // it is read.
        memLog.flush();
        log.flushNow();
        std::string content;
        FILE* f = fopen(logPath.c_str(), "rb");
        if (f == nullptr) return content;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) content.append(chunk, n);
        fclose(f);
        while (content.starts_with("\r\n")) content.erase(0, 2);
        std::string lines;
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find("\r\n", start);
            // Each piece keeps its CRLF, and a last piece without one runs to the end, so expected
            // strings end every line in \r\n.
            end = end == std::string::npos ? content.size() : end + 2;
            lines += withoutStamp(content.substr(start, end - start));
            start = end;
        }
        return lines;
    }

    std::string logPath;
    ZK_Log log;
    ZK_MemLog memLog;
};

// The long-time request is added twice and both adds return the same slot. The first add logs
// "[long]" with a trailing ":-" in the address, the reuse logs "[long+]" without it. The ordinary
// map asked for a subtitle, so a "map-sub" line with the same numbers follows its own line.
TEST_F(MapLogTest, LogsEachAddWithAddressSlotCodeNumbersAndPath) {
    startTable();
    const std::string video = putFile("Movie.mkv", 5000);
    const std::string subtitle = putFile("Movie.srt", 2000);
    AddMapRequest r = request(video, ipv4Client(0xC0A80102), 0x4d);
    r.wantSubtitle = true;
    const AddMapResult ordinary = add(r);
    const MapAddress v6 = ipv6Client({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
    AddMapRequest longRequest = request(video, v6, 0x5e);
    longRequest.longTime = true;
    const AddMapResult longMap = add(longRequest);
    const AddMapResult reused = add(longRequest);
    ASSERT_GE(ordinary.slot, 0);
    ASSERT_EQ(longMap.slot, reused.slot);

    const std::string numbers = hex(ordinary.key) + " 4d " + hex(ordinary.id);
    const std::string longNumbers = hex(longMap.key) + " 5e " + hex(longMap.id);
    EXPECT_EQ("Http map: <192.168.1.2:0:-> " + numbers + " = " + video + " [-]\r\n" +
                  "Http map-sub: <192.168.1.2:0:-> " + numbers + " = " + subtitle +
                  " [sub-title]\r\n" + "Http map: <2001:db8:0:0:0:0:0:5:1:-> " + longNumbers +
                  " = " + video + " [long]\r\n" + "Http map: <2001:db8:0:0:0:0:0:5:1> " +
                  longNumbers + " = " + video + " [long+]\r\n",
              logged());
}

// The logged code is 10 lower-case hex characters between the address and "> ". The newline in the
// file name is logged as \x0a, so one map still gives one line.
TEST_F(MapLogTest, LogsTheAccessCodeAndEscapesControlBytes) {
    startTable();
    AddMapRequest r = request(putFile("a\nb.txt", 10), ipv4Client(0x7f000001));
    r.codeText = "x";
    r.wantCode = true;
    ASSERT_GE(add(r).slot, 0);
    const std::string text = logged();
    const std::string head = "Http map: <127.0.0.1:0:";
    const std::string tail = " = " + root + "/a\\x0ab.txt [-]\r\n";
    ASSERT_TRUE(text.starts_with(head)) << text;
    ASSERT_TRUE(text.ends_with(tail)) << text;
    const std::string code = text.substr(head.size(), 10);
    EXPECT_EQ(std::string::npos, code.find_first_not_of("0123456789abcdef")) << text;
    EXPECT_EQ("> ", text.substr(head.size() + 10, 2)) << text;
}

// At level 9 the add still succeeds but writes nothing.
TEST_F(MapLogTest, QuietBelowLevel10) {
    config.logLevel = 9;
    startTable();
    ASSERT_GE(addOrdinary(putFile("a.txt", 10), ipv4Client(1)).slot, 0);
    EXPECT_EQ("", logged());
}

}  // namespace
