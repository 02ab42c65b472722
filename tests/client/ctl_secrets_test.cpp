#include "client/ctl_secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "config/accounts.h"
#include "config/config_dir.h"
#include "config/settings_loader.h"
#include "ftp/login_proof.h"

namespace {

constexpr const char* kOwnKey = "00112233445566778899aabbccddeeff0123456789abcdef0123456789ABCDEF";
constexpr int kAdminSlot = 5;

class CtlSecrets : public ConfigDirTest {
protected:
    void writeSettings(const std::string& setLines, const std::string& key) {
        putFile("config/set.ini", "[DovraSvrSet]\n" + setLines + "[DovraSvrSetStr]\n" +
                                      (key.empty() ? "" : "Config_CipherKey=" + key + "\n"));
    }
    // Loads the settings and the admin account the way the server's start does.
    std::string loadAdminPassword(const std::string& accountLines, bool* invalid = nullptr) {
        putFile("config/myaccount.ini",
                "[User_admin]\nActive_Mode=1\nUser_Name=admin\n" + accountLines);
        Settings settings;
        (void)loadSettings(at("config/set.ini"), base(), &settings);
        AccountTable table;
        (void)loadAccounts(at("config/myaccount.ini"), settings, &table);
        if (invalid != nullptr) *invalid = table.slots[kAdminSlot].secretInvalid;
        return table.slots[kAdminSlot].password;
    }
};

TEST_F(CtlSecrets, EncipheredValueLoadsAsThePasswordUnderTheSameKey) {
    struct Case {
        const char* label;
        std::string key;  // Config_CipherKey in set.ini; empty: none
        bool withSettingsPath;
    };
    const Case kCases[] = {
        {"own key named in set.ini", kOwnKey, true},
        {"set.ini without a key: the built-in key", "", true},
        {"no set.ini given: the built-in key", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        writeSettings("", c.key);
        CipherKey key;
        std::string error;
        ASSERT_TRUE(cipherKeyFor(c.withSettingsPath ? at("config/set.ini") : "", &key, &error))
            << error;
        for (const std::string& password : {std::string("p"), std::string("pass word!"),
                                            std::string(kEncipheredPasswordMaxChars, 'x')}) {
            std::string value;
            ASSERT_TRUE(encipheredValueFor(key, password, &value, &error)) << error;
            EXPECT_EQ(std::string::npos, value.find(password));
            EXPECT_EQ(password, loadAdminPassword("SPass_Word=" + value + "\n"));
        }
    }
}

TEST_F(CtlSecrets, ValueUnderAnotherKeyDoesNotLoad) {
    writeSettings("", kOwnKey);
    std::string value, error;
    ASSERT_TRUE(encipheredValueFor(builtInCipherKey(), "secret", &value, &error));
    bool invalid = false;
    EXPECT_EQ("", loadAdminPassword("SPass_Word=" + value + "\n", &invalid));
    EXPECT_TRUE(invalid);
}

TEST_F(CtlSecrets, RefusesWhatTheServerCouldNotLoad) {
    CipherKey key;
    std::string error, value;
    EXPECT_FALSE(cipherKeyFor(at("config/missing.ini"), &key, &error));
    EXPECT_FALSE(error.empty());
    writeSettings("", "0011");
    error.clear();
    EXPECT_FALSE(cipherKeyFor(at("config/set.ini"), &key, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(encipheredValueFor(builtInCipherKey(), "", &value, &error));
    EXPECT_FALSE(encipheredValueFor(
        builtInCipherKey(), std::string(kEncipheredPasswordMaxChars + 1, 'x'), &value, &error));
}

TEST_F(CtlSecrets, Sha256ValueIsTheStoredPasswordOfAccountSha256) {
    writeSettings("Account_Sha256=1\n", "");
    ProofText value;
    ASSERT_TRUE(accountSha256Value("pw of admin", &value));
    const std::string stored =
        loadAdminPassword("Pass_Word=ignored\nPass_Word256=" + std::string(value.view()) + "\n");
    EXPECT_EQ(value.view(), stored);
    EXPECT_TRUE(plainPasswordMatches(stored, true, "pw of admin"));
    EXPECT_FALSE(plainPasswordMatches(stored, true, "ignored"));
}

}  // namespace
