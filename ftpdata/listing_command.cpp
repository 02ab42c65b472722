#include "ftpdata/listing_command.h"

#include <cstring>
#include <string_view>

#include "base/clock.h"
#include "base/text_util.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"
#include "ftpdata/data_connection.h"
#include "ftpdata/listing_format.h"

namespace {

constexpr std::string_view kReplyNoParameter = "502 No parameter allowed!\r\n";
// A search text set by SKEY or an earlier LIST is taken by a LIST within this time.
constexpr int64_t kSearchTextLifetimeSec = 72;
constexpr size_t kMinSearchChars = 2;

void setListFlags(FtpSession& session, int code) {
    session.list_mlsd = code == CMD_MLSD ? 1 : 0;
    session.list_names_only = code == CMD_NLST ? 1 : 0;
}

// NLST never searches; LIST drops a stale text. An argument holding "**" starts a new
// search outside backup mode: its text (2 characters at least) replaces the pending
// one and the order lists no path. Returns the path argument that remains.
std::string_view takeSearchText(FtpSession& session, int code, std::string_view argument) {
    const int64_t now = nowSeconds();
    if (code == CMD_NLST || now - session.search_time > kSearchTextLifetimeSec) {
        session.search_text[0] = '\0';
    }
    if (session.backup_mode != 0) return argument;
    char text[kSearchTextBytes];
    if (!searchTextOf(argument, text, sizeof(text))) return argument;
    session.search_text[0] = '\0';
    if (strnlen(text, sizeof(text)) < kMinSearchChars) return argument;
    std::memcpy(session.search_text, text, sizeof(text));
    session.search_time = now;
    return {};
}

bool threadTakesOrders(const FtpSession& session) {
    return session.thread_running.load(std::memory_order_acquire) &&
           !session.stop_thread.load(std::memory_order_acquire);
}

}  // namespace

void runListCommand(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // A listing is a transfer too: it ends a REST offset, which must not outlive it and
    // move a later download or upload.
    session.restart_offset = 0;
    if (ctx.code == CMD_MLSD && !ctx.argument.empty()) {
        (void)send_reply(session, kReplyNoParameter);
        return;
    }
    if (!data_connection_prepared(session, DATA_USE_LIST)) return;
    if (!no_pipelined_input(session, ctx.lineBytes, DATA_USE_LIST)) return;
    if (!threadTakesOrders(session)) {
        session.kill.store(true, std::memory_order_release);
        return;
    }
    setListFlags(session, ctx.code);
    const std::string_view path =
        ctx.code == CMD_MLSD ? std::string_view() : takeSearchText(session, ctx.code, ctx.argument);
    if (copyBounded(session.arg_buf, sizeof(session.arg_buf), path, false) != kCopyFitted) {
        session.arg_buf[0] = '\0';
        (void)send_reply(session, kReplyBadParameters);
        return;
    }
    (void)post_work(session, WORK_LIST, {});  // a failed post kills
}
