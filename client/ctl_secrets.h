// The password values the companion tool writes into the configuration files:
// SPass_Word (an account) and Mail_spassword (the mail settings), enciphered under the
// key the server will load, and Pass_Word256 for Account_Sha256 (ftp/login_proof.h).
// Thread contract: no shared state. Reads the settings file, so never under a lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config/secret_cipher.h"

// The server reads at most this many characters from an enciphered password.
constexpr size_t kEncipheredPasswordMaxChars = 64;

// The key of the settings file at `settingsPath` (its Config_CipherKey, or the built-in
// key when it names none), or the built-in key for an empty path. False, with the
// reason, when the file cannot be read or its key is malformed: a value under a key the
// server does not use would never load.
[[nodiscard]] bool cipherKeyFor(const std::string& settingsPath, CipherKey* key,
                                std::string* error);

// The enciphered value of a password of 1..64 characters; false, with the reason,
// otherwise.
[[nodiscard]] bool encipheredValueFor(const CipherKey& key, std::string_view password,
                                      std::string* value, std::string* error);
