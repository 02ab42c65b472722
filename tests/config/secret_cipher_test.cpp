#include "config/secret_cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

CipherKey keyOf(char digit) {
    CipherKey key;
    EXPECT_TRUE(parseCipherKey(std::string(64, digit), &key));
    return key;
}

TEST(SecretCipher, RoundTripsPasswordsOfEveryAllowedLength) {
    const CipherKey key = keyOf('7');
    for (size_t length : {size_t{1}, size_t{3}, size_t{4}, size_t{64}, kSecretMaxChars}) {
        SCOPED_TRACE(length);
        std::string plain(length, 'p');
        plain[0] = '#';
        std::string text;
        ASSERT_TRUE(encipherSecret(key, plain, &text));
        EXPECT_EQ(2 * (kCipherNonceBytes + length + kCipherTagBytes), text.size());
        EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789abcdef"));
        EXPECT_EQ(std::string::npos, text.find(plain));
        std::string back;
        ASSERT_TRUE(decipherSecret(key, text, &back));
        EXPECT_EQ(plain, back);
    }
}

TEST(SecretCipher, EachValueCarriesAFreshNonce) {
    const CipherKey key = keyOf('1');
    std::string first;
    std::string second;
    ASSERT_TRUE(encipherSecret(key, "same password", &first));
    ASSERT_TRUE(encipherSecret(key, "same password", &second));
    EXPECT_NE(first, second);
    EXPECT_NE(first.substr(0, 2 * kCipherNonceBytes), second.substr(0, 2 * kCipherNonceBytes));
}

TEST(SecretCipher, AnyChangedDigitOrWrongKeyFails) {
    const CipherKey key = keyOf('c');
    std::string text;
    ASSERT_TRUE(encipherSecret(key, "pw-1234", &text));
    for (size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(i);
        std::string changed = text;
        changed[i] = changed[i] == 'f' ? '0' : 'f';
        std::string plain = "stale";
        EXPECT_FALSE(decipherSecret(key, changed, &plain));
        EXPECT_EQ("", plain);
    }
    std::string plain;
    EXPECT_FALSE(decipherSecret(keyOf('d'), text, &plain));
    EXPECT_FALSE(decipherSecret(builtInCipherKey(), text, &plain));
    ASSERT_TRUE(decipherSecret(key, text, &plain));  // the original still opens
}

TEST(SecretCipher, MalformedValuesFail) {
    const CipherKey key = keyOf('2');
    std::string good;
    ASSERT_TRUE(encipherSecret(key, "password", &good));
    struct Case {
        const char* label;
        std::string text;
    };
    const Case kCases[] = {
        {"empty", ""},
        {"odd length", good.substr(1)},
        {"not hexadecimal", std::string(good.size() - 1, '0') + "g"},
        {"one byte short of nonce, text and tag",
         good.substr(0, 2 * (kCipherNonceBytes + kCipherTagBytes))},
        {"truncated tag", good.substr(0, good.size() - 2)},
        {"extended", good + "00"},
        {"longer than any value", std::string(kSecretMaxTextChars + 2, 'a')},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string plain;
        EXPECT_FALSE(decipherSecret(key, c.text, &plain));
        EXPECT_EQ("", plain);
    }
}

TEST(SecretCipher, RefusesPasswordsItCannotCarry) {
    const CipherKey key = keyOf('3');
    const std::string kRefused[] = {"", std::string(kSecretMaxChars + 1, 'x'),
                                    std::string("nul\0inside", 10)};
    for (const std::string& plain : kRefused) {
        SCOPED_TRACE(plain.size());
        std::string text = "stale";
        EXPECT_FALSE(encipherSecret(key, plain, &text));
        EXPECT_EQ("", text);
    }
}

TEST(CipherKeyText, NeedsExactlySixtyFourHexDigits) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case kCases[] = {
        {std::string(64, 'a'), true},        {std::string(32, 'A') + std::string(32, '9'), true},
        {std::string(63, 'a'), false},       {std::string(65, 'a'), false},
        {std::string(63, 'a') + "g", false}, {"", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        CipherKey key = builtInCipherKey();
        EXPECT_EQ(c.ok, parseCipherKey(c.text, &key));
        if (!c.ok) {
            EXPECT_EQ(builtInCipherKey(), key);  // untouched on failure
        }
    }
    CipherKey key;
    ASSERT_TRUE(
        parseCipherKey("000102030405060708090a0b0c0d0e0f"
                       "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF",
                       &key));
    EXPECT_EQ(0x01, key[1]);
    EXPECT_EQ(0x0f, key[15]);
    EXPECT_EQ(0xf0, key[16]);
    EXPECT_EQ(0xff, key[31]);
}

}  // namespace
