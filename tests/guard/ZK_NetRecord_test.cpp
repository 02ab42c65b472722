/*
 * Tests the visitor table. prepare sizes it, and record_v4 or record_v6 adds or refreshes one
 * entry per address and family. list and list_short write one CRLF-ended "200-" line per entry
 * into the caller's buffer. A FakeClock is fed in through setClock so that ages, eviction and the
 * ten-day expiry can be checked to the second. Each test calls prepare first, because an
 * unprepared or cleared table records and lists nothing. The listing is checked with plain string
 * searches, so the line format expected here is what the table must keep.
 */
#include "guard/ZK_NetRecord.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"

namespace {

constexpr uint32_t kHostA = 0xC0A80102u;  // 192.168.1.2
constexpr uint32_t kHostB = 0x0A000001u;  // 10.0.0.1

// Copies the listed bytes into a zeroed address in order, so a shorter list leaves the trailing
// bytes zero.
Ipv6Addr v6(std::initializer_list<uint8_t> bytes) {
    Ipv6Addr out{};
    size_t i = 0;
    for (uint8_t b : bytes) out[i++] = b;
    return out;
}

// 2001:db8::1 with every group spelled out, as listings print it.
const Ipv6Addr kHost6 = v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
// The listing prints all eight groups without zero compression, so the expected text spells each
// group out.
constexpr const char* kHost6Text = "2001:db8:0:0:0:0:0:1";

// The listing's time text for `t`: local "hh:mm:ss y-mm-dd".
std::string seenText(time_t t) {
    // The table prints local time, so the expected text runs the same clock value through
    // localtime_r. Both sides then agree whatever time zone the machine uses.
    struct tm parts = {};
    localtime_r(&t, &parts);
    char text[64];
    // tm_year counts from 1900 and tm_mon from zero, hence the +1900 and +1 (tm_year 123 prints as
    // 2023).
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %d-%02d-%02d", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

class VisitorTest : public testing::Test {
protected:
    // Every fixture table reads time from the fake clock, so a recorded time equals clock.now() at
    // the moment of recording.
    void SetUp() override { table.setClock(clock.source()); }

    // The buffer is prefilled with 'x' so a missing terminator would show. The check that n equals
    // strlen means the returned count excludes the NUL. withReason chooses between list and
    // list_short.
    std::string listed(bool isFtp = true, int32_t maxLines = 1000, bool withReason = true) {
        std::vector<char> buffer(65536, 'x');
        const int32_t n = withReason
                              ? table.list(buffer.data(), buffer.size(), isFtp, maxLines)
                              : table.list_short(buffer.data(), buffer.size(), isFtp, maxLines);
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer.data()));
        return std::string(buffer.data());
    }
    // Counts CRLF pairs, resuming two bytes past each match so "\r\n\r\n" counts as two lines.
    static int countLines(const std::string& text) {
        int lines = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
            ++lines;
        return lines;
    }
    static bool mentions(const std::string& text, const char* address) {
        return text.find(std::string(": ") + address + " ") != std::string::npos;
    }

    FakeClock clock;
    ZK_NetRecord table;
};

// Each known reason has its own tag, and out-of-range codes such as 5 and -1 print "=". list_short
// drops the tag and keeps only the hit count. The Ftp or Http label follows isFtp, not the address
// family.
TEST_F(VisitorTest, LinesNameServiceAddressTimeReasonAndHits) {
    struct Case {
        int32_t reason;
        const char* text;
    };
    const Case kCases[] = {
        {kVisitPlain, "-"},
        {kVisitWrongPass, "E_Pass"},
        {kVisitRefused, "Unknown"},
        {kVisitOverlong, "OVF"},
        {kVisitBadFile, "BadF"},
        {5, "="},
        {-1, "="},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // Re-preparing per case empties the table, so each listing holds exactly one line with one
        // hit.
        ASSERT_TRUE(table.prepare(16));
        table.record_v4(kHostA, c.reason);
        const std::string when = seenText(clock.now());
        EXPECT_EQ("200-Ftp: 192.168.1.2 time:" + when + " [" + c.text + ":1]\r\n", listed(true));
        EXPECT_EQ("200-Http: 192.168.1.2 time:" + when + " [1]\r\n", listed(false, 1000, false));

        ASSERT_TRUE(table.prepare(16));
        table.record_v6(kHost6, c.reason);
        EXPECT_EQ(
            "200-Http: " + std::string(kHost6Text) + " time:" + when + " [" + c.text + ":1]\r\n",
            listed(false));
        EXPECT_EQ("200-Ftp: " + std::string(kHost6Text) + " time:" + when + " [1]\r\n",
                  listed(true, 1000, false));
    }
}

// A, then B, then A again 65 s later. A keeps one entry with 2 hits, takes the latest reason and
// time, and is listed first as the newest visitor.
TEST_F(VisitorTest, RepeatedVisitCountsOnOneEntryWithTheLatestReasonAndTime) {
    ASSERT_TRUE(table.prepare(16));
    table.record_v4(kHostA, kVisitPlain);
    table.record_v4(kHostB, kVisitPlain);
    clock.advance(65);
    table.record_v4(kHostA, kVisitRefused);
    const std::string when = seenText(clock.now());
    const std::string text = listed();
    EXPECT_EQ(2, countLines(text));
    EXPECT_EQ(0u, text.find("200-Ftp: 192.168.1.2 time:" + when + " [Unknown:2]\r\n"))
        << "the latest visitor comes first: " << text;
}

// Both families live in one table, but an IPv6 address whose first four bytes match the stored
// IPv4 value must still get its own entry. Two lines and no ":2]" confirm that.
TEST_F(VisitorTest, FamiliesNeverShareAnEntry) {
    ASSERT_TRUE(table.prepare(16));
    // An IPv6 address whose first bytes are the stored form of an IPv4 address.
    Ipv6Addr lookalike{};
    std::memcpy(lookalike.data(), &kHostA, sizeof kHostA);
    table.record_v4(kHostA, kVisitPlain);
    table.record_v6(lookalike, kVisitPlain);
    const std::string text = listed();
    EXPECT_EQ(2, countLines(text)) << text;
    EXPECT_EQ(std::string::npos, text.find(":2]"));
}

TEST_F(VisitorTest, FullTableGivesUpTheEntrySeenLongestAgo) {
    ASSERT_TRUE(table.prepare(16));
    for (uint32_t i = 0; i < 16; ++i) {
        table.record_v4(kHostB + i, kVisitPlain);  // 10.0.0.1 .. 10.0.0.16, oldest first
        clock.advance(1);
    }
    table.record_v4(kHostB, kVisitPlain);  // 10.0.0.1 is fresh again; 10.0.0.2 is oldest
    clock.advance(1);
    table.record_v4(kHostA, kVisitPlain);
    const std::string text = listed();
    EXPECT_EQ(16, countLines(text));
    EXPECT_TRUE(mentions(text, "192.168.1.2"));
    EXPECT_TRUE(mentions(text, "10.0.0.1"));
    EXPECT_FALSE(mentions(text, "10.0.0.2"));
    EXPECT_TRUE(mentions(text, "10.0.0.3"));
}

// 864000 s is ten days, and an entry aged exactly that long is already gone. The second half shows
// an expired entry reused at recording restarting its hit count at one.
TEST_F(VisitorTest, EntriesOlderThanTenDaysVanish) {
    struct Case {
        const char* label;
        time_t age;
        bool kept;
    };
    const Case kCases[] = {
        {"ten days less one second", 863999, true},
        {"exactly ten days", 864000, false},
        {"ten days and one second", 864001, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(table.prepare(4));
        const time_t t0 = clock.now();
        table.record_v4(kHostA, kVisitPlain);
        clock.set(t0 + c.age);
        EXPECT_EQ(c.kept, mentions(listed(), "192.168.1.2")) << "at listing";

        // At recording: a freed entry starts again at one hit.
        ASSERT_TRUE(table.prepare(4));
        clock.set(t0);
        table.record_v4(kHostA, kVisitPlain);
        clock.set(t0 + c.age);
        table.record_v4(kHostA, kVisitWrongPass);
        const std::string text = listed();
        EXPECT_EQ(1, countLines(text));
        EXPECT_NE(std::string::npos, text.find(c.kept ? "[E_Pass:2]" : "[E_Pass:1]")) << text;
        // Moves the base time well past this case, so the next case's t0 starts later than
        // anything recorded here.
        clock.set(t0 + 1000000);
    }
}

// The five addresses are equal in length and share one time and reason, so every line has the same
// length and size / 5 gives it.
TEST_F(VisitorTest, ListingStopsAtMaxLinesOrWhenRoomRunsShort) {
    ASSERT_TRUE(table.prepare(16));
    for (uint32_t i = 0; i < 5; ++i) table.record_v4(kHostB + i, kVisitPlain);
    // All five lines have the same length.
    const size_t lineLength = listed().size() / 5;
    struct Case {
        const char* label;
        size_t size;
        int32_t maxLines;
        int wantLines;
    };
    // kVisitorLineRoomBytes is the free room list needs before writing another line. With 2L +
    // room bytes the third line fits; one byte less stops after two.
    const Case kCases[] = {
        {"room for exactly one line", kVisitorLineRoomBytes, 100, 1},
        {"one byte short of any", kVisitorLineRoomBytes - 1, 100, 0},
        {"room after two lines", 2 * lineLength + kVisitorLineRoomBytes, 100, 3},
        {"one byte short of the third", 2 * lineLength + kVisitorLineRoomBytes - 1, 100, 2},
        {"line limit", 65536, 2, 2},
        {"no lines wanted", 65536, 0, 0},
        {"everything", 65536, 100, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<char> buffer(c.size, 'x');
        const int32_t n = table.list(buffer.data(), buffer.size(), true, c.maxLines);
        EXPECT_EQ(static_cast<int32_t>(c.wantLines * lineLength), n);
        // The buffer holds a NUL at the returned count even when nothing is written, so n == 0
        // yields an empty string.
        EXPECT_EQ('\0', buffer[static_cast<size_t>(n)]);
        EXPECT_EQ(c.wantLines, countLines(buffer.data()));
    }
}

// Asked sizes from 1 to 256 are kept, and anything else becomes 16. Recording entries + 1 distinct
// hosts overfills the table, yet the listing still shows exactly capacity lines.
TEST_F(VisitorTest, CapacityOutsideTheRangeBecomesSixteen) {
    struct Case {
        int32_t asked;
        int32_t entries;
    };
    const Case kCases[] = {{0, 16}, {-5, 16}, {1, 1}, {32, 32}, {256, 256}, {257, 16}, {300, 16}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked);
        ASSERT_TRUE(table.prepare(c.asked));
        EXPECT_EQ(c.entries, table.capacity());
        for (int32_t i = 0; i <= c.entries; ++i) {
            table.record_v4(kHostB + static_cast<uint32_t>(i), kVisitPlain);
        }
        EXPECT_EQ(c.entries, countLines(listed()));
    }
}

// A record before prepare is dropped, and list returns 0 with an empty string. clear stops the
// table the same way, and a later prepare does not bring back entries recorded before clear.
TEST_F(VisitorTest, UnpreparedOrClearedTableRecordsAndListsNothing) {
    char buffer[512];
    std::memset(buffer, 'x', sizeof buffer);
    table.record_v4(kHostA, kVisitPlain);
    EXPECT_EQ(0, table.list(buffer, sizeof buffer, true, 10));
    EXPECT_STREQ("", buffer);
    EXPECT_FALSE(table.is_started());

    ASSERT_TRUE(table.prepare(16));
    table.record_v4(kHostA, kVisitPlain);
    table.clear();
    EXPECT_FALSE(table.is_started());
    table.record_v4(kHostB, kVisitPlain);
    EXPECT_EQ(0, table.list_short(buffer, sizeof buffer, true, 10));

    ASSERT_TRUE(table.prepare(16));
    EXPECT_EQ("", listed()) << "a new prepare starts empty";
}

// The constructor flag picks the order. Sorted lists B first because it was recorded 5 s later;
// unsorted lists A first as the earlier-filled entry. The comparison starts just past "200-Ftp: ".
TEST(VisitorOrder, SortedTablesListNewestFirstOthersInTableOrder) {
    struct Case {
        bool sorted;
        const char* first;
    };
    const Case kCases[] = {{true, "10.0.0.1"}, {false, "192.168.1.2"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sorted ? "sorted" : "table order");
        FakeClock clock;
        ZK_NetRecord table(c.sorted);
        table.setClock(clock.source());
        ASSERT_TRUE(table.prepare(16));
        table.record_v4(kHostA, kVisitPlain);
        clock.advance(5);
        table.record_v4(kHostB, kVisitPlain);
        char buffer[1024];
        ASSERT_GT(table.list(buffer, sizeof buffer, true, 10), 0);
        EXPECT_EQ(0, std::strncmp(buffer + std::strlen("200-Ftp: "), c.first, std::strlen(c.first)))
            << buffer;
    }
}

// Recorders and a lister on one table: no visit is lost and nothing tears.
TEST(VisitorConcurrency, VisitsFromManyThreadsAreAllCounted) {
    // 4 threads × 500 rounds × 8 hosts = 16000 visits. Eight hosts fit in 16 entries, so nothing
    // is evicted and every visit must show up in the summed hit counts.
    ZK_NetRecord table;
    ASSERT_TRUE(table.prepare(16));
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    constexpr uint32_t kHosts = 8;
    std::atomic<bool> recording{true};
    // The lister keeps listing throughout the recording, so records and listings overlap.
    std::thread lister([&] {
        char buffer[8192];
        while (recording.load()) (void)table.list(buffer, sizeof buffer, false, 16);
    });
    std::vector<std::thread> recorders;
    for (int t = 0; t < kThreads; ++t) {
        recorders.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                for (uint32_t h = 0; h < kHosts; ++h) table.record_v4(kHostB + h, kVisitPlain);
            }
        });
    }
    for (std::thread& r : recorders) r.join();
    recording.store(false);
    lister.join();

    char buffer[8192];
    ASSERT_GT(table.list_short(buffer, sizeof buffer, true, 16), 0);
    unsigned long long total = 0;
    int lines = 0;
    // Each list_short line holds one '[' followed by its hit count, so summing the number after
    // every '[' gives the total visits.
    for (const char* at = std::strchr(buffer, '['); at; at = std::strchr(at + 1, '[')) {
        total += std::strtoull(at + 1, nullptr, 10);
        ++lines;
    }
    EXPECT_EQ(static_cast<int>(kHosts), lines);
    EXPECT_EQ(static_cast<unsigned long long>(kThreads) * kRounds * kHosts, total);
}

}  // namespace
