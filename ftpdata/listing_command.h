// The reader side of LIST, NLST and MLSD: the argument checks, the data connection's
// prerequisites, the pending search text and the hand-over of the WORK_LIST order.
// The listing itself is built and sent by the session thread (listing.h).
// Thread contract: the family's reader thread, on a session it owns (work is WORK_NONE).
#pragma once

struct CommandContext;

// Runs LIST, NLST or MLSD (ctx.code) after the processor's gate has passed: replies on
// a refusal, else issues WORK_LIST, or kills the session when its thread cannot take
// the order.
void runListCommand(CommandContext& ctx);
