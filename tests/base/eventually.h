// Test helper: waits for a state another thread produces, with a deadline, instead of
// sleeping a fixed time and hoping.
#pragma once

#include <cstdint>

#include "base/clock.h"

// Polls `done` every millisecond; true as soon as it holds, false at the deadline.
template <typename Pred>
bool eventually(Pred done, uint64_t timeoutMs = 5000) {
    const uint64_t deadline = monotonicMs() + timeoutMs;
    while (!done()) {
        if (monotonicMs() > deadline) return false;
        sleepMs(1);
    }
    return true;
}
