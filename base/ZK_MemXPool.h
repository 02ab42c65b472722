// A pool of equal, large blocks (the transfer buffers of file sessions). Requests it
// cannot serve (pool not created, all blocks out, too large) go to the heap, so a pool
// failure costs speed, never service.
// Thread contract: alloc and free from any thread; create and release only while no
// other thread uses the pool. The hit and miss counters are statistics only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/ZK_BlockArena.h"

class ZK_MemXPool {
public:
    static constexpr uint64_t kDefaultBlockBytes = 524288;
    static constexpr uint64_t kMinBlocks = 6;
    static constexpr uint64_t kMaxBlocks = 256;

    ZK_MemXPool() = default;
    virtual ~ZK_MemXPool() = default;
    ZK_MemXPool(const ZK_MemXPool&) = delete;
    ZK_MemXPool& operator=(const ZK_MemXPool&) = delete;

    // Releases any previous arena. count must be 1..256 (fewer than 6 become 6). A size
    // below 1,024 means 524,288-byte blocks; otherwise the block is size rounded down
    // to a multiple of 1,024, plus 1,024. False when the count is refused or memory is
    // short; the pool is then not ready.
    [[nodiscard]] bool create(int count, uint64_t size);
    // Frees the arena; blocks still handed out become invalid.
    void release();

    // A block when size is 1..blockSize() and one is free, else malloc(size) (a miss).
    void* alloc(size_t size);
    // Takes back a block, or hands a heap pointer to free(). Null is ignored. A pointer
    // inside the arena that is not a handed-out block is dropped: giving it to free()
    // would corrupt the heap.
    void free(void* p);

    uint64_t usedCount() const { return arena.usedCount(); }
    uint64_t blockSize() const { return blockBytes; }
    uint64_t blockCount() const { return arena.blockCount(); }
    uint64_t hits() const { return hitCount.load(std::memory_order_relaxed); }
    uint64_t misses() const { return missCount.load(std::memory_order_relaxed); }
    bool isReady() const { return ready.load(std::memory_order_acquire); }

private:
    std::atomic<bool> ready{false};
    std::atomic<uint64_t> hitCount{0};
    std::atomic<uint64_t> missCount{0};
    uint64_t blockBytes = kDefaultBlockBytes;
    ZK_BlockArena arena;
};
