/*
 * Checks md5Of and the streaming ZK_Md5 context against fixed digests and against OpenSSL's
 * EVP_Digest as a reference. The random tests sweep every length up to 300 bytes and a few long
 * inputs. They then feed the same 5000 bytes in random piece sizes through one reused context.
 */
#include "base/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "base/digest.h"

namespace {

// Hashes in one call and prints the digest as lowercase hex so it compares directly with the
// expected strings.
std::string md5Hex(const std::string& data) {
    uint8_t digest[kMd5Bytes];
    md5Of(data.data(), data.size(), digest);
    return toHexLower(digest, sizeof(digest));
}

std::string opensslMd5Hex(const std::string& data) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // On failure the reference yields an empty string, which can never equal a 32-digit digest, so
    // the test fails rather than passing silently.
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) != 1) return "";
    return toHexLower(digest, len);
}

TEST(Md5, MatchesRfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.digest, md5Hex(c.text));
    }
}

// Lengths around the 56- and 64-byte padding boundaries are where MD5 code goes wrong.
TEST(Md5, AgreesWithOpensslOnRandomInputs) {
    std::mt19937 rng(1321);
    // Each length from 0 to 300 is hashed, so the 55/56/64-byte edges are crossed several times
    // over.
    for (size_t n = 0; n <= 300; ++n) {
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        ASSERT_EQ(opensslMd5Hex(data), md5Hex(data)) << n << " bytes";
    }
    // Longer inputs run through many 64-byte blocks; 65537 is one past 2^16.
    for (size_t n : {1000u, 4096u, 65537u, 1000000u}) {
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        EXPECT_EQ(opensslMd5Hex(data), md5Hex(data)) << n << " bytes";
    }
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdateAndContextRestarts) {
    std::mt19937 rng(7);
    std::string data(5000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::string want = opensslMd5Hex(data);
    ZK_Md5 md5;
    for (int round = 0; round < 20; ++round) {
        // The same context is reused for 20 rounds, so md5Init must fully reset the state left by
        // the previous md5Final.
        md5.md5Init();
        size_t pos = 0;
        while (pos < data.size()) {
            // Pieces run from 0 to 129 bytes and are cut at the end of the data, so splits fall at
            // every offset within a block.
            const size_t piece = std::min<size_t>(rng() % 130, data.size() - pos);
            md5.md5Update(data.data() + pos, piece);  // pieces of 0 bytes included
            pos += piece;
        }
        uint8_t digest[kMd5Bytes];
        md5.md5Final(digest);
        ASSERT_EQ(want, toHexLower(digest, sizeof(digest))) << "round " << round;
    }
}

}  // namespace
