// The navigation commands of a logged-in session: CWD and CDUP move the current
// virtual folder, PWD reports it, CKUP and ACCS report the rights that hold there.
// The processor's gate has already refused these commands before login.
// Thread contract: runNavigationCommand runs on the family's reader thread while the
// session is idle; runNavigationWork runs on the session's own thread for a
// WORK_COMMAND order. Both reply through send_reply.
#pragma once

class ZK_DovraFtpSvr;
struct CommandContext;
struct FtpSession;

// Reader side: CWD (checks the argument and hands it to the session thread), CDUP
// (ends the data connection and hands over), PWD, CKUP and ACCS (answered here).
// `argument` is the trimmed argument, possibly empty.
void runNavigationCommand(CommandContext& ctx);

// Session-thread side of CWD and CDUP: the code is in `last_code`, the argument in
// `arg_buf`. The caller ends the work order afterwards.
void runNavigationWork(ZK_DovraFtpSvr& server, FtpSession& session);
