// The virtual tree a logged-in session sees: its root "/" holds one folder per shared
// folder the session's access level reaches, and below a folder the tree mirrors the
// real directory; a backup-mode session sees its backup folder as the root. These are
// the path rules of that tree and the mapping of virtual paths onto real ones, shared
// by navigation, listings, transfers and the file commands.
// Nothing here touches a session: callers pass the fields in and store the results.
// dir_exists and the check that a mapped path stays inside its folder ask the file
// system.
// Thread contract: no shared state; the share table is read without locks, as it is
// loaded before any session exists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct FtpSession;
struct ShareTable;

// Longest argument make_absolute produces; a longer result fails.
constexpr size_t kMaxAbsoluteChars = 1029;
// Longest real path of a folder or file, and of a folder entered by a relative name.
constexpr size_t kMaxRealPathChars = 510;
constexpr size_t kMaxRealSubfolderChars = 765;
// Longest virtual path a session may hold as its current folder.
constexpr size_t kMaxCurrentPathChars = 712;

// What split_virtual_path finds in an absolute virtual path.
enum VirtualPathKind : int {
    VPATH_INVALID = 0,
    VPATH_ROOT = 1,        // "/"
    VPATH_SHARE = 2,       // "/name" or "/name/"
    VPATH_SHARE_REST = 3,  // "/name/rest..."
};

struct VirtualSplit {
    VirtualPathKind kind = VPATH_INVALID;
    std::string_view share;  // trimmed; set for VPATH_SHARE and VPATH_SHARE_REST
    std::string_view rest;   // trimmed, one trailing "/" removed; VPATH_SHARE_REST only
};

// Every backslash becomes "/": clients of either path style name the same file.
void normalize_slashes(char* text);  // NUL-terminated, in place
void normalize_slashes(std::string* text);

// Turns an argument into an absolute virtual path in place, taking relative names in
// `base` (the current folder; "/" when empty).
// Left as they are: "." and "/" alone, anything starting with ".." or "/", and "./"
// followed by nothing, a backslash, "." or "/". Otherwise a leading "./" and then one
// trailing "/" are removed; a result without "/" stays relative unless `force` is set.
// False, with the argument replaced by "?", when the result exceeds kMaxAbsoluteChars.
[[nodiscard]] bool make_absolute(std::string* arg, std::string_view base, bool force);

// Splits an absolute virtual path into its shared folder name and the rest. Blanks,
// tabs, CR, LF, VT and FF around the name and the rest are not part of them; an empty
// name, or an empty rest where a rest was written, makes the path invalid.
// The views point into `path`.
[[nodiscard]] VirtualSplit split_virtual_path(std::string_view path);

// Moves a NUL-terminated current path one folder up in place: cut at its last "/";
// the root, and any path that would become empty, is "/".
void go_up(char* currentPath);

// "a/b/.." becomes "a" and "/a/b/.." becomes "/a": an argument of 5 or more characters
// ending in "/.." loses its last component together with the suffix ("/a/.." becomes
// "/"). An argument whose last component has no "/" before it, or that holds another
// parent step ("a/../.."), is left unchanged, so that the path check refuses it instead
// of entering the wrong folder.
void strip_parent_suffix(std::string* arg);

// The first shared folder whose name equals `name` ignoring letter case, whatever its
// level; -1 when none.
[[nodiscard]] int find_share(const ShareTable& shares, std::string_view name);
// The first shared folder named exactly `name` (letter case counts) whose required
// level is not above `accessLevel`; -1 when none. This is the lookup of every path
// that leads into a folder.
[[nodiscard]] int findVisibleShare(const ShareTable& shares, int accessLevel,
                                   std::string_view name);

// The real directory exists (symbolic links followed, as the system follows them).
[[nodiscard]] bool dir_exists(const std::string& realPath);

// Where a file or folder argument leads.
struct ResolvedPath {
    // Normal mode: VPATH_ROOT for the virtual root (no real path), else VPATH_SHARE or
    // VPATH_SHARE_REST. Backup mode: VPATH_ROOT for the backup folder itself, else
    // VPATH_SHARE_REST.
    VirtualPathKind kind = VPATH_INVALID;
    int shareIndex = -1;      // normal mode, below the root: the shared folder's entry
    std::string virtualPath;  // absolute, without a trailing "/" except for "/"
    std::string realPath;     // at most kMaxRealPathChars; empty for the normal root
    // The shared folder's or the backup folder's directory that realPath lies in, and
    // must stay in; empty for the normal root.
    std::string rootPath;
};

// The part of `realPath` below the directory `root` (without a leading "/"; "" for
// root itself), for the functions that open beneath a root. Repeated and back slashes
// count as one "/". False when realPath does not start with root.
[[nodiscard]] bool relativeToRoot(std::string_view root, std::string_view realPath,
                                  std::string* rel);
// True when `realPath` lies in the folder `root` and resolves there on disk: a symbolic
// link planted inside may lead elsewhere in the folder, never out of it. A missing
// last name passes when its folder does. Every mapping of a session's path ends here.
[[nodiscard]] bool realPathStaysInside(std::string_view root, std::string_view realPath);

// Maps a file or folder argument of a command onto the real file system, the way
// every command after CWD does. A relative name is taken in `currentPath`; a leading
// "/" starts at the session's root. The argument is normalised (backslashes,
// make_absolute with force) and must then be absolute and pass path_is_safe without
// the decode check (callers that want it test the raw argument first).
// Normal mode: the folder is found by findVisibleShare; the real path is the folder's
// directory, then "/" and the rest. Backup mode: `backupDir` (ending in "/") followed by
// the path without its leading "/"; an empty `backupDir` fails.
// On disk only realPathStaysInside is checked: whether the target must be a file or a
// folder is the caller's question. False leaves `out` unspecified.
[[nodiscard]] bool resolveVirtualPath(const ShareTable& shares, int accessLevel,
                                      std::string_view currentPath, std::string_view argument,
                                      bool backupMode, std::string_view backupDir,
                                      ResolvedPath* out);
// The same for a session's own level, folder, mode and backup folder.
[[nodiscard]] bool resolveSessionPath(const ShareTable& shares, const FtpSession& session,
                                      std::string_view argument, ResolvedPath* out);

// CWD below the shared folders, for an argument already through make_absolute without
// force. "/" is the root and ".." the parent; an absolute path must name an existing
// folder (real path at most kMaxRealPathChars); a relative name (no "/") enters a
// shared folder at the root without a disk check, or an existing subfolder (real path
// at most kMaxRealSubfolderChars) below it. True with the new current path (at most
// kMaxCurrentPathChars) in `newPath`.
[[nodiscard]] bool change_dir_shared(const ShareTable& shares, int accessLevel,
                                     std::string_view currentPath, std::string_view arg,
                                     std::string* newPath);
// CWD below the backup folder `backupDir` (ending in "/"; empty fails), for an
// argument already through make_absolute without force. The target must be an existing
// folder whose real path is at most kMaxRealPathChars.
[[nodiscard]] bool change_dir_backup(std::string_view backupDir, std::string_view currentPath,
                                     std::string_view arg, std::string* newPath);

// The whole CWD: normalises `argument`, handles ".." and "../", the "/.." suffix
// (normal mode) and make_absolute, then the change_dir_* step of the mode. True with the
// new current path in `newPath`; false leaves the session where it was.
[[nodiscard]] bool changeDirectory(const ShareTable& shares, int accessLevel,
                                   std::string_view currentPath, std::string_view argument,
                                   bool backupMode, std::string_view backupDir,
                                   std::string* newPath);
