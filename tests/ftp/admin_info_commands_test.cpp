/*
 * Checks the administrator information commands over live control connections. INFO, INFM, HINF
 * and SNAP must be refused before login and to the guest and proxy accounts, and must answer the
 * administrator, while VERS answers even an unlogged session. SetUp writes a share file and an
 * account file into config/ and then starts the server, so the server reads both when it starts.
 * Each test logs clients in through the USER and PASS exchange. Whether SNAP wrote anything is
 * judged by counting files in config/ whose names start with Snap_.
 */
#include "ftp/admin_info_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ftp_test_support.h"

namespace {

using ftp_test::ControlClient;

// These must match the Pass_Word values that SetUp writes. The administrator's password is also
// searched for in the INFO reply, to show that the report does not contain it.
constexpr const char* kAdminPassword = "info-admin-pw";
constexpr const char* kGuestPassword = "info-guest-pw";
constexpr const char* kProxyPassword = "info-proxy-pw";

// A running server with an administrator, a guest and a proxy account. The guest's
// name holds a control character, which every listing must show escaped.
class InfoCommands : public ftp_test::FtpServerTest {
protected:
    void SetUp() override {
        FtpServerTest::SetUp();
        // The share file names this directory, so the directory is created before startServer
        // reads the configuration.
        ASSERT_EQ(0, mkdir((base + "share").c_str(), 0755));
        writeFile("config/myshare.txt", "0*share*" + base + "share\n");
        writeFile("config/myaccount.ini",
                  std::string("[User_admin]\nActive_Mode=1\nUser_Name=admin\nPass_Word=") +
                      kAdminPassword + "\nAccess_Level=9\n[User_guest]\nActive_Mode=1\n" +
                      "User_Name=gu\x01st\nPass_Word=" + kGuestPassword +
                      "\nAccess_Level=1\n[User_proxy]\nActive_Mode=1\nUser_Name=relay\n" +
                      "Pass_Word=" + kProxyPassword + "\nAccess_Level=1\n");
        // User_Max=20 is the limit that INFO later reports as Max=20 and INFM reports as (20);
        // IPv6 is off, so every session lands in the IPv4 counts.
        startServer("Ipv4_Enable=1\nIpv6_Enable=0\nLog_Level=1\nUser_Max=20\n");
    }

    // Returns null instead of asserting, so each caller can fail with ASSERT_NE at its own line.
    // Each step checks only the reply code: 220 for the greeting, 331 after USER and 230 after
    // PASS.
    std::unique_ptr<ControlClient> login(const std::string& user, const char* password) {
        auto client = std::make_unique<ControlClient>();
        if (!open(*client).starts_with("220 ")) return nullptr;
        if (!client->command("USER " + user + "\r\n").starts_with("331 ")) return nullptr;
        if (!client->command(std::string("PASS ") + password + "\r\n").starts_with("230 ")) {
            return nullptr;
        }
        return client;
    }

    // SetUp writes no file with this prefix, so before any SNAP the count is expected to be zero.
    int snapshotCount() {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(base + "config")) {
            if (entry.path().filename().string().starts_with("Snap_")) ++count;
        }
        return count;
    }
};

// Each administration command refuses a session that is not logged in, a guest and a
// proxy account; a refused SNAP writes no file.
TEST_F(InfoCommands, RefuseWithoutLoginOrAdministratorRight) {
    auto anonymous = std::make_unique<ControlClient>();
    ASSERT_TRUE(open(*anonymous).starts_with("220 "));
    auto guest = login("gu\x01st", kGuestPassword);
    ASSERT_NE(nullptr, guest);
    auto proxy = login("relay", kProxyPassword);
    ASSERT_NE(nullptr, proxy);
    // The guest and the proxy get the same 550 reply that an unknown word gets, while the unlogged
    // session gets 500 Login first.
    for (const char* word : {"INFO", "INFM", "HINF", "SNAP"}) {
        SCOPED_TRACE(word);
        const std::string line = std::string(word) + "\r\n";
        EXPECT_EQ("500 Login first\r\n", anonymous->command(line));
        EXPECT_EQ("550 Unknown command\r\n", guest->command(line));
        EXPECT_EQ("550 Unknown command\r\n", proxy->command(line));
    }
    // All three sessions had SNAP refused, so config/ must still hold no snapshot.
    EXPECT_EQ(0, snapshotCount());
}

// VERS needs no login: version, release, the fixed data port of the family and build.
TEST_F(InfoCommands, VersionAnswersAnyoneWithTheFixedDataPort) {
    auto anonymous = std::make_unique<ControlClient>();
    ASSERT_TRUE(open(*anonymous).starts_with("220 "));
    // The port is read from the broker's IPv4 entry, not written into the test. The next check
    // rejects 0, so a missing data port cannot pass.
    const std::string want =
        "200 380 1 " + std::to_string(server->broker().fixed_port(false)) + " 1025\r\n";
    EXPECT_NE("200 380 1 0 1025\r\n", want);
    EXPECT_EQ(want, anonymous->command("VERS\r\n"));
}

TEST_F(InfoCommands, AdministratorGetsReportsAndSnapshots) {
    auto guest = login("gu\x01st", kGuestPassword);
    ASSERT_NE(nullptr, guest);
    auto admin = login("admin", kAdminPassword);
    ASSERT_NE(nullptr, admin);

    const std::string info = admin->command("INFO\r\n");
    // A find result of 0 means the reply begins with this header. Ipv4=2 counts the guest and the
    // administrator, which are both on IPv4.
    EXPECT_EQ(0u, info.find("200-Server information (Ipv4=2 Ipv6=0 Max=20) Version:3.80.1 "));
    EXPECT_NE(std::string::npos, info.find("200-Total login  Ipv4:2(2) Ipv6:0(0) deny:0\r\n"));
    // Both logged-in sessions are listed; the guest's name with its control byte escaped.
    EXPECT_NE(std::string::npos, info.find(" Ipv4:127.0.0.1 level:9 time:"));
    EXPECT_NE(std::string::npos, info.find(" FTP admin ["));
    EXPECT_NE(std::string::npos, info.find(" FTP gu\\x01st ["));
    // No raw 0x01 byte may appear anywhere in the reply, so every place the guest's name is
    // written must be escaped.
    EXPECT_EQ(std::string::npos, info.find('\x01'));
    EXPECT_TRUE(info.ends_with("--End\r\n"));
    EXPECT_EQ(std::string::npos, info.find(kAdminPassword));

    const std::string status = admin->command("INFM\r\n");
    EXPECT_EQ(0u, status.find("200 3.80(x)[1025 -] ftp session 2:0(20)_"));
    // The whole INFM status is one reply; the check keeps it below 1198 bytes.
    EXPECT_LT(status.size(), 1198u);

    const std::string http = admin->command("HINF\r\n");
    EXPECT_EQ(0u, http.find("200-Dovra web service, ipv4:Enable"));
    EXPECT_TRUE(http.ends_with("200 End\r\n"));

    EXPECT_EQ("200 Success\r\n", admin->command("SNAP\r\n"));
    EXPECT_EQ(1, snapshotCount());
}

TEST_F(InfoCommands, HttpReportOfAStoppedServiceSaysSo) {
    auto admin = login("admin", kAdminPassword);
    ASSERT_NE(nullptr, admin);
    // Stops the web service directly on the server object, so that HINF reports it as not started.
    server->httpService().stop();
    EXPECT_EQ("205 Dovra web service not started\r\n", admin->command("HINF\r\n"));
}

TEST_F(InfoCommands, SnapshotThatCannotBeWrittenFails) {
    auto admin = login("admin", kAdminPassword);
    ASSERT_NE(nullptr, admin);
    // With config/ replaced by a file, no snapshot can be created beneath it.
    std::filesystem::rename(base + "config", base + "config.away");
    writeFile("config", "not a folder");
    EXPECT_EQ("200 Failed\r\n", admin->command("SNAP\r\n"));
    std::filesystem::remove(base + "config");
    std::filesystem::rename(base + "config.away", base + "config");
}

}  // namespace
