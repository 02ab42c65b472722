/*
 * Tests loadAccounts, which reads myaccount.ini into a fixed table of account slots. It picks
 * slots by section name and applies the login rules to names, passwords, levels and folders. Each
 * test writes the file into a per-test directory and loads it with the built-in settings, which
 * some tests change first (SHA-256 mode, cipher key). Results are read straight from
 * `table.slots`, and the return value counts the accounts loaded.
 */
#include "config/accounts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/secret_cipher.h"
#include "config/settings_loader.h"
#include "config_dir.h"

namespace {

// Slot indices as the test uses them. They match the order of the section list in
// EachSectionFillsItsOwnSlot, where "User_temp" is first and "User_admin" is sixth.
constexpr int kSlotTemp = 0;
constexpr int kSlotGuest = 1;
constexpr int kSlotAdmin = 5;

class Accounts : public ConfigDirTest {
protected:
    // The built-in settings give `settings` its default cipher key and modes. The cipher tests
    // encipher under that key, so it must be in place before any test body runs.
    void SetUp() override {
        ConfigDirTest::SetUp();
        applyBuiltInSettings(&settings);
    }
    // Writes `body` as config/myaccount.ini and loads it.
    int load(const std::string& body) {
        putFile("config/myaccount.ini", body);
        return loadAccounts(at("config/myaccount.ini"), settings, &table);
    }
    const AccountEntry& slot(int index) const { return table.slots[index]; }

    Settings settings;
    AccountTable table;
};

// Most tests check only the admin slot, so this prefixes their lines with an active admin section.
std::string adminSection(const std::string& lines) {
    return "[User_admin]\nActive_Mode=1\n" + lines;
}

TEST_F(Accounts, NamesAndPasswordsFollowTheLoginRules) {
    struct Case {
        const char* label;
        std::string lines;
        std::string wantName;
        std::string wantPassword;
    };
    // The rules shown: a name needs a password, or both end up empty. A ".back" suffix is cut in
    // any case. Names and passwords over 64 characters are refused. A refused name leaves the
    // password, but a refused password empties the name as well.
    const Case kCases[] = {
        {"name and password", "User_Name=alice\nPass_Word=pw\n", "alice", "pw"},
        {"no password: cannot log in", "User_Name=alice\n", "", ""},
        {"backup suffix is cut", "User_Name=alice.BACKup\nPass_Word=pw\n", "alice", "pw"},
        {"backup suffix in any case", "User_Name=al.back\nPass_Word=pw\n", "al", "pw"},
        {"name longer than 64 is refused", "User_Name=" + std::string(65, 'n') + "\nPass_Word=pw\n",
         "", "pw"},
        {"name of exactly 64", "User_Name=" + std::string(64, 'n') + "\nPass_Word=pw\n",
         std::string(64, 'n'), "pw"},
        {"password longer than 64 is refused",
         "User_Name=alice\nPass_Word=" + std::string(65, 'p') + "\n", "", ""},
        {"not active", "Active_Mode=0\nUser_Name=alice\nPass_Word=pw\n", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A later Active_Mode line cannot override the first one, so "not active" puts its
        // own first.
        const std::string body = c.lines.rfind("Active_Mode", 0) == 0 ? "[User_admin]\n" + c.lines
                                                                      : adminSection(c.lines);
        load(body);
        EXPECT_EQ(c.wantName, slot(kSlotAdmin).userName);
        EXPECT_EQ(c.wantPassword, slot(kSlotAdmin).password);
    }
}

TEST_F(Accounts, NamesWithForbiddenCharactersAreRemoved) {
    // Each forbidden character is tried inside an otherwise valid name, and any one of them
    // empties the name. The control name after the loop shows that '-', '_' and '.' are allowed.
    for (char bad : std::string("~\\|!&*/:?@")) {
        SCOPED_TRACE(bad);
        load(adminSection(std::string("User_Name=ad") + bad + "min\nPass_Word=pw\n"));
        EXPECT_STREQ("", slot(kSlotAdmin).userName);
    }
    load(adminSection("User_Name=ad-min_1.x\nPass_Word=pw\n"));
    EXPECT_STREQ("ad-min_1.x", slot(kSlotAdmin).userName);
}

// ':' and '@' are forbidden for ordinary accounts but kept in these two special slots. Both count
// toward the return value of 2.
TEST_F(Accounts, ProxyAndMonitorKeepTheirNames) {
    EXPECT_EQ(2, load("[User_proxy]\nActive_Mode=1\nUser_Name=relay:1\n"
                      "[User_monitor]\nActive_Mode=1\nUser_Name=watch@home\n"));
    EXPECT_STREQ("relay:1", slot(kSlotProxy).userName);
    EXPECT_STREQ("watch@home", slot(kSlotMonitor).userName);
}

TEST_F(Accounts, EachSectionFillsItsOwnSlot) {
    const char* kSections[] = {"User_temp",   "User_guest",  "User_child",
                               "User_parent", "User_friend", "User_admin"};
    std::string body;
    for (const char* section : kSections) {
        // The access level is the body length before the section is appended, so every section
        // gets a different level. That is why the temp and guest levels can be told apart below.
        body += std::string("[") + section + "]\nActive_Mode=1\nUser_Name=n" + section +
                "\nPass_Word=p" + section + "\nAccess_Level=" + std::to_string(body.size()) + "\n";
    }
    EXPECT_EQ(6, load(body));
    for (int i = 0; i < kFirstSpecialSlot; ++i) {
        SCOPED_TRACE(kAccountLayout[i].section);
        EXPECT_EQ("n" + std::string(kAccountLayout[i].section), slot(i).userName);
        EXPECT_EQ("p" + std::string(kAccountLayout[i].section), slot(i).password);
        EXPECT_EQ(kAccountLayout[i].accountNumber, slot(i).accountNumber);
    }
    EXPECT_NE(slot(kSlotTemp).accessLevel, slot(kSlotGuest).accessLevel);
}

TEST_F(Accounts, LevelsAndLimits) {
    struct Case {
        const char* lines;
        int32_t level;
        int32_t outLevel;
        int32_t upload;
        int32_t speed;
        int32_t net;
    };
    // A missing out level gives -1. A speed limit of 104857600 or more is dropped to 0, while
    // 104857599 is kept. Negative level and speed values are kept as written.
    const Case kCases[] = {
        {"", 0, -1, 0, 0, 0},  // out level defaults to -1
        {"Access_Level=3\nAccess_OutLevel=2\nAccess_upload=1\nAccess_speedlimit=104857599\n"
         "Access_nettype=1\n",
         3, 2, 1, 104857599, 1},
        {"Access_speedlimit=104857600\n", 0, -1, 0, 0, 0},  // above the limit: no limit
        {"Access_Level=-2\nAccess_speedlimit=-5\n", -2, -1, 0, -5, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lines);
        load(adminSection(std::string("User_Name=a\nPass_Word=p\n") + c.lines));
        const AccountEntry& e = slot(kSlotAdmin);
        EXPECT_EQ(c.level, e.accessLevel);
        EXPECT_EQ(c.outLevel, e.accessOutLevel);
        EXPECT_EQ(c.upload, e.accessUpload);
        EXPECT_EQ(c.speed, e.speedLimit);
        EXPECT_EQ(c.net, e.netType);
    }
}

// In SHA-256 mode, the Pass_Word256 value replaces the plain password only when it has exactly 64
// hex digits, in either case. Otherwise the account loses both password and name, and the plain
// Pass_Word is not used instead.
TEST_F(Accounts, Sha256ModeKeepsOnlyFullDigests) {
    settings.Account_Sha256 = true;
    const std::string digest = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
    struct Case {
        const char* label;
        std::string value;
        bool kept;
    };
    const Case kCases[] = {
        {"64 hex digits", digest, true},
        {"63 digits", digest.substr(1), false},
        {"65 digits", digest + "0", false},
        {"not hexadecimal", digest.substr(1) + "z", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        load(adminSection("User_Name=admin\nPass_Word=plain\nPass_Word256=" + c.value + "\n"));
        EXPECT_EQ(c.kept ? c.value : "", slot(kSlotAdmin).password);
        EXPECT_EQ(c.kept ? "admin" : "", std::string(slot(kSlotAdmin).userName));
    }
}

TEST_F(Accounts, EncipheredPasswordWinsOverThePlainOne) {
    std::string good;
    std::string tooLong;
    ASSERT_TRUE(encipherSecret(settings.cipherKey, "s3cret", &good));
    ASSERT_TRUE(encipherSecret(settings.cipherKey, std::string(65, 'x'), &tooLong));
    std::string tampered = good;
    // Changes the last character to another value, so the enciphered text no longer deciphers and
    // must be reported as invalid.
    tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
    struct Case {
        const char* label;
        std::string secret;
        const char* plain;
        std::string want;
        bool invalid;
    };
    // An SPass_Word that deciphers wins over Pass_Word. One that fails sets `secretInvalid` and
    // falls back to the plain password, or to nothing when there is none. A value too short to try
    // falls back without the invalid flag.
    const Case kCases[] = {
        {"deciphered", good, "plain", "s3cret", false},
        // Written under the built-in key by the companion tool (see the cipher's tests).
        {"known stored value",
         "03020100070605040b0a09086f4d059e76fc44cd4b6efd59cbb2dc5e23510154128fd9195c6a51", "plain",
         "mail-secret", false},
        {"changed value: the plain one", tampered, "plain", "plain", true},
        {"changed value and no plain one", tampered, nullptr, "", true},
        {"longer than an account password", tooLong, "plain", "plain", true},
        {"too short to try", "abcdef", "plain", "plain", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string lines = "User_Name=admin\nSPass_Word=" + c.secret + "\n";
        if (c.plain) lines += std::string("Pass_Word=") + c.plain + "\n";
        load(adminSection(lines));
        EXPECT_EQ(c.want, slot(kSlotAdmin).password);
        EXPECT_EQ(c.invalid, slot(kSlotAdmin).secretInvalid);
    }
    // A value written under another key does not open.
    ASSERT_TRUE(parseCipherKey(std::string(64, 'e'), &settings.cipherKey));
    load(adminSection("User_Name=admin\nSPass_Word=" + good + "\n"));
    EXPECT_STREQ("", slot(kSlotAdmin).password);
    EXPECT_STREQ("", slot(kSlotAdmin).userName);
}

TEST_F(Accounts, BackupFolderMustBeWritableAndEndsInSlash) {
    putDir("backup");
    // Folders whose paths have exactly 254 and 255 characters.
    const std::string fits = "backup/" + std::string(254 - base().size() - 7, 'f');
    const std::string over = "backup/" + std::string(255 - base().size() - 7, 'o');
    putDir(fits);
    putDir(over);
    ASSERT_EQ(254u, at(fits).size());
    struct Case {
        std::string value;
        std::string want;
    };
    // A folder must exist and have a path of at least 3 and at most 254 characters. Backslashes
    // are turned into slashes, and a final "/" is added when missing.
    const Case kCases[] = {
        {at("backup"), at("backup") + "/"},
        {at("backup") + "/", at("backup") + "/"},
        {root + "\\backup", at("backup") + "/"},  // backslashes become slashes
        {at("missing"), ""},
        {"/b", ""},  // shorter than 3 characters
        {at(fits), at(fits) + "/"},
        {at(over), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        load(adminSection("User_Name=a\nPass_Word=p\nBackup_dir=" + c.value + "\n"));
        EXPECT_EQ(c.want, slot(kSlotAdmin).backupDir);
    }
}

TEST_F(Accounts, MemorySectionEnablesRuntimeAccounts) {
    struct Case {
        const char* lines;
        bool enabled;
        int64_t alive;
    };
    // An alive time of 99 is replaced by 86400, as is a missing one. An inactive memory section
    // also gives 86400, leaves runtime accounts off and leaves the slot's level at 0.
    const Case kCases[] = {
        {"Active_Mode=1\nAccess_alivesecond=3600\n", true, 3600},
        {"Active_Mode=1\nAccess_alivesecond=99\n", true, 86400},
        {"Active_Mode=1\n", true, 86400},
        {"Active_Mode=0\nAccess_alivesecond=3600\n", false, 86400},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lines);
        load(std::string("[User_memory]\n") + c.lines +
             "Access_Level=4\nUser_Name=mem\nPass_Word=pw\n");
        EXPECT_EQ(c.enabled, table.memoryAccountsEnabled);
        EXPECT_EQ(c.alive, table.memoryAliveSeconds);
        EXPECT_EQ(c.enabled ? 4 : 0, slot(kSlotMemory).accessLevel);
        EXPECT_STREQ("", slot(kSlotMemory).userName);  // named only at run time
        EXPECT_STREQ("", slot(kSlotMemory).password);
    }
}

TEST_F(Accounts, ReloadClearsWhatTheFileNoLongerHolds) {
    // The first load fills the admin slot, and the test then sets runtime fields by hand. Loading
    // a missing file must return 0 and clear all of these fields in every slot, while each slot
    // keeps its fixed account number.
    EXPECT_EQ(1, load(adminSection("User_Name=a\nPass_Word=p\nAccess_Level=9\n")));
    table.slots[kSlotAdmin].lastLoginTime = 1234;
    table.slots[kSlotAdmin].savedDir[0] = 'x';
    EXPECT_EQ(0, loadAccounts(at("config/none.ini"), settings, &table));
    for (int i = 0; i < kAccountSlots; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ("", slot(i).userName);
        EXPECT_STREQ("", slot(i).password);
        EXPECT_EQ(0, slot(i).accessLevel);
        EXPECT_EQ(0, slot(i).lastLoginTime);
        EXPECT_STREQ("", slot(i).savedDir);
        EXPECT_EQ(kAccountLayout[i].accountNumber, slot(i).accountNumber);
    }
}

TEST_F(Accounts, RandomBytesLeaveOnlyUsableAccounts) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        // Random bytes come first, then a header for every slot with random lines after it.
        // Whatever the parse makes of them, the checks below must hold: text fields within 64
        // characters, and an ordinary named account always having a password and no forbidden
        // character.
        std::string body = randomBytes(seed, 30000);
        // Sections the random bytes may or may not complete.
        for (const AccountSlotLayout& layout : kAccountLayout) {
            body += "\n[" + std::string(layout.section) + "]\nActive_Mode=1\n" +
                    randomBytes(seed + 100, 300);
        }
        load(body);
        for (int i = 0; i < kAccountSlots; ++i) {
            const AccountEntry& e = slot(i);
            ASSERT_LE(std::strlen(e.userName), 64u);
            ASSERT_LE(std::strlen(e.password), 64u);
            ASSERT_LE(std::strlen(e.respCode), 64u);
            if (i < kFirstSpecialSlot && e.userName[0] != '\0') {
                EXPECT_NE('\0', e.password[0]);
                EXPECT_EQ(std::string::npos, std::string(e.userName).find_first_of("~\\|!&*/:?@"));
            }
        }
    }
}

// ACCOUNT_CHILD is named "Normal", and ACCOUNT_NONE and out-of-range values such as -1 share
// "Unknown".
TEST(AccountKinds, NameEveryKindForMessages) {
    EXPECT_EQ("Admin", accountKindName(ACCOUNT_ADMIN));
    EXPECT_EQ("Guest", accountKindName(ACCOUNT_GUEST));
    EXPECT_EQ("Normal", accountKindName(ACCOUNT_CHILD));
    EXPECT_EQ("Proxy", accountKindName(ACCOUNT_PROXY));
    EXPECT_EQ("Monitor", accountKindName(ACCOUNT_MONITOR));
    EXPECT_EQ("Memory", accountKindName(ACCOUNT_MEMORY));
    EXPECT_EQ("Unknown", accountKindName(ACCOUNT_NONE));
    EXPECT_EQ("Unknown", accountKindName(-1));
}

}  // namespace
