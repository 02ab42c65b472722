/*
 * Wraps POSIX file calls for paths, descriptors and stdio streams, retrying on EINTR and adding
 * close-on-exec to what it opens. Stat queries and plain path operations call the system directly.
 * Transfer opens go through openRegularFile or openBeneath with O_NONBLOCK, then keepRegularFile,
 * positionTransfer and fdopen. The Beneath functions resolve a relative path under an O_PATH root
 * descriptor with openat2, and fall back to a component walk that refuses '..' and symlinks when
 * the kernel lacks openat2. Listing runs scanDirectory into optional vectors, and tree removal
 * recurses through emptyDirectory using descriptors relative to each parent, with an optional
 * atomic stop flag.
 */
#include "base/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "base/ZK_MultiString.h"

namespace {

constexpr size_t kMaxMakeDirsLength = 255;  // makeDirs refuses this length and above
constexpr size_t kMaxModeLength = 14;       // an fopen mode plus 'e' and terminator fits

// A null out makes this a no-op, so fileInfo with a null out only reports whether stat succeeded.
void fillInfo(const struct stat& st, FileInfo* out) {
    if (out == nullptr) return;
    out->sizeBytes = static_cast<int64_t>(st.st_size);
    out->ctimeSec = static_cast<int64_t>(st.st_ctime);
    out->mtimeSec = static_cast<int64_t>(st.st_mtime);
    out->mode = static_cast<uint32_t>(st.st_mode);
}

bool endsWithSlash(std::string_view path) { return !path.empty() && path.back() == '/'; }

// Backslash counts as a separator too, so makeDirs and hasEmptyComponent also treat '\\' as a
// level boundary.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The path without trailing '/' characters; "/" itself stays "/".
std::string withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

bool isCurrentOrParent(const char* name) {
    // True only for exactly "." or "..", not for ".x" or "...". name[2] is read only when name[1]
    // is '.', so a one-character name is never read past its terminator.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One directory level for makeDirs: created now, or already there as a directory.
bool makeOneLevel(const std::string& path, uint32_t mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    // A regular file of that name also gives EEXIST; the isDirectory check turns that case into a
    // failure.
    return errno == EEXIST && isDirectory(path.c_str());
}

bool hasEmptyComponent(std::string_view path) {
    // Any two adjacent separators, in either mix, count: "/a//b" and "/a/\\b" are both rejected,
    // while a single trailing separator is not.
    for (size_t i = 1; i < path.size(); ++i) {
        if (isSeparator(path[i]) && isSeparator(path[i - 1])) return true;
    }
    return false;
}

bool isStopRequested(const std::atomic<bool>* stopFlag) {
    // Null means the operation can never be stopped.
    return stopFlag != nullptr && stopFlag->load(std::memory_order_acquire);
}

// The entry's own kind: d_type when the file system reports it, else lstat's answer.
bool entryIsDirectory(int dirFd, const struct dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st;
    // A failed stat, e.g. for an entry that vanished, is treated as a non-directory, so the caller
    // only tries unlinkat on it.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* dir) const { (void)::closedir(dir); }  // read-only: nothing to lose
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Empties the directory open on `dirFd` (taken over and closed here). Child
// directories are opened with O_NOFOLLOW relative to their parent, so a directory
// swapped for a symlink meanwhile is not followed either. False when stopped.
bool emptyDirectory(int dirFd, const std::atomic<bool>* stopFlag) {
    // On success fdopendir takes over dirFd and DirPtr closes it. dirFd itself stays usable below
    // as the base for the *at calls.
    DirPtr dir(::fdopendir(dirFd));
    if (!dir) {
        (void)::close(dirFd);  // nothing was read through it
        // The caller's rmdir then fails if entries remain, so no error is lost.
        return true;
    }
    while (const struct dirent* entry = ::readdir(dir.get())) {
        // Checked before each entry, so a stop can leave a partly emptied tree. False then rises
        // through every level without removing more.
        if (isStopRequested(stopFlag)) return false;
        if (isCurrentOrParent(entry->d_name)) continue;
        if (!entryIsDirectory(dirFd, entry)) {
            // A failure leaves the entry; the final rmdir then reports it.
            (void)::unlinkat(dirFd, entry->d_name, 0);
            continue;
        }
        // Opened relative to its parent, never by a full path, so depth is not limited by
        // PATH_MAX. Each level keeps its DIR open while recursing, one descriptor per level.
        int child = ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A child that cannot be opened is not descended into; the AT_REMOVEDIR below then fails
        // unless that child is already empty.
        if (child >= 0 && !emptyDirectory(child, stopFlag)) return false;
        (void)::unlinkat(dirFd, entry->d_name, AT_REMOVEDIR);  // as above
    }
    return true;
}

// One listed entry as the scanner hands it out.
struct ListedEntry {
    // Points into the dirent buffer and is valid only until the next readdir on the same stream,
    // so visit must copy it.
    const char* name;
    bool isDir;
    int64_t sizeBytes;  // files only
    int64_t mtimeSec;   // files always; directories when asked, else 0
};

// Classifies one directory entry; false when it is not to be listed.
bool describeEntry(int dirFd, const struct dirent* entry, bool wantDirTimes, ListedEntry* out) {
    struct stat st;
    unsigned char type = entry->d_type;
    bool statted = false;
    if (type == DT_UNKNOWN) {
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        // Symlinks, devices, FIFOs and sockets map to DT_UNKNOWN and are rejected by the check
        // below.
        type = S_ISDIR(st.st_mode) ? DT_DIR : (S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN);
        statted = true;
    }
    if (type != DT_DIR && type != DT_REG) return false;
    out->name = entry->d_name;
    out->isDir = type == DT_DIR;
    out->sizeBytes = 0;
    out->mtimeSec = 0;
    // A directory without a requested time needs no stat, so on file systems that fill d_type such
    // entries cost no system call.
    if (out->isDir && !wantDirTimes) return true;
    // statted means st already holds the lstat result from the DT_UNKNOWN branch. Otherwise one
    // stat is made now, and a regular file whose stat fails is dropped.
    if (!statted && ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return out->isDir;  // a directory is listed without its time
    }
    out->sizeBytes = out->isDir ? 0 : static_cast<int64_t>(st.st_size);
    out->mtimeSec = static_cast<int64_t>(st.st_mtime);
    return true;
}

// Calls visit(const ListedEntry&) for every listable entry; visit returns false to
// abandon the scan. False when the directory cannot be opened or visit refused.
DirPtr openDirectory(const char* path) {
    // A null path gives an empty DirPtr, which scanDirectory reports as false.
    return DirPtr(path != nullptr ? ::opendir(path) : nullptr);
}

// The folder opened beneath its root, so that a link on the way cannot list elsewhere.
DirPtr openDirectoryBeneath(const char* root, const char* rel) {
    // openBeneath keeps the whole resolution under root; the resulting descriptor then belongs to
    // the DIR stream.
    const int fd = openBeneath(root, rel, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return DirPtr();
    DirPtr dir(::fdopendir(fd));
    if (!dir) (void)::close(fd);  // read-only: nothing to lose
    return dir;
}

// Takes ownership of dir, which is closed when the scan returns by any path.
template <typename Visit>
bool scanDirectory(DirPtr dir, bool skipHidden, bool wantDirTimes, Visit visit) {
    if (!dir) return false;
    int dirFd = ::dirfd(dir.get());
    while (const struct dirent* entry = ::readdir(dir.get())) {
        if (isCurrentOrParent(entry->d_name)) continue;
        // Hidden means a leading '.', checked only after "." and ".." have been skipped.
        if (skipHidden && entry->d_name[0] == '.') continue;
        ListedEntry listed;
        if (!describeEntry(dirFd, entry, wantDirTimes, &listed)) continue;
        // A refusal ends the scan at once. Entries already visited stay in the caller's lists.
        if (!visit(listed)) return false;
    }
    return true;
}

template <typename T>
void clearIfGiven(std::vector<T>* list) {
    // Each output list is optional: a null pointer just drops that column.
    if (list != nullptr) list->clear();
}

template <typename T>
void pushIfGiven(std::vector<T>* list, T value) {
    if (list != nullptr) list->push_back(std::move(value));
}

// A rename elsewhere in the tree while ".." is resolved makes openat2 answer EAGAIN;
// a few more tries get through, and a persistent race fails like any refusal.
constexpr int kBeneathTries = 8;

// O_PATH needs no read permission on root and is enough as the base of openat and openat2. The
// root path itself is opened with normal link following.
int openRootDirectory(const char* root) {
    int fd;
    do {
        fd = ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// openat2 with the whole resolution held below rootFd; ENOSYS where the kernel lacks it.
int openat2Beneath(int rootFd, const char* rel, int flags) {
#ifdef SYS_openat2
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? 0644 : 0;  // the kernel refuses a mode otherwise
    // RESOLVE_BENEATH makes the kernel reject absolute paths, '..' escapes and symlinks leading
    // outside rootFd, with EXDEV. RESOLVE_NO_MAGICLINKS also refuses /proc-style links.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    // At most kBeneathTries calls. After the last one, its result and errno are returned as they
    // are.
    for (int attempt = 0; attempt < kBeneathTries; ++attempt) {
        fd = ::syscall(SYS_openat2, rootFd, rel, &how, sizeof(how));
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
    }
    return static_cast<int>(fd);
#else
    (void)rootFd;
    (void)rel;
    (void)flags;
    // ENOSYS sends openBeneath to walkNoLinks, the same as an old kernel at run time.
    errno = ENOSYS;
    return -1;
#endif
}

// Opens one more directory level below `dir` (closed here) without following a link.
int descendNoLinks(int dir, std::string_view name) {
    // name is a view into the caller's path, so it is copied to get a terminator.
    const std::string part(name);
    // A symlink at this step fails, because O_NOFOLLOW keeps it from being resolved to a
    // directory. dir is closed either way, so the walk holds one directory descriptor at a time.
    const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    (void)::close(dir);  // an O_PATH descriptor: nothing to flush
    errno = saved;
    return next;
}

// The last step of the walk. O_PATH opens a link itself despite O_NOFOLLOW, so a link
// is refused by its own type first.
int openLastNoLinks(int dir, const std::string& name, int flags) {
    struct stat st;
    // If fstatat fails, the open below still runs and reports its own error, or creates the name
    // when flags include O_CREAT.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The names of a relative path without empty and "." steps; false for a ".." step.
bool splitRelative(std::string_view rel, std::vector<std::string_view>* parts) {
    // Views point into rel's storage. Example: "a//./b/" gives {"a","b"}, "a/../b" fails, and "/x"
    // gives {"x"} because the leading empty step is dropped.
    while (!rel.empty()) {
        const size_t slash = rel.find('/');
        const std::string_view part = rel.substr(0, slash);
        rel = slash == rel.npos ? std::string_view() : rel.substr(slash + 1);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts->push_back(part);
    }
    return true;
}

int walkNoLinks(int rootFd, std::string_view rel, int flags) {
    std::vector<std::string_view> parts;
    if (!splitRelative(rel, &parts)) {
        // EXDEV is the errno openat2 gives for a RESOLVE_BENEATH escape, so both branches of
        // openBeneath fail the same way.
        errno = EXDEV;
        return -1;
    }
    // A fresh descriptor, because descendNoLinks closes what it is given and rootFd belongs to
    // openBelowRoot.
    int dir = ::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Every name but the last is walked as a directory: "a/b/c" descends into a, then b, and c
    // goes to openLastNoLinks.
    for (size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) dir = descendNoLinks(dir, parts[i]);
    if (dir < 0) return -1;
    // An empty list, from "" or "./", opens the root itself.
    const int fd = openLastNoLinks(dir, parts.empty() ? "." : std::string(parts.back()), flags);
    const int saved = errno;
    (void)::close(dir);
    errno = saved;
    return fd;
}

// Runs open(rootFd, rel, flags) for openBeneath and openBeneathNoLinks alike.
template <typename Open>
int openBelowRoot(const char* root, const char* rel, int flags, Open open) {
    // Null arguments and an empty root fail without setting errno.
    if (root == nullptr || rel == nullptr || root[0] == '\0') return -1;
    const int rootFd = openRootDirectory(root);
    if (rootFd < 0) return -1;
    const int fd = open(rootFd, rel[0] == '\0' ? "." : rel, flags);
    // Saved so that closing rootFd cannot overwrite the reason the open failed.
    const int saved = errno;
    (void)::close(rootFd);
    errno = saved;
    return fd;
}

}  // namespace

bool modeIsDirectory(uint32_t mode) { return S_ISDIR(mode); }

bool modeIsRegular(uint32_t mode) { return S_ISREG(mode); }

bool fileInfo(const char* path, FileInfo* out) {
    if (path == nullptr) return false;
    struct stat st;
    // stat follows symlinks, so the info describes the target.
    if (::stat(path, &st) != 0) return false;
    fillInfo(st, out);
    return true;
}

bool fileInfoOpen(FILE* file, FileInfo* out) {
    if (file == nullptr) return false;
    return fileInfoFd(::fileno(file), out);
}

bool fileInfoFd(int fd, FileInfo* out) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    fillInfo(st, out);
    return true;
}

int pathType(const char* path, int64_t* sizeBytes) {
    if (path == nullptr || path[0] == '\0') return kPathUnusable;
    // Stripping lets a regular file written as "file/" still stat; it then reports
    // kPathRegularFile.
    std::string trimmed = withoutTrailingSlashes(path);
    struct stat st;
    if (::stat(trimmed.c_str(), &st) != 0) return kPathUnusable;
    if (S_ISDIR(st.st_mode)) return kPathDirectory;
    // Devices, FIFOs and sockets are unusable. sizeBytes is written only for a regular file.
    if (!S_ISREG(st.st_mode)) return kPathUnusable;
    if (sizeBytes != nullptr) *sizeBytes = static_cast<int64_t>(st.st_size);
    return kPathRegularFile;
}

bool isDirectory(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    std::string probe(path);
    // "a" and "a/" both become "a/.", which stat resolves only through a directory, so a symlink
    // to a directory passes and a file fails.
    probe += endsWithSlash(probe) ? "." : "/.";
    struct stat st;
    return ::stat(probe.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isReadableDirectory(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    std::string probe(path);
    // The trailing slash makes access fail for a non-directory. access checks the real, not the
    // effective, user and group IDs.
    if (!endsWithSlash(probe)) probe += '/';
    return ::access(probe.c_str(), R_OK) == 0;
}

bool canAccess(const char* path, bool read, bool write) {
    if (path == nullptr) return false;
    int how = (read ? R_OK : 0) | (write ? W_OK : 0);
    // With neither flag, only existence is checked, through F_OK.
    return ::access(path, how == 0 ? F_OK : how) == 0;
}

namespace {

// Closes a descriptor that failed a check, keeping the errno of the failure.
void discardFd(int fd) {
    const int saved = errno;
    (void)::close(fd);  // nothing was written through it that a close could lose
    errno = saved;
}

// Opens with O_NONBLOCK, so that neither a FIFO without a peer nor a device can hold the
// open, keeps only a regular file and switches it back to blocking for the reads and
// writes that follow. Its size goes to `sizeBytes` when that is not null.
// Keeps `fd`, opened with O_NONBLOCK, only when it is a regular file, and switches it
// back to blocking for the reads and writes that follow. -1 (closed) otherwise.
int keepRegularFile(int fd, int64_t* sizeBytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        discardFd(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        // EINVAL marks a target of the wrong type, such as a directory or device, as distinct from
        // a failed fstat.
        errno = EINVAL;
        discardFd(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is masked out, so other status flags such as O_APPEND are kept.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        discardFd(fd);
        return -1;
    }
    if (sizeBytes != nullptr) *sizeBytes = static_cast<int64_t>(st.st_size);
    return fd;
}

int openRegularFile(const char* path, int flags, int64_t* sizeBytes) {
    if (path == nullptr) return -1;
    int fd;
    do {
        // flags comes from the caller: with O_CREAT a new file gets 0644 less the umask, and
        // otherwise the mode is ignored.
        fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    return keepRegularFile(fd, sizeBytes);
}

// Puts a freshly opened transfer descriptor where its stream starts.
bool positionTransfer(int fd, TransferOpen how, int64_t offset, int64_t sizeBytes) {
    // O_APPEND places every write at the end, so offset is irrelevant.
    if (how == kTransferAppend) return true;
    if (offset < 0) offset = 0;
    if (how == kTransferWrite) {
        // A write may resume only within the existing data. With size 100, offset 150 gives
        // EINVAL, while offset 60 truncates to 60 and seeks there.
        if (offset > sizeBytes) {
            errno = EINVAL;
            return false;
        }
        // Everything after offset is discarded, so a write at offset 0 empties an existing file.
        if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) return false;
    }
    // A read only seeks and never checks the size; an offset past the end just reads end of file.
    return offset == 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset;
}

}  // namespace

namespace {

// The open(2) flags for one TransferOpen and the fdopen mode that must agree with them.
struct TransferFlags {
    int flags;
    const char* mode;
};

// Offset 0 or less gives O_WRONLY|O_CREAT for a write, while offset 512 gives plain O_WRONLY, so
// resuming a missing file fails at open.
TransferFlags transferFlags(TransferOpen how, int64_t offset) {
    switch (how) {
        case kTransferWrite:
            // Only a fresh upload may create the file: a resume needs the bytes before it.
            // fdopen never truncates; positionTransfer cuts where asked.
            return {offset > 0 ? O_WRONLY : O_WRONLY | O_CREAT, "wb"};
        case kTransferAppend:
            return {O_WRONLY | O_CREAT | O_APPEND, "ab"};
        case kTransferRead:
            break;
    }
    return {O_RDONLY, "rb"};
}

// Takes over fd: it is closed on any failure and owned by the returned FILE on success.
FILE* finishTransferOpen(int fd, TransferOpen how, int64_t offset, int64_t sizeBytes) {
    if (fd < 0) return nullptr;
    if (!positionTransfer(fd, how, offset, sizeBytes)) {
        discardFd(fd);
        return nullptr;
    }
    // Called again with the same arguments only for its mode string, which therefore matches the
    // flags used at open.
    FILE* file = ::fdopen(fd, transferFlags(how, offset).mode);
    if (file == nullptr) discardFd(fd);
    return file;
}

}  // namespace

FILE* openTransferFile(const char* path, TransferOpen how, int64_t offset) {
    int64_t sizeBytes = 0;
    // sizeBytes comes from keepRegularFile and is the limit positionTransfer checks a write offset
    // against.
    const int fd = openRegularFile(path, transferFlags(how, offset).flags, &sizeBytes);
    return finishTransferOpen(fd, how, offset, sizeBytes);
}

FILE* openTransferFileBeneath(const char* root, const char* rel, TransferOpen how, int64_t offset) {
    // openBeneath adds O_CLOEXEC but not O_NONBLOCK; keepRegularFile then checks the type and
    // clears O_NONBLOCK again.
    const int opened = openBeneath(root, rel, transferFlags(how, offset).flags | O_NONBLOCK);
    if (opened < 0) return nullptr;
    int64_t sizeBytes = 0;
    const int fd = keepRegularFile(opened, &sizeBytes);
    return finishTransferOpen(fd, how, offset, sizeBytes);
}

FILE* openFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    size_t modeLength = std::strlen(mode);
    // Longer modes are refused, so the copy cannot overrun the buffer: 14 characters, 'e' and the
    // terminator fill 16 bytes.
    if (modeLength > kMaxModeLength) return nullptr;
    char withCloexec[kMaxModeLength + 2];
    std::memcpy(withCloexec, mode, modeLength);
    // glibc's 'e' mode letter opens the stream with O_CLOEXEC; "rb" becomes "rbe".
    withCloexec[modeLength] = 'e';
    withCloexec[modeLength + 1] = '\0';
    return ::fopen(path, withCloexec);
}

int openRaw(const char* path, int flags, bool read, bool write) {
    if (path == nullptr) return -1;
    // write replaces the access mode: O_RDWR with read, otherwise O_WRONLY. Without write, flags
    // is used as given, and read alone changes nothing.
    if (write) flags = (flags & ~O_ACCMODE) | (read ? O_RDWR : O_WRONLY);
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int64_t readRetry(int fd, void* buffer, size_t size) {
    ssize_t n;
    do {
        // Only EINTR is retried. A short read, 0 at end of file, or -1 with errno is passed
        // through.
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<int64_t>(n);
}

int64_t writeRetry(int fd, const void* data, size_t length) {
    const char* next = static_cast<const char*>(data);
    size_t left = length;
    // Partial writes are resumed until every byte is out. The result is length or -1, and a length
    // of 0 returns 0 without calling write.
    while (left > 0) {
        ssize_t n = ::write(fd, next, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // no progress and no error: do not spin
            return -1;
        }
        next += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<int64_t>(length);
}

bool closeFile(FILE* file) {
    if (file == nullptr) return true;
    // fclose releases the stream even when it fails, so the stream must not be closed again.
    return ::fclose(file) == 0;
}

bool makeOwnerOnlyFile(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // The 0600 given at open applies only to a new file; fchmod also narrows an existing one. Its
    // contents are kept, as there is no O_TRUNC.
    const bool restricted = ::fchmod(fd, 0600) == 0;
    const bool closed = closeRaw(fd);
    return restricted && closed;
}

bool appendToFile(const char* path, std::string_view bytes) {
    const int fd = openRaw(path, O_WRONLY | O_APPEND | O_CREAT, false, true);
    if (fd < 0) return false;
    const bool written = writeRetry(fd, bytes.data(), bytes.size()) >= 0;
    // The close result counts as well, since a deferred write error can first show at close.
    const bool closed = closeRaw(fd);
    return written && closed;
}

bool truncateTo(const char* path, int64_t length) {
    FILE* file = openFile(path, "wb");
    if (file == nullptr) return false;
    // "wb" has already emptied or created the file, so ftruncate extends it with zero bytes.
    // Length 10 leaves ten zero bytes, and length 0 or less leaves it empty.
    bool sized = length <= 0 || ::ftruncate(::fileno(file), static_cast<off_t>(length)) == 0;
    bool closed = ::fclose(file) == 0;
    return sized && closed;
}

int64_t fileLength(FILE* file) {
    if (file == nullptr) return -1;
    off_t position = ::ftello(file);
    if (position < 0 || ::fseeko(file, 0, SEEK_END) != 0) return -1;
    off_t length = ::ftello(file);
    // On success the stream position is restored. If the seek back fails, the position is left at
    // the end.
    if (::fseeko(file, position, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(length);
}

bool seek(FILE* file, int64_t offset, int whence) {
    return file != nullptr && ::fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

int64_t tell(FILE* file) { return file == nullptr ? -1 : static_cast<int64_t>(::ftello(file)); }

bool flush(FILE* file) { return file != nullptr && ::fflush(file) == 0; }

size_t readItems(void* buffer, size_t itemSize, size_t count, FILE* file) {
    return file == nullptr ? 0 : ::fread(buffer, itemSize, count, file);
}

size_t writeItems(const void* data, size_t itemSize, size_t count, FILE* file) {
    return file == nullptr ? 0 : ::fwrite(data, itemSize, count, file);
}

int descriptorOf(FILE* file) { return file == nullptr ? -1 : ::fileno(file); }

bool closeRaw(int fd) { return fd >= 0 && ::close(fd) == 0; }

int64_t seekRaw(int fd, int64_t offset, int whence) {
    return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
}

bool makeDir(const char* path, uint32_t mode) {
    if (path == nullptr) return false;
    // Paths shorter than two characters, such as "" or "/", report success without calling mkdir.
    if (std::strlen(path) < 2) return true;
    return ::mkdir(path, static_cast<mode_t>(mode)) == 0;
}

bool makeDirs(const char* path, uint32_t mode) {
    if (path == nullptr) return false;
    // Any existing, readable path returns at once, whatever its type.
    if (::access(path, R_OK) == 0) return true;
    std::string_view whole(path);
    if (whole.empty() || whole.front() != '/' || whole.size() >= kMaxMakeDirsLength) {
        return false;
    }
    if (hasEmptyComponent(whole)) return false;
    // Each separator and the end of the string mark a prefix to create: "/a/b" tries "/a", then
    // "/a/b". end starts at 1, so "/" alone is never passed to mkdir.
    for (size_t end = 1; end <= whole.size(); ++end) {
        if (end < whole.size() && !isSeparator(whole[end])) continue;
        // For "/a/", "/a" is made at the slash and "/a/" is retried at the end, where makeOneLevel
        // accepts EEXIST for a directory.
        if (!makeOneLevel(std::string(whole.substr(0, end)), mode)) return false;
    }
    return true;
}

bool renamePath(const char* from, const char* to) {
    return from != nullptr && to != nullptr && ::rename(from, to) == 0;
}

bool removePath(const char* path) { return path != nullptr && ::remove(path) == 0; }

bool removeDir(const char* path) { return path != nullptr && ::rmdir(path) == 0; }

bool unlinkPath(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool setFileTimes(const char* path, int64_t mtimeSec, int64_t atimeSec) {
    if (path == nullptr) return false;
    struct timespec times[2] = {};  // access, then modification
    times[0].tv_sec = static_cast<time_t>(atimeSec);
    // A time below 1 means now through UTIME_NOW, which ignores tv_sec. mtime 0 with atime 500
    // sets access to 500 and modification to the current time.
    times[0].tv_nsec = atimeSec < 1 ? UTIME_NOW : 0;
    times[1].tv_sec = static_cast<time_t>(mtimeSec);
    times[1].tv_nsec = mtimeSec < 1 ? UTIME_NOW : 0;
    // Flags 0 means a symlink at path is followed, so the target's times change.
    return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool setFileTimesIfGiven(const char* path, int64_t mtimeSec, int64_t atimeSec) {
    if (path == nullptr) return false;
    // Neither time given: nothing to change, reported as success.
    if (mtimeSec < 1 && atimeSec < 1) return true;
    return setFileTimes(path, mtimeSec, atimeSec);
}

bool executableDirectory(std::string* out) {
    char target[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", target, sizeof(target));
    std::string_view link(target, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = link.rfind('/');
    // readlink does not terminate the buffer. A result that fills it may be truncated, so it
    // counts as not found.
    bool found = n > 0 && static_cast<size_t>(n) < sizeof(target) && slash != link.npos;
    // The directory keeps its trailing slash: "/usr/bin/tool" gives "/usr/bin/". On failure out is
    // "/".
    if (out != nullptr) *out = found ? std::string(link.substr(0, slash + 1)) : "/";
    return found;
}

bool resolveRealPath(const char* path, std::string* out) {
    if (path == nullptr || path[0] == '\0' || out == nullptr) return false;
    char resolved[PATH_MAX];
    // realpath resolves symlinks, "." and ".." into an absolute path, and fails if any component
    // is missing.
    if (::realpath(path, resolved) == nullptr) return false;
    *out = resolved;
    return true;
}

bool currentDirectory(std::string* out) {
    char cwd[PATH_MAX];
    if (out == nullptr || ::getcwd(cwd, sizeof(cwd)) == nullptr) return false;
    *out = cwd;
    // Always ends in '/': "/" stays "/" and "/srv" becomes "/srv/".
    if (!endsWithSlash(*out)) *out += '/';
    return true;
}

bool isDeletableTreePath(const char* path) {
    // Requires an absolute path with at least one real name and no "." or ".." step. "/" and "//"
    // fail, "/tmp/x/" passes and "/tmp/../x" fails.
    if (path == nullptr || path[0] != '/') return false;
    std::string_view rest(path);
    size_t components = 0;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "." || part == "..") return false;
        if (!part.empty()) ++components;
        rest = slash == rest.npos ? std::string_view() : rest.substr(slash + 1);
    }
    return components > 0;
}

bool deleteTree(const char* path, const std::atomic<bool>* stopFlag) {
    if (!isDeletableTreePath(path) || isStopRequested(stopFlag)) return false;
    // Without trailing slashes O_NOFOLLOW applies to the last component: a symlink
    // given as the tree is refused rather than followed.
    std::string root = withoutTrailingSlashes(path);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // emptyDirectory closes fd in every case, including a stop.
    if (!emptyDirectory(fd, stopFlag)) return false;
    // rmdir fails with ENOTEMPTY if emptyDirectory left entries it could not remove.
    return ::rmdir(root.c_str()) == 0;
}

bool listDirectory(const char* path, std::vector<std::string>* dirs,
                   std::vector<std::string>* files, std::vector<int64_t>* sizes, bool skipHidden) {
    return listDirectoryTimes(path, dirs, files, sizes, nullptr, skipHidden);
}

namespace {

bool listTimesOf(DirPtr dir, std::vector<std::string>* dirs, std::vector<std::string>* files,
                 std::vector<int64_t>* sizes, std::vector<int64_t>* mtimes, bool skipHidden,
                 std::vector<int64_t>* dirMtimes) {
    // The given lists are cleared even when the directory cannot be opened, so a false return
    // leaves them empty.
    clearIfGiven(dirs);
    clearIfGiven(files);
    clearIfGiven(sizes);
    clearIfGiven(mtimes);
    clearIfGiven(dirMtimes);
    // Directory times cost a stat and are gathered only when dirMtimes is given. Files are always
    // statted.
    return scanDirectory(std::move(dir), skipHidden, dirMtimes != nullptr,
                         [&](const ListedEntry& e) {
                             // Every given list gets one push per entry, so index i of files,
                             // sizes and mtimes names one file, and index i of dirs and dirMtimes
                             // one directory.
                             if (e.isDir) {
                                 pushIfGiven(dirs, std::string(e.name));
                                 pushIfGiven(dirMtimes, e.mtimeSec);
                                 return true;
                             }
                             pushIfGiven(files, std::string(e.name));
                             pushIfGiven(sizes, e.sizeBytes);
                             pushIfGiven(mtimes, e.mtimeSec);
                             return true;
                         });
}

}  // namespace

bool listDirectoryTimes(const char* path, std::vector<std::string>* dirs,
                        std::vector<std::string>* files, std::vector<int64_t>* sizes,
                        std::vector<int64_t>* mtimes, bool skipHidden,
                        std::vector<int64_t>* dirMtimes) {
    return listTimesOf(openDirectory(path), dirs, files, sizes, mtimes, skipHidden, dirMtimes);
}

bool listDirectoryTimesBeneath(const char* root, const char* rel, std::vector<std::string>* dirs,
                               std::vector<std::string>* files, std::vector<int64_t>* sizes,
                               std::vector<int64_t>* mtimes, bool skipHidden,
                               std::vector<int64_t>* dirMtimes) {
    return listTimesOf(openDirectoryBeneath(root, rel), dirs, files, sizes, mtimes, skipHidden,
                       dirMtimes);
}

bool listDirectoryInto(const char* path, ZK_MultiString* names, std::vector<int64_t>* sizes,
                       std::vector<int64_t>* mtimes, bool skipHidden) {
    clearIfGiven(sizes);
    clearIfGiven(mtimes);
    // A null names fails after the numeric lists have been cleared.
    if (names == nullptr) return false;
    return scanDirectory(openDirectory(path), skipHidden, true, [&](const ListedEntry& e) {
        // A failed append abandons the scan, and the call returns false.
        if (!names->append(e.name, std::strlen(e.name))) return false;
        // Files and directories share one list; a directory's size slot holds kListedDirectory
        // instead.
        pushIfGiven(sizes, e.isDir ? kListedDirectory : e.sizeBytes);
        pushIfGiven(mtimes, e.mtimeSec);
        return true;
    });
}

// Follows symlinks and drops the size, unlike openReadOnlyNoFollow.
int openReadOnly(const char* path) { return openRegularFile(path, O_RDONLY, nullptr); }

int openReadOnlyBeneath(const char* root, const char* rel, int64_t* sizeBytes) {
    const int opened = openBeneath(root, rel, O_RDONLY | O_NONBLOCK);
    if (opened < 0) return -1;
    return keepRegularFile(opened, sizeBytes);
}

int openReadOnlyNoFollow(const char* path, int64_t* sizeBytes) {
    // O_NOFOLLOW guards only the last component; a link there fails the open with ELOOP.
    return openRegularFile(path, O_RDONLY | O_NOFOLLOW, sizeBytes);
}

int createNewFile(const char* path) {
    if (path == nullptr) return -1;
    int fd;
    do {
        // O_CREAT with O_EXCL fails with EEXIST for any existing name, a dangling symlink
        // included, so a returned descriptor is always a newly created file.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool syncFd(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool linkPath(const char* from, const char* to) {
    return from != nullptr && to != nullptr && ::link(from, to) == 0;
}

bool renameNoReplace(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return false;
    // RENAME_NOREPLACE makes the check and the rename one kernel step. EINVAL or ENOSYS mean the
    // file system or kernel lacks the flag.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system lacks the flag: a name that appears between the test and the
    // rename is replaced, which the caller accepts for such file systems.
    if (pathExists(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

bool pathExists(const char* path) {
    struct stat st;
    // lstat, so a dangling symlink counts as existing.
    return path != nullptr && ::lstat(path, &st) == 0;
}

bool emptyTree(const char* path, const std::atomic<bool>* stopFlag) {
    if (!isDeletableTreePath(path) || isStopRequested(stopFlag)) return false;
    const std::string root = withoutTrailingSlashes(path);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!emptyDirectory(fd, stopFlag)) return false;
    // emptyDirectory skips entries it cannot remove: only a second look tells.
    DirPtr dir(::opendir(root.c_str()));
    if (!dir) return false;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        // Any entry besides "." and ".." means something could not be removed. The root directory
        // itself stays in place.
        if (!isCurrentOrParent(entry->d_name)) return false;
    }
    return true;
}

int openBeneath(const char* root, const char* rel, int flags) {
    return openBelowRoot(root, rel, flags, [](int rootFd, const char* path, int how) {
        const int fd = openat2Beneath(rootFd, path, how);
        // Only ENOSYS falls back. Any other refusal from openat2, EXDEV for an escape included, is
        // final.
        if (fd >= 0 || errno != ENOSYS) return fd;
        return walkNoLinks(rootFd, path, how);
    });
}

int openBeneathNoLinks(const char* root, const char* rel, int flags) {
    return openBelowRoot(root, rel, flags, [](int rootFd, const char* path, int how) {
        // Always walks component by component, so no symlink below root is followed, even one that
        // would stay inside it.
        return walkNoLinks(rootFd, path, how);
    });
}

bool staysBeneath(const char* root, const char* rel) {
    if (rel == nullptr) return false;
    int fd = openBeneath(root, rel, O_PATH);
    // A missing target is accepted when its parent resolves beneath root. Other errors, such as
    // EXDEV, fail.
    if (fd < 0 && errno == ENOENT) {
        std::string last;  // a new name: its folder must exist beneath the root
        fd = openParentBeneath(root, rel, &last);
    }
    if (fd < 0) return false;
    (void)::close(fd);  // an O_PATH descriptor: nothing to flush
    return true;
}

int openParentBeneath(const char* root, const char* rel, std::string* last) {
    if (rel == nullptr) return -1;
    std::string_view path(rel);
    while (path.ends_with('/')) path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
    // "a/.." names no entry that could be acted on in its parent, so such a name is refused with
    // EINVAL.
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    *last = name;
    const std::string parent(slash == path.npos ? std::string_view(".") : path.substr(0, slash));
    // O_PATH is enough for the *at calls that use this descriptor.
    return openBeneath(root, parent.c_str(), O_PATH | O_DIRECTORY);
}

namespace {

// Runs change(dirFd, lastName) in the folder of rel beneath root; false when that folder
// cannot be reached or change fails.
template <typename Change>
bool changeBeneath(const char* root, const char* rel, Change change) {
    std::string last;
    const int dir = openParentBeneath(root, rel, &last);
    if (dir < 0) return false;
    // The last name is never resolved by openat2. change acts on it with an *at call, so unlinkat
    // removes a symlink there instead of its target.
    const bool done = change(dir, last.c_str());
    const int saved = errno;
    (void)::close(dir);  // an O_PATH descriptor: nothing to flush
    errno = saved;
    return done;
}

}  // namespace

bool makeDirBeneath(const char* root, const char* rel, uint32_t mode) {
    return changeBeneath(root, rel, [mode](int dir, const char* name) {
        return ::mkdirat(dir, name, static_cast<mode_t>(mode)) == 0;
    });
}

bool unlinkBeneath(const char* root, const char* rel) {
    return changeBeneath(root, rel,
                         [](int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0; });
}

bool removeDirBeneath(const char* root, const char* rel) {
    return changeBeneath(root, rel, [](int dir, const char* name) {
        return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
    });
}

bool deleteTreeBeneath(const char* root, const char* rel, const std::atomic<bool>* stopFlag) {
    if (isStopRequested(stopFlag)) return false;
    return changeBeneath(root, rel, [stopFlag](int dir, const char* name) {
        // O_NOFOLLOW refuses a symlink given as the tree, as deleteTree does by path.
        const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !emptyDirectory(fd, stopFlag)) return false;
        // Runs after any emptying that returned true, and fails with ENOTEMPTY if entries remain.
        return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
    });
}

bool renameNoReplaceBeneath(const char* root, const char* from, const char* to) {
    std::string toName;
    // The destination parent is opened first and held for the whole rename; changeBeneath then
    // opens the source parent.
    const int toDir = openParentBeneath(root, to, &toName);
    if (toDir < 0) return false;
    const bool done = changeBeneath(root, from, [&](int fromDir, const char* fromName) {
        if (::renameat2(fromDir, fromName, toDir, toName.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) return false;
        // As renameNoReplace: without the flag a name appearing meanwhile is replaced.
        struct stat st;
        // Does not follow links, so a dangling symlink at the destination also counts as taken.
        if (::fstatat(toDir, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        return ::renameat(fromDir, fromName, toDir, toName.c_str()) == 0;
    });
    const int saved = errno;
    (void)::close(toDir);  // an O_PATH descriptor: nothing to flush
    errno = saved;
    return done;
}

bool setFileTimesBeneath(const char* root, const char* rel, int64_t mtimeSec, int64_t atimeSec) {
    // No type check follows, so a directory works too. O_NONBLOCK keeps a FIFO from blocking the
    // open, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = openBeneath(root, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct timespec times[2] = {};  // access, then modification
    times[0].tv_sec = static_cast<time_t>(atimeSec);
    times[0].tv_nsec = atimeSec < 1 ? UTIME_NOW : 0;
    times[1].tv_sec = static_cast<time_t>(mtimeSec);
    times[1].tv_nsec = mtimeSec < 1 ? UTIME_NOW : 0;
    // futimens acts on the resolved descriptor, so the times land on the file reached beneath root
    // rather than on a path looked up again.
    const bool set = ::futimens(fd, times) == 0;
    const int saved = errno;
    (void)::close(fd);  // opened for reading only: nothing to flush
    errno = saved;
    return set;
}
