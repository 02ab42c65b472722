#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "support/test_support.h"

namespace {

// From one second on the fraction is always 0.999 s, so 999 and 1000 ms differ by a
// whole second. Bounds are generous for a loaded machine but keep those apart.
TEST(SleepMs, LastsTheDocumentedLength) {
    struct Case {
        uint32_t ms;
        uint64_t minMs, maxMs;
    };
    const Case kCases[] = {
        {0, 0, 50},          // yields and polls once
        {250, 245, 700},     // below a second: exactly ms
        {999, 990, 1500},    // the longest sub-second sleep
        {1000, 1900, 2600},  // one whole second plus 0.999 s
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "sleepMs(" << c.ms << ")");
        const uint64_t start = monotonicMs();
        sleepMs(c.ms);
        const uint64_t took = monotonicMs() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, test_support::promptWithinMs(c.maxMs));
    }
}

TEST(Clock, RealTimeReadingsAgree) {
    time_t stored = 0;
    const time_t seconds = nowSeconds(&stored);
    const uint64_t ms64 = nowMs64();
    const uint32_t ms32 = nowMs32();
    EXPECT_EQ(seconds, stored);
    EXPECT_EQ(seconds, nowSeconds());
    // The coarse clock lags by a few ms at most; allow a second for a slow machine.
    const int64_t msFromSeconds = static_cast<int64_t>(seconds) * 1000;
    EXPECT_LT(std::llabs(static_cast<int64_t>(ms64) - msFromSeconds), 2000);
    // nowMs32 is the same clock cut to 32 bits: the difference wraps, so compare mod 2^32.
    const uint32_t lead = ms32 - static_cast<uint32_t>(ms64);
    EXPECT_LT(lead, 1000u);
}

}  // namespace
