/*
 * Tests the cipher that turns a password into lowercase hexadecimal text made of a nonce, the
 * enciphered bytes and a tag, and back again. keyOf builds 32-byte keys from 64 hexadecimal digits
 * through parseCipherKey. The tests check the text length, fresh nonces per call, and that any
 * changed digit, wrong key or malformed text fails with an emptied output. They also cover refused
 * passwords, key parsing with its byte order, and fixed known answers.
 */
#include "config/secret_cipher.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace {

// Repeats one digit 64 times, so every key byte is that digit pair. EXPECT_TRUE records a parse
// failure without ending the test.
CipherKey keyOf(char digit) {
    CipherKey key;
    EXPECT_TRUE(parseCipherKey(std::string(64, digit), &key));
    return key;
}

TEST(SecretCipher, RoundTripsPasswordsOfEveryAllowedLength) {
    const CipherKey key = keyOf('7');
    // Lengths run from 1 up to kSecretMaxChars, and the leading '#' keeps the password from being
    // one repeated character.
    for (size_t length : {size_t{1}, size_t{3}, size_t{4}, size_t{64}, kSecretMaxChars}) {
        SCOPED_TRACE(length);
        std::string plain(length, 'p');
        plain[0] = '#';
        std::string text;
        ASSERT_TRUE(encipherSecret(key, plain, &text));
        // Each byte of nonce, enciphered password and tag becomes two digits, and the enciphered
        // part is as long as the password. For 1 character that gives 2 * (kCipherNonceBytes + 1 +
        // kCipherTagBytes) digits.
        EXPECT_EQ(2 * (kCipherNonceBytes + length + kCipherTagBytes), text.size());
        EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789abcdef"));
        // The password must not show verbatim anywhere in the text.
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
    // The leading 2 * kCipherNonceBytes digits are the nonce, and they must differ between two
    // calls with the same key and password.
    EXPECT_NE(first.substr(0, 2 * kCipherNonceBytes), second.substr(0, 2 * kCipherNonceBytes));
}

TEST(SecretCipher, AnyChangedDigitOrWrongKeyFails) {
    const CipherKey key = keyOf('c');
    std::string text;
    ASSERT_TRUE(encipherSecret(key, "pw-1234", &text));
    for (size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(i);
        std::string changed = text;
        // Flipping one digit between 'f' and '0' changes one nibble of the nonce, the enciphered
        // bytes or the tag, and every position must fail.
        changed[i] = changed[i] == 'f' ? '0' : 'f';
        std::string plain = "stale";
        EXPECT_FALSE(decipherSecret(key, changed, &plain));
        // A failed decipher clears the output even when it held text before.
        EXPECT_EQ("", plain);
    }
    std::string plain;
    EXPECT_FALSE(decipherSecret(keyOf('d'), text, &plain));
    // The built-in key is a third, different key here, so it must fail as well.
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
    // The short case keeps exactly nonce and tag with no enciphered byte, which the one-character
    // minimum rules out. The last case exceeds kSecretMaxTextChars by one byte's two digits.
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
    // The length constructor keeps the embedded NUL, so that string is ten characters long and
    // must be refused rather than cut at the NUL.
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
    // Uppercase and lowercase digits are both accepted, while 63 or 65 digits, a non-hexadecimal
    // digit or an empty string fail.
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
    // Digit pairs map to bytes in order, pair i giving key[i], so key[16] comes from the first
    // pair of the uppercase half.
    ASSERT_TRUE(
        parseCipherKey("000102030405060708090a0b0c0d0e0f"
                       "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF",
                       &key));
    EXPECT_EQ(0x01, key[1]);
    EXPECT_EQ(0x0f, key[15]);
    EXPECT_EQ(0xf0, key[16]);
    EXPECT_EQ(0xff, key[31]);
}

// Values written by the companion tool and stored in configuration files must keep
// opening. Each text was derived without this code, by
// tests/support/derive_known_answers.py: AES-256-GCM of the cryptography package over
// the password with the format's associated text, nonce first and tag last, in the
// hexadecimal word form (whole 4-byte groups as little-endian words, so this table holds
// for little-endian machines only). The first rows use the built-in key.
TEST(SecretCipher, KnownValuesDecipher) {
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the words of the table are in little-endian order";
    }
    struct Case {
        const char* key;
        const char* plain;
        const char* text;
    };
    const Case kCases[] = {
        {"3c90bdc8a05fb21c6124cc7f983e37086fabb83760b1c0a130f37ff54085eddf", "mail-secret",
         "03020100070605040b0a09086f4d059e76fc44cd4b6efd59cbb2dc5e23510154128fd9195c6a51"},
        {"3c90bdc8a05fb21c6124cc7f983e37086fabb83760b1c0a130f37ff54085eddf", "x",
         "a3a2a1a0a7a6a5a4abaaa9a87831b026896e8d6f3f219645c32fd2c5ac"},
        {"00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210",
         "p\xc3\xa4ss w\xc3\xb6rd",
         "ffffffff00000000ffffff7f806d22890bb221935f75e7aa9ae471f933351acb213f770bab8120"},
        {"00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJK"
         "LMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWX",
         "04030201080706050c0b0a0969f7fc35adfb88e4db9e413f9b0bb3ce3a1f0b803ffe2225b802ef6c3e91835a7"
         "15228600070e774ee475eb441a8e9b5afd086fadac3e8bc713000a8853b5e5c37c2aa71efd27465519c886a3f"
         "b3642b6af437c160ec80bea546a97df5339222b82736d3bf994e31161c340ae112ac3ccd96bd72fd6a3bf5358"
         "d46030de8ba39c67bae5f9739ef5db088204e2ece4dc7"},
    };
    // Comparing the first row's parsed key with builtInCipherKey checks that the first rows really
    // use the built-in key.
    CipherKey builtIn;
    ASSERT_TRUE(parseCipherKey(kCases[0].key, &builtIn));
    EXPECT_EQ(builtInCipherKey(), builtIn);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.plain);
        CipherKey key;
        ASSERT_TRUE(parseCipherKey(c.key, &key));
        std::string plain;
        // Each text must open under its own key to exactly the listed password, including
        // multi-byte UTF-8 text and the long row.
        EXPECT_TRUE(decipherSecret(key, c.text, &plain));
        EXPECT_EQ(c.plain, plain);
    }
}

}  // namespace
