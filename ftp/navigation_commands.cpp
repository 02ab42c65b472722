/*
 * PWD, CKUP and ACCS are answered on the reader from session state and the share table, written
 * into reader_reply_area; CWD and CDUP are only screened there and posted with post_work.
 * runNavigationWork then runs on the session thread, picks the command from last_code, rewrites
 * current_path and replies through reply_buf. In this file current_path is written only on the
 * session thread, while the reader side reads it for its replies and for currentShare.
 */
#include "ftp/navigation_commands.h"

#include <cstring>
#include <string>

#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/virtual_path.h"

namespace {

// CWD arguments longer than this are refused with 450 before anything is posted.
constexpr size_t kMaxCwdArgumentChars = 1028;

constexpr std::string_view kReplyBadParameter = "450 Bad parameter\r\n";
constexpr std::string_view kReplyNoDirectory = "550 No such directory or acccess denied.\r\n";
constexpr std::string_view kReplyNoBackupDirectory = "450 No such directory\r\n";
constexpr std::string_view kReplySubdirNotFound = "450 Sub dir:not found | 0:0\r\n";

// The shared folder the session stands in, found ignoring letter case; -1 at the root,
// on an invalid path or when no folder has that name.
int currentShare(const ZK_DovraFtpSvr& server, const FtpSession& session) {
    const VirtualSplit split = split_virtual_path(session.currentPath());
    if (split.kind != VPATH_SHARE && split.kind != VPATH_SHARE_REST) return -1;
    return find_share(server.shares, split.share);
}

void printWorkingDirectory(FtpSession& session) {
    (void)send_replyf(session, reader_reply_area(session), kReplyBufBytes,
                      "257 \"%s\" is current path\r\n", session.current_path);
}

void checkUpload(const ZK_DovraFtpSvr& server, FtpSession& session) {
    char* area = reader_reply_area(session);
    const int admin = session.admin != 0 ? 1 : 0;
    // At the root no share applies: 205 with zeros for both share levels, e.g. '205 Access
    // level:2:1:0:0:1'.
    if (session.currentPath() == "/") {
        (void)send_replyf(session, area, kReplyBufBytes, "205 Access level:%d:%d:0:0:%d\r\n",
                          session.access_level, session.upload_right, admin);
        return;
    }
    const int index = currentShare(server, session);
    // A path in no known share, or an invalid one, answers 206 with the same zero levels.
    if (index < 0) {
        (void)send_replyf(session, area, kReplyBufBytes, "206 Access level:%d:%d:0:0:%d\r\n",
                          session.access_level, session.upload_right, admin);
        return;
    }
    // Inside a share, its two levels replace the zeros under code 200.
    const ShareEntry& entry = server.shares.entries[index];
    (void)send_replyf(session, area, kReplyBufBytes, "200 Access level:%d:%d:%d:%d:%d\r\n",
                      session.access_level, session.upload_right, entry.level, entry.level2, admin);
}

void reportAccess(const ZK_DovraFtpSvr& server, FtpSession& session) {
    char* area = reader_reply_area(session);
    // ACCS at the root reports the backup flag as 0 or 1 and the speed limit after '||'.
    if (session.currentPath() == "/") {
        (void)send_replyf(session, area, kReplyBufBytes, "201 Access level ||%d:%d:%d\r\n",
                          session.access_level, session.backup_mode != 0 ? 1 : 0,
                          session.speed_limit);
        return;
    }
    const int index = currentShare(server, session);
    if (index < 0) {
        (void)send_reply(session, kReplySubdirNotFound);
        return;
    }
    // A negative share level reads as 'list' only, any other as 'download'; '+upload' follows
    // backup mode, not the share.
    const ShareEntry& entry = server.shares.entries[index];
    (void)send_replyf(session, area, kReplyBufBytes, "200 Access %s+%s |%d:%d\r\n",
                      entry.level < 0 ? "list" : "download",
                      session.backup_mode != 0 ? "upload" : "--", entry.level, entry.level2);
}

void changeWorkingDirectory(const ZK_DovraFtpSvr& server, FtpSession& session) {
    const bool backup = session.backup_mode != 0;
    const std::string_view argument = session.argument();
    const std::string_view backupDir =
        session.backup_dir != nullptr ? std::string_view(session.backup_dir) : std::string_view();
    std::string next;
    // A result that would not fit current_path with its terminator is refused like a missing
    // directory, leaving the old path in place.
    if (!changeDirectory(server.shares, session.access_level, session.currentPath(), argument,
                         backup, backupDir, &next) ||
        next.size() >= sizeof(session.current_path)) {
        (void)send_reply(session, backup ? kReplyNoBackupDirectory : kReplyNoDirectory);
        return;
    }
    // The + 1 copies the terminator; the size check above guarantees room for it.
    std::memcpy(session.current_path, next.c_str(), next.size() + 1);
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                      "250 \"%s\" is current working directory.\r\n", session.current_path);
}

void changeToParent(FtpSession& session) {
    // go_up edits the path in place and has no failure path here, so CDUP always answers 250.
    go_up(session.current_path);
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                      "250 \"%s\" is current directory\r\n", session.current_path);
}

}  // namespace

void runNavigationCommand(CommandContext& ctx) {
    ZK_DovraFtpSvr& server = ctx.server;
    FtpSession& session = ctx.session;
    const std::string_view argument = ctx.argument;
    switch (ctx.code) {
        case CMD_CWD:
            // Empty or overlong arguments are refused on the reader, so the session thread never
            // sees them.
            if (argument.empty() || argument.size() > kMaxCwdArgumentChars) {
                (void)send_reply(session, kReplyBadParameter);
                return;
            }
            (void)post_work(session, WORK_COMMAND, argument);  // a failed post kills
            return;
        case CMD_CDUP:
            // CDUP closes the data connection before posting; CWD leaves it open.
            close_data_connection(session);
            (void)post_work(session, WORK_COMMAND, {});  // a failed post kills
            return;
        case CMD_PWD:
            printWorkingDirectory(session);
            return;
        case CMD_CKUP:
            checkUpload(server, session);
            return;
        case CMD_ACCS:
            reportAccess(server, session);
            return;
        default:
            (void)send_reply(session, kReplyUnknownCommand);
            return;
    }
}

void runNavigationWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    switch (session.last_code) {
        case CMD_CWD:
            changeWorkingDirectory(server, session);
            return;
        case CMD_CDUP:
            changeToParent(session);
            return;
        default:  // the reader hands over no other code to this function
            // An unexpected code raises the kill flag rather than replying.
            session.kill.store(true, std::memory_order_release);
            return;
    }
}
