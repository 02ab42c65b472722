#include "http/map_keys.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>

namespace {

TEST(MapKeys, IdAlwaysNamesItsSlot) {
    auto entries = std::make_unique<MapEntry[]>(272);
    seedMapNumbers(entries.get(), 272, 12345, 987654321);
    uint8_t seed = 3;
    for (int32_t slot = 0; slot < 272; ++slot) {
        for (uint32_t counter = 0; counter < 45; ++counter) {
            MapKeyInputs in;
            in.slot = slot;
            in.clockMs = 0xfffff000u + counter * 97;
            in.counter = counter;
            in.threadId = 77;
            in.random[0] = ~0ULL;
            in.random[1] = ~0ULL;  // every random bit set must still leave the slot alone
            renewMapNumbers(&entries[slot], in, &seed);
            ASSERT_EQ(slot, mapSlotOfId(entries[slot].id)) << "counter " << counter;
            ASSERT_NE(0, seed);
        }
    }
}

TEST(MapKeys, RandomBitsReachKeyAndIdButNotTheSlot) {
    MapEntry a;
    MapEntry b;
    MapKeyInputs in;
    in.slot = 17;
    in.clockMs = 5000;
    in.counter = 3;
    MapKeyInputs other = in;
    other.random[0] = 0x0123456789abcdefULL;
    other.random[1] = 0xfedcba9876543210ULL;
    uint8_t seedA = 9;
    uint8_t seedB = 9;
    renewMapNumbers(&a, in, &seedA);
    renewMapNumbers(&b, other, &seedB);
    EXPECT_EQ(other.random[0], a.key ^ b.key);
    EXPECT_EQ(other.random[1] & ~0xffffULL, a.id ^ b.id);
    EXPECT_EQ(17, mapSlotOfId(b.id));
}

TEST(MapKeys, SeededSlotsDifferFromEachOther) {
    auto entries = std::make_unique<MapEntry[]>(272);
    seedMapNumbers(entries.get(), 272, 4242, 1000000);
    std::set<uint64_t> keys;
    std::set<uint64_t> ids;
    for (int i = 0; i < 272; ++i) {
        keys.insert(entries[i].key);
        ids.insert(entries[i].id);
        EXPECT_EQ(231u * i, entries[i].tag);
    }
    EXPECT_EQ(272u, keys.size());
    EXPECT_EQ(272u, ids.size());
}

}  // namespace
