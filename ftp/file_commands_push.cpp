#include "ftp/file_commands_push.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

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

// Removes a file of the push folder beneath that folder's root, so that a link swapped
// in after the path check cannot lead the removal elsewhere.
bool unlinkPushFile(const ZK_DovraFtpSvr& server, const std::string& path) {
    const char* folder = server.shares.specialDir;
    std::string rel;
    return relativeToRoot(folder, path, &rel) && unlinkBeneath(folder, rel.c_str());
}

// The push folder's old file of that name gives way, unless the server keeps it.
bool clearPushTarget(const ZK_DovraFtpSvr& server, const std::string& target) {
    if (!pathExists(target.c_str())) return true;
    if (server.settings.Push_CheckExist) return false;
    return unlinkPushFile(server, target);
}

// PCUT: a second name and the first one dropped; across file systems a copy that must
// be complete before the source goes. A stopped copy leaves the source as it was.
bool moveFile(ZK_DovraFtpSvr& server, FtpSession& session, const std::string& source,
              const std::string& target) {
    if (!linkPath(source.c_str(), target.c_str()) &&
        !copy_file(source, target, &session.stop_thread, serverCounters(server))) {
        return false;
    }
    if (unlinkPath(source.c_str())) return true;
    (void)unlinkPath(target.c_str());  // the source stays, so the move did not happen
    return false;
}

// PUSH: a copy, or with link copies switched on a second name for the same data.
bool copyFile(ZK_DovraFtpSvr& server, FtpSession& session, const std::string& source,
              const std::string& target) {
    if (server.settings.Linux_EnableLinkCopy && linkPath(source.c_str(), target.c_str())) {
        return true;
    }
    return copy_file(source, target, &session.stop_thread, serverCounters(server));
}

bool pushOrMove(ZK_DovraFtpSvr& server, FtpSession& session, bool move) {
    const std::string_view name = session.argument();
    std::string source;
    std::string target;
    if (!file_name_ok(name, false, false) || !backupPathOf(session, name, &source) ||
        !pushPathOf(server, name, &target) || source == target) {
        return false;
    }
    logFileAction(session, move ? "pcut" : "push", source);
    // The source is checked first, so that a push that cannot happen removes nothing.
    if (pathType(source.c_str()) != kPathRegularFile || !clearPushTarget(server, target)) {
        return false;
    }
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
    if (!realPathStaysInside(session.backup_dir, source) ||
        !realPathStaysInside(session.backup_dir, target)) {
        return false;
    }
    if (server.settings.Log_Level > 0) {
        log_session_line(session, "Remote op (%d:%u mode=%d) :%s >> %s\r\n", session.index,
                         session.serial, mode, printableText(source).c_str(),
                         printableText(target).c_str());
    }
    return server.enqueueJob(static_cast<uint32_t>(mode), source, target);
}

bool queueRemoteJob(ZK_DovraFtpSvr& server, FtpSession& session) {
    std::string folder;
    int mode = 0;
    std::string_view text;
    if (session.backup_mode == 0 || !currentBackupFolder(session, &folder) ||
        !parseCopyRequest(session.argument(), &mode, &text)) {
        return false;
    }
    switch (mode) {
        case kModeClearJobs:
            if (session.admin == 0) return false;
            server.jobList().clear();
            return true;
        case kModeWholeFolder:
            return server.enqueueJob(kModeWholeFolder, folder, folder);
        case kModeStripNames:
            if (text.empty() || text.size() > kMaxStripTextChars) return false;
            return server.enqueueJob(kModeStripNames, folder, text);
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
    bool removed = false;
    if (file_name_ok(name, false, false) && pushPathOf(server, name, &path)) {
        logFileAction(session, "prmf", path);
        removed = pathType(path.c_str()) == kPathRegularFile && unlinkPushFile(server, path);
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
