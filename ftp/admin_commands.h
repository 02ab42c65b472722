// The administration commands the server serves so far: BKUP asks the timed backup for
// an immediate run. The processor's gate has checked the login, the administrator right
// and that the account is not a proxy.
// Thread contract: runs on the family's reader thread while the session is idle; replies
// through send_reply.
#pragma once

struct CommandContext;

// Reader side; ctx.code selects the command.
void runAdminCommand(CommandContext& ctx);
