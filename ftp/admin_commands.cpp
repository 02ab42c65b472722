#include "ftp/admin_commands.h"

#include <string_view>

#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/admin_list_commands.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"

namespace {

constexpr std::string_view kReplyDone = "200 Command done\r\n";
constexpr std::string_view kReplyCommandOk = "200 Command OK\r\n";

// Without a running backup thread (backup off or no folder pair) the command does not
// exist for this server.
void requestBackup(CommandContext& ctx) {
    const bool asked = ctx.server.requestBackupNow();
    (void)send_reply(ctx.session, asked ? kReplyDone : kReplyUnknownCommand);
}

// The periodic duties start the report within one tick; with mail off the request is
// kept but never acted on.
void requestAddressReport(CommandContext& ctx) {
    ctx.server.requestAddressReport();
    (void)send_reply(ctx.session, kReplyCommandOk);
}

}  // namespace

void runAdminCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_BKUP:
            requestBackup(ctx);
            return;
        case CMD_NMAL:
            requestAddressReport(ctx);
            return;
        case CMD_FSLS:
        case CMD_HSLS:
            runSessionList(ctx);
            return;
        case CMD_KILL:
            runKill(ctx);
            return;
        case CMD_VFLS:
        case CMD_VFCL:
        case CMD_VHLS:
        case CMD_VBLS:
        case CMD_WNLS:
        case CMD_WLLS:
        case CMD_FDLS:
        case CMD_FULS:
        case CMD_VFUL:
            runVisitorList(ctx);
            return;
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}
