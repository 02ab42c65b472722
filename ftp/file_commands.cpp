/*
 * Checks the file-management commands of a backup-mode session on the reader side and then runs
 * them on the session thread. runFileCommand switches on ctx.code. Each handler tests the account
 * kind, the backup mode and the argument's length. It then either sends that command's own refusal
 * or queues a WORK_COMMAND order through post_work. Later, on the session's thread, runFileWork
 * switches on session.last_code and calls the matching work function. Paired codes (MKD/ADIR,
 * SIZE/SIZT, PUSH/PCUT) share one reader handler and are told apart only on the work side, through
 * a flag taken from last_code.
 */
#include "ftp/file_commands.h"

#include <string>
#include <string_view>

#include "config/path_checks.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/file_commands_push.h"
#include "ftp/file_commands_tree.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/virtual_path.h"

namespace {

// isProxy compares account_kind with this value. Every handler below refuses such a session, and
// RCPY closes it.
constexpr uint32_t kProxyKind = 9;
// Maximum argument lengths in characters. The tests use ">", so a 509-character MKD name is handed
// over and a 510-character one gets 500.
constexpr size_t kMaxFolderNameChars = 509;
constexpr size_t kMaxRemoveNameChars = 607;
constexpr size_t kMaxPathArgumentChars = 1028;
// The shortest RCPY argument that is handed over; "4*" (mode 4, no text) is two characters.
constexpr size_t kMinCopyArgumentChars = 2;

constexpr std::string_view kReplyNeedBackup =
    "552 Unknown command (need backup account, example:login with username.back)\r\n";
constexpr std::string_view kReplyBadFolderName = "500 Bad directory name\r\n";
constexpr std::string_view kReplyDenied = "550 Command denied!\r\n";
constexpr std::string_view kReplyBadFilename = "502 Bad filename\r\n";
constexpr std::string_view kReplyUnsafeFilename = "505 Unsafe filename\r\n";
constexpr std::string_view kReplyBadName = "502 Bad name\r\n";
constexpr std::string_view kReplyBadRename = "550 Bad filename\r\n";
constexpr std::string_view kReplyBadParameter = "502 Bad parameter\r\n";
constexpr std::string_view kReplyPushNotReady = "550 Bad filename or not ready\r\n";
constexpr std::string_view kReplyCleanNotReady = "450 Login first or not ready\r\n";

bool isProxy(const FtpSession& session) { return session.account_kind == kProxyKind; }
bool inBackupMode(const FtpSession& session) { return session.backup_mode != 0; }
// The push folder counts as configured only when specialDir's first character is non-zero;
// otherwise PUSH, PCUT, PRMF and PRMA are refused here.
bool hasPushFolder(const ZK_DovraFtpSvr& server) { return server.shares.specialDir[0] != '\0'; }

// The session thread is there to run an order and is not being stopped.
bool threadServes(const FtpSession& session) {
    // Both flags are read with acquire. A thread that is not running, or is asked to stop, cannot
    // carry out a handed-over order.
    return session.thread_running.load(std::memory_order_acquire) &&
           !session.stop_thread.load(std::memory_order_acquire);
}

// The view posted here is not always ctx.argument: SIZE posts its tidied path, EDIR may post an
// empty view, and PRMA posts nothing.
void handOver(CommandContext& ctx, std::string_view argument) {
    (void)post_work(ctx.session, WORK_COMMAND, argument);  // a failed post kills
}

// The data connection is closed before the refusal is sent, so the client gets the reply with no
// transfer left open.
void refuseAndClose(FtpSession& session, std::string_view reply) {
    close_data_connection(session);
    (void)send_reply(session, reply);
}

// Shared by MKD and ADIR. A proxy gets the login reply with its data connection left open. Only
// the length is checked here; the "T|name" split and the plain-name check happen on the session
// thread.
void makeDirectory(CommandContext& ctx) {
    if (isProxy(ctx.session)) {
        (void)send_reply(ctx.session, kReplyLoginFirst);
    } else if (!inBackupMode(ctx.session)) {
        refuseAndClose(ctx.session, kReplyNeedBackup);
    } else if (ctx.argument.empty() || ctx.argument.size() > kMaxFolderNameChars) {
        refuseAndClose(ctx.session, kReplyBadFolderName);
    } else {
        handOver(ctx, ctx.argument);
    }
}

// Unlike RMD, DELE runs file_name_ok already here, so an unsafe name gets 505 without a work
// order; deleteFileWork checks it again.
void deleteFile(CommandContext& ctx) {
    if (isProxy(ctx.session) || !inBackupMode(ctx.session)) {
        (void)send_reply(ctx.session, kReplyDenied);
    } else if (ctx.argument.empty() || ctx.argument.size() > kMaxRemoveNameChars) {
        (void)send_reply(ctx.session, kReplyBadFilename);
    } else if (!file_name_ok(ctx.argument, false, false)) {
        (void)send_reply(ctx.session, kReplyUnsafeFilename);
    } else {
        handOver(ctx, ctx.argument);
    }
}

// Only emptiness and length are tested here. The plain-name check is left to removeDirectoryWork.
void removeDirectory(CommandContext& ctx) {
    if (isProxy(ctx.session) || !inBackupMode(ctx.session)) {
        (void)send_reply(ctx.session, kReplyDenied);
    } else if (ctx.argument.empty() || ctx.argument.size() > kMaxRemoveNameChars) {
        (void)send_reply(ctx.session, kReplyBadName);
    } else {
        handOver(ctx, ctx.argument);
    }
}

// The whole "from|to" argument is tested as one string. A malformed argument gets 550 Bad filename
// before the backup mode is looked at.
void renameEntry(CommandContext& ctx) {
    if (isProxy(ctx.session) || ctx.argument.empty() || ctx.argument.starts_with('/') ||
        ctx.argument.size() > kMaxPathArgumentChars) {
        (void)send_reply(ctx.session, kReplyBadRename);
    } else if (!inBackupMode(ctx.session)) {
        (void)send_reply(ctx.session, kReplyDenied);
    } else {
        handOver(ctx, ctx.argument);
    }
}

// SETT answers its own refusal even before login.
void setTimes(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    if (!session.logged_in.load(std::memory_order_acquire) || isProxy(session) ||
        !inBackupMode(session)) {
        (void)send_reply(session, kReplyLoginBackupFirst);
        return;
    }
    // threadServes is tested only after the login checks, so a session that is not logged in
    // always gets the login reply.
    if (!threadServes(session) || ctx.argument.empty()) {
        refuseAndClose(session, kReplyBadParameter);
        return;
    }
    FileTimeRequest request;
    bool nameRefused = false;
    // Parsed here only to choose the reply; setFileTimesWork parses the same argument again.
    const std::string_view refusal = parseFileTimes(ctx.argument, &request, &nameRefused);
    if (!refusal.empty()) {
        // Only a name that file_name_ok rejects also closes the data connection. For "1*x" the
        // second number is missing, so "505 Bad filetime[2]" is sent with the connection left
        // open.
        if (nameRefused) close_data_connection(session);
        (void)send_reply(session, refusal);
        return;
    }
    handOver(ctx, ctx.argument);
}

void fileSize(CommandContext& ctx) {
    // The argument is tidied before the check. "./docs/a.txt" becomes "docs/a.txt", and that
    // tidied path is what gets handed over.
    std::string path(ctx.argument);
    if (path.starts_with("./")) path.erase(0, 2);
    normalize_slashes(&path);
    // The length limit applies to the raw argument, while path_is_safe judges the tidied path.
    if (ctx.argument.empty() || ctx.argument.size() > kMaxPathArgumentChars ||
        !path_is_safe(path, false)) {
        (void)send_reply(ctx.session, kReplyBadFilename);
        return;
    }
    handOver(ctx, path);
}

// An argument that is not a plain name is dropped, not refused: EDIR then asks about
// the current folder alone.
void folderExists(CommandContext& ctx) {
    // EDIR closes any data connection before every order, whatever the argument.
    close_data_connection(ctx.session);
    handOver(ctx, file_name_ok(ctx.argument, false, false) ? ctx.argument : std::string_view());
}

// Shared by PUSH, PCUT and PRMF. The name is not checked here; each work function runs
// file_name_ok itself.
void pushFile(CommandContext& ctx) {
    if (isProxy(ctx.session) || ctx.argument.empty() || ctx.argument.starts_with('/') ||
        ctx.argument.size() > kMaxPathArgumentChars || !hasPushFolder(ctx.server)) {
        (void)send_reply(ctx.session, kReplyPushNotReady);
    } else if (!inBackupMode(ctx.session)) {
        (void)send_reply(ctx.session, kReplyDenied);
    } else {
        handOver(ctx, ctx.argument);
    }
}

void cleanPushFolder(CommandContext& ctx) {
    // PRMA needs a non-zero admin. Any argument is dropped, since the order carries none.
    if (isProxy(ctx.session) || ctx.session.admin == 0 || !hasPushFolder(ctx.server)) {
        (void)send_reply(ctx.session, kReplyCleanNotReady);
        return;
    }
    handOver(ctx, {});
}

// A request that arrives while the session is ending, or from a proxy account, gets no
// answer: the session is closed.
void remoteCopy(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // Here the session is closed instead of answered. Only RCPY tests backup_dir for null on the
    // reader side.
    if (isProxy(session) || !threadServes(session)) {
        closeSession(session);
    } else if (!inBackupMode(session) || session.backup_dir == nullptr) {
        (void)send_reply(session, kReplyLoginBackupFirst);
    } else if (ctx.argument.size() < kMinCopyArgumentChars ||
               ctx.argument.size() > kMaxPathArgumentChars) {
        (void)send_reply(session, kReplyBadParameter);
    } else {
        handOver(ctx, ctx.argument);
    }
}

}  // namespace

// Sends kReplyUnknownCommand for a code outside this set, so a code routed here by mistake is
// answered and not run.
void runFileCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_MKD:
        case CMD_ADIR:
            makeDirectory(ctx);
            return;
        case CMD_DELE:
            deleteFile(ctx);
            return;
        case CMD_RMD:
            removeDirectory(ctx);
            return;
        case CMD_RNAM:
            renameEntry(ctx);
            return;
        case CMD_SETT:
            setTimes(ctx);
            return;
        case CMD_SIZE:
        case CMD_SIZT:
            fileSize(ctx);
            return;
        case CMD_EDIR:
            folderExists(ctx);
            return;
        case CMD_PUSH:
        case CMD_PCUT:
        case CMD_PRMF:
            pushFile(ctx);
            return;
        case CMD_PRMA:
            cleanPushFolder(ctx);
            return;
        case CMD_RCPY:
            remoteCopy(ctx);
            return;
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}

// Relies on last_code still holding the code that runFileCommand posted for. The flags passed
// (ADIR for sub-folders, SIZT for times, PCUT for a move) are all derived from it.
void runFileWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    switch (session.last_code) {
        case CMD_MKD:
            makeDirectoryWork(session, false);
            return;
        case CMD_ADIR:
            makeDirectoryWork(session, true);
            return;
        case CMD_DELE:
            deleteFileWork(session);
            return;
        case CMD_RMD:
            removeDirectoryWork(session);
            return;
        case CMD_RNAM:
            renameWork(session);
            return;
        case CMD_SETT:
            setFileTimesWork(session);
            return;
        case CMD_SIZE:
        case CMD_SIZT:
            fileSizeWork(server, session, session.last_code == CMD_SIZT);
            return;
        case CMD_EDIR:
            folderExistsWork(server, session);
            return;
        case CMD_PUSH:
        case CMD_PCUT:
            pushWork(server, session, session.last_code == CMD_PCUT);
            return;
        case CMD_PRMF:
            pushRemoveWork(server, session);
            return;
        case CMD_PRMA:
            pushCleanWork(server, session);
            return;
        case CMD_RCPY:
            remoteCopyWork(server, session);
            return;
        default:  // the reader hands over no other code to this function
            // The release store makes the kill visible to threads that read the flag with acquire.
            // No reply is sent.
            session.kill.store(true, std::memory_order_release);
            return;
    }
}
