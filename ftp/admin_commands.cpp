#include "ftp/admin_commands.h"

#include <cstring>
#include <string_view>

#include "base/clock.h"
#include "base/text_util.h"
#include "config/Settings.h"
#include "config/scan_text.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/admin_info_commands.h"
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

constexpr std::string_view kReplyKeywordsCleared = "300 Keywords cleared\r\n";
constexpr std::string_view kReplyKeywordsRefused = "301 Keywords cleared\r\n";
constexpr std::string_view kReplyNeedList = "202 Need list command\r\n";
constexpr std::string_view kReplySudoDone = "200 Sudo command ok.\r\n";
// Quotes, the question mark and the bar have meanings in the listing lines and in
// the client's own parsing; a search text never holds them.
constexpr std::string_view kForbiddenKeywordChars = "\"'?|";
constexpr size_t kMinKeywordChars = 3;
constexpr int kSudoRebuildIndex = 0;

// A text beginning with "*" names a pseudo-folder (the long-time map items), which
// only those allowed to see those maps may ask for.
bool mayUseKeywords(const FtpSession& session, const Settings& settings, std::string_view text) {
    if (text.front() != '*') return true;
    return !settings.Longtimemap_Disable && (session.admin != 0 || settings.Longtimemap_Alluser);
}

void runSkey(CommandContext& ctx) {
    (void)send_reply(ctx.session, setSearchKeywords(ctx.session, ctx.server.settings, ctx.argument,
                                                    nowSeconds()));
}

void runSudo(CommandContext& ctx) {
    std::string_view text = ctx.argument;
    int value = 0;
    if (!scanInt(&text, &value)) {
        (void)send_reply(ctx.session, kReplyBadParameters);
        return;
    }
    // Without the search pool thread there is nothing to rebuild: still the same reply.
    if (value == kSudoRebuildIndex) (void)ctx.server.requestSearchRebuild();
    (void)send_reply(ctx.session, kReplySudoDone);
}

}  // namespace

std::string_view setSearchKeywords(FtpSession& session, const Settings& settings,
                                   std::string_view text, int64_t nowSec) {
    session.search_text[0] = '\0';
    if (text.empty() || session.backup_mode != 0) return kReplyKeywordsCleared;
    if (text.find_first_of(kForbiddenKeywordChars) != std::string_view::npos) {
        return kReplyKeywordsRefused;
    }
    if (text.size() < kMinKeywordChars || !mayUseKeywords(session, settings, text)) {
        return kReplyKeywordsRefused;
    }
    // Cut to what the field holds.
    (void)copyBounded(session.search_text, sizeof(session.search_text), text, false);
    session.search_time = nowSec;
    return kReplyNeedList;
}

void runAdminCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_BKUP:
            requestBackup(ctx);
            return;
        case CMD_NMAL:
            requestAddressReport(ctx);
            return;
        case CMD_SKEY:
            runSkey(ctx);
            return;
        case CMD_SUDO:
            runSudo(ctx);
            return;
        case CMD_INFO:
        case CMD_INFM:
        case CMD_HINF:
        case CMD_SNAP:
        case CMD_VERS:
            runInfoCommand(ctx);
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
