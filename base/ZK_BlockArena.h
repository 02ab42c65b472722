// One arena of equal blocks with a claim flag per block: the storage behind both memory
// pool kinds. It never falls back to the heap itself; the pools decide that.
// Thread contract: claim and giveBack may run on any thread at once; allocate and
// release only while no other thread uses the arena (pool start and stop).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/ZK_Lock.h"

// What giveBack found at the pointer it was handed.
constexpr int kBlockFreed = 0;      // the start of a handed-out block; now free again
constexpr int kBlockWasFree = 1;    // the start of a block nobody holds (a second free)
constexpr int kBlockInterior = -1;  // inside the arena but not at a block start
constexpr int kBlockOutside = -2;   // not in this arena: the pointer came from the heap

class ZK_BlockArena {
public:
    ZK_BlockArena() = default;
    virtual ~ZK_BlockArena();
    ZK_BlockArena(const ZK_BlockArena&) = delete;
    ZK_BlockArena& operator=(const ZK_BlockArena&) = delete;

    // Releases any previous arena, then takes one heap block of count x blockBytes and a
    // zeroed flag per block. On failure keeps nothing and returns false.
    [[nodiscard]] bool allocate(uint64_t count, uint64_t blockBytes);
    // Frees the arena and the flags; blocks still handed out become invalid.
    void release();

    // The first free block in index order, or null when every block is handed out.
    // Busy flags are skipped without the lock; a free one is confirmed and set under it.
    void* claim();
    // Clears the flag of the block that starts at p; see the kBlock codes.
    int giveBack(const void* p);
    // Writes 0 into the first byte of every block.
    void zeroFirstBytes();

    bool isAllocated() const { return arena != nullptr; }
    uint64_t blockCount() const { return count; }
    uint64_t blockBytes() const { return bytesPerBlock; }
    uint64_t usedCount() const;

private:
    unsigned char* arena = nullptr;  // malloc'd; owned
    uintptr_t arenaStart = 0;
    uintptr_t arenaEnd = 0;  // one past the last block
    uint64_t count = 0;
    uint64_t bytesPerBlock = 0;
    // 1 while the block is handed out. Read without the lock to skip busy blocks,
    // set only under claimLock, cleared by a single store when the block comes back.
    std::unique_ptr<std::atomic<uint8_t>[]> inUse;
    ZK_Lock claimLock;
};
