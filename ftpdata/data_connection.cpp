#include "ftpdata/data_connection.h"

#include <cstring>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/session_release.h"
#include "ftpdata/data_socket.h"
#include "ftpdata/data_tls.h"

namespace {

constexpr int64_t kDataWaitSeconds = 66;  // for the peer, its TLS handshake, the broker
constexpr int kStepMs = 500;              // one wait on a data socket
constexpr uint32_t kFixedStepMs = 75;     // one wait for the broker's hand-over
constexpr int kLogData = 10;
constexpr int kLogConnect = 100;

// thread_idle while a data connection is made.
constexpr int16_t kIdleComposing150 = 2;
constexpr int16_t kIdleAfter150 = 3;
constexpr int16_t kIdleConnectFailed = 101;

// linger: a download waits up to 500 x 120 ms, listings (and downloads without
// Net_SmartClose) 50 x 60 ms. The queue is looked at every few milliseconds within
// those budgets, so a drained queue is seen at once.
constexpr uint64_t kLingerDownloadMs = 500 * 120;
constexpr uint64_t kLingerShortMs = 50 * 60;
constexpr int kLingerStepMs = 2;

const Settings& settingsOf(const FtpSession& session) { return session.server->settings; }

int familyNumber(const FtpSession& session) { return session.ipv6 != 0 ? 6 : 4; }

bool isStopping(const FtpSession& session) {
    return session.stop_thread.load(std::memory_order_acquire);
}

Ipv6Addr peerAddr6Of(const FtpSession& session) {
    Ipv6Addr addr{};
    std::memcpy(addr.data(), session.peer_addr, addr.size());
    return addr;
}

// Closes what data_fd holds now (a listener or a half-made connection).
void dropDataSocket(FtpSession& session) {
    const int fd = session.data_fd.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) return;
    (void)shutdownSocket(fd, 0);  // a listener or a connection; either way it is done
    (void)closeSocket(fd);
}

// The 150 reply, or its log line when CCHK asked to leave it out. A 150 that cannot
// be sent means the client is gone: the session ends.
bool sendStartReply(FtpSession& session) {
    const int mode = session.data_mode;
    const char* tlsText = session.tls_data != 0 ? "TLS" : "Clear";
    if (session.skip_150 != 0) {
        session.skip_150 = 0;
        if (settingsOf(session).Log_Level >= kLogData) {
            log_session_line(session, "==>Skip 150 response %d [%s]\r\n", mode, tlsText);
        }
        return true;
    }
    const bool sent =
        mode != DATA_ACTIVE
            ? send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                          "150 start pasv or fixed connect %d [%s]\r\n", mode, tlsText)
            : send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                          "150 start port connect %d [%s]\r\n", mode, tlsText);
    if (sent) return true;
    session.stop_thread.store(true, std::memory_order_release);
    {
        ZK_LockGuard guard(session.server->work_order_lock);
        session.work.store(WORK_NONE, std::memory_order_release);
    }
    session.kill.store(true, std::memory_order_release);
    return false;
}

// Client input while the connection is being made ends the attempt; the input stays
// in the socket for the reader. A failed wait on the control socket ends the session.
bool controlInterrupts(FtpSession& session) {
    const ControlInput input = poll_control_input(session);
    if (input == CONTROL_QUIET) return false;
    session.data_abort.store(true, std::memory_order_release);
    if (input == CONTROL_FAILED) session.kill.store(true, std::memory_order_release);
    return true;
}

// Passive: only a peer from the control connection's address is taken; anyone else is
// turned away and the wait goes on.
bool acceptPassive(FtpSession& session) {
    const time_t start = nowSeconds();
    const Ipv6Addr addr6 = peerAddr6Of(session);
    while (!isStopping(session)) {
        if (session.data_abort.load(std::memory_order_acquire)) return false;
        if (nowSeconds() - start >= kDataWaitSeconds || controlInterrupts(session)) {
            dropDataSocket(session);
            return false;
        }
        const int listener = session.data_fd.load(std::memory_order_acquire);
        bool ready = false;
        if (!waitReadable(listener, &ready, kStepMs)) {
            dropDataSocket(session);
            return false;
        }
        if (!ready) continue;
        const int fd = acceptFromPeer(listener, session.ipv6 != 0, session.peerAddr4(), addr6);
        if (fd < 0) continue;
        dropDataSocket(session);
        session.data_fd.store(fd, std::memory_order_release);
        session.last_data_time.store(nowSeconds(), std::memory_order_release);
        return true;
    }
    return false;
}

void logConnectFailure(FtpSession& session, int failedAt) {
    if (settingsOf(session).Log_Level < kLogConnect) return;
    if (failedAt == 2) {
        log_session_line(session,
                         session.ipv6 != 0 ? "<Data thread6[%d:%u]> connect failed 2\r\n"
                                           : "<Data thread[%d:%u]> connect failed 2\r\n",
                         session.index, session.serial);
        return;
    }
    log_session_line(session,
                     session.ipv6 != 0 ? "<Data thread6[%d:%u]> connect failed\r\n"
                                       : "<Data thread[%d:%u]> connect failed\r\n",
                     session.index, session.serial);
}

// Waits for a started connect. A refused or reset connect shows as writable with a
// pending error; that is a failed connection, not a made one.
bool waitConnected(FtpSession& session, int fd) {
    const time_t start = nowSeconds();
    while (!isStopping(session) && !session.data_abort.load(std::memory_order_acquire)) {
        if (nowSeconds() - start >= kDataWaitSeconds || controlInterrupts(session)) return false;
        bool ready = false;
        if (!waitWritable(fd, &ready, kStepMs)) return false;
        if (ready) return pendingSocketError(fd) == 0;
    }
    return false;
}

// Active: the server connects to the control connection's peer address, whatever
// address PORT or EPRT named.
bool connectActive(FtpSession& session) {
    const Settings& settings = settingsOf(session);
    const DataPortRange range =
        dataPortRange(settings.Port_DataBasic, session.index, nowMs32(), false);
    int failedAt = 0;
    const int fd = startActiveConnect(session.ipv6 != 0, session.peerAddr4(), peerAddr6Of(session),
                                      session.data_port, range, session.upload_flag != 0,
                                      settings.Socket_Sendtimeoutsecs, &failedAt);
    if (fd < 0) {
        session.data_abort.store(true, std::memory_order_release);
        if (settings.ConnectFail_Kill) session.kill.store(true, std::memory_order_release);
        logConnectFailure(session, failedAt);
        return false;
    }
    session.data_fd.store(fd, std::memory_order_release);
    if (!waitConnected(session, fd)) return false;
    session.last_data_time.store(nowSeconds(), std::memory_order_release);
    return true;
}

// Fixed: the broker's accept thread puts the client's connection into the slot's wait
// entry and posts data_wakeup; the connection is taken here under the broker's lock.
// A connection presented with another key is closed by the take.
bool takeFixedConnection(FtpSession& session) {
    ZK_EFtpCon& broker = session.server->broker();
    const bool ipv6 = session.ipv6 != 0;
    const std::string_view key(session.fixed_key, strnlen(session.fixed_key, kFixedKeyBytes));
    const time_t start = nowSeconds();
    while (!isStopping(session) && !session.data_abort.load(std::memory_order_acquire)) {
        if (nowSeconds() - start >= kDataWaitSeconds || controlInterrupts(session)) {
            dropDataSocket(session);
            break;
        }
        if (!broker.is_entry_used(session.index, ipv6)) break;
        int fd = -1;
        const int32_t taken = broker.claim_connection(session.index, ipv6, key, &fd);
        if (taken == kTakeDone || taken == kTakeKeyMismatch) {
            if (fd >= 0 && setBlocking(fd, false)) {
                session.data_fd.store(fd, std::memory_order_release);
            } else if (fd >= 0) {
                (void)closeSocket(fd);  // cannot be used without non-blocking I/O
            }
            if (settingsOf(session).Log_Level >= kLogConnect) {
                log_session_line(session, "[Ftp data] Ipv%d  Fixed port connect done i=%d [%u]\r\n",
                                 familyNumber(session), session.index, session.serial);
            }
            break;
        }
        if (taken == kTakeNoEntry) break;
        if (session.data_wakeup != nullptr && session.data_wakeup->waitMs(kFixedStepMs)) {
            broker.count_handover();
        } else if (session.data_wakeup == nullptr) {
            sleepMs(kFixedStepMs);
        } else if (!session.kill.load(std::memory_order_acquire)) {
            yieldThread();
        }
    }
    (void)broker.remove_wait_entry(session.index, ipv6);  // used up either way
    if (session.data_fd.load(std::memory_order_acquire) < 0) return false;
    session.last_data_time.store(nowSeconds(), std::memory_order_release);
    return true;
}

// TLS on the data connection (PROT P, CONS): its failure has already freed the TLS
// session and closed the socket; the failure step below replies.
bool negotiateDataTls(FtpSession& session) { return negotiate_data_tls(session); }

// The failure step of every mode: log, reply, release. No reply to a session that is
// being stopped.
void failConnection(FtpSession& session) {
    session.thread_idle.store(kIdleConnectFailed, std::memory_order_relaxed);
    const bool aborted = session.data_abort.load(std::memory_order_acquire);
    if (aborted) close_data_connection(session);
    if (settingsOf(session).Log_Level >= kLogData) {
        log_session_line(session, "[Ftp data] Ipv%d  Data connection failed i=%d [%u]\r\n",
                         familyNumber(session), session.index, session.serial);
    }
    if (!isStopping(session)) {
        (void)send_reply(session, aborted ? std::string_view("460 Connect aborted!\r\n")
                                          : std::string_view("425 Connect failed\r\n"));
    }
    close_data_connection(session);
}

bool makeConnection(FtpSession& session) {
    switch (session.data_mode) {
        case DATA_PASSIVE:
            return acceptPassive(session);
        case DATA_FIXED:
            return takeFixedConnection(session);
        default:
            return connectActive(session);
    }
}

bool isPrepared(FtpSession& session) {
    const bool fixed = session.data_mode == DATA_FIXED;
    if (session.data_port <= 1023 && !fixed) return false;
    if (session.data_mode == DATA_PASSIVE && session.data_fd.load(std::memory_order_acquire) < 0) {
        return false;
    }
    if (!fixed) return true;
    return session.server->broker().has_entry_key(
        session.index, session.ipv6 != 0,
        std::string_view(session.fixed_key, strnlen(session.fixed_key, kFixedKeyBytes)));
}

}  // namespace

ControlInput poll_control_input(FtpSession& session) {
    bool ready = false;
    // In-band bytes only: the urgent byte some clients send ahead of ABOR is followed by
    // the ABOR line itself, which is what counts.
    if (!waitReadableOnly(session.control_fd, &ready, 0)) return CONTROL_FAILED;
    return ready ? CONTROL_INPUT : CONTROL_QUIET;
}

bool open_data_connection(FtpSession& session) {
    const uint32_t order = session.work.load(std::memory_order_acquire);
    session.upload_flag = order == WORK_UPLOAD ? 1 : 0;
    session.last_data_time.store(nowSeconds(), std::memory_order_release);
    // Only the session thread sets data_abort; what an earlier order left is history.
    session.data_abort.store(false, std::memory_order_release);
    // A client that lists again has taken its link: with Removemap_OnList the session's
    // last map goes now. Downloads and uploads leave it alone, as the setting's name says.
    if (order == WORK_LIST && settingsOf(session).Removemap_OnList) remove_session_map(session);
    session.thread_idle.store(kIdleComposing150, std::memory_order_relaxed);
    if (!sendStartReply(session)) return false;
    session.thread_idle.store(kIdleAfter150, std::memory_order_relaxed);
    if (!makeConnection(session)) {
        failConnection(session);
        return false;
    }
    if (settingsOf(session).Log_Level >= kLogData) {
        log_session_line(session, "[Ftp data] Ipv%d  Data connection success i=%d [%u]\r\n",
                         familyNumber(session), session.index, session.serial);
    }
    if (session.tls_data != 0 && !negotiateDataTls(session)) {
        failConnection(session);
        return false;
    }
    return true;
}

void finish_data_order(FtpSession& session) {
    (void)session.server->broker().remove_wait_entry(session.index, session.ipv6 != 0);
    session.fixed_key[0] = '\0';
    session.client_value = 0;
    if (session.data_mode == DATA_FIXED) session.tls_data = 0;
}

void linger_data_connection(FtpSession& session, bool listing) {
    const int fd = session.data_fd.load(std::memory_order_acquire);
    if (fd < 0) return;
    const bool smartClose = settingsOf(session).Net_SmartClose;
    const uint64_t budgetMs = smartClose && !listing ? kLingerDownloadMs : kLingerShortMs;
    const uint64_t start = monotonicMs();
    while (monotonicMs() - start < budgetMs) {
        if (smartClose && sendQueueBytes(fd) <= 0) return;
        bool signalled = false;
        if (!waitExceptOnly(fd, &signalled, kLingerStepMs) || signalled) return;
        if (isStopping(session) || poll_control_input(session) != CONTROL_QUIET) return;
    }
}

bool data_connection_prepared(FtpSession& session, DataUse use) {
    if (!isPrepared(session)) {
        if (use == DATA_USE_DOWNLOAD || use == DATA_USE_UPLOAD) close_data_connection(session);
        if (use == DATA_USE_DOWNLOAD) session.data_port = 0;
        (void)send_reply(session, use == DATA_USE_REST
                                      ? std::string_view("450 Socket not ready\r\n")
                                      : std::string_view("500 Socket not ready\r\n"));
        return false;
    }
    if ((use == DATA_USE_LIST || use == DATA_USE_DOWNLOAD) && session.transfer_file != nullptr) {
        (void)closeFile(session.transfer_file);  // a leftover read stream: nothing to flush
        session.transfer_file = nullptr;
    }
    // The broker drops a registration whose client never came; it may have just done so.
    if (session.data_mode == DATA_FIXED && !isPrepared(session)) {
        if (use == DATA_USE_DOWNLOAD) {
            close_data_connection(session);
            session.data_port = 0;
        }
        (void)send_reply(session, "550 Check failed\r\n");
        return false;
    }
    return true;
}

bool no_pipelined_input(FtpSession& session, int lineBytes, DataUse use) {
    if (session.recv_len <= lineBytes) return true;
    close_data_connection(session);
    if (use != DATA_USE_LIST) session.data_port = 0;
    (void)send_reply(session, "426 Transfer aborted!\r\n");
    return false;
}
