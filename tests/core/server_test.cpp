/*
 * Tests that start and stop the server over a temporary base directory. They check which threads
 * and listening sockets exist, the exact error texts, the log file config/xlog.txt, the choice of
 * base directory, expiry of the memory account and warnings about the built-in cipher key.
 * writeSettings must run before each start: it writes set.ini with freshly found ports and keeps
 * the two control ports in port4 and port6 for the probes. acceptsConnections and
 * quitAndLetTheServerCloseFirst act as clients against those ports. Each ZK_DovraFtpSvr is stopped
 * before the test ends, and TearDown deletes the directory.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/text_util.h"
#include "config/secret_cipher.h"
#include "core/ZK_DovraFtpSvr.h"
#include "core/base_directory.h"
#include "ftp/FtpSession.h"
#include "support/tcp_state.h"
#include "support/test_support.h"

namespace {

using test_support::freePort;

// True when a TCP connection to the loopback address of the family is accepted.
bool acceptsConnections(bool ipv6, uint16_t port) {
    const int sock = ipv6 ? tcpSocket6(true) : tcpSocket4(true);
    // The socket is closed whatever the outcome; only the connect result decides.
    const int result = ipv6 ? connect6(sock, "::1", port) : connect4(sock, "127.0.0.1", port);
    (void)closeSocket(sock);
    return result == 0;
}

// Reads the greeting, sends QUIT and keeps the connection open until the server has
// closed it, so that the server's side is the one that goes through TIME_WAIT. True when
// the server answered QUIT and closed within the deadline.
bool quitAndLetTheServerCloseFirst(bool ipv6, uint16_t port) {
    const ZK_Fd sock(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
    const int connected =
        ipv6 ? connect6(sock.get(), "::1", port) : connect4(sock.get(), "127.0.0.1", port);
    if (connected != 0) return false;
    std::string seen;
    bool quitSent = false;
    // The ten-second deadline bounds the loop, and the 100 ms waits let it recheck the deadline
    // while nothing arrives.
    const uint64_t deadline = monotonicMs() + 10000;
    while (monotonicMs() < deadline) {
        bool ready = false;
        // A failed wait ends the probe with false; a wait that simply times out loops again.
        if (!waitReadable(sock.get(), &ready, 100)) return false;
        if (!ready) continue;
        char buf[512];
        const int n = recvOnce(sock.get(), buf, sizeof buf, 0);
        // A close by the server counts only after QUIT was sent and a line starting "200 "
        // followed an earlier CRLF. For example, "220 ...\r\n200 ...\r\n" passes, while a close
        // right after the greeting does not.
        if (n == kIoPeerClosed) return quitSent && seen.find("\r\n200 ") != std::string::npos;
        if (n < 0) return false;
        seen.append(buf, static_cast<size_t>(n));
        // QUIT goes out once, as soon as the first complete line (the greeting) has arrived.
        if (!quitSent && seen.find("\r\n") != std::string::npos) {
            if (sendOnce(sock.get(), "QUIT\r\n", 6, 0) != 6) return false;
            quitSent = true;
        }
    }
    // The deadline passed without the server closing its side.
    return false;
}

// A temporary configuration base directory with a config/ folder.
class ServerFixture : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-core-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        ASSERT_EQ(0, mkdir((base + "config").c_str(), 0755));
    }
    // Removes the whole base directory through the shell; a failure is ignored.
    void TearDown() override { (void)system(("rm -rf '" + base + "'").c_str()); }

    // Every test serves on ports the system just gave out, never on the default 21.
    void writeSettings(const std::string& body) {
        // The control ports are kept because the tests connect to them. The data-connect and HTTP
        // ports are fresh too but are not kept.
        port4 = freePort(false);
        port6 = freePort(true);
        std::ofstream(base + "config/set.ini")
            << "[DovraSvrSet]\n"
            << body << "Port_Service=" << port4 << "\n"
            << "Port_Serviceipv6=" << port6 << "\n"
            << "Port_FixDataConnect=" << freePort(false) << "\n"
            << "Port_FixDataConnectIPV6=" << freePort(true) << "\n"
            << "Http_serviceport=" << freePort(false) << "\n";
    }
    std::string logText() { return test_support::readFileText(base + "config/xlog.txt"); }

    std::string base;
    uint16_t port4 = 0;
    uint16_t port6 = 0;
};

}  // namespace

TEST_F(ServerFixture, StartRunsTheWorkerAndStopEndsItWithItsMessages) {
    writeSettings("Log_Level=100\n");
    ZK_DovraFtpSvr server(base);
    int errorCode = 0;
    ASSERT_TRUE(server.start(&errorCode));
    EXPECT_EQ(0, errorCode);
    EXPECT_TRUE(server.threadControl(THREAD_DISK_JOBS).isRunning());
    EXPECT_NE(0u, server.serverSalt());
    // The welcome text must start with the 220 greeting and end in CRLF.
    EXPECT_TRUE(server.welcome().starts_with("220 Dovra service 3.80.1[x] "));
    EXPECT_TRUE(server.welcome().ends_with("\r\n"));

    // A kind 1 job carries no disk work, so the worker can finish it at once. eventually polls
    // until the done counter reaches 1.
    EXPECT_TRUE(server.enqueueJob(1, "/r", "a", "b"));
    const ThreadControl& worker = server.threadControl(THREAD_DISK_JOBS);
    EXPECT_TRUE(test_support::eventually([&] { return worker.jobsDone.load() == 1; }));

    EXPECT_TRUE(server.stop());
    EXPECT_FALSE(server.threadControl(THREAD_DISK_JOBS).isRunning());
    // After stop the queue refuses new jobs.
    EXPECT_FALSE(server.enqueueJob(1, "/r", "a", "b"));
    const std::string log = logText();
    // Position 0: the log begins with two blank lines and then the start message.
    EXPECT_EQ(0u, log.find("\r\n\r\nDovraftpsvr service starting\r\n"));
    for (const char* line :
         {"Dovraftpsvr service exit: stop main thread!\r\n",
          "Dovraftpsvr service exit: success call lock callback\r\n",
          "Dovraftpsvr service exit: free memory!\r\n", "Dovraftpsvr service exit: done!\r\n"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
}

TEST_F(ServerFixture, BothFamiliesDisabledFailsAfterStartingTheWorker) {
    writeSettings("Ipv4_Enable=0\nIpv6_Enable=0\nLog_Level=1\n");
    ZK_DovraFtpSvr server(base);
    int errorCode = 0;
    // Start fails after the disk job worker was already started, but before the periodic thread,
    // and errorCode stays 0.
    EXPECT_FALSE(server.start(&errorCode));
    EXPECT_EQ(0, errorCode);
    EXPECT_TRUE(server.threadControl(THREAD_DISK_JOBS).isRunning());
    EXPECT_FALSE(server.threadControl(THREAD_PERIODIC).isRunning());
    EXPECT_EQ("Error: bad setting found , ipv4 and ipv4 are disabled\r\n", server.lastError());
    // Stop is still needed and succeeds, ending the worker that the failed start left running. The
    // error text must also reach the log.
    EXPECT_TRUE(server.stop());
    EXPECT_NE(std::string::npos, logText().find(std::string(server.lastError())));
}

// Start creates the threads of the table that the settings want, each with its own wait
// object; stop wakes every one of them, so none waits out its sleep.
TEST_F(ServerFixture, StartRunsTheWantedThreadsOfTheTableAndStopEndsThemAtOnce) {
    struct Case {
        const char* label;
        const char* settings;
        bool ipv4Threads;
        bool ipv6Threads;
    };
    const Case kCases[] = {
        {"both families", "Ipv4_Enable=1\nIpv6_Enable=1\nLog_Level=1\n", true, true},
        {"IPv4 only", "Ipv6_Enable=0\nLog_Level=1\n", true, false},
        {"IPv6 only", "Ipv4_Enable=0\nIpv6_Enable=1\nLog_Level=1\n", false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        writeSettings(c.settings);
        ZK_DovraFtpSvr server(base);
        int errorCode = 0;
        ASSERT_TRUE(server.start(&errorCode));
        EXPECT_TRUE(server.threadControl(THREAD_DISK_JOBS).isRunning());
        EXPECT_TRUE(server.threadControl(THREAD_PERIODIC).isRunning());
        EXPECT_EQ(c.ipv4Threads, server.threadControl(THREAD_READER_IPV4).isRunning());
        EXPECT_EQ(c.ipv4Threads, server.threadControl(THREAD_LISTENER_IPV4).isRunning());
        EXPECT_EQ(c.ipv6Threads, server.threadControl(THREAD_READER_IPV6).isRunning());
        EXPECT_EQ(c.ipv6Threads, server.threadControl(THREAD_LISTENER_IPV6).isRunning());
        // None of the settings in these cases starts the mail sender.
        EXPECT_FALSE(server.threadControl(THREAD_MAIL_SENDER).isRunning());
        // Another thread's wake-up must not be taken from the periodic thread's object.
        EXPECT_NE(&server.readerWakeup(kFamilyIpv4), &server.threadControl(THREAD_PERIODIC).wake);
        const uint64_t stopStart = monotonicMs();
        EXPECT_TRUE(server.stop());
        // An idle reader sleeps ten seconds on its wait object: a stop that did not
        // wake it would take that long. The bound only tells woken from not woken.
        EXPECT_LT(monotonicMs() - stopStart, 5000u);
        // Checks every entry of the table up to THREAD_COUNT, not only the ones started.
        for (int thread = 0; thread < THREAD_COUNT; ++thread) {
            EXPECT_FALSE(server.threadControl(static_cast<ServiceThread>(thread)).isRunning())
                << thread;
        }
    }
}

TEST_F(ServerFixture, LogLevelZeroWritesNoLogFile) {
    writeSettings("Log_Level=0\n");
    ZK_DovraFtpSvr server(base);
    int errorCode = 0;
    ASSERT_TRUE(server.start(&errorCode));
    EXPECT_TRUE(server.stop());
    struct stat info;
    // With Log_Level=0 no log file is created, even across a full start and stop.
    EXPECT_NE(0, stat((base + "config/xlog.txt").c_str(), &info));
}

TEST_F(ServerFixture, ServerRestartsAfterStop) {
    writeSettings("Log_Level=1\n");
    ZK_DovraFtpSvr server(base);
    // The same object is started twice, so stop must leave it fit to start again and to accept
    // jobs.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int errorCode = 0;
        ASSERT_TRUE(server.start(&errorCode));
        EXPECT_TRUE(server.enqueueJob(2, "/r", "x", "y"));
        EXPECT_TRUE(server.stop());
    }
}

TEST_F(ServerFixture, BaseDirectoryPrefersTheExecutableDirectoryWithConfiguration) {
    char pattern[] = "/tmp/dovra-etc-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string fallback = std::string(pattern) + "/";
    ASSERT_EQ(0, mkdir((fallback + "config").c_str(), 0755));
    char emptyPattern[] = "/tmp/dovra-bin-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(emptyPattern));
    const std::string bare = std::string(emptyPattern) + "/";

    // The first directory wins when it holds config/.
    EXPECT_EQ(base, chooseBaseDirectory(base, fallback));      // holds config/
    EXPECT_EQ(fallback, chooseBaseDirectory(bare, fallback));  // nothing beside the binary
    // When the fallback does not exist, the first directory is kept even though it holds no
    // config/.
    EXPECT_EQ(bare, chooseBaseDirectory(bare, bare + "missing/"));
    (void)system(("rm -rf '" + fallback + "' '" + bare + "'").c_str());
}

TEST_F(ServerFixture, ListensOnExactlyTheConfiguredPortsOfEnabledFamilies) {
    struct Case {
        const char* label;
        const char* families;
        bool ipv4;
        bool ipv6;
    };
    const Case kCases[] = {
        {"IPv4 only", "Ipv4_Enable=1\nIpv6_Enable=0\n", true, false},
        {"IPv6 only", "Ipv4_Enable=0\nIpv6_Enable=1\n", false, true},
        {"both", "Ipv4_Enable=1\nIpv6_Enable=1\n", true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        writeSettings(std::string(c.families) + "Log_Level=1\n");
        ZK_DovraFtpSvr server(base);
        int errorCode = 0;
        ASSERT_TRUE(server.start(&errorCode));
        // Only the enabled family's control port accepts; after stop neither does.
        EXPECT_EQ(c.ipv4, acceptsConnections(false, port4));
        EXPECT_EQ(c.ipv6, acceptsConnections(true, port6));
        EXPECT_TRUE(server.stop());
        EXPECT_FALSE(acceptsConnections(false, port4));
        EXPECT_FALSE(acceptsConnections(true, port6));
    }
}

TEST_F(ServerFixture, ControlPortHeldByAnotherProgramFailsTheStart) {
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        writeSettings("Ipv4_Enable=1\nIpv6_Enable=1\nLog_Level=1\n");
        // Another socket binds and listens on the control port first, so the server's own bind
        // must fail.
        const int holder = ipv6 ? tcpSocket6(true) : tcpSocket4(true);
        ASSERT_TRUE(ipv6 ? bind6(holder, nullptr, port6) : bind4(holder, nullptr, port4));
        ASSERT_TRUE(listenOn(holder, 4));
        ZK_DovraFtpSvr server(base);
        int errorCode = 0;
        EXPECT_FALSE(server.start(&errorCode));
        // The expected texts differ per family, down to the last character before the CRLF, and
        // are compared exactly.
        EXPECT_EQ(ipv6 ? "Error: failed to bind ipv6 socket,check user account\r\n"
                       : "Error: failed to bind ipv4 socket,check user account.\r\n",
                  server.lastError());
        // Stop after a failed start still reports success.
        EXPECT_TRUE(server.stop());
        (void)closeSocket(holder);
    }
}

// A restarted service must get its control ports back while connections it closed
// itself are still in TIME_WAIT on them: the client logs out and lets the server close
// first, and the ports are shown to be held before the restart binds them.
TEST_F(ServerFixture, RestartBindsTheSamePortAtOnceAfterClientsConnected) {
    writeSettings("Ipv4_Enable=1\nIpv6_Enable=1\nLog_Level=1\n");
    ZK_DovraFtpSvr server(base);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int errorCode = 0;
        ASSERT_TRUE(server.start(&errorCode)) << server.lastError();
        EXPECT_TRUE(quitAndLetTheServerCloseFirst(false, port4));
        EXPECT_TRUE(quitAndLetTheServerCloseFirst(true, port6));
        EXPECT_TRUE(server.stop());
        // After each stop the server's side of the closed connection must be in TIME_WAIT, and a
        // plain bind must get EADDRINUSE. Otherwise a successful restart would not show that the
        // server can rebind over such ports.
        for (const auto& [ipv6, port] : {std::pair{false, port4}, std::pair{true, port6}}) {
            SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
            EXPECT_TRUE(test_support::tcpStateOnLocalPort(port, test_support::kTcpTimeWait))
                << "the server's side of the connection is not in TIME_WAIT";
            EXPECT_EQ(EADDRINUSE, test_support::plainBindError(ipv6, port))
                << "nothing holds the port, so the restart would prove nothing";
        }
    }
    // A start after the third round meets that round's TIME_WAIT connections and must still listen
    // on both ports.
    int errorCode = 0;
    ASSERT_TRUE(server.start(&errorCode)) << server.lastError();
    EXPECT_TRUE(acceptsConnections(false, port4));
    EXPECT_TRUE(acceptsConnections(true, port6));
    EXPECT_TRUE(server.stop());
}

TEST_F(ServerFixture, BrokerListensOnItsFixedPortWhileTheServiceRuns) {
    writeSettings("Ipv4_Enable=1\nIpv6_Enable=1\nLog_Level=1\n");
    ZK_DovraFtpSvr server(base);
    int errorCode = 0;
    ASSERT_TRUE(server.start(&errorCode)) << server.lastError();
    // The broker's fixed ports come from the running server, not from the test's settings.
    const uint16_t fixed4 = server.broker().fixed_port(false);
    const uint16_t fixed6 = server.broker().fixed_port(true);
    EXPECT_TRUE(acceptsConnections(false, fixed4));
    EXPECT_TRUE(acceptsConnections(true, fixed6));
    EXPECT_TRUE(server.stop());
    EXPECT_FALSE(acceptsConnections(false, fixed4));
}

TEST_F(ServerFixture, BrokerPortInUseFailsTheStartWithItsCode) {
    writeSettings("Ipv4_Enable=1\nIpv6_Enable=0\nLog_Level=1\n");
    // writeSettings only chose port4; set.ini is then rewritten by hand so that
    // Port_FixDataConnect is the port held below and IPv6 is off.
    const uint16_t taken = freePort(false);
    {
        std::ofstream ini(base + "config/set.ini");
        ini << "[DovraSvrSet]\nIpv4_Enable=1\nIpv6_Enable=0\nLog_Level=1\n"
            << "Port_Service=" << port4 << "\nPort_FixDataConnect=" << taken << "\n";
    }
    const int holder = tcpSocket4(true);
    ASSERT_TRUE(bind4(holder, nullptr, taken));
    ASSERT_TRUE(listenOn(holder, 4));
    ZK_DovraFtpSvr server(base);
    int errorCode = 0;
    EXPECT_FALSE(server.start(&errorCode));
    // The exact text, codes included, is expected when the fixed data-connect port is taken.
    EXPECT_EQ("Error: failed to start fix data connect service:-401(-22)\r\n", server.lastError());
    EXPECT_TRUE(server.stop());
    (void)closeSocket(holder);
}

TEST_F(ServerFixture, ExpiredMemoryAccountLosesItsNameAndItsSessions) {
    ZK_DovraFtpSvr server(base);
    // Fills the memory account slot directly, with a name and an active slot, without any
    // configuration file.
    AccountEntry& memory = server.accounts->slots[kSlotMemory];
    (void)copyBounded(memory.userName, sizeof(memory.userName), "visitor", false);
    memory.activeSlot = 1;
    FtpSession* table = server.sessionTable(kFamilyIpv4);
    struct Slot {
        int index;
        uint32_t kind;
        bool loggedIn;
        bool wantKilled;
    };
    const Slot kSlots[] = {
        {0, ACCOUNT_MEMORY, true, true},    // logged in with the memory account
        {1, ACCOUNT_ADMIN, true, false},    // another account stays
        {2, ACCOUNT_MEMORY, false, false},  // not logged in: nothing to end
    };
    for (const Slot& s : kSlots) {
        // The sessions are faked by setting their flags directly rather than opened through a
        // connection.
        table[s.index].in_use.store(true);
        table[s.index].state.store(SESSION_ACTIVE);
        table[s.index].logged_in.store(s.loggedIn);
        table[s.index].account_kind = s.kind;
    }
    // Set to true so that the first housekeeping call can be seen clearing it.
    bool startReport = true;

    memory.expiryTime = nowSeconds() + 3600;  // not due yet
    // With the expiry an hour away, housekeeping clears the flag but keeps the name and ends no
    // session.
    server.housekeeping(&startReport);
    EXPECT_FALSE(startReport);
    EXPECT_STREQ("visitor", memory.userName);
    EXPECT_FALSE(table[0].kill.load());

    memory.expiryTime = nowSeconds() - 1;
    // With the expiry one second past, the name is emptied and the expiry reset to 0. Only the
    // logged-in session of the memory account is marked for killing.
    server.housekeeping(&startReport);
    EXPECT_STREQ("", memory.userName);
    EXPECT_EQ(0, memory.expiryTime);
    for (const Slot& s : kSlots) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(s.wantKilled, table[s.index].kill.load());
        table[s.index].in_use.store(false);  // the slots were never really opened
    }
}

// Values under the built-in key keep loading (existing files rely on them), but the key
// ships with the program: the start says so, once per value, and only for those.
TEST_F(ServerFixture, StartWarnsOfValuesUnderTheBuiltInKey) {
    constexpr int kAdminSlot = 5;  // User_admin; its account number is 1
    // A well-formed key text of 64 characters, accepted by parseCipherKey, for the case where the
    // owner sets a key.
    const std::string ownKey(64, 'c');
    CipherKey own;
    ASSERT_TRUE(parseCipherKey(ownKey, &own));
    struct Case {
        const char* label;
        std::string keyLine;  // in DovraSvrSetStr
        const CipherKey* key;
        bool warned;
    };
    // A malformed key falls back to the built-in key: values enciphered with it still load, and a
    // warning is expected.
    const Case kCases[] = {
        {"no key", "", &builtInCipherKey(), true},
        {"a malformed key", "Config_CipherKey=0011\n", &builtInCipherKey(), true},
        {"the owner's key", "Config_CipherKey=" + ownKey + "\n", &own, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string account, mail;
        ASSERT_TRUE(encipherSecret(*c.key, "account secret", &account));
        ASSERT_TRUE(encipherSecret(*c.key, "mail secret", &mail));
        writeSettings("Log_Level=1\n");
        // Appends the mail section and the string section, with the case's key line, after the
        // settings writeSettings just wrote.
        std::ofstream(base + "config/set.ini", std::ios::app)
            << "[DovraSvrMailSet]\nMail_spassword=" << mail << "\n[DovraSvrSetStr]\n"
            << c.keyLine;
        std::ofstream(base + "config/myaccount.ini")
            << "[User_admin]\nActive_Mode=1\nUser_Name=admin\nSPass_Word=" << account << "\n";
        (void)unlink((base + "config/xlog.txt").c_str());
        {
            // The inner scope destroys the server before the log is read.
            ZK_DovraFtpSvr server(base);
            int errorCode = 0;
            ASSERT_TRUE(server.start(&errorCode));
            // The enciphered SPass_Word must come back deciphered into slot 5, in every case.
            EXPECT_STREQ("account secret", server.accounts->slots[kAdminSlot].password);
            EXPECT_TRUE(server.stop());
        }
        const std::string log = logText();
        EXPECT_EQ(c.warned,
                  log.find("Warning: SPass_Word of account slot 1 is enciphered with the built-in "
                           "key") != std::string::npos)
            << log;
        EXPECT_EQ(c.warned, log.find("Warning: Mail_spassword is enciphered with the built-in "
                                     "key") != std::string::npos)
            << log;
        // No value may fail to decipher in any case; only the warning differs.
        EXPECT_EQ(std::string::npos, log.find("cannot be deciphered")) << log;
    }
}
