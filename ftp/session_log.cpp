#include "ftp/session_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text_util.h"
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
    // The arguments carry the client's command lines, names and paths: a CR or LF in
    // them would start a line of the client's making. Only the line end the format
    // itself closes with (replies bring their own) stays as it is.
    const std::string_view formatted(line, static_cast<size_t>(length));
    const size_t bodyEnd = formatted.find_last_not_of("\r\n") + 1;  // npos + 1 == 0
    std::string shown;
    appendEscapedControls(formatted.substr(0, bodyEnd), &shown);
    shown.append(formatted.substr(bodyEnd));
    if (session.session_log != nullptr) {
        (void)session.session_log->write(shown.data(), shown.size(), true, false);
        return;
    }
    (void)session.server->mainLog().write(shown.data(), shown.size(), true, false, true);
}
