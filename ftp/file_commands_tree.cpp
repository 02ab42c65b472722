/*
 * Runs on the session thread the tree-side work of MKD/ADIR, DELE, RMD, RNAM, SETT, SIZE/SIZT and
 * EDIR, and sends each command's final reply. Every change builds a real path with the support
 * helpers, turns it into a part relative to backup_dir, and acts through the rooted file
 * functions. A link swapped in after the path check therefore cannot redirect the change. MKD,
 * DELE and RMD pass passesProtection before anything else. parseFileTimes is shared with the
 * reader's SETT check, so both sides accept the same argument.
 */
#include "ftp/file_commands_tree.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "base/file_beneath.h"
#include "base/file_ops.h"
#include "config/path_checks.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_protect.h"
#include "ftp/file_commands_support.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/virtual_path.h"
#include "tasks/file_jobs.h"

namespace {

// Owner-only permissions for new folders and for ADIR's sub-folders.
constexpr uint32_t kNewFolderMode = 0700;
// ADIR creates these four inside the folder; one that already exists as a directory counts as
// made.
constexpr std::string_view kSubfolders[] = {"__doc__", "__pict__", "__media__", "__other__"};
// parseFileTimes refuses longer SETT arguments with "502 Bad filename".
constexpr size_t kMaxTimeArgumentChars = 1028;
constexpr std::string_view kBlanks = " \t";

constexpr std::string_view kReplyMakeFailed = "421 Make directory failed\r\n";
constexpr std::string_view kReplyMakeV2Failed = "421 Make directory v2 failed\r\n";
constexpr std::string_view kReplyDeleted = "250 Success delete file\r\n";
constexpr std::string_view kReplyDeleteFailed = "550 Failed to delete file\r\n";
constexpr std::string_view kReplyDirRemoved = "250 Success delete dir\r\n";
constexpr std::string_view kReplyDirRemoveFailed = "550 Failed to delete dir\r\n";
constexpr std::string_view kReplyRenamed = "250 Commond OK\r\n";
constexpr std::string_view kReplyRenameFailed = "550 Failed to rename file\r\n";
constexpr std::string_view kReplyAccessFailed = "550 Access failed\r\n";
constexpr std::string_view kReplyNoFile = "505 File not exist\r\n";
constexpr std::string_view kReplyFolderExists = "200 Vdir exist\r\n";
constexpr std::string_view kReplyNoFolder = "450 Vdir not exist\r\n";
constexpr std::string_view kReplyBadFilename = "502 Bad filename\r\n";
constexpr std::string_view kReplyBadFilename1 = "502 Bad filename[1]\r\n";
constexpr std::string_view kReplyBadFiletime2 = "505 Bad filetime[2]\r\n";
constexpr std::string_view kReplyBadFilename3 = "502 Bad filename[3]\r\n";

bool isPlainName(std::string_view name) { return file_name_ok(name, false, false); }

// Defence in depth behind file_name_ok: a built path never climbs out of its folder.
bool hasParentStep(std::string_view path) {
    // A name that merely begins with two dots, as in "/docs/..a", also matches "/..", so DELE
    // refuses it.
    return path.find("../") != std::string_view::npos ||
           path.find("/./") != std::string_view::npos || path.find("/..") != std::string_view::npos;
}

// MKD's "T|name": T is a modification time in hexadecimal (0 when unreadable), blanks
// before the name are skipped. Without a bar the whole argument is the name.
std::string_view splitTimeForm(std::string_view argument, int64_t* timeSec) {
    *timeSec = 0;
    const size_t bar = argument.find('|');
    if (bar == std::string_view::npos) return argument;
    std::string_view hex = argument.substr(0, bar);
    // std::min turns npos (hex all blank) into removing everything, leaving an empty view that
    // parses as no time.
    hex.remove_prefix(std::min(hex.size(), hex.find_first_not_of(kBlanks)));
    if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
    uint64_t value = 0;
    // from_chars stops at the first non-hex character. "  0x5F5E100|  new" gives 100000000 and the
    // name "new"; "zz|x" leaves the time at 0 with the name "x".
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (error == std::errc() && value <= static_cast<uint64_t>(INT64_MAX)) {
        *timeSec = static_cast<int64_t>(value);
    }
    std::string_view name = argument.substr(bar + 1);
    name.remove_prefix(std::min(name.size(), name.find_first_not_of(kBlanks)));
    return name;
}

// The folder `rel` below the backup folder `root` gets its sub-folders.
bool makeSubfolders(const char* root, const std::string& rel) {
    // Stops at the first sub-folder that can neither be made nor found as a directory; those
    // already made stay.
    for (std::string_view sub : kSubfolders) {
        const std::string path = joinRelative(rel, std::string(sub));
        if (!makeDirBeneath(root, path.c_str(), kNewFolderMode) &&
            !isDirectoryBeneath(root, path.c_str())) {
            return false;
        }
    }
    return true;
}

// MKD creates a new folder; ADIR also accepts an existing one and fills in its
// sub-folders. Both create beneath the backup folder, so a link swapped in after the
// path check cannot move the new folder elsewhere.
bool createFolder(FtpSession& session, std::string_view name, bool withSubfolders,
                  std::string* path) {
    std::string rel;
    if (!isPlainName(name) || !backupPathOf(session, name, path) ||
        !backupRelative(session, *path, &rel)) {
        return false;
    }
    logFileAction(session, withSubfolders ? "adir" : "mkd", *path);
    // For MKD an existing folder makes this fail; ADIR goes on when the name is already a
    // directory.
    const bool made = makeDirBeneath(session.backup_dir, rel.c_str(), kNewFolderMode);
    if (!withSubfolders) return made;
    if (!made && !isDirectoryBeneath(session.backup_dir, rel.c_str())) return false;
    return makeSubfolders(session.backup_dir, rel);
}

void replyCreated(FtpSession& session, std::string_view name) {
    // Avoids a doubled slash. At "/" the reply quotes "/new"; in "/docs" it quotes "/docs/new".
    const bool atRoot = std::strcmp(session.current_path, "/") == 0;
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf), "257 \"%s%s%.*s\"\r\n",
                      session.current_path, atRoot ? "" : "/", static_cast<int>(name.size()),
                      name.data());
}

// Reads one decimal number after optional blanks and moves past it.
bool readDecimal(std::string_view* text, int64_t* value) {
    std::string_view rest = *text;
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(kBlanks)));
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), *value);
    if (error != std::errc()) return false;
    // The advance is measured from text's own start, so the skipped blanks are consumed too. "12
    // 34" reads 12 and leaves " 34" for the next call.
    text->remove_prefix(static_cast<size_t>(end - text->data()));
    return true;
}

// The real path `path` is a directory resolved beneath `root`: a link that leads out
// answers as a missing folder, telling nothing of what lies outside.
bool isDirectoryInside(std::string_view root, const std::string& path) {
    std::string rel;
    const std::string folder(root);
    // A path that relativeToRoot cannot place below root answers false without touching the disk.
    return relativeToRoot(root, path, &rel) && isDirectoryBeneath(folder.c_str(), rel.c_str());
}

// A regular file resolved beneath `root`, as isDirectoryInside; its information goes to
// *info.
bool isRegularInside(std::string_view root, const std::string& path, FileInfo* info) {
    std::string rel;
    const std::string folder(root);
    return relativeToRoot(root, path, &rel) && fileInfoBeneath(folder.c_str(), rel.c_str(), info) &&
           modeIsRegular(info->mode);
}

// EDIR in backup mode: the current folder, with the argument below it when given.
bool backupFolderExists(const FtpSession& session, std::string_view argument) {
    std::string folder;
    if (!currentBackupFolder(session, &folder)) return false;
    if (!argument.empty()) {
        folder += '/';
        // With no argument, only the current folder itself is tested.
        folder += argument;
    }
    return isDirectoryInside(session.backup_dir, tidyRealPath(folder));
}

// EDIR in normal mode: the shared folder is looked up by its exact name.
bool sharedFolderExists(const ZK_DovraFtpSvr& server, const FtpSession& session,
                        std::string_view current) {
    const VirtualSplit split = split_virtual_path(current);
    // Only paths that name a share, with or without a rest, can exist here. The root and other
    // kinds answer false.
    if (split.kind != VPATH_SHARE && split.kind != VPATH_SHARE_REST) return false;
    // Looked up with the session's access_level; a share hidden from it answers as missing.
    const int index = findVisibleShare(server.shares, session.access_level, split.share);
    if (index < 0) return false;
    const std::string root(server.shares.entries[index].path);
    const std::string real = tidyRealPath(root + std::string(split.rest));
    return isDirectoryInside(root, real);
}

}  // namespace

// Checks run in order: length and "*", then a non-empty name, then two numbers, then the name.
// nameRefused is set only when the format is otherwise good. "10 20*a.txt" gives 10, 20 and
// "a.txt"; anything after the second number before "*" is ignored.
std::string_view parseFileTimes(std::string_view argument, FileTimeRequest* out,
                                bool* nameRefused) {
    *nameRefused = false;
    const size_t star = argument.find('*');
    if (argument.size() > kMaxTimeArgumentChars || star == std::string_view::npos) {
        return kReplyBadFilename;
    }
    out->name = trimBlanks(argument.substr(star + 1));
    if (out->name.empty()) return kReplyBadFilename1;
    std::string_view times = argument.substr(0, star);
    if (!readDecimal(&times, &out->firstTime) || !readDecimal(&times, &out->secondTime)) {
        return kReplyBadFiletime2;
    }
    if (!isPlainName(out->name)) {
        *nameRefused = true;
        return kReplyBadFilename3;
    }
    return {};
}

void makeDirectoryWork(FtpSession& session, bool withSubfolders) {
    // On refusal passesProtection has already replied and killed the session.
    if (!passesProtection(session, kProtectTree)) return;
    int64_t timeSec = 0;
    const std::string_view argument = session.argument();
    // Only MKD takes the "T|name" form; ADIR uses the whole argument as the name.
    const std::string_view name = withSubfolders ? argument : splitTimeForm(argument, &timeSec);
    std::string path;
    if (!createFolder(session, name, withSubfolders, &path)) {
        close_data_connection(session);
        (void)send_reply(session, withSubfolders ? kReplyMakeV2Failed : kReplyMakeFailed);
        return;
    }
    // A time of 0, meaning no bar or an unreadable number, leaves the new folder's time untouched.
    if (timeSec >= 1) {
        // The folder exists either way; a time the system refuses leaves it at now.
        std::string rel;
        (void)(backupRelative(session, path, &rel) &&
               setFileTimesBeneath(session.backup_dir, rel.c_str(), timeSec, 0));
    }
    close_data_connection(session);
    // Quotes the name as the client gave it after the split, not the real path.
    replyCreated(session, name);
}

void deleteFileWork(FtpSession& session) {
    if (!passesProtection(session, kProtectTree)) return;
    const std::string_view name = session.argument();
    std::string path;
    bool deleted = false;
    std::string rel;
    // Only DELE adds hasParentStep on the built path.
    if (isPlainName(name) && backupPathOf(session, name, &path) && !hasParentStep(path) &&
        backupRelative(session, path, &rel)) {
        logFileAction(session, "del", path);
        FileInfo info;
        // Only a regular file is unlinked; a directory or a missing name answers 550.
        deleted = fileInfoBeneath(session.backup_dir, rel.c_str(), &info) &&
                  modeIsRegular(info.mode) && unlinkBeneath(session.backup_dir, rel.c_str());
    }
    (void)send_reply(session, deleted ? kReplyDeleted : kReplyDeleteFailed);
}

void removeDirectoryWork(FtpSession& session) {
    if (!passesProtection(session, kProtectTree)) return;
    const std::string_view name = session.argument();
    std::string path;
    bool removed = false;
    std::string rel;
    if (isPlainName(name) && backupPathOf(session, name, &path) &&
        backupRelative(session, path, &rel)) {
        logFileAction(session, "rmd", path);
        if (isDirectoryBeneath(session.backup_dir, rel.c_str())) {
            // With Disable_LoopRmdMode set, only the single folder removal is tried. Otherwise the
            // whole tree is deleted, and stop_thread lets a stopping session interrupt it.
            removed =
                session.server->settings.Disable_LoopRmdMode
                    ? removeDirBeneath(session.backup_dir, rel.c_str())
                    : deleteTreeBeneath(session.backup_dir, rel.c_str(), &session.stop_thread);
        }
    }
    (void)send_reply(session, removed ? kReplyDirRemoved : kReplyDirRemoveFailed);
}

void renameWork(FtpSession& session) {
    const std::string_view argument = session.argument();
    // Without a bar nothing is renamed and 550 is sent. Only the new name is trimmed of blanks.
    const size_t bar = argument.find('|');
    bool renamed = false;
    if (bar != std::string_view::npos) {
        const std::string_view from = argument.substr(0, bar);
        const std::string_view to = trimBlanks(argument.substr(bar + 1));
        std::string fromPath;
        std::string toPath;
        std::string fromRel;
        std::string toRel;
        // Never onto an existing name: a rename must not cost the client a file.
        renamed = isPlainName(from) && isPlainName(to) && backupPathOf(session, from, &fromPath) &&
                  backupPathOf(session, to, &toPath) &&
                  backupRelative(session, fromPath, &fromRel) &&
                  backupRelative(session, toPath, &toRel) &&
                  renameNoReplaceBeneath(session.backup_dir, fromRel.c_str(), toRel.c_str());
    }
    (void)send_reply(session, renamed ? kReplyRenamed : kReplyRenameFailed);
}

void setFileTimesWork(FtpSession& session) {
    FileTimeRequest request;
    bool nameRefused = false;
    // The transfer file is closed before parsing, so even a refused SETT leaves none open.
    if (session.transfer_file != nullptr) {
        (void)closeFile(session.transfer_file);  // opened for reading by an earlier order
        session.transfer_file = nullptr;
    }
    std::string path;
    bool done = parseFileTimes(session.argument(), &request, &nameRefused).empty() &&
                backupPathOf(session, request.name, &path);
    // When both numbers are below 1 nothing is changed, yet 200 is sent. Only the second number is
    // applied; the first is just echoed.
    if (done && (request.firstTime >= 1 || request.secondTime >= 1)) {
        std::string rel;
        done = backupRelative(session, path, &rel) &&
               setFileTimesBeneath(session.backup_dir, rel.c_str(), request.secondTime, 0);
    }
    if (!done) {
        (void)send_reply(session, kReplyAccessFailed);
        return;
    }
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf), "200 %lld %lld\r\n",
                      static_cast<long long>(request.firstTime),
                      static_cast<long long>(request.secondTime));
}

void fileSizeWork(ZK_DovraFtpSvr& server, FtpSession& session, bool withTimes) {
    // Only SIZT closes the data connection.
    if (withTimes) close_data_connection(session);
    ResolvedPath resolved;
    FileInfo info;
    // An empty realPath, or a name that is not a regular file resolved beneath rootPath, answers
    // 505.
    const bool found = resolveSessionPath(server.shares, session, session.argument(), &resolved) &&
                       !resolved.realPath.empty() &&
                       isRegularInside(resolved.rootPath, resolved.realPath, &info);
    if (!found) {
        (void)send_reply(session, kReplyNoFile);
        return;
    }
    if (!withTimes) {
        (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf), "213 %lld\r\n",
                          static_cast<long long>(info.sizeBytes));
        return;
    }
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                      "201 %lld %lld %lld\r\n", static_cast<long long>(info.sizeBytes),
                      static_cast<long long>(info.ctimeSec), static_cast<long long>(info.mtimeSec));
}

void folderExistsWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    const std::string_view current = session.currentPath();
    // A current path of "/" (or empty) always exists, and the argument is then not looked at.
    bool exists = current.size() < 2;
    if (!exists) {
        // Backup sessions test below backup_dir with the argument; other sessions test the current
        // share path and ignore the argument.
        exists = session.backup_mode != 0 ? backupFolderExists(session, session.argument())
                                          : sharedFolderExists(server, session, current);
    }
    (void)send_reply(session, exists ? kReplyFolderExists : kReplyNoFolder);
}
