/*
 * Maps the FTP virtual tree onto real directories. An argument has its backslashes made "/" and is
 * made absolute against the current folder, then passes path_is_safe and is split into a
 * shared-folder name and a rest, which are joined to that folder's real directory or to the backup
 * folder. resolveVirtualPath and resolveSessionPath serve the file commands; changeDirectory runs
 * CWD through strip_parent_suffix, make_absolute without force, and change_dir_shared or
 * change_dir_backup. Every mapped real path ends in realPathStaysInside, which takes the part
 * below the root with relativeToRoot and hands it to staysBeneath. Nothing is kept between calls:
 * results go back through out-parameters.
 */
#include "ftp/virtual_path.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/file_ops.h"
#include "base/text_util.h"
#include "config/path_checks.h"
#include "config/shares.h"
#include "ftp/FtpSession.h"

namespace {

constexpr std::string_view kTrimmed = " \t\r\n\v\f";

// Example: "  ab \r" gives first 2 and last 3, so "ab"; text made only of these characters gives
// an empty view.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kTrimmed);
    return text.substr(first, last - first + 1);
}

// The length of the parent of a current path; 0 means the root.
size_t parentLength(std::string_view path) {
    // "/a/b" has its last "/" at 2, so the parent is "/a"; "/a" has it at 0 and, like a path
    // without "/", yields the root.
    const size_t last = path.rfind('/');
    return last == std::string_view::npos ? 0 : last;
}

std::string parentPath(std::string_view path) {
    const size_t length = parentLength(path);
    return length == 0 ? std::string("/") : std::string(path.substr(0, length));
}

// The real path of a place inside a shared folder: its directory, then "/" and each
// further part that is given. The directory already ends in "/", so the joint shows a
// double slash, which the system reads as one.
std::string joinRealPath(const ShareEntry& entry, std::string_view rest, std::string_view name) {
    // entry.path may fill its array without a NUL, so strnlen bounds the copy. Example: "/srv/x/"
    // with rest "a/b" and no name gives "/srv/x//a/b".
    std::string real(entry.path, strnlen(entry.path, sizeof(entry.path)));
    for (std::string_view part : {rest, name}) {
        if (part.empty()) continue;
        real += '/';
        real += part;
    }
    normalize_slashes(&real);
    return real;
}

void setRoot(ResolvedPath* out, std::string_view realPath) {
    out->kind = VPATH_ROOT;
    out->shareIndex = -1;
    out->virtualPath = "/";
    out->realPath = realPath;
    out->rootPath = realPath;
}

// An absolute virtual path that already passed path_is_safe, below the shared folders.
bool mapSharedPath(const ShareTable& shares, int accessLevel, std::string_view path,
                   ResolvedPath* out) {
    const VirtualSplit split = split_virtual_path(path);
    if (split.kind == VPATH_INVALID) return false;
    if (split.kind == VPATH_ROOT) {
        setRoot(out, {});
        return true;
    }
    // Share names match exactly and only up to the session's level, so a folder above that level
    // is refused as if it did not exist.
    const int index = findVisibleShare(shares, accessLevel, split.share);
    if (index < 0) return false;
    std::string_view rest = split.rest;
    // split_virtual_path already dropped one "/" before trimming, so a "/" that surfaces only
    // after trimming is removed here.
    if (rest.ends_with('/')) rest.remove_suffix(1);  // "/name/a/ " trims to "a/"
    if (split.kind == VPATH_SHARE_REST && rest.empty()) return false;
    out->kind = split.kind;
    out->shareIndex = index;
    out->virtualPath = "/";
    out->virtualPath += split.share;
    if (!rest.empty()) {
        out->virtualPath += '/';
        out->virtualPath += rest;
    }
    // Trimming ran after the caller's check: "/name/ .." passes it, yet its rest is
    // "..", the folder's parent. The path that is really used is checked again.
    if (!path_is_safe(out->virtualPath, false)) return false;
    const ShareEntry& entry = shares.entries[index];
    out->realPath = joinRealPath(entry, rest, {});
    out->rootPath.assign(entry.path, strnlen(entry.path, sizeof(entry.path)));
    // Both limits must hold: the length cap, and that the joined path still lies inside the folder
    // on disk.
    return out->realPath.size() <= kMaxRealPathChars &&
           realPathStaysInside(out->rootPath, out->realPath);
}

// An absolute virtual path that already passed path_is_safe, below the backup folder.
bool mapBackupPath(std::string_view backupDir, std::string_view path, ResolvedPath* out) {
    if (backupDir.empty()) return false;
    // The backup root maps to the backup folder itself, not to an empty path as in normal mode.
    if (path == "/") {
        setRoot(out, backupDir);
        return out->realPath.size() <= kMaxRealPathChars;
    }
    if (path.ends_with('/')) path.remove_suffix(1);
    out->kind = VPATH_SHARE_REST;
    out->shareIndex = -1;
    out->virtualPath = path;
    out->realPath = backupDir;
    if (!out->realPath.ends_with('/')) out->realPath += '/';
    // path.substr(1) drops the leading "/": backupDir "/bk/" and "/d/f/" give virtual "/d/f" and
    // real "/bk/d/f".
    out->realPath += path.substr(1);
    normalize_slashes(&out->realPath);
    out->rootPath = backupDir;
    return out->realPath.size() <= kMaxRealPathChars &&
           realPathStaysInside(out->rootPath, out->realPath);
}

// A relative name inside the current folder of a normal session.
bool enterSubfolder(const ShareTable& shares, int accessLevel, std::string_view currentPath,
                    std::string_view name, std::string* newPath) {
    const VirtualSplit current = split_virtual_path(currentPath);
    if (current.kind == VPATH_ROOT) {
        // At the virtual root a name is a shared folder and is accepted without a disk check.
        if (findVisibleShare(shares, accessLevel, name) < 0) return false;
        *newPath = "/";
        *newPath += name;
        return newPath->size() <= kMaxCurrentPathChars;
    }
    if (current.kind == VPATH_INVALID) return false;
    const int index = findVisibleShare(shares, accessLevel, current.share);
    if (index < 0) return false;
    const ShareEntry& entry = shares.entries[index];
    std::string real = joinRealPath(entry, current.rest, name);
    // The trailing "/" counts towards kMaxRealSubfolderChars and is part of the path dir_exists
    // tests.
    real += '/';
    if (real.size() > kMaxRealSubfolderChars || !dir_exists(real)) return false;
    if (!realPathStaysInside(std::string_view(entry.path, strnlen(entry.path, sizeof(entry.path))),
                             real)) {
        return false;
    }
    *newPath = currentPath;
    *newPath += '/';
    *newPath += name;
    return newPath->size() <= kMaxCurrentPathChars;
}

// The path with back slashes as "/" and each run of "/" as one.
std::string withSingleSlashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        // Example: "a\\\\b//c" becomes "a/b/c".
        if (c == '/' && out.ends_with('/')) continue;
        out += c;
    }
    return out;
}

bool isLeftAsIs(std::string_view arg) {
    return arg == "." || arg == "/" || arg.starts_with("..") || arg.starts_with("/") ||
           arg == "./" || arg.starts_with("./\\") || arg.starts_with("./.") ||
           arg.starts_with(".//");
}

}  // namespace

void normalize_slashes(char* text) {
    // Each search restarts after the character just replaced; the string is walked once.
    for (char* at = std::strchr(text, '\\'); at != nullptr; at = std::strchr(at + 1, '\\')) {
        *at = '/';
    }
}

void normalize_slashes(std::string* text) {
    for (char& c : *text) {
        if (c == '\\') c = '/';
    }
}

bool make_absolute(std::string* arg, std::string_view base, bool force) {
    // Arguments left as is return true unchanged, so a caller still sees relative forms such as
    // "./.x".
    if (isLeftAsIs(*arg)) return true;
    if (arg->starts_with("./")) arg->erase(0, 2);
    if (arg->ends_with('/')) arg->pop_back();
    // Without force, "x/y/" becomes "x/y" and, holding "/", goes on to be joined; "file" stays
    // relative.
    if (!force && arg->find('/') == std::string::npos) return true;
    const std::string_view folder = base.empty() ? std::string_view("/") : base;
    // A "/" is put between only when the base lacks one: base "/s" and "x/y" give "/s/x/y", base
    // "/" gives "/x/y".
    const bool joint = !folder.ends_with('/');
    // The check is made before anything is inserted, so on failure the argument holds only "?".
    if (folder.size() + (joint ? 1 : 0) + arg->size() > kMaxAbsoluteChars) {
        *arg = "?";
        return false;
    }
    arg->insert(0, joint ? "/" : "");
    arg->insert(0, folder);
    return true;
}

VirtualSplit split_virtual_path(std::string_view path) {
    VirtualSplit split;
    // Anything not starting with "/" keeps the default VPATH_INVALID.
    if (!path.starts_with('/')) return split;
    if (path.size() == 1) {
        split.kind = VPATH_ROOT;
        return split;
    }
    const std::string_view body = path.substr(1);
    const size_t slash = body.find('/');
    split.share = trimmed(body.substr(0, slash));
    // "/s" and "/s/" both stop here as VPATH_SHARE, a share that trims to nothing being invalid.
    if (slash == std::string_view::npos || slash + 1 == body.size()) {
        split.kind = split.share.empty() ? VPATH_INVALID : VPATH_SHARE;
        return split;
    }
    // "/s/a/b/" gives share "s" and rest "a/b".
    std::string_view rest = body.substr(slash + 1);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    split.rest = trimmed(rest);
    split.kind = split.share.empty() || split.rest.empty() ? VPATH_INVALID : VPATH_SHARE_REST;
    return split;
}

void go_up(char* currentPath) {
    // go_up relies on parentLength, so "/a/b" becomes "/a" and "/a" becomes "/".
    const size_t length = parentLength(currentPath);
    if (length == 0) {
        currentPath[0] = '/';
        currentPath[1] = '\0';
        return;
    }
    currentPath[length] = '\0';
}

void strip_parent_suffix(std::string* arg) {
    constexpr std::string_view kSuffix = "/..";
    // Below 5 characters the suffix would leave at most one character before it, as in "a/..";
    // such arguments stay unchanged.
    if (arg->size() < 5 || !arg->ends_with(kSuffix)) return;
    const std::string_view body(arg->data(), arg->size() - kSuffix.size());
    // The shortcut assumes the dropped component is a folder name; "a/../.." would
    // otherwise enter "a". Such an argument keeps its parents and fails the path check.
    if (body == ".." || body.find("../") != std::string_view::npos ||
        body.find("/..") != std::string_view::npos) {
        return;
    }
    // Example: "/a/b/.." has body "/a/b", cut 2, result "/a"; "ab/.." has no "/" in its body and
    // is kept.
    const size_t cut = body.rfind('/');
    if (cut == std::string_view::npos) return;
    if (cut == 0) {
        *arg = "/";
        return;
    }
    arg->resize(cut);
}

int find_share(const ShareTable& shares, std::string_view name) {
    for (int i = 0; i < shares.count; ++i) {
        const ShareEntry& entry = shares.entries[i];
        // Comparing the lengths first keeps compareNoCaseN within both names.
        if (entry.nameLength == name.size() &&
            compareNoCaseN(entry.name, name.data(), name.size()) == 0) {
            return i;
        }
    }
    return -1;
}

int findVisibleShare(const ShareTable& shares, int accessLevel, std::string_view name) {
    for (int i = 0; i < shares.count; ++i) {
        const ShareEntry& entry = shares.entries[i];
        if (entry.level <= accessLevel && std::string_view(entry.name, entry.nameLength) == name) {
            return i;
        }
    }
    return -1;
}

bool dir_exists(const std::string& realPath) { return isDirectory(realPath.c_str()); }

bool relativeToRoot(std::string_view root, std::string_view realPath, std::string* rel) {
    std::string folder = withSingleSlashes(root);
    // An empty root never matches anything, so no path counts as lying inside it.
    if (folder.empty()) return false;
    if (!folder.ends_with('/')) folder += '/';
    std::string path = withSingleSlashes(realPath);
    // Both sides end in "/" so that root "/srv/x" does not match "/srv/xy"; "/srv/x" itself gives
    // rel "".
    if (!path.ends_with('/')) path += '/';
    if (!path.starts_with(folder)) return false;
    *rel = path.substr(folder.size());
    if (!rel->empty()) rel->pop_back();  // the "/" added above
    return true;
}

bool realPathStaysInside(std::string_view root, std::string_view realPath) {
    std::string rel;
    if (!relativeToRoot(root, realPath, &rel)) return false;
    const std::string folder(root);
    return staysBeneath(folder.c_str(), rel.c_str());
}

bool resolveVirtualPath(const ShareTable& shares, int accessLevel, std::string_view currentPath,
                        std::string_view argument, bool backupMode, std::string_view backupDir,
                        ResolvedPath* out) {
    std::string path(argument);
    normalize_slashes(&path);
    // With force even a bare name is joined to the current folder, so the check below sees an
    // absolute path.
    if (!make_absolute(&path, currentPath, true)) return false;
    if (!path.starts_with('/') || !path_is_safe(path, false)) return false;
    return backupMode ? mapBackupPath(backupDir, path, out)
                      : mapSharedPath(shares, accessLevel, path, out);
}

bool resolveSessionPath(const ShareTable& shares, const FtpSession& session,
                        std::string_view argument, ResolvedPath* out) {
    const std::string_view current = session.currentPath();
    const std::string_view backupDir =
        session.backup_dir != nullptr ? std::string_view(session.backup_dir) : std::string_view();
    return resolveVirtualPath(shares, session.access_level, current, argument,
                              session.backup_mode != 0, backupDir, out);
}

bool change_dir_shared(const ShareTable& shares, int accessLevel, std::string_view currentPath,
                       std::string_view arg, std::string* newPath) {
    // "/" and ".." are answered before path_is_safe, which is never asked about them.
    if (arg == "/" || arg == "..") {
        *newPath = arg == "/" ? std::string("/") : parentPath(currentPath);
        return true;
    }
    if (arg.empty() || !path_is_safe(arg, false)) return false;
    // make_absolute without force made every name holding "/" absolute, so a relative argument
    // should be one name; any other relative form it left as is, such as "./.x", is refused.
    if (!arg.starts_with('/')) {
        if (arg.find('/') != std::string_view::npos || currentPath.empty()) return false;
        return enterSubfolder(shares, accessLevel, currentPath, arg, newPath);
    }
    ResolvedPath target;
    // An absolute argument leading to the virtual root is refused; "/" itself was answered above.
    if (!mapSharedPath(shares, accessLevel, arg, &target) || target.kind == VPATH_ROOT) {
        return false;
    }
    if (target.virtualPath.size() > kMaxCurrentPathChars || !dir_exists(target.realPath)) {
        return false;
    }
    *newPath = std::move(target.virtualPath);
    return true;
}

bool change_dir_backup(std::string_view backupDir, std::string_view currentPath,
                       std::string_view arg, std::string* newPath) {
    if (backupDir.empty()) return false;
    if (arg == "/" || arg == "..") {  // ".." would otherwise name the backup folder's parent
        *newPath = arg == "/" ? std::string("/") : parentPath(currentPath);
        return true;
    }
    if (arg.empty() || !path_is_safe(arg, false)) return false;
    std::string path;
    if (!arg.starts_with('/')) {
        // Relative names join the current folder: "/d" and "e" give "/d/e", the root and "e" give
        // "/e".
        path = currentPath == "/" ? std::string_view() : currentPath;
        path += '/';
    }
    path += arg;
    ResolvedPath target;
    if (!mapBackupPath(backupDir, path, &target)) return false;
    // The added "/" makes dir_exists test a folder and counts towards kMaxRealPathChars.
    target.realPath += '/';
    if (target.realPath.size() > kMaxRealPathChars ||
        target.virtualPath.size() > kMaxCurrentPathChars || !dir_exists(target.realPath)) {
        return false;
    }
    *newPath = std::move(target.virtualPath);
    return true;
}

bool changeDirectory(const ShareTable& shares, int accessLevel, std::string_view currentPath,
                     std::string_view argument, bool backupMode, std::string_view backupDir,
                     std::string* newPath) {
    std::string arg(argument);
    normalize_slashes(&arg);
    // ".." and "../" are answered first, before strip_parent_suffix and make_absolute could change
    // them.
    if (arg == ".." || arg == "../") {
        *newPath = parentPath(currentPath);
        return true;
    }
    // The "/.." suffix is stripped on the raw argument, before make_absolute, and only in normal
    // mode; in backup mode it reaches path_is_safe as written.
    if (!backupMode) strip_parent_suffix(&arg);
    if (!make_absolute(&arg, currentPath, false)) return false;
    return backupMode ? change_dir_backup(backupDir, currentPath, arg, newPath)
                      : change_dir_shared(shares, accessLevel, currentPath, arg, newPath);
}
