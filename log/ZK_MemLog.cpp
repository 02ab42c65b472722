#include "log/ZK_MemLog.h"

#include <cstring>
#include <new>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/time_format.h"
#include "log/ZK_Log.h"

namespace {

constexpr size_t kStampBytes = 64;

size_t makeStamp(char (&stamp)[kStampBytes]) {
    int n = formatLogStamp(stamp, sizeof(stamp));
    return n > 0 && static_cast<size_t>(n) < sizeof(stamp) ? static_cast<size_t>(n) : 0;
}

size_t clampCapacity(size_t requested) {
    if (requested < kMemLogMinCapacity || requested > kMemLogMaxCapacity) {
        return kMemLogDefaultCapacity;
    }
    return requested;
}

}  // namespace

ZK_MemLog::~ZK_MemLog() { detach(); }

bool ZK_MemLog::attach(ZK_Log* newTarget, size_t requestedCapacity, uint32_t mode) {
    detach();
    const size_t size = clampCapacity(requestedCapacity);
    ZK_LockGuard guard(lock);
    target = newTarget;
    attachMode.store(mode, std::memory_order_relaxed);
    if (target == nullptr) return false;
    buffer.reset(new (std::nothrow) char[size + kMemLogSpareBytes]);
    if (!buffer) return false;
    capacity = size;
    used = 0;
    lastFlush = nowSeconds();
    return true;
}

bool ZK_MemLog::write(const char* text, size_t length, bool withTime, bool withCrLf) {
    if (text == nullptr) return false;
    char stamp[kStampBytes];
    const size_t stampLength = withTime ? makeStamp(stamp) : 0;

    ZK_LockGuard guard(lock);
    if (target == nullptr) return false;
    if (!buffer) return target->write(text, length, withTime, withCrLf, true);
    if (length == 0) length = std::strlen(text);
    if (length == 0 || length > kLogLimitBytes) return false;
    if (length + kMemLogTextMarginBytes >= capacity) return false;
    // A flush always empties the buffer, and an accepted text is at least the line
    // margin shorter than the capacity, so after it the line fits.
    if (isOldLocked() || isFullFor(length)) flushLocked();
    appendLocked(stamp, stampLength);
    appendLocked(text, length);
    if (withCrLf) appendLocked("\r\n", 2);
    return true;
}

void ZK_MemLog::flush() {
    ZK_LockGuard guard(lock);
    flushLocked();
}

void ZK_MemLog::flushIfAny() {
    ZK_LockGuard guard(lock);
    if (used > 0) flushLocked();
}

void ZK_MemLog::flushIfOld() {
    ZK_LockGuard guard(lock);
    if (isOldLocked()) flushLocked();
}

void ZK_MemLog::detach() {
    ZK_LockGuard guard(lock);
    flushLocked();
    buffer.reset();
    capacity = 0;
    used = 0;
}

size_t ZK_MemLog::capacityBytes() {
    ZK_LockGuard guard(lock);
    return capacity;
}

size_t ZK_MemLog::usedBytes() {
    ZK_LockGuard guard(lock);
    return used;
}

bool ZK_MemLog::isOldLocked() const {
    return used > kMemLogOldMinBytes && nowSeconds() - lastFlush > kMemLogOldAfterSec;
}

bool ZK_MemLog::isFullFor(size_t length) const {
    return length + used + kMemLogLineMarginBytes >= capacity;
}

// The held bytes go to the target as one text: no stamp, no line end, no length
// limit. A few stray bytes are not worth a write to the target and are dropped.
void ZK_MemLog::flushLocked() {
    if (target != nullptr && buffer && used > kMemLogDropBytes) {
        // A block the log has no room for is lost there; nothing to retry here.
        (void)target->write(buffer.get(), used, false, false, false);
        lastFlush = nowSeconds();
    }
    used = 0;
}

void ZK_MemLog::appendLocked(const char* bytes, size_t length) {
    std::memcpy(buffer.get() + used, bytes, length);
    used += length;
}
