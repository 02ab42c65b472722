/*
 * Checks the secret commands against the server's own loaders. A value enciphered under the key
 * from set.ini must come back as the admin password when the server loads the account file. newkey
 * must write a fresh key while keeping the other lines, and the account SHA-256 value must match
 * the plain password. The fixture uses ConfigDirTest's putFile, at, base, readAll and root to
 * write and read files under a test folder. Each round trip runs loadSettings and then
 * loadAccounts, in that order, because the account loader takes the loaded settings and, with
 * them, the key.
 */
#include "client/ctl_secrets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/accounts.h"
#include "config/config_dir.h"
#include "config/settings_loader.h"
#include "ftp/login_proof.h"

namespace {

// A well-formed key of 64 hex digits that is not the built-in one, used wherever the owner's key
// is needed.
constexpr const char* kOwnKey = "00112233445566778899aabbccddeeff0123456789abcdef0123456789ABCDEF";
// Index in table.slots where the admin account loads; every password and flag read below uses it.
constexpr int kAdminSlot = 5;

class CtlSecrets : public ConfigDirTest {
protected:
    // Writes set.ini with the settings section plus setLines, and a string section that holds
    // Config_CipherKey only when key is not empty. An empty key therefore means no key line at
    // all.
    void writeSettings(const std::string& setLines, const std::string& key) {
        putFile("config/set.ini", "[DovraSvrSet]\n" + setLines + "[DovraSvrSetStr]\n" +
                                      (key.empty() ? "" : "Config_CipherKey=" + key + "\n"));
    }
    // Loads the settings and the admin account the way the server's start does.
    std::string loadAdminPassword(const std::string& accountLines, bool* invalid = nullptr) {
        // The account file is rewritten on each call with an active admin account and the given
        // password lines. The load results are cast away, so a secret that fails to load shows up
        // only as an empty password and, when asked for, the secretInvalid flag.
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
    writeSettings("", kOwnKey);
    CipherKey key;
    std::string error;
    ASSERT_TRUE(cipherKeyFor(at("config/set.ini"), &key, &error)) << error;
    // The set includes the longest allowed password, kEncipheredPasswordMaxChars characters; one
    // more character is refused in RefusesWhatTheServerCouldNotLoad.
    for (const std::string& password : {std::string("p"), std::string("pass word!"),
                                        std::string(kEncipheredPasswordMaxChars, 'x')}) {
        std::string value;
        ASSERT_TRUE(encipheredValueFor(key, password, &value, &error)) << error;
        // The stored value must not hold the password as it was typed.
        EXPECT_EQ(std::string::npos, value.find(password));
        EXPECT_EQ(password, loadAdminPassword("SPass_Word=" + value + "\n"));
    }
}

// The built-in key ships with the program: a value under it protects nothing, so the
// tool refuses to write one and says what to do instead.
TEST_F(CtlSecrets, EncipherRefusesWithoutTheOwnersKey) {
    struct Case {
        const char* label;
        const char* settings;  // set.ini content; null: no -c given
        const char* hint;      // part of the reason
    };
    // With no -c, no key line or an empty key, the reason points to newkey. A key of the wrong
    // length gets a reason that mentions the 64 hex digit rule instead.
    const Case kCases[] = {
        {"no settings file given", nullptr, "newkey"},
        {"set.ini without a key", "[DovraSvrSet]\nLog_Level=1\n", "newkey"},
        {"set.ini with an empty key", "[DovraSvrSetStr]\nConfig_CipherKey=\n", "newkey"},
        {"set.ini with a short key", "[DovraSvrSetStr]\nConfig_CipherKey=0011\n", "64 hex"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        if (c.settings != nullptr) putFile("config/set.ini", c.settings);
        CipherKey key;
        std::string error;
        EXPECT_FALSE(cipherKeyFor(c.settings != nullptr ? at("config/set.ini") : "", &key, &error));
        EXPECT_NE(std::string::npos, error.find(c.hint)) << error;
    }
}

// newkey writes a key the server loads, keeps every other line and leaves the file to
// its owner, whether set.ini was there before or not.
TEST_F(CtlSecrets, NewKeyWritesARandomKeyTheServerUsesAndKeepsTheRest) {
    struct Case {
        const char* label;
        const char* before;  // null: no set.ini yet
    };
    // The cases run in order in the same folder. Each removes set.ini first and may write a
    // starting file with mode 0644, so the 0600 check shows that newkey tightens the mode as well
    // as setting it on a new file.
    const Case kCases[] = {
        {"no set.ini yet", nullptr},
        {"other settings and comments",
         "; owner's notes\n[DovraSvrSet]\nLog_Level=7  \n"
         "[DovraSvrSetStr]\nStr_TimerHour=3\n"},
        {"an empty key line", "[DovraSvrSetStr]\nConfig_CipherKey=\nStr_TimerHour=3\n"},
        {"a malformed key", "[DovraSvrSetStr]\nConfig_CipherKey=xyz\n"},
    };
    std::string previousKey;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(at("config/set.ini"));
        if (c.before != nullptr) {
            putFile("config/set.ini", c.before);
            std::filesystem::permissions(at("config/set.ini"), std::filesystem::perms(0644));
        }
        std::string error;
        ASSERT_TRUE(writeNewCipherKey(at("config/set.ini"), &error)) << error;

        // Only the permission bits are compared, and 0600 leaves the file readable and writable by
        // its owner alone.
        EXPECT_EQ(std::filesystem::perms(0600),
                  std::filesystem::status(at("config/set.ini")).permissions() &
                      std::filesystem::perms::all);
        Settings settings;
        ASSERT_TRUE(loadSettings(at("config/set.ini"), base(), &settings));
        // The new key must load as an owner's key that is valid and differs from the built-in one.
        EXPECT_FALSE(settings.cipherKeyBuiltIn);
        EXPECT_FALSE(settings.cipherKeyInvalid);
        EXPECT_NE(builtInCipherKey(), settings.cipherKey);
        // previousKey carries over between cases, so two runs that wrote the same key would fail
        // here.
        EXPECT_NE(previousKey, settings.Config_CipherKey);  // random, not a fixed value
        previousKey = settings.Config_CipherKey;
        const std::string after = readAll("config/set.ini");
        // Only the case with other settings checks that its comment, its trailing blanks and its
        // lines come through unchanged and still load.
        if (c.before != nullptr && std::string(c.before).find("Log_Level") != std::string::npos) {
            EXPECT_NE(std::string::npos, after.find("; owner's notes\n")) << after;
            EXPECT_NE(std::string::npos, after.find("Log_Level=7  \n")) << after;
            EXPECT_NE(std::string::npos, after.find("Str_TimerHour=3\n")) << after;
            EXPECT_EQ(7, settings.Log_Level);
        }

        // The new key must also carry a password through the account loader and back.
        CipherKey key;
        ASSERT_TRUE(cipherKeyFor(at("config/set.ini"), &key, &error)) << error;
        std::string value;
        ASSERT_TRUE(encipheredValueFor(key, "pw after newkey", &value, &error)) << error;
        EXPECT_EQ("pw after newkey", loadAdminPassword("SPass_Word=" + value + "\n"));
    }
}

TEST_F(CtlSecrets, NewKeyKeepsAKeyAlreadyThere) {
    const std::string before = std::string("[DovraSvrSetStr]\nConfig_CipherKey=") + kOwnKey + "\n";
    putFile("config/set.ini", before);
    std::string error;
    // A valid key that is already there is not replaced: newkey fails, says so with "already" and
    // leaves the file byte for byte as it was.
    EXPECT_FALSE(writeNewCipherKey(at("config/set.ini"), &error));
    EXPECT_NE(std::string::npos, error.find("already")) << error;
    EXPECT_EQ(before, readAll("config/set.ini"));
    // A path that names a folder is refused as well.
    EXPECT_FALSE(writeNewCipherKey(root, &error));  // a folder, not a file
}

// Values under the built-in key still load, but the server is told so that it can warn.
TEST_F(CtlSecrets, AValueUnderTheBuiltInKeyLoadsAndIsMarked) {
    std::string value, error;
    ASSERT_TRUE(encipheredValueFor(builtInCipherKey(), "old secret", &value, &error));
    struct Case {
        const char* label;
        std::string key;
        bool loads;
        bool marked;
    };
    // Loading depends on the key set.ini holds. No key, or a malformed one, falls back to the
    // built-in key, so the value loads and is marked. Under the owner's key the value does not
    // load.
    const Case kCases[] = {
        {"no key: the built-in one", "", true, true},
        {"a malformed key: the built-in one", "0011", true, true},
        {"the owner's key", kOwnKey, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        writeSettings("", c.key);
        putFile("config/myaccount.ini",
                "[User_admin]\nActive_Mode=1\nUser_Name=admin\nSPass_Word=" + value + "\n");
        Settings settings;
        (void)loadSettings(at("config/set.ini"), base(), &settings);
        AccountTable table;
        (void)loadAccounts(at("config/myaccount.ini"), settings, &table);
        // When the key does not match, the password comes back empty.
        EXPECT_EQ(c.loads ? "old secret" : "", std::string(table.slots[kAdminSlot].password));
        EXPECT_EQ(c.marked, table.slots[kAdminSlot].secretBuiltInKey);
    }
}

TEST_F(CtlSecrets, ValueUnderAnotherKeyDoesNotLoad) {
    writeSettings("", kOwnKey);
    std::string value, error;
    ASSERT_TRUE(encipheredValueFor(builtInCipherKey(), "secret", &value, &error));
    bool invalid = false;
    // The mismatch is also reported through secretInvalid, not only by the empty password.
    EXPECT_EQ("", loadAdminPassword("SPass_Word=" + value + "\n", &invalid));
    EXPECT_TRUE(invalid);
}

TEST_F(CtlSecrets, RefusesWhatTheServerCouldNotLoad) {
    CipherKey key;
    std::string error, value;
    // A missing settings file and a malformed key both refuse with a reason. Enciphering then
    // refuses an empty password and one longer than kEncipheredPasswordMaxChars.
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
    // Account_Sha256=1 with no key line.
    writeSettings("Account_Sha256=1\n", "");
    ProofText value;
    ASSERT_TRUE(accountSha256Value("pw of admin", &value));
    // With Account_Sha256 set, Pass_Word256 is used and Pass_Word is ignored, so the loaded
    // password is the value itself.
    const std::string stored =
        loadAdminPassword("Pass_Word=ignored\nPass_Word256=" + std::string(value.view()) + "\n");
    EXPECT_EQ(value.view(), stored);
    // plainPasswordMatches with true compares a typed password against that stored value: the
    // right password matches and the ignored Pass_Word does not.
    EXPECT_TRUE(plainPasswordMatches(stored, true, "pw of admin"));
    EXPECT_FALSE(plainPasswordMatches(stored, true, "ignored"));
}

}  // namespace
