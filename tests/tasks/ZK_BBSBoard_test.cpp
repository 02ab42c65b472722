#include "tasks/ZK_BBSBoard.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kListBytes = 4816;

std::string listing(ZK_BBSBoard& board, size_t size = kListBytes) {
    // Sixteen spare bytes of '#' after `size` show any write past the buffer given to list(). A
    // negative result becomes text such as "<-1>", so it compares like a listing.
    std::vector<char> buffer(size + 16, '#');
    const int32_t length = board.list(buffer.data(), size);
    if (length < 0) return "<" + std::to_string(length) + ">";
    EXPECT_EQ('\0', buffer[static_cast<size_t>(length)]);
    EXPECT_LT(static_cast<size_t>(length), size);
    EXPECT_EQ('#', buffer[size]);  // nothing written past the buffer
    return std::string(buffer.data(), static_cast<size_t>(length));
}

TEST(BBSBoard, EmptyBoardListsSeparatorAndClosingLine) {
    ZK_BBSBoard board;
    EXPECT_EQ("550 BBS is disabled\r\n", listing(board));
    ASSERT_TRUE(board.prepare());
    EXPECT_EQ("200-========\r\n200 .\r\n", listing(board));
}

TEST(BBSBoard, RingsWrapAndListOldestFirst) {
    ZK_BBSBoard board;
    ASSERT_TRUE(board.prepare());
    std::string admin;
    for (int i = 1; i <= 9; ++i) {
        ASSERT_TRUE(board.add(true, "a" + std::to_string(i)));
        // Nine administrator adds are expected to list from a2 on, so the ring must drop the
        // oldest, a1, and list the rest oldest first.
        if (i >= 2) admin += "200-a" + std::to_string(i) + "\r\n";
    }
    ASSERT_TRUE(board.add(false, "u1"));
    ASSERT_TRUE(board.add(false, "u2"));
    EXPECT_EQ(admin + "200-========\r\n200-u1\r\n200-u2\r\n200 .\r\n", listing(board));
    board.clear();
    EXPECT_EQ("200-========\r\n200 .\r\n", listing(board));
    ASSERT_TRUE(board.add(false, "again"));
    EXPECT_EQ("200-========\r\n200-again\r\n200 .\r\n", listing(board));
    board.release();
    EXPECT_EQ("550 BBS is disabled\r\n", listing(board));
}

TEST(BBSBoard, TextsAreBounded) {
    ZK_BBSBoard board;
    ASSERT_TRUE(board.prepare());
    struct Case {
        const char* label;
        size_t length;
        bool stored;
    };
    // Empty text is refused and kBoardTextMax is the longest text stored. A refused add must leave
    // the board as the clear() before it left it.
    const Case kCases[] = {
        {"empty", 0, false},
        {"one character", 1, true},
        {"exactly the limit", kBoardTextMax, true},
        {"one over the limit", kBoardTextMax + 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        board.clear();
        const std::string text(c.length, 'm');
        EXPECT_EQ(c.stored, board.add(false, text));
        const std::string want = c.stored ? "200-" + text + "\r\n" : "";
        EXPECT_EQ("200-========\r\n" + want + "200 .\r\n", listing(board));
    }
}

TEST(BBSBoard, ListingFitsEveryBufferAndKeepsItsClosingLines) {
    ZK_BBSBoard board;
    ASSERT_TRUE(board.prepare());
    EXPECT_EQ(kBoardListNoBuffer, board.list(nullptr, kListBytes));
    EXPECT_EQ("<-1>", listing(board, kBoardListMinBytes - 1));
    for (int i = 0; i < kBoardSlots; ++i) {
        ASSERT_TRUE(board.add(true, std::string(kBoardTextMax, 'a')));
        ASSERT_TRUE(board.add(false, std::string(kBoardTextMax, 'u')));
    }
    const std::string full = listing(board);
    // A message line is "200-" plus the text plus CRLF, so text + 6 bytes. The separator
    // "200-========\r\n" adds 14 and the closing "200 .\r\n" adds 7.
    EXPECT_EQ(2u * kBoardSlots * (kBoardTextMax + 6) + 14 + 7, full.size());
    // Too small for any message: just the closing lines.
    EXPECT_EQ("200-========\r\n200 .\r\n", listing(board, kBoardListMinBytes));
    // Room for two messages: the administrators' ring comes first and takes both.
    const std::string line = "200-" + std::string(kBoardTextMax, 'a') + "\r\n";
    // Two admin lines, then 14 and 7, plus one byte for the NUL, since listing() expects a length
    // below the buffer size.
    EXPECT_EQ(line + line + "200-========\r\n200 .\r\n",
              listing(board, 2 * (kBoardTextMax + 6) + 14 + 7 + 1));
    // One byte less: the second message no longer fits whole and is left out.
    EXPECT_EQ(line + "200-========\r\n200 .\r\n", listing(board, 2 * (kBoardTextMax + 6) + 14 + 7));
}

TEST(BBSBoard, ConcurrentWritersAndReadersKeepTheRingsWhole) {
    ZK_BBSBoard board;
    ASSERT_TRUE(board.prepare());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&board, t] {
            char buffer[kListBytes];
            for (int i = 0; i < 500; ++i) {
                (void)board.add(t % 2 == 0, "msg" + std::to_string(t) + "-" + std::to_string(i));
                // Each thread clears on its first iteration and every fiftieth after it, so adds,
                // clears and lists of four threads interleave.
                if (i % 50 == 0) board.clear();
                ASSERT_GT(board.list(buffer, sizeof(buffer)), 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string text = listing(board);
    EXPECT_EQ("200 .\r\n", text.substr(text.size() - 7));
    EXPECT_NE(std::string::npos, text.find("200-========\r\n"));
}

}  // namespace
