/*
 * Tests a list that packs appended texts into one growing buffer and hands them back in order:
 * `rewind` restarts the walk, `next` yields each string and then the text "?" at the end on every
 * further call. `append` refuses empty, null or embedded-null texts unless `setSkipEmpty(false)`
 * lets empty ones in. `reserve` empties the list and sets its room, and the buffer is taken from
 * and given back to the default pool when one is set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ZK_MMemXPool.h"
#include "base/ZK_MultiString.h"
#include "base/default_pool.h"

namespace {

// Collects every string from the start by stopping at the first "?", so a list holding the text
// "?" itself would be cut short there.
std::vector<std::string> drain(ZK_MultiString& list) {
    std::vector<std::string> out;
    list.rewind();
    for (const char* s = list.next(); std::string(s) != "?"; s = list.next()) out.push_back(s);
    return out;
}

TEST(MultiString, ReturnsStringsInOrderThenTheEndText) {
    ZK_MultiString list;
    EXPECT_STREQ("?", list.next());  // empty list
    EXPECT_TRUE(list.append("alpha"));
    EXPECT_TRUE(list.append("b"));
    EXPECT_TRUE(list.append("gamma delta", 5));  // an explicit length cuts the text
    EXPECT_EQ(3u, list.count());
    // Each string costs its length plus a terminator: "alpha" 5 + 1, "b" 1 + 1, and "gamma" 5 + 1
    // because the explicit length keeps only five characters.
    EXPECT_EQ(6u + 2u + 6u, list.usedLength());
    EXPECT_STREQ("alpha", list.next());
    EXPECT_STREQ("b", list.next());
    EXPECT_STREQ("gamma", list.next());
    EXPECT_STREQ("?", list.next());
    EXPECT_STREQ("?", list.next());  // stays at the end
    list.rewind();
    EXPECT_STREQ("alpha", list.next());
}

TEST(MultiString, EmptyAndBrokenTextsAreRefusedUnlessEmptyIsAllowed) {
    ZK_MultiString list;
    EXPECT_FALSE(list.append(""));
    EXPECT_FALSE(list.append(nullptr));
    EXPECT_FALSE(list.append("a\0b", 3));  // would become two strings
    EXPECT_EQ(0u, list.count());

    list.setSkipEmpty(false);
    EXPECT_TRUE(list.append("x"));
    EXPECT_TRUE(list.append(""));
    EXPECT_TRUE(list.append("y"));
    EXPECT_EQ((std::vector<std::string>{"x", "", "y"}), drain(list));
}

TEST(MultiString, FullBufferGrowsToTwiceItsSizeAndKeepsItsStrings) {
    struct Case {
        const char* label;
        size_t length;  // of every appended string
        int strings;
        size_t capacity;
    };
    // A string needs its length plus two bytes, so 16,382 fills 16,384 and 162 x 101 = 16,362 fits
    // while 163 x 101 = 16,463 does not; in the growth rows the division rounds down, e.g. 16,383
    // + 32,768 = 49,151 becomes 48,128 before 2,048 is added.
    const Case kCases[] = {
        {"one string fills the first buffer exactly", 16382, 1, 16384},
        {"one byte more grows it", 16383, 1, 50176},  // (16383 + 32768) / 1024 * 1024 + 2048
        {"162 strings of 100 still fit", 100, 162, 16384},
        {"the 163rd grows it", 100, 163, 34816},        // (100 + 32768) / 1024 * 1024 + 2048
        {"growth again from 34,816", 100, 345, 71680},  // (100 + 69632) / 1024 * 1024 + 2048
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_MultiString list;
        std::vector<std::string> want;
        for (int i = 0; i < c.strings; ++i) {
            want.emplace_back(c.length, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(list.append(want.back().c_str()));
        }
        EXPECT_EQ(c.capacity, list.capacity());
        // Growth must copy the old strings across: every string comes back unchanged and in order.
        EXPECT_EQ(want, drain(list));
    }
}

TEST(MultiString, ReserveEmptiesTheListWithTheRequestedRoom) {
    struct Case {
        size_t n;
        size_t capacity;
    };
    // Requests under 4,096 give the 16,384-byte default, larger ones round up to a multiple of
    // 1,024 (5,000 becomes 5,120), and the string appended first is gone afterwards.
    const Case kCases[] = {
        {0, 16384}, {4095, 16384}, {4096, 4096}, {5000, 5120}, {1u << 20, 1u << 20}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "reserve " << c.n);
        ZK_MultiString list;
        ASSERT_TRUE(list.append("kept?"));
        ASSERT_TRUE(list.reserve(c.n));
        EXPECT_EQ(c.capacity, list.capacity());
        EXPECT_EQ(0u, list.count());
        EXPECT_STREQ("?", list.next());
    }
}

TEST(MultiString, TakesItsBufferFromTheDefaultPool) {
    ZK_MMemXPool pool;
    ASSERT_TRUE(pool.create(0, 0, 0, 0, false));
    setDefaultPool(&pool);
    {
        ZK_MultiString list;
        ASSERT_TRUE(list.append("one"));
        EXPECT_EQ(1u, pool.usedCount(2));  // 16,384 bytes: the 36,864-byte class
        // 401 strings of about 101 bytes each outgrow 34,816 as well, so the buffer grows twice:
        // 16,384, then 34,816, then 71,680.
        for (int i = 0; i < 400; ++i) ASSERT_TRUE(list.append(std::string(100, 'z').c_str()));
        ASSERT_EQ(71680u, list.capacity());
        EXPECT_EQ(0u, pool.usedCount(2));  // each outgrown buffer went back
        EXPECT_EQ(1u, pool.usedCount(3));  // 71,680 bytes: the 98,304-byte class
        EXPECT_EQ(401u, list.count());
    }
    // Cleared before `pool` leaves scope so later lists never draw from a destroyed pool; every
    // class reading zero then shows the list returned its last buffer when destroyed.
    setDefaultPool(nullptr);
    for (int c = 0; c < ZK_MMemXPool::kClasses; ++c) EXPECT_EQ(0u, pool.usedCount(c)) << c;
    EXPECT_GT(pool.hits(), 1u);
}

}  // namespace
