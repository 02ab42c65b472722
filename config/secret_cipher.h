// Enciphers and deciphers the passwords that configuration files hold in enciphered
// form (SPass_Word of an account, Mail_spassword of the mail settings), so that a
// copied file does not show them in plain text. AES-256-GCM through OpenSSL: each value
// carries its own random 12-byte nonce and a 16-byte tag, so a changed character or a
// wrong key is detected instead of yielding a wrong password.
// Value text: the hexadecimal word form (base/hex_words.h) of nonce, ciphertext, tag.
// The key is a setting (Config_CipherKey, 64 hexadecimal digits) with a built-in value
// that ships with the program and so protects nothing: the server still reads values
// under it (and warns), while the companion tool writes values under the owner's key only.
// Thread contract: no shared state; callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kCipherKeyBytes = 32;
constexpr size_t kCipherNonceBytes = 12;
constexpr size_t kCipherTagBytes = 16;
constexpr size_t kSecretMaxChars = 128;  // the longest password a value carries
// The longest value text: every byte of nonce, ciphertext and tag as two digits.
constexpr size_t kSecretMaxTextChars = 2 * (kCipherNonceBytes + kSecretMaxChars + kCipherTagBytes);

using CipherKey = std::array<uint8_t, kCipherKeyBytes>;

// The key used when the setting is missing or malformed.
const CipherKey& builtInCipherKey();

// Reads a key written as exactly 64 hexadecimal digits (either case).
[[nodiscard]] bool parseCipherKey(std::string_view hex, CipherKey* key);

// Enciphers a password of 1..128 characters without NUL under a fresh random nonce.
// False when the password is refused or the random source or cipher fails.
[[nodiscard]] bool encipherSecret(const CipherKey& key, std::string_view plain, std::string* text);

// Deciphers a value; false (and *plain empty) when the text is malformed, the key is
// wrong, the value was changed, or the result is not a password of 1..128 characters
// without NUL.
[[nodiscard]] bool decipherSecret(const CipherKey& key, std::string_view text, std::string* plain);
