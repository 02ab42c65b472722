// FTPS on data connections, against a server running in this process: protected
// listings, downloads and uploads, resumption of the control connection's TLS session,
// CONS protecting exactly one fixed-port connection, and clients that botch the data
// handshake.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/ZK_Fd.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "ftpdata/data_port_commands.h"
#include "ftpdata/ftps_fixture.h"

using ftp_test::ControlClient;
using ftp_test::eventually;
using ftps_test::FtpsServer;
using tls_test::TlsClient;

namespace {

// The bracket at the end of the 150 line tells whether the data connection that follows is
// protected or in clear.
constexpr const char* kTlsStart = "150 start pasv or fixed connect 1 [TLS]\r\n";
constexpr const char* kClearStart = "150 start pasv or fixed connect 1 [Clear]\r\n";

class FtpsData : public FtpsServer {
protected:
    // The next `count` replies, however they arrive.
    static std::string replies(ControlClient& client, int count) {
        // Before each read, the CRLFs already received are counted, and the loop stops once count
        // lines are present. Reads are capped at count*2. For count 2, if the first read brings
        // both lines, the second round counts 2 and stops without reading again.
        std::string text;
        for (int round = 0; round < count * 2; ++round) {
            size_t lines = 0;
            for (size_t at = text.find("\r\n"); at != std::string::npos;
                 at = text.find("\r\n", at + 2)) {
                ++lines;
            }
            if (static_cast<int>(lines) >= count) break;
            text += client.readReply();
        }
        return text;
    }

    // LIST of /share over `data` (already connected), the data read in TLS when
    // `tls` is given. Returns the listing; the replies go to *start and *result.
    std::string listOver(TlsClient& control, int dataFd, TlsClient* tls, std::string* start,
                         std::string* result) {
        // Wrapping the descriptor in ZK_Fd closes the data socket on every return path, including
        // the early ones.
        ZK_Fd data(dataFd);
        // The early returns give marker strings that cannot contain the file name, so the caller's
        // find check fails and prints the marker.
        if (!control.write("LIST /share\r\n")) return "<write failed>";
        *start = control.readReply();
        std::string text;
        if (tls != nullptr) {
            // Passing the control connection's session offers it for resumption, which the caller
            // then checks with resumed().
            if (!tls->handshake(data.get(), control.session())) return "<data handshake failed>";
            text = tls->readAll();
        } else {
            text = readAll(data.get());
        }
        *result = control.readReply();
        return text;
    }
};

}  // namespace

TEST_F(FtpsData, ProtectedListingResumesTheControlSessionAndProtCListsInClear) {
    putFile("share/a.bin", transfer_test::patternBytes(1000));
    startTls();
    struct Case {
        const char* label;
        int version;
    };
    // Each version runs with its own control and data clients, so no session from the TLS 1.2
    // round can be resumed in the TLS 1.3 round.
    for (const Case& c : {Case{"TLS 1.2", TLS1_2_VERSION}, Case{"TLS 1.3", TLS1_3_VERSION}}) {
        SCOPED_TRACE(c.label);
        ControlClient client;
        std::unique_ptr<TlsClient> control = loginTls(client, "user", false, c.version);
        ASSERT_NE(nullptr, control);
        EXPECT_EQ("200 PBSZ=0\r\n", control->command("PBSZ 0\r\n"));

        std::string start, result;
        TlsClient tls(c.version);
        // After AUTH the protection is "private" until PROT says otherwise.
        const std::string listing =
            listOver(*control, passiveDataOver(*control), &tls, &start, &result);
        EXPECT_EQ(kTlsStart, start);
        EXPECT_NE(std::string::npos, listing.find(" a.bin\r\n")) << listing;
        EXPECT_TRUE(tls.resumed());
        EXPECT_TRUE(tls.peerClosed());  // the close notify came before the 226
        EXPECT_EQ("226 Transfer done\r\n", result);

        // After PROT C the start line shows [Clear], and listOver reads the data without a
        // handshake because tls is null.
        EXPECT_EQ("200 Data protection level set to \"clear\"\r\n", control->command("PROT C\r\n"));
        const std::string clear =
            listOver(*control, passiveDataOver(*control), nullptr, &start, &result);
        EXPECT_EQ(kClearStart, start);
        EXPECT_NE(std::string::npos, clear.find(" a.bin\r\n")) << clear;
        EXPECT_EQ("226 Transfer done\r\n", result);
    }
}

TEST_F(FtpsData, ProtectedDownloadAndUploadAreByteExact) {
    // The extra 17 bytes make the size not a whole number of megabytes.
    const std::string bytes = transfer_test::patternBytes(3 * 1024 * 1024 + 17);
    putFile("share/big.bin", bytes);
    startTls();
    ControlClient client;
    std::unique_ptr<TlsClient> control = loginTls(client);
    ASSERT_NE(nullptr, control);
    ASSERT_EQ("200 Data protection level set to \"private\"\r\n", control->command("PROT P\r\n"));
    {
        ZK_Fd data(passiveDataOver(*control));
        ASSERT_TRUE(control->write("RETR /share/big.bin\r\n"));
        EXPECT_EQ(kTlsStart, control->readReply());
        TlsClient tls;
        ASSERT_TRUE(tls.handshake(data.get(), control->session()));
        EXPECT_TRUE(tls.readAll() == bytes);
        EXPECT_EQ("226 Transfer done\r\n", control->readReply());
    }

    ControlClient backupClient;
    // Uploads go through the user.back account, whose files land under backup/, which is where the
    // stored bytes are read back from.
    std::unique_ptr<TlsClient> backup = loginTls(backupClient, "user.back");
    ASSERT_NE(nullptr, backup);
    ZK_Fd data(passiveDataOver(*backup));
    ASSERT_TRUE(backup->write("STOR /up.bin\r\n"));
    EXPECT_EQ(kTlsStart, backup->readReply());
    TlsClient tls;
    ASSERT_TRUE(tls.handshake(data.get(), backup->session()));
    ASSERT_TRUE(tls.write(bytes));
    // Ending the TLS stream marks the end of the upload; the 226 reply then reports the byte count
    // received.
    tls.shutdown();
    EXPECT_EQ("226 Upload done|" + std::to_string(bytes.size()) + " bytes\r\n",
              backup->readReply());
    EXPECT_TRUE(fileBytes("backup/up.bin") == bytes);
}

TEST_F(FtpsData, ConsProtectsExactlyOneFixedPortConnection) {
    putFile("share/a.bin", transfer_test::patternBytes(5000));
    startTls();
    ControlClient client;
    // The control connection stays in clear, so the data handshake below has no control session to
    // resume.
    login(client);  // a plain control connection: CONS alone asks for TLS
    const std::string reply = client.command("CONS 2b3c\r\n");
    unsigned fixedPort = 0, slot = 99;
    unsigned long long serverValue = 0;
    ASSERT_EQ(3, std::sscanf(reply.c_str(), "222 %x %x %llx", &fixedPort, &slot, &serverValue))
        << reply;
    char key[33];
    fixedConnectionKey(0x2b3c, serverValue, key);
    ZK_Fd data(connectFrom("127.0.0.1", static_cast<uint16_t>(fixedPort)));
    ASSERT_TRUE(data.isValid());
    char ident[64];
    std::snprintf(ident, sizeof(ident), "%08x %s\r\n", slot, key);
    ASSERT_TRUE(sendAll(data.get(), ident, 43, 5, nullptr));
    char status[11] = {};
    ASSERT_EQ(10, readUntil(data.get(), status, sizeof(status), 5, "\r\n", nullptr));
    // The status is 234 here where CONN gave 200, and it tells the client that a TLS handshake
    // follows on this connection.
    EXPECT_STREQ("234 2b3c\r\n", status);  // TLS follows

    ASSERT_TRUE(client.send("RETR /share/a.bin\r\n"));
    EXPECT_EQ("150 start pasv or fixed connect -1 [TLS]\r\n", client.readReply());
    TlsClient tls;
    ASSERT_TRUE(tls.handshake(data.get()));
    EXPECT_TRUE(tls.readAll() == transfer_test::patternBytes(5000));
    EXPECT_EQ("226 Transfer done\r\n", client.readReply());

    // The next connection, passive this time, is in clear again.
    const uint16_t nextPort = transfer_test::pasvPort(client.command("PASV\r\n"));
    ZK_Fd next(connectFrom("127.0.0.1", nextPort));
    ASSERT_TRUE(client.send("RETR /share/a.bin\r\n"));
    EXPECT_TRUE(readAll(next.get()) == transfer_test::patternBytes(5000));
    // The 150 and the 226 can arrive in a single read, so both are collected with replies and
    // compared as one text.
    EXPECT_EQ(std::string(kClearStart) + "226 Transfer done\r\n", replies(client, 2));
}

TEST_F(FtpsData, GarbageInsteadOfADataHandshakeFailsTheTransferAndTheSessionGoesOn) {
    putFile("share/a.bin", transfer_test::patternBytes(5000));
    startTls();
    ControlClient client;
    std::unique_ptr<TlsClient> control = loginTls(client);
    ASSERT_NE(nullptr, control);
    ZK_Fd data(passiveDataOver(*control));
    ASSERT_TRUE(control->write("RETR /share/a.bin\r\n"));
    EXPECT_EQ(kTlsStart, control->readReply());
    const std::string garbage = "this is not a client hello\r\n";
    ASSERT_TRUE(sendAll(data.get(), garbage.data(), garbage.size(), 5, nullptr));
    // The failed handshake is reported as 425, the same reply as a failed active connect.
    EXPECT_EQ("425 Connect failed\r\n", control->readReply());
    EXPECT_TRUE(readAll(data.get()).size() < 100);  // at most the library's alert, then closed

    // The control session still answers commands after the failed data handshake.
    EXPECT_TRUE(control->command("NOOP\r\n").starts_with("200 Command OK("));
    TlsClient tls;
    ZK_Fd again(passiveDataOver(*control));
    ASSERT_TRUE(control->write("RETR /share/a.bin\r\n"));
    EXPECT_EQ(kTlsStart, control->readReply());
    ASSERT_TRUE(tls.handshake(again.get(), control->session()));
    EXPECT_TRUE(tls.readAll() == transfer_test::patternBytes(5000));
    EXPECT_EQ("226 Transfer done\r\n", control->readReply());
    EXPECT_EQ("200 Command OK\r\n",
              control->command("QUIT\r\n"));  // the session log is written out
    // The log is checked by polling with eventually because the session log is written out after
    // QUIT has been answered.
    EXPECT_TRUE(eventually([&] {
        return logText().find("[TLS-SSL data] Ipv4 disconnct, shakehand failed i=0 [") !=
               std::string::npos;
    }));
}
