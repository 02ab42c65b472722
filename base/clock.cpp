#include "base/clock.h"

#include <sched.h>
#include <sys/select.h>
#include <sys/time.h>

namespace {

constexpr uint32_t kMsPerSecond = 1000;
// From one second on the sleep keeps the whole seconds and adds this fraction instead
// of ms % 1000; the polling loops are tuned to the resulting lengths (1000 -> 1.999 s).
constexpr suseconds_t kLongSleepExtraUs = 999000;

uint64_t toMs(const struct timespec& ts) {
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

void sleepMs(uint32_t ms) {
    struct timeval tv = {};
    if (ms == 0) {
        (void)sched_yield();  // only a hint; the zero select below still polls once
    } else {
        tv.tv_sec = static_cast<time_t>(ms / kMsPerSecond);
        tv.tv_usec = ms < kMsPerSecond ? static_cast<suseconds_t>(ms) * 1000 : kLongSleepExtraUs;
    }
    // An interrupted select just ends the sleep early; callers re-check their flags.
    (void)select(0, nullptr, nullptr, nullptr, &tv);
}

time_t nowSeconds(time_t* out) {
    const time_t now = time(nullptr);
    if (out != nullptr) *out = now;
    return now;
}

uint32_t nowMs32() {
    struct timeval tv = {};
    (void)gettimeofday(&tv, nullptr);  // cannot fail with a valid buffer and no zone
    const uint64_t ms =
        static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    return static_cast<uint32_t>(ms);
}

uint64_t nowMs64() {
    struct timespec ts = {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0) return nowMs32();
    return toMs(ts);
}

uint64_t monotonicMs() {
    struct timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);  // always available on Linux
    return toMs(ts);
}
