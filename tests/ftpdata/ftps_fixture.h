// Test fixture for FTPS: the transfer server of transfer_fixture.h with a certificate
// and key made by the test, and helpers that upgrade a control connection with AUTH TLS
// and open protected data connections the way FTPS clients do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/ZK_Fd.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftpdata/transfer_fixture.h"
#include "support/tls_test_support.h"

namespace ftps_test {

using ftp_test::ControlClient;
using tls_test::TlsClient;
using transfer_test::kPassword;

constexpr const char* kKeyPhrase = "Key pass phrase 7";

class FtpsServer : public transfer_test::TransferServer {
protected:
    void SetUp() override {
        TransferServer::SetUp();
        ASSERT_TRUE(
            tls_test::writeCertificatePair(base + "config/key.pem", base + "config/cert.pem"));
        ASSERT_TRUE(tls_test::writeCertificatePair(base + "config/locked.pem",
                                                   base + "config/locked-cert.pem", kKeyPhrase));
    }

    // The [DovraSvrSetStr] lines naming the plain key pair.
    std::string certificateLines() const {
        return "TLS_certificatefile=" + base + "config/cert.pem\nTLS_privatekeyfile=" + base +
               "config/key.pem\n";
    }

    // Writes shares, accounts and set.ini (the given [DovraSvrSet] and [DovraSvrSetStr]
    // lines) and starts the server. False when the start failed; the server then stays
    // for the test to look at and is stopped by TearDown.
    bool tryStart(const std::string& settings, const std::string& strings) {
        writeFile("config/myshare.txt", "0*share*" + base + "share\n");
        writeFile("config/myaccount.ini",
                  std::string("[User_admin]\nActive_Mode=1\nUser_Name=user\nPass_Word=") +
                      kPassword + "\nAccess_Level=9\nAccess_upload=1\nBackup_dir=" + base +
                      "backup\n");
        port4 = ftp_test::freePort(false);
        port6 = ftp_test::freePort(true);
        writeFile("config/set.ini",
                  "[DovraSvrSet]\nIpv4_Enable=1\nIpv6_Enable=1\nLog_Level=10\n" + settings +
                      "Port_Service=" + std::to_string(port4) +
                      "\nPort_Serviceipv6=" + std::to_string(port6) +
                      "\nPort_FixDataConnect=" + std::to_string(ftp_test::freePort(false)) +
                      "\nPort_FixDataConnectIPV6=" + std::to_string(ftp_test::freePort(true)) +
                      "\nHttp_serviceport=" + std::to_string(ftp_test::freePort(false)) +
                      "\n[DovraSvrSetStr]\n" + strings);
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        int errorCode = 0;
        return server->start(&errorCode);
    }
    // FTPS offered on both families with the plain key pair.
    void startTls(const std::string& settings = "Ftpssl_Ipv4=1\nFtpssl_Ipv6=1\n") {
        ASSERT_TRUE(tryStart(settings, certificateLines())) << server->lastError();
    }
    void stopServer() {
        ASSERT_TRUE(server->stop());
        server.reset();
    }

    // AUTH TLS on a greeted control connection, then the client's handshake. Null when
    // either failed.
    std::unique_ptr<TlsClient> secure(ControlClient& client, int maxVersion = 0) {
        const std::string reply = client.command("AUTH TLS\r\n");
        EXPECT_EQ("234 AUTH Command OK. Initializing SSL connection.\r\n", reply);
        auto tls = std::make_unique<TlsClient>(maxVersion);
        if (!tls->handshake(client.get())) return nullptr;
        return tls;
    }

    // Connects, upgrades and logs in as `user` with TYPE I; null on any failure.
    std::unique_ptr<TlsClient> loginTls(ControlClient& client, const std::string& user = "user",
                                        bool ipv6 = false, int maxVersion = 0) {
        if (open(client, ipv6).rfind("220 ", 0) != 0) return nullptr;
        std::unique_ptr<TlsClient> tls = secure(client, maxVersion);
        if (!tls) return nullptr;
        if (tls->command("USER " + user + "\r\n").rfind("331 ", 0) != 0) return nullptr;
        const std::string reply = tls->command(std::string("PASS ") + kPassword + "\r\n");
        if (reply.rfind("230 ", 0) != 0) return nullptr;
        if (tls->command("TYPE I\r\n") != "200 Type set to I\r\n") return nullptr;
        return tls;
    }

    // PASV over the protected control connection and a plain TCP connection to the
    // announced port; the caller decides whether TLS follows on it.
    int passiveDataOver(TlsClient& control) {
        const uint16_t dataPort = transfer_test::pasvPort(control.command("PASV\r\n"));
        EXPECT_NE(0, dataPort);
        return connectFrom("127.0.0.1", dataPort);
    }

    // A session of the family in its control handshake other than `other`, or null.
    FtpSession* handshakingSession(int family, const FtpSession* other = nullptr) {
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            FtpSession& session = server->sessionTable(family)[slot];
            if (&session != other && session.in_use.load() && session.tls_handshake.load() == 1) {
                return &session;
            }
        }
        return nullptr;
    }
};

}  // namespace ftps_test
