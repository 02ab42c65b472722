// Steps every file command shares: the real paths it builds below the session's backup
// folder or the server's push folder, its line in the service log, and the check of a
// protected command.
// A name reaching these builders has passed file_name_ok, and current_path was checked
// when CWD set it, so the paths stay inside their folder; they are still tidied
// (backslashes, doubled slashes) before use.
// Thread contract: called by the thread that owns the session (its session thread).
#pragma once

#include <string>
#include <string_view>

class ZK_DovraFtpSvr;
struct FtpSession;

// The text without the blanks and tabs around it.
std::string_view trimBlanks(std::string_view text);

// The current folder of a backup-mode session as a real path: backup_dir followed by
// current_path without its leading "/". False without a backup folder, and when the
// path leads out of the backup folder through a symbolic link (realPathStaysInside).
[[nodiscard]] bool currentBackupFolder(const FtpSession& session, std::string* out);
// The backup path of a name: the current folder, "/" and the name. False without a
// backup folder or when the path leads out of it.
[[nodiscard]] bool backupPathOf(const FtpSession& session, std::string_view name, std::string* out);
// The part of a path from backupPathOf below the backup folder, for the file functions
// that act beneath that folder. False when the path is not below it.
[[nodiscard]] bool backupRelative(const FtpSession& session, std::string_view path,
                                  std::string* rel);
// The push path of a name: the push folder, "/" and the name. False when the server
// has no push folder or the path leads out of it.
[[nodiscard]] bool pushPathOf(const ZK_DovraFtpSvr& server, std::string_view name,
                              std::string* out);

// "FTP4 user(index:serial) <action>:<path>" ("FTP6" on IPv6) in the service log when
// Log_Level exceeds 9. Control characters of the path are written as "\xNN", so a file
// name cannot forge log lines.
void logFileAction(FtpSession& session, std::string_view action, std::string_view path);

// The text with every control character written as "\xNN" (appendEscapedControls), for
// log lines that quote a client's names.
std::string printableText(std::string_view text);

// verify_command for a protected command of `commandClass` with the handed-over
// argument. On a refusal the data connection is closed, "550 Command verify failed %d"
// sent and the session killed; false then.
[[nodiscard]] bool passesProtection(FtpSession& session, int commandClass);
