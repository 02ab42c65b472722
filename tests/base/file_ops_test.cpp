/*
 * Exercises the file helpers: path kinds, file information and times, raw and buffered opens,
 * transfer opens, retried reads and writes, folder creation and removal, listings, and the Beneath
 * calls that resolve names under a root folder. The FileOps fixture gives each test a fresh folder
 * under /tmp and builders for files, folders, links and FIFOs. ListedDir and Beneath add fixed
 * layouts on top of it. FifoRelease and Interrupter each run a second thread, so that an open
 * waiting on a FIFO comes back and a blocking write is interrupted while the test runs.
 */
#include "base/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/ZK_MFile.h"
#include "base/ZK_MultiString.h"
#include "base/clock.h"
#include "base/file_beneath.h"

namespace {

// 2^30 bytes. Sizes and offsets built from it pass 2^32, where a 32-bit value would wrap.
constexpr int64_t kGiB = int64_t{1} << 30;

// A fresh directory under /tmp per test, removed afterwards, with helpers that build
// the layouts the tests need.
class FileOps : public testing::Test {
protected:
    // mkdtemp replaces the six X characters in place and creates the folder. A fatal failure here
    // skips the test body, so root is only used once it names a real folder.
    void SetUp() override {
        char pattern[] = "/tmp/zk_file_ops.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
    }
    // The error_code overload does not throw, so a folder that cannot be fully removed leaves the
    // test result as it was.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Joins root and a relative name with one slash. Callers pass names without a leading slash,
    // and tests strip "root/" back off with substr(root.size() + 1).
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    // Checks the byte count and the close, so a short write fails the test at this step and not at
    // a later comparison.
    void putFile(const std::string& relative, const std::string& content) {
        FILE* f = fopen(at(relative).c_str(), "wb");
        ASSERT_NE(nullptr, f) << relative;
        ASSERT_EQ(content.size(), fwrite(content.data(), 1, content.size(), f));
        ASSERT_EQ(0, fclose(f));
    }
    void putDir(const std::string& relative) {
        ASSERT_EQ(0, mkdir(at(relative).c_str(), 0755)) << relative;
    }
    // symlink stores the target as given, so a relative target resolves from the link's own
    // folder, not from root.
    void putLink(const std::string& target, const std::string& relative) {
        ASSERT_EQ(0, symlink(target.c_str(), at(relative).c_str())) << relative;
    }
    // A file that cannot be opened reads as "<missing>". Tests compare against this text to show
    // that a call created nothing.
    std::string readAll(const std::string& relative) const {
        std::string content;
        FILE* f = fopen(at(relative).c_str(), "rb");
        if (f == nullptr) return "<missing>";
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) content.append(chunk, n);
        fclose(f);
        return content;
    }
    // lstat does not follow the last name, so a dangling link counts as present.
    bool exists(const std::string& relative) const {
        struct stat st;
        return lstat(at(relative).c_str(), &st) == 0;
    }

    std::string root;
};

// Takes its argument by value and sorts the copy, so listings in directory order can be compared
// with fixed lists.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileOps, PathTypeClassifiesAndIgnoresTrailingSlashes) {
    putDir("dir");
    putFile("file", "12345");
    // An absolute target, so the link resolves wherever it is read from.
    putLink(at("file"), "link_to_file");
    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    struct Case {
        const char* label;
        std::string path;
        int want;
        int64_t wantSize;  // for regular files
    };
    const Case kCases[] = {
        {"directory", at("dir"), kPathDirectory, 0},
        {"directory with a trailing slash", at("dir/"), kPathDirectory, 0},
        {"directory with several trailing slashes", at("dir///"), kPathDirectory, 0},
        {"the root", "/", kPathDirectory, 0},
        {"regular file with its size", at("file"), kPathRegularFile, 5},
        {"regular file written with a trailing slash", at("file/"), kPathRegularFile, 5},
        {"symlink to a file is followed", at("link_to_file"), kPathRegularFile, 5},
        {"missing path", at("missing"), kPathUnusable, 0},
        {"neither directory nor file", at("fifo"), kPathUnusable, 0},
        {"empty path", "", kPathUnusable, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Starts at -7 so that a call which left the size unset would fail the size check.
        int64_t size = -7;
        EXPECT_EQ(c.want, pathType(c.path.c_str(), &size));
        if (c.want == kPathRegularFile) {
            EXPECT_EQ(c.wantSize, size);
        }
        // The same classification must come back when no size pointer is passed.
        EXPECT_EQ(c.want, pathType(c.path.c_str()));  // the size is optional
    }
    EXPECT_EQ(kPathUnusable, pathType(nullptr));
}

TEST_F(FileOps, DirectoryAndAccessTests) {
    putDir("dir");
    putFile("file", "x");
    // A link to a folder, which all three checks below must follow.
    putLink(at("dir"), "link_to_dir");
    struct Case {
        const char* label;
        std::string path;
        bool isDir, readableDir, exists;
    };
    const Case kCases[] = {
        {"directory", at("dir"), true, true, true},
        {"directory with a trailing slash", at("dir/"), true, true, true},
        {"symlink to a directory", at("link_to_dir"), true, true, true},
        {"regular file", at("file"), false, false, true},
        {"missing path", at("missing"), false, false, false},
        {"empty path", "", false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.isDir, isDirectory(c.path.c_str()));
        EXPECT_EQ(c.readableDir, isReadableDirectory(c.path.c_str()));
        EXPECT_EQ(c.exists, canAccess(c.path.c_str(), false, false));
        // canAccess must agree with existence for both flag pairs, since everything under root
        // belongs to the user running the test.
        EXPECT_EQ(c.exists, canAccess(c.path.c_str(), true, true));
    }
    EXPECT_FALSE(isDirectory(nullptr));
    EXPECT_FALSE(isReadableDirectory(nullptr));
    EXPECT_FALSE(canAccess(nullptr, true, false));
}

TEST_F(FileOps, FileInfoReportsSizeTimesAndKind) {
    putFile("file", "hello");
    // Both arguments are 1000000000. The test then reads the size, mtime and kind back through
    // both the path and an open stream.
    ASSERT_TRUE(setFileTimes(at("file").c_str(), 1000000000, 1000000000));
    FileInfo byPath;
    ASSERT_TRUE(fileInfo(at("file").c_str(), &byPath));
    EXPECT_EQ(5, byPath.sizeBytes);
    EXPECT_EQ(1000000000, byPath.mtimeSec);
    EXPECT_GE(byPath.ctimeSec, nowSeconds() - 60);  // status change is the setFileTimes call
    EXPECT_TRUE(modeIsRegular(byPath.mode));
    EXPECT_FALSE(modeIsDirectory(byPath.mode));

    // Opened by a second route, so the stream-based fileInfoOpen can be checked against the
    // path-based result.
    ZK_MFile open;
    ASSERT_TRUE(open.open(at("file").c_str(), "rb"));
    FileInfo byStream;
    ASSERT_TRUE(fileInfoOpen(open.handle(), &byStream));
    EXPECT_EQ(byPath.sizeBytes, byStream.sizeBytes);
    EXPECT_EQ(byPath.mtimeSec, byStream.mtimeSec);

    FileInfo dir;
    ASSERT_TRUE(fileInfo(root.c_str(), &dir));
    EXPECT_TRUE(modeIsDirectory(dir.mode));

    // A null output pointer still reports success for a path that exists.
    EXPECT_TRUE(fileInfo(at("file").c_str(), nullptr));
    EXPECT_FALSE(fileInfo(at("missing").c_str(), &dir));
    EXPECT_FALSE(fileInfo(nullptr, &dir));
    EXPECT_FALSE(fileInfoOpen(nullptr, &dir));
    // An invalid descriptor fails rather than reporting stale data.
    EXPECT_FALSE(fileInfoFd(-1, &dir));
}

TEST_F(FileOps, SetFileTimesUsesNowForMissingValues) {
    putFile("file", "x");
    const std::string path = at("file");
    // The first argument is the modification time: mtime reads back as 1200000000 below.
    ASSERT_TRUE(setFileTimes(path.c_str(), 1200000000, 1100000000));
    FileInfo info;

    // The IfGiven form treats 0 as not given, so with both zero mtime stays at 1200000000.
    ASSERT_TRUE(setFileTimesIfGiven(path.c_str(), 0, 0));  // nothing given: untouched
    ASSERT_TRUE(fileInfo(path.c_str(), &info));
    EXPECT_EQ(1200000000, info.mtimeSec);

    ASSERT_TRUE(setFileTimesIfGiven(path.c_str(), 1300000000, 0));
    ASSERT_TRUE(fileInfo(path.c_str(), &info));
    EXPECT_EQ(1300000000, info.mtimeSec);

    const time_t before = nowSeconds();
    // setFileTimes puts the current time in place of the 0. The readings taken before and after
    // the call bound the stored mtime.
    ASSERT_TRUE(setFileTimes(path.c_str(), 0, -5));
    ASSERT_TRUE(fileInfo(path.c_str(), &info));
    EXPECT_GE(info.mtimeSec, before);
    EXPECT_LE(info.mtimeSec, nowSeconds());

    // A path that does not exist makes both forms fail.
    EXPECT_FALSE(setFileTimes(at("missing").c_str(), 1, 1));
    EXPECT_FALSE(setFileTimesIfGiven(at("missing").c_str(), 1, 1));
}

TEST_F(FileOps, TruncateToSetsTheLength) {
    struct Case {
        const char* label;
        std::string path;
        const char* initial;  // null: the file does not exist beforehand
        int64_t length;
        bool ok;
        int64_t wantSize;
    };
    const Case kCases[] = {
        {"zero empties a file", at("a"), "some content", 0, true, 0},
        {"a negative length empties it too", at("b"), "some content", -3, true, 0},
        {"a positive length sets the size", at("c"), "some content", 4096, true, 4096},
        {"a missing file is created", at("d"), nullptr, 10, true, 10},
        {"a missing directory fails", at("nodir/e"), nullptr, 0, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Strips "root/" from the absolute path to get the relative name that putFile expects.
        if (c.initial != nullptr) putFile(c.path.substr(root.size() + 1), c.initial);
        EXPECT_EQ(c.ok, truncateTo(c.path.c_str(), c.length));
        // A refused call has no file to measure.
        if (!c.ok) continue;
        int64_t size = -1;
        EXPECT_EQ(kPathRegularFile, pathType(c.path.c_str(), &size));
        EXPECT_EQ(c.wantSize, size);
    }
    // Case "c" held 12 bytes of text and was set to 4096. Every byte reads as zero, so truncateTo
    // drops the old content before extending rather than only changing the length.
    EXPECT_EQ(std::string(4096, '\0'), readAll("c"));  // the old bytes are gone
}

TEST_F(FileOps, SizesAndOffsetsBeyondFourGibibytes) {
    // 5 * 2^30 + 3 = 5368709123 bytes, above what 32 bits can hold. truncateTo extends the file to
    // this size without writing data.
    const int64_t big = 5 * kGiB + 3;
    const std::string path = at("sparse");
    ASSERT_TRUE(truncateTo(path.c_str(), big));

    int64_t size = 0;
    EXPECT_EQ(kPathRegularFile, pathType(path.c_str(), &size));
    EXPECT_EQ(big, size);
    FileInfo info;
    ASSERT_TRUE(fileInfo(path.c_str(), &info));
    EXPECT_EQ(big, info.sizeBytes);

    ZK_MFile file;
    ASSERT_TRUE(file.open(path.c_str(), "r+b"));
    // 4 * 2^30 + 1 = 4294967297, one past 2^32, which a 32-bit offset would wrap to 1.
    ASSERT_TRUE(seek(file.handle(), 4 * kGiB + 1, SEEK_SET));
    EXPECT_EQ(big, fileLength(file.handle()));
    EXPECT_EQ(4 * kGiB + 1, tell(file.handle()));  // fileLength put the position back
    // A single byte at that offset, flushed so that a separate descriptor can read it below.
    ASSERT_EQ(1u, writeItems("Z", 1, 1, file.handle()));
    ASSERT_TRUE(flush(file.handle()));

    // Read without write, so the descriptor is opened read-only.
    const int fd = openRaw(path.c_str(), O_RDONLY, true, false);
    ASSERT_GE(fd, 0);
    // seekRaw returns the new offset, which must also survive past 2^32.
    EXPECT_EQ(4 * kGiB + 1, seekRaw(fd, 4 * kGiB + 1, SEEK_SET));
    char got = 0;
    EXPECT_EQ(1, readRetry(fd, &got, 1));
    EXPECT_EQ('Z', got);
    EXPECT_TRUE(closeRaw(fd));
}

TEST_F(FileOps, OpenRawChoosesTheAccessModeAndClosesOnExec) {
    struct Case {
        const char* label;
        int flags;
        bool read, write;
        int wantAccess;
    };
    // The read and write flags decide the access mode. For example, O_CREAT | O_RDONLY with write
    // alone gives O_WRONLY, so the mode in the flags is replaced.
    const Case kCases[] = {
        {"read and write", O_CREAT, true, true, O_RDWR},
        {"write alone", O_CREAT, false, true, O_WRONLY},
        {"read alone keeps the flags", O_CREAT | O_RDONLY, true, false, O_RDONLY},
        {"write replaces a conflicting access mode", O_CREAT | O_RDONLY, false, true, O_WRONLY},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const int fd = openRaw(at("raw").c_str(), c.flags, c.read, c.write);
        ASSERT_GE(fd, 0);
        // O_ACCMODE isolates the access mode from the other status flags.
        EXPECT_EQ(c.wantAccess, fcntl(fd, F_GETFL) & O_ACCMODE);
        // Each descriptor from openRaw must carry FD_CLOEXEC.
        EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(closeRaw(fd));
    }
    // A missing parent folder makes the create fail with -1.
    EXPECT_EQ(-1, openRaw(at("nodir/raw").c_str(), O_CREAT, true, true));
    EXPECT_FALSE(closeRaw(-1));

    FILE* stream = openFile(at("stream").c_str(), "wb");
    ASSERT_NE(nullptr, stream);
    // descriptorOf gives the stream's descriptor, which openFile must also mark close-on-exec.
    EXPECT_NE(0, fcntl(descriptorOf(stream), F_GETFD) & FD_CLOEXEC);
    fclose(stream);
    EXPECT_EQ(nullptr, openFile(at("stream").c_str(), "rbrbrbrbrbrbrbrb"));  // bogus mode
}

// A stream opened for a transfer starts where the transfer resumes; an upload keeps
// the bytes before its offset and replaces the rest, and never resumes past the end.
TEST_F(FileOps, TransferOpenStartsAtTheOffsetAndCutsUploadsThere) {
    struct Case {
        const char* label;
        TransferOpen how;
        int64_t offset;
        bool existing;  // "f" holds "0123456789" before the open
        bool opened;
        const char* want;  // write and append: the file afterwards; read: what is read
    };
    const Case kCases[] = {
        {"read from the start", kTransferRead, 0, true, true, "0123456789"},
        {"read from an offset", kTransferRead, 4, true, true, "456789"},
        {"read past the end reads nothing", kTransferRead, 12, true, true, ""},
        {"read a missing file", kTransferRead, 0, false, false, "<missing>"},
        {"write replaces the whole file", kTransferWrite, 0, true, true, "ab"},
        {"write creates a missing file", kTransferWrite, 0, false, true, "ab"},
        {"resume keeps the bytes before the offset", kTransferWrite, 4, true, true, "0123ab"},
        {"resume exactly at the end", kTransferWrite, 10, true, true, "0123456789ab"},
        {"resume past the end is refused", kTransferWrite, 11, true, false, "0123456789"},
        {"resume of a missing file is refused", kTransferWrite, 4, false, false, "<missing>"},
        {"append ignores the offset", kTransferAppend, 3, true, true, "0123456789ab"},
        {"append creates a missing file", kTransferAppend, 0, false, true, "ab"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        (void)unlink(at("f").c_str());
        if (c.existing) putFile("f", "0123456789");
        // Example: write at offset 4 over "0123456789" keeps "0123", and writing "ab" gives
        // "0123ab". Offset 11 is past the 10-byte length, so the open is refused and the file is
        // left as it was.
        FILE* file = openTransferFile(at("f").c_str(), c.how, c.offset);
        ASSERT_EQ(c.opened, file != nullptr);
        // A refused open must leave the file as it was, or leave it absent.
        if (file == nullptr) {
            EXPECT_EQ(c.want, readAll("f"));
            continue;
        }
        EXPECT_NE(0, fcntl(descriptorOf(file), F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(0, fcntl(descriptorOf(file), F_GETFL) & O_NONBLOCK);  // blocking again
        if (c.how == kTransferRead) {
            // 16 bytes of room against at most 10 in the file, so one fread returns everything
            // after the offset.
            char got[16] = {};
            const size_t n = fread(got, 1, sizeof(got), file);
            EXPECT_EQ(c.want, std::string(got, n));
            EXPECT_TRUE(closeFile(file));
            continue;
        }
        // The stream is positioned at the offset, so "ab" lands where the expected text shows.
        EXPECT_EQ(2u, fwrite("ab", 1, 2, file));
        EXPECT_TRUE(closeFile(file));
        EXPECT_EQ(c.want, readAll("f"));
    }
}

// Opens both ends of a FIFO once `ms` have passed unless the test is done first, so
// that an open waiting for a peer comes back (and the test fails) instead of hanging.
class FifoRelease {
public:
    // The thread polls every 5 ms until the test is done or the deadline passes. An O_RDWR open of
    // a FIFO counts as both a reader and a writer, so a blocked open of either end elsewhere can
    // complete.
    FifoRelease(const std::string& path, uint64_t ms)
        : thread([this, path, ms] {
              const uint64_t deadline = monotonicMs() + ms;
              while (!done.load() && monotonicMs() < deadline) sleepMs(5);
              if (!done.load()) peer = open(path.c_str(), O_RDWR | O_NONBLOCK);
          }) {}
    // done is set before the join, so the thread ends within one poll when the test finishes
    // early. The peer is closed only if the thread opened it.
    ~FifoRelease() {
        done.store(true);
        thread.join();
        if (peer >= 0) close(peer);
    }

private:
    // Written by the test thread and read by the helper, hence atomic.
    std::atomic<bool> done{false};
    // Written only by the helper thread. It is read after the join, which orders the two accesses.
    int peer = -1;
    // Declared last: members initialise in declaration order, so the thread starts only after done
    // and peer are set up.
    std::thread thread;
};

// A FIFO planted where a client reads or writes would hold the open (and the thread of
// that client's session) until some peer turned up; a directory is no file either.
TEST_F(FileOps, TransferOpenRefusesAnythingButARegularFileWithoutWaiting) {
    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    putDir("dir");
    struct Case {
        const char* label;
        TransferOpen how;
        int64_t offset;
    };
    const Case kCases[] = {
        {"download", kTransferRead, 0},
        {"upload", kTransferWrite, 0},
        {"resumed upload", kTransferWrite, 1},
        {"append", kTransferAppend, 0},
    };
    // The same refusals are checked for a FIFO and for a folder. For the folder the release thread
    // is harmless.
    for (const char* name : {"fifo", "dir"}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.label << " of " << name);
            // One release per case, so an open that waits on the FIFO is freed after 3000 ms and
            // fails the expectation instead of hanging the test.
            FifoRelease release(at("fifo"), 3000);
            FILE* file = openTransferFile(at(name).c_str(), c.how, c.offset);
            EXPECT_EQ(nullptr, file);
            if (file != nullptr) (void)closeFile(file);
        }
        // The trace holds until the end of the loop body and covers the read-only open below.
        SCOPED_TRACE(testing::Message() << "read-only open of " << name);
        FifoRelease release(at("fifo"), 3000);
        const int fd = openReadOnly(at(name).c_str());
        EXPECT_EQ(-1, fd);
        if (fd >= 0) (void)closeRaw(fd);
    }
    putFile("plain", "x");
    // On a regular file openReadOnly succeeds, and its descriptor must be blocking.
    const int fd = openReadOnly(at("plain").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(closeRaw(fd));
}

// An empty handler whose only effect is to interrupt a blocked call. SIGUSR1's default action
// would end the process.
void ignoreSignal(int) {}

// Interrupts a thread with a handler installed without SA_RESTART, so that its
// blocking writes end early with a part written or with EINTR.
class Interrupter {
public:
    explicit Interrupter(pthread_t victim) : victim(victim) {
        // Zero-initialised, so sa_flags lacks SA_RESTART and a blocked write returns early with a
        // partial count or EINTR. The previous action is saved for the destructor.
        struct sigaction action = {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous);
        // Signals the victim roughly every millisecond until stop is set.
        thread = std::thread([this] {
            while (!stop.load()) {
                pthread_kill(this->victim, SIGUSR1);
                sleepMs(1);
            }
        });
    }
    // The old action is restored only after the join, so no signal is sent once SIGUSR1 has its
    // previous handling back.
    ~Interrupter() {
        stop.store(true);
        thread.join();
        sigaction(SIGUSR1, &previous, nullptr);
    }

private:
    pthread_t victim;
    struct sigaction previous = {};
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(FileOps, WriteRetryDeliversEverythingDespiteInterruptions) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    // 4 << 20 = 4194304 bytes, far more than a pipe holds, so the writer blocks many times.
    std::string sent(4 << 20, '\0');
    // The pattern repeats every 251 bytes. A chunk lost or repeated at a point that is not a
    // multiple of 251 changes the received bytes.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 % 251);

    // A slow reader keeps the pipe full, so the writer blocks and gets interrupted.
    std::string received;
    // Runs until readRetry returns 0, which happens only after the write end is closed below.
    std::thread reader([&] {
        char chunk[1000];
        int64_t n;
        while ((n = readRetry(pipeFds[0], chunk, sizeof(chunk))) > 0) {
            received.append(chunk, static_cast<size_t>(n));
        }
    });
    int64_t written;
    {
        // Scoped to the write alone, so signalling stops before the pipe is closed and the reader
        // is joined.
        Interrupter interrupter(pthread_self());
        written = writeRetry(pipeFds[1], sent.data(), sent.size());
    }
    EXPECT_TRUE(closeRaw(pipeFds[1]));
    reader.join();
    EXPECT_TRUE(closeRaw(pipeFds[0]));
    // writeRetry must report the full length despite the partial writes and EINTR returns it met.
    EXPECT_EQ(static_cast<int64_t>(sent.size()), written);
    EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";

    char byte = 'x';
    // An invalid descriptor gives -1 for both calls.
    EXPECT_EQ(-1, writeRetry(-1, &byte, 1));
    EXPECT_EQ(-1, readRetry(-1, &byte, 1));
}

TEST_F(FileOps, AppendToFileCreatesOrExtendsAndNeverTruncates) {
    EXPECT_TRUE(appendToFile(at("log").c_str(), "first\r\n"));
    EXPECT_TRUE(appendToFile(at("log").c_str(), "second\r\n"));
    EXPECT_EQ("first\r\nsecond\r\n", readAll("log"));
    // The umask can only be read by setting it, so it is set to 0 and then put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(0, stat(at("log").c_str(), &st));
    // A new file is created with 0644 filtered by the umask. With umask 022 the mode stays 0644.
    EXPECT_EQ(0644u & ~mask, st.st_mode & 0777u);

    putFile("kept", "old");
    EXPECT_TRUE(appendToFile(at("kept").c_str(), ""));  // nothing to add: content stays
    EXPECT_EQ("old", readAll("kept"));

    EXPECT_FALSE(appendToFile(at("nodir/log").c_str(), "x"));
    // appendToFile does not create missing folders.
    EXPECT_FALSE(exists("nodir"));
    EXPECT_FALSE(appendToFile(nullptr, "x"));
}

TEST_F(FileOps, MakeDirsRules) {
    putFile("plainfile", "x");
    // Absolute paths of exactly 254 and 255 characters.
    const std::string fits = at(std::string(254 - root.size() - 1, 'k'));
    const std::string tooLong = at(std::string(255 - root.size() - 1, 'l'));
    struct Case {
        const char* label;
        std::string path;
        bool ok;
        const char* absent;  // a directory the call must not have created, or null
    };
    // The repeated-separator cases fail without creating their first level, so the path is checked
    // before any folder is made.
    const Case kCases[] = {
        {"nested missing levels are all created", at("a/b/c"), true, nullptr},
        {"a trailing separator is accepted", at("t/u/"), true, nullptr},
        {"an existing directory needs nothing", root, true, nullptr},
        {"an existing readable file counts as present", at("plainfile"), true, nullptr},
        {"an existing relative path", ".", true, nullptr},
        {"a missing relative path", "zk_no_such_relative_dir/sub", false, nullptr},
        {"two slashes in a row", at("d//e"), false, "d"},
        {"two backslashes in a row", at("f\\\\g"), false, "f"},
        {"a slash then a backslash", at("h/\\i"), false, "h"},
        {"254 characters", fits, true, nullptr},
        {"255 characters", tooLong, false, nullptr},
        {"a parent that is a file", at("plainfile/sub"), false, nullptr},
        {"the empty path", "", false, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.ok, makeDirs(c.path.c_str(), 0755));
        if (c.ok) {
            // Each accepted path must be readable afterwards, including the existing file case.
            EXPECT_TRUE(canAccess(c.path.c_str(), true, false));
        }
        if (c.absent != nullptr) {
            EXPECT_FALSE(exists(c.absent));
        }
    }
    EXPECT_TRUE(isDirectory(at("a/b/c").c_str()));
    EXPECT_FALSE(exists("zk_no_such_relative_dir"));
    // The 255-character path fails without leaving any folder behind.
    EXPECT_FALSE(exists(tooLong.substr(root.size() + 1)));
    EXPECT_FALSE(makeDirs(nullptr, 0755));
}

TEST_F(FileOps, MakeDirCreatesOneLevel) {
    struct Case {
        const char* label;
        std::string path;
        bool ok;
    };
    // Unlike makeDirs, makeDir reports an existing folder as a failure, while the empty path and
    // "/" count as done.
    const Case kCases[] = {
        {"empty path needs nothing", "", true},
        {"the root needs nothing", "/", true},
        {"a new directory", at("new"), true},
        {"the same again exists already", at("new"), false},
        {"a missing parent", at("missing/new"), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.ok, makeDir(c.path.c_str(), 0755));
    }
    EXPECT_TRUE(isDirectory(at("new").c_str()));
}

TEST_F(FileOps, DeleteTreeAcceptsOnlyAbsolutePathsBelowTheRoot) {
    struct Case {
        const char* label;
        const char* path;
        bool ok;
    };
    // Accepted paths are absolute, with at least one name below "/" and no "." or ".." component.
    // Names that merely contain dots pass.
    const Case kCases[] = {
        {"a plain absolute path", "/tmp/x", true},
        {"with a trailing slash", "/tmp/x/", true},
        {"a dot inside a name", "/tmp/x.y/.hidden", true},
        {"the root", "/", false},
        {"the root spelled with two slashes", "//", false},
        {"a dot component", "/.", false},
        {"a dot-dot component", "/tmp/..", false},
        {"dot-dot in the middle", "/tmp/../etc", false},
        {"a relative path", "tmp/x", false},
        {"the empty path", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.ok, isDeletableTreePath(c.path));
    }
    EXPECT_FALSE(isDeletableTreePath(nullptr));
}

TEST_F(FileOps, DeleteTreeRefusesWithoutTouchingAnything) {
    putDir("victim");
    putFile("victim/keep", "data");
    putLink(at("victim"), "link_to_victim");
    // Working from root, the relative "victim" resolves to a real folder, so a wrong acceptance
    // would delete it.
    ASSERT_EQ(0, chdir(root.c_str()));
    // Paths that resolve to a real directory, so a wrong acceptance would show.
    const std::string kRefused[] = {
        "victim",              // relative
        at("victim/.."),       // resolves to the test directory
        at("./victim"),        // a dot component
        at("link_to_victim"),  // a symlink given as the tree
        at("victim/keep"),     // not a directory
    };
    for (const std::string& path : kRefused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(deleteTree(path.c_str(), nullptr));
    }
    // Back to "/" before the checks, so TearDown does not remove the process's working folder.
    ASSERT_EQ(0, chdir("/"));
    EXPECT_EQ("data", readAll("victim/keep"));
    EXPECT_TRUE(exists("link_to_victim"));

    // The root itself: a stop flag already set backs up the refusal, so a fault here
    // cannot cost more than a failed test.
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(deleteTree("/", &stopped));
    EXPECT_FALSE(deleteTree("//", &stopped));
    EXPECT_FALSE(deleteTree(nullptr, nullptr));
}

TEST_F(FileOps, DeleteTreeRemovesLinksButNotWhatTheyPointTo) {
    putDir("outside");
    putDir("outside/inner");
    putFile("outside/inner/kept", "outside data");
    putDir("tree");
    putDir("tree/a");
    putDir("tree/a/b");
    putDir("tree/.hidden_dir");
    putFile("tree/f", "1");
    putFile("tree/a/b/deep", "2");
    putFile("tree/.hidden_file", "3");
    putLink(at("outside"), "tree/link_to_dir");
    putLink(at("outside/inner/kept"), "tree/a/link_to_file");
    putLink(at("outside/inner"), "tree/a/b/link_to_inner");
    putLink(at("nowhere"), "tree/dangling");
    ASSERT_EQ(0, mkfifo(at("tree/fifo").c_str(), 0600));

    // Given with a trailing slash, the links must be removed as links and the FIFO removed as
    // well.
    EXPECT_TRUE(deleteTree((at("tree") + "/").c_str(), nullptr));
    EXPECT_FALSE(exists("tree"));
    // Three links led into "outside" and none was followed, so its contents survive.
    EXPECT_EQ("outside data", readAll("outside/inner/kept"));
    EXPECT_TRUE(isDirectory(at("outside/inner").c_str()));
}

TEST_F(FileOps, DeleteTreeStopsWhenAsked) {
    putDir("tree");
    putDir("tree/sub");
    putFile("tree/sub/f", "x");
    putFile("tree/g", "y");
    // Set before the call, so deleteTree gives up at once and leaves every file in place.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(deleteTree(at("tree").c_str(), &stop));
    EXPECT_EQ("x", readAll("tree/sub/f"));
    EXPECT_EQ("y", readAll("tree/g"));

    stop.store(false);
    EXPECT_TRUE(deleteTree(at("tree").c_str(), &stop));
    EXPECT_FALSE(exists("tree"));
    // After the full removal nothing is left, and deleting again fails.
    EXPECT_FALSE(deleteTree(at("tree").c_str(), &stop));  // nothing left to remove
}

// The layout the listing tests share: two directories, three files, and entries of
// other kinds that are never listed.
class ListedDir : public FileOps {
protected:
    // Adds two folders, three files with two hidden names, two links and a FIFO. The listing tests
    // expect the links and the FIFO to be left out.
    void SetUp() override {
        FileOps::SetUp();
        putDir("d1");
        putDir(".hidden_dir");
        putFile("f1", "abc");
        putFile(".hidden_file", "12345");
        putFile("empty", "");
        putLink(at("f1"), "link_to_file");
        putLink(at("d1"), "link_to_dir");
        ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    }
};

TEST_F(ListedDir, ListsDirectoriesAndRegularFilesOnly) {
    struct Case {
        const char* label;
        bool skipHidden;
        std::vector<std::string> dirs;
        std::map<std::string, int64_t> files;
    };
    const Case kCases[] = {
        {"hidden names skipped", true, {"d1"}, {{"empty", 0}, {"f1", 3}}},
        {"hidden names listed",
         false,
         {".hidden_dir", "d1"},
         {{".hidden_file", 5}, {"empty", 0}, {"f1", 3}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // dirs and sizes start with stale entries. The expected results show the listing replaces
        // their contents rather than appending.
        std::vector<std::string> dirs = {"stale"};
        std::vector<std::string> files;
        std::vector<int64_t> sizes = {99};
        ASSERT_TRUE(listDirectory(root.c_str(), &dirs, &files, &sizes, c.skipHidden));
        EXPECT_EQ(c.dirs, sorted(dirs));
        ASSERT_EQ(files.size(), sizes.size());
        std::map<std::string, int64_t> listed;
        // files and sizes are parallel, so index i pairs a name with its size.
        for (size_t i = 0; i < files.size(); ++i) listed[files[i]] = sizes[i];
        EXPECT_EQ(c.files, listed);
        // The map would hide a duplicate name, so the counts are compared as well.
        EXPECT_EQ(c.files.size(), files.size());  // no name twice
    }
}

TEST_F(ListedDir, ListsTimesAndAcceptsMissingOutputs) {
    ASSERT_TRUE(setFileTimes(at("f1").c_str(), 1100000000, 0));
    ASSERT_TRUE(setFileTimes(at("empty").c_str(), 1200000000, 0));
    ASSERT_TRUE(setFileTimes(at("d1").c_str(), 1300000000, 0));
    std::vector<std::string> dirs, files;
    std::vector<int64_t> sizes, mtimes, dirMtimes;
    // mtimes runs parallel to files and dirMtimes parallel to dirs.
    ASSERT_TRUE(listDirectoryTimes(root.c_str(), &dirs, &files, &sizes, &mtimes, true, &dirMtimes));
    ASSERT_EQ(2u, files.size());
    ASSERT_EQ(2u, mtimes.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i] == "f1" ? 1100000000 : 1200000000, mtimes[i]) << files[i];
    }
    ASSERT_EQ(std::vector<std::string>{"d1"}, dirs);
    EXPECT_EQ(std::vector<int64_t>{1300000000}, dirMtimes);

    // Null outputs are skipped, and the files list is still filled.
    ASSERT_TRUE(listDirectory(root.c_str(), nullptr, &files, nullptr, true));
    EXPECT_EQ((std::vector<std::string>{"empty", "f1"}), sorted(files));
}

TEST_F(ListedDir, ListsIntoOneNameListWithDirectoriesMarked) {
    ASSERT_TRUE(setFileTimes(at("f1").c_str(), 1100000000, 0));
    ASSERT_TRUE(setFileTimes(at("empty").c_str(), 1200000000, 0));
    ASSERT_TRUE(setFileTimes(at("d1").c_str(), 1300000000, 0));
    ZK_MultiString names;
    // An entry already in the list, to show that the listing appends after it.
    ASSERT_TRUE(names.append("kept", 0));
    std::vector<int64_t> sizes = {42}, mtimes;
    ASSERT_TRUE(listDirectoryInto(root.c_str(), &names, &sizes, &mtimes, true));
    ASSERT_EQ(sizes.size(), mtimes.size());
    // One more name than sizes, because of the "kept" entry added before the call.
    EXPECT_EQ(sizes.size() + 1, names.count());

    names.rewind();
    EXPECT_STREQ("kept", names.next());  // what the list held before stays in front
    std::map<std::string, std::pair<int64_t, int64_t>> listed;  // name -> size, mtime
    // Names after "kept" pair by index with sizes and mtimes.
    for (size_t i = 0; i < sizes.size(); ++i) listed[names.next()] = {sizes[i], mtimes[i]};
    // After the last entry next returns kEndText.
    EXPECT_STREQ(ZK_MultiString::kEndText, names.next());
    const std::map<std::string, std::pair<int64_t, int64_t>> kWant = {
        {"d1", {kListedDirectory, 1300000000}},
        {"f1", {3, 1100000000}},
        {"empty", {0, 1200000000}},
    };
    EXPECT_EQ(kWant, listed);

    // A failed listing clears sizes and mtimes.
    EXPECT_FALSE(listDirectoryInto(at("missing").c_str(), &names, &sizes, &mtimes, true));
    EXPECT_TRUE(sizes.empty() && mtimes.empty());
    // A null name list makes the call fail.
    EXPECT_FALSE(listDirectoryInto(root.c_str(), nullptr, &sizes, &mtimes, true));
}

TEST_F(ListedDir, FailsForWhatIsNotADirectory) {
    std::vector<std::string> dirs = {"stale"}, files = {"stale"};
    std::vector<int64_t> sizes = {1};
    EXPECT_FALSE(listDirectory(at("missing").c_str(), &dirs, &files, &sizes, false));
    // As with listDirectoryInto, a failure clears every output list.
    EXPECT_TRUE(dirs.empty() && files.empty() && sizes.empty());
    EXPECT_FALSE(listDirectory(at("f1").c_str(), &dirs, &files, &sizes, false));
    EXPECT_FALSE(listDirectory(nullptr, &dirs, &files, &sizes, false));
}

TEST_F(FileOps, FileLengthKeepsThePosition) {
    putFile("file", "0123456789");
    ZK_MFile file;
    ASSERT_TRUE(file.open(at("file").c_str(), "rb"));
    ASSERT_TRUE(seek(file.handle(), 3, SEEK_SET));
    // fileLength returns the length and then puts the position back to 3, so the read below
    // continues with "345".
    EXPECT_EQ(10, fileLength(file.handle()));
    EXPECT_EQ(3, tell(file.handle()));
    char got[4] = {};
    EXPECT_EQ(3u, readItems(got, 1, 3, file.handle()));
    EXPECT_STREQ("345", got);
    EXPECT_EQ(-1, fileLength(nullptr));
}

TEST_F(FileOps, MFileOwnsOneStreamAtATime) {
    ZK_MFile file;
    // close reports false when no stream is open.
    EXPECT_FALSE(file.close());  // nothing open
    EXPECT_FALSE(file.open(at("missing/x").c_str(), "wb"));
    EXPECT_FALSE(file.isOpen());

    ASSERT_TRUE(file.open(at("first").c_str(), "wb"));
    ASSERT_EQ(5u, writeItems("first", 1, 5, file.handle()));
    // Reopening on an object that already holds a stream closes the old one first, which flushes
    // "first" to disk.
    ASSERT_TRUE(file.open(at("second").c_str(), "wb"));  // closes and flushes "first"
    EXPECT_EQ("first", readAll("first"));
    ASSERT_EQ(6u, writeItems("second", 1, 6, file.handle()));
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ("second", readAll("second"));
    EXPECT_FALSE(file.close());

    {
        ZK_MFile scoped;
        ASSERT_TRUE(scoped.open(at("third").c_str(), "wb"));
        ASSERT_EQ(5u, writeItems("third", 1, 5, scoped.handle()));
    }
    // Leaving the scope closes the stream, which flushes "third".
    EXPECT_EQ("third", readAll("third"));
}

TEST_F(FileOps, OwnDirectoriesEndInSlash) {
    std::string exeDir;
    ASSERT_TRUE(executableDirectory(&exeDir));
    ASSERT_FALSE(exeDir.empty());
    EXPECT_EQ('/', exeDir.front());
    EXPECT_EQ('/', exeDir.back());
    // The directory must end in '/' so that appending the program's own short name gives its file.
    EXPECT_EQ(kPathRegularFile, pathType((exeDir + program_invocation_short_name).c_str()));

    char saved[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
    putDir("cwd");
    putLink(at("cwd"), "link_to_cwd");
    // Entering through a link checks that currentDirectory gives the resolved path, not the link.
    ASSERT_EQ(0, chdir(at("link_to_cwd").c_str()));
    std::string cwd;
    const bool got = currentDirectory(&cwd);
    // The old folder is restored before any assert, so a failure does not leave the process inside
    // the temporary folder.
    ASSERT_EQ(0, chdir(saved));
    ASSERT_TRUE(got);
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, realpath(at("cwd").c_str(), resolved));
    EXPECT_EQ(std::string(resolved) + "/", cwd);
    EXPECT_FALSE(currentDirectory(nullptr));
}

TEST_F(FileOps, RenameAndRemoveReportTheOutcome) {
    putFile("file", "x");
    putDir("full");
    putFile("full/inner", "y");
    putDir("empty");
    EXPECT_TRUE(renamePath(at("file").c_str(), at("moved").c_str()));
    EXPECT_EQ("x", readAll("moved"));
    EXPECT_FALSE(renamePath(at("file").c_str(), at("again").c_str()));
    // removeDir refuses a folder that is not empty, and unlinkPath refuses a folder. removePath
    // accepts both a file and an empty folder.
    EXPECT_FALSE(removeDir(at("full").c_str()));    // not empty
    EXPECT_FALSE(unlinkPath(at("empty").c_str()));  // a directory
    EXPECT_TRUE(removeDir(at("empty").c_str()));
    EXPECT_TRUE(unlinkPath(at("moved").c_str()));
    EXPECT_TRUE(removePath(at("full/inner").c_str()));
    EXPECT_TRUE(removePath(at("full").c_str()));
    EXPECT_FALSE(exists("moved") || exists("empty") || exists("full"));
}

TEST_F(FileOps, EmptyTreeKeepsTheFolderAndWhatLinksPointTo) {
    putDir("outside");
    putFile("outside/kept", "outside data");
    putDir("tree");
    putDir("tree/a");
    putFile("tree/a/f", "1");
    putFile("tree/.hidden", "2");
    putLink(at("outside"), "tree/link_to_dir");
    // With the stop flag set, emptyTree fails and leaves the contents. After clearing it, the
    // folder stays and only its contents go.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(emptyTree(at("tree").c_str(), &stop));
    EXPECT_EQ("1", readAll("tree/a/f"));

    stop.store(false);
    EXPECT_TRUE(emptyTree(at("tree").c_str(), &stop));
    EXPECT_TRUE(isDirectory(at("tree").c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(at("tree")));
    EXPECT_EQ("outside data", readAll("outside/kept"));
    EXPECT_FALSE(emptyTree("/", nullptr));
    EXPECT_FALSE(emptyTree(at("missing").c_str(), nullptr));
    putLink(at("outside"), "link_as_root");
    // A link given as the root is refused rather than followed, so the target's contents survive.
    EXPECT_FALSE(emptyTree(at("link_as_root").c_str(), nullptr));  // never followed
    EXPECT_EQ("outside data", readAll("outside/kept"));
}

TEST_F(FileOps, RenameNoReplaceAndLinkNeverOverwrite) {
    putFile("a", "first");
    putFile("b", "second");
    // The target exists, so the rename is refused and both files keep their content.
    EXPECT_FALSE(renameNoReplace(at("a").c_str(), at("b").c_str()));
    EXPECT_EQ("first", readAll("a"));
    EXPECT_EQ("second", readAll("b"));
    EXPECT_TRUE(renameNoReplace(at("a").c_str(), at("c").c_str()));
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ("first", readAll("c"));

    // linkPath also refuses an existing name.
    EXPECT_FALSE(linkPath(at("c").c_str(), at("b").c_str()));
    EXPECT_EQ("second", readAll("b"));
    EXPECT_TRUE(linkPath(at("c").c_str(), at("d").c_str()));
    EXPECT_EQ("first", readAll("d"));

    const int fd = createNewFile(at("d").c_str());
    EXPECT_EQ(-1, fd);  // an existing name is refused
    EXPECT_EQ("first", readAll("d"));
    const int fresh = createNewFile(at("e").c_str());
    ASSERT_GE(fresh, 0);
    EXPECT_TRUE(syncFd(fresh));
    EXPECT_TRUE(closeRaw(fresh));
    EXPECT_TRUE(pathExists(at("e").c_str()));
    putLink(at("nowhere"), "dangling");
    // pathExists does not follow the last name: a dangling link exists while its target does not.
    EXPECT_TRUE(pathExists(at("dangling").c_str()));
    EXPECT_FALSE(pathExists(at("nowhere").c_str()));
}

// A served folder "root/in" with links planted by someone who can write there, and a
// secret file and folder beside it that must stay out of reach.
class Beneath : public FileOps {
protected:
    // The served folder "in" sits beside "out". Links leave it by absolute and relative targets,
    // to a folder and to a missing name, and others stay inside or climb only within "in".
    void SetUp() override {
        FileOps::SetUp();
        putDir("in");
        putDir("in/sub");
        putDir("out");
        putFile("in/file.txt", "inside");
        putFile("in/sub/deep.txt", "deep");
        putFile("out/secret.txt", "secret");
        putLink(at("out/secret.txt"), "in/abs_out");     // absolute, leaves
        putLink("../out/secret.txt", "in/rel_out");      // relative, leaves
        putLink(at("out"), "in/dir_out");                // a folder elsewhere
        putLink(at("out/none.txt"), "in/dangling_out");  // leaves to a missing name
        putLink("sub/deep.txt", "in/rel_in");            // stays inside
        putLink("../file.txt", "in/sub/up_in");          // climbs, but not above "in"
        putLink("sub", "in/dir_in");                     // a folder inside
    }
    std::string folder() const { return at("in"); }
};

struct BeneathCase {
    const char* rel;
    bool inside;  // resolves below the folder
    // The cases with a link on the way that openBeneath refuses must fail with EXDEV or ELOOP.
    bool linked;  // a link is on the way
};
// A name that does not exist yet counts as inside when its parent is reachable. "missing/new.txt"
// is not, since it has no folder to be created in.
constexpr BeneathCase kBeneathCases[] = {
    {"file.txt", true, false},
    {"sub/deep.txt", true, false},
    {"", true, false},  // the folder itself
    {".", true, false},
    {"new.txt", true, false},  // a name about to be created
    {"sub/new.txt", true, false},
    {"rel_in", true, true},
    {"sub/up_in", true, true},
    {"dir_in/deep.txt", true, true},
    {"abs_out", false, true},
    {"rel_out", false, true},
    {"dir_out/secret.txt", false, true},
    {"dir_out/new.txt", false, true},  // a creation in a folder elsewhere
    {"dir_out", false, true},
    {"dangling_out", false, true},
    {"../out/secret.txt", false, false},
    {"sub/../../out/secret.txt", false, false},
    {"missing/new.txt", false, false},  // no folder to create it in
};

TEST_F(Beneath, StaysBeneathFollowsOnlyLinksThatStayInside) {
    for (const BeneathCase& c : kBeneathCases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(c.inside, staysBeneath(folder().c_str(), c.rel));
    }
    // A root that does not exist, or a null relative name, gives false.
    EXPECT_FALSE(staysBeneath(at("nothing").c_str(), "file.txt"));
    EXPECT_FALSE(staysBeneath(folder().c_str(), nullptr));
}

// Writing with O_CREAT | O_TRUNC is the open a planted link would turn against a file
// elsewhere: each refused case must leave the secret as it was.
TEST_F(Beneath, OpenBeneathWritesOnlyInsideTheFolder) {
    for (const BeneathCase& c : kBeneathCases) {
        SCOPED_TRACE(c.rel);
        const std::string rel = c.rel;
        // The folder itself and names that resolve to folders are skipped, since opening a folder
        // for writing fails whether or not it is inside.
        if (rel.empty() || rel == "." || rel == "dir_in" || rel == "dir_out") continue;
        const int fd = openBeneath(folder().c_str(), c.rel, O_WRONLY | O_CREAT | O_TRUNC);
        EXPECT_EQ(c.inside, fd >= 0);
        if (fd >= 0) {
            EXPECT_TRUE(closeRaw(fd));
        } else if (c.linked) {
            // errno is read right after the failing openBeneath, since closeRaw runs only when the
            // open succeeded.
            EXPECT_TRUE(errno == EXDEV || errno == ELOOP) << errno;
        }
    }
    EXPECT_EQ("secret", readAll("out/secret.txt"));
    // A dangling link out must not create its missing target, and a folder link out must not
    // receive a new file.
    EXPECT_FALSE(pathExists(at("out/none.txt").c_str()));
    EXPECT_FALSE(pathExists(at("out/new.txt").c_str()));
}

TEST_F(Beneath, TransferOpenReadsThroughInsideLinksOnly) {
    FILE* in = openTransferFileBeneath(folder().c_str(), "dir_in/deep.txt", kTransferRead, 0);
    ASSERT_NE(nullptr, in);
    char text[8] = {};
    EXPECT_EQ(4u, readItems(text, 1, sizeof(text), in));
    EXPECT_STREQ("deep", text);
    EXPECT_TRUE(closeFile(in));
    EXPECT_EQ(nullptr, openTransferFileBeneath(folder().c_str(), "abs_out", kTransferRead, 0));
    // A folder is refused even when its link stays inside, since a transfer needs a file.
    EXPECT_EQ(nullptr, openTransferFileBeneath(folder().c_str(), "dir_in", kTransferRead, 0));
    FILE* out = openTransferFileBeneath(folder().c_str(), "file.txt", kTransferAppend, 0);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(2u, writeItems("++", 1, 2, out));
    EXPECT_TRUE(closeFile(out));
    // Append mode adds after the existing six bytes.
    EXPECT_EQ("inside++", readAll("in/file.txt"));
}

// The fallback for kernels without openat2 refuses every link, inside ones included,
// but still reaches plain names and never climbs.
TEST_F(Beneath, TheNoLinkWalkRefusesEveryLink) {
    for (const BeneathCase& c : kBeneathCases) {
        SCOPED_TRACE(c.rel);
        const std::string rel = c.rel;
        if (rel.empty() || rel == "." || rel == "dir_in" || rel == "dir_out") continue;
        const int fd = openBeneathNoLinks(folder().c_str(), c.rel, O_WRONLY | O_CREAT | O_TRUNC);
        // Only names that are inside with no link on the way succeed. For example, "rel_in" stays
        // inside but is still refused here.
        EXPECT_EQ(c.inside && !c.linked, fd >= 0);
        if (fd >= 0) {
            EXPECT_TRUE(closeRaw(fd));
        }
    }
    // A trailing slash with O_DIRECTORY opens the plain subfolder.
    const int dir = openBeneathNoLinks(folder().c_str(), "sub/", O_RDONLY | O_DIRECTORY);
    EXPECT_GE(dir, 0);
    if (dir >= 0) {
        EXPECT_TRUE(closeRaw(dir));
    }
    EXPECT_EQ("secret", readAll("out/secret.txt"));
}

// Creating, removing and renaming act in the folder of the last name reached beneath the
// root; the last name itself is never followed, so removing a planted link removes only
// the link.
TEST_F(Beneath, DirectoryChangesStayBeneathTheRoot) {
    const std::string in = folder();
    putDir("out/private");
    putFile("out/private/keep.txt", "keep");
    putDir("in/gone");
    putDir("in/gone/deeper");
    putFile("in/gone/deeper/x.txt", "x");
    putLink(at("out"), "in/gone/deeper/link_out");  // removed itself, never followed
    struct Case {
        const char* label;
        bool (*change)(const char* root, const char* a, const char* b);
        const char* a;
        const char* b;
        bool done;
    };
    // Captureless lambdas that convert to the shared three-argument function pointer. Their names
    // shadow the POSIX calls within this test.
    const auto mkdir = [](const char* r, const char* a, const char*) {
        return makeDirBeneath(r, a, 0700);
    };
    const auto unlink = [](const char* r, const char* a, const char*) {
        return unlinkBeneath(r, a);
    };
    const auto rmdir = [](const char* r, const char* a, const char*) {
        return removeDirBeneath(r, a);
    };
    const auto tree = [](const char* r, const char* a, const char*) {
        return deleteTreeBeneath(r, a, nullptr);
    };
    const auto rename = [](const char* r, const char* a, const char* b) {
        return renameNoReplaceBeneath(r, a, b);
    };
    // The cases run in order and build on each other. "rmdir" removes the "made" created by the
    // first case, while "dir_in/made" stays as in/sub/made. "rename inside" moves file.txt to
    // in/sub/moved.txt.
    const Case kCases[] = {
        {"mkdir", mkdir, "made", nullptr, true},
        {"mkdir in an inside link", mkdir, "dir_in/made", nullptr, true},
        {"mkdir through a link out", mkdir, "dir_out/made", nullptr, false},
        {"mkdir climbing out", mkdir, "../out/made", nullptr, false},
        {"mkdir of the root", mkdir, ".", nullptr, false},
        {"unlink through a link out", unlink, "dir_out/secret.txt", nullptr, false},
        {"unlink a planted link: only the link", unlink, "abs_out", nullptr, true},
        {"unlink an inside link", unlink, "rel_in", nullptr, true},
        {"rmdir a link to a folder out", rmdir, "dir_out", nullptr, false},
        {"rmdir", rmdir, "made", nullptr, true},
        {"tree through a link out", tree, "dir_out", nullptr, false},
        {"tree below a link out", tree, "dir_out/private", nullptr, false},
        {"tree climbing out", tree, "../out", nullptr, false},
        {"tree", tree, "gone", nullptr, true},
        {"rename out of the folder", rename, "file.txt", "dir_out/stolen.txt", false},
        {"rename in from outside", rename, "dir_out/secret.txt", "got.txt", false},
        {"rename onto a name", rename, "file.txt", "sub/deep.txt", false},
        {"rename inside", rename, "file.txt", "dir_in/moved.txt", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // "rename onto a name" fails because sub/deep.txt exists. "tree" removes link_out without
        // touching out/private.
        EXPECT_EQ(c.done, c.change(in.c_str(), c.a, c.b));
    }
    EXPECT_EQ("secret", readAll("out/secret.txt"));
    std::vector<std::string> outDirs;
    std::vector<std::string> outFiles;
    ASSERT_TRUE(listDirectory(at("out").c_str(), &outDirs, &outFiles, nullptr, false));
    EXPECT_EQ((std::vector<std::string>{"private"}), outDirs);
    EXPECT_EQ((std::vector<std::string>{"secret.txt"}), outFiles);
    EXPECT_EQ("keep", readAll("out/private/keep.txt"));
    EXPECT_FALSE(exists("in/gone"));
    EXPECT_EQ("deep", readAll("in/sub/deep.txt"));
    EXPECT_EQ("inside", readAll("in/sub/moved.txt"));
    EXPECT_TRUE(exists("in/sub/made"));
    EXPECT_FALSE(exists("in/abs_out"));
    // dir_out survives because rmdir and the tree removal refused it.
    EXPECT_TRUE(exists("in/dir_out"));
}

TEST_F(Beneath, ListingFollowsOnlyFolderLinksThatStayInside) {
    struct Case {
        const char* rel;
        bool listed;
        std::vector<std::string> files;
    };
    const Case kCases[] = {
        {"", true, {"file.txt"}},  // links are never listed as entries
        {"dir_in", true, {"deep.txt"}}, {"sub/", true, {"deep.txt"}},
        {"dir_out", false, {}},         {"../out", false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rel);
        std::vector<std::string> files;
        // The missing outputs are passed as null, and only the file names are compared.
        EXPECT_EQ(c.listed, listDirectoryTimesBeneath(folder().c_str(), c.rel, nullptr, &files,
                                                      nullptr, nullptr, false));
        EXPECT_EQ(c.files, files);
    }
}

TEST_F(Beneath, FileTimesAreSetOnlyInsideTheFolder) {
    constexpr int64_t kTime = 1600000000;
    struct Case {
        const char* rel;
        bool set;
        const char* changed;  // the real file whose time must now be kTime
    };
    // Through "rel_in" the time lands on in/sub/deep.txt, the file the link resolves to.
    const Case kCases[] = {
        {"rel_in", true, "in/sub/deep.txt"},
        {"sub", true, "in/sub"},
        {"abs_out", false, nullptr},
        {"dir_out/secret.txt", false, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(c.set, setFileTimesBeneath(folder().c_str(), c.rel, kTime, kTime));
        FileInfo info;
        if (c.changed != nullptr) {
            ASSERT_TRUE(fileInfo(at(c.changed).c_str(), &info));
            EXPECT_EQ(kTime, info.mtimeSec);
        }
    }
    FileInfo secret;
    ASSERT_TRUE(fileInfo(at("out/secret.txt").c_str(), &secret));
    // None of the refused cases reached the secret file.
    EXPECT_NE(kTime, secret.mtimeSec);
}

// The steps of the background copy and the push commands: information, existence and
// reads follow only links that stay inside; the last name of a creation, a rename or an
// existence test is never followed.
TEST_F(Beneath, CopyStepsReachOnlyInsideTheFolder) {
    struct Case {
        const char* rel;
        const char* content;  // what a read finds; null when no read may succeed
        bool info;            // fileInfoBeneath succeeds
        bool named;           // pathExistsBeneath: the name itself is there
    };
    // A planted link counts as named even when it leads out or dangles, because pathExistsBeneath
    // checks the name itself. Information and reads only follow links that stay inside.
    const Case kCases[] = {
        {"file.txt", "inside", true, true},
        {"rel_in", "deep", true, true},
        {"sub/up_in", "inside", true, true},
        {"dir_in/deep.txt", "deep", true, true},
        {"sub", nullptr, true, true},  // a folder is no file to read
        {"abs_out", nullptr, false, true},
        {"rel_out", nullptr, false, true},
        {"dangling_out", nullptr, false, true},
        {"dir_out/secret.txt", nullptr, false, false},
        {"../out/secret.txt", nullptr, false, false},
        {"new.txt", nullptr, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rel);
        FileInfo info;
        EXPECT_EQ(c.info, fileInfoBeneath(folder().c_str(), c.rel, &info));
        EXPECT_EQ(c.named, pathExistsBeneath(folder().c_str(), c.rel));
        const int fd = openReadOnlyBeneath(folder().c_str(), c.rel);
        EXPECT_EQ(c.content != nullptr, fd >= 0);
        if (fd < 0) continue;
        char text[16] = {};
        // Reads at most 15 bytes, so text keeps a terminator for the string comparison.
        EXPECT_EQ(static_cast<int64_t>(std::strlen(c.content)), readRetry(fd, text, 15));
        EXPECT_STREQ(c.content, text);
        EXPECT_TRUE(closeRaw(fd));
    }
    EXPECT_TRUE(isDirectoryBeneath(folder().c_str(), "dir_in"));
    EXPECT_FALSE(isDirectoryBeneath(folder().c_str(), "dir_out"));
    EXPECT_FALSE(isDirectoryBeneath(folder().c_str(), "file.txt"));

    const int made = createNewFileBeneath(folder().c_str(), "sub/made.txt");
    EXPECT_GE(made, 0);
    if (made >= 0) {
        EXPECT_TRUE(closeRaw(made));
    }
    // "sub/made.txt" now exists and is refused. The links are not followed, so nothing is created
    // in "out".
    for (const char* rel : {"dangling_out", "dir_out/new.txt", "abs_out", "sub/made.txt"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(-1, createNewFileBeneath(folder().c_str(), rel));
    }
    EXPECT_FALSE(exists("out/none.txt"));
    EXPECT_FALSE(exists("out/new.txt"));
    EXPECT_EQ("secret", readAll("out/secret.txt"));
}

TEST_F(Beneath, RenameReplacesTheNameItselfAndStaysInside) {
    EXPECT_FALSE(renameBeneath(folder().c_str(), "file.txt", "dir_out/stolen.txt"));
    EXPECT_FALSE(renameBeneath(folder().c_str(), "dir_out/secret.txt", "got.txt"));
    EXPECT_FALSE(renameBeneath(folder().c_str(), "missing.txt", "file.txt"));
    EXPECT_EQ("inside", readAll("in/file.txt"));
    // Over a planted link the link goes, not the file it leads to.
    EXPECT_TRUE(renameBeneath(folder().c_str(), "file.txt", "abs_out"));
    EXPECT_EQ("inside", readAll("in/abs_out"));
    EXPECT_FALSE(std::filesystem::is_symlink(at("in/abs_out")));
    EXPECT_FALSE(exists("in/file.txt"));
    EXPECT_FALSE(exists("out/stolen.txt"));
    EXPECT_EQ("secret", readAll("out/secret.txt"));
}

// A hard link names the file the source resolves to beneath its root, in the folder
// the target reaches beneath its own root.
TEST_F(Beneath, HardLinksJoinOnlyFilesInsideTheirFolders) {
    putDir("push");
    putLink(at("out"), "push/away");
    // RootedPath pairs a root folder with a name resolved beneath it. "rel_in" resolves to
    // in/sub/deep.txt.
    const RootedPath inside{folder(), "rel_in"};
    const RootedPath push{at("push"), "got.txt"};
    struct Case {
        const char* label;
        RootedPath from;
        RootedPath to;
    };
    // Each refusal is checked against an existing target or a path outside its root. "onto a name"
    // fails because file.txt exists.
    const Case kRefused[] = {
        {"from a link out", {folder(), "abs_out"}, push},
        {"from a folder out", {folder(), "dir_out/secret.txt"}, push},
        {"from a folder", {folder(), "sub"}, push},
        {"into a folder out", inside, {at("push"), "away/got.txt"}},
        {"climbing out", inside, {at("push"), "../out/got.txt"}},
        {"onto a name", inside, {folder(), "file.txt"}},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(linkFileBeneath(c.from, c.to));
    }
    EXPECT_FALSE(exists("push/got.txt"));
    EXPECT_FALSE(exists("out/got.txt"));
    EXPECT_EQ("inside", readAll("in/file.txt"));

    ASSERT_TRUE(linkFileBeneath(inside, push));
    struct stat linked;
    struct stat target;
    ASSERT_EQ(0, lstat(at("push/got.txt").c_str(), &linked));
    ASSERT_EQ(0, lstat(at("in/sub/deep.txt").c_str(), &target));
    // The same inode shows that the hard link joins the file rel_in resolves to. S_ISREG from
    // lstat shows that got.txt is not itself a link.
    EXPECT_EQ(target.st_ino, linked.st_ino);  // the file itself, not the link to it
    EXPECT_TRUE(S_ISREG(linked.st_mode));
}

}  // namespace
