/*
 * Carves one malloc'd region into equal blocks and tracks each with an atomic flag. claim scans
 * for a clear flag and sets it under claimLock. giveBack maps a pointer to its index by offset and
 * clears the flag. allocate and release build and tear down the region and the flag array
 * together, and the cached bounds let giveBack classify any pointer.
 */
#include "base/ZK_BlockArena.h"

#include <cstdlib>
#include <new>

#include "base/ZK_LockGuard.h"

ZK_BlockArena::~ZK_BlockArena() { release(); }

bool ZK_BlockArena::allocate(uint64_t blocks, uint64_t blockSize) {
    release();
    // The division check keeps blocks x blockSize from wrapping around.
    if (blocks == 0 || blockSize == 0 || blocks > SIZE_MAX / blockSize) return false;
    auto* bytes = static_cast<unsigned char*>(std::malloc(blocks * blockSize));
    if (bytes == nullptr) return false;
    // The trailing () value-initialises every flag to 0, so all blocks start free.
    inUse.reset(new (std::nothrow) std::atomic<uint8_t>[blocks]());
    if (!inUse) {
        std::free(bytes);
        return false;
    }
    arena = bytes;
    count = blocks;
    bytesPerBlock = blockSize;
    arenaStart = reinterpret_cast<uintptr_t>(bytes);
    arenaEnd = arenaStart + blocks * blockSize;
    return true;
}

void ZK_BlockArena::release() {
    std::free(arena);
    arena = nullptr;
    inUse.reset();
    arenaStart = arenaEnd = 0;
    count = 0;
    bytesPerBlock = 0;
}

void* ZK_BlockArena::claim() {
    for (uint64_t i = 0; i < count; ++i) {
        if (inUse[i].load(std::memory_order_relaxed) != 0) continue;
        ZK_LockGuard guard(claimLock);
        // Checked again under the lock, because another thread may take the block between the
        // unlocked read and the lock.
        if (inUse[i].load(std::memory_order_acquire) != 0) continue;
        inUse[i].store(1, std::memory_order_relaxed);
        return arena + i * bytesPerBlock;
    }
    return nullptr;
}

int ZK_BlockArena::giveBack(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (arena == nullptr || at < arenaStart || at >= arenaEnd) return kBlockOutside;
    const uintptr_t offset = at - arenaStart;
    // With 4,096-byte blocks, an offset of 8,192 frees block 2, while 8,200 is interior.
    if (offset % bytesPerBlock != 0) return kBlockInterior;
    // Release order: the holder's writes to the block happen before the next claim.
    const uint8_t was = inUse[offset / bytesPerBlock].exchange(0, std::memory_order_acq_rel);
    return was != 0 ? kBlockFreed : kBlockWasFree;
}

void ZK_BlockArena::zeroFirstBytes() {
    for (uint64_t i = 0; i < count; ++i) arena[i * bytesPerBlock] = 0;
}

uint64_t ZK_BlockArena::usedCount() const {
    uint64_t used = 0;
    for (uint64_t i = 0; i < count; ++i) used += inUse[i].load(std::memory_order_relaxed);
    return used;
}
