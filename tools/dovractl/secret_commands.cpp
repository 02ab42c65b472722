// encipher: the value for SPass_Word (an account) or Mail_spassword (the mail settings),
// under the key the server will use: Config_CipherKey of the set.ini named with -c, or
// the built-in key. sha256: the value for Pass_Word256 when Account_Sha256 is on.
#include <openssl/crypto.h>

#include <cstdio>
#include <memory>
#include <string>

#include "config/Settings.h"
#include "config/secret_cipher.h"
#include "config/settings_loader.h"
#include "ftp/login_proof.h"
#include "tools/dovractl/ctl_commands.h"
#include "tools/dovractl/password_input.h"

namespace {

// The server reads at most this many characters from an enciphered account password.
constexpr size_t kEncipherMaxChars = 64;

// The key of the named settings file; false (with a message) when the file cannot be
// read or names a malformed key, since a value under the wrong key would not load.
bool keyFromSettings(const std::string& path, CipherKey* key) {
    if (path.empty()) {
        *key = builtInCipherKey();
        return true;
    }
    auto settings = std::make_unique<Settings>();
    if (!loadSettings(path, settings.get())) {
        fprintf(stderr, "dovractl: cannot read %s\n", path.c_str());
        return false;
    }
    if (settings->cipherKeyInvalid) {
        fprintf(stderr, "dovractl: Config_CipherKey in %s is not 64 hexadecimal digits\n",
                path.c_str());
        return false;
    }
    *key = settings->cipherKey;
    return true;
}

int encipher(const CtlArguments& arguments) {
    CipherKey key;
    if (!keyFromSettings(arguments.configPath, &key)) return kExitUsage;
    ZK_PasswordBuffer password;
    if (!password.read(false)) return kExitUsage;
    if (password.view().size() > kEncipherMaxChars) {
        fprintf(stderr, "dovractl: the server takes at most %zu characters here\n",
                kEncipherMaxChars);
        return kExitUsage;
    }
    std::string value;
    const bool done = encipherSecret(key, password.view(), &value);
    OPENSSL_cleanse(key.data(), key.size());
    if (!done) {
        fprintf(stderr, "dovractl: the password could not be enciphered\n");
        return kExitUsage;
    }
    printf("%s\n", value.c_str());
    return kExitSuccess;
}

int sha256Value() {
    ZK_PasswordBuffer password;
    if (!password.read(false)) return kExitUsage;
    ProofText value;
    if (!accountSha256Value(password.view(), &value)) {
        fprintf(stderr, "dovractl: the value could not be computed\n");
        return kExitUsage;
    }
    printf("%s\n", value.text);
    return kExitSuccess;
}

}  // namespace

int runSecretCommand(const CtlArguments& arguments) {
    return arguments.command == CTL_ENCIPHER ? encipher(arguments) : sha256Value();
}
