/*
 * These tests cover ZK_Log, a file log that holds lines in a memory buffer and writes them to its
 * file when a flush is due, on request, on close or at destruction. Each open first puts two blank
 * lines into the buffer, which is why most expected contents begin with "\r\n\r\n". A write takes
 * the text, a length where 0 means up to the terminating null, and flags for a time stamp, an
 * appended "\r\n" and the 18,000-byte limit. The tests cover the clamps on buffer size and flush
 * period, debug mode, a missing directory, clearing the file, file size and several threads
 * writing at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_ops.h"
#include "log/ZK_Log.h"
#include "log/log_lines.h"

namespace {

// This is the smallest accepted buffer, 524,288 bytes per the clamp cases below.
constexpr uint64_t kSmallBuffer = kLogMinBufferBytes;

// Today's date as the stamp writes it.
std::string todayText() {
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

using Log = LogDirTest;

// Requests below 524,288 bytes are raised to it and those above 10,485,760 lowered to it. Values
// between, such as 2,097,152, are kept as given.
TEST_F(Log, BufferSizeIsClampedToItsRange) {
    struct Case {
        uint64_t requested, want;
    };
    const Case kCases[] = {
        {0, 524288},        {100000, 524288},     {524287, 524288},     {524288, 524288},
        {2097152, 2097152}, {10485760, 10485760}, {10485761, 10485760}, {20000000, 10485760},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.requested);
        ZK_Log log;
        ASSERT_TRUE(log.open(logPath.c_str(), false, c.requested));
        EXPECT_EQ(c.want, log.bufferBytes());
    }
}

TEST_F(Log, EachRunStartsWithBlankLinesAndStampsWhenAsked) {
    // The date is taken before and after writing, so a run that crosses midnight still matches one
    // of them.
    const std::string dayBefore = todayText();
    for (int run = 0; run < 2; ++run) {
        ZK_Log log;
        ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));
        EXPECT_TRUE(log.write("stamped", 0, true, true, true));
        EXPECT_TRUE(log.write("as given\r\n", 0, false, false, true));
        EXPECT_TRUE(log.write("abcdef", 3, false, true, true));  // only the first 3 bytes
    }
    const std::string dayAfter = todayText();
    const std::string content = readLog();

    // One open-and-write run is two blank lines, the stamped line, the text with its own line end,
    // then "abc" with a line end added. The two runs must appear back to back.
    const std::string run =
        std::string("\r\n\r\n(") + kStampPattern + ")stamped\r\nas given\r\nabc\r\n";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(content, m, std::regex(run + run))) << content;
    for (int i : {1, 2}) {
        const std::string stamp = m[i].str();
        // The stamp is "hh:mm:ss yyyy-mm-dd  ", so characters 0–1 are the hour, 3–4 the minutes
        // and 9–18 the date.
        const std::string day = stamp.substr(9, 10);
        EXPECT_TRUE(day == dayBefore || day == dayAfter) << stamp;
        EXPECT_LT(std::stoi(stamp.substr(0, 2)), 24) << stamp;
        EXPECT_LT(std::stoi(stamp.substr(3, 2)), 60) << stamp;
    }
}

// Until the first flush the file is not even created, which readLog reports as "<missing>".
TEST_F(Log, LinesWaitInMemoryUntilAFlushIsDue) {
    ZK_Log log;
    ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));
    ASSERT_TRUE(log.write("first line\r\n", 0, false, false, true));
    EXPECT_FALSE(log.flushIfDue());  // fresh and nearly empty
    EXPECT_EQ("<missing>", readLog());

    log.flushNow();
    EXPECT_EQ("\r\n\r\nfirst line\r\n", readLog());
    EXPECT_EQ(0u, log.usedBytes());
    EXPECT_FALSE(log.flushIfDue());  // nothing held

    // Two thirds of the buffer make a flush due without waiting for the period.
    const std::string line(999, 'x');
    const uint64_t lineBytes = line.size() + 2;
    // This writes 1,001-byte lines while one more would stay under two thirds of the buffer. With
    // 524,288 bytes, 349 lines hold 349,349 bytes, below 349,525.3; the 350th brings 350,350, and
    // only that write makes the flush due.
    while ((log.usedBytes() + lineBytes) * 3 < log.bufferBytes() * 2) {
        ASSERT_TRUE(log.write(line.c_str(), line.size(), false, true, true));
    }
    EXPECT_FALSE(log.flushIfDue());
    ASSERT_TRUE(log.write(line.c_str(), line.size(), false, true, true));
    const uint64_t held = log.usedBytes();
    EXPECT_TRUE(log.flushIfDue());
    EXPECT_EQ(0u, log.usedBytes());
    // The flush must append exactly the held bytes after the earlier content.
    EXPECT_EQ(std::string("\r\n\r\nfirst line\r\n").size() + held, readLog().size());
}

// With debug set, each write reaches the file before it returns and nothing stays held. clearFile
// empties the file first, yet the opening blank lines still appear, because they were held and go
// out with the first debug write.
TEST_F(Log, DebugModeWritesEachLineAtOnce) {
    for (bool keepOpen : {false, true}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed between flushes");
        ZK_Log log;
        ASSERT_TRUE(log.open(logPath.c_str(), keepOpen, kSmallBuffer));
        ASSERT_TRUE(log.clearFile());
        log.setDebug();
        EXPECT_TRUE(log.isDebug());
        ASSERT_TRUE(log.write("one", 0, false, true, true));
        EXPECT_EQ("\r\n\r\none\r\n", readLog());
        ASSERT_TRUE(log.write("two", 0, false, true, true));
        EXPECT_EQ("\r\n\r\none\r\ntwo\r\n", readLog());
        EXPECT_EQ(0u, log.usedBytes());
    }
}

// Periods from 60 to 3,000 seconds are kept. Anything outside, including 0 and negatives, becomes
// kLogDefaultFlushPeriodSec, not the nearer bound. No open is needed to set it.
TEST_F(Log, FlushPeriodAcceptsOnlyItsRange) {
    struct Case {
        int64_t seconds, want;
    };
    const Case kCases[] = {
        {59, kLogDefaultFlushPeriodSec},
        {60, 60},
        {3000, 3000},
        {3001, kLogDefaultFlushPeriodSec},
        {0, kLogDefaultFlushPeriodSec},
        {-60, kLogDefaultFlushPeriodSec},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.seconds);
        ZK_Log log;
        log.setFlushPeriod(c.seconds);
        EXPECT_EQ(c.want, log.flushPeriod());
    }
}

// The limit is inclusive: 18,000 bytes pass and 18,001 are refused, while 20,000 pass when the
// write asks for no limit. Each case uses a new letter so an earlier case's text cannot satisfy
// the find.
TEST_F(Log, LengthLimitRefusesLongTextsOnlyWhenAsked) {
    struct Case {
        const char* label;
        size_t length;
        bool limit, written;
    };
    const Case kCases[] = {
        {"18,000 bytes pass the limit", 18000, true, true},
        {"18,001 bytes do not", 18001, true, false},
        {"20,000 bytes are refused under the limit", 20000, true, false},
        {"20,000 bytes fit without the limit", 20000, false, true},
    };
    char letter = 'a';
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_Log log;
        ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));
        const std::string text(c.length, letter++);
        EXPECT_EQ(c.written, log.write(text.c_str(), text.size(), false, true, c.limit));
        log.close();
        EXPECT_EQ(c.written, readLog().find(text + "\r\n") != std::string::npos);
    }
}

// Each failed write adds nothing to the buffer, even when a stamp was asked for. The 4 held bytes
// are the two "\r\n" from open. A failed open(nullptr) leaves the log closed.
TEST_F(Log, RefusesWhatCannotBeWritten) {
    ZK_Log log;
    EXPECT_FALSE(log.write("not open", 0, false, true, true));
    ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));
    EXPECT_FALSE(log.write(nullptr, 5, false, true, true));
    EXPECT_FALSE(log.write("", 0, true, true, true));
    EXPECT_EQ(4u, log.usedBytes());  // the opening blank lines only
    EXPECT_FALSE(log.open(nullptr, false, kSmallBuffer));
    EXPECT_FALSE(log.isOpen());
}

// 500,000 bytes fit in the 524,288-byte buffer and stay held. Adding 30,000 more would overflow
// it, so the held text is written first and only the new one stays held.
TEST_F(Log, AFullBufferIsFlushedBeforeTheNextLine) {
    ZK_Log log;
    ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));
    const std::string big(500000, 'b');
    const std::string next(30000, 'n');
    ASSERT_TRUE(log.write(big.c_str(), big.size(), false, false, false));
    EXPECT_EQ("<missing>", readLog());
    ASSERT_TRUE(log.write(next.c_str(), next.size(), false, false, false));
    EXPECT_EQ("\r\n\r\n" + big, readLog());
    EXPECT_EQ(next.size(), log.usedBytes());

    // A text that cannot fit even an empty buffer is dropped; what is held stays.
    const std::string huge(kSmallBuffer - kLogLineMarginBytes, 'h');
    // The refused write also leaves the held 30,000 bytes in place, as the final content shows.
    EXPECT_FALSE(log.write(huge.c_str(), huge.size(), false, false, false));
    log.close();
    EXPECT_EQ("\r\n\r\n" + big + next, readLog());
}

// With the directory missing, open still succeeds, but flush and flushIfDue fail and the 100 lines
// stay held. Once the directory exists, one flush writes them all, each once and in order.
TEST_F(Log, UnwritableDirectoryKeepsLinesUntilItCanWrite) {
    const std::string dir = root + "/later";
    const std::string path = dir + "/xlog.txt";
    ZK_Log log;
    ASSERT_TRUE(log.open(path.c_str(), false, kSmallBuffer));
    for (int n = 0; n < 100; ++n) {
        ASSERT_TRUE(log.write(numberedLine(0, n).c_str(), 0, true, true, true));
    }
    const uint64_t held = log.usedBytes();
    EXPECT_FALSE(log.flush());
    EXPECT_FALSE(log.flushIfDue());
    EXPECT_EQ(held, log.usedBytes());

    // A line that would need the room of a flush is dropped while the file is away.
    const std::string tooBig(kSmallBuffer - held - kLogLineMarginBytes, 'z');
    // This size would fit only if the held bytes were flushed first.
    EXPECT_FALSE(log.write(tooBig.c_str(), tooBig.size(), false, false, false));
    EXPECT_EQ(held, log.usedBytes());

    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    EXPECT_TRUE(log.flush());
    expectEveryLineOnce(readFile(path), 1, 100);
}

// While the file cannot be written and the buffer nears full, the log drops its oldest lines
// instead of refusing new ones. So every write still returns true and usedBytes never exceeds the
// buffer.
TEST_F(Log, UnwritableDirectoryDiscardsWhenNearlyFullAndKeepsServing) {
    const std::string dir = root + "/later";
    const std::string path = dir + "/xlog.txt";
    ZK_Log log;
    ASSERT_TRUE(log.open(path.c_str(), false, kSmallBuffer));
    const std::string padding(900, '.');
    int n = 0;
    for (; n < 1500; ++n) {  // about 2.6 times the buffer
        const std::string line = "line " + std::to_string(n) + " " + padding;
        ASSERT_TRUE(log.write(line.c_str(), 0, false, true, true)) << n;
        ASSERT_LE(log.usedBytes(), log.bufferBytes());
    }
    // Each line is longer than 900 bytes, so holding less than 1,500 × 900 proves lines were
    // discarded.
    EXPECT_LT(log.usedBytes(), uint64_t{1500} * 900);

    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    log.close();
    const std::string content = readFile(path);
    EXPECT_EQ(std::string::npos, content.find("line 0 ")) << "the oldest lines were discarded";
    EXPECT_NE(std::string::npos, content.find("line 1499 " + padding + "\r\n"));
    // What is left starts at a line boundary and holds whole lines only.
    const std::regex kWholeLine("line \\d+ \\.{900}");
    size_t start = 0, wholeLines = 0;
    while (start < content.size()) {
        const size_t end = content.find("\r\n", start);
        ASSERT_NE(std::string::npos, end) << "the file ends inside a line";
        ASSERT_TRUE(std::regex_match(content.substr(start, end - start), kWholeLine))
            << "at byte " << start;
        ++wholeLines;
        start = end + 2;
    }
    // More than 100 whole lines must survive the discarding.
    EXPECT_GT(wholeLines, 100u);
}

// With keepOpen, open itself opens the file. It fails when the directory is missing and otherwise
// creates an empty file, since the blank lines are still held. Without keepOpen, open succeeds
// even for a missing directory.
TEST_F(Log, KeepOpenOpensTheFileAtOnce) {
    ZK_Log kept;
    EXPECT_FALSE(kept.open((root + "/missing/x.txt").c_str(), true, kSmallBuffer));
    EXPECT_FALSE(kept.isOpen());
    ASSERT_TRUE(kept.open(logPath.c_str(), true, kSmallBuffer));
    EXPECT_TRUE(kept.isOpen());
    EXPECT_EQ("", readLog());  // created, nothing written yet

    ZK_Log deferred;
    ASSERT_TRUE(deferred.open((root + "/missing/x.txt").c_str(), false, kSmallBuffer));
    EXPECT_TRUE(deferred.isOpen());
}

// clearFile empties the file but keeps what is held, so "pending" still arrives, ahead of "new".
// No blank lines are expected because they went out with "old" before the clear.
TEST_F(Log, ClearFileEmptiesTheFileAndKeepsLogging) {
    for (bool keepOpen : {false, true}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed between flushes");
        ZK_Log log;
        ASSERT_TRUE(log.open(logPath.c_str(), keepOpen, kSmallBuffer));
        ASSERT_TRUE(log.write("old", 0, false, true, true));
        ASSERT_TRUE(log.flush());
        ASSERT_NE(std::string::npos, readLog().find("old"));
        ASSERT_TRUE(log.write("pending", 0, false, true, true));

        EXPECT_TRUE(log.clearFile());
        EXPECT_EQ("", readLog());
        ASSERT_TRUE(log.write("new", 0, false, true, true));
        ASSERT_TRUE(log.flush());
        EXPECT_EQ("pending\r\nnew\r\n", readLog());
    }
    ZK_Log closed;
    // A log that was never opened cannot clear a file.
    EXPECT_FALSE(closed.clearFile());
}

// fileSizeMB rounds down: 1,048,575 bytes give 0, 3 × 1,048,576 + 5 give 3, and a missing file
// gives 0.
TEST_F(Log, FileSizeInWholeMebibytes) {
    struct Case {
        int64_t fileBytes, wantMB;
    };
    const Case kCases[] = {
        {0, 0},
        {1048575, 0},
        {1048576, 1},
        {3 * 1048576 + 5, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fileBytes);
        ASSERT_TRUE(truncateTo(logPath.c_str(), c.fileBytes));
        ZK_Log log;
        ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));
        EXPECT_EQ(c.wantMB, log.fileSizeMB());
    }
    ZK_Log missing;
    ASSERT_TRUE(missing.open((root + "/missing/x.txt").c_str(), false, kSmallBuffer));
    EXPECT_EQ(0, missing.fileSizeMB());
}

// close writes the held line, after which writes fail. Reopening adds a second pair of blank
// lines, and the destructor writes the last line.
TEST_F(Log, CloseAndDestructionWriteWhatIsHeld) {
    {
        ZK_Log log;
        ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));
        ASSERT_TRUE(log.write("closed", 0, false, true, true));
        log.close();
        EXPECT_FALSE(log.isOpen());
        EXPECT_FALSE(log.write("after close", 0, false, true, true));
        ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));  // reopens
        ASSERT_TRUE(log.write("destroyed", 0, false, true, true));
    }
    EXPECT_EQ("\r\n\r\nclosed\r\n\r\n\r\ndestroyed\r\n", readLog());
}

// Four threads rotate through three kinds of write: with their own "\r\n", stamped, and plain.
// Every 500th line also calls flushIfDue, so flushes race with writes. expectEveryLineOnce then
// rejects any line lost, repeated, split or reordered within its writer.
TEST_F(Log, ConcurrentWritersLoseNoLine) {
    constexpr int kWriters = 4;
    constexpr int kLines = 3000;  // about 1 MB in all: several flushes of the buffer
    ZK_Log log;
    ASSERT_TRUE(log.open(logPath.c_str(), false, kSmallBuffer));
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&log, t] {
            for (int n = 0; n < kLines; ++n) {
                const std::string line = numberedLine(t, n);
                if (n % 3 == 0) {
                    (void)log.write((line + "\r\n").c_str(), 0, false, false, true);
                } else {
                    (void)log.write(line.c_str(), line.size(), n % 3 == 1, true, true);
                }
                if (n % 500 == 0) (void)log.flushIfDue();
            }
        });
    }
    for (std::thread& w : writers) w.join();
    log.close();
    expectEveryLineOnce(readLog(), kWriters, kLines);
}

}  // namespace
