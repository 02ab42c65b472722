// The program's one sleep primitive and its clock readings.
// No shared state; callable from any thread.
#pragma once

#include <cstdint>
#include <ctime>

// Sleeps on an empty select. 0 yields and polls once; below 1000 ms sleeps ms;
// from 1000 on sleeps ms/1000 whole seconds plus 0.999 s (1000 sleeps 1.999 s).
// A signal may end the wait early.
void sleepMs(uint32_t ms);

// Seconds since the epoch, also stored through `out` when it is not null.
time_t nowSeconds(time_t* out = nullptr);

// Real-time milliseconds truncated to 32 bits: the tick for timeouts and mixing.
uint32_t nowMs32();

// The coarse real-time clock in milliseconds; nowMs32() when it cannot be read.
uint64_t nowMs64();

// A monotonic clock in milliseconds, for measuring elapsed time.
uint64_t monotonicMs();
