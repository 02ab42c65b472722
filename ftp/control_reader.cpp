#include "ftp/control_reader.h"

#include <cstdio>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_poll.h"
#include "base/thread_start.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/command_processor.h"
#include "ftp/control_tls.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/session_table.h"

namespace {

constexpr uint64_t kHousekeepingEveryMs = 119;
constexpr int kPollTimeoutMs = 280;
constexpr uint32_t kIdleWaitMs = 200;     // sessions exist but none is idle
constexpr uint32_t kEmptyWaitMs = 10000;  // no session at all
constexpr int kTimeoutLogLevel = 4;
constexpr int kFullAreaBytes = kRecvLimit - 1;  // more held than this and no line: full

// The timeout lines name the slot and serial of the session they end.
void logTimeout(FtpSession& session, const char* format) {
    if (session.server->settings.Log_Level <= kTimeoutLogLevel) return;
    log_session_line(session, format, session.index, session.serial);
}

// Idle sessions whose control socket the reader may read now. With the session thread
// holding the slot (work set) the reader leaves its socket alone.
struct ReadSet {
    SocketPollEntry entries[kPollMaxSockets + 1];
    FtpSession* sessions[kPollMaxSockets];
    size_t count = 0;
    int inUse = 0;
};

bool isIdle(ZK_DovraFtpSvr& server, const FtpSession& session) {
    if (session.kill.load(std::memory_order_acquire) ||
        session.state.load(std::memory_order_acquire) != SESSION_ACTIVE) {
        return false;
    }
    ZK_LockGuard guard(server.work_order_lock);
    return session.in_use.load(std::memory_order_acquire) &&
           !session.kill.load(std::memory_order_acquire) &&
           session.work.load(std::memory_order_acquire) == WORK_NONE;
}

void collectIdleSessions(ZK_DovraFtpSvr& server, int family, ReadSet* set) {
    FtpSession* table = server.sessionTable(family);
    const int slots = usableSlots(server.settings);
    set->count = 0;
    set->inUse = 0;
    for (int slot = 0; slot < slots; ++slot) {
        FtpSession& session = table[slot];
        if (!session.in_use.load(std::memory_order_acquire)) continue;
        ++set->inUse;
        if (set->count >= kPollMaxSockets || !isIdle(server, session)) continue;
        set->entries[set->count].fd = session.control_fd;
        set->sessions[set->count] = &session;
        ++set->count;
    }
}

// Appends what the socket holds to the receive area. The processor leaves at most
// kLineLimitBytes - 1 bytes without a line end, so there is always room.
bool receiveInto(FtpSession& session) {
    const int room = kRecvLimit - session.recv_len;
    if (room <= 0) return false;
    const int got = recvRetry(session.control_fd, session.recv_buf + session.recv_len,
                              static_cast<size_t>(room), 0);
    if (got == kIoAgain) return false;  // woken without data after all
    if (got < 0) {
        session.kill.store(true, std::memory_order_release);
        return false;
    }
    session.recv_len += got;
    session.recv_buf[session.recv_len] = '\0';
    return true;
}

// After AUTH the socket carries the TLS handshake first, then TLS records; nothing is
// read from it in clear any more.
bool receiveOverTls(FtpSession& session) {
    if (inTlsHandshake(session)) {
        tls_handshake_step(session);
        return false;
    }
    return control_tls_receive(session);
}

// Input the TLS layer already took from the socket does not make the socket readable.
bool hasPendingTlsInput(const ReadSet& set) {
    for (size_t i = 0; i < set.count; ++i) {
        if (control_tls_pending(*set.sessions[i])) return true;
    }
    return false;
}

bool readFlaggedSessions(ReadSet* set) {
    bool received = false;
    for (size_t i = 0; i < set->count; ++i) {
        FtpSession& session = *set->sessions[i];
        if (set->entries[i].readable || control_tls_pending(session)) {
            received =
                (session.tls_control != 0 ? receiveOverTls(session) : receiveInto(session)) ||
                received;
        } else if (set->entries[i].exception) {
            session.kill.store(true, std::memory_order_release);
        }
    }
    return received;
}

bool hasBufferedBytes(const ReadSet& set) {
    for (size_t i = 0; i < set.count; ++i) {
        if (set.sessions[i]->recv_len >= 4) return true;
    }
    return false;
}

// One pass over the idle sessions: lines left behind by a finished work order first,
// then a bounded poll and whatever it brought.
void serveIdleSessions(ZK_DovraFtpSvr& server, int family, ReadSet* set) {
    if (hasBufferedBytes(*set)) {
        (void)command_processor(server, family);
        collectIdleSessions(server, family, set);
        if (set->count == 0) return;
    }
    ZK_PollWake& wake = server.readerPollWake(family);
    size_t polled = set->count;
    if (wake.fd() >= 0) {
        set->entries[polled].fd = wake.fd();
        ++polled;
    }
    const bool tlsPending = hasPendingTlsInput(*set);
    if (pollSockets(set->entries, polled, tlsPending ? 0 : kPollTimeoutMs) <= 0 && !tlsPending) {
        return;
    }
    if (polled > set->count && set->entries[set->count].readable) wake.drain();
    if (readFlaggedSessions(set)) (void)command_processor(server, family);
}

void housekeepIfDue(ZK_DovraFtpSvr& server, int family, uint64_t* lastMs) {
    const uint64_t now = monotonicMs();
    if (now - *lastMs <= kHousekeepingEveryMs) return;
    *lastMs = now;
    (void)mark_closing_sessions(server, family);
    check_session_timeouts(server, family, nowSeconds());
    const int tlsLevel =
        family == kFamilyIpv6 ? server.settings.Ftpssl_Ipv6 : server.settings.Ftpssl_Ipv4;
    if (tlsLevel > 0 && server.ftpTlsContext(family) != nullptr) {
        tls_handshake_sweep(server, family);
    }
}

void runReader(ThreadControl& control, int family) {
    ZK_DovraFtpSvr& server = *control.server;
    ReadSet set;
    uint64_t lastHousekeepingMs = monotonicMs();
    control.running.store(true, std::memory_order_release);
    control.reported.store(true, std::memory_order_release);
    while (!control.isStopping()) {
        housekeepIfDue(server, family, &lastHousekeepingMs);
        collectIdleSessions(server, family, &set);
        if (set.count > 0) {
            serveIdleSessions(server, family, &set);
            continue;
        }
        ZK_WaitMutex& wakeup = server.readerWakeup(family);
        server.readerPollWake(family).drain();
        if (wakeup.waitMs(set.inUse > 0 ? kIdleWaitMs : kEmptyWaitMs) && !control.isStopping()) {
            yieldThread();
        }
    }
    tlsReleaseThreadState();
    control.running.store(false, std::memory_order_release);
}

bool timedOut(const FtpSession& session, const Settings& settings, time_t now) {
    const int64_t sinceCommand = now - session.last_command_time.load(std::memory_order_acquire);
    const int64_t sinceNoop = now - session.last_noop_time.load(std::memory_order_acquire);
    return sinceCommand > settings.Timeout_Noop && sinceNoop > settings.Timeout_Noop;
}

void checkOneSession(ZK_DovraFtpSvr& server, FtpSession& session, time_t now) {
    const Settings& settings = server.settings;
    if (!session.logged_in.load(std::memory_order_acquire)) {
        if (loginTimeIsUp(session, settings, now))
            session.kill.store(true, std::memory_order_release);
        return;
    }
    if (session.work.load(std::memory_order_acquire) != WORK_NONE) return;
    if (session.recv_len > kFullAreaBytes) {
        logTimeout(session, "Ftp [%d %u]: buffer full, killed\r\n");
        session.kill.store(true, std::memory_order_release);
        return;
    }
    if (!timedOut(session, settings, now)) return;
    logTimeout(session, "Ftp [%d %u]: timeout found, killed\r\n");
    if (settings.Send421_OnTimeout) (void)send_reply(session, "421 timeout\r\n");
    session.kill.store(true, std::memory_order_release);
}

}  // namespace

int mark_closing_sessions(ZK_DovraFtpSvr& server, int family) {
    FtpSession* table = server.sessionTable(family);
    const int slots = usableSlots(server.settings);
    int moved = 0;
    for (int slot = 0; slot < slots; ++slot) {
        FtpSession& session = table[slot];
        if (!session.in_use.load(std::memory_order_acquire) ||
            !session.kill.load(std::memory_order_acquire) || inTlsHandshake(session) ||
            session.state.load(std::memory_order_acquire) == SESSION_CLOSING) {
            continue;
        }
        bool wake = false;
        {
            ZK_LockGuard guard(server.session_state_lock);
            const bool threadRuns = session.thread_running.load(std::memory_order_acquire);
            const bool orderRunning =
                session.work.load(std::memory_order_acquire) != WORK_NONE && threadRuns;
            if (!session.in_use.load(std::memory_order_acquire) ||
                !session.kill.load(std::memory_order_acquire) ||
                session.state.load(std::memory_order_acquire) == SESSION_CLOSING) {
                continue;
            }
            const bool stopWasSet = session.stop_thread.exchange(true, std::memory_order_acq_rel);
            wake = threadRuns && !stopWasSet;
            if (!orderRunning) {
                session.state.store(SESSION_CLOSING, std::memory_order_release);
                ++moved;
            }
        }
        if (wake) (void)sendSessionMessage(session.queue_id.load(), MSG_WORK);
    }
    return moved;
}

void check_session_timeouts(ZK_DovraFtpSvr& server, int family, time_t now) {
    FtpSession* table = server.sessionTable(family);
    const int slots = usableSlots(server.settings);
    for (int slot = 0; slot < slots; ++slot) {
        FtpSession& session = table[slot];
        if (!session.in_use.load(std::memory_order_acquire) ||
            session.kill.load(std::memory_order_acquire) || inTlsHandshake(session)) {
            continue;
        }
        checkOneSession(server, session, now);
    }
}

// Started by the server's start sequence. Wakes on data from its sessions, on its
// wait object (posted by the listener and by session threads finishing an order) or
// after 280 ms; polls its stopRequest. Owns nothing; the reply area is the server's.
void ftpReaderMainIpv4(void* control) {
    runReader(*static_cast<ThreadControl*>(control), kFamilyIpv4);
}

// The same for IPv6.
void ftpReaderMainIpv6(void* control) {
    runReader(*static_cast<ThreadControl*>(control), kFamilyIpv6);
}
