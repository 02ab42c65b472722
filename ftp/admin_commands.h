// The administration, extended and site commands the reader answers itself. So far:
// BKUP asks the timed backup for an immediate run; NMAL asks the mail task for the
// address report at once; SKEY sets the search text the next LIST or NLST lists (or
// "*http*", the long-time map items); SUDO 0 asks the search pool thread for a new
// index.
// Thread contract: runAdminCommand runs on the family's reader thread while the
// session is idle, after the command's gate (login, rights, no proxy) passed; replies
// through send_reply.
#pragma once

#include <cstdint>
#include <string_view>

struct CommandContext;
struct FtpSession;
struct Settings;

// Runs the command of ctx.code; a code it does not serve is answered
// "500 Unknown command\r\n".
void runAdminCommand(CommandContext& ctx);

// SKEY's decision for `text` (the whole argument): stores it in search_text with
// search_time = `nowSec`, or clears search_text. Returns the reply.
std::string_view setSearchKeywords(FtpSession& session, const Settings& settings,
                                   std::string_view text, int64_t nowSec);
