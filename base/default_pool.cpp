/*
 * Publishes one atomic default-pool pointer and sends each allocation or release to a given pool,
 * or to malloc and free when that pool is null.
 */
#include "base/default_pool.h"

#include <atomic>
#include <cstdlib>

#include "base/ZK_MMemXPool.h"

namespace {

std::atomic<ZK_MMemXPool*> gDefaultPool{nullptr};

}  // namespace

ZK_MMemXPool* defaultPool() { return gDefaultPool.load(std::memory_order_acquire); }

void setDefaultPool(ZK_MMemXPool* pool) { gDefaultPool.store(pool, std::memory_order_release); }

void* poolAllocFrom(ZK_MMemXPool* pool, size_t size) {
    if (pool != nullptr) return pool->alloc(size);
    // A zero-size heap request yields null instead of a distinct pointer.
    return size == 0 ? nullptr : std::malloc(size);
}

void poolFreeTo(ZK_MMemXPool* pool, void* p) {
    if (pool != nullptr) {
        pool->free(p);
        return;
    }
    std::free(p);
}

void* poolAlloc(size_t size) { return poolAllocFrom(defaultPool(), size); }

void poolFree(void* p) { poolFreeTo(defaultPool(), p); }
