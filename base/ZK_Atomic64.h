// A 64-bit signed counter shared between threads (transfer totals).
// Thread contract: add is an atomic read-modify-write; get is a plain atomic read.
#pragma once

#include <atomic>
#include <cstdint>

class ZK_Atomic64 {
public:
    ZK_Atomic64() = default;
    virtual ~ZK_Atomic64() = default;
    ZK_Atomic64(const ZK_Atomic64&) = delete;
    ZK_Atomic64& operator=(const ZK_Atomic64&) = delete;

    void init() { value.store(0); }
    int64_t get() const { return value.load(std::memory_order_relaxed); }
    void reset() { value.store(0); }
    // Returns the new value.
    int64_t add(int64_t n) { return value.fetch_add(n) + n; }

private:
    std::atomic<int64_t> value{0};
};
