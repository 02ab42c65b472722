#include "log/ZK_Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/time_format.h"

namespace {

constexpr size_t kStampBytes = 64;
constexpr int64_t kBytesPerMebibyte = 1048576;

// The line stamp of now into `stamp`; its length, 0 when it could not be made.
size_t makeStamp(char (&stamp)[kStampBytes]) {
    int n = formatLogStamp(stamp, sizeof(stamp));
    return n > 0 && static_cast<size_t>(n) < sizeof(stamp) ? static_cast<size_t>(n) : 0;
}

}  // namespace

ZK_Log::~ZK_Log() { close(); }

bool ZK_Log::open(const char* logPath, bool keepFileOpen, uint64_t requestedBytes) {
    close();
    if (logPath == nullptr) return false;
    const uint64_t size = std::clamp(requestedBytes, kLogMinBufferBytes, kLogMaxBufferBytes);
    ZK_LockGuard guard(lock);
    path = logPath;
    keepOpen = keepFileOpen;
    if (keepOpen && !file.open(logPath, "a+b")) return false;
    buffer.reset(new (std::nothrow) char[size]);
    if (!buffer) {
        (void)file.close();  // nothing was written through it
        return false;
    }
    bufferSize = size;
    used = 0;
    // Each run of the service starts with an empty line pair in the file.
    appendLocked("\r\n\r\n", 4);
    lastFlush = nowSeconds();
    isOpenFlag.store(true, std::memory_order_release);
    return true;
}

bool ZK_Log::write(const char* text, size_t length, bool withTime, bool withCrLf, bool limit) {
    if (text == nullptr) return false;
    if (length == 0) length = std::strlen(text);
    if (length == 0) return false;
    if (limit && length > kLogLimitBytes) return false;
    char stamp[kStampBytes];
    const size_t stampLength = withTime ? makeStamp(stamp) : 0;

    ZK_LockGuard guard(lock);
    if (!buffer || !makeRoomLocked(length)) return false;
    appendLocked(stamp, stampLength);
    appendLocked(text, length);
    if (withCrLf) appendLocked("\r\n", 2);
    if (debugFlag.load(std::memory_order_acquire)) {
        (void)flushLocked();  // on failure the line waits in memory like any other
    }
    return true;
}

bool ZK_Log::flush() {
    ZK_LockGuard guard(lock);
    return flushLocked();
}

void ZK_Log::flushNow() {
    ZK_LockGuard guard(lock);
    if (buffer && used > 0) {
        (void)flushLocked();  // a failed flush keeps or discards the lines by itself
    }
}

bool ZK_Log::flushIfDue() {
    ZK_LockGuard guard(lock);
    if (!buffer || used == 0) return false;
    const bool periodPassed = nowSeconds() - lastFlush > flushPeriod();
    const bool twoThirdsFull = used * 3 >= bufferSize * 2;
    if (!periodPassed && !twoThirdsFull) return false;
    return flushLocked();
}

void ZK_Log::setFlushPeriod(int64_t seconds) {
    if (seconds < kLogMinFlushPeriodSec || seconds > kLogMaxFlushPeriodSec) return;
    flushPeriodSec.store(seconds, std::memory_order_relaxed);
}

void ZK_Log::setDebug() { debugFlag.store(true, std::memory_order_release); }

bool ZK_Log::clearFile() {
    ZK_LockGuard guard(lock);
    if (!buffer || path.empty()) return false;
    (void)file.close();  // the file is emptied next; what a close could lose goes with it
    if (!file.open(path.c_str(), "wb")) return false;
    return keepOpen || file.close();
}

int64_t ZK_Log::fileSizeMB() {
    std::string logPath;
    {
        ZK_LockGuard guard(lock);
        logPath = path;
    }
    FileInfo info;
    if (logPath.empty() || !fileInfo(logPath.c_str(), &info)) return 0;
    return info.sizeBytes / kBytesPerMebibyte;
}

void ZK_Log::close() {
    ZK_LockGuard guard(lock);
    (void)flushLocked();  // a file that cannot be written loses the last lines
    (void)file.close();   // the flush above already reported what matters
    buffer.reset();
    bufferSize = 0;
    used = 0;
    isOpenFlag.store(false, std::memory_order_release);
}

uint64_t ZK_Log::bufferBytes() {
    ZK_LockGuard guard(lock);
    return bufferSize;
}

uint64_t ZK_Log::usedBytes() {
    ZK_LockGuard guard(lock);
    return used;
}

bool ZK_Log::isFullFor(size_t length) const {
    return length >= bufferSize || used + length + kLogLineMarginBytes >= bufferSize;
}

bool ZK_Log::makeRoomLocked(size_t length) {
    if (isFullFor(length) && used > 0) {
        (void)flushLocked();  // the check below decides whether the line fits now
    }
    return !isFullFor(length);
}

void ZK_Log::appendLocked(const char* bytes, size_t length) {
    std::memcpy(buffer.get() + used, bytes, length);
    used += length;
}

bool ZK_Log::openFileLocked() {
    if (file.isOpen()) return true;
    return file.open(path.c_str(), "a+b");
}

// Appends the whole buffer in one write. When the file cannot be opened the lines
// stay for the next try, unless the buffer is nearly full: then they are discarded so
// that new lines still find room.
bool ZK_Log::flushLocked() {
    if (!buffer || used == 0) return true;
    lastFlush = nowSeconds();
    if (!openFileLocked()) {
        if (used >= bufferSize - kLogDiscardMarginBytes) used = 0;
        return false;
    }
    FILE* handle = file.handle();
    bool written = ::seek(handle, 0, SEEK_END) &&
                   ::writeItems(buffer.get(), 1, used, handle) == used && ::flush(handle);
    if (!keepOpen && !file.close()) written = false;
    used = 0;
    return written;
}
