#include "ftp/admin_commands.h"

#include <string_view>

#include "core/ZK_DovraFtpSvr.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"

namespace {

constexpr std::string_view kReplyCommandOk = "200 Command OK\r\n";

}  // namespace

void runAdminCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_NMAL:
            // The periodic duties start the report within one tick; with mail off the
            // request is kept but never acted on.
            ctx.server.requestAddressReport();
            (void)send_reply(ctx.session, kReplyCommandOk);
            return;
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}
