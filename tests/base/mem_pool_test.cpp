/*
 * Tests ZK_MemXPool, a single arena of equal blocks, and ZK_MMemXPool, five block-size classes.
 * Both serve requests from free blocks and fall back to the heap when a request does not fit or no
 * block is left. The tests follow where each pointer lands through used, hit, miss and
 * foreign-free counters. They also cover the published default pool behind poolAlloc and poolFree,
 * and run several threads at once to check that no block is ever handed to two holders.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/ZK_Lock.h"
#include "base/ZK_LockGuard.h"
#include "base/ZK_MMemXPool.h"
#include "base/ZK_MemXPool.h"
#include "base/default_pool.h"
#include "base/thread_start.h"
#include "eventually.h"

namespace {

// Snapshot of the used count of every class, compared before and after an allocation or free.
std::vector<uint64_t> usedPerClass(const ZK_MMemXPool& pool) {
    std::vector<uint64_t> used;
    for (int c = 0; c < ZK_MMemXPool::kClasses; ++c) used.push_back(pool.usedCount(c));
    return used;
}

// The class that served p: the one whose used count went up; -1 for the heap.
int classThatServed(const std::vector<uint64_t>& before, const ZK_MMemXPool& pool) {
    for (int c = 0; c < ZK_MMemXPool::kClasses; ++c) {
        // This relies on exactly one class going up; a heap allocation changes no count, so the
        // loop ends without a match.
        if (pool.usedCount(c) == before[c] + 1) return c;
    }
    return -1;
}

TEST(MemXPool, CreateSizesBlocksAndRefusesBadCounts) {
    struct Case {
        int count;
        uint64_t size;
        bool ok;
        uint64_t blocks;
        uint64_t blockBytes;
    };
    // As the rows show, a size below 1024 gives 512 KiB blocks. A larger size is rounded down to a
    // multiple of 1024 and then 1024 is added: 1500 becomes 1024, giving 2048; 4096 gives 5120.
    const Case kCases[] = {
        {3, 0, true, 6, 524288},       // fewer than 6 become 6; small size means 512 KiB
        {1, 1023, true, 6, 524288},    // just below the smallest explicit size
        {6, 1024, true, 6, 2048},      // rounded down to 1,024, plus 1,024
        {10, 1500, true, 10, 2048},    // 1,500 rounds down to 1,024
        {256, 4096, true, 256, 5120},  // the largest count
        {257, 0, false, 0, 0},         // one over
        {0, 0, false, 0, 0},          {-1, 0, false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " size " << c.size);
        ZK_MemXPool pool;
        EXPECT_EQ(c.ok, pool.create(c.count, c.size));
        EXPECT_EQ(c.ok, pool.isReady());
        if (!c.ok) continue;
        EXPECT_EQ(c.blocks, pool.blockCount());
        EXPECT_EQ(c.blockBytes, pool.blockSize());
    }
}

TEST(MemXPool, ServesBlocksInIndexOrderThenFallsToTheHeap) {
    ZK_MemXPool pool;
    ASSERT_TRUE(pool.create(6, 1024));
    std::vector<char*> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(static_cast<char*>(pool.alloc(2048)));
    // Blocks sit back to back, 2048 bytes apart, and are handed out from index 0 upward.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(blocks[0] + i * 2048, blocks[i]);
    EXPECT_EQ(6u, pool.usedCount());
    EXPECT_EQ(6u, pool.hits());

    void* exhausted = pool.alloc(100);  // every block out
    void* oversize = pool.alloc(2049);  // larger than a block
    void* empty = pool.alloc(0);        // a zero request never takes a block
    ASSERT_NE(nullptr, exhausted);
    ASSERT_NE(nullptr, oversize);
    // All three requests count as misses, the zero-size one included, and none of them changes the
    // used count.
    EXPECT_EQ(3u, pool.misses());
    EXPECT_EQ(6u, pool.usedCount());

    // The heap pointers go back to the heap (ASan reports a wrong free or a leak).
    pool.free(exhausted);
    pool.free(oversize);
    pool.free(empty);
    pool.free(nullptr);

    pool.free(blocks[3]);
    EXPECT_EQ(5u, pool.usedCount());
    // With blocks 0, 1, 2, 4 and 5 still out, index 3 is the lowest free one and is handed out
    // again.
    EXPECT_EQ(blocks[3], pool.alloc(1));  // the lowest free block is taken first
    for (char* b : blocks) pool.free(b);
    EXPECT_EQ(0u, pool.usedCount());
}

TEST(MemXPool, DefaultBlocksRefuseOneByteMore) {
    ZK_MemXPool pool;
    ASSERT_TRUE(pool.create(3, 0));
    void* big = pool.alloc(524289);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(1u, pool.misses());
    EXPECT_EQ(0u, pool.usedCount());
    // Writing the last byte of the 524289-byte request checks that the heap gave the full size.
    static_cast<char*>(big)[524288] = 1;  // a real heap block of the asked size
    pool.free(big);

    void* exact = pool.alloc(524288);
    EXPECT_EQ(1u, pool.usedCount());
    pool.free(exact);
}

TEST(MemXPool, UnreadyPoolUsesOnlyTheHeap) {
    ZK_MemXPool never;
    void* p = never.alloc(100);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1u, never.misses());
    never.free(p);

    ZK_MemXPool released;
    ASSERT_TRUE(released.create(6, 0));
    released.release();
    EXPECT_FALSE(released.isReady());
    void* q = released.alloc(100);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0u, released.hits());
    released.free(q);

    ZK_MemXPool refused;
    ASSERT_TRUE(refused.create(6, 0));
    // A failed create after a good one must drop the earlier pool, so the next alloc gets no hit.
    EXPECT_FALSE(refused.create(0, 0));  // a refused create leaves no pool behind
    void* r = refused.alloc(100);
    EXPECT_EQ(0u, refused.hits());
    refused.free(r);
}

TEST(MemXPool, PointerInsideABlockIsDroppedNotFreed) {
    ZK_MemXPool pool;
    ASSERT_TRUE(pool.create(6, 1024));
    char* block = static_cast<char*>(pool.alloc(10));
    pool.free(block + 1);  // free() on it would abort the process
    EXPECT_EQ(1u, pool.usedCount());
    pool.free(block);
    pool.free(block);  // a second free of a block start changes nothing
    EXPECT_EQ(0u, pool.usedCount());
}

TEST(MMemXPool, CountRulesCorrectConfiguredValues) {
    struct Case {
        const char* label;
        int small, middle, big, large;
        int want[4];  // classes 0..3; class 4 is always 8
    };
    // The rows pair each argument with a class: large sets class 0, big class 1, middle class 2
    // and small class 3. Values at or below the threshold keep the default, values in range are
    // taken as given, and the rows marked 9 to 15, 7, 513, 257 and 1000 expect the fixed
    // replacements shown.
    const Case kCases[] = {
        {"all unset", 0, 0, 0, 0, {160, 112, 56, 28}},
        {"large at threshold", 0, 0, 0, 8, {160, 112, 56, 28}},
        {"large 9", 0, 0, 0, 9, {120, 112, 56, 28}},
        {"large 10", 0, 0, 0, 10, {120, 112, 56, 28}},
        {"large 15", 0, 0, 0, 15, {120, 112, 56, 28}},
        {"large 16", 0, 0, 0, 16, {16, 112, 56, 28}},
        {"large 512", 0, 0, 0, 512, {512, 112, 56, 28}},
        {"large 513", 0, 0, 0, 513, {180, 112, 56, 28}},
        {"big at threshold", 0, 0, 6, 0, {160, 112, 56, 28}},
        {"big 7", 0, 0, 7, 0, {160, 96, 56, 28}},
        {"big 8", 0, 0, 8, 0, {160, 8, 56, 28}},
        {"big 513", 0, 0, 513, 0, {160, 136, 56, 28}},
        {"middle at threshold", 0, 4, 0, 0, {160, 112, 56, 28}},
        {"middle 5", 0, 5, 0, 0, {160, 112, 5, 28}},
        {"middle 256", 0, 256, 0, 0, {160, 112, 256, 28}},
        {"middle 257", 0, 257, 0, 0, {160, 112, 128, 28}},
        {"small at threshold", 2, 0, 0, 0, {160, 112, 56, 28}},
        {"small 3", 3, 0, 0, 0, {160, 112, 56, 3}},
        {"small 170", 170, 0, 0, 0, {160, 112, 56, 170}},
        {"small 1000", 1000, 0, 0, 0, {160, 112, 56, 72}},
        {"negative", -5, -5, -5, -5, {160, 112, 56, 28}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_MMemXPool pool;
        ASSERT_TRUE(pool.create(c.small, c.middle, c.big, c.large, false));
        for (int cls = 0; cls < 4; ++cls) EXPECT_EQ(uint64_t(c.want[cls]), pool.blockCount(cls));
        EXPECT_EQ(8u, pool.blockCount(4));
    }
}

TEST(MMemXPool, UnacceptedValueKeepsThePreviousCount) {
    ZK_MMemXPool pool;
    ASSERT_TRUE(pool.create(30, 40, 50, 60, false));
    // Each of 0, 1, 2 and 3 is at or below the threshold for its argument, so the counts from the
    // first create stay.
    ASSERT_TRUE(pool.create(0, 1, 2, 3, false));
    const uint64_t want[] = {60, 50, 40, 30, 8};
    for (int cls = 0; cls < ZK_MMemXPool::kClasses; ++cls) {
        EXPECT_EQ(want[cls], pool.blockCount(cls)) << "class " << cls;
    }
}

TEST(MMemXPool, RequestGoesToTheSmallestClassThatHoldsIt) {
    struct Case {
        size_t size;
        int cls;  // -1: the heap
    };
    const Case kCases[] = {
        {1, 0},     {4096, 0},  {4097, 1},  {12288, 1},  {12289, 2},   {36864, 2},   {36865, 3},
        {40000, 3}, {98304, 3}, {98305, 4}, {327680, 4}, {327681, -1}, {400000, -1},
    };
    ZK_MMemXPool pool;
    ASSERT_TRUE(pool.create(0, 0, 0, 0, false));
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        const std::vector<uint64_t> before = usedPerClass(pool);
        const uint64_t misses = pool.misses();
        void* p = pool.alloc(c.size);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.cls, classThatServed(before, pool));
        EXPECT_EQ(misses + (c.cls < 0 ? 1 : 0), pool.misses());
        pool.free(p);
        EXPECT_EQ(before, usedPerClass(pool));
    }
    // A zero-size request gets no memory from this pool at all.
    EXPECT_EQ(nullptr, pool.alloc(0));
}

TEST(MMemXPool, FullClassFallsToTheNextAllowedClassThenTheHeap) {
    struct Case {
        size_t size;
        int first;
        int second;  // -1: straight to the heap
    };
    const Case kCases[] = {
        {4096, 0, 1},    {12288, 1, 2},
        {36864, 2, 3},   {40000, 3, -1},  // the two largest classes have no fallback
        {327680, 4, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        ZK_MMemXPool pool;
        ASSERT_TRUE(pool.create(0, 0, 0, 0, false));
        std::vector<void*> taken;
        const uint64_t firstCount = pool.blockCount(c.first);
        // Classes 3 and 4 have no fallback, so only the first class is filled before the heap is
        // tried.
        const uint64_t secondCount = c.second < 0 ? 0 : pool.blockCount(c.second);
        for (uint64_t i = 0; i < firstCount + secondCount; ++i) {
            const std::vector<uint64_t> before = usedPerClass(pool);
            taken.push_back(pool.alloc(c.size));
            // The first firstCount requests must come from the chosen class and the next
            // secondCount from its fallback.
            ASSERT_EQ(i < firstCount ? c.first : c.second, classThatServed(before, pool));
        }
        EXPECT_EQ(0u, pool.misses());
        const std::vector<uint64_t> full = usedPerClass(pool);
        void* fromHeap = pool.alloc(c.size);
        ASSERT_NE(nullptr, fromHeap);
        EXPECT_EQ(1u, pool.misses());
        EXPECT_EQ(full, usedPerClass(pool));
        pool.free(fromHeap);
        for (void* p : taken) pool.free(p);
        EXPECT_EQ(std::vector<uint64_t>(ZK_MMemXPool::kClasses, 0), usedPerClass(pool));
        EXPECT_EQ(0u, pool.foreignFrees());
    }
}

TEST(MMemXPool, FreeSortsBlocksHeapPointersAndForeignPointers) {
    ZK_MMemXPool pool;
    ASSERT_TRUE(pool.create(0, 0, 0, 0, false));
    char* block = static_cast<char*>(pool.alloc(5000));  // class 1
    void* heap = std::malloc(64);
    pool.free(heap);  // outside every arena: the heap takes it (ASan checks)
    pool.free(nullptr);
    pool.free(block + 8);  // inside an arena, not a block start
    // Only block+8 counts as foreign; the heap pointer and null are not counted.
    EXPECT_EQ(1u, pool.foreignFrees());
    EXPECT_EQ(1u, pool.usedCount(1));
    pool.free(block);
    EXPECT_EQ(0u, pool.usedCount(1));

    ZK_MMemXPool unready;
    void* p = unready.alloc(100);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, unready.hits());
    unready.free(p);
}

TEST(MMemXPool, StatsReportUseCountsAndCounters) {
    ZK_MMemXPool pool;
    char buf[128];
    // A pool that was never created reports just "0", one char long.
    EXPECT_EQ(1u, pool.stats(buf, sizeof(buf)));
    EXPECT_STREQ("0", buf);

    ASSERT_TRUE(pool.create(0, 0, 0, 0, false));
    char* a = static_cast<char*>(pool.alloc(10));
    void* b = pool.alloc(4000);
    void* c = pool.alloc(300000);
    void* heap = pool.alloc(400000);
    pool.free(a + 1);
    // Each class prints used:count; class 0 holds the 10- and 4000-byte blocks and class 4 the
    // 300000-byte one. The trailing group holds the three hits, the one miss from the 400000-byte
    // request and the one foreign free of a+1.
    const std::string want = "[2:160 0:112 0:56 0:28 1:8 1-1-3]";
    EXPECT_EQ(want.size(), pool.stats(buf, sizeof(buf)));
    EXPECT_EQ(want, buf);

    // The return value is the number of chars written, not the full length: five bytes of room
    // give four chars plus the terminator.
    EXPECT_EQ(4u, pool.stats(buf, 5));  // cut to the buffer, still terminated
    EXPECT_STREQ("[2:1", buf);
    EXPECT_EQ(0u, pool.stats(buf, 0));
    EXPECT_EQ(0u, pool.stats(nullptr, 10));
    for (void* p : {static_cast<void*>(a), b, c, heap}) pool.free(p);
}

class DefaultPool : public testing::Test {
protected:
    // Clearing the published pool keeps a pointer to the fixture's pool from outliving it and
    // leaves the next test with no default pool.
    void TearDown() override { setDefaultPool(nullptr); }
    ZK_MMemXPool pool;
};

TEST_F(DefaultPool, AllocatesFromThePublishedPoolOrTheHeap) {
    void* heap = poolAlloc(100);  // none published yet
    ASSERT_NE(nullptr, heap);
    EXPECT_EQ(nullptr, poolAlloc(0));

    ASSERT_TRUE(pool.create(0, 0, 0, 0, false));
    setDefaultPool(&pool);
    EXPECT_EQ(&pool, defaultPool());
    void* block = poolAlloc(100);
    EXPECT_EQ(1u, pool.usedCount(0));
    poolFree(block);
    EXPECT_EQ(0u, pool.usedCount(0));
    // Without this, the heap pointer taken before publication would leak.
    poolFree(heap);  // a heap pointer freed through the pool still reaches the heap
    EXPECT_EQ(0u, pool.foreignFrees());
}

// Several threads take and return blocks at once; every pointer one of them holds must
// be held by nobody else. Blocks run out on purpose, so the heap path runs too.
struct Hammer {
    using AllocFn = void* (*)(void* pool, size_t size);
    using FreeFn = void (*)(void* pool, void* p);
    // The two function pointers let one thread body drive either pool type through a void pointer.
    Hammer(AllocFn a, FreeFn f, void* target, size_t s0, size_t s1, size_t s2, size_t s3)
        : alloc(a), free(f), pool(target), sizes{s0, s1, s2, s3} {}

    AllocFn alloc;
    FreeFn free;
    void* pool;
    size_t sizes[4];  // each thread holds one of each at a time
    ZK_Lock heldLock;
    // Holds every pointer some thread currently owns; an insert that finds the pointer already
    // there means two holders.
    std::set<void*> held ZK_GUARDED_BY(heldLock);
    std::atomic<int> duplicates{0};
    // Raised once by each thread at its end, so the starting thread knows when *h is no longer in
    // use.
    std::atomic<int> finished{0};
};

constexpr int kHammerThreads = 4;
constexpr int kHammerRounds = 1500;
constexpr int kHeldPerThread = 4;

bool markHeld(Hammer* h, void* p) {
    ZK_LockGuard guard(h->heldLock);
    return h->held.insert(p).second;
}

void unmarkHeld(Hammer* h, void* p) {
    ZK_LockGuard guard(h->heldLock);
    h->held.erase(p);
}

void hammerPool(void* arg) {
    auto* h = static_cast<Hammer*>(arg);
    for (int round = 0; round < kHammerRounds; ++round) {
        void* mine[kHeldPerThread];
        for (int i = 0; i < kHeldPerThread; ++i) {
            // Shifting the index by round rotates the four sizes through each slot, so every size
            // lands in every position.
            mine[i] = h->alloc(h->pool, h->sizes[(round + i) % kHeldPerThread]);
            if (!markHeld(h, mine[i])) h->duplicates.fetch_add(1);
            *static_cast<volatile char*>(mine[i]) = static_cast<char>(i);
        }
        // An occasional yield lets other threads run while this one still holds its pointers,
        // widening the overlap.
        if (round % 7 == 0) yieldThread();
        for (void* p : mine) {
            // The mark is dropped before the free; in the other order another thread could be
            // handed the pointer and mark it first, and a correct reuse would count as a
            // duplicate.
            unmarkHeld(h, p);
            h->free(h->pool, p);
        }
    }
    // The release store pairs with the load in runHammer, so all of this thread's work is visible
    // once the count is seen.
    h->finished.fetch_add(1, std::memory_order_release);
}

void runHammer(Hammer* h) {
    int started = 0;
    // started counts only the threads that actually began, and the wait below uses that number so
    // it cannot hang on one that never ran.
    for (int t = 0; t < kHammerThreads; ++t) started += startDetachedThread(hammerPool, h);
    EXPECT_EQ(kHammerThreads, started);
    // Every started thread must be done before *h goes out of scope.
    ASSERT_TRUE(eventually([&] { return h->finished.load() == started; }, 120000));
    EXPECT_EQ(0, h->duplicates.load());
}

TEST(PoolConcurrency, NoBlockIsHandedToTwoHoldersAtOnce) {
    ZK_MemXPool single;
    ASSERT_TRUE(single.create(6, 1024));
    Hammer h1{[](void* p, size_t n) { return static_cast<ZK_MemXPool*>(p)->alloc(n); },
              [](void* p, void* b) { static_cast<ZK_MemXPool*>(p)->free(b); },
              &single,
              100,
              2048,
              1000,
              2049};  // three of four fit a block
    runHammer(&h1);
    // Every pointer went back, so no block may remain in use after the threads finish.
    EXPECT_EQ(0u, single.usedCount());
    EXPECT_GT(single.hits(), 0u);
    // The 2049-byte size never fits a 2048-byte block, so misses happen in every round whatever
    // the scheduling.
    EXPECT_GT(single.misses(), 0u);

    ZK_MMemXPool multi;
    ASSERT_TRUE(multi.create(0, 0, 0, 0, false));
    // 300000, 100000 and 200000 are all above 98304 and go to class 4, three per thread and twelve
    // in all for its eight blocks; 4096 goes to class 0.
    Hammer h2{[](void* p, size_t n) { return static_cast<ZK_MMemXPool*>(p)->alloc(n); },
              [](void* p, void* b) { static_cast<ZK_MMemXPool*>(p)->free(b); },
              &multi,
              300000,
              100000,
              200000,
              4096};  // class 4: 12 wanted, 8 blocks
    runHammer(&h2);
    // After the hammer every class must be back to zero used blocks.
    EXPECT_EQ(std::vector<uint64_t>(ZK_MMemXPool::kClasses, 0), usedPerClass(multi));
    // Whether the hammer's threads ever overlapped depends on the scheduler; the last
    // of nine blocks of the eight-block class is a miss for sure.
    std::vector<void*> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(multi.alloc(4096));
    EXPECT_GT(multi.misses(), 0u);
    for (void* p : nine) multi.free(p);
    EXPECT_EQ(std::vector<uint64_t>(ZK_MMemXPool::kClasses, 0), usedPerClass(multi));
}

}  // namespace
