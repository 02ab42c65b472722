// Replies on the control connection: the one send routine every command uses, the
// reply log, and the answers many commands share. Every reply ends with CR LF.
// Thread contract: a session's replies are sent by whichever thread owns the session
// at the time (its reader while `work` is WORK_NONE, else its session thread).
#pragma once

#include <cstddef>
#include <string_view>

struct FtpSession;

// Answers shared by many commands.
constexpr std::string_view kReplyLoginFirst = "500 Login first\r\n";
constexpr std::string_view kReplyLoginFirst450 = "450 Login first\r\n";
constexpr std::string_view kReplyNoRight = "550 Unknown command\r\n";  // lacking the right
constexpr std::string_view kReplyUnknownCommand = "500 Unknown command\r\n";
constexpr std::string_view kReplyBadParameters = "500 Bad parameters\r\n";
// Writing needs a login with the account's backup suffix; the text tells the user how.
constexpr std::string_view kReplyLoginBackupFirst =
    "450 Login backup mode first(append .back with username , example: admin.back)\r\n";

// Sends the whole text on the session's control connection. A reply that cannot be
// sent completely sets `kill`; false then. Logs the text above log level 99.
bool send_reply(FtpSession& session, std::string_view text);

// Formats into `area` (size bytes, at least 1) and sends the result with send_reply.
// A text that does not fit is not sent, sets `kill` and gives false: a cut reply would
// be a wrong reply.
bool send_replyf(FtpSession& session, char* area, size_t size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Logs "Ftp response [index:serial]: text" through the session log writer
// (ftp/session_log.h). Texts that would exceed the line area are not logged.
void log_reply(FtpSession& session, std::string_view text);

// The reply area of the thread that owns the session while it is idle: the family's
// reader buffer, kReplyBufBytes long. Only the family's reader may use it.
char* reader_reply_area(FtpSession& session);
