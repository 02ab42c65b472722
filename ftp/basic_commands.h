// The commands the reader answers itself without another service: SYST, NOOP, TYPE,
// MODE, OPTS, SLST, STIM, FEAT, and the refusals CDC, CCC, PLAY and PRED; and QUIT
// (EXIT), which the session thread answers so that its reply follows every earlier order.
// Thread contract: runBasicCommand runs on the family's reader, on a session it owns;
// runBasicWork on the session's own thread for a WORK_COMMAND order.
#pragma once

struct CommandContext;
struct FtpSession;

// Runs the command of ctx.code after its gate has passed. A code it does not know is
// answered "500 Unknown command\r\n".
void runBasicCommand(CommandContext& ctx);

// Session-thread side of QUIT: the code is in `last_code`.
void runBasicWork(FtpSession& session);
