#include "client/ctl_secrets.h"

#include <memory>

#include "config/Settings.h"
#include "config/settings_loader.h"

bool cipherKeyFor(const std::string& settingsPath, CipherKey* key, std::string* error) {
    if (settingsPath.empty()) {
        *key = builtInCipherKey();
        return true;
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
    *key = settings->cipherKey;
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
