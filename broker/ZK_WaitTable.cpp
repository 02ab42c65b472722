/*
 * Implements the wait table behind the fixed data port. A session registers an entry with add, the
 * accept thread checks it with checkWaiting and fills it with completeHandover, and the session
 * empties it with take, claim or remove, or takeExpired empties it once the wait time has passed.
 * Each operation that touches entries holds the lock. Any socket an entry held is moved out by
 * clearEntry inside the lock and closed by closeHeldSocket only after the lock is released. The
 * generation counter, raised by each clearEntry, lets completeHandover refuse an entry that was
 * freed or re-registered between the two handover steps.
 */
#include "broker/ZK_WaitTable.h"

#include <array>
#include <cstring>
#include <new>

#include "base/ZK_LockGuard.h"
#include "base/ZK_WaitMutex.h"
#include "base/socket_ops.h"
#include "base/text_util.h"

namespace {

// Accepts only keys of exactly kBrokerKeyChars bytes with no NUL byte in them; add refuses any
// other key before it locks, so a bad key leaves an existing entry untouched.
bool isValidKey(std::string_view key) {
    return key.size() == kBrokerKeyChars && key.find('\0') == std::string_view::npos;
}

}  // namespace

// A negative fd means there is no socket, so callers pass the result of clearEntry without
// checking it.
void closeHeldSocket(int fd) {
    if (fd < 0) return;
    (void)shutdownSocket(fd, 0);  // the peer may be gone already; close releases it anyway
    (void)closeSocket(fd);
}

ZK_WaitTable::~ZK_WaitTable() { release(); }

bool ZK_WaitTable::allocate() {
    // Releasing first means a second allocate closes the sockets of the old table instead of
    // dropping them.
    release();
    // nothrow new turns a failed allocation into a false return; each entry starts free, with fd
    // -1 and generation 0.
    std::unique_ptr<WaitEntry[]> fresh(new (std::nothrow) WaitEntry[kBrokerSlots]);
    if (!fresh) return false;
    // Cleared while no table exists (remove then returns -1 and cannot raise it), so no request
    // from the old table is seen against the new one.
    cleanupRequested.store(false, std::memory_order_relaxed);
    ZK_LockGuard guard(lock);
    entries = std::move(fresh);
    return true;
}

void ZK_WaitTable::release() {
    std::unique_ptr<WaitEntry[]> old;
    {
        ZK_LockGuard guard(lock);
        // From here other threads find no table; the moved-out entries are cleared without the
        // lock, which no other thread can reach any more.
        old = std::move(entries);
    }
    if (!old) return;
    for (int32_t i = 0; i < kBrokerSlots; ++i) closeHeldSocket(clearEntry(old[i]));
}

bool ZK_WaitTable::isAllocated() {
    ZK_LockGuard guard(lock);
    return entries != nullptr;
}

WaitEntry* ZK_WaitTable::entryLocked(int32_t index) {
    // Null for a missing table or an index outside 0..63, for example -1 or 64; every caller
    // treats null as no entry.
    if (!entries || index < 0 || index >= kBrokerSlots) return nullptr;
    return &entries[index];
}

// Every field returns to its default except the generation, which moves on by one: an entry at 5
// comes back free at 6. The fd is handed back rather than closed because callers hold the lock.
int ZK_WaitTable::clearEntry(WaitEntry& entry) {
    const int fd = entry.fd;
    const uint32_t generation = entry.generation + 1;
    entry = WaitEntry{};
    entry.generation = generation;
    return fd;
}

bool ZK_WaitTable::add(int32_t index, const Ipv6Addr& addr, std::string_view key, bool tls,
                       bool reply, uint16_t code, ZK_WaitMutex* waiter, time_t now) {
    if (!isValidKey(key)) return false;
    int oldFd = -1;
    {
        ZK_LockGuard guard(lock);
        WaitEntry* entry = entryLocked(index);
        if (entry == nullptr) return false;
        // Re-registering clears the previous entry first, which raises the generation, so an
        // accept thread holding an offer for the old registration fails in completeHandover.
        oldFd = clearEntry(*entry);
        entry->addr = addr;
        entry->tls = tls;
        entry->reply = reply;
        entry->code = code;
        entry->time = now;
        (void)copyBounded(entry->key, sizeof(entry->key), key, false);  // 32 of 64: fits
        entry->waiter = waiter;
        entry->state = kEntryWaiting;
        entry->in_use = true;
    }
    // The socket of a replaced entry is closed only now, outside the lock.
    closeHeldSocket(oldFd);
    return true;
}

int32_t ZK_WaitTable::remove(int32_t index) {
    int fd = -1;
    int32_t code = -1;
    {
        ZK_LockGuard guard(lock);
        WaitEntry* entry = entryLocked(index);
        // A free slot also gives -1, so a second remove of the same index changes nothing.
        if (entry == nullptr || !entry->in_use) return -1;
        code = entry->code;
        // Pending connections that came for a waiting entry have nobody left to serve.
        if (entry->state == kEntryWaiting) cleanupRequested.store(true, std::memory_order_release);
        fd = clearEntry(*entry);
    }
    closeHeldSocket(fd);
    return code;
}

bool ZK_WaitTable::hasKey(int32_t index, std::string_view key) {
    if (key.size() != kBrokerKeyChars) return false;
    ZK_LockGuard guard(lock);
    const WaitEntry* entry = entryLocked(index);
    return entry != nullptr && entry->in_use &&
           std::memcmp(entry->key, key.data(), kBrokerKeyChars) == 0;
}

bool ZK_WaitTable::isConnected(int32_t index) {
    ZK_LockGuard guard(lock);
    const WaitEntry* entry = entryLocked(index);
    return entry != nullptr && entry->in_use && entry->state == kEntryConnected && entry->fd >= 0;
}

bool ZK_WaitTable::isUsed(int32_t index) {
    ZK_LockGuard guard(lock);
    const WaitEntry* entry = entryLocked(index);
    return entry != nullptr && entry->in_use;
}

int32_t ZK_WaitTable::take(int32_t index, std::string_view key, int* fd) {
    return takeOrClaim(index, key, fd, false);
}

int32_t ZK_WaitTable::claim(int32_t index, std::string_view key, int* fd) {
    return takeOrClaim(index, key, fd, true);
}

// Checks run in order: no entry (-1), not connected (0), then the key. Example: with a wrong key
// on a connected entry, take returns -2 and leaves the entry connected, while claim returns -2
// after freeing the entry and closing its socket.
int32_t ZK_WaitTable::takeOrClaim(int32_t index, std::string_view key, int* fd,
                                  bool dropOnMismatch) {
    if (fd != nullptr) *fd = -1;
    int dropped = -1;
    int32_t result = kTakeDone;
    {
        ZK_LockGuard guard(lock);
        WaitEntry* entry = entryLocked(index);
        if (entry == nullptr || !entry->in_use) return kTakeNoEntry;
        if (entry->state != kEntryConnected) return kTakeNotReady;
        // A key of the wrong length is a mismatch; otherwise the first 32 bytes are compared with
        // letter case ignored.
        const bool match = key.size() == kBrokerKeyChars && keysEqualNoCase(entry->key, key.data());
        if (!match && !dropOnMismatch) return kTakeKeyMismatch;
        const int held = clearEntry(*entry);
        // With a match but a null fd the result is still kTakeDone and the socket is closed here,
        // so an entry can be freed without keeping its connection.
        if (match && fd != nullptr) {
            *fd = held;
        } else {
            dropped = held;
            result = match ? kTakeDone : kTakeKeyMismatch;
        }
    }
    closeHeldSocket(dropped);
    return result;
}

int32_t ZK_WaitTable::countWaiting(const Ipv6Addr& addr) {
    ZK_LockGuard guard(lock);
    if (!entries) return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < kBrokerSlots; ++i) {
        const WaitEntry& entry = entries[i];
        if (entry.in_use && entry.state == kEntryWaiting && entry.addr == addr) ++count;
    }
    return count;
}

// Copies out what the accept thread needs and changes nothing; offer must not be null. The
// generation recorded here is what completeHandover compares later.
bool ZK_WaitTable::checkWaiting(int32_t index, const Ipv6Addr& addr, const char* key,
                                HandoverOffer* offer) {
    ZK_LockGuard guard(lock);
    const WaitEntry* entry = entryLocked(index);
    if (entry == nullptr || !entry->in_use || entry->state != kEntryWaiting) return false;
    if (entry->addr != addr || !keysEqualNoCase(entry->key, key)) return false;
    offer->reply = entry->reply;
    offer->tls = entry->tls;
    offer->code = entry->code;
    offer->generation = entry->generation;
    return true;
}

// Every condition is checked again because the lock was released after checkWaiting. An offer
// taken at generation 7 fails once a remove or add has moved the entry to 8, and fd stays with the
// caller.
bool ZK_WaitTable::completeHandover(int32_t index, uint32_t generation, int fd, time_t now) {
    ZK_LockGuard guard(lock);
    WaitEntry* entry = entryLocked(index);
    if (entry == nullptr || !entry->in_use || entry->state != kEntryWaiting ||
        entry->generation != generation) {
        return false;
    }
    entry->fd = fd;
    entry->time = now;
    entry->state = kEntryConnected;
    // A semaphore post, not I/O: the session's data thread wakes to take the socket.
    if (entry->waiter != nullptr) (void)entry->waiter->signal();
    return true;
}

// Only connected entries expire, counted from the handover time completeHandover stored; waiting
// entries are never freed here. out needs room for all 64 slots, since every slot can expire in
// one call.
int32_t ZK_WaitTable::takeExpired(time_t now, int64_t waitSeconds, ExpiredEntry* out) {
    ZK_LockGuard guard(lock);
    if (!entries) return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < kBrokerSlots; ++i) {
        WaitEntry& entry = entries[i];
        if (!entry.in_use || entry.state != kEntryConnected) continue;
        if (entry.time > now) {  // the clock went back: start the wait again
            entry.time = now;
            continue;
        }
        // Example: handed over at 100 with waitSeconds 30, the entry expires at now 130 (130 - 100
        // is not below 30) but not at 129.
        if (now - entry.time < waitSeconds) continue;
        out[count].index = i;
        out[count].addr = entry.addr;
        // The socket is only moved to out; the caller closes it after the lock is gone.
        out[count].fd = clearEntry(entry);
        ++count;
    }
    return count;
}
