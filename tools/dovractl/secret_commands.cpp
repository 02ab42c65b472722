// newkey: a random Config_CipherKey into the set.ini named with -c. encipher: the value
// for SPass_Word (an account) or Mail_spassword (the mail settings), under the key the
// server will use: Config_CipherKey of the set.ini named with -c; without one it
// refuses. sha256: the value for Pass_Word256 when Account_Sha256 is on.
#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#include "client/ctl_secrets.h"
#include "ftp/login_proof.h"
#include "tools/dovractl/ctl_commands.h"
#include "tools/dovractl/password_input.h"

namespace {

int encipher(const CtlArguments& arguments) {
    CipherKey key;
    std::string error;
    if (!cipherKeyFor(arguments.configPath, &key, &error)) {
        fprintf(stderr, "dovractl: %s\n", error.c_str());
        return kExitUsage;
    }
    ZK_PasswordBuffer password;
    std::string value;
    const bool done =
        password.read(false) && encipheredValueFor(key, password.view(), &value, &error);
    OPENSSL_cleanse(key.data(), key.size());
    if (!done) {
        if (!error.empty()) fprintf(stderr, "dovractl: %s\n", error.c_str());
        return kExitUsage;
    }
    printf("%s\n", value.c_str());
    return kExitSuccess;
}

int newKey(const CtlArguments& arguments) {
    std::string error;
    if (!writeNewCipherKey(arguments.configPath, &error)) {
        fprintf(stderr, "dovractl: %s\n", error.c_str());
        return kExitUsage;
    }
    printf(
        "Config_CipherKey written to %s (mode 0600). Encipher the passwords again: values "
        "under the built-in key no longer load once the service restarts.\n",
        arguments.configPath.c_str());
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
    switch (arguments.command) {
        case CTL_NEWKEY:
            return newKey(arguments);
        case CTL_ENCIPHER:
            return encipher(arguments);
        default:
            return sha256Value();
    }
}
