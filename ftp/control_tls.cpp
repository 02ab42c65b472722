/*
 * Drives TLS on a session's control connection after AUTH. While the handshake is pending, the
 * reader calls tls_handshake_step when the socket turns readable, and its housekeeping calls
 * tls_handshake_sweep to retry the handshake or give up on it. Once the handshake is done,
 * control_tls_receive appends plaintext to recv_buf, control_tls_pending reports input the library
 * buffered, and control_tls_send writes replies. Every library call holds the session's tls_lock.
 * tls_handshake, kill, last_noop_time and recv_buf/recv_len are the session state these paths
 * share with the reader and the reaper.
 */
#include "ftp/control_tls.h"

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/socket_wait.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/session_log.h"
#include "ftp/session_table.h"

namespace {

// Only the "connection ok" and "bad return" lines depend on this level; the sweep's socket-error
// and timeout lines are written at any level.
constexpr int kTlsLogLevel = 10;
// The step makes one handshake call plus up to three more, each after a zero-wait readiness check,
// so at most four calls per readable event.
constexpr int kStepRetries = 3;
// The sweep's calls come back to back with no readiness check between them.
constexpr int kSweepTries = 3;
constexpr size_t kErrorTextBytes = 501;  // the library's text, at most 500 characters

struct ControlTlsTexts {
    const char* done;
    const char* badReturn;
    const char* socketError;
    const char* timeout;
};
// The family words differ in case between the lines; clients' log parsers know them so.
constexpr ControlTlsTexts kTexts[kFamilies] = {
    {"[TLS-SSL] ipv4 cmd connection ok i=%d [%u]\r\n",
     "[TLS-SSL] Ipv4 disconnect, bad return i=%d [%u] error=%d:%d %s\r\n",
     "[TLS-SSL] Ipv4 disconnct, socket error i=%d [%u]\r\n",
     "[TLS-SSL] Ipv4 disconnct, timeout i=%d [%u]\r\n"},
    {"[TLS-SSL] ipv6 cmd connection ok i=%d [%u]\r\n",
     "[TLS-SSL] ipv6 disconnect, bad return i=%d [%u] error=%d:%d %s\r\n",
     "[TLS-SSL] ipv6 disconnct, socket error i=%d [%u]\r\n",
     "[TLS-SSL] ipv6 disconnct, timeout i=%d [%u]\r\n"},
};

const ControlTlsTexts& textsOf(const FtpSession& session) { return kTexts[session.family()]; }

bool logsTls(const FtpSession& session) {
    return session.server->settings.Log_Level >= kTlsLogLevel;
}

// One handshake call under the session's lock. On a failure the library's text is
// taken while the error still sits in this thread's queue.
int handshakeOnce(FtpSession& session, TlsCallResult* result, char* errorText) {
    ZK_LockGuard guard(session.tls_lock);
    if (session.tls_control_session == nullptr) return kTlsFailed;
    const int step = tlsHandshakeStep(session.tls_control_session, result);
    // Taken inside the lock, right after the failing call, before another library call on this
    // thread can replace the queued error.
    if (step == kTlsFailed) tlsErrorText(errorText, kErrorTextBytes);
    return step;
}

void finishHandshake(FtpSession& session) {
    if (logsTls(session)) {
        log_session_line(session, textsOf(session).done, session.index, session.serial);
    }
    // Restarts the idle clock, so the Timeout_Noop check counts from the finished handshake and
    // not from AUTH.
    session.last_command_time.store(nowSeconds(), std::memory_order_release);
    session.tls_handshake.store(kTlsHandshakeDone, std::memory_order_release);
}

// A failed handshake leaves the handshake state, so the reaper may release the slot.
void failHandshake(FtpSession& session) {
    session.tls_handshake.store(kTlsHandshakeFailed, std::memory_order_release);
    session.kill.store(true, std::memory_order_release);
}

void failWithLibraryError(FtpSession& session, const TlsCallResult& result, const char* errorText) {
    if (logsTls(session)) {
        log_session_line(session, textsOf(session).badReturn, session.index, session.serial,
                         result.errorCode, result.returnValue, errorText);
    }
    failHandshake(session);
}

// Looks, without waiting, whether the socket is ready for what the library wants.
// False on a wait error; *ready tells the rest.
bool socketReadyFor(const FtpSession& session, int step, bool* ready) {
    return step == kTlsWantRead ? waitReadable(session.control_fd, ready, 0)
                                : waitWritable(session.control_fd, ready, 0);
}

// The sweep's attempt on one session still in its handshake.
void sweepSession(FtpSession& session, time_t now) {
    TlsCallResult result;
    char errorText[kErrorTextBytes] = "";
    for (int attempt = 0; attempt < kSweepTries; ++attempt) {
        const int step = handshakeOnce(session, &result, errorText);
        if (step == kTlsDone) {
            finishHandshake(session);
            return;
        }
        if (step == kTlsFailed) {
            failWithLibraryError(session, result, errorText);
            return;
        }
    }
    // The zero-wait look serves only to catch a socket error; whether the socket is readable does
    // not matter here.
    bool ready = false;
    if (!waitReadable(session.control_fd, &ready, 0)) {
        log_session_line(session, textsOf(session).socketError, session.index, session.serial);
        failHandshake(session);
        return;
    }
    // last_noop_time holds the handshake's start: with start 1000 and now 1040, 40 >= 40 fails the
    // handshake. A clock that went back restarts the count from now.
    const int64_t started = session.last_noop_time.load(std::memory_order_acquire);
    if (now < started) {
        session.last_noop_time.store(now, std::memory_order_release);  // the clock went back
    } else if (now - started >= kControlHandshakeSeconds ||
               loginTimeIsUp(session, session.server->settings, now)) {
        log_session_line(session, textsOf(session).timeout, session.index, session.serial);
        failHandshake(session);
    }
}

}  // namespace

bool control_tls_send(FtpSession& session, std::string_view text) {
    bool closed = false;
    bool wantRead = false;
    int written;
    {
        ZK_LockGuard guard(session.tls_lock);
        if (session.tls_control_session == nullptr) return false;
        written = tls_write_all(session.tls_control_session, text.data(), text.size(), &closed,
                                &wantRead);
    }
    // A partial write counts as failure, even when the library only wants to read; closed and
    // wantRead are not looked at.
    return written >= 0 && static_cast<size_t>(written) == text.size();
}

bool control_tls_receive(FtpSession& session) {
    // A full area reads nothing and does not kill the session; the processor must first consume
    // lines.
    if (session.recv_len >= kRecvLimit) return false;
    bool closed = false;
    bool wantWrite = false;
    int got;
    {
        ZK_LockGuard guard(session.tls_lock);
        if (session.tls_control_session == nullptr) {
            session.kill.store(true, std::memory_order_release);
            return false;
        }
        got =
            tls_read_some(session.tls_control_session, session.recv_buf + session.recv_len,
                          static_cast<size_t>(kRecvLimit - session.recv_len), &closed, &wantWrite);
    }
    if (got > 0) {
        session.recv_len += got;
        session.recv_buf[session.recv_len] = '\0';
        return true;
    }
    bool ready = false;
    // Zero bytes without a close may just mean an incomplete record; the session is killed only
    // when the read failed, the peer closed, or the socket shows an error.
    if (got < 0 || closed || !waitReadable(session.control_fd, &ready, 0)) {
        session.kill.store(true, std::memory_order_release);
    }
    return false;
}

bool control_tls_pending(FtpSession& session) {
    // A full receive area cannot take the input yet: the processor empties it first.
    if (session.tls_control == 0 || inTlsHandshake(session) || session.recv_len >= kRecvLimit) {
        return false;
    }
    ZK_LockGuard guard(session.tls_lock);
    return tlsHasPending(session.tls_control_session);
}

void tls_handshake_step(FtpSession& session) {
    // Only state 1 is advanced; a done or failed handshake, or any other value, makes this a
    // no-op.
    if (session.tls_handshake.load(std::memory_order_acquire) != 1) return;
    TlsCallResult result;
    char errorText[kErrorTextBytes] = "";
    int step = handshakeOnce(session, &result, errorText);
    for (int attempt = 0; attempt <= kStepRetries; ++attempt) {
        if (step == kTlsDone) {
            finishHandshake(session);
            return;
        }
        if (step == kTlsFailed) {
            failWithLibraryError(session, result, errorText);
            return;
        }
        // The last allowed attempt leaves the handshake pending rather than failing it; a later
        // readable event or the sweep continues it.
        if (attempt == kStepRetries) return;
        bool ready = false;
        // The library's answer picks the wait: kTlsWantRead waits for readable, any other pending
        // step for writable.
        if (!socketReadyFor(session, step, &ready)) {
            failHandshake(session);
            return;
        }
        if (!ready) return;  // the next readable event or the sweep goes on
        step = handshakeOnce(session, &result, errorText);
    }
}

void tls_handshake_sweep(ZK_DovraFtpSvr& server, int family) {
    FtpSession* table = server.sessionTable(family);
    const int slots = usableSlots(server.settings);
    const time_t now = nowSeconds();
    for (int slot = 0; slot < slots; ++slot) {
        FtpSession& session = table[slot];
        if (!session.in_use.load(std::memory_order_acquire) || !inTlsHandshake(session) ||
            session.tls_control == 0) {
            continue;
        }
        // A killed session is marked failed instead of retried, because the reaper skips sessions
        // still in their handshake.
        if (session.kill.load(std::memory_order_acquire)) {
            failHandshake(session);  // killed meanwhile: let the reaper have it
            continue;
        }
        sweepSession(session, now);
    }
}
