#include "ftp/file_commands_push.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "base/file_beneath.h"
#include "base/file_ops.h"
#include "config/path_checks.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_protect.h"
#include "ftp/file_commands_support.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/virtual_path.h"
#include "tasks/file_jobs.h"

namespace {

constexpr int kModeClearJobs = -1;  // the lowest mode
constexpr int kModeWholeFolder = 4;
constexpr int kModeStripNames = 5;  // the highest mode
constexpr size_t kMinCopyPathChars = 2;
constexpr size_t kMaxStripTextChars = 128;

constexpr std::string_view kReplyPushed = "200 Push file OK\r\n";
constexpr std::string_view kReplyPushFailed = "550 Push failed\r\n";
constexpr std::string_view kReplyRemoved = "200 Done\r\n";
constexpr std::string_view kReplyRemoveFailed = "550 Remove failed\r\n";
constexpr std::string_view kReplyCleaned = "200 Clean shares done\r\n";
constexpr std::string_view kReplyCleanFailed = "550 Remove shares failed\r\n";

DiskErrorCounters serverCounters(ZK_DovraFtpSvr& server) {
    return DiskErrorCounters{&server.disk_read_errors, &server.disk_write_errors};
}

// The part of a push folder path below that folder, for the functions that act beneath it.
bool pushRelative(const ZK_DovraFtpSvr& server, const std::string& path, std::string* rel) {
    return relativeToRoot(server.shares.specialDir, path, rel);
}

// A regular file beneath the root (an inside link to one included).
bool isRegularBeneath(const RootedPath& path) {
    FileInfo info;
    return fileInfoBeneath(path.root.c_str(), path.rel.c_str(), &info) && modeIsRegular(info.mode);
}

// The push folder's old file of that name gives way, unless the server keeps it. The
// name itself is looked at and removed, never what a link there leads to.
bool clearPushTarget(const ZK_DovraFtpSvr& server, const RootedPath& target) {
    if (!pathExistsBeneath(target.root.c_str(), target.rel.c_str())) return true;
    if (server.settings.Push_CheckExist) return false;
    return unlinkBeneath(target.root.c_str(), target.rel.c_str());
}

// PCUT: a second name and the first one dropped; across file systems a copy that must
// be complete before the source goes. A stopped copy leaves the source as it was.
bool moveFile(ZK_DovraFtpSvr& server, FtpSession& session, const RootedPath& source,
              const RootedPath& target) {
    if (!linkFileBeneath(source, target) &&
        !copy_file(source, target, &session.stop_thread, serverCounters(server))) {
        return false;
    }
    if (unlinkBeneath(source.root.c_str(), source.rel.c_str())) return true;
    // The source stays, so the move did not happen.
    (void)unlinkBeneath(target.root.c_str(), target.rel.c_str());
    return false;
}

// PUSH: a copy, or with link copies switched on a second name for the same data.
bool copyFile(ZK_DovraFtpSvr& server, FtpSession& session, const RootedPath& source,
              const RootedPath& target) {
    if (server.settings.Linux_EnableLinkCopy && linkFileBeneath(source, target)) return true;
    return copy_file(source, target, &session.stop_thread, serverCounters(server));
}

// The file a push takes, beneath the backup folder, and the name it gets beneath the
// push folder; the source's real path goes to *sourcePath for the log.
bool pushPaths(const ZK_DovraFtpSvr& server, const FtpSession& session, std::string_view name,
               RootedPath* source, RootedPath* target, std::string* sourcePath) {
    std::string targetPath;
    if (!file_name_ok(name, false, false) || !backupPathOf(session, name, sourcePath) ||
        !pushPathOf(server, name, &targetPath) || *sourcePath == targetPath) {
        return false;
    }
    source->root = session.backup_dir;
    target->root = server.shares.specialDir;
    return backupRelative(session, *sourcePath, &source->rel) &&
           pushRelative(server, targetPath, &target->rel);
}

bool pushOrMove(ZK_DovraFtpSvr& server, FtpSession& session, bool move) {
    RootedPath source;
    RootedPath target;
    std::string sourcePath;
    if (!pushPaths(server, session, session.argument(), &source, &target, &sourcePath)) {
        return false;
    }
    logFileAction(session, move ? "pcut" : "push", sourcePath);
    // The source is checked first, so that a push that cannot happen removes nothing.
    if (!isRegularBeneath(source) || !clearPushTarget(server, target)) return false;
    return move ? moveFile(server, session, source, target)
                : copyFile(server, session, source, target);
}

// "mode*text": the mode is the decimal number before the first "*".
bool parseCopyRequest(std::string_view argument, int* mode, std::string_view* text) {
    const size_t star = argument.find('*');
    if (star == std::string_view::npos) return false;
    const std::string_view number = trimBlanks(argument.substr(0, star));
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), *mode);
    if (error != std::errc() || *mode < kModeClearJobs || *mode > kModeStripNames) return false;
    *text = trimBlanks(argument.substr(star + 1));
    return true;
}

// Modes 0 to 3: a file named from the backup root is copied into the current folder.
bool queueFileCopy(ZK_DovraFtpSvr& server, FtpSession& session, int mode, const std::string& folder,
                   std::string_view text) {
    if (text.size() < kMinCopyPathChars || !path_is_safe(text, false) || !text.starts_with('/')) {
        return false;
    }
    if (text.ends_with('/')) text.remove_suffix(1);
    const std::string_view last = text.substr(text.rfind('/') + 1);
    if (last.empty()) return false;
    const std::string source = tidyRealPath(std::string(session.backup_dir) + std::string(text));
    const std::string target = tidyRealPath(folder + "/" + std::string(last));
    std::string sourceRel;
    std::string targetRel;
    // Checked now for the reply; the job resolves both names beneath the folder again.
    if (!realPathStaysInside(session.backup_dir, source) ||
        !realPathStaysInside(session.backup_dir, target) ||
        !backupRelative(session, source, &sourceRel) ||
        !backupRelative(session, target, &targetRel)) {
        return false;
    }
    if (server.settings.Log_Level > 0) {
        log_session_line(session, "Remote op (%d:%u mode=%d) :%s >> %s\r\n", session.index,
                         session.serial, mode, printableText(source).c_str(),
                         printableText(target).c_str());
    }
    return server.enqueueJob(static_cast<uint32_t>(mode), session.backup_dir, sourceRel, targetRel);
}

bool queueRemoteJob(ZK_DovraFtpSvr& server, FtpSession& session) {
    std::string folder;
    std::string folderRel;
    int mode = 0;
    std::string_view text;
    if (session.backup_mode == 0 || !currentBackupFolder(session, &folder) ||
        !backupRelative(session, folder, &folderRel) ||
        !parseCopyRequest(session.argument(), &mode, &text)) {
        return false;
    }
    switch (mode) {
        case kModeClearJobs:
            if (session.admin == 0) return false;
            server.jobList().clear();
            return true;
        case kModeWholeFolder:
            return server.enqueueJob(kModeWholeFolder, session.backup_dir, folderRel, folderRel);
        case kModeStripNames:
            if (text.empty() || text.size() > kMaxStripTextChars) return false;
            return server.enqueueJob(kModeStripNames, session.backup_dir, folderRel, text);
        default:
            return queueFileCopy(server, session, mode, folder, text);
    }
}

}  // namespace

void pushWork(ZK_DovraFtpSvr& server, FtpSession& session, bool move) {
    (void)send_reply(session, pushOrMove(server, session, move) ? kReplyPushed : kReplyPushFailed);
}

void pushRemoveWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    const std::string_view name = session.argument();
    std::string path;
    RootedPath target{server.shares.specialDir, {}};
    bool removed = false;
    if (file_name_ok(name, false, false) && pushPathOf(server, name, &path) &&
        pushRelative(server, path, &target.rel)) {
        logFileAction(session, "prmf", path);
        removed =
            isRegularBeneath(target) && unlinkBeneath(target.root.c_str(), target.rel.c_str());
    }
    (void)send_reply(session, removed ? kReplyRemoved : kReplyRemoveFailed);
}

void pushCleanWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    const char* folder = server.shares.specialDir;
    bool cleaned = false;
    if (folder[0] != '\0') {
        logFileAction(session, "prma", " *");
        cleaned = emptyTree(folder, &session.stop_thread);
    }
    (void)send_reply(session, cleaned ? kReplyCleaned : kReplyCleanFailed);
}

void remoteCopyWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    if (!passesProtection(session, kProtectCopy)) return;
    const int status = queueRemoteJob(server, session) ? 200 : 450;
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf), "%d Commond done!\r\n",
                      status);
}
