// Thin, uniform functions over the file system: file information, opening, reading
// and writing with retry on interruption, truncation, access tests, directory
// creation and removal, time stamps, the program's own directories, recursive
// deletion and directory enumeration. The rest of the program uses these instead of
// the system calls.
// Paths are NUL-terminated byte strings; a null path fails. Sizes, offsets and times
// are 64-bit. Nothing here logs: failures come back as false, -1 or a short count,
// with errno left as the failed call set it. Descriptors and streams are opened
// close-on-exec.
// Thread contract: no shared state; every function may run in any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class ZK_MultiString;

// What fileInfo reports about one file.
struct FileInfo {
    int64_t sizeBytes = 0;
    int64_t ctimeSec = 0;  // status change, seconds since the epoch
    int64_t mtimeSec = 0;  // modification, seconds since the epoch
    uint32_t mode = 0;     // type and permission bits as the system reports them
};

// The type bits of FileInfo::mode, so callers above base/ need no system header.
bool modeIsDirectory(uint32_t mode);
bool modeIsRegular(uint32_t mode);

// Information of a path (symbolic links followed), of an open stream or of a
// descriptor. `out` may be null to test only that the information can be read.
[[nodiscard]] bool fileInfo(const char* path, FileInfo* out);
[[nodiscard]] bool fileInfoOpen(FILE* file, FileInfo* out);
[[nodiscard]] bool fileInfoFd(int fd, FileInfo* out);

constexpr int kPathUnusable = -1;  // null, empty, missing, or neither directory nor file
constexpr int kPathDirectory = 0;
constexpr int kPathRegularFile = 1;
// Classifies a path, ignoring trailing '/' characters. For a regular file its size
// is stored through `sizeBytes` when that is not null.
[[nodiscard]] int pathType(const char* path, int64_t* sizeBytes = nullptr);

// True for a directory; examines path + "/." so that a symlink to a directory counts.
[[nodiscard]] bool isDirectory(const char* path);
// True when the directory (path with a final '/') may be read by this process.
[[nodiscard]] bool isReadableDirectory(const char* path);
// The access test for reading, writing, both, or plain existence (neither).
[[nodiscard]] bool canAccess(const char* path, bool read, bool write);

// fopen with the given mode; 'e' (close-on-exec) is added. Null on failure or for a
// mode longer than 14 characters.
[[nodiscard]] FILE* openFile(const char* path, const char* mode);
// How openTransferFile opens a file.
enum TransferOpen {
    kTransferRead,    // an existing file, positioned at the offset (past the end reads nothing)
    kTransferWrite,   // see openTransferFile
    kTransferAppend,  // created (0644) when missing; every write goes to the end
};
// Opens a regular file as a binary, close-on-exec stream for a file transfer. The open
// never waits: a FIFO without a peer or a device would otherwise hold the caller for
// as long as nobody turns up, so anything but a regular file is refused (null, errno
// EINVAL for a wrong type) and the descriptor is blocking again once kept.
// kTransferWrite at offset 0 creates the file (0644) or empties it. At offset n > 0 the
// existing file keeps its first n bytes, loses the rest, and the stream writes from n:
// a missing file or one shorter than n is refused and left untouched. Cutting at n
// rather than overwriting in place means an interrupted upload leaves exactly what
// arrived, so the next resume starts from the true end. The offset of an append is
// ignored. Null on failure.
[[nodiscard]] FILE* openTransferFile(const char* path, TransferOpen how, int64_t offset);
// fclose: flushes and closes a stream this caller owns (null is ignored). False when
// the flush or the close failed; the stream is gone either way.
bool closeFile(FILE* file);
// open(2) with permissions 0644 for a new file and O_CLOEXEC always added. read and
// write gives O_RDWR, write alone O_WRONLY, otherwise `flags` as given. -1 on failure.
[[nodiscard]] int openRaw(const char* path, int flags, bool read, bool write);

// One read, repeated while interrupted: the count (0 at end of file) or -1.
[[nodiscard]] int64_t readRetry(int fd, void* buffer, size_t size);
// Writes all `length` bytes, continuing after interruptions and partial writes:
// `length`, or -1 on the first other failure (bytes before it may be out). Meant for
// blocking descriptors.
[[nodiscard]] int64_t writeRetry(int fd, const void* data, size_t length);

// Creates the file (empty) when missing and leaves it readable and writable by its
// owner alone (0600), before anything secret is written into it. False when it cannot
// be created or its mode cannot be set.
[[nodiscard]] bool makeOwnerOnlyFile(const char* path);

// Appends `bytes` to the end of the file, creating it (0644) when missing, and closes
// it. True when every byte is out and the close succeeded. Each call opens the file
// anew, so it suits rare lines such as a start failure, not a busy log.
[[nodiscard]] bool appendToFile(const char* path, std::string_view bytes);

// Empties or creates the file ("wb") and, for a positive length, extends it to that
// length. True on success.
[[nodiscard]] bool truncateTo(const char* path, int64_t length);
// The length of an open stream; the position is restored. -1 on failure.
[[nodiscard]] int64_t fileLength(FILE* file);

// One-to-one stdio and descriptor wrappers with 64-bit offsets. `whence` is SEEK_SET,
// SEEK_CUR or SEEK_END.
[[nodiscard]] bool seek(FILE* file, int64_t offset, int whence);
[[nodiscard]] int64_t tell(FILE* file);  // -1 on failure
[[nodiscard]] bool flush(FILE* file);
[[nodiscard]] size_t readItems(void* buffer, size_t itemSize, size_t count, FILE* file);
[[nodiscard]] size_t writeItems(const void* data, size_t itemSize, size_t count, FILE* file);
[[nodiscard]] int descriptorOf(FILE* file);  // -1 for a null stream
// Closes a descriptor this caller owns; false when close reported an error.
bool closeRaw(int fd);
[[nodiscard]] int64_t seekRaw(int fd, int64_t offset, int whence);  // new offset or -1

// Paths shorter than 2 characters ("", "/") need nothing and give true; otherwise
// the result of mkdir (an existing directory gives false).
[[nodiscard]] bool makeDir(const char* path, uint32_t mode);
// True when the path is already readable. Otherwise only an absolute path shorter
// than 255 characters without an empty component is accepted ('/' and '\\' both
// separate components, so "//", "/\\" and "\\\\" are refused); each missing parent and
// then the path itself are created in order, stopping with false at the first failure.
[[nodiscard]] bool makeDirs(const char* path, uint32_t mode);

[[nodiscard]] bool renamePath(const char* from, const char* to);
[[nodiscard]] bool removePath(const char* path);  // a file or an empty directory
[[nodiscard]] bool removeDir(const char* path);   // an empty directory only
[[nodiscard]] bool unlinkPath(const char* path);  // not a directory

// Sets modification and access times in seconds since the epoch; a value below 1
// means now.
[[nodiscard]] bool setFileTimes(const char* path, int64_t mtimeSec, int64_t atimeSec);
// The same, but leaves the file alone (true) when neither time is given (both < 1).
[[nodiscard]] bool setFileTimesIfGiven(const char* path, int64_t mtimeSec, int64_t atimeSec);

// The directory of the running executable with its final '/'. When /proc/self/exe
// cannot be read, `out` becomes "/" and the result is false.
bool executableDirectory(std::string* out);
// The absolute path of an existing `path` with every link, "." and ".." resolved
// (realpath). False, `out` untouched, when it cannot be resolved.
[[nodiscard]] bool resolveRealPath(const char* path, std::string* out);
// The current working directory, as resolved by the system, with a final '/'.
[[nodiscard]] bool currentDirectory(std::string* out);

// True when deleteTree accepts the spelling of `path`: absolute, not "/" however
// written, and without a "." or ".." component (so it cannot resolve to "/").
[[nodiscard]] bool isDeletableTreePath(const char* path);
// Deletes a directory and everything below it. Refuses (false, nothing touched) a
// path isDeletableTreePath rejects and a path that is not itself a directory (a
// symlink to one included). Symbolic links inside
// are removed, never followed, so nothing outside the tree is touched. Returns false
// as soon as `stopFlag` (may be null) is set. Blocks for as long as the tree takes.
// True when the final removal of the directory itself succeeded.
[[nodiscard]] bool deleteTree(const char* path, const std::atomic<bool>* stopFlag);

// Enumerates one directory in the order the file system returns. Subdirectories go
// to `dirs`; regular files to `files` with their sizes (and modification times)
// at the same index. An entry's kind is the one it has itself: symbolic links,
// devices, sockets and pipes are not listed. "." and ".." never appear; with
// skipHidden no name starting with '.' does. A file whose information cannot be read
// is left out. Any output may be null; the others are cleared first. False when the
// directory cannot be opened.
[[nodiscard]] bool listDirectory(const char* path, std::vector<std::string>* dirs,
                                 std::vector<std::string>* files, std::vector<int64_t>* sizes,
                                 bool skipHidden);
// As listDirectory, with each file's modification time, and when `dirMtimes` is
// given each subdirectory's (0 when it cannot be read).
[[nodiscard]] bool listDirectoryTimes(const char* path, std::vector<std::string>* dirs,
                                      std::vector<std::string>* files, std::vector<int64_t>* sizes,
                                      std::vector<int64_t>* mtimes, bool skipHidden,
                                      std::vector<int64_t>* dirMtimes = nullptr);

// Marks a directory in the sizes of listDirectoryInto.
constexpr int64_t kListedDirectory = -1;
// As listDirectory, with every listed name appended to `names` (existing content is
// kept) in file-system order; sizes[i] and mtimes[i] (cleared first, may be null)
// belong to the i-th name appended here, and sizes[i] is kListedDirectory for a
// subdirectory. False when the directory cannot be opened or `names` refuses a name.
[[nodiscard]] bool listDirectoryInto(const char* path, ZK_MultiString* names,
                                     std::vector<int64_t>* sizes, std::vector<int64_t>* mtimes,
                                     bool skipHidden);

// --- Beneath a folder's root ---
// A served folder may hold symbolic links planted by anyone who can write there by
// other means. These functions resolve `rel` (a path relative to the directory `root`,
// "" or "." for root itself) so that nothing, links included, leads above root: a link
// that stays inside keeps working, one that leaves fails with errno EXDEV (or ELOOP).
// Kernels with openat2 do this in one step; elsewhere every link is refused.

// True when `rel` resolves beneath `root`. A missing last component counts when its
// parent does, since that is a name about to be created there.
[[nodiscard]] bool staysBeneath(const char* root, const char* rel);
// open(2) of `rel` beneath `root` with `flags` (0644 for a new file, O_CLOEXEC added).
// Checked and opened in one step, so a link swapped in after a check cannot lead out.
[[nodiscard]] int openBeneath(const char* root, const char* rel, int flags);
// openTransferFile of `rel` resolved beneath `root` (see openBeneath): the same rules
// for the type, the offset and the modes, and no link can lead the open out of root.
[[nodiscard]] FILE* openTransferFileBeneath(const char* root, const char* rel, TransferOpen how,
                                            int64_t offset);
// Directory changes beneath `root`: the folder of `rel`'s last name is opened beneath
// root and the change is made there, so no link on the way can move it elsewhere. The
// last name itself is never followed (a link there is what is removed or renamed), and
// "", "." and ".." are refused as last names.
[[nodiscard]] bool makeDirBeneath(const char* root, const char* rel, uint32_t mode);
[[nodiscard]] bool unlinkBeneath(const char* root, const char* rel);     // not a directory
[[nodiscard]] bool removeDirBeneath(const char* root, const char* rel);  // an empty one
// deleteTree for the folder `rel` beneath `root`; a link as the last name is refused.
[[nodiscard]] bool deleteTreeBeneath(const char* root, const char* rel,
                                     const std::atomic<bool>* stopFlag);
// renameNoReplace for two names beneath the same root.
[[nodiscard]] bool renameNoReplaceBeneath(const char* root, const char* from, const char* to);
// setFileTimes for `rel` opened beneath `root` (without blocking, so a pipe or device
// there cannot hold the caller).
[[nodiscard]] bool setFileTimesBeneath(const char* root, const char* rel, int64_t mtimeSec,
                                       int64_t atimeSec);
// listDirectoryTimes for the folder `rel` opened beneath `root`.
[[nodiscard]] bool listDirectoryTimesBeneath(const char* root, const char* rel,
                                             std::vector<std::string>* dirs,
                                             std::vector<std::string>* files,
                                             std::vector<int64_t>* sizes,
                                             std::vector<int64_t>* mtimes, bool skipHidden,
                                             std::vector<int64_t>* dirMtimes = nullptr);
// The folder of `rel`'s last name opened (O_PATH) beneath `root`, with that name in
// *last: the step every change of a name beneath a root starts from. -1 when there is
// no usable last name ("", "." or "..") or the folder leads out of root.
[[nodiscard]] int openParentBeneath(const char* root, const char* rel, std::string* last);
// The fallback of openBeneath for kernels without openat2: one component at a time,
// never following a link, and refusing "..". Declared so tests reach it on any kernel.
[[nodiscard]] int openBeneathNoLinks(const char* root, const char* rel, int flags);

// --- For the file commands and the background file jobs ---

// Opens an existing regular file for reading only. -1 on failure, and for anything
// else (errno EINVAL): a FIFO or a device is refused at once instead of blocking the
// open or the reads.
[[nodiscard]] int openReadOnly(const char* path);
// The same for a file served to a web client: `rel` resolved beneath `root` (see
// openBeneath), so a link planted after the file was published cannot lead out. The
// descriptor is blocking once kept; the file's size goes to `sizeBytes` (may be null).
[[nodiscard]] int openReadOnlyBeneath(const char* root, const char* rel, int64_t* sizeBytes);
// As openReadOnly for a full path whose last name must not be a symbolic link; the
// size as above.
[[nodiscard]] int openReadOnlyNoFollow(const char* path, int64_t* sizeBytes);
// Creates a new file (0644) for writing; fails, touching nothing, when the name exists.
// -1 on failure.
[[nodiscard]] int createNewFile(const char* path);
// Forces the data of an open descriptor to the disk, so that a copy is complete before
// its original is removed.
[[nodiscard]] bool syncFd(int fd);
// Gives the file `from` the second name `to` (a hard link); fails across file systems
// and when `to` exists.
[[nodiscard]] bool linkPath(const char* from, const char* to);
// rename that never replaces: false, with both names untouched, when `to` exists.
// File systems without the no-replace flag get a test for `to` just before the rename.
[[nodiscard]] bool renameNoReplace(const char* from, const char* to);
// The path exists as anything, a dangling symbolic link included (not followed).
[[nodiscard]] bool pathExists(const char* path);
// Deletes everything below a directory and keeps the directory itself, with the rules
// of deleteTree (accepted spellings, symbolic links removed and never followed, stop
// flag). True when the directory is left empty. Blocks for as long as the tree takes.
[[nodiscard]] bool emptyTree(const char* path, const std::atomic<bool>* stopFlag);
