/*
 * Tests the 128-bit generator and the kernel byte source: two generators seeded in the same
 * millisecond still differ, draws from `next` and `get128` stay distinct with about half their
 * bits set, and `combine` gives a different value for each input pair. `osRandomBytes` is checked
 * on sizes from 1 byte to 1 MiB and on a null buffer.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>
#include <vector>

#include "base/ZK_Random128.h"
#include "base/clock.h"
#include "base/os_random.h"

namespace {

// Same process, same millisecond: only the kernel's bytes can tell the two seeds apart.
TEST(Random128, GeneratorsSeededInTheSameMillisecondDiffer) {
    bool sameMs = false;
    // Retries up to 50 times because seeding may cross a millisecond boundary; an attempt that
    // does is skipped, and only one within a single millisecond is compared.
    for (int attempt = 0; attempt < 50 && !sameMs; ++attempt) {
        const uint32_t before = nowMs32();
        ZK_Random128 a;
        ZK_Random128 b;
        ASSERT_TRUE(a.seed());
        ASSERT_TRUE(b.seed());
        sameMs = nowMs32() == before;
        if (!sameMs) continue;
        uint64_t wa[2], wb[2];
        a.get128(wa);
        b.get128(wb);
        EXPECT_FALSE(wa[0] == wb[0] && wa[1] == wb[1]);
        EXPECT_NE(a.next(0), b.next(0));
    }
    EXPECT_TRUE(sameMs) << "could not seed twice within one millisecond";
}

TEST(Random128, ValuesDoNotRepeatAndBitsAreBalanced) {
    ZK_Random128 r;
    r.seed();
    constexpr int kDraws = 8192;
    std::set<uint64_t> seen;
    uint64_t ones = 0;
    for (int i = 0; i < kDraws; ++i) {
        // Every third draw passes its index to `next` and the rest pass 0, so both kinds of
        // argument feed the same set.
        const uint64_t v = (i % 3 == 0) ? r.next(static_cast<uint64_t>(i)) : r.next(0);
        seen.insert(v);
        ones += std::popcount(v);
    }
    uint64_t words[2];
    for (int i = 0; i < kDraws / 2; ++i) {
        r.get128(words);
        seen.insert(words[0]);
        seen.insert(words[1]);
        ones += std::popcount(words[0]) + std::popcount(words[1]);
    }
    // 8,192 values from `next` plus 2 x 4,096 words from `get128` must give 16,384 distinct
    // numbers.
    EXPECT_EQ(2u * kDraws, seen.size());
    // 2 x 8192 x 64 bits: one standard deviation is 512 bits, the band is 1%.
    const double share = static_cast<double>(ones) / (2.0 * kDraws * 64);
    EXPECT_NEAR(0.5, share, 0.01);
}

TEST(Random128, CombineDependsOnBothInputs) {
    ZK_Random128 r;
    r.seed();
    std::set<uint64_t> seen;
    for (uint32_t a = 0; a < 64; ++a) {
        for (uint32_t b = 0; b < 64; ++b) seen.insert(r.combine(a, b));
    }
    // All 4,096 pairs from a 64 x 64 grid must give distinct results, so changing either argument
    // changes the output.
    EXPECT_EQ(64u * 64u, seen.size());
}

TEST(OsRandom, FillsBuffersOfAnySizeWithFreshBytes) {
    for (size_t n : {1u, 16u, 256u, 1u << 20}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        std::vector<uint8_t> a(n, 0), b(n, 0);
        ASSERT_TRUE(osRandomBytes(a.data(), n));
        ASSERT_TRUE(osRandomBytes(b.data(), n));
        // One- or few-byte buffers can match or be all zero by chance (1 in 256 for a single
        // byte), so content is only compared from 16 bytes up.
        if (n >= 16) {
            EXPECT_NE(a, b);
            EXPECT_NE(std::vector<uint8_t>(n, 0), a);
        }
    }
    // A zero-length request succeeds even with no buffer, while a non-zero length with a null
    // buffer fails.
    EXPECT_TRUE(osRandomBytes(nullptr, 0));
    EXPECT_FALSE(osRandomBytes(nullptr, 4));
}

}  // namespace
