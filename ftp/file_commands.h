// The file management commands of backup-mode sessions: MKD, ADIR, DELE, RMD (XRMD),
// RNAM, SETT, SIZE, SIZT, EDIR, PUSH, PCUT, PRMF, PRMA and RCPY. The reader side tests
// the session's mode and the argument with each command's own answers (the processor's
// gate has only checked the login, and for SETT not even that) and hands the command to
// the session thread; the work itself is in ftp/file_commands_tree.h and
// ftp/file_commands_push.h.
// Thread contract: runFileCommand runs on the family's reader thread while the session
// is idle; runFileWork on the session's own thread for a WORK_COMMAND order. Both reply
// through send_reply.
#pragma once

class ZK_DovraFtpSvr;
struct CommandContext;
struct FtpSession;

// Reader side of the commands above; ctx.code selects the command.
void runFileCommand(CommandContext& ctx);

// Session-thread side: the code is in `last_code`, the argument in `arg_buf`. The
// caller ends the work order afterwards.
void runFileWork(ZK_DovraFtpSvr& server, FtpSession& session);
