#include "client/ctl_secrets.h"

#include <openssl/crypto.h>

#include <memory>

#include "base/file_ops.h"
#include "base/os_random.h"
#include "base/text_util.h"
#include "config/Settings.h"
#include "config/ZK_IniRW.h"
#include "config/settings_loader.h"

namespace {

constexpr std::string_view kKeySection = "DovraSvrSetStr";
constexpr std::string_view kKeyName = "Config_CipherKey";

const char kNoOwnKey[] =
    " holds no Config_CipherKey; the built-in key would protect nothing. "
    "Make one with: dovractl -c set.ini newkey";

// The key as 64 lower-case hexadecimal digits.
std::string keyText(const CipherKey& key) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * key.size());
    for (uint8_t byte : key) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xf]);
    }
    return text;
}

}  // namespace

bool cipherKeyFor(const std::string& settingsPath, CipherKey* key, std::string* error) {
    if (settingsPath.empty()) {
        *error =
            "the owner's key is needed: name the set.ini that holds Config_CipherKey with -c "
            "(make one with: dovractl -c set.ini newkey); the built-in key would protect "
            "nothing";
        return false;
    }
    auto settings = std::make_unique<Settings>();
    if (!loadSettings(settingsPath, settings.get())) {
        *error = "cannot read " + settingsPath;
        return false;
    }
    if (settings->cipherKeyInvalid) {
        *error = "Config_CipherKey in " + settingsPath + " is not 64 hexadecimal digits";
        return false;
    }
    if (settings->cipherKeyBuiltIn) {
        *error = settingsPath + kNoOwnKey;
        return false;
    }
    *key = settings->cipherKey;
    return true;
}

bool writeNewCipherKey(const std::string& settingsPath, std::string* error) {
    // A file that is there but cannot be read would look empty and be overwritten.
    const int type = pathType(settingsPath.c_str());
    if (type == kPathDirectory ||
        (type == kPathRegularFile && !canAccess(settingsPath.c_str(), true, true))) {
        *error = "cannot read and write " + settingsPath;
        return false;
    }
    ZK_IniRW ini;
    ini.setAutoWrite(false);       // written once, below, after the mode is set
    ini.setTrimTrailing(false);    // every other line goes back exactly as it was
    (void)ini.open(settingsPath);  // a missing or empty file just has no lines yet
    std::string current;
    if (!ini.getString(kKeySection, kKeyName, &current)) current.clear();
    trimString(current);  // the server reads the value with its blanks trimmed
    CipherKey key;
    if (parseCipherKey(current, &key)) {
        OPENSSL_cleanse(key.data(), key.size());
        *error = settingsPath +
                 " already holds a Config_CipherKey; a new one would orphan the values "
                 "enciphered under it";
        return false;
    }
    if (!osRandomBytes(key.data(), key.size())) {
        *error = "the system's random source failed";
        return false;
    }
    std::string text = keyText(key);
    OPENSSL_cleanse(key.data(), key.size());
    // The mode is set before the key is in the file, so it is never readable by others.
    const bool written = makeOwnerOnlyFile(settingsPath.c_str()) &&
                         ini.set(kKeySection, kKeyName, text) && ini.write();
    OPENSSL_cleanse(text.data(), text.size());
    if (!written) {
        *error = "cannot write " + settingsPath;
        return false;
    }
    return true;
}

bool encipheredValueFor(const CipherKey& key, std::string_view password, std::string* value,
                        std::string* error) {
    if (password.empty() || password.size() > kEncipheredPasswordMaxChars) {
        *error = "the server takes 1 to 64 characters here";
        return false;
    }
    if (!encipherSecret(key, password, value)) {
        *error = "the password could not be enciphered";
        return false;
    }
    return true;
}
