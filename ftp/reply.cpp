#include "ftp/reply.h"

#include <cstdarg>
#include <cstdio>

#include "base/socket_ops.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/control_tls.h"
#include "ftp/session_log.h"

namespace {

constexpr int kReplyLogLevel = 99;
constexpr size_t kReplyLogMaxText = 2000;  // longer replies are not logged

// After AUTH every reply goes through the control TLS session; one that cannot be
// written whole ends the session like a short plain send.
bool sendOverTls(FtpSession& session, std::string_view text) {
    if (control_tls_send(session, text)) return true;
    session.kill.store(true, std::memory_order_release);
    return false;
}

}  // namespace

bool send_reply(FtpSession& session, std::string_view text) {
    if (session.server->settings.Log_Level > kReplyLogLevel && text.size() < kReplyLogMaxText) {
        log_reply(session, text);
    }
    if (session.tls_control != 0) return sendOverTls(session, text);
    // One send: replies are far smaller than the socket's send buffer, so a short send
    // means the peer stopped reading, and such a session is not worth waiting for.
    const int sent = sendRetry(session.control_fd, text.data(), text.size(), 0);
    if (sent < 0 || static_cast<size_t>(sent) != text.size()) {
        session.kill.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

bool send_replyf(FtpSession& session, char* area, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(area, size, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        session.kill.store(true, std::memory_order_release);
        return false;
    }
    return send_reply(session, std::string_view(area, static_cast<size_t>(length)));
}

void log_reply(FtpSession& session, std::string_view text) {
    log_session_line(session, "Ftp response [%d:%u]: %.*s\r\n", session.index, session.serial,
                     static_cast<int>(text.size()), text.data());
}

char* reader_reply_area(FtpSession& session) {
    return session.server->readerReplyBuffer(session.family());
}
