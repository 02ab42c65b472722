/*
 * A fixed set of equal blocks handed out by alloc and taken back by free, with the heap serving
 * every request the blocks cannot. create sizes the blocks and fills the arena, and only then sets
 * the ready flag. release clears the flag before freeing the arena. alloc counts each outcome as a
 * hit or a miss.
 */
#include "base/ZK_MemXPool.h"

#include <cstdlib>

namespace {

uint64_t blockBytesFor(uint64_t size) {
    // Example: size 5000 gives 5000 / 1024 * 1024 + 1024 = 4096 + 1024 = 5120 bytes, and size 2048
    // gives 3072, so the block always exceeds a requested size of 1,024 or more.
    if (size < 1024) return ZK_MemXPool::kDefaultBlockBytes;
    return size / 1024 * 1024 + 1024;
}

}  // namespace

bool ZK_MemXPool::create(int count, uint64_t size) {
    release();
    if (count < 1 || static_cast<uint64_t>(count) > kMaxBlocks) return false;
    // Example: count 3 makes 6 blocks, while count 100 stays 100.
    const uint64_t blocks = static_cast<uint64_t>(count) < kMinBlocks ? kMinBlocks : count;
    const uint64_t bytes = blockBytesFor(size);
    if (!arena.allocate(blocks, bytes)) return false;
    blockBytes = bytes;
    // The release store pairs with the acquire load in isReady, so a thread that sees the pool
    // ready also sees the filled arena.
    ready.store(true, std::memory_order_release);
    return true;
}

void ZK_MemXPool::release() {
    // The flag drops before the arena goes, so alloc sends later requests to the heap.
    ready.store(false, std::memory_order_release);
    arena.release();
}

void* ZK_MemXPool::alloc(size_t size) {
    // A size of 0 also goes to malloc and counts as a miss.
    if (size != 0 && size <= blockBytes && isReady()) {
        void* block = arena.claim();
        if (block != nullptr) {
            hitCount.fetch_add(1, std::memory_order_relaxed);
            return block;
        }
    }
    missCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

void ZK_MemXPool::free(void* p) {
    if (p == nullptr) return;
    // Only pointers the arena reports as outside it reach the heap's free.
    if (arena.giveBack(p) == kBlockOutside) std::free(p);
}
