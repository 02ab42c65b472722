// The file transfer commands: RETR (download), STOR, APPE and STOU (uploads into the
// backup folder), REST (the offset of the next download) and ABOR while idle. The
// reader checks the argument and the data connection and hands the command over; the
// session thread checks the command's protection, opens the file and issues the
// follow-up WORK_DOWNLOAD or WORK_UPLOAD order that moves the bytes.
// Thread contract: runTransferCommand runs on the family's reader thread while the
// session is idle; runTransferWork runs on the session's own thread for a WORK_COMMAND
// order.
#pragma once

#include <string_view>

#include "ftp/FtpSession.h"

struct CommandContext;
struct FtpSession;

// Reader side of RETR, STOR, APPE, STOU, REST and ABOR, and the shared checks of the
// joint transfers RETM and STOM. RETR of "*" or "?", and STOR or APPE of "*" or "?"
// alone, become RETM and STOM: `last_code` is changed, so the session thread runs the
// joint transfer's preparation.
void runTransferCommand(CommandContext& ctx);

// Session-thread side of RETR, STOR, APPE and STOU: the code is in `last_code`, the
// argument in `arg_buf`. On success `work` is already the follow-up order and its
// message is queued; the caller must then leave `work` alone.
void runTransferWork(FtpSession& session);

// Cmd_Protect: true when the command of class `commandClass` carries a valid token.
// Otherwise the data connection is closed, "550 Command verify failed %d" sent and the
// session killed.
[[nodiscard]] bool transfer_command_verified(FtpSession& session, int commandClass);

// The follow-up order of this same thread (WORK_DOWNLOAD or WORK_UPLOAD): set and
// queued; it runs once the current order has returned. A failed queue kills.
void issue_transfer_order(FtpSession& session, WorkOrder order);

// The argument rule of STOR and APPE: a single name that passes file_name_ok, or a
// path from the root ("/" first) whose folder part (at most 2000 characters) passes
// path_is_safe and whose last component passes file_name_ok and does not begin with a
// line break.
[[nodiscard]] bool upload_path_is_safe(std::string_view argument);
