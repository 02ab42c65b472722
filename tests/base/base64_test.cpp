/*
 * Tests ZK_Base64 against standard vectors, then checks how its decoder handles whitespace,
 * characters outside the alphabet and unpadded tails. It also round-trips random binary data,
 * passes an object its own buffers as input, and checks the clearing done by the reserve calls.
 * The expected results show that decoding padded input yields whole three-byte groups, with padded
 * positions as zero bytes, and that the plain buffer is ended by a zero byte. One object is reused
 * across the cases of most tests, so each call must replace the earlier result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/ZK_Base64.h"

namespace {

std::string plainOf(const ZK_Base64& b) {
    // The explicit length keeps embedded zero bytes, such as padded positions, in the comparison.
    return std::string(reinterpret_cast<const char*>(b.plainData()), b.plainLength());
}

// RFC 4648 section 10.
struct Vector {
    const char* plain;
    const char* encoded;
};
constexpr Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesRfcVectorsWithPadding) {
    ZK_Base64 b;
    for (const Vector& v : kRfcVectors) {
        SCOPED_TRACE(v.plain);
        // encodeText returns the encoded length, which must match both the vector and
        // encodedLength.
        EXPECT_EQ(std::strlen(v.encoded), b.encodeText(v.plain));
        EXPECT_STREQ(v.encoded, b.encodedData());
        EXPECT_EQ(std::strlen(v.encoded), b.encodedLength());
        EXPECT_EQ(v.plain, plainOf(b));
    }
    // A null text encodes to nothing.
    EXPECT_EQ(0u, b.encodeText(nullptr));
}

// A padded group still yields three bytes; the padded positions come back as zeros.
TEST(Base64, DecodesPaddedGroupsToWholeGroupsOfBytes) {
    ZK_Base64 b;
    for (const Vector& v : kRfcVectors) {
        SCOPED_TRACE(v.encoded);
        const size_t n = std::strlen(v.plain);
        // Rounds up to whole groups: "f" gives 3, "foob" gives 6 and "" gives 0.
        const size_t whole = (n + 2) / 3 * 3;
        EXPECT_EQ(whole, b.decodeText(v.encoded));
        std::string want(v.plain);
        want.resize(whole, '\0');
        EXPECT_EQ(want, plainOf(b));
        // Reads the byte just past plainLength, which must be the zero terminator.
        EXPECT_EQ(0, b.plainData()[b.plainLength()]);  // terminated
    }
}

TEST(Base64, DecodeIgnoresWhiteSpaceAndToleratesForeignCharacters) {
    struct Case {
        const char* label;
        const char* text;
        const char* same;  // decodes exactly like this text
    };
    const Case kCases[] = {
        {"line feed", "Zm9v\nYmFy", "Zm9vYmFy"},
        {"CR LF at the end", "Zm9vYmFy\r\n", "Zm9vYmFy"},
        {"blanks, tab, VT, FF, BEL, BS", " Zm\t9v\vYm\fF\ay\b", "Zm9vYmFy"},
        {"line feed in a padded group", "Zg\n==", "Zg=="},
        {"foreign character counts as zero bits", "Zm9*", "Zm9A"},
        {"high bit set on alphabet characters", "\xda\xed\xb9\xf6", "Zm9v"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case compares against the decode of a clean text rather than a fixed string, so
        // only equivalence is tested.
        ZK_Base64 want;
        want.decodeText(c.same);
        ZK_Base64 got;
        got.decodeText(c.text);
        EXPECT_EQ(plainOf(want), plainOf(got));
    }
}

TEST(Base64, UnpaddedTailYieldsOneBytePerCharacter) {
    struct Case {
        const char* text;
        std::string want;
    };
    const Case kCases[] = {
        {"Zg", std::string("f\0", 2)},
        {"Zm8", std::string("fo\0", 3)},
        {"Zm9vZm8", std::string("foofo\0", 6)},
        {"Zm9vZ", "food"},  // a lone character keeps its six bits: 'Z' = 25 -> 'd'
    };
    ZK_Base64 b;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.want.size(), b.decodeText(c.text));
        EXPECT_EQ(c.want, plainOf(b));
    }
}

TEST(Base64, RoundTripsBinaryDataOfManyLengths) {
    // The fixed seed gives the same data on every run.
    std::mt19937 rng(4648);
    ZK_Base64 b;
    // The lengths cover each remainder mod 3 and both sides of 3072 and 4096.
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 255u, 256u, 4095u, 4096u, 3072u, 3073u, 10000u}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        const size_t encodedLen = b.encode(data.data(), n);
        // Each 3 bytes, or part of 3, become 4 characters: 10000 bytes give 3334 groups, which is
        // 13336 characters.
        EXPECT_EQ((n + 2) / 3 * 4, encodedLen);
        const std::string text(b.encodedData(), encodedLen);
        // The output may hold only the 64 alphabet characters and '='.
        EXPECT_EQ(std::string::npos,
                  text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789+/="));
        ZK_Base64 back;
        back.decode(text.data(), text.size());
        std::string want = data;
        // Decoded data comes back padded with zeros to whole groups, as in the padded-group test.
        want.resize((n + 2) / 3 * 3, '\0');
        EXPECT_EQ(want, plainOf(back));
    }
}

// Passing an object its own buffer must not read memory the call has just cleared.
TEST(Base64, AcceptsItsOwnBuffersAsInput) {
    ZK_Base64 b;
    b.encodeText("foobar");
    // The object's own encoded buffer is decoded into the same object.
    EXPECT_EQ(6u, b.decode(b.encodedData(), b.encodedLength()));
    EXPECT_EQ("foobar", plainOf(b));
    EXPECT_EQ(8u, b.encode(b.plainData(), b.plainLength()));
    EXPECT_STREQ("Zm9vYmFy", b.encodedData());
    // Bytes 3 to 5, "bar", encode to "YmFy".
    EXPECT_EQ(4u, b.encode(b.plainData() + 3, 3));  // an inner part of the plain buffer
    EXPECT_STREQ("YmFy", b.encodedData());
}

TEST(Base64, ReserveClearsAndEmptyObjectReadsAsEmptyText) {
    ZK_Base64 b;
    EXPECT_STREQ("", b.encodedData());
    // A fresh object's plain buffer already reads as an empty text.
    EXPECT_EQ(0, b.plainData()[0]);
    b.encodeText("foobar");
    // Reserving discards the earlier "Zm9vYmFy" and leaves an empty text.
    ASSERT_TRUE(b.reserveEncoded(10));
    EXPECT_EQ(0u, b.encodedLength());
    EXPECT_STREQ("", b.encodedData());
    ASSERT_TRUE(b.reservePlain(9000));  // beyond the first 4,096-byte step
    EXPECT_EQ(0u, b.plainLength());
    // The loop runs through index 9000, so the reserve must give at least one zero byte beyond the
    // requested size.
    for (size_t i = 0; i <= 9000; ++i) ASSERT_EQ(0, b.plainData()[i]) << i;
}

}  // namespace
