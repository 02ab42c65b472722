/*
 * Pins down the backup-time helpers against a fixed clock. parseBackupTime must take the leading
 * number of the first line, turn unreadable, negative or overflowing values into 0, and turn
 * future ones into the current time. formatBackupTime must write the number, a 19-character local
 * time and CR LF. writeBackupTime must replace the whole file, and isBackupDue must fire only in
 * the backup hour once the gap has passed.
 */
#include "tasks/timer_backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A fixed clock, so the future-time case clamps to a known value and no case depends on when the
// test runs.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kHour = 3600;

TEST(BackupTime, ReadsTheLeadingNumberAndCorrectsImpossibleTimes) {
    struct Case {
        const char* label;
        const char* text;
        int64_t want;
    };
    // The last case shows that only the first line counts: a leading CR LF leaves that line empty,
    // so the result is 0.
    const Case kCases[] = {
        {"as written", "1699990000 : 2023-11-14 20:00:00\r\n", 1699990000},
        {"number alone", "1699990000", 1699990000},
        {"leading blanks", "  42 : x\r\n", 42},
        {"negative", "-5 : x\r\n", 0},
        {"in the future", "1800000000 : x\r\n", kNow},
        {"not a number", "soon : x\r\n", 0},
        {"empty file", "", 0},
        {"overflowing number", "99999999999999999999999 : x", 0},
        {"only the first line counts", "\r\n1699990000\r\n", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, parseBackupTime(c.text, kNow));
    }
}

TEST(BackupTime, LineCarriesTheNumberAndALocalTimeText) {
    const std::string line = formatBackupTime(1699990000, kNow);
    ASSERT_EQ(0u, line.find("1699990000 : "));
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ("\r\n", line.substr(line.size() - 2));
    // "%d-%02d-%02d %02d:%02d:%02d" of the writing time.
    EXPECT_EQ(std::string("1699990000 : ").size() + 19 + 2, line.size());
}

TEST(BackupTime, WriteThenReadRoundTripsAndLeavesNoTemporaryFile) {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/dovra-bktime-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    const std::string path = folder + "/bktime.txt";
    EXPECT_EQ(0, readBackupTime(path, kNow));  // missing file
    ASSERT_TRUE(writeBackupTime(path, kNow - 10, kNow));
    ASSERT_TRUE(writeBackupTime(path, kNow - 5, kNow));  // replaces, never appends
    EXPECT_EQ(kNow - 5, readBackupTime(path, kNow));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(formatBackupTime(kNow - 5, kNow), text.str());
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    // The parent folder does not exist, so the write is expected to fail instead of creating it.
    EXPECT_FALSE(writeBackupTime(folder + "/missing/bktime.txt", kNow, kNow));
    std::filesystem::remove_all(folder);
}

TEST(BackupSchedule, RunsInTheBackupHourOnceTheGapHasPassed) {
    struct Case {
        const char* label;
        int hour;
        int64_t lastRun;
        bool due;
    };
    const Case kCases[] = {
        {"never ran, right hour", 1, 0, true},
        {"never ran, wrong hour", 2, 0, false},
        {"gap exactly passed", 1, kNow - 168 * kHour, true},
        {"one second short of the gap", 1, kNow - 168 * kHour + 1, false},
        {"ran an hour ago", 1, kNow - kHour, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Here 1 is the backup hour and 168 the gap in hours: 168 * 3600 = 604800 seconds, so a
        // run exactly that long ago is due and one a second later is not.
        EXPECT_EQ(c.due, isBackupDue(c.hour, kNow, c.lastRun, 1, 168));
    }
}

}  // namespace
