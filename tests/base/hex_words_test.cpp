/*
 * Checks hexWordsEncode and hexWordsDecode as a pair. Random data of many lengths must survive an
 * encode followed by a decode. Whole four-byte groups must print in the machine's byte order, with
 * leftover bytes printed one by one. On bad input both calls must return 0 and write nothing past
 * the size they were given. Encode needs 2n+1 chars of room and decode n+1 bytes, the extra place
 * holding a terminator.
 */
#include "base/hex_words.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(HexWords, RoundTripsEveryLengthShape) {
    std::mt19937 rng(1000);
    // The lengths mix multiples of four (4, 8, 1000) with lengths that leave one to three trailing
    // bytes (1, 2, 3, 5, 7, 9, 63 = 15*4+3, 999 = 249*4+3), so both the word path and the byte
    // path run.
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 63u, 999u, 1000u}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        std::vector<uint8_t> data(n);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        char text[2 * kHexWordsMaxBytes + 1];
        ASSERT_EQ(2 * n, hexWordsEncode(data.data(), n, text, sizeof(text)));
        EXPECT_EQ(2 * n, std::strlen(text));
        EXPECT_EQ(std::string::npos, std::string(text).find_first_not_of("0123456789abcdef"));
        uint8_t back[kHexWordsMaxBytes + 1];
        ASSERT_EQ(n, hexWordsDecode(text, 2 * n, back, sizeof(back)));
        EXPECT_EQ(0, std::memcmp(data.data(), back, n));
        // Decode writes a zero after the n data bytes, which is why back has one more place than
        // the largest input.
        EXPECT_EQ(0, back[n]);
    }
}

TEST(HexWords, WholeWordsFollowTheMachineByteOrder) {
    // The expected text below holds only where the first four bytes read as a little-endian word,
    // so other machines skip the test.
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP();
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0xab, 0x0c};
    char text[16];
    ASSERT_EQ(12u, hexWordsEncode(data, sizeof(data), text, sizeof(text)));
    // The word 01 02 03 04 prints reversed as 04030201, while the two trailing bytes keep their
    // order as ab0c.
    EXPECT_STREQ("04030201ab0c", text);
    uint8_t back[8];
    ASSERT_EQ(6u, hexWordsDecode("04030201AB0C", 12, back, sizeof(back)));  // either case
    EXPECT_EQ(0, std::memcmp(data, back, sizeof(data)));
}

TEST(HexWords, EncodeRefusesBadLengthsAndShortBuffers) {
    struct Case {
        const char* label;
        size_t length;
        size_t outSize;
        size_t want;
    };
    const Case kCases[] = {
        {"nothing to encode", 0, 100, 0},
        {"one byte over the limit", kHexWordsMaxBytes + 1, 4000, 0},
        {"no room for the terminator", 5, 10, 0},
        {"exactly enough room", 5, 11, 10},
    };
    // One buffer large enough for the longest case serves every row; only c.length bytes of it are
    // read.
    const std::vector<uint8_t> data(kHexWordsMaxBytes + 1, 0x5a);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The extra '#' slot just past outSize acts as a sentinel for any write beyond the stated
        // size.
        std::vector<char> out(c.outSize + 1, '#');
        EXPECT_EQ(c.want, hexWordsEncode(data.data(), c.length, out.data(), c.outSize));
        EXPECT_EQ('#', out[c.outSize]);  // nothing written past the stated size
    }
}

TEST(HexWords, DecodeRefusesOddLengthsForeignDigitsAndShortBuffers) {
    struct Case {
        const char* label;
        const char* text;
        size_t outSize;
    };
    const Case kCases[] = {
        {"odd length", "0403020", 16},
        {"odd length, one digit", "a", 16},
        {"letter in a word group", "0403020g", 16},
        {"letter in a byte group", "04030201zz", 16},
        {"prefix 0x", "0x040302", 16},
        {"sign", "+4030201", 16},
        {"blank", " 4030201", 16},
        {"word group ends in a blank", "0403020 ", 16},
        {"no room for the terminator", "0403020101", 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> out(c.outSize + 1, 0xee);
        // A refusal must come back as 0 whatever the reason: odd length, a character outside the
        // hex digits, or an output size that leaves no place for the terminator (five bytes need
        // six).
        EXPECT_EQ(0u, hexWordsDecode(c.text, std::strlen(c.text), out.data(), c.outSize));
        EXPECT_EQ(0xee, out[c.outSize]);
    }
}

}  // namespace
