/*
 * Exercises the data-connection commands of an FTP server started in-process by the TransferServer
 * fixture. Each test logs a ControlClient in, sends PORT, EPRT, PASV, EPSV, REST, CONN or CONS
 * lines and checks the replies in full or by their start. Where a transfer follows, the test opens
 * or accepts the data socket and compares what arrives with the 300000-byte pattern file that
 * SetUp stores. The cases cover malformed or switched-off modes, a passive peer from a foreign
 * address, control input that cancels a pending connect, and active-mode reuse of one port. They
 * also cover fixed-port registrations keyed by fixedConnectionKey, which serve one transfer and
 * need a login.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/ZK_Fd.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "ftpdata/data_port_commands.h"
#include "ftpdata/transfer_fixture.h"

namespace {

using transfer_test::ControlClient;

class DataConnection : public transfer_test::TransferServer {
protected:
    // The base SetUp runs first and prepares the fixture, so the file is in place before any test
    // body calls startWith.
    void SetUp() override {
        TransferServer::SetUp();
        putFile("share/a.bin", transfer_test::patternBytes(300000));
    }
};

// One exchange: the line sent, and the reply expected (in full, or only its start).
struct Exchange {
    const char* line;
    const char* reply;
    // Set for replies that carry a port number chosen at run time, such as PASV and EPSV, so that
    // only their fixed start can be compared.
    bool prefixOnly = false;
};

// Each line gets CRLF appended and its reply is read before the next line goes out. EXPECT rather
// than ASSERT lets every exchange in the list run even after a mismatch, and SCOPED_TRACE tags any
// failure with the line that caused it.
void expectExchanges(ControlClient& client, const std::vector<Exchange>& exchanges) {
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.line);
        const std::string reply = client.command(std::string(e.line) + "\r\n");
        if (e.prefixOnly) {
            // rfind(prefix, 0) can only match at position 0, so it returns 0 when the reply begins
            // with the prefix and npos otherwise; comparing with 0 is a starts-with test.
            EXPECT_EQ(0u, reply.rfind(e.reply, 0)) << reply;
        } else {
            EXPECT_EQ(e.reply, reply);
        }
    }
}

TEST_F(DataConnection, CommandsAnswerAndPrepareAsDocumented) {
    startWith();
    struct Case {
        const char* label;
        std::vector<Exchange> exchanges;
    };
    // In the PORT case the last two numbers give 3*256+232 = 1000, which is below 1024 and is
    // refused. The RETR after it shows that no port was kept. In the REST case, the PASV comes
    // before REST -1 and REST 1000, so those two are answered with a passive listener already
    // prepared.
    const Case kCases[] = {
        {"a transfer before any mode command",
         {{"RETR a.bin", "500 Socket not ready\r\n"}, {"REST 100", "450 Socket not ready\r\n"}}},
        {"PORT to a port below 1024 forgets the port",
         {{"PORT 127,0,0,1,3,232", "500 Out of range\r\n"},
          {"RETR /share/a.bin", "500 Socket not ready\r\n"}}},
        {"malformed PORT",
         {{"PORT 1,2,3,4,5", "500 Bad parameter\r\n"}, {"PORT", "500 Bad parameter\r\n"}}},
        {"EPRT forms",
         {{"EPRT |4|127.0.0.1|5000|", "502 Bad protocol , use (1)\r\n"},
          {"EPRT", "500 Bad parameter\r\n"},
          {"EPRT |2|::1|5000|", "200 Command OK\r\n"}}},
        {"EPSV arguments on IPv4",
         {{"EPSV 2", "522 use (1)\r\n"},
          {"EPSV 1", "229 Entering extend pasv mode (|||", true},
          {"EPSV all", "229 Entering extend pasv mode (|||", true}}},
        {"REST forms",
         {{"REST 0", "350 Reset at 0\r\n"},
          {"REST", "500 Bad parameter\r\n"},
          {"REST 12x", "500 Bad parameter\r\n"},
          {"PASV", "227 Entering pasv mode (127,0,0,1,", true},
          {"REST -1", "500 Bad parameter\r\n"},
          {"REST 1000", "350 Reset at 1000\r\n"}}},
        {"CONN without a number", {{"CONN xyz", "550 Bad parameter\r\n"}}},
        {"ABOR while idle", {{"ABOR", "226 Transmit aborted!\r\n"}}},
        {"file names", {{"PASV", "227 ", true}, {"RETR ../../etc/passwd", "502 Bad filename\r\n"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own freshly logged-in client, so a mode set in one case, such as a
        // PASV listener, cannot carry over into the next.
        ControlClient client;
        login(client);
        expectExchanges(client, c.exchanges);
    }
}

TEST_F(DataConnection, SwitchesChangeTheAnswers) {
    // Both switches are given in the settings text before the server starts, so every reply below
    // is given under them.
    startWith("PortMode_Disable=1\nEPALL_Disable=1\n");
    ControlClient client;
    login(client);
    // With these settings, the EPSV reply names the address family inside the brackets (|1||
    // here), whereas without them the brackets start empty (|||).
    expectExchanges(client,
                    {{"PORT 127,0,0,1,4,1", "550 Port is disabled, please use pasv/epsv\r\n"},
                     {"EPRT |1|127.0.0.1|5000|", "550 Eprt is disabled, please use pasv/epsv\r\n"},
                     {"EPSV", "229 Entering extend pasv mode (|1||", true}});
    ControlClient client6;
    // The third argument logs this client in over IPv6, as its replies show: PASV is refused, EPSV
    // 1 is answered with use (2), and EPSV names family 2.
    login(client6, "user", true);
    expectExchanges(client6, {{"PASV", "500 Use EPSV please\r\n"},
                              {"EPSV 1", "522 use (2)\r\n"},
                              {"EPSV", "229 Entering extend pasv mode (|2||", true}});
}

TEST_F(DataConnection, PassivePortComesFromPortDataBasic) {
    startWith("Port_DataBasic=50000\n");
    ControlClient client;
    login(client);
    // The first session takes slot 0: ports from 50000 + 0..199, and 63 more if taken.
    const uint16_t port = transfer_test::pasvPort(client.command("PASV\r\n"));
    // Both bounds are inclusive, so the accepted ports run from 50000 to 50000+199+63 = 50262.
    EXPECT_GE(port, 50000);
    EXPECT_LE(port, 50000 + 199 + 63);
}

TEST_F(DataConnection, PassivePeerFromAnotherAddressIsRefusedAndTheWaitGoesOn) {
    startWith();
    const std::string bytes = transfer_test::patternBytes(300000);
    ControlClient client;
    login(client);
    const uint16_t dataPort = transfer_test::pasvPort(client.command("PASV\r\n"));
    ASSERT_NE(0, dataPort);
    ASSERT_TRUE(client.send("RETR /share/a.bin\r\n"));
    EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n", client.readReply());
    ZK_Fd stranger(connectFrom("127.0.0.2", dataPort));
    ASSERT_TRUE(stranger.isValid());
    // The stranger is shut out without a byte of the file.
    EXPECT_EQ("", readAll(stranger.get(), 5000));
    // The same passive port still accepts after the refusal, which shows that the listener keeps
    // waiting for the control peer's own address.
    ZK_Fd data(connectFrom("127.0.0.1", dataPort));
    ASSERT_TRUE(data.isValid());
    EXPECT_TRUE(readAll(data.get()) == bytes);
    EXPECT_EQ("226 Transfer done\r\n", client.readReply());
}

TEST_F(DataConnection, ClientInputWhileWaitingForThePeerAbortsTheSetUp) {
    startWith();
    ControlClient client;
    login(client);
    ASSERT_NE(0, transfer_test::pasvPort(client.command("PASV\r\n")));
    ASSERT_TRUE(client.send("RETR /share/a.bin\r\n"));
    EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n", client.readReply());
    // The NOOP arrives while the server is still waiting for the passive peer to connect.
    ASSERT_TRUE(client.send("NOOP\r\n"));
    EXPECT_EQ("460 Connect aborted!\r\n", client.readReply());
    // The NOOP stayed unread for the reader, which answers it now.
    EXPECT_EQ(0u, client.readReply().rfind("200 Command OK("));
    // The listener was used up.
    EXPECT_EQ("500 Socket not ready\r\n", client.command("RETR /share/a.bin\r\n"));
}

// In active mode the server connects out to the control peer's listener, and the start line reads
// port connect 0. The loop runs two RETRs on one PORT, which shows the port stays set after a
// transfer, unlike a passive listener.
TEST_F(DataConnection, ActiveModeConnectsToTheControlPeerAndKeepsThePort) {
    startWith();
    const std::string bytes = transfer_test::patternBytes(300000);
    ControlClient client;
    login(client);
    DataLink link;
    ASSERT_TRUE(prepare(client, Mode::kPort, &link));
    for (int transfer = 0; transfer < 2; ++transfer) {
        SCOPED_TRACE(transfer);
        const Transfer got = retrieve(client, link, "RETR /share/a.bin\r\n");
        EXPECT_EQ("150 start port connect 0 [Clear]\r\n", got.start);
        EXPECT_TRUE(got.bytes == bytes);
        EXPECT_EQ("226 Transfer done\r\n", got.result);
    }
}

TEST_F(DataConnection, ActiveConnectToAClosedPortFails) {
    startWith();
    ControlClient client;
    login(client);
    DataLink link;
    ASSERT_TRUE(prepare(client, Mode::kEprt, &link));
    // Closing the client's listener makes the server's outgoing connect fail. The 150 is still
    // sent before the connect is tried, so the 425 comes as a second reply.
    link.listener.reset();  // nobody listens there any more
    EXPECT_EQ("150 start port connect 0 [Clear]\r\n", client.command("RETR /share/a.bin\r\n"));
    EXPECT_EQ("425 Connect failed\r\n", client.readReply());
}

TEST_F(DataConnection, FixedPortRegistrationServesExactlyOneTransfer) {
    startWith();
    const std::string bytes = transfer_test::patternBytes(300000);
    ControlClient client;
    login(client);
    const std::string reply = client.command("CONN 1f2e\r\n");
    // slot starts at 99 rather than 0, so a reply that fails to parse cannot pass the check that
    // the slot is 0.
    unsigned fixedPort = 0, slot = 99;
    unsigned long long serverValue = 0;
    // The 222 reply carries three hex fields: the fixed port, the slot, and the server value that
    // goes into the key.
    ASSERT_EQ(3, std::sscanf(reply.c_str(), "222 %x %x %llx", &fixedPort, &slot, &serverValue))
        << reply;
    EXPECT_EQ(0u, slot);
    EXPECT_EQ(server->broker().fixed_port(false), fixedPort);
    char key[33];
    fixedConnectionKey(0x1f2e, serverValue, key);
    ZK_Fd data(connectFrom("127.0.0.1", static_cast<uint16_t>(fixedPort)));
    ASSERT_TRUE(data.isValid());
    char ident[64];
    // The format gives 8 hex digits, a blank, the 32-character key and CRLF, which is 43 bytes:
    // the length sent below.
    std::snprintf(ident, sizeof(ident), "%08x %s\r\n", slot, key);
    ASSERT_TRUE(sendAll(data.get(), ident, 43, 5, nullptr));
    // The expected status line is 10 characters; the eleventh byte keeps the buffer terminated for
    // EXPECT_STREQ.
    char status[11] = {};
    ASSERT_EQ(10, readUntil(data.get(), status, sizeof(status), 5, "\r\n", nullptr));
    EXPECT_STREQ("200 1f2e\r\n", status);
    ASSERT_TRUE(client.send("RETR /share/a.bin\r\n"));
    // For a fixed-port connection the start line shows -1 where passive mode shows 1 and active
    // mode shows 0.
    EXPECT_EQ("150 start pasv or fixed connect -1 [Clear]\r\n", client.readReply());
    EXPECT_TRUE(readAll(data.get()) == bytes);
    EXPECT_EQ("226 Transfer done\r\n", client.readReply());
    // A second RETR finds no data socket, so the registration was used up by one transfer.
    EXPECT_EQ("500 Socket not ready\r\n", client.command("RETR /share/a.bin\r\n"));
}

// A fixed-port registration holds a broker wait entry for as long as the broker's
// time-out: before login it would let any address pin entries without an account.
TEST_F(DataConnection, FixedPortRegistrationNeedsLogin) {
    startWith();
    for (const char* word : {"CONN", "CONS"}) {
        SCOPED_TRACE(word);
        ControlClient client;
        // The client connects without logging in and reads the 220 greeting first, so that each
        // later readReply returns the answer to its own command.
        ASSERT_TRUE(client.connect(false, port(false)));
        ASSERT_EQ(0u, client.readReply().rfind("220 ", 0));
        // Repeating the command three times checks that refusals leave nothing behind and that no
        // entry builds up.
        for (int repeat = 0; repeat < 3; ++repeat) {
            EXPECT_EQ("500 Login first\r\n", client.command(std::string(word) + " 1f2e\r\n"));
        }
        // Every slot of the broker is checked, not just slot 0, so an entry taken in any slot
        // would fail the test.
        for (int32_t slot = 0; slot < kFtpSlots; ++slot) {
            EXPECT_FALSE(server->broker().is_entry_used(slot, false)) << slot;
        }
    }
}

TEST_F(DataConnection, FixedPortConnectionWithAWrongKeyIsNotUsed) {
    startWith();
    ControlClient client;
    login(client);
    unsigned fixedPort = 0, slot = 0;
    unsigned long long serverValue = 0;
    ASSERT_EQ(3, std::sscanf(client.command("CONN 7\r\n").c_str(), "222 %x %x %llx", &fixedPort,
                             &slot, &serverValue));
    char key[33];
    // The key is built from client value 8 while the registration used 7, so it cannot match. No
    // status line is read, because the broker sends none for a wrong key.
    fixedConnectionKey(8, serverValue, key);  // computed from another client value
    ZK_Fd data(connectFrom("127.0.0.1", static_cast<uint16_t>(fixedPort)));
    char ident[64];
    std::snprintf(ident, sizeof(ident), "%08x %s\r\n", slot, key);
    ASSERT_TRUE(sendAll(data.get(), ident, 43, 5, nullptr));
    ASSERT_TRUE(client.send("RETR /share/a.bin\r\n"));
    EXPECT_EQ("150 start pasv or fixed connect -1 [Clear]\r\n", client.readReply());
    // The broker shuts out the wrong key; the session is still waiting for the right one
    // when the client gives up.
    EXPECT_EQ("", readAll(data.get(), 5000));
    // ABOR ends the wait for the right connection. The pending set-up answers 460, ABOR itself
    // answers 226, and the RETR after that finds the registration gone.
    ASSERT_TRUE(client.send("ABOR\r\n"));
    EXPECT_EQ("460 Connect aborted!\r\n", client.readReply());
    EXPECT_EQ("226 Transmit aborted!\r\n", client.readReply());
    EXPECT_EQ("500 Socket not ready\r\n", client.command("RETR /share/a.bin\r\n"));
}

}  // namespace
