/*
 * Checks how ZK_UtfStr stores text. Up to 320 characters stay inline, and longer texts up to 8192
 * take a pool block of length plus 4. Anything longer is refused and leaves the holder empty.
 * setPath trims trailing slashes but keeps a lone root slash, and reserve hands out a zeroed area,
 * inline up to 160 bytes and in a block above that. Blocks are taken from, and given back to, the
 * pool installed with setDefaultPool.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ZK_MMemXPool.h"
#include "base/ZK_UtfStr.h"
#include "base/default_pool.h"

namespace {

TEST(UtfStr, ShortTextsStayInlineLongerOnesTakeABlockTooLongAreRefused) {
    struct Case {
        size_t length;
        bool stored;
        bool isInline;
        size_t blockSize;
    };
    // Rows run from the inline limit across the block range to the refusal. The refused row
    // expects the holder inline with block size 0, so refusing 8193 characters also gives up the
    // 8196-byte block the row before left in place.
    const Case kCases[] = {
        {0, true, true, 0},        {320, true, true, 0},  // the longest inline text
        {321, true, false, 325},                          // length + 4
        {8192, true, false, 8196},                        // the longest text
        {8193, false, true, 0},                           // refused, holder emptied
    };
    ZK_UtfStr str;  // one holder for all rows: each set replaces the previous text
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.length << " characters");
        const std::string text(c.length, 'n');
        const char* stored = str.set(text.c_str());
        if (c.stored) {
            ASSERT_NE(nullptr, stored);
            EXPECT_EQ(text, stored);
            EXPECT_EQ(c.length, str.length());
        } else {
            EXPECT_EQ(nullptr, stored);
            EXPECT_STREQ("", str.text());
        }
        EXPECT_EQ(c.isInline, str.isInline());
        EXPECT_EQ(c.blockSize, str.blockSize());
    }
    // A null source is refused too, returning null like an over-long text.
    EXPECT_EQ(nullptr, str.set(nullptr));
}

TEST(UtfStr, SetPathDropsTrailingSlashes) {
    struct Case {
        std::string path;
        std::string want;
    };
    const std::string longDir = "/" + std::string(400, 'd');
    const Case kCases[] = {
        {"/srv/files///", "/srv/files"},
        {"/srv/files", "/srv/files"},
        {"/", "/"},
        {"////", "/"},
        {"name/", "name"},
        {"", ""},
        {longDir + "//", longDir},  // a path in a pool block is trimmed the same way
    };
    ZK_UtfStr str;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        const char* stored = str.setPath(c.path.c_str());
        ASSERT_NE(nullptr, stored);
        EXPECT_EQ(c.want, stored);
        EXPECT_EQ(c.want.size(), str.length());
    }
}

TEST(UtfStr, ReserveGivesAZeroedWritableArea) {
    struct Case {
        size_t size;
        bool given;
        bool isInline;
    };
    const Case kCases[] = {{0, false, true},
                           {1, true, true},
                           {160, true, true},
                           {161, true, false},
                           {20000, true, false}};
    ZK_UtfStr str;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "reserve " << c.size);
        // Each row starts from a block filled with 'x' bytes, so the zero check below shows
        // reserve clears the area it hands out rather than exposing the old contents.
        str.set(std::string(500, 'x').c_str());  // leaves a dirty block behind
        char* area = str.reserve(c.size);
        EXPECT_EQ(c.given, area != nullptr);
        EXPECT_EQ(c.isInline, str.isInline());
        if (area == nullptr) continue;
        // Every byte up to the requested size must read as zero, even when reserve reuses a block.
        EXPECT_EQ(std::string(c.size, '\0'), std::string(area, c.size));
        area[c.size - 1] = 'w';  // writable to its last byte
    }
}

TEST(UtfStr, BlocksComeFromTheDefaultPoolAndGoBack) {
    ZK_MMemXPool pool;
    ASSERT_TRUE(pool.create(0, 0, 0, 0, false));
    setDefaultPool(&pool);
    {
        ZK_UtfStr str;
        ASSERT_NE(nullptr, str.set(std::string(1000, 'p').c_str()));
        // usedCount takes a pool index: the 1000-character text is counted under 0 and the
        // 5000-character one under 1.
        EXPECT_EQ(1u, pool.usedCount(0));
        ASSERT_NE(nullptr, str.set(std::string(5000, 'q').c_str()));
        EXPECT_EQ(0u, pool.usedCount(0));  // the previous block went back first
        EXPECT_EQ(1u, pool.usedCount(1));
        ASSERT_NE(nullptr, str.set("short"));
        EXPECT_EQ(0u, pool.usedCount(1));
        // This block is still held when str leaves scope, so the count checked after the scope
        // shows the holder returns it on destruction.
        ASSERT_NE(nullptr, str.set(std::string(2000, 'r').c_str()));
    }
    setDefaultPool(nullptr);
    EXPECT_EQ(0u, pool.usedCount(0));
}

}  // namespace
