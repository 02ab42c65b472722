/*
 * Runs the server side of the TLS handshake on an already connected data socket.
 * negotiate_data_tls frees any earlier data session, makes a new one from the family's context and
 * attaches it to data_fd. It then steps the handshake, each time waiting on the socket in the
 * direction the library asks for, until the handshake is done, fails, times out, or data_abort,
 * kill or stop_thread is set. data_tls_state records the current stage. On any failure,
 * releaseFailedConnection frees the session and takes data_fd with one exchange, so the descriptor
 * is closed on one path only.
 */
#include "ftpdata/data_tls.h"

#include <ctime>

#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/session_log.h"

namespace {

constexpr int kLogTls = 10;
constexpr int kWaitStepMs = 120;

// Values of data_tls_state.
constexpr uint8_t kDataTlsNone = 0;
constexpr uint8_t kDataTlsStarted = 1;
constexpr uint8_t kDataTlsWaitWritable = 2;
constexpr uint8_t kDataTlsWaitReadable = 3;

// Gives the 6 or 4 printed by the "Ipv%d" of every log line.
int familyNumber(const FtpSession& session) { return session.ipv6 != 0 ? 6 : 4; }

void logTls(FtpSession& session, const char* format) {
    if (session.server->settings.Log_Level < kLogTls) return;
    // Every format passed here gets the family, the index and the serial in that order, so each
    // must hold exactly %d, %d and %u conversions in that order.
    log_session_line(session, format, familyNumber(session), session.index, session.serial);
}

bool mustGiveUp(const FtpSession& session) {
    return session.data_abort.load(std::memory_order_acquire) ||
           session.kill.load(std::memory_order_acquire) ||
           session.stop_thread.load(std::memory_order_acquire);
}

// Makes the session and binds it to the data socket; false when either fails.
bool startDataSession(FtpSession& session) {
    // Drops a session left over from an earlier data connection before a new one is made, so
    // tls_data_session never stands for two.
    tls_shutdown_and_free(session.tls_data_session);
    session.tls_data_session = nullptr;
    SSL* tls =
        tlsNewSession(session.server->ftpTlsContext(session.ipv6 != 0 ? kFamilyIpv6 : kFamilyIpv4));
    if (tls == nullptr) return false;
    // The new session is not yet stored in tls_data_session, so on a failed attach it is freed
    // here or nowhere.
    if (!tlsAttachServer(tls, session.data_fd.load(std::memory_order_acquire), true)) {
        tlsFree(tls);
        return false;
    }
    session.tls_data_session = tls;
    session.data_tls_state = kDataTlsStarted;
    return true;
}

// Waits once for what the library asked for. False (logged) when the wait failed.
bool waitForSocket(FtpSession& session, int step) {
    const int fd = session.data_fd.load(std::memory_order_acquire);
    bool ready = false;
    // Any step other than want-write waits for readability; runHandshake only calls this with
    // want-read or want-write.
    if (step == kTlsWantWrite) {
        session.data_tls_state = kDataTlsWaitWritable;
        // `ready` is not consulted: whether the socket became ready or the 120 ms passed, the loop
        // simply calls the handshake step again.
        if (waitWritable(fd, &ready, kWaitStepMs)) return true;
        logTls(session, "[TLS-SSL data] Ipv%d disconnct, bad socket write i=%d [%u]\r\n");
        return false;
    }
    session.data_tls_state = kDataTlsWaitReadable;
    if (waitReadable(fd, &ready, kWaitStepMs)) return true;
    logTls(session, "[TLS-SSL data] Ipv%d disconnct, bad socket read i=%d [%u]\r\n");
    return false;
}

// The handshake loop proper; false on any failure, already logged where it has a line.
bool runHandshake(FtpSession& session) {
    time_t started = nowSeconds();
    while (!mustGiveUp(session)) {
        const int step = tlsHandshakeStep(session.tls_data_session, nullptr);
        if (step == kTlsDone) return true;
        if (step != kTlsWantRead && step != kTlsWantWrite) {
            logTls(session, "[TLS-SSL data] Ipv%d disconnct, shakehand failed i=%d [%u]\r\n");
            return false;
        }
        const time_t now = nowSeconds();
        // Without this reset a backward jump would make now - started negative and the limit
        // unreachable. Example: started 1000, clock jumps to 900, started becomes 900 and the 66
        // seconds count from there.
        if (now < started) started = now;  // the clock went back
        if (now - started >= kDataHandshakeSeconds) {
            logTls(session, "[TLS-SSL data] Ipv%d disconnct, timeout i=%d [%u]\r\n");
            return false;
        }
        if (!waitForSocket(session, step)) return false;
    }
    // Reached only when abort, kill or stop_thread was seen; this path writes no log line of its
    // own.
    return false;
}

void releaseFailedConnection(FtpSession& session) {
    logTls(session, "[TLS-SSL data] Ipv%d data connection failed, i=%d [%u]\r\n");
    tls_shutdown_and_free(session.tls_data_session);
    session.tls_data_session = nullptr;
    session.data_tls_state = kDataTlsNone;
    // Exchanging in -1 takes the descriptor, so a second release finds fd < 0 and closes nothing
    // twice.
    const int fd = session.data_fd.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) return;
    (void)shutdownSocket(fd, 0);  // the client learns at once that this connection is over
    (void)closeSocket(fd);
}

}  // namespace

bool negotiate_data_tls(FtpSession& session) {
    logTls(session, "[TLS-SSL data] Ipv%d  in tls-ssl data connection i=%d [%u]\r\n");
    if (startDataSession(session) && runHandshake(session)) return true;
    releaseFailedConnection(session);
    return false;
}
