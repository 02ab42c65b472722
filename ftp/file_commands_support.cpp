/*
 * Builds the real paths that file commands use below the session's backup folder or the push
 * folder, writes their log lines, and runs the protection check. currentBackupFolder is the base
 * that backupPathOf extends with a name. backupRelative turns such a path into the part below
 * backup_dir, which the rooted file functions take. Work functions usually call passesProtection
 * first and logFileAction just before acting.
 */
#include "ftp/file_commands_support.h"

#include <cstdio>
#include <cstring>

#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_protect.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/virtual_path.h"
#include "tasks/file_jobs.h"

namespace {

constexpr int kFileLogLevel = 9;
// Backup folder, current folder and a 1,028-character name at their longest fit with
// the line's prefix, with room for the name's escapes (four characters per byte).
constexpr size_t kFileLogBytes = 5200;

}  // namespace

// Returns an empty view for empty or all-blank text; "  a b\t" gives "a b".
std::string_view trimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool currentBackupFolder(const FtpSession& session, std::string* out) {
    if (session.backup_dir == nullptr || session.backup_dir[0] == '\0') return false;
    std::string_view current = session.currentPath();
    // With current_path "/", the result before tidying is backup_dir itself.
    if (current.starts_with('/')) current.remove_prefix(1);
    std::string path(session.backup_dir);
    path += current;
    *out = tidyRealPath(path);
    // The tidied path is returned through *out even when the check fails, but callers stop on
    // false.
    return realPathStaysInside(session.backup_dir, *out);
}

bool backupPathOf(const FtpSession& session, std::string_view name, std::string* out) {
    std::string folder;
    if (!currentBackupFolder(session, &folder)) return false;
    folder += '/';
    folder += name;
    *out = tidyRealPath(folder);
    return realPathStaysInside(session.backup_dir, *out);
}

bool backupRelative(const FtpSession& session, std::string_view path, std::string* rel) {
    return session.backup_dir != nullptr && relativeToRoot(session.backup_dir, path, rel);
}

bool pushPathOf(const ZK_DovraFtpSvr& server, std::string_view name, std::string* out) {
    // strnlen stops at the array's size, so the read stays within specialDir even without a
    // terminator.
    const std::string_view folder(
        server.shares.specialDir,
        strnlen(server.shares.specialDir, sizeof(server.shares.specialDir)));
    if (folder.empty()) return false;
    std::string path(folder);
    path += '/';
    path += name;
    *out = tidyRealPath(path);
    return realPathStaysInside(folder, *out);
}

std::string printableText(std::string_view text) { return escapeControls(text); }

void logFileAction(FtpSession& session, std::string_view action, std::string_view path) {
    ZK_DovraFtpSvr& server = *session.server;
    if (server.settings.Log_Level <= kFileLogLevel) return;
    const std::string shown = printableText(path);
    char line[kFileLogBytes];
    const int length = snprintf(line, sizeof(line), "%s user(%d:%u) %.*s:%s\r\n",
                                session.ipv6 != 0 ? "FTP6" : "FTP4", session.index, session.serial,
                                static_cast<int>(action.size()), action.data(), shown.c_str());
    // A failed or truncated line is dropped rather than written in part.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(line)) return;
    (void)server.mainLog().write(line, static_cast<size_t>(length), true, false, true);
}

bool passesProtection(FtpSession& session, int commandClass) {
    const int result = verify_command(session, session.argument(), commandClass);
    // Any non-negative result passes; the negative code is quoted in the refusal.
    if (result >= 0) return true;
    close_data_connection(session);
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                      "550 Command verify failed %d\r\n", result);
    // The kill is stored after the reply is queued, so the client gets the reason before the
    // session ends.
    session.kill.store(true, std::memory_order_release);
    return false;
}
