// The commands the reader answers itself without another service: SYST, NOOP, TYPE,
// MODE, OPTS, SLST, STIM, FEAT, and the refusals CDC, CCC, PLAY and PRED.
// Thread contract: the family's reader, on a session it owns.
#pragma once

struct CommandContext;

// Runs the command of ctx.code after its gate has passed. A code it does not know is
// answered "500 Unknown command\r\n".
void runBasicCommand(CommandContext& ctx);
