#include "ftp/session_log.h"

#include <cstdarg>
#include <cstdio>

#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"

namespace {

// A reply of up to 2,000 characters with its prefix, or a real path of up to 1,029
// characters with the text around it.
constexpr size_t kLineBytes = 2100;
constexpr size_t kLineMaxChars = 2097;

}  // namespace

void log_session_line(FtpSession& session, const char* format, ...) {
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length <= 0 || static_cast<size_t>(length) > kLineMaxChars) return;
    if (session.session_log != nullptr) {
        (void)session.session_log->write(line, static_cast<size_t>(length), true, false);
        return;
    }
    (void)session.server->mainLog().write(line, static_cast<size_t>(length), true, false, true);
}
