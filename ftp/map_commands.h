// The FTP side of the HTTP map service: MAPF, MAPX, MAPS, LMPF and LMPX turn a file of
// the session into an HTTP link, GLMP walks the long-time maps, UMAP and RMAP take
// maps down. The reader side answers the refusals (the processor's gate has checked
// the login, the proxy account and, for LMPF and LMPX, whether long-time maps are
// allowed) and GLMP; every other command is handed to the session thread, which maps
// the path onto a real file and works on the HTTP service's map table.
// Thread contract: runMapCommand runs on the family's reader thread while the session
// is idle; runMapWork on the session's own thread for a WORK_COMMAND order. Both reply
// through send_reply.
#pragma once

class ZK_DovraFtpSvr;
struct CommandContext;
struct FtpSession;

// Reader side; ctx.code selects the command.
void runMapCommand(CommandContext& ctx);

// Session-thread side: the code is in `last_code`, the argument in `arg_buf`. The
// caller ends the work order afterwards.
void runMapWork(ZK_DovraFtpSvr& server, FtpSession& session);
