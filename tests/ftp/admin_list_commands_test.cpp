/*
 * Tests the administrator listing commands: the FTP and HTTP session lists, KILL, the visitor
 * lists and the last login of each account kind. The server runs with IPv4, IPv6 and visit
 * recording enabled. Every word in kListWords passes one gate: 500 Login first before login and
 * 550 Unknown command for the guest and proxy accounts. Replies carry times, ports and slot
 * numbers that change from run to run, so most of them are matched with regular expressions.
 * slotOf reads the server's session table directly, so KILL can be aimed at a known slot.
 */
#include "ftp/admin_list_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "ftp_test_support.h"

namespace {

using ftp_test::ControlClient;
using ftp_test::eventually;

constexpr const char* kPassword = "lists-pw1";
// KILL carries two arguments here, so a refusal at the gate cannot be taken for the 450 Bad
// parameters that a KILL with no arguments gets.
constexpr const char* kListWords[] = {"FSLS", "HSLS", "KILL 0 0", "VFLS", "VHLS", "VFCL",
                                      "VFUL", "VBLS", "WNLS",     "WLLS", "FDLS", "FULS"};

// A server with an administrator, a guest and a proxy account; visitors are recorded.
class AdminLists : public ftp_test::FtpServerTest {
protected:
    void SetUp() override {
        FtpServerTest::SetUp();
        writeFile("config/myaccount.ini",
                  std::string("[User_admin]\nActive_Mode=1\nUser_Name=admin\nPass_Word=") +
                      kPassword + "\nAccess_Level=9\n[User_guest]\nActive_Mode=1\n" +
                      "User_Name=guest\nPass_Word=" + kPassword + "\nAccess_Level=1\n" +
                      "[User_proxy]\nActive_Mode=1\nUser_Name=proxy\nPass_Word=" + kPassword +
                      "\nAccess_Level=9\n");
        // Iprecord_Enable turns on the visit recording that VFLS, VFCL and VBLS report.
        startServer("Ipv4_Enable=1\nIpv6_Enable=1\nIprecord_Enable=1\n");
    }

    // A logged-in client of the account; null when any step failed.
    std::unique_ptr<ControlClient> login(const std::string& user, bool ipv6 = false) {
        auto client = std::make_unique<ControlClient>();
        // An IPv6 connection puts the session in the IPv6 table, which is where slotOf and KILL
        // then look for it.
        if (!open(*client, ipv6).starts_with("220 ")) return nullptr;
        if (!client->command("USER " + user + "\r\n").starts_with("331 ")) return nullptr;
        if (!client->command(std::string("PASS ") + kPassword + "\r\n").starts_with("230 ")) {
            return nullptr;
        }
        return client;
    }
    // The table slot of the family's first live session whose user is `user`; -1 if none.
    int slotOf(int family, const std::string& user) {
        // Scans all kFtpSlots entries of one family's table and returns the first match. in_use is
        // read with load because the server's threads change it.
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            const FtpSession& session = server->sessionTable(family)[slot];
            if (session.in_use.load() && user == session.user_name) return slot;
        }
        return -1;
    }
};

TEST_F(AdminLists, GateRefusesTheUnloggedTheGuestAndTheProxy) {
    ControlClient anonymous;
    ASSERT_TRUE(open(anonymous).starts_with("220 "));
    auto guest = login("guest");
    auto proxy = login("proxy");
    ASSERT_NE(nullptr, guest);
    ASSERT_NE(nullptr, proxy);
    for (const char* word : kListWords) {
        SCOPED_TRACE(word);
        const std::string line = std::string(word) + "\r\n";
        EXPECT_EQ("500 Login first\r\n", anonymous.command(line));
        EXPECT_EQ("550 Unknown command\r\n", guest->command(line));
        EXPECT_EQ("550 Unknown command\r\n", proxy->command(line));
    }
    // Nobody was killed by the refused KILL lines.
    EXPECT_EQ(3, slotsInUse(kFamilyIpv4));
}

TEST_F(AdminLists, SessionListShowsEverySessionOfBothFamilies) {
    auto admin = login("admin");
    auto guest6 = login("guest", true);
    ASSERT_NE(nullptr, admin);
    ASSERT_NE(nullptr, guest6);
    // This client sends USER but never PASS. A USER line alone is enough for FSLS to list the
    // session, with the control bytes of its name escaped.
    ControlClient odd;  // a user name with control characters, never logged in
    ASSERT_TRUE(open(odd).starts_with("220 "));
    ASSERT_TRUE(odd.command("USER a\x01\x1b[2Jb\r\n").starts_with("331 "));

    const std::string list = admin->command("FSLS\r\n");
    // The groups capture the family, two time values, the address, the user name and a trailing
    // number. The IPv6 loopback appears in its full eight-group form.
    const std::regex line(
        R"(200-Ipv([46])\((\d+):(\d+)\) N P - - [+-] ip:(\S+) time:(\d+):(\d+) user: (\S+) :0:0:1 (\d+)\r\n)");
    std::string users;
    int lines = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), line);
         it != std::sregex_iterator(); ++it) {
        const std::string family = (*it)[1];
        EXPECT_EQ(family == "4" ? "127.0.0.1" : "0:0:0:0:0:0:0:1", (*it)[4].str());
        EXPECT_LE(std::stoll((*it)[5]), std::stoll((*it)[6]));
        users += (*it)[7].str() + ",";
        ++lines;
    }
    // Three lines are expected: the administrator and the odd client on IPv4, and the guest on
    // IPv6.
    EXPECT_EQ(3, lines) << list;
    EXPECT_NE(std::string::npos, users.find("admin,"));
    EXPECT_NE(std::string::npos, users.find("guest,"));
    EXPECT_NE(std::string::npos, users.find("a\\x01\\x1b[2Jb,")) << list;
    EXPECT_TRUE(std::regex_search(list, std::regex(R"(\r\n200 Ftp:\d+\r\n$)"))) << list;

    // A first slot past every session lists none; an unreadable one starts at 0.
    int last = 0;
    for (int family : {kFamilyIpv4, kFamilyIpv6}) {
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            if (server->sessionTable(family)[slot].in_use.load()) last = std::max(last, slot);
        }
    }
    const std::string past = admin->command("FSLS " + std::to_string(last + 1) + "\r\n");
    EXPECT_TRUE(std::regex_match(past, std::regex(R"(200 Ftp:\d+\r\n)"))) << past;
    // An unreadable start such as x lists from slot 0. The lists are compared by size because the
    // time fields can change between the two calls.
    EXPECT_EQ(list.size(), admin->command("FSLS x\r\n").size());
}

TEST_F(AdminLists, HttpSessionListShowsAnOpenConnection) {
    auto admin = login("admin");
    ASSERT_NE(nullptr, admin);
    const std::string empty = admin->command("HSLS\r\n");
    EXPECT_TRUE(std::regex_match(empty, std::regex(R"(200 Http:\d+\r\n)"))) << empty;

    // A browser that has sent half a request holds a session.
    ZK_Fd browser(tcpSocket4(true));
    ASSERT_EQ(0, connect4(browser.get(), "127.0.0.1", server->settings.Http_serviceport));
    ASSERT_TRUE(sendAll(browser.get(), "GET /", 5, 5, nullptr));
    const std::regex one(
        R"(200-Ipv4\(\d+:\d+\) N P - - [+-] ip:127\.0\.0\.1 time:\d+:\d+ user: \* :0:\d+:1 \d+\r\n)"
        R"(200 Http:\d+\r\n)");
    std::string list;
    // Polls for up to 5000 because the server may not have registered the connection when connect
    // returns.
    EXPECT_TRUE(
        eventually([&] { return std::regex_match(list = admin->command("HSLS\r\n"), one); }, 5000))
        << list;
}

TEST_F(AdminLists, KillClosesTheNamedSlotOnly) {
    auto admin = login("admin");
    auto guest = login("guest");
    auto guest6 = login("guest", true);
    ASSERT_NE(nullptr, admin);
    ASSERT_NE(nullptr, guest);
    ASSERT_NE(nullptr, guest6);
    struct Case {
        const char* line;
        const char* want;
    };
    // A missing or malformed argument gets 450. Well-formed slot numbers that match no session,
    // such as 40 and -1, get 200 with [No]. 99999999999 does not fit a 32-bit int and gets 450.
    const Case kRefused[] = {
        {"KILL\r\n", "450 Bad parameters\r\n"},
        {"KILL 1\r\n", "450 Bad parameters\r\n"},
        {"KILL x 0\r\n", "450 Bad parameters\r\n"},
        {"KILL 40 0\r\n", "200 Command OK [No]\r\n"},
        {"KILL -1 0\r\n", "200 Command OK [No]\r\n"},
        {"KILL 99999999999 1\r\n", "450 Bad parameters\r\n"},
    };
    for (const Case& c : kRefused) EXPECT_EQ(c.want, admin->command(c.line)) << c.line;

    const int slot6 = slotOf(kFamilyIpv6, "guest");
    ASSERT_GE(slot6, 0);
    // A family argument of 1 selects the IPv6 table, as the kill of the IPv6 guest shows.
    const std::string line = "KILL " + std::to_string(slot6) + " 1\r\n";
    EXPECT_EQ("200 Command OK [Yes]\r\n", admin->command(line));
    std::string seen;
    EXPECT_TRUE(guest6->waitClosed(&seen));
    EXPECT_TRUE(eventually([&] { return slotsInUse(kFamilyIpv6) == 0; }, 5000));
    // The same KILL on the slot that is now empty gets [No].
    EXPECT_EQ("200 Command OK [No]\r\n", admin->command(line));
    // The IPv4 guest in the same slot number was not touched.
    EXPECT_TRUE(guest->command("NOOP\r\n").starts_with("200 "));
    // The administrator and the IPv4 guest remain in the IPv4 table.
    EXPECT_EQ(2, slotsInUse(kFamilyIpv4));
}

TEST_F(AdminLists, VisitorListsShowWhatWasRecorded) {
    {
        ControlClient wrong;
        ASSERT_TRUE(open(wrong).starts_with("220 "));
        ASSERT_TRUE(wrong.command("USER guest\r\n").starts_with("331 "));
        (void)wrong.command("PASS not-it\r\n");
    }
    auto admin = login("admin");
    ASSERT_NE(nullptr, admin);
    const std::string entry = R"(200-Ftp: 127\.0\.0\.1 time:\d\d:\d\d:\d\d \d+-\d\d-\d\d )";
    struct Case {
        const char* line;
        std::string want;  // a pattern for the whole reply
    };
    const Case kCases[] = {
        {"VFLS\r\n", "(" + entry + R"(\[-:1\]\r\n)200 Ftp l-vistor list\r\n)"},
        {"VFCL\r\n", "(" + entry + R"(\[-:2\]\r\n)200 Ftp c-vistor list\r\n)"},
        {"VBLS\r\n", "(" + entry + R"(\[E_Pass:1\]\r\n)200 Ftp bad vistor list\r\n)"},
        {"FDLS\r\n", R"(200 No data\r\n)"},
        {"FULS\r\n", R"(200 No data\r\n)"},
        {"VHLS\r\n", R"(200 No data\r\n)"},
        {"WNLS\r\n", R"(200 No data\r\n)"},
        {"WLLS\r\n", R"(200 No data\r\n)"},
    };
    for (const Case& c : kCases) {
        const std::string reply = admin->command(c.line);
        EXPECT_TRUE(std::regex_match(reply, std::regex(c.want))) << c.line << reply;
    }
}

TEST_F(AdminLists, LastLoginOfEveryAccount) {
    auto guest6 = login("guest", true);
    auto admin = login("admin");
    ASSERT_NE(nullptr, guest6);
    ASSERT_NE(nullptr, admin);
    const std::string when = R"( time \d\d:\d\d:\d\d \d+-\d\d-\d\d\r\n)";
    // The account kinds come in a fixed order. Only Admin and Guest have a login; Guest shows the
    // IPv6 loopback because guest6 connected over IPv6.
    const std::string want = "200-Admin:127\\.0\\.0\\.1" + when +
                             "200-Proxy:--\r\n200-Child:--\r\n200-Monitor:--\r\n200-Temp:--\r\n"
                             "200-Parent:--\r\n200-Guest:0:0:0:0:0:0:0:1" +
                             when + "200-Memory:--\r\n200-Friend:--\r\n200 End\\.\r\n";
    const std::string reply = admin->command("VFUL\r\n");
    EXPECT_TRUE(std::regex_match(reply, std::regex(want))) << reply;
}

}  // namespace
