// A per-session memory log: collects one session's lines and forwards them to a
// ZK_Log in blocks, so that busy sessions do not contend for that log's lock line by
// line. Lines use the ZK_Log format. A block of 10 bytes or fewer is not worth a
// forward and is dropped at flush time.
// Thread contract: owned by one session slot (or one service) but may be flushed by
// another thread (the stop sequence); `lock` serialises both. The target is written
// while `lock` is held. Lock order: ZK_MemLog::lock, then ZK_Log::lock (a leaf).
// The target must outlive this object or its next attach.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "base/ZK_Lock.h"
#include "base/thread_annotations.h"

class ZK_Log;

constexpr size_t kMemLogMinCapacity = 8192;
constexpr size_t kMemLogMaxCapacity = 262144;
constexpr size_t kMemLogDefaultCapacity = 65536;  // also for capacities out of range
constexpr size_t kMemLogSpareBytes = 64;
// A text must be this much shorter than the capacity to be accepted.
constexpr size_t kMemLogTextMarginBytes = 2048;
// Room kept free beyond a line, so a stamp and line end always fit.
constexpr size_t kMemLogLineMarginBytes = 1152;
// A block older than this with more than kMemLogOldMinBytes held is forwarded.
constexpr int64_t kMemLogOldAfterSec = 479;
constexpr size_t kMemLogOldMinBytes = 511;
// Held bytes up to this are dropped by flush rather than forwarded.
constexpr size_t kMemLogDropBytes = 10;

class ZK_MemLog {
public:
    ZK_MemLog() = default;
    virtual ~ZK_MemLog();  // detach()
    ZK_MemLog(const ZK_MemLog&) = delete;
    ZK_MemLog& operator=(const ZK_MemLog&) = delete;

    // Detaches from any previous target, then feeds `target`. A capacity outside
    // kMemLogMinCapacity..kMemLogMaxCapacity becomes kMemLogDefaultCapacity. False for
    // a null target (no target is left) or when the buffer cannot be had (lines then
    // go straight to the target). `mode` is the caller's tag (1 for session logs).
    [[nodiscard]] bool attach(ZK_Log* target, size_t capacity, uint32_t mode);
    // Collects one line; length 0 means strlen(text). Texts not shorter than
    // capacity - kMemLogTextMarginBytes or longer than kLogLimitBytes are refused.
    // Without a buffer the line goes to the target at once, with the length limit.
    // False without a target or when the line was refused or dropped.
    bool write(const char* text, size_t length, bool withTime, bool withCrLf);
    // Forwards what is held as one text when it is more than kMemLogDropBytes, then
    // empties the buffer in every case.
    void flush();
    // flush() when anything is held.
    void flushIfAny();
    // flush() when the block is old and big enough to be worth forwarding.
    void flushIfOld();
    // Flushes and releases the buffer; later writes go straight to the target.
    void detach();

    uint32_t mode() const { return attachMode.load(std::memory_order_relaxed); }
    size_t capacityBytes();
    size_t usedBytes();

private:
    bool isOldLocked() const ZK_REQUIRES(lock);
    bool isFullFor(size_t length) const ZK_REQUIRES(lock);
    void flushLocked() ZK_REQUIRES(lock);
    void appendLocked(const char* bytes, size_t length) ZK_REQUIRES(lock);

    ZK_Lock lock;
    ZK_Log* target ZK_GUARDED_BY(lock) = nullptr;
    std::unique_ptr<char[]> buffer ZK_GUARDED_BY(lock);
    size_t capacity ZK_GUARDED_BY(lock) = 0;
    size_t used ZK_GUARDED_BY(lock) = 0;
    time_t lastFlush ZK_GUARDED_BY(lock) = 0;
    std::atomic<uint32_t> attachMode{0};
};
