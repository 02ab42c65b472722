// The logins against a running server, driven through the client library the way the
// companion tool drives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ftp/login_proof.h"
#include "ftp/visitor_lists.h"
#include "login_server_fixture.h"

namespace {

using login_test::kAdminName;
using login_test::kAdminPassword;
using login_test::kCodeServer;
using login_test::kGuestName;
using login_test::kGuestPassword;
using login_test::LoginServer;

// One row per login form: `label` names the row in failure traces, `method` picks the form the
// client library speaks, `clientSalt` is passed through unchanged (0 in the rows without a salt),
// and `ipv6` selects the loopback address and port of that family.
struct MethodCase {
    const char* label;
    LoginMethod method;
    uint64_t clientSalt;
    bool ipv6;
};
// Twelve rows: every form over IPv4, with salted and IPv6 variants of the SHA-256, PAS6 and PASA
// forms; each test that loops over this table runs every row on its own connection.
const MethodCase kMethods[] = {
    {"plain PASS", LOGIN_PASS_PLAIN, 0, false},
    {"PASS SHA-256 proof", LOGIN_PASS_SHA256, 0, false},
    {"PASS SHA-256 proof with a client salt", LOGIN_PASS_SHA256, 0x5eed, false},
    {"PASS SHA-256 proof over IPv6", LOGIN_PASS_SHA256, 0, true},
    {"PASS MD5 proof M1", LOGIN_PASS_M1, 0, false},
    {"PASS MD5 proof M2", LOGIN_PASS_M2, 0, false},
    {"PASS MD5 proof M3", LOGIN_PASS_M3, 0, false},
    {"PAS5", LOGIN_PAS5, 0, false},
    {"PAS6", LOGIN_PAS6, 0, false},
    {"PAS6 with a client salt over IPv6", LOGIN_PAS6, 0x77, true},
    {"PASA", LOGIN_PASA, 0, false},
    {"PASA with a client salt", LOGIN_PASA, 0xabc, false},
};

// What each command answers to a successful login of `admin`, at level `level`.
std::string successReply(const ZK_DovraFtpSvr& server, LoginMethod method, bool ipv6, int level,
                         bool admin) {
    // Every expected reply fits in 200 bytes; `snprintf` would cut a longer one, and the
    // comparison would then fail.
    char text[200];
    // The ports are read back from the running server, so they match the free ports that
    // `startServer` wrote into set.ini.
    const Settings& s = server.settings;
    switch (method) {
        // PAS5 and PAS6 share one form, with the level and the admin flag after a bar; admin at
        // level 9 gives "230 Login OK |9 1\r\n".
        case LOGIN_PAS5:
        case LOGIN_PAS6:
            snprintf(text, sizeof(text), "230 Login OK |%d %d\r\n", level, admin ? 1 : 0);
            break;
        // PASA reports the level, the admin flag, the fixed data port and the HTTP port in
        // lowercase hex (port 8080 would read "1f90"), then the literal "0 0 1", the Joint_Eccmode
        // flag, and, after the bar, the loopback address of the family used.
        case LOGIN_PASA:
            snprintf(text, sizeof(text), "230 %d %d %x %x 0 0 1 %d|%s\r\n", level, admin ? 1 : 0,
                     ipv6 ? s.Port_FixDataConnectIPV6 : s.Port_FixDataConnect,
                     ipv6 ? s.Http_serviceportipv6 : s.Http_serviceport, s.Joint_Eccmode ? 1 : 0,
                     ipv6 ? "::1" : "127.0.0.1");
            break;
        // Plain PASS and the SHA-256 and MD5 proofs report only the admin flag, in parentheses.
        default:
            snprintf(text, sizeof(text), "230 Login OK (%d)\r\n", admin ? 1 : 0);
            break;
    }
    return text;
}

TEST_F(LoginServer, EveryLoginFormLogsInWithTheRightPassword) {
    startServer("", standardAccounts());
    for (const MethodCase& c : kMethods) {
        SCOPED_TRACE(c.label);
        // The level passed below is 9 for admin and 1 for guest, matching the Access_Level lines
        // in `standardAccounts`.
        for (bool admin : {true, false}) {
            auto client = connect(c.ipv6);
            FtpReply reply;
            loginWith(*client, admin ? kAdminName : kGuestName,
                      admin ? kAdminPassword : kGuestPassword, c.method, &reply, c.clientSalt);
            EXPECT_EQ(successReply(*server, c.method, c.ipv6, admin ? 9 : 1, admin), reply.text);
            EXPECT_TRUE(isLoggedIn(*client));
            // Once the session is logged in, a further PASS is refused with 450 rather than
            // starting a second login.
            EXPECT_EQ(450, client->command("PASS again", &reply));
            EXPECT_EQ("450 Error login\r\n", reply.text);
        }
    }
}

// The wrong password differs from the right one only in the case of its last letter, so each of
// these refusals also shows that passwords are compared case-sensitively.
TEST_F(LoginServer, WrongPasswordOrProofEndsTheSessionWithLoginFailed) {
    startServer("", standardAccounts());
    for (const MethodCase& c : kMethods) {
        SCOPED_TRACE(c.label);
        auto client = connect(c.ipv6);
        FtpReply reply;
        EXPECT_EQ(550,
                  loginWith(*client, kAdminName, "Adm1n pasS", c.method, &reply, c.clientSalt));
        EXPECT_EQ("550 Login failed\r\n", reply.text);
        EXPECT_TRUE(client->waitClosed());
        // The firewall counts each failure; a success clears the count again.
        auto next = connect(c.ipv6);
        // This plain login on a fresh connection follows every failure, so failures from one row
        // never add up with those from the next.
        EXPECT_EQ(230, loginWith(*next, kAdminName, kAdminPassword, LOGIN_PASS_PLAIN, &reply));
    }
}

// Each proof is built with makeProof from the serial, server salt and nonce of a 331 announcement,
// with client salt 0.
TEST_F(LoginServer, ProofForAnotherUserOrSessionIsRefused) {
    startServer("", standardAccounts());
    // A proof made with the values of a previous session does not open a new one.
    auto first = connect();
    FtpReply reply;
    ASSERT_EQ(331, first->command("USER admin", &reply));
    LoginAnnouncement old;
    ASSERT_TRUE(parseLoginAnnouncement(reply.text, &old));
    ProofText proof;
    ASSERT_TRUE(makeProof(PROOF_SHA256, kAdminPassword, {old.serial, old.serverSalt, old.nonce, 0},
                          &proof));
    // The second session announces its own values, so the proof made from the first session's
    // values does not match them.
    auto second = connect();
    ASSERT_EQ(331, second->command("USER admin", &reply));
    EXPECT_EQ(550, second->command("PASS " + std::string(proof.view()), &reply));
    EXPECT_TRUE(second->waitClosed());
    // The admin's proof under the guest's name matches no account.
    ASSERT_EQ(331, first->command("USER guest", &reply));
    LoginAnnouncement now;
    ASSERT_TRUE(parseLoginAnnouncement(reply.text, &now));
    ASSERT_TRUE(makeProof(PROOF_SHA256, kAdminPassword, {now.serial, now.serverSalt, now.nonce, 0},
                          &proof));
    EXPECT_EQ(550, first->command("PASS " + std::string(proof.view()), &reply));
}

TEST_F(LoginServer, EnhancedLoginNeedsCodeServerAndTheSessionKey) {
    startServer("", standardAccounts());
    auto client = connect();
    FtpReply reply;
    // With the right Code_Server, the enhanced login answers 231 with level 9 and the admin flag;
    // off by one, it fails like a wrong password and the server closes the connection.
    EXPECT_EQ(231, loginEnhanced(*client, kAdminName, kAdminPassword, kCodeServer, &reply));
    EXPECT_EQ("231 Enhanced login OK |9 1\r\n", reply.text);
    EXPECT_TRUE(isLoggedIn(*client));
    EXPECT_EQ(450, client->command("MKEY", &reply));
    EXPECT_EQ("450 Error already login\r\n", reply.text);

    auto wrong = connect();
    EXPECT_EQ(550, loginEnhanced(*wrong, kAdminName, kAdminPassword, kCodeServer + 1, &reply));
    EXPECT_EQ("550 Login failed\r\n", reply.text);
    EXPECT_TRUE(wrong->waitClosed());

    // An argument of 66 characters is too short to be ours: closed without a word.
    auto shortArgument = connect();
    // No reply is read here; the test only checks that the server drops the connection.
    EXPECT_TRUE(shortArgument->sendLine("AUTL admin " + std::string(55, 'a')));
    EXPECT_TRUE(shortArgument->waitClosed());
}

TEST_F(LoginServer, BackupSuffixSelectsBackupModeForAccountsWithABackupFolder) {
    // BackupHash_Mode and FtpHash_Mode are given different values (2 and 1), so the hash mode
    // announced in the 331 reply shows which kind of login the server chose.
    startServer("BackupHash_Mode=2\nFtpHash_Mode=1\n", standardAccounts());
    struct Case {
        const char* label;
        const char* user;
        const char* password;
        const char* announced;  // the 331 text before the bar
        int code;
    };
    // The ".back" suffix matches in any case; guest is still announced as a backup login but then
    // fails, because `standardAccounts` gives only admin a Backup_dir, and ".back" alone is looked
    // up as an ordinary name.
    const Case kCases[] = {
        {"admin in backup mode", "admin.back", kAdminPassword,
         "331 Backup user name ok,need password|", 230},
        {"suffix in any case", "admin.BaCk", kAdminPassword,
         "331 Backup user name ok,need password|", 230},
        {"guest has no backup folder", "guest.BACK", kGuestPassword,
         "331 Backup user name ok,need password|", 550},
        {"the suffix alone is a name", ".back", kGuestPassword, "331 User name ok,need password|",
         550},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        auto client = connect();
        FtpReply reply;
        LoginAnnouncement a;
        LoginRequest request;
        request.user = c.user;
        request.password = c.password;
        EXPECT_EQ(c.code, loginTo(*client, request, &a, &reply)) << reply.text;
        // Only the "331 Backup" prefix of `announced` is used: a backup announcement must carry
        // hash mode 2 and backup flag 1, any other announcement mode 1 and flag 0.
        EXPECT_EQ(std::string(c.announced).starts_with("331 Backup") ? 2 : 1, a.hashMode);
        EXPECT_EQ(std::string(c.announced).starts_with("331 Backup") ? 1 : 0, a.backup);
    }
}

TEST_F(LoginServer, AccountSha256ModeStoresOnlyTheValueAndAcceptsEveryForm) {
    ProofText value;
    ASSERT_TRUE(accountSha256Value(kAdminPassword, &value));
    std::string upper(value.view());
    // The stored value is written upper-cased, so every login below that succeeds also shows that
    // the case of the stored value does not matter.
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const std::string accounts = std::string("[User_admin]\nActive_Mode=1\nUser_Name=admin\n") +
                                 "Pass_Word=" + kAdminPassword + "\nPass_Word256=" + upper +
                                 "\nAccess_Level=5\n";
    startServer("Account_Sha256=1\n", accounts);
    for (const MethodCase& c : kMethods) {
        SCOPED_TRACE(c.label);
        auto client = connect(c.ipv6);
        FtpReply reply;
        LoginAnnouncement a;
        LoginRequest request;
        request.user = kAdminName;
        request.password = kAdminPassword;
        request.method = c.method;
        request.clientSalt = c.clientSalt;
        (void)loginTo(*client, request, &a, &reply);
        EXPECT_EQ(successReply(*server, c.method, c.ipv6, 5, true), reply.text);
        // The announcement itself tells the client that the account uses the SHA-256 mode.
        EXPECT_TRUE(a.accountSha256);
    }
    // The stored value itself is not a password.
    auto client = connect();
    FtpReply reply;
    // Sending the stored value as a plain password is refused.
    EXPECT_EQ(550, loginWith(*client, kAdminName, value.text, LOGIN_PASS_PLAIN, &reply));
}

TEST_F(LoginServer, PlainPasswordsOnlyWherePasswordNorawtextAllows) {
    // With Password_Norawtext=2, a plain PASS is refused and the connection closed, while a
    // SHA-256 proof on a fresh connection still logs in.
    startServer("Password_Norawtext=2\n", standardAccounts());
    auto plain = connect();
    FtpReply reply;
    EXPECT_EQ(550, loginWith(*plain, kAdminName, kAdminPassword, LOGIN_PASS_PLAIN, &reply));
    EXPECT_TRUE(plain->waitClosed());
    auto proof = connect();
    EXPECT_EQ(230, loginWith(*proof, kAdminName, kAdminPassword, LOGIN_PASS_SHA256, &reply));
}

TEST_F(LoginServer, Md5SwitchedOffTurnsOffSaltAndTheMd5Proofs) {
    startServer("Ftpmd5_Disable=1\n", standardAccounts());
    auto client = connect();
    FtpReply reply;
    // When MD5 is switched off, SALT is answered as an unknown command.
    EXPECT_EQ(500, client->command("SALT", &reply));
    EXPECT_EQ("500 Command unknown\r\n", reply.text);
    for (LoginMethod method : {LOGIN_PASS_M1, LOGIN_PAS5}) {
        auto md5 = connect();
        EXPECT_EQ(550, loginWith(*md5, kAdminName, kAdminPassword, method, &reply));
    }
    // The session that received the 500 is still open and can log in, so an unknown command does
    // not end a session.
    EXPECT_EQ(230, loginWith(*client, kAdminName, kAdminPassword, LOGIN_PASS_SHA256, &reply));
}

// Both accounts are named bob; the password alone decides which one is entered, as the admin flag
// (1 for "boss", 0 for "visitor") shows, whatever the login form.
TEST_F(LoginServer, SameNameInTwoAccountsLogsInToTheOneWhosePasswordMatches) {
    startServer("", std::string("[User_admin]\nActive_Mode=1\nUser_Name=bob\nPass_Word=boss\n") +
                        "Access_Level=9\n[User_guest]\nActive_Mode=1\nUser_Name=bob\n" +
                        "Pass_Word=visitor\nAccess_Level=1\n");
    struct Case {
        const char* password;
        LoginMethod method;
        const char* reply;
    };
    const Case kCases[] = {
        {"boss", LOGIN_PASS_PLAIN, "230 Login OK (1)\r\n"},
        {"visitor", LOGIN_PASS_PLAIN, "230 Login OK (0)\r\n"},
        {"boss", LOGIN_PASS_SHA256, "230 Login OK (1)\r\n"},
        {"visitor", LOGIN_PAS5, "230 Login OK |1 0\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.password);
        auto client = connect();
        FtpReply reply;
        (void)loginWith(*client, "bob", c.password, c.method, &reply);
        EXPECT_EQ(c.reply, reply.text);
    }
}

TEST_F(LoginServer, LoginIsRecordedAndNoSecretReachesTheLog) {
    startServer("Log_Level=101\nDebugMode_Enable=1\n", standardAccounts());
    FtpReply reply;
    LoginAnnouncement adminSession, guestSession;
    LoginRequest request;
    request.user = kAdminName;
    request.password = kAdminPassword;
    request.method = LOGIN_PASS_PLAIN;
    auto client = connect();
    ASSERT_EQ(230, loginTo(*client, request, &adminSession, &reply));
    request.user = kGuestName;
    request.password = kGuestPassword;
    request.method = LOGIN_PASA;
    // The guest logs in with PASA over IPv6, so its record, log line and address differ from the
    // admin's.
    auto proof = connect(true);
    ASSERT_EQ(230, loginTo(*proof, request, &guestSession, &reply));
    auto wrong = connect();
    ASSERT_EQ(550, loginWith(*wrong, kGuestName, "not-the-password", LOGIN_PASS_PLAIN, &reply));
    EXPECT_TRUE(wrong->waitClosed());
    EXPECT_EQ(200, client->command("QUIT", &reply));

    for (const AccountEntry& account : server->accounts->slots) {
        if (account.accountNumber != ACCOUNT_ADMIN && account.accountNumber != ACCOUNT_GUEST) {
            continue;
        }
        EXPECT_NE(0, account.lastLoginTime) << account.userName;
        // The family recorded for each account is 4 or 6, after the connection it last logged in
        // on.
        EXPECT_EQ(account.accountNumber == ACCOUNT_ADMIN ? 4 : 6, account.lastLoginFamily);
    }
    char visitors[4096];
    ASSERT_GT(server->visitorList(VISITORS_LOGIN_V4).list(visitors, sizeof(visitors), true, 16), 0);
    EXPECT_NE(nullptr, strstr(visitors, "127.0.0.1"));
    ASSERT_GT(server->visitorList(VISITORS_BAD).list(visitors, sizeof(visitors), true, 16), 0);
    // The failed guest login is entered in the bad-visitor list with the marker "E_Pass".
    EXPECT_NE(nullptr, strstr(visitors, "E_Pass"));

    // The log is read only after the server has stopped.
    ASSERT_TRUE(server->stop());
    const std::string log = logText();
    char line[200];
    snprintf(line, sizeof(line), "FTP user(%u:%u:0):admin Logined [127.0.0.1]\r\n",
             adminSession.slot, adminSession.serial);
    EXPECT_NE(std::string::npos, log.find(line)) << line << log;
    // The guest's PASA login is expected under "FTPS" and its IPv6 address, while the admin's
    // plain login is under "FTP".
    snprintf(line, sizeof(line), "FTPS user(%u:%u:0):guest Logined [::1]\r\n", guestSession.slot,
             guestSession.serial);
    EXPECT_NE(std::string::npos, log.find(line)) << line;
    // Neither password appears in the log, and neither does the wrong password that was tried.
    for (const char* secret : {kAdminPassword, kGuestPassword, "not-the-password"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
    server.reset();
}

}  // namespace
