// The reader's half of PASS, PAS5, PAS6 and PASA: the checks that need no account
// (argument present and of a possible length, USER given, TLS when required), then the
// copy of the secret into the session and the work order that checks it on the
// session's own thread (runLoginWork).
// Thread contract: the family's reader, on a session it owns.
#pragma once

struct CommandContext;

void handOffPassword(CommandContext& ctx);
