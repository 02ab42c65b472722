// Feeds arbitrary bytes through the line splitter and the command processor of one
// session of a server that is never started, the way the reader would hand them over:
// in chunks, into the session's receive area. The first byte chooses the session's
// state (login, rights, modes, family); the second the chunk size.
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_processor.h"

namespace {

// The server is never started and writes nothing there; the empty folder goes at exit.
char harnessDir[] = "/tmp/dovra-fuzz-XXXXXX";

void removeHarnessDir() { (void)removeDir(harnessDir); }  // gone already is fine

struct Harness {
    std::unique_ptr<ZK_DovraFtpSvr> server;
    int ours = -1;
    int theirs = -1;
    char replyArea[kReplyBufBytes];

    Harness() {
        if (mkdtemp(harnessDir) == nullptr) std::abort();
        (void)std::atexit(removeHarnessDir);  // without it one empty folder stays per run
        server = std::make_unique<ZK_DovraFtpSvr>(std::string(harnessDir) + "/");
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        ours = fds[0];
        theirs = fds[1];
        if (!setBlocking(ours, false) || !setBlocking(theirs, false)) std::abort();
    }

    void drainReplies() {
        char buf[8192];
        while (recvOnce(ours, buf, sizeof(buf), 0) > 0) {
        }
    }

    FtpSession& prepare(uint8_t flags) {
        FtpSession& session = server->sessionTable((flags & 0x20) != 0 ? 1 : 0)[0];
        session.clearSession();
        session.kill.store(false);
        session.work.store(WORK_NONE);
        session.state.store(SESSION_ACTIVE);
        session.in_use.store(true);
        session.control_fd = theirs;
        session.logged_in.store((flags & 0x01) != 0);
        session.admin = (flags & 0x02) != 0 ? 1 : 0;
        session.backup_mode = (flags & 0x04) != 0 ? 1 : 0;
        session.account_kind = (flags & 0x08) != 0 ? 9 : 2;
        session.user_given = (flags & 0x10) != 0 ? 1 : 0;
        return session;
    }
};

Harness& harness() {
    static Harness* h = new Harness();  // lives for the whole fuzzing run
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Harness& h = harness();
    FtpSession& session = h.prepare(data[0]);
    const size_t chunk = 1 + data[1] % 97;
    data += 2;
    size -= 2;
    while (size > 0 && !session.kill.load()) {
        const size_t room = static_cast<size_t>(kRecvLimit - session.recv_len);
        const size_t take = std::min({chunk, size, room});
        if (take == 0) std::abort();  // the processor must always leave room to read
        std::memcpy(session.recv_buf + session.recv_len, data, take);
        session.recv_len += static_cast<int>(take);
        session.recv_buf[session.recv_len] = '\0';
        data += take;
        size -= take;
        (void)processSessionLines(*h.server, session, h.replyArea);
        session.work.store(WORK_NONE);  // as if the session thread had finished at once
        h.drainReplies();
    }
    session.in_use.store(false);
    return 0;
}
