// The defences around the logins and the commands a client uses before it logs in.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>

#include "ftp/login_outcome.h"
#include "ftp/login_proof.h"
#include "login_server_fixture.h"

namespace {

using login_test::kAdminName;
using login_test::kAdminPassword;
using login_test::kCodeSign;
using login_test::kGuestName;
using login_test::kGuestPassword;
using login_test::LoginServer;

// Reads the decimal number after the three-digit code and its space; from_chars stops at CR LF,
// and if no digit follows, value stays 0.
uint64_t decimalAfterCode(const std::string& reply) {
    uint64_t value = 0;
    (void)std::from_chars(reply.data() + 4, reply.data() + reply.size(), value);
    return value;
}

TEST_F(LoginServer, FirewallRefusesTheAddressAfterMaxTriesFailures) {
    // Ipwall_Maxtrytimes=6 lets the address fail six logins, each on a new connection, before the
    // firewall answers instead.
    startServer("Ipwall_Maxtrytimes=6\n", standardAccounts());
    FtpReply reply;
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE(attempt);
        auto client = connect();
        EXPECT_EQ(550, loginWith(*client, kGuestName, "wrong", LOGIN_PASS_SHA256, &reply));
    }
    const std::string padded = "AUTL admin" + std::string(40, ' ') + std::string(32, 'a');
    // Both a plain USER and an AUTL line padded with 40 blanks and 32 letters get the firewall
    // refusal, and each connection is then closed.
    for (const std::string& line : {std::string("USER admin"), padded}) {
        SCOPED_TRACE(line);
        auto blocked = connect();
        EXPECT_EQ(550, blocked->command(line, &reply));
        EXPECT_EQ("550 Access denied by firewall\r\n", reply.text);
        EXPECT_TRUE(blocked->waitClosed());
    }
    // The count belongs to the address: the IPv6 loopback still logs in.
    auto other = connect(true);
    EXPECT_EQ(230, loginWith(*other, kAdminName, kAdminPassword, LOGIN_PASS_SHA256, &reply));
}

TEST(LoginFailureDelay, GrowsWithTheAddressFailuresUpToTheCeiling) {
    struct Case {
        const char* label;
        uint32_t failures;
        bool antiPassAttack;
        int32_t maxMs;
        uint32_t wantMs;
    };
    // The rows fit doubling from 100 ms at the second failure: 4 failures give 400, and 7 would
    // give 3200, cut to the 3000 ceiling. The antiPassAttack wait of 20 ms covers the first
    // failure and is a floor that neither a ceiling of 0 nor of 10 lowers.
    const Case kCases[] = {
        {"first failure, no anti-attack wait", 1, false, 3000, 0},
        {"first failure, anti-attack wait", 1, true, 3000, 20},
        {"second failure starts the growth", 2, false, 3000, 100},
        {"and doubles", 4, true, 3000, 400},
        {"up to the ceiling", 7, false, 3000, 3000},
        {"a count far beyond does not overflow", 4000000000u, false, 3000, 3000},
        {"a ceiling of 0 keeps only the anti-attack wait", 9, true, 0, 20},
        {"a ceiling below the anti-attack wait does not shorten it", 3, true, 10, 20},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.wantMs, failureDelayMs(c.failures, c.antiPassAttack, c.maxMs));
    }
}

TEST_F(LoginServer, LastSlotIsKeptForAdministrators) {
    // With User_Max=2 and one guest logged in, the one slot left is kept for an administrator.
    startServer("User_Max=2\n", standardAccounts());
    FtpReply reply;
    auto first = connect();
    ASSERT_EQ(230, loginWith(*first, kGuestName, kGuestPassword, LOGIN_PASS_PLAIN, &reply));
    auto guest = connect();
    // The second guest is refused and closed despite the right password, while the admin then logs
    // in on that same slot.
    EXPECT_EQ(501, loginWith(*guest, kGuestName, kGuestPassword, LOGIN_PASS_SHA256, &reply));
    EXPECT_EQ("501 Login failed [server is full]\r\n", reply.text);
    EXPECT_TRUE(guest->waitClosed());
    auto admin = connect();
    EXPECT_EQ(230, loginWith(*admin, kAdminName, kAdminPassword, LOGIN_PASS_SHA256, &reply));
}

TEST_F(LoginServer, UserAndPassRefusalsKeepOrCloseTheSession) {
    startServer("", standardAccounts());
    struct Step {
        const char* line;
        const char* reply;  // null: the session closes without a reply
    };
    // Before login, PASS without USER and the line PAS5 both get 450, USER and PASS with no
    // argument get 500, and MTPS and GTPD ask for a login first.
    const Step kSteps[] = {
        {"PASS early", "450 Error login\r\n"}, {"PAS5 early", "450 Error login\r\n"},
        {"USER", "500 Bad user name\r\n"},     {"PASS", "500 Bad password\r\n"},
        {"MTPS", "500 Login first\r\n"},       {"GTPD", "500 Login first\r\n"},
    };
    auto client = connect();
    FtpReply reply;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.line);
        (void)client->command(step.line, &reply);
        EXPECT_EQ(step.reply, reply.text);
    }
    ASSERT_EQ(230, loginWith(*client, kAdminName, kAdminPassword, LOGIN_PASS_PLAIN, &reply));
    // Once logged in, USER, MKEY and URND are refused as already logged in, and a repeated PASS
    // gets 450 Error login.
    const Step kAfterLogin[] = {
        {"USER guest", "450 Error already login\r\n"},
        {"PASS again", "450 Error login\r\n"},
        {"MKEY", "450 Error already login\r\n"},
        {"URND 12", "450 Error already login\r\n"},
    };
    for (const Step& step : kAfterLogin) {
        SCOPED_TRACE(step.line);
        (void)client->command(step.line, &reply);
        EXPECT_EQ(step.reply, reply.text);
    }
    auto longName = connect();
    // A 65-character user name ends the session instead of drawing a reply.
    EXPECT_TRUE(longName->sendLine("USER " + std::string(65, 'u')));
    EXPECT_TRUE(longName->waitClosed());
}

TEST_F(LoginServer, SaltIsAnnouncedAndOnlyAnAdministratorRedrawsIt) {
    startServer("", standardAccounts());
    FtpReply reply;
    auto client = connect();
    ASSERT_EQ(331, client->command("USER guest", &reply));
    LoginAnnouncement announced;
    // The USER reply carries the announcement, including the server salt that SALT then reports.
    ASSERT_TRUE(parseLoginAnnouncement(reply.text, &announced));
    ASSERT_EQ(200, client->command("SALT", &reply));
    EXPECT_EQ(announced.serverSalt, decimalAfterCode(reply.text));
    // A non-administrator's SALT 1 does not redraw the salt; the same value comes back.
    ASSERT_EQ(200, client->command("SALT 1", &reply));  // not an administrator
    EXPECT_EQ(announced.serverSalt, decimalAfterCode(reply.text));

    auto admin = connect();
    ASSERT_EQ(230, loginWith(*admin, kAdminName, kAdminPassword, LOGIN_PASS_PLAIN, &reply));
    // An administrator's SALT 1 draws a new salt of at least 10000.
    ASSERT_EQ(200, admin->command("SALT 1", &reply));
    const uint64_t redrawn = decimalAfterCode(reply.text);
    EXPECT_NE(announced.serverSalt, redrawn);
    EXPECT_GE(redrawn, 10000u);

    // New sessions see the new salt, and the MD5 proofs are made with it.
    auto next = connect();
    LoginRequest request;
    request.user = kGuestName;
    request.password = kGuestPassword;
    request.method = LOGIN_PASS_M2;
    // loginTo fills announced from the new session's USER reply, so the check below shows later
    // sessions share the redrawn salt, and the M2 login succeeding shows the proof uses it.
    ASSERT_EQ(230, loginTo(*next, request, &announced, &reply));
    EXPECT_EQ(redrawn, announced.serverSalt);
}

TEST_F(LoginServer, InformationCommandsBeforeLoginAnswerInTheirForms) {
    // Code_Shake=77 is echoed by SHAK and appears as codeShake in both announcements below.
    startServer("Code_Shake=77\n", standardAccounts());
    FtpReply reply;
    auto client = connect();
    ASSERT_EQ(200, client->command("SHAK 5eed", &reply));
    EXPECT_EQ("200 77 0\r\n", reply.text);

    ASSERT_EQ(211, client->command("MKEY", &reply));
    SessionAnnouncement key;
    ASSERT_TRUE(parseSessionAnnouncement(reply.text, &key));
    ASSERT_EQ(331, client->command("USER admin", &reply));
    LoginAnnouncement user;
    ASSERT_TRUE(parseLoginAnnouncement(reply.text, &user));
    // MKEY and USER must announce the same serial, nonce and slot for one session, and connectTime
    // must be within 60 s of the local clock.
    EXPECT_EQ(user.serial, key.serial);
    EXPECT_EQ(user.nonce, key.nonce);
    EXPECT_EQ(user.slot, key.slot);
    EXPECT_EQ(77u, user.codeShake);
    EXPECT_EQ(77u, key.codeShake);
    EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(key.connectTime), 60);

    struct Exchange {
        const char* line;
        const char* reply;
    };
    // URND echoes a hex argument and refuses a non-hex or missing one; USIG with no arguments gets
    // 500.
    const Exchange kExchanges[] = {
        {"URND 1f", "200 1f\r\n"},
        {"URND 0", "200 0\r\n"},
        {"URND zz", "500 Bad parameter\r\n"},
        {"URND", "500 Bad parameter\r\n"},
        {"USIG", "500 Bad parameters\r\n"},
    };
    for (const Exchange& e : kExchanges) {
        EXPECT_GT(client->command(e.line, &reply), 0) << e.line;
        EXPECT_EQ(e.reply, reply.text) << e.line;
    }

    std::string first, second;
    // XSEC replies with two hex numbers, and two calls in a row must give different replies.
    ASSERT_EQ(200, client->command("XSEC", &reply));
    first = reply.text;
    ASSERT_EQ(200, client->command("XSEC", &reply));
    second = reply.text;
    unsigned long long a = 0, b = 0;
    EXPECT_EQ(2, sscanf(first.c_str(), "200 %llx %llx\r\n", &a, &b));
    EXPECT_NE(first, second);
}

TEST_F(LoginServer, SignAnswersOurClientsAndClosesOnOthers) {
    startServer("", standardAccounts());
    FtpReply reply;
    auto client = connect();
    char line[80];
    // The third value is kCodeSign % 10 in hex; with it the server answers 222 followed by its
    // answer and a salt.
    snprintf(line, sizeof(line), "USIG 1234abcd 55 %x", static_cast<unsigned>(kCodeSign % 10));
    ASSERT_EQ(222, client->command(line, &reply));
    unsigned answer = 0, salt = 0;
    ASSERT_EQ(2, sscanf(reply.text.c_str(), "222 %x %x", &answer, &salt));
    uint32_t expected = 0;
    // signAnswer with the same inputs and the returned salt must give the server's answer.
    ASSERT_TRUE(signAnswer(0x1234abcd, 0x55, kCodeSign, salt, &expected));
    EXPECT_EQ(expected, answer);

    // Each line, with a third value of 9, a zero first or second value, too few values or no
    // numbers at all, must end its session.
    for (const char* hostile : {"USIG 1234abcd 55 9", "USIG 0 55 3", "USIG 1234abcd 0 3",
                                "USIG 1 2", "USIG nothing here"}) {
        SCOPED_TRACE(hostile);
        auto other = connect();
        EXPECT_TRUE(other->sendLine(hostile));
        EXPECT_TRUE(other->waitClosed());
    }
}

}  // namespace
