/*
 * Cycles each family's session slots between use and SESSION_FREE. The listener reaps a slot once
 * it is killed, its state is SESSION_CLOSING, no TLS handshake is running and its session thread
 * has stopped. release_session then raises the stop flags, waits for the thread, and closes the
 * data connection, control TLS and control socket. It then clears the record, draws a new serial,
 * and frees the slot under session_state_lock and work_order_lock. A service stop calls
 * requestSessionStops, then waitForSessionThreads, then releaseAllSessions.
 */
#include "ftp/session_table.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/msg_queue.h"
#include "base/socket_ops.h"
#include "base/thread_start.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/session_log.h"
#include "ftp/session_release.h"

namespace {

constexpr uint64_t kReleaseWaitMs = 5000;
constexpr int kExitLogLevel = 4;
constexpr uint32_t kSessionResendEvery = 64;  // checks between repeated stop wake-ups

// Waits, yielding, until the session thread has let go of the slot.
bool waitThreadLeft(FtpSession& session) {
    // sleepMs(0) only yields, so the 5000 ms deadline is the real bound. MSG_WORK is resent on
    // rounds 63, 127, … in case the first wake-up was lost.
    const uint64_t deadline = monotonicMs() + kReleaseWaitMs;
    for (uint32_t round = 0; session.thread_running.load(std::memory_order_acquire); ++round) {
        if (monotonicMs() > deadline) return false;
        if (round % kSessionResendEvery == kSessionResendEvery - 1) {
            (void)sendSessionMessage(session.queue_id.load(), MSG_WORK);  // a lost wake-up
        }
        sleepMs(0);
    }
    return true;
}

void closeControl(FtpSession& session) {
    if (session.control_fd < 0) return;
    (void)shutdownSocket(session.control_fd, 0);
    (void)closeSocket(session.control_fd);  // the slot owned it; nothing to do on failure
    session.control_fd = -1;
}

void logSessionExit(FtpSession& session) {
    ZK_DovraFtpSvr& server = *session.server;
    // The exit line is written only above log level 4, and only for a session with its own memory
    // log.
    if (server.settings.Log_Level <= kExitLogLevel || session.session_log == nullptr) return;
    log_session_line(session, "Ftp session (%d %u %s) : Exit\r\n", session.index, session.serial,
                     session.ipv6 ? "Ipv6" : "Ipv4");
}

}  // namespace

int usableSlots(const Settings& settings) {
    // Examples: User_Max 0 gives 1; a User_Max of kFtpSlots or more gives kFtpSlots - 1, so the
    // table's last slot is never handed out.
    return std::clamp(settings.User_Max, 1, kFtpSlots - 1);
}

bool loginTimeIsUp(const FtpSession& session, const Settings& settings, time_t now) {
    // A logged-in session never times out here. The test is strict: with Timeout_Login 30 and
    // acceptance at t=100, time is up at 131, not at 130.
    return !session.logged_in.load(std::memory_order_acquire) &&
           now - session.accepted_time > settings.Timeout_Login;
}

uint32_t drawSerial(ZK_DovraFtpSvr& server, const FtpSession& session) {
    // With kSpan = UINT32_MAX - kFirstSerial, the draw lands in kFirstSerial .. UINT32_MAX-1. A
    // repeat of the current serial steps down one, or up one when it sits at kFirstSerial, so the
    // floor holds.
    constexpr uint64_t kSpan = std::numeric_limits<uint32_t>::max() - kFirstSerial;
    const uint64_t drawn =
        server.drawRandom(static_cast<uint32_t>(session.index), session.serial ^ nowMs32());
    uint32_t serial = static_cast<uint32_t>(kFirstSerial + drawn % kSpan);
    if (serial == session.serial) serial = serial == kFirstSerial ? serial + 1 : serial - 1;
    return serial;
}

uint64_t drawNonce(ZK_DovraFtpSvr& server, const FtpSession& session) {
    const uint64_t filled = server.ftpCounters.slotsFilled.fetch_add(1, std::memory_order_relaxed);
    // The slot index shifted left with the family bit below it gives both tables' equal indices
    // distinct inputs. `filled << 40` puts the counter in the high bits.
    const uint32_t place = static_cast<uint32_t>(session.index) << 1 | session.ipv6;
    return server.drawRandom(place, static_cast<uint32_t>(filled)) ^ nowMs64() ^ (filled << 40);
}

bool sendSessionMessage(int queueId, long type) {
    // Zero means no queue: release_session and a failed queue creation both store 0.
    if (queueId <= 0) return false;
    if (queueSend(queueId, type, 0, 0, true)) return true;
    yieldThread();
    return queueSend(queueId, type, 0, 0, true);
}

void wakeReader(ZK_DovraFtpSvr& server, int family) {
    (void)server.readerWakeup(family).signal();  // a closed wait object means stop anyway
    server.readerPollWake(family).signal();
}

bool release_session(FtpSession& session) {
    // kill and stop_thread are raised before the wake-up, so the woken thread leaves its loop.
    // Shutting down data_fd unblocks a transfer the thread may be waiting in.
    session.kill.store(true, std::memory_order_release);
    session.stop_thread.store(true, std::memory_order_release);
    const int dataFd = session.data_fd.load(std::memory_order_acquire);
    if (dataFd >= 0) (void)shutdownSocket(dataFd, 0);  // ends a transfer blocked on it
    if (session.thread_running.load(std::memory_order_acquire)) {
        (void)sendSessionMessage(session.queue_id.load(), MSG_WORK);
        if (!waitThreadLeft(session)) return false;
    }
    // Reached only once no session thread is running. The flags are reset for the next occupant,
    // and queue_id is 0 so later wake-ups skip the old queue.
    session.thread_done.store(false, std::memory_order_release);
    session.stop_thread.store(false, std::memory_order_release);
    session.queue_id.store(0, std::memory_order_release);
    close_data_connection(session);
    free_control_tls(session);
    closeControl(session);
    session.clearSession();
    // The serial is redrawn after clearing, so the slot's next session carries a different
    // index:serial pair.
    session.serial = drawSerial(*session.server, session);
    {
        // state, kill and in_use change together under the same lock reap_sessions holds when it
        // reads state.
        ZK_LockGuard guard(session.server->session_state_lock);
        session.state.store(SESSION_FREE, std::memory_order_release);
        session.kill.store(false, std::memory_order_release);
        session.in_use.store(false, std::memory_order_release);
    }
    {
        ZK_LockGuard guard(session.server->work_order_lock);
        session.work.store(WORK_NONE, std::memory_order_release);
    }
    (void)session.server->broker().remove_wait_entry(session.index, session.ipv6 != 0);
    if (session.session_log != nullptr) session.session_log->flush();
    return true;
}

int reap_sessions(ZK_DovraFtpSvr& server, int family, int* inUse) {
    FtpSession* table = server.sessionTable(family);
    const int slots = usableSlots(server.settings);
    int released = 0;
    int used = 0;
    for (int slot = 0; slot < slots; ++slot) {
        FtpSession& session = table[slot];
        if (!session.in_use.load(std::memory_order_acquire)) continue;
        ++used;
        // A killed slot still in its TLS handshake, or not yet SESSION_CLOSING, stays for a later
        // reap.
        if (!session.kill.load(std::memory_order_acquire) || inTlsHandshake(session)) continue;
        bool closing;
        {
            ZK_LockGuard guard(server.session_state_lock);
            closing = session.state.load(std::memory_order_acquire) == SESSION_CLOSING;
        }
        if (!closing) continue;
        // A running thread is nudged but not waited for here, so the listener never blocks on it;
        // the next reap retries.
        if (session.thread_running.load(std::memory_order_acquire)) {
            session.stop_thread.store(true, std::memory_order_release);
            (void)sendSessionMessage(session.queue_id.load(), MSG_WORK);  // next reap retries
            continue;
        }
        logSessionExit(session);
        // A failed release leaves the slot counted as used.
        if (release_session(session)) {
            ++released;
            --used;
        }
    }
    if (inUse != nullptr) *inUse = used;
    return released;
}

void requestSessionStops(ZK_DovraFtpSvr& server) {
    for (int family = 0; family < kFamilies; ++family) {
        FtpSession* table = server.sessionTable(family);
        if (table == nullptr) continue;
        // All kFtpSlots are walked, not just usable ones. A pooled thread gets MSG_NEW_SESSION on
        // its pool queue, which ends its wait between sessions so it sees pool_stop.
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            FtpSession& session = table[slot];
            session.kill.store(true, std::memory_order_release);
            session.stop_thread.store(true, std::memory_order_release);
            session.pool_stop.store(true, std::memory_order_release);
            if (session.thread_running.load(std::memory_order_acquire)) {
                (void)sendSessionMessage(session.queue_id.load(), MSG_WORK);
            }
            if (session.pooled.load(std::memory_order_acquire)) {
                (void)sendSessionMessage(session.pool_queue_id.load(), MSG_NEW_SESSION);
            }
        }
    }
}

namespace {

bool anySessionThreadAlive(ZK_DovraFtpSvr& server) {
    for (int family = 0; family < kFamilies; ++family) {
        FtpSession* table = server.sessionTable(family);
        if (table == nullptr) continue;
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            if (table[slot].thread_running.load(std::memory_order_acquire) ||
                table[slot].pooled.load(std::memory_order_acquire)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// A thread between its flag test and its receive when the first wake came gets the
// next one: the wake-ups are repeated while any thread is alive.
void waitForSessionThreads(ZK_DovraFtpSvr& server) {
    // check starts at 1, so stops are re-sent at checks 64, 128, …. Sleeps cycle through 1, 2 and
    // 0 ms.
    for (uint32_t check = 1; anySessionThreadAlive(server); ++check) {
        if (check % kSessionResendEvery == 0) requestSessionStops(server);
        sleepMs(check % 3);
    }
}

// Every slot is released, in use or not. Nothing is checked for a slot whose thread never let go.
void releaseAllSessions(ZK_DovraFtpSvr& server) {
    for (int family = 0; family < kFamilies; ++family) {
        FtpSession* table = server.sessionTable(family);
        if (table == nullptr) continue;
        for (int slot = 0; slot < kFtpSlots; ++slot) (void)release_session(table[slot]);
    }
}
