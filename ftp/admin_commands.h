// The administration commands the server serves so far, answered on the reader side:
// BKUP asks the timed backup for an immediate run, NMAL asks the mail task for the
// address report at once. The processor's gate has checked the login, the
// administrator right and that the account is not a proxy.
// Thread contract: runs on the family's reader thread while the session is idle; replies
// through send_reply.
#pragma once

struct CommandContext;

// ctx.code selects the command; a code this group does not serve gets
// "500 Unknown command\r\n".
void runAdminCommand(CommandContext& ctx);
