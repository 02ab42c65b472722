/*
 * Keeps a fixed table of recent visitors and prints it as listing lines. prepare() allocates
 * zero-filled entries and sets started. record_v4 and record_v6 take the lock and hand a 16-byte
 * address to recordLocked, which updates a matching entry or fills a free or the oldest one. list
 * and list_short go through listLines, which takes the lock, orders the indexes with orderLocked
 * and formats each live entry with formatLine. Expired entries are freed lazily, both while
 * recording and while listing, and after clear() both return at once.
 */
#include "guard/ZK_NetRecord.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/ZK_LockGuard.h"
#include "base/time_format.h"

namespace {

// Indexed by the reason value, so 0 to 4 each pick their own text.
constexpr std::string_view kReasonTexts[] = {"-", "E_Pass", "Unknown", "OVF", "BadF"};
constexpr std::string_view kReasonOther = "=";

std::string_view reasonText(int32_t reason) {
    constexpr int32_t known = static_cast<int32_t>(std::size(kReasonTexts));
    // Any value outside 0..4 gets kReasonOther, so reason 7 and reason -1 both print "=".
    return reason >= 0 && reason < known ? kReasonTexts[reason] : kReasonOther;
}

bool isExpired(const VisitorEntry& entry, time_t now) {
    // The test is strictly greater: with last_seen 1000, now 864999 keeps the entry and now 865000
    // frees it.
    return now - entry.last_seen > kVisitorKeepSeconds;
}

void formatVisitorAddress(const VisitorEntry& entry, char* text, size_t size) {
    if (entry.ipv6) {
        Ipv6Addr addr;
        std::memcpy(addr.data(), entry.addr, addr.size());
        (void)formatAddress6(addr, text, size);  // the buffer always holds the longest form
        return;
    }
    uint32_t a = 0;
    // Reads back the host-order number that record_v4 stored, so 0x0A000001 prints as 10.0.0.1.
    std::memcpy(&a, entry.addr, sizeof a);
    std::snprintf(text, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
}

// Writes one listing line into `out` of `room` bytes; its length, or -1 when it did
// not fit (which the room check before every line rules out).
int formatLine(const VisitorEntry& entry, bool isFtp, bool withReason, char* out, size_t room) {
    char address[kAddressTextBytes];
    formatVisitorAddress(entry, address, sizeof address);
    char seen[64];
    formatTime(entry.last_seen, seen, false, ' ', sizeof seen);
    const char* service = isFtp ? "Ftp" : "Http";
    const unsigned long long hits = entry.hits;
    int n;
    if (withReason) {
        const std::string_view reason = reasonText(entry.reason);
        n = std::snprintf(out, room, "200-%s: %s time:%s [%.*s:%llu]\r\n", service, address, seen,
                          static_cast<int>(reason.size()), reason.data(), hits);
    } else {
        n = std::snprintf(out, room, "200-%s: %s time:%s [%llu]\r\n", service, address, seen, hits);
    }
    // snprintf reports the length it wanted, so a value equal to or above room means the line was
    // cut.
    return n >= 0 && static_cast<size_t>(n) < room ? n : -1;
}

}  // namespace

bool ZK_NetRecord::prepare(int32_t capacity) {
    // Out-of-range sizes fall back instead of failing: 0 and 300 both give 16 entries.
    if (capacity < 1 || capacity > kVisitorMaxEntries) capacity = kVisitorDefaultEntries;
    ZK_LockGuard guard(lock);
    // The old table is dropped and the state cleared first, so a failed allocation leaves the
    // table not started rather than holding stale entries.
    entries.reset();
    entryCount = 0;
    started = false;
    // The value-initialising form zero-fills and answers null instead of throwing.
    entries.reset(new (std::nothrow) VisitorEntry[capacity]());
    if (!entries) return false;
    entryCount = capacity;
    started = true;
    return true;
}

void ZK_NetRecord::clear() {
    ZK_LockGuard guard(lock);
    started = false;
    entryCount = 0;
    entries.reset();
}

bool ZK_NetRecord::is_started() {
    ZK_LockGuard guard(lock);
    return started;
}

int32_t ZK_NetRecord::capacity() {
    ZK_LockGuard guard(lock);
    return entryCount;
}

void ZK_NetRecord::record_v4(uint32_t addr4, int32_t reason) {
    uint8_t addr[16] = {};
    // Only the first four bytes are filled and the rest stay zero, so the 16-byte compare in
    // recordLocked matches the same IPv4 address every time.
    std::memcpy(addr, &addr4, sizeof addr4);
    ZK_LockGuard guard(lock);
    recordLocked(false, addr, reason);
}

void ZK_NetRecord::record_v6(const Ipv6Addr& addr6, int32_t reason) {
    ZK_LockGuard guard(lock);
    recordLocked(true, addr6.data(), reason);
}

// One pass does three things: frees entries past their keep time, looks for the
// visitor, and remembers where a newcomer would go (the first free entry, else the
// entry seen longest ago).
void ZK_NetRecord::recordLocked(bool ipv6, const uint8_t* addr, int32_t reason) {
    if (!started) return;
    const time_t now = clock.now();
    int32_t freeAt = -1;
    int32_t oldestAt = -1;
    VisitorEntry* same = nullptr;
    for (int32_t i = 0; i < entryCount; ++i) {
        VisitorEntry& entry = entries[i];
        // An expired entry is reset in place and then counts as free within this same pass.
        if (entry.in_use && isExpired(entry, now)) entry = VisitorEntry{};
        if (!entry.in_use) {
            if (freeAt < 0) freeAt = i;
            continue;
        }
        if (oldestAt < 0 || entry.last_seen < entries[oldestAt].last_seen) oldestAt = i;
        // Only the first match is taken, and the family flag keeps an IPv4 entry from matching an
        // IPv6 address with the same bytes.
        if (!same && entry.ipv6 == ipv6 && std::memcmp(entry.addr, addr, 16) == 0) same = &entry;
    }
    if (same) {
        same->last_seen = now;
        same->reason = reason;
        ++same->hits;
        return;
    }
    // While started, entryCount is at least 1, so when no entry is free every entry is in use and
    // oldestAt is set.
    VisitorEntry& slot = entries[freeAt >= 0 ? freeAt : oldestAt];
    // The slot is reset first so nothing of the evicted visitor, such as its hit count, carries
    // over.
    slot = VisitorEntry{};
    slot.in_use = true;
    slot.ipv6 = ipv6;
    slot.reason = reason;
    std::memcpy(slot.addr, addr, sizeof slot.addr);
    slot.last_seen = now;
    slot.hits = 1;
}

int32_t ZK_NetRecord::list(char* buffer, size_t size, bool is_ftp, int32_t max_lines) {
    return listLines(buffer, size, is_ftp, max_lines, true);
}

int32_t ZK_NetRecord::list_short(char* buffer, size_t size, bool is_ftp, int32_t max_lines) {
    return listLines(buffer, size, is_ftp, max_lines, false);
}

int32_t ZK_NetRecord::listLines(char* buffer, size_t size, bool is_ftp, int32_t max_lines,
                                bool withReason) {
    // Nothing is written when there is no room even for the terminator.
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    ZK_LockGuard guard(lock);
    if (!started) return 0;
    const time_t now = clock.now();
    std::array<uint16_t, kVisitorMaxEntries> order;
    const int32_t count = orderLocked(order.data());
    size_t used = 0;
    int32_t lines = 0;
    for (int32_t k = 0; k < count && lines < max_lines; ++k) {
        // With 231 bytes required, a 500-byte buffer already holding 300 bytes stops here, before
        // formatLine could run short.
        if (size - used < kVisitorLineRoomBytes) break;
        VisitorEntry& entry = entries[order[k]];
        // Sorted order puts free entries last, but table order can mix them in anywhere, hence the
        // skip.
        if (!entry.in_use) continue;
        if (isExpired(entry, now)) {
            // Listing also frees expired entries, which is why the lock is held for the whole
            // pass.
            entry = VisitorEntry{};
            continue;
        }
        const int n = formatLine(entry, is_ftp, withReason, buffer + used, size - used);
        if (n < 0) break;
        used += static_cast<size_t>(n);
        ++lines;
    }
    // used stays below size because each line is shorter than the room it was given.
    buffer[used] = '\0';
    return static_cast<int32_t>(used);
}

int32_t ZK_NetRecord::orderLocked(uint16_t* order) {
    for (int32_t i = 0; i < entryCount; ++i) order[i] = static_cast<uint16_t>(i);
    // Unsorted listings keep the plain index order 0, 1, 2 and so on.
    if (!sorted) return entryCount;
    // Newest first, free entries last; equal times keep table order so a listing is stable.
    const VisitorEntry* table = entries.get();
    // The index tie-break makes the comparator a strict total order, as std::sort needs, and gives
    // a fixed result even though std::sort is not stable.
    std::sort(order, order + entryCount, [table](uint16_t a, uint16_t b) {
        const VisitorEntry& x = table[a];
        const VisitorEntry& y = table[b];
        if (x.in_use != y.in_use) return x.in_use;
        if (x.last_seen != y.last_seen) return x.last_seen > y.last_seen;
        return a < b;
    });
    return entryCount;
}
