/*
 * Checks the SHA-256 and SHA-512 helpers against known digests of three messages, one of them
 * empty. It also checks that toHexLower writes each byte as two lower-case hex digits, and that a
 * null pointer with length zero hashes like the empty message.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// FIPS 180-2 examples.
TEST(Digest, Sha256AndSha512MatchPublishedValues) {
    // Each case pairs a message with its expected digests in lower-case hex, so every comparison
    // also goes through toHexLower.
    struct Case {
        const char* text;
        const char* sha256;
        const char* sha512;
    };
    const Case kCases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
         "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        Sha256Bytes d256;
        Sha512Bytes d512;
        // std::strlen leaves out the terminator, so only the message bytes are hashed and the
        // empty message hashes zero bytes.
        ASSERT_TRUE(sha256Of(c.text, std::strlen(c.text), &d256));
        ASSERT_TRUE(sha512Of(c.text, std::strlen(c.text), &d512));
        EXPECT_EQ(c.sha256, toHexLower(d256.data(), d256.size()));
        EXPECT_EQ(c.sha512, toHexLower(d512.data(), d512.size()));
    }
    Sha256Bytes fromNull;
    ASSERT_TRUE(sha256Of(nullptr, 0, &fromNull));  // an empty message may come as null
    // kCases[1] is the empty message, so the null input must give exactly its digest.
    EXPECT_EQ(kCases[1].sha256, toHexLower(fromNull.data(), fromNull.size()));
}

TEST(Digest, HexIsTwoLowerCaseDigitsPerByte) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    // 0x0f must come out as "0f" with its leading zero, and a length of zero gives the empty
    // string.
    EXPECT_EQ("000fa0ff5c", toHexLower(bytes, sizeof(bytes)));
    EXPECT_EQ("", toHexLower(bytes, 0));
}

}  // namespace
