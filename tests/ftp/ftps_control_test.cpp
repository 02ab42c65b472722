// FTPS on the control connection, against a server running in this process: the
// commands AUTH, PBSZ and PROT, the TLS contexts made at start, logins that require
// TLS, and the handshake that a client starts, botches or leaves hanging.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftpdata/ftps_fixture.h"

using ftp_test::ControlClient;
using ftp_test::eventually;
using ftps_test::FtpsServer;
using ftps_test::kKeyPhrase;
using tls_test::TlsClient;

namespace {

// Reply to FEAT on an IPv4 session with TLS offered: it ends with AUTH TLS, AUTH SSL and PROT and,
// unlike kFeat4Plain, has no EPSV or EPRT line.
constexpr const char* kFeat4Tls =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n REST STREAM\r\n"
    " AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n";
// The IPv6 reply with TLS offered adds CCHK, EPSV and EPRT before REST STREAM, so each family is
// compared against its own text.
constexpr const char* kFeat6Tls =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n CCHK\r\n EPSV\r\n"
    " EPRT\r\n REST STREAM\r\n AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n";
// Reply to FEAT on IPv4 when TLS is not offered: EPSV and EPRT are listed, and no AUTH or PROT
// line appears.
constexpr const char* kFeat4Plain =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n EPRT\r\n"
    " REST STREAM\r\n211 End\r\n";

// One command as sent, CR LF included, and the whole reply expected for it, so wording and letter
// case both count.
struct Exchange {
    const char* line;
    const char* reply;
};

}  // namespace

using FtpsControl = FtpsServer;

TEST_F(FtpsControl, CommandsAnswerAsDefinedBeforeAndAfterTheHandshakeOnBothFamilies) {
    startTls();
    // Before the handshake only AUTH with TLS or SSL is accepted; PBSZ and PROT get 450 because no
    // TLS layer exists yet, and CCC is unknown both before and after.
    const Exchange kBefore[] = {
        {"AUTH\r\n", "500 Bad auth parameters\r\n"},
        {"AUTH TLS-C\r\n", "500 Bad auth parameters\r\n"},
        {"AUTH XYZ\r\n", "500 must be TLS or SSL\r\n"},
        {"PBSZ 0\r\n", "450 Tls or ssl not ready\r\n"},
        {"PROT P\r\n", "450 Tls or ssl not ready\r\n"},
        {"CCC\r\n", "550 Unknown command\r\n"},
    };
    // After the handshake PBSZ takes only 0 (1024 and a non-number both get "must be 0"); PROT
    // letters ignore case, C selects clear, and E, S and P all select private.
    const Exchange kAfter[] = {
        {"PBSZ\r\n", "450 bad parameters\r\n"},
        {"PBSZ 1024\r\n", "450 must be 0\r\n"},
        {"PBSZ x\r\n", "450 must be 0\r\n"},
        {"PBSZ 0\r\n", "200 PBSZ=0\r\n"},
        {"PROT\r\n", "450 bad parameters\r\n"},
        {"PROT X\r\n", "450 Bad parameters\r\n"},
        {"PROT c\r\n", "200 Data protection level set to \"clear\"\r\n"},
        {"PROT E\r\n", "200 Data protection level set to \"private\"\r\n"},
        {"PROT s\r\n", "200 Data protection level set to \"private\"\r\n"},
        {"PROT P\r\n", "200 Data protection level set to \"private\"\r\n"},
        {"CCC\r\n", "550 Unknown command\r\n"},
        {"CDC\r\n", "550 Unknown command\r\n"},
        {"SYST\r\n", "200 UNIX Type:L8\r\n"},
    };
    // Each family gets a fresh control connection, because the final AUTH in the loop ends the
    // session.
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        ControlClient client;
        // rfind at position 0 checks only that the greeting begins with "220 ".
        ASSERT_EQ(0u, open(client, ipv6).rfind("220 ", 0));
        for (const Exchange& e : kBefore) EXPECT_EQ(e.reply, client.command(e.line)) << e.line;
        EXPECT_EQ(ipv6 ? kFeat6Tls : kFeat4Tls, client.command("FEAT\r\n"));
        // The lower-case parameter "tls" is accepted, while "TLS-C" in the table above is refused.
        ASSERT_EQ("234 AUTH Command OK. Initializing SSL connection.\r\n",
                  client.command("AUTH tls\r\n"));
        TlsClient tls;
        // The handshake runs over the same socket, so every later command goes through tls instead
        // of client.
        ASSERT_TRUE(tls.handshake(client.get()));
        for (const Exchange& e : kAfter) EXPECT_EQ(e.reply, tls.command(e.line)) << e.line;
        // A second AUTH on a protected connection ends the session without a reply.
        ASSERT_TRUE(tls.write("AUTH TLS\r\n"));
        EXPECT_EQ("", tls.readReply());
    }
    // The log must record one successful protected control connection for each family.
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("[TLS-SSL] ipv4 cmd connection ok i=0 ["));
    EXPECT_NE(std::string::npos, log.find("[TLS-SSL] ipv6 cmd connection ok i=0 ["));
}

TEST_F(FtpsControl, AuthSslUpgradesAndAuthAfterLoginIsRefused) {
    startTls();
    ControlClient plain;
    ASSERT_EQ(0u, open(plain).rfind("220 ", 0));
    ASSERT_EQ(0u, plain.command("USER user\r\n").rfind("331 ", 0));
    ASSERT_EQ(0u,
              plain.command(std::string("PASS ") + ftps_test::kPassword + "\r\n").rfind("230 ", 0));
    // Once the plain session has logged in, AUTH is refused and the session stays usable, as the
    // SYST reply shows.
    EXPECT_EQ("450 Error already login\r\n", plain.command("AUTH TLS\r\n"));
    EXPECT_EQ("200 UNIX Type:L8\r\n", plain.command("SYST\r\n"));

    ControlClient client;
    ASSERT_EQ(0u, open(client).rfind("220 ", 0));
    // AUTH SSL takes the same upgrade path as AUTH TLS; PBSZ after the handshake shows the layer
    // is up.
    ASSERT_EQ("234 AUTH Command OK. Initializing SSL connection.\r\n",
              client.command("AUTH SSL\r\n"));
    TlsClient tls;
    ASSERT_TRUE(tls.handshake(client.get()));
    EXPECT_EQ("200 PBSZ=0\r\n", tls.command("PBSZ 0\r\n"));
}

TEST_F(FtpsControl, WithoutFtpsAuthIsUnknownAndEndsTheSessionOnlyWhenConfigured) {
    struct Case {
        const char* label;
        const char* settings;
        const char* strings;  // "" or the certificate lines
        bool closes;
    };
    const std::string certs = certificateLines();
    // Level 0 turns TLS off despite the certificate lines, NoAuth_Shutdown=1 makes the refused
    // AUTH end the session, and level 1 with no certificate lines starts with TLS withheld.
    const Case kCases[] = {
        {"level 0", "Ftpssl_Ipv4=0\n", certs.c_str(), false},
        {"level 0, NoAuth_Shutdown", "Ftpssl_Ipv4=0\nNoAuth_Shutdown=1\n", certs.c_str(), true},
        {"level 1 without a certificate", "Ftpssl_Ipv4=1\n", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(tryStart(c.settings, c.strings)) << server->lastError();
        ControlClient client;
        ASSERT_EQ(0u, open(client).rfind("220 ", 0));
        EXPECT_EQ(kFeat4Plain, client.command("FEAT\r\n"));
        // In every case AUTH is answered as unknown with 504, not the 550 that CCC gets.
        EXPECT_EQ("504 Unknown command\r\n", client.command("AUTH TLS\r\n"));
        std::string after;
        if (c.closes) {
            EXPECT_TRUE(client.waitClosed(&after));
        } else {
            EXPECT_EQ("200 UNIX Type:L8\r\n", client.command("SYST\r\n"));
        }
        // Closing and stopping inside the loop lets the next case start a server with its own
        // settings.
        client.close();
        stopServer();
    }
}

TEST_F(FtpsControl, StartFailsWithoutAUsableKeyOnlyWhenTlsIsRequired) {
    struct Case {
        const char* label;
        const char* level;
        std::string strings;
        bool starts;
        bool offersTls;
    };
    // locked names a certificate whose key opens only with the right TLS_privatekeypass; missing
    // names an absent certificate file beside an existing key.
    const std::string locked = "TLS_certificatefile=" + base + "config/locked-cert.pem\n" +
                               "TLS_privatekeyfile=" + base + "config/locked.pem\n";
    const std::string missing = "TLS_certificatefile=" + base + "config/none.pem\n" +
                                "TLS_privatekeyfile=" + base + "config/key.pem\n";
    // At level 2 a failed context stops the start; at level 1 the server still starts, only
    // without TLS.
    const Case kCases[] = {
        {"required, certificate missing", "Ftpssl_Ipv4=2\n", missing, false, false},
        {"offered, certificate missing", "Ftpssl_Ipv4=1\n", missing, true, false},
        {"required, right pass phrase", "Ftpssl_Ipv4=2\n",
         locked + "TLS_privatekeypass=" + kKeyPhrase + "\n", true, true},
        {"required, wrong pass phrase", "Ftpssl_Ipv4=2\n",
         locked + "TLS_privatekeypass=not the phrase\n", false, false},
        {"required, no pass phrase", "Ftpssl_Ipv4=2\n", locked, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.starts, tryStart(c.level, c.strings));
        // The log is read before any client connects, so it holds only what the start wrote.
        const std::string log = logText();
        if (!c.starts) {
            EXPECT_EQ("Error: SSL_Ipv4 ,init ctx failed\r\n", server->lastError());
        } else {
            ControlClient client;
            ASSERT_EQ(0u, open(client).rfind("220 ", 0));
            EXPECT_EQ(c.offersTls ? "234 AUTH Command OK. Initializing SSL connection.\r\n"
                                  : "504 Unknown command\r\n",
                      client.command("AUTH TLS\r\n"));
        }
        // The context failure is logged exactly when TLS ends up not offered, whether or not the
        // server started; the pass phrase is never logged, and with only Ftpssl_Ipv4 set no IPv6
        // context is tried.
        EXPECT_EQ(c.offersTls,
                  log.find("SSL_Error: SSL_Ipv4  , init ctx failed\r\n") == std::string::npos);
        EXPECT_EQ(std::string::npos, log.find(kKeyPhrase));
        EXPECT_EQ(std::string::npos, log.find("SSL_Ipv6"));
        stopServer();
        std::remove((base + "config/xlog.txt").c_str());  // each case reads its own lines
    }
}

TEST_F(FtpsControl, RequiredTlsRefusesAPlainPasswordAndAcceptsItProtected) {
    // Ftpssl_Ipv4=2 still answers USER with 331 and refuses only the plain PASS.
    startTls("Ftpssl_Ipv4=2\n");
    ControlClient plain;
    ASSERT_EQ(0u, open(plain).rfind("220 ", 0));
    ASSERT_EQ(0u, plain.command("USER user\r\n").rfind("331 ", 0));
    EXPECT_EQ("500 Must in tls ssl mode first\r\n",
              plain.command(std::string("PASS ") + ftps_test::kPassword + "\r\n"));

    ControlClient client;
    EXPECT_NE(nullptr, loginTls(client));
}

TEST_F(FtpsControl, ClearTextSentBehindAuthNeverRunsAsACommand) {
    startTls();
    ControlClient client;
    ASSERT_EQ(0u, open(client).rfind("220 ", 0));
    // All three lines go out in one send, so USER and SYST are already buffered at the server when
    // the connection switches to TLS.
    ASSERT_TRUE(client.send("AUTH TLS\r\nUSER user\r\nSYST\r\n"));
    ASSERT_EQ("234 AUTH Command OK. Initializing SSL connection.\r\n", client.readReply());
    TlsClient tls;
    ASSERT_TRUE(tls.handshake(client.get()));
    // Had USER run, the right password would log in; had SYST run, its reply would
    // come first.
    EXPECT_EQ("450 Error login\r\n",
              tls.command(std::string("PASS ") + ftps_test::kPassword + "\r\n"));
}

TEST_F(FtpsControl, GarbageInsteadOfAClientHelloEndsOnlyThatSession) {
    startTls();
    ControlClient good;
    std::unique_ptr<TlsClient> tls = loginTls(good);
    ASSERT_NE(nullptr, tls);

    ControlClient bad;
    ASSERT_EQ(0u, open(bad).rfind("220 ", 0));
    ASSERT_EQ("234 AUTH Command OK. Initializing SSL connection.\r\n", bad.command("AUTH TLS\r\n"));
    // An HTTP request where a TLS ClientHello is due makes the handshake fail, which must close
    // only this connection.
    ASSERT_TRUE(bad.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string seen;
    EXPECT_TRUE(bad.waitClosed(&seen));

    EXPECT_EQ("200 UNIX Type:L8\r\n", tls->command("SYST\r\n"));
    // With the good session the only IPv4 slot in use, the failed session has released its slot.
    EXPECT_TRUE(eventually([&] { return slotsInUse(kFamilyIpv4) == 1; }));
}

// The sweep measures from AUTH: a session whose AUTH lies 41 s back is ended, one whose
// AUTH lies 30 s back still completes its handshake afterwards.
TEST_F(FtpsControl, SweepEndsAHandshakeLeftHangingFortySecondsAfterAuth) {
    startTls();
    ControlClient stale, recent;
    FtpSession* session = nullptr;
    for (ControlClient* client : {&stale, &recent}) {
        ASSERT_EQ(0u, open(*client).rfind("220 ", 0));
        ASSERT_EQ("234 AUTH Command OK. Initializing SSL connection.\r\n",
                  client->command("AUTH TLS\r\n"));
        // Passing the session found last time makes handshakingSession return the second client's
        // session, not the first again.
        const FtpSession* before = session;
        // The reply goes out just before the handshake state is set.
        ASSERT_TRUE(eventually([&] {
            session = handshakingSession(kFamilyIpv4, before);
            return session != nullptr;
        }));
        // Backdating last_noop_time puts AUTH 41 s back for stale and 30 s back for recent, on
        // either side of the forty seconds in the test name.
        session->last_noop_time.store(nowSeconds() - (client == &stale ? 41 : 30));
    }
    std::string seen;
    EXPECT_TRUE(stale.waitClosed(&seen));
    EXPECT_EQ("", seen);
    TlsClient tls;
    ASSERT_TRUE(tls.handshake(recent.get()));
    EXPECT_EQ("200 UNIX Type:L8\r\n", tls.command("SYST\r\n"));
    // The timeout line is polled for, since it may be written after the client already sees the
    // close.
    EXPECT_TRUE(eventually([&] {
        return logText().find("[TLS-SSL] Ipv4 disconnct, timeout i=") != std::string::npos;
    }));
}
