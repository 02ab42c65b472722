// Test helper: a wall clock the test moves by hand, so records can age by minutes or
// days at once. Safe to read from several threads.
#pragma once

#include <atomic>
#include <ctime>

#include "guard/seconds_source.h"

class FakeClock {
public:
    explicit FakeClock(time_t start = 1700000000) : seconds(start) {}

    SecondsSource source() const { return SecondsSource{read, this}; }
    time_t now() const { return seconds.load(); }
    void set(time_t t) { seconds.store(t); }
    void advance(time_t by) { seconds.fetch_add(by); }

private:
    static time_t read(const void* self) { return static_cast<const FakeClock*>(self)->now(); }

    std::atomic<time_t> seconds;
};
