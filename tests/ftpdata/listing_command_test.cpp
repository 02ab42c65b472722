/*
 * Drives the LIST, NLST and MLSD command handler through processSessionLines on one session of a
 * server that is never started, and checks the reply text, the order left in the session's work
 * field and the listing flags. A socketpair stands in for the control connection: the session
 * writes to one end and the test reads the other. Each case first calls prepare() to reset the
 * session, then feed() to hand it one line, then replies() to collect what it sent back.
 */
#include "ftpdata/listing_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/msg_queue.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/command_processor.h"

namespace {

// One logged-in session of a server that is never started, with an active-mode data
// port prepared and a queue that takes its orders; the test plays the reader.
class ListCommandTest : public testing::Test {
protected:
    // mkdtemp gives each test its own directory, and the server is rooted there; TearDown deletes
    // it again.
    void SetUp() override {
        char pattern[] = "/tmp/dovra-listcmd-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        // MLSD is switched on so the MLSD cases are handled as listing orders.
        server->settings.Mlsd_Enable = true;
        int fds[2] = {-1, -1};
        // fds[1] becomes the session's control socket, and the test reads the session's replies
        // from fds[0].
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        ours.reset(fds[0]);
        theirs.reset(fds[1]);
        // The session's queue_id is set to this private queue in prepare(), so the queue must
        // exist before any case runs; TearDown removes it.
        ASSERT_TRUE(queueCreatePrivate(0600, &queueId));
    }
    void TearDown() override {
        (void)queueRemove(queueId);
        // The server is released before its directory is removed, so nothing it holds points into
        // deleted files.
        server.reset();
        (void)system(("rm -rf '" + base + "'").c_str());
    }

    // Every case uses slot 0 of the IPv4 table, so prepare() must reset it before each case.
    FtpSession& session() { return server->sessionTable(kFamilyIpv4)[0]; }

    // A fresh session state for each case.
    void prepare() {
        FtpSession& s = session();
        // clearSession wipes what the previous case left behind, and the lines below rebuild a
        // logged-in session that is ready for an order.
        s.clearSession();
        s.control_fd = theirs.get();
        s.in_use.store(true);
        s.state.store(SESSION_ACTIVE);
        s.kill.store(false);
        s.work.store(WORK_NONE);
        s.logged_in.store(true);
        s.account_kind = 2;
        s.access_level = 1;
        s.queue_id.store(queueId);
        s.thread_running.store(true);
        s.data_mode = DATA_ACTIVE;
        // A nonzero port counts as a prepared active-mode data connection; the refusal test sets
        // it to 0 to get "Socket not ready".
        s.data_port = 2000;
        s.list_names_only = 1;  // left by an earlier order
        s.list_mlsd = 1;
    }
    // Puts the line into recv_buf as if the reader had received it, then lets processSessionLines
    // parse it and reply through replyArea.
    void feed(const std::string& line) {
        FtpSession& s = session();
        // Strictly less than the buffer size, so there is room for the NUL written after the line.
        ASSERT_LT(line.size(), sizeof(s.recv_buf));
        std::memcpy(s.recv_buf, line.data(), line.size());
        s.recv_len = static_cast<int>(line.size());
        s.recv_buf[s.recv_len] = '\0';
        (void)processSessionLines(*server, s, replyArea);
    }
    // Reads until nothing more becomes readable within the wait, or recv reports end or error, so
    // every reply the command sent is collected.
    std::string replies() {
        std::string text;
        bool ready = false;
        while (waitReadable(ours.get(), &ready, 20) && ready) {
            char buf[4096];
            const int got = recvOnce(ours.get(), buf, sizeof(buf), 0);
            if (got <= 0) break;
            text.append(buf, static_cast<size_t>(got));
        }
        return text;
    }

    std::string base;
    std::unique_ptr<ZK_DovraFtpSvr> server;
    ZK_Fd ours, theirs;
    int queueId = 0;
    char replyArea[kReplyBufBytes];
};

// A pendingAgeSec value meaning no search is pending, so search_time stays 0.
constexpr int kNoSearch = -1;

TEST_F(ListCommandTest, OrderCarriesThePathTheFlagsAndTheSearchText) {
    struct Case {
        const char* label;
        bool backup;
        const char* pendingSearch;
        int pendingAgeSec;  // kNoSearch: none pending
        std::string line;
        const char* reply;  // "" when the order is issued
        const char* arg;
        const char* search;
        uint8_t namesOnly, mlsd;
    };
    // The pending search ages show where the cutoff lies: a search set 10 s earlier survives a
    // LIST, one set 73 s earlier is cleared. A one-letter search word is not taken, and "**a"
    // stays in the argument.
    const Case kCases[] = {
        {"LIST with a path", false, "", kNoSearch, "LIST /music", "", "/music", "", 0, 0},
        {"NLST with a path", false, "", kNoSearch, "NLST a b", "", "a b", "", 1, 0},
        {"MLSD", false, "", kNoSearch, "MLSD", "", "", "", 0, 1},
        {"MLSD refuses an argument", false, "", kNoSearch, "MLSD /x",
         "502 No parameter allowed!\r\n", nullptr, "", 1, 1},
        {"LIST starts a search", false, "", kNoSearch, "LIST **abc", "", "", "abc", 0, 0},
        {"the search word ends at a blank", false, "", kNoSearch, "LIST -l **ab cd", "", "", "ab",
         0, 0},
        {"NLST searches too", false, "", kNoSearch, "NLST **mp3", "", "", "mp3", 1, 0},
        {"a one-letter search is dropped", false, "old", 5, "LIST **a", "", "**a", "", 0, 0},
        {"no search in backup mode", true, "", kNoSearch, "LIST **abc", "", "**abc", "", 0, 0},
        {"LIST keeps a recent search", false, "old", 10, "LIST /x", "", "/x", "old", 0, 0},
        {"LIST drops a stale search", false, "old", 73, "LIST /x", "", "/x", "", 0, 0},
        {"NLST drops any search", false, "old", 1, "NLST", "", "", "", 1, 0},
        {"MLSD leaves a search alone", false, "old", 100, "MLSD", "", "", "old", 0, 1},
        {"an argument too long for the order", false, "", kNoSearch,
         "LIST /" + std::string(1100, 'p'), "500 Bad parameters\r\n", nullptr, "", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        prepare();
        FtpSession& s = session();
        s.backup_mode = c.backup ? 1 : 0;
        std::snprintf(s.search_text, sizeof(s.search_text), "%s", c.pendingSearch);
        // search_time is set back by the age, e.g. nowSeconds() minus 73 for the stale case.
        s.search_time = c.pendingAgeSec == kNoSearch ? 0 : nowSeconds() - c.pendingAgeSec;
        feed(c.line + "\r\n");
        // An issued order sends no reply at this point, so "" is expected; only refusals write
        // text here.
        EXPECT_EQ(c.reply, replies());
        EXPECT_FALSE(s.kill.load());
        // A null arg marks a refused line, which must leave no work order behind.
        EXPECT_EQ(c.arg != nullptr ? WORK_LIST : WORK_NONE, s.work.load());
        if (c.arg != nullptr) {
            EXPECT_STREQ(c.arg, s.arg_buf);
        }
        EXPECT_STREQ(c.search, s.search_text);
        EXPECT_EQ(c.namesOnly, s.list_names_only);
        EXPECT_EQ(c.mlsd, s.list_mlsd);
    }
}

// Each refusal must happen before an order is queued, so work stays WORK_NONE in every case.
TEST_F(ListCommandTest, RefusedBeforeAnOrderWithoutItsPrerequisites) {
    struct Case {
        const char* label;
        uint16_t dataPort;
        bool threadRunning;
        std::string bytes;
        const char* reply;
        bool killed;
    };
    // The second case sends NOOP right behind NLST, which counts as input waiting after the line
    // and aborts with 426.
    const Case kCases[] = {
        {"no data connection prepared", 0, true, "LIST\r\n", "500 Socket not ready\r\n", false},
        {"input behind the line", 2000, true, "NLST\r\nNOOP\r\n", "426 Transfer aborted!\r\n",
         false},
        {"the session thread is gone", 2000, false, "LIST\r\n", "", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        prepare();
        FtpSession& s = session();
        s.data_port = c.dataPort;
        s.thread_running.store(c.threadRunning);
        feed(c.bytes);
        // Only a prefix is checked, because other lines may follow the refusal reply.
        EXPECT_TRUE(replies().starts_with(c.reply));
        EXPECT_EQ(c.killed, s.kill.load());
        EXPECT_EQ(WORK_NONE, s.work.load());
    }
}

}  // namespace
