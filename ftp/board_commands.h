// The message board commands: GBBS lists the board, ABBS adds a message (to the
// administrators' ring for an administrator, else to the users' ring), DBBS empties
// both rings. The processor's gate has checked the login and BBS_Enable; the reader side
// hands each command to the session thread as the board work order.
// Thread contract: runBoardCommand runs on the family's reader thread while the session
// is idle; runBoardWork on the session's own thread for a WORK_BOARD order. Both reply
// through send_reply.
#pragma once

struct CommandContext;
struct FtpSession;

// Reader side: posts WORK_BOARD with the argument.
void runBoardCommand(CommandContext& ctx);

// Session-thread side: the code is in `last_code`, the argument in `arg_buf`. The
// caller ends the work order afterwards.
void runBoardWork(FtpSession& session);
