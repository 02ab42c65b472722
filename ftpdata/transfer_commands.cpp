#include "ftpdata/transfer_commands.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/thread_start.h"
#include "config/path_checks.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/command_protect.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/session_release.h"
#include "ftp/session_table.h"
#include "ftp/virtual_path.h"
#include "ftp/visitor_lists.h"
#include "ftpdata/data_connection.h"

namespace {

constexpr size_t kMaxFileArgumentChars = 1028;
constexpr size_t kMaxUploadFolderChars = 2000;
constexpr int kLogDownload = 8;
constexpr int kLogUpload = 10;
constexpr int kLogTypeWarning = 10;  // logged above this level
// The tag in front of a name STOU had to make unique.
constexpr std::string_view kUniqueTag = "DU";

constexpr std::string_view kReplyBadFilename502 = "502 Bad filename\r\n";
constexpr std::string_view kReplyBadFilename500 = "500 Bad filename\r\n";
constexpr std::string_view kReplyBadParameter = "500 Bad parameter\r\n";

void warnAsciiType(FtpSession& session) {
    if (session.type_image != 0 || session.server->settings.Log_Level <= kLogTypeWarning) return;
    log_session_line(session,
                     "Ftp (%d:%u): File transfer type warning! Current transfer type is A "
                     "[ascii], please change client config to I (binary)\r\n",
                     session.index, session.serial);
}

void recordVisitor(FtpSession& session, FtpVisitorList list) {
    const Settings& settings = session.server->settings;
    if (!settings.Iprecord_Enable || settings.Record_ConnectOnly) return;
    ZK_NetRecord& record = session.server->visitorList(list);
    if (session.ipv6 != 0) {
        Ipv6Addr addr{};
        std::memcpy(addr.data(), session.peer_addr, addr.size());
        record.record_v6(addr, 0);
        return;
    }
    record.record_v4(session.peerAddr4(), 0);
}

// A REST offset belongs to the next transfer command alone, whether that command runs,
// is refused, or ignores it: an offset left behind would move a later, unrelated
// transfer.
int64_t takeRestartOffset(FtpSession& session) { return std::exchange(session.restart_offset, 0); }

// The last step of the reader side: a session whose thread is gone or stopping cannot
// take an order and is closed instead. The order takes the command's REST offset along.
void handOver(FtpSession& session, FtpVisitorList list, std::string_view argument,
              int64_t restartOffset) {
    if (!session.thread_running.load(std::memory_order_acquire) ||
        session.stop_thread.load(std::memory_order_acquire)) {
        session.kill.store(true, std::memory_order_release);
        return;
    }
    recordVisitor(session, list);
    session.restart_offset = restartOffset;            // set before the thread owns the record
    (void)post_work(session, WORK_COMMAND, argument);  // a failed post kills
}

void retr(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    const int64_t restartOffset = takeRestartOffset(session);
    if (ctx.argument.empty()) {
        close_data_connection(session);
        (void)send_reply(session, kReplyBadFilename502);
        return;
    }
    if (!data_connection_prepared(session, DATA_USE_DOWNLOAD)) return;
    session.search_text[0] = '\0';
    warnAsciiType(session);
    std::string name(ctx.argument);
    if (name.size() >= 3 && name.starts_with("./")) name.erase(0, 2);
    normalize_slashes(&name);
    // RETM, and RETR of "*" or "?", move the current folder's files jointly; the name
    // is not a path then.
    const bool joint = ctx.code == CMD_RETM || name == "*" || name == "?";
    if (joint) session.last_code = CMD_RETM;
    if (!joint && !path_is_safe(name, false)) {
        close_data_connection(session);
        session.data_port = 0;
        (void)send_reply(session, kReplyBadFilename502);
        return;
    }
    if (name.empty() || name.size() > kMaxFileArgumentChars) {
        (void)send_reply(session, kReplyBadFilename502);
        return;
    }
    if (!no_pipelined_input(session, ctx.lineBytes, DATA_USE_DOWNLOAD)) return;
    handOver(session, VISITORS_DOWNLOAD, name, restartOffset);
}

// The name rules of the upload commands; STOU takes a single name only.
bool uploadArgumentAccepted(int code, std::string_view name) {
    if (code == CMD_STOU) return file_name_ok(name, false, false);
    return upload_path_is_safe(name);
}

void upload(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    const int64_t restartOffset = takeRestartOffset(session);
    session.search_text[0] = '\0';
    if (!data_connection_prepared(session, DATA_USE_UPLOAD)) return;
    if (ctx.argument.empty()) {
        close_data_connection(session);
        (void)send_reply(session, kReplyBadFilename502);
        return;
    }
    std::string name(ctx.argument);
    normalize_slashes(&name);
    // STOM, and STOR or APPE of "*" or "?" alone, fill the current folder jointly.
    const bool joint =
        ctx.code == CMD_STOM || (ctx.code != CMD_STOU && (name == "*" || name == "?"));
    if (joint) session.last_code = CMD_STOM;
    if (name.size() > kMaxFileArgumentChars ||
        (!joint && !uploadArgumentAccepted(ctx.code, name))) {
        close_data_connection(session);
        (void)send_reply(session, kReplyBadFilename500);
        return;
    }
    warnAsciiType(session);
    if (!no_pipelined_input(session, ctx.lineBytes, DATA_USE_UPLOAD)) return;
    handOver(session, VISITORS_UPLOAD, name, restartOffset);
}

void rest(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    if (ctx.argument.empty()) {
        (void)send_reply(session, kReplyBadParameter);
        return;
    }
    int64_t offset = 0;
    const char* begin = ctx.argument.data();
    const char* end = begin + ctx.argument.size();
    const auto [stop, error] = std::from_chars(begin, end, offset);
    if (error != std::errc() || stop != end) {
        session.restart_offset = 0;
        (void)send_reply(session, kReplyBadParameter);
        return;
    }
    if (offset == 0) {
        session.restart_offset = 0;
        (void)send_reply(session, "350 Reset at 0\r\n");
        return;
    }
    if (!data_connection_prepared(session, DATA_USE_REST)) {
        session.restart_offset = 0;
        return;
    }
    if (offset < 0) {
        session.restart_offset = 0;
        (void)send_reply(session, kReplyBadParameter);
        return;
    }
    session.restart_offset = offset;
    (void)send_replyf(session, ctx.replyArea, kReplyBufBytes, "350 Reset at %lld\r\n",
                      static_cast<long long>(offset));
}

}  // namespace

void issue_transfer_order(FtpSession& session, WorkOrder order) {
    session.data_abort.store(false, std::memory_order_release);
    {
        ZK_LockGuard guard(session.server->work_order_lock);
        session.work.store(order, std::memory_order_release);
    }
    if (!sendSessionMessage(session.queue_id.load(std::memory_order_acquire), MSG_WORK)) {
        session.kill.store(true, std::memory_order_release);
    }
}

bool transfer_command_verified(FtpSession& session, int commandClass) {
    if (session.server->settings.Cmd_Protect < 1) return true;
    const int result = verify_command(session, session.argument(), commandClass);
    if (result >= 0) return true;
    close_data_connection(session);
    session.kill.store(true, std::memory_order_release);
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                      "550 Command verify failed %d\r\n", result);
    return false;
}

namespace {

const char* familyTag(const FtpSession& session) { return session.ipv6 != 0 ? "FTP6" : "FTP4"; }

// The path was checked when it was mapped; opening it beneath its folder's root again
// keeps a link swapped in since then from leading out of the folder.
FILE* openInsideRoot(std::string_view root, std::string_view realPath, TransferOpen how,
                     int64_t offset) {
    std::string rel;
    if (!relativeToRoot(root, realPath, &rel)) return nullptr;
    const std::string folder(root);
    return openTransferFileBeneath(folder.c_str(), rel.c_str(), how, offset);
}

// Maps the argument onto a regular file the session may read and opens it, at the
// REST offset when one was given.
bool prepare_download(FtpSession& session, int64_t restartOffset) {
    ResolvedPath target;
    if (!resolveSessionPath(session.server->shares, session, session.argument(), &target) ||
        target.kind == VPATH_ROOT) {
        return false;
    }
    if (session.backup_mode == 0 && !name_is_safe(target.realPath)) return false;
    if (pathType(target.realPath.c_str()) != kPathRegularFile) return false;
    if (session.server->settings.Log_Level >= kLogDownload) {
        if (session.ipv6 != 0) {
            log_session_line(session, "FTP6 user(%d:%u)download:%s mode:%d\r\n", session.index,
                             session.serial, target.realPath.c_str(), 0);
        } else {
            log_session_line(session, "FTP4 user(%d:%u) download:%s mode:%d\r\n", session.index,
                             session.serial, target.realPath.c_str(), 0);
        }
    }
    session.transfer_file =
        openInsideRoot(target.rootPath, target.realPath, kTransferRead, restartOffset);
    return session.transfer_file != nullptr;
}

// STOU of an existing name: the same folder, the name behind a prefix made of the
// time, the thread and the session.
std::string uniquePath(const FtpSession& session, const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    char prefix[96];
    const int length = snprintf(prefix, sizeof(prefix), "%.*s%x_%llx_%llx_%x_",
                                static_cast<int>(kUniqueTag.size()), kUniqueTag.data(), nowMs32(),
                                static_cast<unsigned long long>(nowSeconds()),
                                static_cast<unsigned long long>(currentThreadId()), session.serial);
    std::string unique = path;
    unique.insert(nameAt, prefix, static_cast<size_t>(length > 0 ? length : 0));
    return unique;
}

// Maps the argument into the backup folder and opens the file for writing: STOR from
// its REST offset (a resumed upload keeps the bytes before it), APPE at the end, STOU
// as a new file.
bool prepare_upload(FtpSession& session, int code, int64_t restartOffset) {
    const bool unique = code == CMD_STOU;
    if (session.transfer_file != nullptr) {
        (void)closeFile(session.transfer_file);  // left over from an earlier order
        session.transfer_file = nullptr;
    }
    ResolvedPath target;
    if (!resolveSessionPath(session.server->shares, session, session.argument(), &target) ||
        target.kind == VPATH_ROOT) {
        return false;
    }
    std::string path = std::move(target.realPath);
    if (unique && pathType(path.c_str()) != kPathUnusable) {
        path = uniquePath(session, path);
        if (!path_is_safe(path, false)) return false;
    }
    if (session.server->settings.Log_Level >= kLogUpload) {
        log_session_line(session, "%s user(%d:%u) upload:%s\r\n", familyTag(session), session.index,
                         session.serial, path.c_str());
    }
    if (code == CMD_APPE) {
        session.transfer_file = openInsideRoot(target.rootPath, path, kTransferAppend, 0);
    } else {
        session.transfer_file =
            openInsideRoot(target.rootPath, path, kTransferWrite, unique ? 0 : restartOffset);
    }
    return session.transfer_file != nullptr;
}

void retrWork(FtpSession& session, int64_t restartOffset) {
    if (!transfer_command_verified(session, kProtectDownload)) return;
    if (!prepare_download(session, restartOffset)) {
        close_data_connection(session);
        session.data_port = 0;
        (void)send_reply(session, "505 File not exist\r\n");
        return;
    }
    issue_transfer_order(session, WORK_DOWNLOAD);
}

void uploadWork(FtpSession& session, int64_t restartOffset) {
    if (session.backup_mode == 0) {  // the reader never hands such an upload over
        session.kill.store(true, std::memory_order_release);
        return;
    }
    if (!transfer_command_verified(session, kProtectUpload)) return;
    if (!prepare_upload(session, static_cast<int>(session.last_code), restartOffset)) {
        close_data_connection(session);
        session.data_port = 0;
        (void)send_reply(session, "500 Upload failed [check folder]\r\n");
        return;
    }
    issue_transfer_order(session, WORK_UPLOAD);
}

}  // namespace

bool upload_path_is_safe(std::string_view argument) {
    const size_t slash = argument.rfind('/');
    if (slash == std::string_view::npos) return file_name_ok(argument, false, false);
    if (!argument.starts_with('/')) return false;
    const std::string_view name = argument.substr(slash + 1);
    const std::string_view folder = argument.substr(0, slash + 1);
    if (name.empty() || name[0] == '\r' || name[0] == '\n' || !file_name_ok(name, false, false)) {
        return false;
    }
    return folder.size() <= kMaxUploadFolderChars && path_is_safe(folder, false);
}

void runTransferCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_RETR:
        case CMD_RETM:
            retr(ctx);
            return;
        case CMD_STOR:
        case CMD_APPE:
        case CMD_STOU:
        case CMD_STOM:
            upload(ctx);
            return;
        case CMD_REST:
            rest(ctx);
            return;
        case CMD_ABOR:
            close_data_connection(ctx.session);
            (void)send_reply(ctx.session, "226 Transmit aborted!\r\n");
            return;
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}

void runTransferWork(FtpSession& session) {
    const int64_t restartOffset = takeRestartOffset(session);
    switch (session.last_code) {
        case CMD_RETR:
            retrWork(session, restartOffset);
            return;
        case CMD_STOR:
        case CMD_APPE:
        case CMD_STOU:
            uploadWork(session, restartOffset);
            return;
        default:  // the reader hands over no other code to this function
            session.kill.store(true, std::memory_order_release);
            return;
    }
}
