// Test fixture: a real server in this process on a temporary base directory, with a
// shared folder, a backup folder and two accounts, serving on loopback ports the system
// just gave out; clients of the dialect's own client library talk to it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/socket_ops.h"
#include "client/ZK_FtpClient.h"
#include "client/client_login.h"
#include "core/ZK_DovraFtpSvr.h"
#include "support/test_support.h"

namespace login_test {

constexpr const char* kAdminName = "admin";
constexpr const char* kAdminPassword = "Adm1n pass";
constexpr const char* kGuestName = "guest";
constexpr const char* kGuestPassword = "guest-pw";
constexpr uint64_t kCodeServer = 0xC0DE5EB7E4ull;
constexpr uint64_t kCodeSign = 0x1234567ull;  // its last decimal digit: 19088743 % 10 = 3

using test_support::freePort;

class LoginServer : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-login-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        for (const char* dir : {"config", "share", "backup"}) {
            ASSERT_EQ(0, mkdir((base + dir).c_str(), 0755));
        }
        std::ofstream(base + "share/a.txt") << "hello\n";
    }
    void TearDown() override {
        if (server) (void)server->stop();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }

    // The two standard accounts; `extra` lines go into the admin section.
    std::string standardAccounts(const std::string& adminExtra = "",
                                 const std::string& guestExtra = "") const {
        return std::string("[User_admin]\nActive_Mode=1\nUser_Name=") + kAdminName +
               "\nPass_Word=" + kAdminPassword + "\nAccess_Level=9\nBackup_dir=" + base +
               "backup\n" + adminExtra + "[User_guest]\nActive_Mode=1\nUser_Name=" + kGuestName +
               "\nPass_Word=" + kGuestPassword + "\nAccess_Level=1\n" + guestExtra;
    }

    // Writes the three files and starts the server; `settings` adds to the defaults.
    void startServer(const std::string& settings, const std::string& accounts) {
        port4 = freePort(false);
        port6 = freePort(true);
        std::ofstream(base + "config/set.ini")
            << "[DovraSvrSet]\nIpv4_Enable=1\nIpv6_Enable=1\nLog_Level=1\nIprecord_Enable=1\n"
            << "AntiPassAttack_Enable=1\nUSign_Enable=1\nCode_Server=" << kCodeServer
            << "\nCode_Sign=" << kCodeSign << "\n"
            << settings << "Port_Service=" << port4 << "\nPort_Serviceipv6=" << port6
            << "\nPort_FixDataConnect=" << freePort(false)
            << "\nPort_FixDataConnectIPV6=" << freePort(true)
            << "\nHttp_serviceport=" << freePort(false) << "\n";
        std::ofstream(base + "config/myshare.txt") << "0*share*" << base << "share\n";
        std::ofstream(base + "config/myaccount.ini") << accounts;
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        int errorCode = 0;
        ASSERT_TRUE(server->start(&errorCode)) << server->lastError();
    }

    // A connected client of the family, greeting read.
    std::unique_ptr<ZK_FtpClient> connect(bool ipv6 = false) {
        auto client = std::make_unique<ZK_FtpClient>(5000);
        FtpReply greeting;
        const int code =
            client->connectTo(ipv6, ipv6 ? "::1" : "127.0.0.1", ipv6 ? port6 : port4, &greeting);
        EXPECT_EQ(220, code) << greeting.text;
        return client;
    }

    // Connects and logs in; the last reply's code.
    int loginWith(ZK_FtpClient& client, const char* user, const char* password, LoginMethod method,
                  FtpReply* reply, uint64_t clientSalt = 0) {
        LoginRequest request;
        request.user = user;
        request.password = password;
        request.method = method;
        request.clientSalt = clientSalt;
        return loginTo(client, request, nullptr, reply);
    }

    // True when the session is logged in: NOOP needs a login.
    static bool isLoggedIn(ZK_FtpClient& client) {
        FtpReply reply;
        return client.command("NOOP", &reply) == 200;
    }

    std::string logText() const { return test_support::readFileText(base + "config/xlog.txt"); }

    std::string base;
    uint16_t port4 = 0;
    uint16_t port6 = 0;
    std::unique_ptr<ZK_DovraFtpSvr> server;
};

}  // namespace login_test
