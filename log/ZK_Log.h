// One buffered plain-text log file. Lines are collected in a large memory buffer and
// appended to the file in one write when the buffer fills up, when the flush period
// has passed (flushIfDue, driven by the service loops), or at once in debug mode, so
// that a logged line costs no file I/O. Whether a line is worth logging is the
// caller's decision; a log never fails its caller: lines that do not fit are dropped,
// and when the file cannot be written the lines stay in memory until the buffer is
// nearly full and are then discarded so that logging goes on.
// Line format: an optional stamp "%02d:%02d:%02d %d-%02d-%02d  " (local time), the
// text, an optional "\r\n". Each open starts the buffer with "\r\n\r\n".
// Thread contract: any thread may call any operation. `lock` guards the buffer and the
// file; it is a leaf (nothing else is locked while it is held) and it also
// serialises the append to the file, the one I/O done under it: one open, seek,
// write and close per flush. Lock order: ZK_MemLog::lock, then ZK_Log::lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "base/ZK_Lock.h"
#include "base/ZK_MFile.h"
#include "base/thread_annotations.h"

constexpr uint64_t kLogMinBufferBytes = 524288;
constexpr uint64_t kLogMaxBufferBytes = 10485760;
constexpr int64_t kLogDefaultFlushPeriodSec = 480;
constexpr int64_t kLogMinFlushPeriodSec = 60;
constexpr int64_t kLogMaxFlushPeriodSec = 3000;
// Texts longer than this are refused by writes that ask for the limit.
constexpr size_t kLogLimitBytes = 18000;
// Room kept free beyond a line, so a stamp and line end always fit.
constexpr uint64_t kLogLineMarginBytes = 2176;
// An unwritable file: the buffer is discarded once it holds bufferSize minus this.
constexpr uint64_t kLogDiscardMarginBytes = 18432;

class ZK_Log {
public:
    ZK_Log() = default;
    virtual ~ZK_Log();  // closes, flushing what is held
    ZK_Log(const ZK_Log&) = delete;
    ZK_Log& operator=(const ZK_Log&) = delete;

    // Closes first. Stores the path; with keepOpen opens the file for appending at
    // once (false when that fails). The buffer size is clamped to
    // kLogMinBufferBytes..kLogMaxBufferBytes. False when the buffer cannot be had.
    [[nodiscard]] bool open(const char* path, bool keepOpen, uint64_t bufferSize);
    // Appends one line. length 0 means strlen(text). With `limit`, texts over
    // kLogLimitBytes are refused. A full buffer is flushed first; if the line still does
    // not fit (the file could not be written) it is dropped. False when nothing was
    // added (not open, null or empty text, refused, dropped).
    bool write(const char* text, size_t length, bool withTime, bool withCrLf, bool limit);
    // Appends what is held to the file. True when the buffer went to the file or held
    // nothing; false when the file could not be written (the lines are kept, or
    // discarded when the buffer is nearly full).
    bool flush();
    // flush() when open and holding anything.
    void flushNow();
    // Flushes when open and holding anything and either the flush period has passed
    // since the last flush or the buffer is at least two thirds full. True when it did
    // flush successfully.
    bool flushIfDue();
    // Accepted from kLogMinFlushPeriodSec to kLogMaxFlushPeriodSec; others are ignored.
    void setFlushPeriod(int64_t seconds);
    // From now on every write is followed by a flush. There is no way back.
    void setDebug();
    // Empties the file. A handle kept open is closed first; with keepOpen the new
    // handle is kept. Lines still in the buffer are kept. False when not open or the
    // file cannot be opened for writing.
    bool clearFile();
    // The file's size in whole mebibytes; 0 when it cannot be read.
    int64_t fileSizeMB();
    // Flushes, closes the file and releases the buffer.
    void close();

    // Read-outs for the report and the tests.
    bool isOpen() const { return isOpenFlag.load(std::memory_order_acquire); }
    bool isDebug() const { return debugFlag.load(std::memory_order_acquire); }
    uint64_t bufferBytes();
    uint64_t usedBytes();
    int64_t flushPeriod() const { return flushPeriodSec.load(std::memory_order_relaxed); }

private:
    // Step 1 of write with the lock held: makes room, flushing when needed; false when
    // the line has to be dropped.
    bool makeRoomLocked(size_t length) ZK_REQUIRES(lock);
    bool flushLocked() ZK_REQUIRES(lock);
    bool openFileLocked() ZK_REQUIRES(lock);
    bool isFullFor(size_t length) const ZK_REQUIRES(lock);
    void appendLocked(const char* bytes, size_t length) ZK_REQUIRES(lock);

    ZK_Lock lock;
    std::string path ZK_GUARDED_BY(lock);
    ZK_MFile file ZK_GUARDED_BY(lock);
    bool keepOpen ZK_GUARDED_BY(lock) = false;
    std::unique_ptr<char[]> buffer ZK_GUARDED_BY(lock);
    uint64_t bufferSize ZK_GUARDED_BY(lock) = 0;
    uint64_t used ZK_GUARDED_BY(lock) = 0;
    time_t lastFlush ZK_GUARDED_BY(lock) = 0;

    std::atomic<bool> isOpenFlag{false};  // written under lock, read anywhere
    std::atomic<bool> debugFlag{false};
    std::atomic<int64_t> flushPeriodSec{kLogDefaultFlushPeriodSec};
};
