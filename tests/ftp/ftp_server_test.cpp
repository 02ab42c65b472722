/*
 * Runs the FTP control service end to end through the FtpServerTest fixture: each test writes its
 * settings with startServer, opens raw ControlClient connections on loopback and compares the
 * exact reply bytes. The tests cover replies before login on IPv4 and IPv6, silent closing on
 * malformed lines, login and QUIT, the connection caps, accept speed under a burst, log-level
 * filtering, shutdown of live sessions and the login timeout. Slot usage is read from the server's
 * session table after a close has happened, so those checks poll with eventually instead of
 * reading once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "ftp/FtpSession.h"
#include "ftp_test_support.h"

using ftp_test::ControlClient;
using ftp_test::eventually;
using ftp_test::FtpServerTest;

namespace {

constexpr const char* kFeat4 =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n EPRT\r\n"
    " REST STREAM\r\n211 End\r\n";
// The IPv6 listing differs from kFeat4 only by the CCHK line between RESP and EPSV.
constexpr const char* kFeat6 =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n CCHK\r\n EPSV\r\n"
    " EPRT\r\n REST STREAM\r\n211 End\r\n";

}  // namespace

TEST_F(FtpServerTest, GreetsAndAnswersBeforeLoginOnBothFamilies) {
    startServer("Code_Shake=6699\nIpv6_Enable=1\n");
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        ControlClient client;
        const std::string greeting = open(client, ipv6);
        EXPECT_EQ(std::string(server->welcome()), greeting);
        EXPECT_TRUE(greeting.starts_with("220 Dovra service 3.80.1[x] ")) << greeting;
        EXPECT_TRUE(greeting.ends_with("|1a2b\r\n")) << greeting;
        EXPECT_EQ("200 UNIX Type:L8\r\n", client.command("SYST\r\n"));
        EXPECT_EQ(ipv6 ? kFeat6 : kFeat4, client.command("FEAT\r\n"));
        // A lowercase known command before login gets the login refusal, while an unknown command
        // gets its own reply, so the two cases are told apart before the login check.
        EXPECT_EQ("500 Login first\r\n", client.command("noop\r\n"));
        EXPECT_EQ("500 Unknown command\r\n", client.command("WXYZ\r\n"));
        // Two lines in one packet: both answered, in order.
        ASSERT_TRUE(client.send("SYST\r\nFEAT\r\n"));
        // readReply stops at the first complete reply, and the SYST answer alone is complete, so
        // the FEAT lines may need further reads.
        std::string both = client.readReply();
        // The loop keeps reading while the text is shorter than the IPv4 pair and does not yet end
        // with "211 End".
        while (both.size() < std::string("200 UNIX Type:L8\r\n").size() + std::strlen(kFeat4) &&
               !both.ends_with("211 End\r\n")) {
            both += client.readReply();
        }
        EXPECT_EQ(std::string("200 UNIX Type:L8\r\n") + (ipv6 ? kFeat6 : kFeat4), both);
    }
}

TEST_F(FtpServerTest, BrokenLinesCloseTheConnectionWithoutReplyAndFreeTheSlot) {
    startServer("");
    // The lines are a command with an extra letter, a two-letter line, a command after leading
    // spaces, and 1298 bytes with no line end; each one must end the connection with no reply.
    const std::string kLines[] = {"NOOPX\r\n", "NO\r\n", "        SYST\r\n",
                                  std::string(1298, 'A')};
    for (const std::string& line : kLines) {
        SCOPED_TRACE(line.substr(0, 14));
        ControlClient client;
        ASSERT_TRUE(open(client).starts_with("220 "));
        ASSERT_TRUE(client.send(line));
        std::string after;
        EXPECT_TRUE(client.waitClosed(&after));
        EXPECT_EQ("", after);
    }
    // Polled because the slot is released after the socket closes, not before.
    EXPECT_TRUE(eventually([&] { return slotsInUse(kFamilyIpv4) == 0; }));
}

TEST_F(FtpServerTest, LoginRunsOnTheSessionThreadAndQuitClosesTheSession) {
    writeFile("config/myaccount.ini",
              "[User_admin]\nActive_Mode=1\nUser_Name=admin\nPass_Word=secret-1\n");
    startServer("");
    for (int round = 0; round < 2; ++round) {  // the second round runs on the pooled thread
        SCOPED_TRACE(round);
        ControlClient client;
        ASSERT_TRUE(open(client).starts_with("220 "));
        EXPECT_TRUE(client.command("USER admin\r\n").starts_with("331 User name ok"));
        // The NOOP waits in the receive area while the password is checked.
        ASSERT_TRUE(client.send("PASS secret-1\r\nNOOP\r\n"));
        std::string replies = client.readReply();
        // The PASS and NOOP replies can arrive in one read or two; a second read happens only when
        // the NOOP answer is still missing.
        if (replies.find("200 ") == std::string::npos) replies += client.readReply();
        EXPECT_EQ("230 Login OK (1)\r\n200 Command OK(3)\r\n", replies);
        EXPECT_EQ("200 Type set to I\r\n", client.command("TYPE I\r\n"));
        EXPECT_EQ("200 Command OK\r\n", client.command("QUIT\r\n"));
        std::string after;
        EXPECT_TRUE(client.waitClosed(&after));
        EXPECT_EQ("", after);
        EXPECT_TRUE(eventually([&] { return slotsInUse(kFamilyIpv4) == 0; }));
    }
}

TEST_F(FtpServerTest, UserMaxTwoRefusesTheThirdConnectionRightAfterAccept) {
    startServer("User_Max=2\n");
    ControlClient first, second, third;
    ASSERT_TRUE(open(first).starts_with("220 "));
    ASSERT_TRUE(open(second).starts_with("220 "));
    // connect instead of open, since the refused third connection gets no greeting to read.
    ASSERT_TRUE(third.connect(false, port(false)));
    std::string seen;
    EXPECT_TRUE(third.waitClosed(&seen));
    EXPECT_EQ("", seen);
    EXPECT_EQ(1u, server->ftpCounters.refused.load());
    // The refused connection is still counted as accepted, so three accepts go with one refusal.
    EXPECT_EQ(3u, server->ftpCounters.accepted[kFamilyIpv4].load());
    EXPECT_EQ("200 UNIX Type:L8\r\n", second.command("SYST\r\n"));
}

// 63 sessions fill a table; the 64th is refused; after every session has quit, all
// slots serve again. Every client is the loopback address, so the cap per address is
// lifted to the table's size.
TEST_F(FtpServerTest, FullTableRefusesThe64thAndEverySlotIsReusable) {
    startServer("Ipv6_Enable=1\nUser_MaxPerIp=63\n");
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        const int family = ipv6 ? kFamilyIpv6 : kFamilyIpv4;
        // The refusal counter is shared by both families, so each family measures from its own
        // baseline.
        const uint64_t refusedBefore = server->ftpCounters.refused.load();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // kFtpSlots - 1 sessions fill a table, leaving the extra connection to be refused.
            std::vector<ControlClient> clients(kFtpSlots - 1);
            for (ControlClient& client : clients)
                ASSERT_TRUE(open(client, ipv6).starts_with("220 "));
            ControlClient extra;
            ASSERT_TRUE(extra.connect(ipv6, port(ipv6)));
            std::string seen;
            EXPECT_TRUE(extra.waitClosed(&seen));
            EXPECT_EQ("", seen);
            EXPECT_EQ(kFtpSlots - 1, slotsInUse(family));
            for (ControlClient& client : clients) {
                EXPECT_EQ("200 Command OK\r\n", client.command("QUIT\r\n"));
            }
            // Sixty-three sessions can take a while to wind down, hence the 10-second limit.
            EXPECT_TRUE(eventually([&] { return slotsInUse(family) == 0; }, 10000));
        }
        // One refusal per round, two rounds per family.
        EXPECT_EQ(refusedBefore + 2, server->ftpCounters.refused.load());
    }
}

// A burst larger than the listen backlog must not make the kernel drop connections:
// a dropped SYN is retried only after a second.
TEST_F(FtpServerTest, BurstOfFiftyConnectionsIsGreetedPromptly) {
    startServer("User_MaxPerIp=63\n");  // all from one address
    constexpr int kClients = 50;
    std::vector<ZK_Fd> sockets(kClients);
    const uint64_t start = monotonicMs();
    // Every non-blocking connect is started before any read, so all of them are pending at once.
    for (ZK_Fd& sock : sockets) {
        sock.reset(tcpSocket4(true));
        ASSERT_TRUE(setBlocking(sock.get(), false));
        ASSERT_TRUE(startConnect4(sock.get(), "127.0.0.1", port(false)));
    }
    int greeted = 0;
    std::vector<bool> done(kClients, false);
    while (greeted < kClients && monotonicMs() - start < test_support::promptWithinMs(5000)) {
        for (int i = 0; i < kClients; ++i) {
            if (done[i]) continue;
            char buf[512];
            // Any received bytes count as a greeting; each socket is counted at most once through
            // done.
            if (recvOnce(sockets[i].get(), buf, sizeof(buf), 0) > 0) {
                done[i] = true;
                ++greeted;
            }
        }
        sleepMs(1);
    }
    const uint64_t elapsed = monotonicMs() - start;
    EXPECT_EQ(kClients, greeted);
    // The bound stays under the one-second SYN retry, so a single dropped connection makes the
    // test fail.
    EXPECT_LT(elapsed, test_support::promptWithinMs(900));
}

TEST_F(FtpServerTest, NewConnectionLineIsLoggedOnlyAboveLevelTen) {
    for (int level : {10, 11}) {
        SCOPED_TRACE(level);
        // A fresh server per level; the previous one is stopped and reset before the loop goes on.
        startServer("Log_Level=" + std::to_string(level) + "\n");
        ControlClient client;
        ASSERT_TRUE(open(client).starts_with("220 "));
        const bool logged =
            logText().find("New connection [IPV4:0] :127.0.0.1\r\n") != std::string::npos;
        EXPECT_EQ(level > 10, logged);
        client.close();
        ASSERT_TRUE(server->stop());
        server.reset();
    }
}

TEST_F(FtpServerTest, StopClosesLiveSessionsAndEndsTheirThreads) {
    startServer("");
    // Six sessions, so that both pooled and unpooled slots are covered.
    std::vector<ControlClient> clients(6);  // pooled and unpooled slots
    for (ControlClient& client : clients) ASSERT_TRUE(open(client).starts_with("220 "));
    ASSERT_TRUE(server->stop());
    for (ControlClient& client : clients) {
        std::string seen;
        EXPECT_TRUE(client.waitClosed(&seen));
    }
    // After stop, every slot of the IPv4 table must have its thread ended, its pooled flag cleared
    // and its in_use flag cleared.
    for (int slot = 0; slot < kFtpSlots; ++slot) {
        const FtpSession& session = server->sessionTable(kFamilyIpv4)[slot];
        EXPECT_FALSE(session.thread_running.load());
        EXPECT_FALSE(session.pooled.load());
        EXPECT_FALSE(session.in_use.load());
    }
    server.reset();
}

// Timeout_Login cannot be set below 20 s, so this is the one slow test.
TEST_F(FtpServerTest, SessionWithoutLoginIsClosedSilentlyAfterTheLoginTimeout) {
    // Even with Send421_OnTimeout=1, the test expects no bytes before the close.
    startServer("Timeout_Login=20\nSend421_OnTimeout=1\n");
    ControlClient client;
    ASSERT_TRUE(open(client).starts_with("220 "));
    const uint64_t start = monotonicMs();
    std::string seen;
    // The 25-second wait leaves room beyond the 20-second login timeout.
    EXPECT_TRUE(client.waitClosed(&seen, 25000));
    EXPECT_EQ("", seen);
    // The 19-second lower bound allows one second of slack below the configured timeout.
    EXPECT_GE(monotonicMs() - start, 19000u);
}
