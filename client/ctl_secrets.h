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

// The owner's key of the settings file at `settingsPath` (its Config_CipherKey). False,
// with the reason, for an empty path, a file that cannot be read, or one without a key
// of 64 hexadecimal digits: the built-in key ships with the program, so a value under it
// protects nothing, and a value under a key the server does not use would never load.
[[nodiscard]] bool cipherKeyFor(const std::string& settingsPath, CipherKey* key,
                                std::string* error);

// Writes a fresh random key as Config_CipherKey (section DovraSvrSetStr) into the
// settings file at `settingsPath`, creating the file when missing and keeping every
// other line; the file is left readable by its owner alone (0600). Refuses, with the
// reason, a file that already holds a valid key: the values enciphered under it would
// no longer load.
[[nodiscard]] bool writeNewCipherKey(const std::string& settingsPath, std::string* error);

// The enciphered value of a password of 1..64 characters; false, with the reason,
// otherwise.
[[nodiscard]] bool encipheredValueFor(const CipherKey& key, std::string_view password,
                                      std::string* value, std::string* error);
