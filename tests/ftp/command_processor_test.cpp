/*
 * Tests processSessionLines, check_session_timeouts and mark_closing_sessions on slot 0 of the
 * IPv4 table of a server object that is never started. The fixture connects that session's control
 * descriptor to one end of a socketpair. It appends bytes to recv_buf as the reader thread would,
 * runs the processor, and collects whatever the session sent from the other end. Commands that
 * post a work order need a real message queue, which giveQueue creates and TearDown removes. Where
 * the session thread would act, the tests set the session's atomics themselves.
 */
#include "ftp/command_processor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/ZK_Fd.h"
#include "base/msg_queue.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/command_table.h"
#include "ftp/control_reader.h"

namespace {

// One session of a server that was never started, with its control connection on a
// socketpair: the test plays the reader by filling the receive area and reads the
// replies from the other end.
class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-proc-XXXXXX";
        // mkdtemp gives each test its own directory, which the server uses as its base and
        // TearDown deletes.
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        int fds[2] = {-1, -1};
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        ours.reset(fds[0]);
        theirs.reset(fds[1]);
        // The server's end is made non-blocking, so a send from the processor does not wait for
        // the test to read.
        ASSERT_TRUE(setBlocking(theirs.get(), false));
        session().control_fd = theirs.get();
        // in_use and SESSION_ACTIVE together make slot 0 look like a live connection to the
        // processor and to the sweeps.
        session().in_use.store(true);
        session().state.store(SESSION_ACTIVE);
    }
    void TearDown() override {
        if (queueId > 0) (void)queueRemove(queueId);
        // Clears the descriptor before the server goes away, so the session no longer refers to
        // the socket that theirs owns and closes.
        session().control_fd = -1;
        server.reset();
        (void)system(("rm -rf '" + base + "'").c_str());
    }
    FtpSession& session(int slot = 0) { return server->sessionTable(kFamilyIpv4)[slot]; }
    void logIn(bool admin = false) {
        session().logged_in.store(true);
        // Sets the login fields directly, without any PASS exchange: account_kind is 1 for an
        // administrator and 2 otherwise.
        session().admin = admin ? 1 : 0;
        session().account_kind = admin ? 1 : 2;
    }
    // Gives the session a real queue so that work orders can be posted.
    void giveQueue() {
        ASSERT_TRUE(queueCreatePrivate(0600, &queueId));
        session().queue_id.store(queueId);
    }
    // Appends bytes as the reader would and runs the processor.
    int feed(std::string_view bytes) {
        FtpSession& s = session();
        // There is no bounds check, so the caller must keep recv_len plus the new bytes, plus one
        // byte for the terminator, within recv_buf. The return value is the number of lines run; a
        // line that closes the session is not counted.
        std::memcpy(s.recv_buf + s.recv_len, bytes.data(), bytes.size());
        s.recv_len += static_cast<int>(bytes.size());
        s.recv_buf[s.recv_len] = '\0';
        return processSessionLines(*server, s, replyArea);
    }
    // Everything the session has sent so far.
    std::string replies() {
        std::string text;
        char buf[8192];
        for (;;) {
            bool ready = false;
            // Each wait lasts 20 and collecting stops at the first quiet interval, so a reply sent
            // later is not returned.
            if (!waitReadable(ours.get(), &ready, 20) || !ready) return text;
            const int got = recvOnce(ours.get(), buf, sizeof(buf), 0);
            if (got <= 0) return text;
            text.append(buf, static_cast<size_t>(got));
        }
    }
    bool closedWithoutReply() {
        // A close without a reply needs all three: kill set, state SESSION_CLOSING and nothing
        // sent to the client.
        return session().kill.load() && session().state.load() == SESSION_CLOSING &&
               replies().empty();
    }

    std::string base;
    std::unique_ptr<ZK_DovraFtpSvr> server;
    ZK_Fd ours;
    ZK_Fd theirs;
    int queueId = 0;
    // A scratch area of kReplyBufBytes that the processor is given for building replies.
    char replyArea[kReplyBufBytes];
};

}  // namespace

TEST_F(SessionTest, ReaderCommandsAnswerAndSetTheirModes) {
    struct Case {
        const char* line;
        std::function<void(Settings&)> adjust;
        const char* reply;
        std::function<bool(const FtpSession&)> after;
    };
    const auto none = [](Settings&) {};
    const auto any = [](const FtpSession&) { return true; };
    // All cases share one session, so each after-check sees the modes left by the cases before it.
    // For example, the bare TYPE is expected to leave type_image at 1 even though the case before
    // it left it at 0.
    const Case kCases[] = {
        {"SYST\r\n", none, "200 UNIX Type:L8\r\n", any},
        {"NOOP\r\n", none, "200 Command OK(1)\r\n", any},
        {"TYPE I\r\n", none, "200 Type set to I\r\n", [](auto& s) { return s.type_image == 1; }},
        {"TYPE a\r\n", none, "200 Please set type to I\r\n",
         [](auto& s) { return s.type_image == 0; }},
        {"TYPE A\r\n", [](Settings& s) { s.Disable_AsciiTypeCmd = true; },
         "500 Type must set to I\r\n", [](auto& s) { return s.type_image == 0; }},
        {"TYPE   \r\n", none, "200 Please set type to I\r\n",
         [](auto& s) { return s.type_image == 0; }},
        {"TYPE\r\n", none, "500 Type must set to I\r\n", [](auto& s) { return s.type_image == 1; }},
        {"MODE S\r\n", none, "200 Command OK\r\n", any},
        {"MODE\r\n", none, "500 Bad parameters\r\n", any},
        {"OPTS utf8 On\r\n", none, "200 UTF8 is ready\r\n", any},
        {"OPTS MLST type;\r\n", none, "451 Unknown options\r\n", any},
        {"OPTS\r\n", none, "500 Invalid parameter\r\n", any},
        {"SLST\r\n", none, "201 Simple list mode is on\r\n",
         [](auto& s) { return s.simple_list == 1 && s.time_output == 1; }},
        {"SLST 2\r\n", none, "201 Simple list mode is off\r\n",
         [](auto& s) { return s.simple_list == 0 && s.time_output == 1; }},
        {"SLST 0\r\n", none, "201 Simple list mode is on\r\n", any},
        {"SLST x\r\n", none, "201 Simple list mode is on\r\n", any},
        {"STIM 3\r\n", none, "201 File time output mode is off\r\n",
         [](auto& s) { return s.time_output == 0; }},
        {"STIM -1\r\n", none, "201 File time output mode is on\r\n",
         [](auto& s) { return s.time_output == 1; }},
        {"FEAT\r\n", none,
         "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n EPRT\r\n"
         " REST STREAM\r\n211 End\r\n",
         any},
        {"PRED\r\n", none, "500 Unknown command\r\n", any},
        {"PLAY\r\n", none, "500 Unknown command\r\n", any},
        {"CDC\r\n", none, "550 Unknown command\r\n", any},
        {"CCC\r\n", none, "550 Unknown command\r\n", any},
        {"WXYZ 1\r\n", none, "500 Unknown command\r\n", any},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        // Reset on every pass because an adjust step changes the shared settings, and the change
        // would otherwise carry into later cases.
        server->settings.Disable_AsciiTypeCmd = false;
        c.adjust(server->settings);
        session().command_count = 0;
        logIn();
        EXPECT_EQ(1, feed(c.line));
        EXPECT_EQ(c.reply, replies());
        EXPECT_TRUE(c.after(session()));
        EXPECT_FALSE(session().kill.load());
        // A recv_len of 0 means the processor consumed the whole line, line end included.
        EXPECT_EQ(0, session().recv_len);
    }
}

TEST_F(SessionTest, BeforeLoginOnlyPreLoginCommandsRun) {
    // The lower-case noop is refused like NOOP, SYST runs, and PRED and CWD get Login first. All
    // four lines still count, and the last code recorded is CWD.
    EXPECT_EQ(4, feed("noop\r\nPRED\r\nSYST\r\nCWD /x\r\n"));
    EXPECT_EQ("500 Login first\r\n500 Login first\r\n200 UNIX Type:L8\r\n500 Login first\r\n",
              replies());
    EXPECT_EQ(4u, session().command_count);
    EXPECT_EQ(static_cast<uint32_t>(CMD_CWD), session().last_code);
}

TEST_F(SessionTest, CommandsOfServicesNotBuiltAnswerUnknownAfterTheirGate) {
    server->settings.NetClose_Enable = true;
    server->settings.Mlsd_Enable = true;
    server->settings.BBS_Enable = true;
    server->settings.Proxy_Enable = true;
    server->settings.Longtimemap_Disable = false;
    server->settings.Joint_Transfer = true;
    server->settings.Media_Subtitle = true;
    // The settings above enable the optional services, so each command passes its configuration
    // condition. Backup-mode commands also need backup_mode. Every table entry that is not served
    // must then answer 500 while still recording its code.
    for (const CommandInfo& info : kCommandTable) {
        if (info.served || info.word.empty()) continue;
        const int code = info.code;
        SCOPED_TRACE(std::string(info.word));
        logIn(true);
        session().backup_mode = (info.conditions & COND_BACKUP) != 0 ? 1 : 0;
        EXPECT_EQ(1, feed(std::string(info.word) + " x\r\n"));
        EXPECT_EQ("500 Unknown command\r\n", replies());
        EXPECT_FALSE(session().kill.load());
        EXPECT_EQ(static_cast<uint32_t>(code), session().last_code);
    }
}

TEST_F(SessionTest, BrokenLinesCloseWithoutReply) {
    // The empty line before SYST closes the session first, so SYST is never run.
    const std::string kLines[] = {
        "NOOPX\r\n", "NO\r\n", "\r\nSYST\r\n", "        SYST\r\n", std::string(1298, 'x'),
    };
    for (const std::string& line : kLines) {
        SCOPED_TRACE(line.substr(0, 12));
        // A closing case leaves kill set and the state at SESSION_CLOSING, so both are reset
        // before the next line.
        session().kill.store(false);
        session().state.store(SESSION_ACTIVE);
        session().recv_len = 0;
        EXPECT_EQ(0, feed(line));
        EXPECT_TRUE(closedWithoutReply());
    }
}

TEST_F(SessionTest, PartialLineWaitsAndLinesAfterACloseAreNotRun) {
    // 1297 bytes without a line end are kept and wait for more. Then SYST runs, NOOPX closes the
    // session, and the SYST after it is not run, so one line is counted.
    EXPECT_EQ(0, feed(std::string(1297, 'S')));
    EXPECT_FALSE(session().kill.load());
    EXPECT_EQ(1297, session().recv_len);
    session().recv_len = 0;
    EXPECT_EQ(1, feed("SYST\r\nNOOPX\r\nSYST\r\n"));
    EXPECT_EQ("200 UNIX Type:L8\r\n", replies());
    EXPECT_TRUE(session().kill.load());
}

TEST_F(SessionTest, WorkOrderHoldsBackTheFollowingLinesUntilItEnds) {
    giveQueue();
    // QUIT posts a work order and nothing more is processed. SYST stays in recv_buf, arg_buf is
    // empty because QUIT has no argument, and one MSG_WORK message is read off the queue.
    EXPECT_EQ(1, feed("QUIT\r\nSYST\r\n"));
    EXPECT_EQ("", replies());
    EXPECT_EQ(static_cast<uint32_t>(WORK_COMMAND), session().work.load());
    EXPECT_STREQ("", session().arg_buf);
    EXPECT_EQ("SYST\r\n", std::string(session().recv_buf, session().recv_len));
    QueueMessage message{};
    ASSERT_TRUE(queueReceive(queueId, &message));
    EXPECT_EQ(MSG_WORK, message.type);

    // While work is WORK_COMMAND, feed runs nothing. Setting WORK_NONE, as the session thread
    // would when it finishes, releases the SYST that was held.
    EXPECT_EQ(0, feed(""));           // still held
    session().work.store(WORK_NONE);  // the session thread finished the order
    EXPECT_EQ(1, feed(""));
    EXPECT_EQ("200 UNIX Type:L8\r\n", replies());
}

TEST_F(SessionTest, WorkOrderThatCannotBeQueuedKillsTheSession) {
    // No queue was created, so the order cannot be posted; the session is killed and no reply is
    // sent.
    EXPECT_EQ(1, feed("QUIT\r\nSYST\r\n"));  // no queue
    EXPECT_TRUE(session().kill.load());
    EXPECT_EQ("", replies());
}

TEST_F(SessionTest, PasswordIsCheckedThenHandedToTheSessionThread) {
    struct Case {
        const char* label;
        std::string line;
        bool userGiven;
        std::function<void(Settings&)> adjust;
        const char* reply;
        bool posted;
        bool closed;
    };
    const auto none = [](Settings&) {};
    // Cases fix these limits: a 129-byte PASS, a 64-byte PAS5 proof, a 65-byte PAS6 proof and a
    // PASA argument without a bar all close the session without a reply. When Ftpssl_Ipv4 is 2,
    // PASS answers 500 and PAS5 answers 501.
    const Case kCases[] = {
        {"no argument", "PASS\r\n", true, none, "500 Bad password\r\n", false, false},
        {"before USER", "PASS secret\r\n", false, none, "450 Error login\r\n", false, false},
        {"too long", "PASS " + std::string(129, 'p') + "\r\n", true, none, "", false, true},
        {"proof too long", "PAS5 " + std::string(64, 'p') + "\r\n", true, none, "", false, true},
        {"SHA-256 proof too long", "PAS6 " + std::string(65, 'p') + "\r\n", true, none, "", false,
         true},
        {"PASA without bar", "PASA " + std::string(64, 'p') + "\r\n", true, none, "", false, true},
        {"TLS required", "PASS secret\r\n", true, [](Settings& s) { s.Ftpssl_Ipv4 = 2; },
         "500 Must in tls ssl mode first\r\n", false, false},
        {"TLS required for PAS5", "PAS5 proof\r\n", true, [](Settings& s) { s.Ftpssl_Ipv4 = 2; },
         "501 Must in tls ssl mode first\r\n", false, false},
        {"handed over", "PASS secret\r\n", true, none, "", true, false},
        {"PASA handed over", "PASA 1 2|" + std::string(62, 'f') + "\r\n", true, none, "", true,
         false},
    };
    giveQueue();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        server->settings.Ftpssl_Ipv4 = 0;
        c.adjust(server->settings);
        session().kill.store(false);
        session().state.store(SESSION_ACTIVE);
        session().work.store(WORK_NONE);
        session().recv_len = 0;
        // Before USER, a PASS answers 450 and no order is posted.
        session().user_given = c.userGiven ? 1 : 0;
        (void)feed(c.line);
        EXPECT_EQ(c.reply, replies());
        EXPECT_EQ(c.closed, session().kill.load());
        EXPECT_EQ(c.posted, session().work.load() == WORK_COMMAND);
    }
    // arg_buf holds the argument of the last order posted, the PASA case. password still holds the
    // secret from the PASS case, since the later PASA does not replace it.
    EXPECT_EQ("1 2|" + std::string(62, 'f'), std::string(session().arg_buf));
    EXPECT_STREQ("secret", session().password);
}

TEST_F(SessionTest, CommandLogMasksSecrets) {
    ASSERT_TRUE(server->mainLog().open((base + "xlog.txt").c_str(), false, 65536));
    // Log level 100 makes every command line go to the log. work is reset between feeds because
    // PASS and AUTL post orders, and an order in progress would hold back the next line.
    server->settings.Log_Level = 100;
    giveQueue();
    session().user_given = 1;
    (void)feed("SYST now\r\n");
    session().work.store(WORK_NONE);
    (void)feed("PASS hunter2\r\n");
    session().work.store(WORK_NONE);
    (void)feed("AUTL bob " + std::string(70, 'a') + "\r\n");
    server->mainLog().flushNow();
    std::ifstream in(base + "xlog.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_NE(std::string::npos, log.find("]: SYST now\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("]: PASS ****\r\n")) << log;
    // The whole argument of AUTL is replaced with four stars, user name included, just as the PASS
    // argument is.
    EXPECT_NE(std::string::npos, log.find("]: AUTL ****\r\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("hunter2"));
    EXPECT_EQ(std::string::npos, log.find("bob"));
}

TEST_F(SessionTest, TimeoutsKillIdleSessionsAndWarnWhenAsked) {
    struct Case {
        const char* label;
        bool loggedIn;
        int64_t acceptedAgo;
        int64_t connectedAgo;  // connect_time, which AUTH restarts
        int64_t idleFor;
        uint32_t work;
        int recvLen;
        bool send421;
        bool killed;
        const char* reply;
    };
    // With Timeout_Login at 65, 66 seconds since accept kills the session even when AUTH restarted
    // connect_time 5 seconds ago. With Timeout_Noop at 488, 488 idle seconds pass and 489 kill; a
    // running order keeps the session alive. 1300 bytes in recv_buf, more than the 1297 a line may
    // wait with, kill even a session that is not idle.
    const Case kCases[] = {
        {"login still possible", false, 60, 60, 60, WORK_NONE, 0, true, false, ""},
        {"login waited too long", false, 66, 66, 0, WORK_NONE, 0, true, true, ""},
        // AUTH restarts connect_time for the proofs, but the login time runs on.
        {"AUTH does not extend the login time", false, 66, 5, 0, WORK_NONE, 0, true, true, ""},
        {"busy enough", true, 5000, 5000, 488, WORK_NONE, 0, true, false, ""},
        {"idle, silent close", true, 5000, 5000, 489, WORK_NONE, 0, false, true, ""},
        {"idle, told first", true, 5000, 5000, 489, WORK_NONE, 0, true, true, "421 timeout\r\n"},
        {"idle but an order runs", true, 5000, 5000, 5000, WORK_COMMAND, 0, true, false, ""},
        {"receive area full", true, 5000, 5000, 0, WORK_NONE, 1300, true, true, ""},
    };
    // Passing a fixed now makes every age in the table exact, whatever the real clock says.
    const time_t now = 1700000000;
    server->settings.Timeout_Login = 65;
    server->settings.Timeout_Noop = 488;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        FtpSession& s = session();
        s.kill.store(false);
        s.logged_in.store(c.loggedIn);
        s.accepted_time = now - c.acceptedAgo;
        s.connect_time = now - c.connectedAgo;
        s.last_command_time.store(now - c.idleFor);
        s.last_noop_time.store(now - c.idleFor);
        s.work.store(c.work);
        s.recv_len = c.recvLen;
        server->settings.Send421_OnTimeout = c.send421;
        check_session_timeouts(*server, kFamilyIpv4, now);
        EXPECT_EQ(c.killed, s.kill.load());
        EXPECT_EQ(c.reply, replies());
    }
}

TEST_F(SessionTest, KilledSessionsMoveToClosingOnceNoOrderRuns) {
    FtpSession& s = session();
    s.kill.store(true);
    s.thread_running.store(true);
    s.work.store(WORK_COMMAND);
    giveQueue();
    // While an order runs, the session is not moved: it stays ACTIVE, stop_thread is set and a
    // message is posted to its queue. That message is read below.
    EXPECT_EQ(0, mark_closing_sessions(*server, kFamilyIpv4));
    EXPECT_EQ(static_cast<uint32_t>(SESSION_ACTIVE), s.state.load());
    EXPECT_TRUE(s.stop_thread.load());  // the thread is told to give the slot back
    QueueMessage message{};
    ASSERT_TRUE(queueReceive(queueId, &message));

    s.work.store(WORK_NONE);
    // Once no order runs, the sweep moves the session to SESSION_CLOSING and returns 1, the number
    // of sessions moved.
    EXPECT_EQ(1, mark_closing_sessions(*server, kFamilyIpv4));
    EXPECT_EQ(static_cast<uint32_t>(SESSION_CLOSING), s.state.load());
    s.thread_running.store(false);
}

TEST_F(SessionTest, SkeySetsOrClearsTheSearchText) {
    struct Case {
        const char* label;
        const char* line;
        bool admin, backup, mapsOff, mapsForAll;
        const char* reply;
        const char* text;  // search_text afterwards
    };
    const char* kLong =
        "SKEY 0123456789012345678901234567890123456789012345678901234567890123456789\r\n";
    // Three characters are kept and two are cleared with 301; no argument or backup mode clears
    // with 300. A quote, a bar or a question mark is refused. Text is cut to 64 characters.
    // Starred map items are kept only when the maps are on and the user is an administrator or
    // Longtimemap_Alluser is set.
    const Case kCases[] = {
        {"a text is kept for the next listing", "SKEY song 1\r\n", false, false, true, false,
         "202 Need list command\r\n", "song 1"},
        {"three characters are enough", "SKEY abc\r\n", false, false, true, false,
         "202 Need list command\r\n", "abc"},
        {"two are not", "SKEY ab\r\n", false, false, true, false, "301 Keywords cleared\r\n", ""},
        {"no text clears", "SKEY\r\n", false, false, true, false, "300 Keywords cleared\r\n", ""},
        {"backup mode clears", "SKEY abc\r\n", false, true, true, false, "300 Keywords cleared\r\n",
         ""},
        {"a quote is refused", "SKEY a\"bc\r\n", false, false, true, false,
         "301 Keywords cleared\r\n", ""},
        {"a bar is refused", "SKEY ab|c\r\n", false, false, true, false, "301 Keywords cleared\r\n",
         ""},
        {"a question mark is refused", "SKEY abc?\r\n", false, false, true, false,
         "301 Keywords cleared\r\n", ""},
        {"a long text is cut to 64", kLong, false, false, true, false, "202 Need list command\r\n",
         "0123456789012345678901234567890123456789012345678901234567890123"},
        {"map items need the maps on", "SKEY *http*\r\n", true, false, true, true,
         "301 Keywords cleared\r\n", ""},
        {"map items for an admin", "SKEY *http*\r\n", true, false, false, false,
         "202 Need list command\r\n", "*http*"},
        {"map items for a user only when all may", "SKEY *http*\r\n", false, false, false, false,
         "301 Keywords cleared\r\n", ""},
        {"map items for every user", "SKEY *http*\r\n", false, false, false, true,
         "202 Need list command\r\n", "*http*"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        server->settings.Longtimemap_Disable = c.mapsOff;
        server->settings.Longtimemap_Alluser = c.mapsForAll;
        logIn(c.admin);
        session().backup_mode = c.backup ? 1 : 0;
        // search_text starts as old so that a clear shows, and search_time starts at 0 so that a
        // kept text shows as a positive time.
        std::snprintf(session().search_text, sizeof(session().search_text), "old");
        session().search_time = 0;
        EXPECT_EQ(1, feed(c.line));
        EXPECT_EQ(c.reply, replies());
        EXPECT_STREQ(c.text, session().search_text);
        if (c.text[0] != '\0') {
            EXPECT_GT(session().search_time, 0);
        }
    }
}

TEST_F(SessionTest, SudoZeroAsksTheSearchThreadForANewIndex) {
    ThreadControl& pool = server->threadControl(THREAD_SEARCH_POOL);
    logIn(true);
    // No search thread: the reply is the same and nothing is asked of anyone.
    EXPECT_EQ(1, feed("SUDO 0\r\n"));
    EXPECT_EQ("200 Sudo command ok.\r\n", replies());
    EXPECT_FALSE(pool.rebuildRequest.load());
    (void)pool.wake.open(1);
    pool.running.store(true);  // as if the thread ran
    EXPECT_EQ(1, feed("SUDO 1\r\n"));
    EXPECT_EQ("200 Sudo command ok.\r\n", replies());
    EXPECT_FALSE(pool.rebuildRequest.load());
    EXPECT_EQ(1, feed("SUDO x\r\n"));
    EXPECT_EQ("500 Bad parameters\r\n", replies());
    // Only SUDO 0 sets rebuildRequest, and it also posts wake, which tryWait consumes here. A
    // non-administrator gets 550, as for an unknown command.
    EXPECT_EQ(1, feed("SUDO 0\r\n"));
    EXPECT_EQ("200 Sudo command ok.\r\n", replies());
    EXPECT_TRUE(pool.rebuildRequest.load());
    EXPECT_TRUE(pool.wake.tryWait());  // woken, not left to its next time-out
    logIn(false);
    EXPECT_EQ(1, feed("SUDO 0\r\n"));
    EXPECT_EQ("550 Unknown command\r\n", replies());
    // Returns the pool to its stopped state and closes the wake object that this test opened.
    pool.running.store(false);
    pool.wake.close();
}
