/*
 * Tests the time formatters against fixed instants in a zone the fixture installs, and against the
 * clock for the functions that read it. The fixture saves TZ, sets its own zone and calls tzset;
 * TearDown restores or removes TZ. matchesNow brackets a clock-reading call between two time()
 * calls and accepts the output for either second. Buffers are filled with '#' first, so an
 * unterminated or over-long write breaks the string comparison.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace {

constexpr time_t kBillion = 1000000000;  // 2001-09-09 01:46:40 UTC, a Sunday
constexpr time_t kLate = 1700000000;     // 2023-11-14 22:13:20 UTC, 01:13:20 next day at +3
constexpr time_t kBeyondYears = std::numeric_limits<time_t>::max();  // no broken-down form

// Runs every test in a fixed zone three hours east of UTC, so local time differs from
// UTC (and, for kLate, the date differs too).
class TimeFormat : public testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("TZ");
        hadZone = old != nullptr;
        if (hadZone) oldZone = old;
        // In POSIX TZ syntax the offset is what is added to local time to reach UTC, so -3 means
        // three hours east.
        setenv("TZ", "ZKT-3", 1);
        // tzset makes the C library reread TZ; without it, local conversions could keep using the
        // earlier zone.
        tzset();
    }
    void TearDown() override {
        if (hadZone) {
            setenv("TZ", oldZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // True when `produce` writes the text `expectFor` gives for the second before or
    // after the call: the clock may tick in between.
    template <typename Produce, typename Expect>
    static bool matchesNow(Produce produce, Expect expectFor) {
        const time_t before = time(nullptr);
        const std::string got = produce();
        const time_t after = time(nullptr);
        // Accepting either bracketing second tolerates one clock tick during the call, but no
        // more.
        return got == expectFor(before) || got == expectFor(after);
    }

private:
    bool hadZone = false;
    std::string oldZone;
};

TEST_F(TimeFormat, FormatTimeOrdersFieldsAsAsked) {
    struct Case {
        const char* label;
        time_t t;
        bool dayFirst;
        char sep;
        size_t size;
        const char* want;
    };
    // kBillion is 01:46:40 UTC, so +3 gives 04:46:40 on the same date. kLate is 22:13:20 UTC,
    // which crosses midnight into the 15th. Size 6 keeps the five characters "01:13" plus the
    // terminator. A time with no broken-down form gives "Out of time".
    const Case kCases[] = {
        {"day first", kBillion, true, ' ', 32, "04:46:40 09-09-2001"},
        {"year first, own separator", kBillion, false, '_', 32, "04:46:40_2001-09-09"},
        {"local date, not UTC", kLate, true, ' ', 32, "01:13:20 15-11-2023"},
        {"local date, year first", kLate, false, ' ', 32, "01:13:20 2023-11-15"},
        {"cut to the buffer", kLate, false, ' ', 6, "01:13"},
        {"time beyond the calendar", kBeyondYears, true, ' ', 32, "Out of time"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        char buf[32];
        std::memset(buf, '#', sizeof(buf));
        formatTime(c.t, buf, c.dayFirst, c.sep, c.size);
        EXPECT_STREQ(c.want, buf);
    }
}

// formatNow always ends with the year; the flag only swaps day and month.
TEST_F(TimeFormat, FormatNowEndsWithTheYearInEitherOrder) {
    const bool kOrders[] = {true, false};
    for (bool dayFirst : kOrders) {
        SCOPED_TRACE(dayFirst ? "day first" : "month first");
        EXPECT_TRUE(matchesNow(
            [&] {
                char buf[32];
                formatNow(buf, dayFirst, '|', sizeof(buf));
                return std::string(buf);
            },
            [&](time_t t) {
                struct tm tm = {};
                localtime_r(&t, &tm);
                char buf[32];
                // tm_mon counts from zero and tm_year from 1900, hence the +1 and +1900. Hour,
                // minute, second, day and month are padded to two digits, and the year is not.
                snprintf(buf, sizeof(buf), "%02d:%02d:%02d|%02d-%02d-%d", tm.tm_hour, tm.tm_min,
                         tm.tm_sec, dayFirst ? tm.tm_mday : tm.tm_mon + 1,
                         dayFirst ? tm.tm_mon + 1 : tm.tm_mday, tm.tm_year + 1900);
                return std::string(buf);
            }));
    }
}

TEST_F(TimeFormat, FormatDateWritesUnpaddedFieldsOrDashes) {
    struct Case {
        const char* label;
        time_t t;
        bool timeFirst;
        size_t size;
        const char* want;
        int ret;
    };
    // formatDate pads nothing and returns the length written: "4:46:40 2001-9-9" is 16 characters.
    // With size 5, "2001" and the terminator fit and 4 is returned. Zero, negative times and times
    // beyond the calendar all give "--".
    const Case kCases[] = {
        {"time first", kBillion, true, 32, "4:46:40 2001-9-9", 16},
        {"date first", kBillion, false, 32, "2001-9-9 4:46:40", 16},
        {"local date, not UTC", kLate, true, 32, "1:13:20 2023-11-15", 18},
        {"cut to the buffer", kBillion, false, 5, "2001", 4},
        {"the epoch means no date", 0, true, 32, "--", 2},
        {"before the epoch", -1, false, 32, "--", 2},
        {"time beyond the calendar", kBeyondYears, false, 32, "--", 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        char buf[32];
        std::memset(buf, '#', sizeof(buf));
        EXPECT_EQ(c.ret, formatDate(c.t, buf, c.size, c.timeFirst));
        EXPECT_STREQ(c.want, buf);
    }
}

TEST_F(TimeFormat, FormatDateRefusesMissingOrEmptyBuffer) {
    // A null buffer returns -1, while a zero size returns 0 and leaves the buffer untouched.
    EXPECT_EQ(-1, formatDate(kBillion, nullptr, 32, true));
    char buf[4] = {'#', '#', '#', '\0'};
    EXPECT_EQ(0, formatDate(kBillion, buf, 0, true));
    EXPECT_STREQ("###", buf);
}

TEST_F(TimeFormat, CtimeOfDropsTheNewline) {
    struct Case {
        const char* label;
        time_t t;
        size_t size;
        const char* want;
        int ret;
    };
    // The output keeps the ctime layout without its newline, 24 characters, with a single-digit
    // day padded by a space. Cut to size 4 it keeps "Sun" and returns 3, the count actually
    // written.
    const Case kCases[] = {
        {"single-digit day", kBillion, 32, "Sun Sep  9 04:46:40 2001", 24},
        {"local date, not UTC", kLate, 32, "Wed Nov 15 01:13:20 2023", 24},
        {"cut to the buffer", kBillion, 4, "Sun", 3},
        {"time beyond the calendar", kBeyondYears, 32, "Out of time", 11},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        char buf[32];
        std::memset(buf, '#', sizeof(buf));
        EXPECT_EQ(c.ret, ctimeOf(buf, c.t, c.size));
        EXPECT_STREQ(c.want, buf);
    }
}

TEST_F(TimeFormat, CtimeNowIsCtimeOfTheCurrentSecond) {
    EXPECT_TRUE(matchesNow(
        [] {
            char buf[32];
            const int len = ctimeNow(buf, sizeof(buf));
            // The returned length must equal what was written, checked inside the producer before
            // the clock comparison.
            EXPECT_EQ(static_cast<size_t>(len), std::strlen(buf));
            return std::string(buf);
        },
        [](time_t t) {
            char buf[32];
            (void)ctimeOf(buf, t, sizeof(buf));
            return std::string(buf);
        }));
}

TEST_F(TimeFormat, LogStampIsTimeDateAndTwoBlanks) {
    EXPECT_TRUE(matchesNow(
        [] {
            char buf[40];
            const int len = formatLogStamp(buf, sizeof(buf));
            EXPECT_EQ(static_cast<size_t>(len), std::strlen(buf));
            return std::string(buf);
        },
        [](time_t t) {
            struct tm tm = {};
            localtime_r(&t, &tm);
            char buf[40];
            // Unlike formatNow, the stamp puts a year-first date with two-digit month and day
            // after the time, followed by two blanks.
            snprintf(buf, sizeof(buf), "%02d:%02d:%02d %d-%02d-%02d  ", tm.tm_hour, tm.tm_min,
                     tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
            return std::string(buf);
        }));
}

TEST_F(TimeFormat, LocalTimeOfAppliesTheZone) {
    struct tm tm = {};
    // kLate at +3 falls on the 15th at 01 hours. The instant with no broken-down form makes
    // localTimeOf return false.
    ASSERT_TRUE(localTimeOf(kLate, &tm));
    EXPECT_EQ(15, tm.tm_mday);
    EXPECT_EQ(1, tm.tm_hour);
    EXPECT_FALSE(localTimeOf(kBeyondYears, &tm));
}

}  // namespace
