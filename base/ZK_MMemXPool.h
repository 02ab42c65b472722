// The global memory pool: five size classes of pre-allocated blocks for buffers from
// 1 byte to 320 KiB. A request that finds its class (and the one allowed fallback
// class) full, or that is larger than the largest block, goes to the heap, as does
// every request before create succeeds.
// Thread contract: alloc, free and stats from any thread; each class serialises its
// claims with its own lock. create and release only while no other thread uses the
// pool. The counters are statistics only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/ZK_BlockArena.h"

class ZK_MMemXPool {
public:
    static constexpr int kClasses = 5;

    // Block size and default count of each class, and how a configured count is taken:
    // a value above acceptAbove replaces the count, except that acceptAbove+1..lowUpTo
    // becomes lowValue and anything above highAbove becomes highValue. A value that is
    // not accepted leaves the class at its current count.
    struct ClassRule {
        uint64_t blockBytes;
        int defaultCount;
        int acceptAbove;  // -1: the count is fixed
        int lowUpTo;      // 0: no low correction
        int lowValue;
        int highAbove;
        int highValue;
    };
    static constexpr std::array<ClassRule, kClasses> kRules = {{
        {4096, 160, 8, 15, 120, 512, 180},  // GlobalMemPool_Large
        {12288, 112, 6, 7, 96, 512, 136},   // GlobalMemPool_Big
        {36864, 56, 4, 0, 0, 256, 128},     // GlobalMemPool_Middle
        {98304, 28, 2, 0, 0, 170, 72},      // GlobalMemPool_Small
        {327680, 8, -1, 0, 0, 0, 0},        // fixed
    }};

    ZK_MMemXPool();
    virtual ~ZK_MMemXPool() = default;
    ZK_MMemXPool(const ZK_MMemXPool&) = delete;
    ZK_MMemXPool& operator=(const ZK_MMemXPool&) = delete;

    // Releases any previous arenas, applies the count rules (small sizes class 3,
    // middle class 2, big class 1, large class 0) and allocates all five classes; with
    // zeroFirstByte the first byte of every block is 0. False, and nothing kept, when
    // memory is short.
    [[nodiscard]] bool create(int small, int middle, int big, int large, bool zeroFirstByte);
    void release();

    // Null for size 0; a block of the first class that holds size (or of the next class
    // for sizes up to 36,864 when that one is full); otherwise malloc(size).
    void* alloc(size_t size);
    // Takes back a block or hands a heap pointer to free(). A pointer inside an arena
    // but not at a block start is counted as a foreign free and dropped, because free()
    // on it would corrupt the heap.
    void free(void* p);

    // "[u0:n0 u1:n1 u2:n2 u3:n3 u4:n4 foreign-misses-hits]" (u = blocks in use, n = blocks),
    // or "0" when not ready. Returns the length written; 0 for a null buffer or size 0.
    size_t stats(char* buf, size_t size) const;

    bool isReady() const { return ready.load(std::memory_order_acquire); }
    // cls is 0..4.
    uint64_t blockCount(int cls) const { return counts[cls]; }
    uint64_t usedCount(int cls) const { return arenas[cls].usedCount(); }
    uint64_t hits() const { return hitCount.load(std::memory_order_relaxed); }
    uint64_t misses() const { return missCount.load(std::memory_order_relaxed); }
    uint64_t foreignFrees() const { return foreignCount.load(std::memory_order_relaxed); }

private:
    void applyCount(int cls, int configured);
    void* claimFor(size_t size);

    std::atomic<bool> ready{false};
    std::atomic<uint64_t> foreignCount{0};
    std::atomic<uint64_t> missCount{0};
    std::atomic<uint64_t> hitCount{0};
    std::array<int, kClasses> counts;  // kept between creates
    std::array<ZK_BlockArena, kClasses> arenas;
};
