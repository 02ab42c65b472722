/*
 * Backs alloc and free with five block arenas. create settles each class count with applyCount and
 * allocates the arenas. alloc picks a class through kRoutes and falls back to malloc. free asks
 * each arena in turn whether the pointer is one of its blocks before handing it to the heap. The
 * ready flag separates the pooled path from the plain heap path, and the atomic counters feed
 * stats.
 */
#include "base/ZK_MMemXPool.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Which classes a request may use: its own, then at most one larger one. The largest
// classes have no fallback so that small requests cannot starve them.
struct Route {
    size_t maxSize;
    int first;
    int second;  // -1: none
};
// Example: 5,000 bytes try class 1, then class 2; 50,000 bytes try class 3 only; 400,000 bytes
// match no route and go to malloc.
constexpr Route kRoutes[] = {
    {4096, 0, 1}, {12288, 1, 2}, {36864, 2, 3}, {98304, 3, -1}, {327680, 4, -1},
};

}  // namespace

ZK_MMemXPool::ZK_MMemXPool() {
    for (int i = 0; i < kClasses; ++i) counts[i] = kRules[i].defaultCount;
}

void ZK_MMemXPool::applyCount(int cls, int configured) {
    const ClassRule& rule = kRules[cls];
    // Example for class 0: 5 is ignored, 10 becomes 120, 100 stays 100 and 600 becomes 180; class
    // 4 never changes.
    if (rule.acceptAbove < 0 || configured <= rule.acceptAbove) return;
    int n = configured;
    if (n <= rule.lowUpTo) n = rule.lowValue;
    if (rule.highAbove > 0 && n > rule.highAbove) n = rule.highValue;
    counts[cls] = n;
}

bool ZK_MMemXPool::create(int small, int middle, int big, int large, bool zeroFirst) {
    release();
    // The arguments run opposite to the block sizes: large goes to class 0, whose blocks are the
    // smallest.
    applyCount(0, large);
    applyCount(1, big);
    applyCount(2, middle);
    applyCount(3, small);
    for (int i = 0; i < kClasses; ++i) {
        if (!arenas[i].allocate(counts[i], kRules[i].blockBytes)) {
            release();
            return false;
        }
        if (zeroFirst) arenas[i].zeroFirstBytes();
    }
    // Set only after all five arenas are allocated; any failure returns earlier with ready still
    // false.
    ready.store(true, std::memory_order_release);
    return true;
}

void ZK_MMemXPool::release() {
    ready.store(false, std::memory_order_release);
    for (ZK_BlockArena& arena : arenas) arena.release();
}

void* ZK_MMemXPool::claimFor(size_t size) {
    for (const Route& route : kRoutes) {
        if (size > route.maxSize) continue;
        void* block = arenas[route.first].claim();
        if (block == nullptr && route.second >= 0) block = arenas[route.second].claim();
        return block;
    }
    return nullptr;
}

void* ZK_MMemXPool::alloc(size_t size) {
    if (size == 0) return nullptr;
    if (!isReady()) return std::malloc(size);
    void* block = claimFor(size);
    if (block != nullptr) {
        hitCount.fetch_add(1, std::memory_order_relaxed);
        return block;
    }
    missCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

void ZK_MMemXPool::free(void* p) {
    if (p == nullptr) return;
    if (!isReady()) {
        std::free(p);
        return;
    }
    for (ZK_BlockArena& arena : arenas) {
        const int found = arena.giveBack(p);
        // kBlockWasFree also ends here, so a second free of the same block changes nothing.
        if (found == kBlockOutside) continue;
        if (found == kBlockInterior) foreignCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::free(p);
}

size_t ZK_MMemXPool::stats(char* buf, size_t size) const {
    if (buf == nullptr || size == 0) return 0;
    int n;
    if (!isReady()) {
        n = std::snprintf(buf, size, "0");
    } else {
        n = std::snprintf(buf, size, "[%d:%d %d:%d %d:%d %d:%d %d:%d %lld-%lld-%lld]",
                          static_cast<int>(usedCount(0)), counts[0], static_cast<int>(usedCount(1)),
                          counts[1], static_cast<int>(usedCount(2)), counts[2],
                          static_cast<int>(usedCount(3)), counts[3], static_cast<int>(usedCount(4)),
                          counts[4], static_cast<long long>(foreignFrees()),
                          static_cast<long long>(misses()), static_cast<long long>(hits()));
    }
    if (n < 0) return 0;
    // snprintf returns the length it would have written; the clamp reports what fits, e.g. a
    // 10-byte buffer and 40 characters give 9.
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}
