#include "base/file_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Closes a descriptor opened only to find or read something, keeping the errno of what
// happened before.
void closeQuietly(int fd) {
    if (fd < 0) return;
    const int saved = errno;
    (void)::close(fd);  // nothing was written through it
    errno = saved;
}

// Keeps `fd` only for a regular file; -1 (closed, errno EINVAL) otherwise.
int keepRegular(int fd) {
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode)) return fd;
        errno = EINVAL;
    }
    closeQuietly(fd);
    return -1;
}

// Switches a descriptor opened without blocking back to blocking reads.
int keepBlocking(int fd) {
    if (fd < 0) return -1;
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) return fd;
    closeQuietly(fd);
    return -1;
}

// A hard link to the file open on `fromFd`, named `name` in `toDir`. The file is the
// opened one, never a path resolved again.
bool linkOpenFile(int fromFd, int toDir, const char* name) {
    if (::linkat(fromFd, "", toDir, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != EPERM && errno != ENOENT) return false;
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the descriptor's /proc entry names the same
    // opened file without that capability.
    char procPath[48];
    (void)std::snprintf(procPath, sizeof(procPath), "/proc/self/fd/%d", fromFd);  // fits
    return ::linkat(AT_FDCWD, procPath, toDir, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool fileInfoBeneath(const char* root, const char* rel, FileInfo* out) {
    const int fd = openBeneath(root, rel, O_PATH);
    if (fd < 0) return false;
    const bool read = fileInfoFd(fd, out);
    closeQuietly(fd);
    return read;
}

bool isDirectoryBeneath(const char* root, const char* rel) {
    FileInfo info;
    return fileInfoBeneath(root, rel, &info) && modeIsDirectory(info.mode);
}

bool pathExistsBeneath(const char* root, const char* rel) {
    std::string last;
    const int dir = openParentBeneath(root, rel, &last);
    if (dir < 0) return false;
    struct stat st;
    const bool found = ::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    closeQuietly(dir);
    return found;
}

int probeNameBeneath(const char* root, const char* rel) {
    std::string last;
    const int dir = openParentBeneath(root, rel, &last);
    if (dir < 0) return kNameUnknown;
    struct stat st;
    int found = kNamePresent;
    if (::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        found = errno == ENOENT ? kNameAbsent : kNameUnknown;
    }
    closeQuietly(dir);
    return found;
}

int openReadOnlyBeneath(const char* root, const char* rel) {
    // Without blocking, so that a FIFO or a device cannot hold the open.
    return keepBlocking(keepRegular(openBeneath(root, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY)));
}

int createNewFileBeneath(const char* root, const char* rel) {
    // O_EXCL never follows a link as the last name: it fails with EEXIST instead.
    return openBeneath(root, rel, O_WRONLY | O_CREAT | O_EXCL);
}

bool renameBeneath(const char* root, const char* from, const char* to) {
    std::string fromName;
    std::string toName;
    const int fromDir = openParentBeneath(root, from, &fromName);
    const int toDir = fromDir < 0 ? -1 : openParentBeneath(root, to, &toName);
    const bool done =
        toDir >= 0 && ::renameat(fromDir, fromName.c_str(), toDir, toName.c_str()) == 0;
    closeQuietly(toDir);
    closeQuietly(fromDir);
    return done;
}

bool linkFileBeneath(const RootedPath& from, const RootedPath& to) {
    const int file = keepRegular(openBeneath(from.root.c_str(), from.rel.c_str(), O_PATH));
    if (file < 0) return false;
    std::string name;
    const int dir = openParentBeneath(to.root.c_str(), to.rel.c_str(), &name);
    const bool linked = dir >= 0 && linkOpenFile(file, dir, name.c_str());
    closeQuietly(dir);
    closeQuietly(file);
    return linked;
}

std::string joinRelative(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}
