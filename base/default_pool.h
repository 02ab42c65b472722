// The process-wide default pool: the global memory pool published by the server start,
// from which the text containers take their buffers. Before it is set (and in tools and
// tests that never set it) every request goes to the heap.
// Thread contract: the pointer is atomic; the pool it names must outlive every buffer
// taken from it and every thread that may still read the pointer.
#pragma once

#include <cstddef>

class ZK_MMemXPool;

ZK_MMemXPool* defaultPool();
void setDefaultPool(ZK_MMemXPool* pool);

// Through `pool` when it is not null, else the heap. A buffer goes back to the pool it
// came from: containers remember the pool they allocated with.
void* poolAllocFrom(ZK_MMemXPool* pool, size_t size);
void poolFreeTo(ZK_MMemXPool* pool, void* p);

// The same through the current default pool.
void* poolAlloc(size_t size);
void poolFree(void* p);
