/*
 * Formats one printf-style line in a stack buffer and writes it to the session's own log when it
 * has one, otherwise to the server's main log.
 */
#include "ftpdata/data_log.h"

#include <cstdarg>
#include <cstdio>

#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"

namespace {

constexpr size_t kLineBytes = 1600;  // a real path of up to 1029 characters and the text

}  // namespace

void log_session_line(FtpSession& session, const char* format, ...) {
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // An encoding error, an empty result or a line that would be cut is dropped whole.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(line)) return;
    if (session.session_log != nullptr) {
        (void)session.session_log->write(line, static_cast<size_t>(length), true, false);
        return;
    }
    (void)session.server->mainLog().write(line, static_cast<size_t>(length), true, false, true);
}
