/*
 * These tests cover ZK_MemLog, a memory buffer that collects lines and hands them to the ZK_Log
 * target it is attached to. attach names the target and clamps the capacity. write holds text,
 * with an optional stamp and line end and length 0 meaning up to the null. The flush calls, a full
 * buffer, detach and destruction pass the held text on; after detach, writes go straight to the
 * target. The fixture opens a file log in a temporary directory to serve as that target.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/ZK_Log.h"
#include "log/ZK_MemLog.h"
#include "log/log_lines.h"

namespace {

// A memory log feeding a file log in a temporary directory. `target()` reads what
// has reached the file log after its opening blank lines, flushing that log first.
class MemLog : public LogDirTest {
protected:
    void SetUp() override {
        LogDirTest::SetUp();
        ASSERT_TRUE(log.open(logPath.c_str(), false, kLogMinBufferBytes));
    }
    std::string target() {
        log.flushNow();
        const std::string content = readLog();
        // Only the file log's opening blank lines are stripped, so an expectation of "" means
        // nothing was forwarded.
        return content.starts_with("\r\n\r\n") ? content.substr(4) : content;
    }

    ZK_Log log;
};

// Capacities from 8,192 to 262,144 bytes are kept. Outside that range, whether 0, 8,191 or
// 262,145, the default 65,536 is used. The mode is stored as given.
TEST_F(MemLog, AttachNeedsATargetAndClampsTheCapacity) {
    ZK_MemLog mem;
    EXPECT_FALSE(mem.attach(nullptr, 8192, 1));
    EXPECT_FALSE(mem.write("no target", 0, false, true));
    struct Case {
        size_t requested, want;
    };
    const Case kCases[] = {
        {0, 65536},       {8191, 65536},    {8192, 8192},
        {100000, 100000}, {262144, 262144}, {262145, 65536},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.requested);
        ASSERT_TRUE(mem.attach(&log, c.requested, 1));
        EXPECT_EQ(c.want, mem.capacityBytes());
        EXPECT_EQ(1u, mem.mode());
    }
    // A failed attach also leaves the log without its earlier target, so writes fail again.
    EXPECT_FALSE(mem.attach(nullptr, 0, 1));
    EXPECT_FALSE(mem.write("no target left", 0, false, true));
}

TEST_F(MemLog, LinesReachTheTargetWhenFlushed) {
    ZK_MemLog mem;
    ASSERT_TRUE(mem.attach(&log, 0, 1));
    ASSERT_TRUE(mem.write("stamped", 0, true, true));
    ASSERT_TRUE(mem.write("plain\r\n", 0, false, false));
    ASSERT_TRUE(mem.write("abcdef", 3, false, true));
    mem.flushIfOld();  // young: stays
    EXPECT_EQ("", target());

    // flushIfAny forwards whatever is held, however young.
    mem.flushIfAny();
    EXPECT_EQ(0u, mem.usedBytes());
    const std::regex kWant(std::string(kStampPattern) + "stamped\r\nplain\r\nabc\r\n");
    EXPECT_TRUE(std::regex_match(target(), kWant)) << target();
}

// flush discards a held text of 10 bytes or fewer but empties the buffer either way; 11 bytes are
// forwarded. clearFile resets the file between cases.
TEST_F(MemLog, FlushDropsTenBytesOrFewer) {
    struct Case {
        const char* text;
        bool forwarded;
    };
    const Case kCases[] = {
        {"1", false},
        {"0123456789", false},
        {"0123456789A", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ZK_MemLog mem;
        ASSERT_TRUE(mem.attach(&log, 0, 1));
        ASSERT_TRUE(mem.write(c.text, 0, false, false));
        mem.flush();
        EXPECT_EQ(0u, mem.usedBytes());
        EXPECT_EQ(c.forwarded ? std::string(c.text) : "", target());
        ASSERT_TRUE(log.clearFile());
    }
}

// A text reaching capacity minus 2,048 is refused: 6,144 of 8,192 is refused and 6,143 accepted.
// In a 65,536-byte log the 18,000-byte limit decides instead. detach forwards what was accepted.
TEST_F(MemLog, RefusesTextsTooLongForItsCapacity) {
    struct Case {
        const char* label;
        size_t capacity, length;
        bool accepted;
    };
    const Case kCases[] = {
        {"just under capacity minus 2,048", 8192, 6143, true},
        {"capacity minus 2,048", 8192, 6144, false},
        {"18,000 bytes in a large log", 65536, 18000, true},
        {"18,001 bytes in a large log", 65536, 18001, false},
    };
    char letter = 'a';
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_MemLog mem;
        ASSERT_TRUE(mem.attach(&log, c.capacity, 1));
        const std::string text(c.length, letter++);
        EXPECT_EQ(c.accepted, mem.write(text.c_str(), text.size(), false, true));
        mem.detach();
        EXPECT_EQ(c.accepted, target().find(text + "\r\n") != std::string::npos);
    }
}

// Each write that would not fit forwards the held text first. So usedBytes stays below the 8,192
// capacity and the target has content before detach.
TEST_F(MemLog, AFullBufferIsForwardedBeforeTheNextLine) {
    ZK_MemLog mem;
    ASSERT_TRUE(mem.attach(&log, 8192, 1));
    constexpr int kLines = 200;  // about 15 buffers
    for (int n = 0; n < kLines; ++n) {
        ASSERT_TRUE(mem.write(numberedLine(0, n).c_str(), 0, n % 2 == 0, true));
        ASSERT_LT(mem.usedBytes(), size_t{8192});
    }
    EXPECT_NE("", target()) << "full buffers went on while writing";
    mem.detach();
    expectEveryLineOnce(target(), 1, kLines);
}

// The held line is forwarded by detach. Later writes reach the target at once, and nothing is
// held.
TEST_F(MemLog, DetachedLogWritesStraightToTheTarget) {
    ZK_MemLog mem;
    ASSERT_TRUE(mem.attach(&log, 0, 1));
    ASSERT_TRUE(mem.write("held line", 0, false, true));
    mem.detach();
    EXPECT_EQ("held line\r\n", target());

    ASSERT_TRUE(mem.write("direct line", 0, false, true));
    EXPECT_EQ(0u, mem.usedBytes());
    EXPECT_EQ("held line\r\ndirect line\r\n", target());
    // The memory log holds nothing here, so the refusal comes from the target's own limit.
    const std::string tooLong(kLogLimitBytes + 1, 'x');  // the target applies its limit
    EXPECT_FALSE(mem.write(tooLong.c_str(), tooLong.size(), false, true));
}

// The destructor forwards held text to the target, which is still open in the fixture.
TEST_F(MemLog, DestructionForwardsWhatIsHeld) {
    {
        ZK_MemLog mem;
        ASSERT_TRUE(mem.attach(&log, 0, 1));
        ASSERT_TRUE(mem.write("last words", 0, false, true));
    }
    EXPECT_EQ("last words\r\n", target());
}

// The service pattern: session threads write to their memory logs while another
// thread (the stop sequence, a listener) flushes the same memory logs.
TEST_F(MemLog, ConcurrentWritersAndFlusherLoseNoLine) {
    // Two memory logs are each shared by two writers. The main thread keeps calling flushIfAny on
    // both and flushIfDue on the file log until every writer has counted itself finished. After
    // join, detach forwards the rest, and every line must arrive once, in its writer's order.
    constexpr int kWriters = 4;
    constexpr int kLines = 2000;
    ZK_MemLog mems[2];
    for (ZK_MemLog& mem : mems) ASSERT_TRUE(mem.attach(&log, 8192, 1));
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            ZK_MemLog& mem = mems[t % 2];  // two writers share each memory log
            for (int n = 0; n < kLines; ++n) {
                (void)mem.write(numberedLine(t, n).c_str(), 0, n % 2 == 0, true);
            }
            finished.fetch_add(1);
        });
    }
    while (finished.load() < kWriters) {
        for (ZK_MemLog& mem : mems) mem.flushIfAny();
        (void)log.flushIfDue();
    }
    for (std::thread& w : writers) w.join();
    for (ZK_MemLog& mem : mems) mem.detach();
    expectEveryLineOnce(target(), kWriters, kLines);
}

}  // namespace
