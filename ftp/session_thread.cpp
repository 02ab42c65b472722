#include "ftp/session_thread.h"

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/msg_queue.h"
#include "base/thread_start.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/basic_commands.h"
#include "ftp/board_commands.h"
#include "ftp/command_codes.h"
#include "ftp/command_table.h"
#include "ftp/file_commands.h"
#include "ftp/login_commands.h"
#include "ftp/map_commands.h"
#include "ftp/navigation_commands.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/session_table.h"
#include "ftpdata/data_connection.h"
#include "ftpdata/data_port_commands.h"
#include "ftpdata/file_digest.h"
#include "ftpdata/joint_commands.h"
#include "ftpdata/joint_transfer.h"
#include "ftpdata/listing.h"
#include "ftpdata/transfer_commands.h"
#include "ftpdata/transfer_engine.h"

namespace {

constexpr int kQueueMode = 0600;
constexpr uint32_t kQueueBytes = 4096;

// A private queue: only this thread's slot record names it, so no key can collide with
// another session, another daemon or a stale queue.
bool createSessionQueue(int* queueId) { return queueCreatePrivate(kQueueMode, queueId); }

bool poolsSlot(const FtpSession& session) {
    const Settings& settings = session.server->settings;
    const int poolSize = session.ipv6 ? settings.ThreadPool_FtpIpv6 : settings.ThreadPool_FtpIpv4;
    return session.index < poolSize;
}

// Routes a WORK_COMMAND order by the group of the command in `last_code`.
void runCommandOrder(FtpSession& session) {
    const CommandInfo* info = commandInfo(static_cast<int>(session.last_code));
    switch (info != nullptr && info->served ? info->group : GROUP_NONE) {
        case GROUP_BASIC:
            runBasicWork(session);
            break;
        case GROUP_LOGIN:
            runLoginWork(*session.server, session);
            break;
        case GROUP_NAVIGATION:
            runNavigationWork(*session.server, session);
            break;
        case GROUP_FILE:
            runFileWork(*session.server, session);
            break;
        case GROUP_DATA_PORT:
            runDataPortWork(session);
            break;
        case GROUP_TRANSFER:
            runTransferWork(session);
            break;
        case GROUP_MAP:
            runMapWork(*session.server, session);
            break;
        case GROUP_JOINT:
            runJointWork(session);
            break;
        case GROUP_HASH:
            runDigestWork(session);
            break;
        case GROUP_NONE:
        case GROUP_TLS:
        case GROUP_LISTING:
        case GROUP_BOARD:
        case GROUP_ADMIN:
            // no WORK_COMMAND handler in this group: the processor never posts one
            session.kill.store(true, std::memory_order_release);
            break;
    }
    session.last_command_time.store(nowSeconds(), std::memory_order_release);
}

void runPendingOrder(FtpSession& session) {
    uint32_t order;
    {
        ZK_LockGuard guard(session.server->work_order_lock);
        order = session.work.load(std::memory_order_acquire);
    }
    switch (order) {
        case WORK_NONE:
        case WORK_SKIP:
            return;
        case WORK_COMMAND:
            runCommandOrder(session);
            break;
        case WORK_LIST:
            runListingOrder(session);
            break;
        case WORK_DOWNLOAD:
            // RETM (and RETR "*") prepared a joint transfer instead of a file.
            if (session.last_code == CMD_RETM) {
                run_joint_order(session, false);
            } else {
                run_download_order(session);
            }
            break;
        case WORK_UPLOAD:
            if (session.last_code == CMD_STOM) {
                run_joint_order(session, true);
            } else {
                run_upload_order(session);
            }
            break;
        case WORK_HASH:
            run_hash_order(session);
            break;
        case WORK_BOARD:
            runBoardWork(session);
            break;
        default:  // no other order is ever posted
            session.kill.store(true, std::memory_order_release);
            break;
    }
    if (order == WORK_LIST || order == WORK_DOWNLOAD || order == WORK_UPLOAD) {
        finish_data_order(session);
    }
    // RETR and the uploads issue their follow-up order themselves; it stays.
    const uint32_t next = session.work.load(std::memory_order_acquire);
    if (next == order || next == WORK_NONE) finishWorkOrder(session);
}

// The message loop of one session. Blocks in the queue receive; a killed session waits
// there for the stop request the reader sends once it has marked the slot closing.
void serveSession(FtpSession& session, int queueId) {
    QueueMessage message{};
    while (!session.stop_thread.load(std::memory_order_acquire)) {
        session.thread_idle.store(1, std::memory_order_relaxed);
        if (!queueReceive(queueId, &message)) {
            session.kill.store(true, std::memory_order_release);  // the queue is gone
            return;
        }
        if (session.stop_thread.load(std::memory_order_acquire) ||
            session.kill.load(std::memory_order_acquire)) {
            continue;
        }
        if (message.type != MSG_WORK) continue;
        runPendingOrder(session);
    }
}

void endSession(FtpSession& session) {
    ZK_DovraFtpSvr& server = *session.server;
    (void)server.broker().remove_wait_entry(session.index, session.ipv6 != 0);  // none is fine
    if (session.session_log != nullptr) session.session_log->flushIfAny();
    {
        ZK_LockGuard guard(server.work_order_lock);
        session.work.store(WORK_NONE, std::memory_order_release);
    }
    if (server.settings.TimerUpRandom_Enable) {
        server.lastSessionEnd[session.family()].store(nowSeconds(), std::memory_order_relaxed);
    }
    if (server.settings.Autoumap_OnDisconnect) remove_session_map(session);
}

// A pooled thread between sessions: only MSG_NEW_SESSION or the pool stop ends the
// wait; stale wake-ups of the previous session are dropped here.
bool waitForNextSession(FtpSession& session, int queueId) {
    QueueMessage message{};
    while (!session.pool_stop.load(std::memory_order_acquire)) {
        if (!queueReceive(queueId, &message)) return false;
        if (session.pool_stop.load(std::memory_order_acquire)) return false;
        if (message.type == MSG_NEW_SESSION) return true;
    }
    return false;
}

}  // namespace

void finishWorkOrder(FtpSession& session) {
    {
        ZK_LockGuard guard(session.server->work_order_lock);
        session.work.store(WORK_NONE, std::memory_order_release);
    }
    wakeReader(*session.server, session.family());
}

// Started by the listener for a slot without a pooled thread. Woken by MSG_WORK
// (orders, stop) and, between sessions of a pooled slot, MSG_NEW_SESSION; polls
// stop_thread, kill and pool_stop. Owns its message queue.
void session_thread(void* slot) {
    FtpSession& session = *static_cast<FtpSession*>(slot);
    int queueId = 0;
    if (!createSessionQueue(&queueId)) {
        session.thread_running.store(false, std::memory_order_release);
        session.queue_id.store(0, std::memory_order_release);
        session.thread_done.store(true, std::memory_order_release);
        return;
    }
    (void)queueSetBytes(queueId, kQueueBytes);  // the system's default limit also works
    session.queue_id.store(queueId, std::memory_order_release);
    session.pool_queue_id.store(queueId, std::memory_order_release);
    if (poolsSlot(session)) session.pooled.store(true, std::memory_order_release);
    session.thread_running.store(true, std::memory_order_release);
    session.thread_done.store(true, std::memory_order_release);
    for (;;) {
        serveSession(session, queueId);
        endSession(session);
        if (!session.pooled.load(std::memory_order_acquire) ||
            session.pool_stop.load(std::memory_order_acquire)) {
            break;
        }
        tlsReleaseThreadState();
        session.thread_running.store(false, std::memory_order_release);
        if (!waitForNextSession(session, queueId)) break;
        session.queue_id.store(queueId, std::memory_order_release);
        session.thread_running.store(true, std::memory_order_release);
        session.thread_done.store(true, std::memory_order_release);
    }
    (void)queueRemove(queueId);  // nothing else uses the queue
    tlsReleaseThreadState();
    session.pooled.store(false, std::memory_order_release);
    session.thread_running.store(false, std::memory_order_release);
}
