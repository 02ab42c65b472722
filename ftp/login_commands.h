// The login commands and the pre-login information commands of the control dialect.
// The command processor calls these for the login codes after its common checks.
// Thread contract: runLoginCommand runs on the family's reader thread while the
// session is idle; runLoginWork runs on the session's own thread for a WORK_COMMAND
// order. Both reply through send_reply.
#pragma once

class ZK_DovraFtpSvr;
struct CommandContext;
struct FtpSession;

// Reader side: USER, USIG, SALT, SHAK, MKEY/MKY1, AUTL, URND, XSEC and the switched-off
// MTPS/GTPD; the PASS family is handed to the session thread (password_handoff.h).
void runLoginCommand(CommandContext& ctx);

// Session thread side: PASS, PAS5, PAS6, PASA, with the code in `last_code` and the
// argument in `arg_buf` / `password`.
void runLoginWork(ZK_DovraFtpSvr& server, FtpSession& session);
