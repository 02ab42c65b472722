// The extended administration commands answered on the reader side. For now NMAL:
// ask the mail task for the address report at once.
// Thread contract: runs on the family's reader thread while the session is idle; the
// processor's gate has checked the login and the administrator right.
#pragma once

struct CommandContext;

// ctx.code selects the command; a code this group does not serve gets
// "500 Unknown command\r\n".
void runAdminCommand(CommandContext& ctx);
