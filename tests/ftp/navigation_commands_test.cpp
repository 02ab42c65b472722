/*
 * Drives the navigation commands against one session of a server that is never started, using a
 * temporary folder tree with three shares over it. A command goes through command(), which runs
 * the reader-side handler and returns whatever reached the test's end of the control socket. CWD
 * and CDUP only check their argument in the reader and post a work order; work() then receives the
 * queued message and runs the session-thread half, which sends the real reply. PWD, CKUP and ACCS
 * answer in the reader and post nothing.
 */
#include "ftp/navigation_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/ZK_Fd.h"
#include "base/msg_queue.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"

namespace {

// One logged-in session of a server that was never started, its control connection on
// a socketpair and its own message queue, so that work orders can be posted. The test
// plays both the reader and the session thread.
class NavigationTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-nav-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        // Parents come before children in this list, since mkdir creates one level at a time.
        for (const char* dir : {"music", "music/a", "backup", "backup/x"}) {
            ASSERT_EQ(0, mkdir((base + dir).c_str(), 0755));
        }
        backupDir = base + "backup/";
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        addShares();
        int fds[2] = {-1, -1};
        // The session writes replies to `theirs`, and the test reads them from `ours`.
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        ours.reset(fds[0]);
        theirs.reset(fds[1]);
        // The queue is created here so that work() can receive the message posted with each order.
        ASSERT_TRUE(queueCreatePrivate(0600, &queueId));
        FtpSession& s = session();
        s.control_fd = theirs.get();
        s.queue_id.store(queueId);
        s.in_use.store(true);
        // The server thread never runs, so the session is set up by hand as active and logged in.
        // The 3 and the 250000 reappear in the CKUP and ACCS replies, for example "201 Access
        // level ||3:0:250000".
        s.state.store(SESSION_ACTIVE);
        s.logged_in.store(true);
        s.access_level = 3;
        s.upload_right = 1;
        s.speed_limit = 250000;
        std::strcpy(s.current_path, "/");
    }
    void TearDown() override {
        if (queueId > 0) (void)queueRemove(queueId);
        // The control descriptor stays owned by `theirs`, so the session's copy is cleared before
        // the server goes.
        session().control_fd = -1;
        server.reset();
        (void)system(("rm -rf '" + base + "'").c_str());
    }
    void addShares() {
        struct Spec {
            const char* name;
            int level;
            int level2;
            const char* dir;
        };
        // With access level 3, "Music" (level 1) can be entered, "Hidden" (level 5) cannot, and
        // "Lists" (level -1) is open. All three map to the same real folder.
        const Spec kSpecs[] = {
            {"Music", 1, 7, "music/"}, {"Hidden", 5, 2, "music/"}, {"Lists", -1, 4, "music/"}};
        ShareTable& table = server->shares;
        table.entries = std::make_unique<ShareEntry[]>(std::size(kSpecs));
        table.count = static_cast<int32_t>(std::size(kSpecs));
        for (size_t i = 0; i < std::size(kSpecs); ++i) {
            ShareEntry& entry = table.entries[i];
            entry.level = kSpecs[i].level;
            entry.level2 = kSpecs[i].level2;
            entry.nameLength = static_cast<uint32_t>(std::strlen(kSpecs[i].name));
            // Setup fails on a name or path that does not fit, rather than running with a cut-off
            // copy.
            ASSERT_EQ(kCopyFitted,
                      copyBounded(entry.name, sizeof(entry.name), kSpecs[i].name, false));
            ASSERT_EQ(kCopyFitted,
                      copyBounded(entry.path, sizeof(entry.path), base + kSpecs[i].dir, false));
        }
    }
    // Every test uses only this one slot.
    FtpSession& session() { return server->sessionTable(kFamilyIpv4)[0]; }
    void enterBackupMode() {
        session().backup_mode = 1;
        // Points into the fixture's own string, which stays unchanged for the whole test.
        session().backup_dir = backupDir.c_str();
    }
    void setCurrent(const char* path) { std::strcpy(session().current_path, path); }

    // Reader side: runs the command and returns what was sent.
    std::string command(int code, std::string_view argument = {}) {
        session().last_code = static_cast<uint32_t>(code);
        // An empty argument counts as no argument, which is the length-0 case that CWD refuses.
        CommandContext ctx{*server,  session(),         code,
                           argument, !argument.empty(), server->readerReplyBuffer(kFamilyIpv4)};
        runNavigationCommand(ctx);
        return replies();
    }
    // Session-thread side: takes the posted order off the queue, as the session thread
    // would, runs it and returns what was sent.
    std::string work() {
        // The marker strings make a missing order fail the EXPECT_EQ instead of reaching the
        // receive.
        if (session().work.load() != WORK_COMMAND) return "<no order>";
        QueueMessage message{};  // posted with the order, so the receive cannot block
        if (!queueReceive(queueId, &message) || message.type != MSG_WORK) return "<no message>";
        runNavigationWork(*server, session());
        // The flag is cleared here because the session thread would do it; otherwise the next
        // command's order could not be told apart from this one.
        session().work.store(WORK_NONE);
        return replies();
    }
    std::string replies() {
        std::string text;
        char buf[4096];
        for (;;) {
            bool ready = false;
            // Keeps reading until nothing arrives within the wait, so a reply split over several
            // sends is joined. An empty result means nothing was sent.
            if (!waitReadable(ours.get(), &ready, 20) || !ready) return text;
            const int got = recvOnce(ours.get(), buf, sizeof(buf), 0);
            if (got <= 0) return text;
            text.append(buf, static_cast<size_t>(got));
        }
    }

    std::string base;
    std::string backupDir;
    std::unique_ptr<ZK_DovraFtpSvr> server;
    ZK_Fd ours;
    ZK_Fd theirs;
    int queueId = 0;
};

TEST_F(NavigationTest, CwdChecksItsArgumentInTheReaderAndHandsItOver) {
    struct Case {
        size_t length;
        bool handedOver;
    };
    // The reader accepts up to 1028 characters. At 1029 it answers 450 itself and posts no order.
    const Case kCases[] = {
        {0, false},  // no argument
        {1, true},
        {1028, true},   // the longest
        {1029, false},  // one over
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        const std::string argument(c.length, 'a');
        const std::string reply = command(CMD_CWD, argument);
        EXPECT_EQ(c.handedOver ? "" : "450 Bad parameter\r\n", reply);
        EXPECT_EQ(c.handedOver ? WORK_COMMAND : WORK_NONE, session().work.load());
        if (!c.handedOver) continue;
        // The argument reaches the session thread unchanged through arg_buf.
        EXPECT_EQ(argument, session().arg_buf);
        // No folder with this name exists at the root, so the order fails and the current path
        // stays "/".
        EXPECT_EQ("550 No such directory or acccess denied.\r\n", work());
        EXPECT_STREQ("/", session().current_path);
    }
}

TEST_F(NavigationTest, CwdAnswersWithTheNewFolderOrLeavesTheOldOne) {
    struct Case {
        bool backup;
        const char* from;
        const char* arg;
        const char* reply;
        const char* after;
    };
    const Case kCases[] = {
        {false, "/", "Music", "250 \"/Music\" is current working directory.\r\n", "/Music"},
        {false, "/Music", "a", "250 \"/Music/a\" is current working directory.\r\n", "/Music/a"},
        {false, "/Music/a", "/", "250 \"/\" is current working directory.\r\n", "/"},
        {false, "/", "..", "250 \"/\" is current working directory.\r\n", "/"},
        {false, "/", "music", "550 No such directory or acccess denied.\r\n", "/"},
        {false, "/", "Hidden", "550 No such directory or acccess denied.\r\n", "/"},
        {false, "/Music", "a/../..", "550 No such directory or acccess denied.\r\n", "/Music"},
        {true, "/", "x", "250 \"/x\" is current working directory.\r\n", "/x"},
        {true, "/x", "..", "250 \"/\" is current working directory.\r\n", "/"},
        {true, "/x", "nothing", "450 No such directory\r\n", "/x"},
        {true, "/x", "../..", "450 No such directory\r\n", "/x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "CWD " << c.arg << " in " << c.from << (c.backup ? " (backup)" : ""));
        // The same session carries over between cases, so backup mode is switched off before each
        // case that may turn it on.
        session().backup_mode = 0;
        if (c.backup) enterBackupMode();
        setCurrent(c.from);
        // CWD never replies in the reader. The 250 or 550 (450 in backup mode) comes only from
        // work().
        ASSERT_EQ("", command(CMD_CWD, c.arg));
        EXPECT_EQ(c.reply, work());
        EXPECT_STREQ(c.after, session().current_path);
        // A refused CWD answers without setting kill on the session.
        EXPECT_FALSE(session().kill.load());
    }
}

TEST_F(NavigationTest, CdupEndsTheDataConnectionAndNeverFails) {
    struct Case {
        const char* from;
        const char* reply;
    };
    const Case kCases[] = {
        {"/Music/a", "250 \"/Music\" is current directory\r\n"},
        {"/Music", "250 \"/\" is current directory\r\n"},
        {"/", "250 \"/\" is current directory\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.from);
        setCurrent(c.from);
        // Each case gives the session a fresh data connection. The test keeps the other end in
        // `client`.
        int pair[2] = {-1, -1};
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        ZK_Fd client(pair[0]);
        session().data_fd.store(pair[1]);  // the session owns it from here
        // Any argument is dropped: arg_buf comes back empty.
        ASSERT_EQ("", command(CMD_CDUP, "ignored"));
        // The reader has already dropped the data connection before any work runs.
        EXPECT_EQ(-1, session().data_fd.load());
        EXPECT_STREQ("", session().arg_buf);
        EXPECT_EQ(c.reply, work());
    }
}

TEST_F(NavigationTest, PwdCkupAndAccsReportWhereTheSessionStands) {
    struct Case {
        bool backup;
        const char* current;
        int code;
        const char* reply;
    };
    // CKUP gives 205 at the root, 206 under an unknown share, and 200 with the share's two levels
    // inside one. The share name is matched in any letter case, and a share above the session's
    // level is reported anyway. ACCS at the root shows the backup flag and the speed limit, and
    // inside a share it shows its rights and levels.
    const Case kCases[] = {
        {false, "/", CMD_PWD, "257 \"/\" is current path\r\n"},
        {false, "/Music/a b", CMD_PWD, "257 \"/Music/a b\" is current path\r\n"},
        {false, "/", CMD_CKUP, "205 Access level:3:1:0:0:1\r\n"},
        {false, "/Music/a", CMD_CKUP, "200 Access level:3:1:1:7:1\r\n"},
        {false, "/music", CMD_CKUP, "200 Access level:3:1:1:7:1\r\n"},   // any letter case
        {false, "/Hidden", CMD_CKUP, "200 Access level:3:1:5:2:1\r\n"},  // even above the level
        {false, "/Gone/a", CMD_CKUP, "206 Access level:3:1:0:0:1\r\n"},
        {false, "/", CMD_ACCS, "201 Access level ||3:0:250000\r\n"},
        {true, "/", CMD_ACCS, "201 Access level ||3:1:250000\r\n"},
        {false, "/MUSIC/a", CMD_ACCS, "200 Access download+-- |1:7\r\n"},
        {true, "/Music", CMD_ACCS, "200 Access download+upload |1:7\r\n"},
        {false, "/Lists", CMD_ACCS, "200 Access list+-- |-1:4\r\n"},
        {false, "/Gone", CMD_ACCS, "450 Sub dir:not found | 0:0\r\n"},
    };
    // Set once here, and it stays the same for every case.
    session().admin = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.code << " in " << c.current << (c.backup ? " (backup)" : ""));
        session().backup_mode = c.backup ? 1 : 0;
        setCurrent(c.current);
        EXPECT_EQ(c.reply, command(c.code));
        // These commands are handled completely in the reader, so no order is ever left pending.
        EXPECT_EQ(WORK_NONE, session().work.load());
    }
}

}  // namespace
