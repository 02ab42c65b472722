/*
 * Implements the per-address failure firewall. start() corrects the settings and allocates one
 * zeroed record array for each enabled family. Each public address call turns the address into a
 * Key: IPv4 fills only head, and IPv6 splits into two 64-bit halves whose tail is compared only
 * without prefix64. A private worker then takes that family's lock and scans the records linearly.
 * Admission, counting, take-back and forgetting all share that table, and every worker answers
 * "allow" or does nothing when the firewall is not started or the family has no table.
 */
#include "guard/ZK_IPFireWall.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/ZK_LockGuard.h"

namespace {

// Clamps one setting. For list_size: 10 is below 64 and becomes 72, 5000 becomes 1280, and 100
// stays.
int64_t corrected(int64_t value, int64_t minValue, int64_t fallback, int64_t maxValue) {
    if (value < minValue) return fallback;
    if (value > maxValue) return maxValue;
    return value;
}

FirewallConfig normalized(const FirewallConfig& given) {
    FirewallConfig out = given;
    out.list_size =
        corrected(given.list_size, kFirewallListMin, kFirewallListFallback, kFirewallListMax);
    out.record_seconds = corrected(given.record_seconds, kFirewallRecordMin,
                                   kFirewallRecordFallback, kFirewallRecordMax);
    out.max_failures =
        corrected(given.max_failures, kFirewallTriesMin, kFirewallTriesFallback, kFirewallTriesMax);
    out.sweep_seconds = corrected(given.sweep_seconds, kFirewallSweepMin, kFirewallSweepFallback,
                                  kFirewallSweepMax);
    return out;
}

// IPv4 keys never set compareTail, so only head decides. For a prefix64 IPv6 key only the first 64
// bits must match.
bool matches(const FirewallRecord& record, uint64_t head, uint64_t tail, bool compareTail) {
    return record.in_use && record.addr_head == head && (!compareTail || record.addr_tail == tail);
}

// The share of the record's failures made against `account`, or null when the record
// has no room to tell that account apart.
AccountFailures* accountShare(FirewallRecord& record, uint64_t account, bool mayAdd) {
    // Unnamed failures get no share and count only in the record's total.
    if (account == kNoAccount) return nullptr;
    AccountFailures* empty = nullptr;
    // An existing share is returned even when a free slot came earlier, so one account never holds
    // two slots.
    for (AccountFailures& share : record.accounts) {
        if (share.account == account) return &share;
        if (empty == nullptr && share.account == kNoAccount) empty = &share;
    }
    // All slots taken by other accounts: the failure still counts in the total but no success can
    // take it back.
    if (!mayAdd || empty == nullptr) return nullptr;
    empty->account = account;
    empty->failures = 0;
    return empty;
}

// Which record a full table gives up first: lower is sooner.
struct Eviction {
    bool blocked;
    uint32_t failures;
    time_t last_time;
    // Unblocked ranks before blocked, then fewer failures, then the older last failure. For
    // example, {unblocked, 2, t=100} ranks before {unblocked, 3, t=50}.
    bool before(const Eviction& other) const {
        if (blocked != other.blocked) return !blocked;
        if (failures != other.failures) return failures < other.failures;
        return last_time < other.last_time;
    }
};

}  // namespace

// FNV-1a: cheap, stable across runs, and a collision only merges two accounts' counts.
uint64_t firewallAccountKey(std::string_view name) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // The hash 0 is moved to 1, so a named account can never be mistaken for kNoAccount.
    return hash == kNoAccount ? 1 : hash;
}

bool ZK_IPFireWall::start(const FirewallConfig& config) {
    // Destroying first drops the tables of an earlier start and keeps the firewall out of force
    // while new ones are built.
    destroy();
    settings = normalized(config);
    failureLimit.store(static_cast<uint32_t>(settings.max_failures), std::memory_order_relaxed);
    const uint32_t size = static_cast<uint32_t>(settings.list_size);
    listSize.store(size, std::memory_order_relaxed);
    const time_t now = clock.now();
    // If IPv4 succeeds and IPv6 fails, destroy() frees the IPv4 table too, so the firewall never
    // runs half-started.
    if (!allocateTable(table_v4, settings.ipv4_enabled, size, now) ||
        !allocateTable(table_v6, settings.ipv6_enabled, size, now)) {
        destroy();
        return false;
    }
    // Set only after both tables are ready.
    started.store(true, std::memory_order_release);
    return true;
}

void ZK_IPFireWall::destroy() {
    started.store(false, std::memory_order_release);
    freeTable(table_v4);
    freeTable(table_v6);
}

bool ZK_IPFireWall::allocateTable(Table& table, bool enabled, uint32_t size, time_t now) {
    ZK_LockGuard guard(table.lock);
    // A disabled family keeps a null table with size 0, which every worker treats as "allow,
    // record nothing".
    table.last_sweep = now;
    if (!enabled) return true;
    // The value-initialising form zero-fills and answers null instead of throwing.
    table.records.reset(new (std::nothrow) FirewallRecord[size]());
    if (!table.records) return false;
    table.size = size;
    return true;
}

void ZK_IPFireWall::freeTable(Table& table) {
    ZK_LockGuard guard(table.lock);
    table.records.reset();
    table.size = 0;
}

ZK_IPFireWall::Key ZK_IPFireWall::keyOf(uint32_t addr4) {
    Key key;
    key.head = addr4;
    return key;
}

ZK_IPFireWall::Key ZK_IPFireWall::keyOf(const Ipv6Addr& addr6) const {
    Key key;
    // Both halves are copied in memory order. Matching only needs the same mapping each time, not
    // any byte order.
    std::memcpy(&key.head, addr6.data(), sizeof key.head);
    std::memcpy(&key.tail, addr6.data() + sizeof key.head, sizeof key.tail);
    // Under prefix64 the tail is still stored but never compared, so a record keeps the tail of
    // whichever address first created it.
    key.compareTail = !settings.prefix64;
    return key;
}

bool ZK_IPFireWall::check_address(uint32_t addr4) { return admit(false, keyOf(addr4), true); }
bool ZK_IPFireWall::check_address(const Ipv6Addr& addr6) { return admit(true, keyOf(addr6), true); }
bool ZK_IPFireWall::peek_address(uint32_t addr4) { return admit(false, keyOf(addr4), false); }
bool ZK_IPFireWall::peek_address(const Ipv6Addr& addr6) { return admit(true, keyOf(addr6), false); }
uint32_t ZK_IPFireWall::add_failure(uint32_t addr4, uint64_t account) {
    return countFailure(false, keyOf(addr4), account);
}
uint32_t ZK_IPFireWall::add_failure(const Ipv6Addr& addr6, uint64_t account) {
    return countFailure(true, keyOf(addr6), account);
}
void ZK_IPFireWall::clear_account(uint32_t addr4, uint64_t account) {
    takeBackAccount(false, keyOf(addr4), account);
}
void ZK_IPFireWall::clear_account(const Ipv6Addr& addr6, uint64_t account) {
    takeBackAccount(true, keyOf(addr6), account);
}
void ZK_IPFireWall::reset_failures(uint32_t addr4) { resetCount(false, keyOf(addr4)); }
void ZK_IPFireWall::reset_failures(const Ipv6Addr& addr6) { resetCount(true, keyOf(addr6)); }
void ZK_IPFireWall::remove_address(uint32_t addr4) { forget(false, keyOf(addr4)); }
void ZK_IPFireWall::remove_address(const Ipv6Addr& addr6) { forget(true, keyOf(addr6)); }

bool ZK_IPFireWall::admit(bool ipv6, const Key& key, bool sweepFirst) {
    if (!is_started()) return true;
    Table& table = tableOf(ipv6);
    // The clock is read before the lock is taken, keeping the locked section to the scan.
    const time_t now = clock.now();
    ZK_LockGuard guard(table.lock);
    if (!table.records) return true;
    // The check path sweeps aged records away and then counts every record still in use (-1). The
    // peek path changes nothing, so it skips aged records by their age instead.
    if (sweepFirst) {
        sweepLocked(table, now);
        return decideLocked(table, key, now, -1);
    }
    return decideLocked(table, key, now, settings.record_seconds);
}

uint32_t ZK_IPFireWall::countFailure(bool ipv6, const Key& key, uint64_t account) {
    if (!is_started()) return 0;
    Table& table = tableOf(ipv6);
    const time_t now = clock.now();
    ZK_LockGuard guard(table.lock);
    if (!table.records) return 0;
    int32_t at = findLocked(table, key);
    if (at < 0) {
        at = findRoomLocked(table, now);
        // findRoomLocked may hand back a record still in use. Overwriting it with a fresh record
        // also drops its old account shares.
        if (at < 0) return 0;  // every record is blocked: no room to remember another
        FirewallRecord& fresh = table.records[at];
        fresh = FirewallRecord{};
        fresh.addr_head = key.head;
        fresh.addr_tail = key.tail;
        fresh.in_use = true;
    }
    FirewallRecord& record = table.records[at];
    // The time moves even at the limit, so a blocked client that keeps failing stays refused until
    // record_seconds after its last attempt.
    record.last_time = now;
    // The count stops at the limit. With a limit of 8, a ninth failure returns 8 and adds nothing
    // to the account share.
    if (record.failures < failureLimit.load(std::memory_order_relaxed)) {
        ++record.failures;
        AccountFailures* share = accountShare(record, account, true);
        if (share != nullptr) ++share->failures;
    }
    return record.failures;
}

void ZK_IPFireWall::resetCount(bool ipv6, const Key& key) {
    if (!is_started()) return;
    Table& table = tableOf(ipv6);
    ZK_LockGuard guard(table.lock);
    if (!table.records) return;
    const int32_t at = findLocked(table, key);
    if (at < 0) return;
    // The account shares go with the count: a stale share would later take back
    // failures made against another account.
    table.records[at].failures = 0;
    for (AccountFailures& share : table.records[at].accounts) share = AccountFailures{};
}

void ZK_IPFireWall::takeBackAccount(bool ipv6, const Key& key, uint64_t account) {
    if (!is_started()) return;
    Table& table = tableOf(ipv6);
    ZK_LockGuard guard(table.lock);
    if (!table.records) return;
    const int32_t at = findLocked(table, key);
    if (at < 0) return;
    FirewallRecord& record = table.records[at];
    AccountFailures* share = accountShare(record, account, false);
    if (share == nullptr) return;
    // The min keeps the unsigned total from wrapping. For example, a total of 5 and a share of 3
    // leave 2.
    record.failures -= std::min(record.failures, share->failures);
    *share = AccountFailures{};
}

void ZK_IPFireWall::forget(bool ipv6, const Key& key) {
    if (!is_started()) return;
    Table& table = tableOf(ipv6);
    ZK_LockGuard guard(table.lock);
    if (!table.records) return;
    const int32_t at = findLocked(table, key);
    // A free record is an all-default record, the same state clearTable and the sweep leave
    // behind.
    if (at >= 0) table.records[at] = FirewallRecord{};
}

void ZK_IPFireWall::clear_all() {
    if (!is_started()) return;
    clearTable(table_v4);
    clearTable(table_v6);
}

void ZK_IPFireWall::clearTable(Table& table) {
    ZK_LockGuard guard(table.lock);
    // A disabled family has size 0, so its null table is never touched.
    for (uint32_t i = 0; i < table.size; ++i) table.records[i] = FirewallRecord{};
}

// Uses no started check: after destroy() the size is 0 and the count is 0.
int32_t ZK_IPFireWall::blocked_count(bool ipv6) {
    Table& table = tableOf(ipv6);
    const uint32_t limit = failureLimit.load(std::memory_order_relaxed);
    ZK_LockGuard guard(table.lock);
    int32_t count = 0;
    for (uint32_t i = 0; i < table.size; ++i) {
        const FirewallRecord& record = table.records[i];
        if (record.in_use && record.failures >= limit) ++count;
    }
    return count;
}

bool ZK_IPFireWall::is_full(bool ipv6) {
    Table& table = tableOf(ipv6);
    ZK_LockGuard guard(table.lock);
    // A family with no table has nothing to fill, so it never reports full.
    if (table.size == 0) return false;
    for (uint32_t i = 0; i < table.size; ++i) {
        if (!table.records[i].in_use) return false;
    }
    return true;
}

int32_t ZK_IPFireWall::findLocked(Table& table, const Key& key) {
    for (uint32_t i = 0; i < table.size; ++i) {
        if (matches(table.records[i], key.head, key.tail, key.compareTail)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The first free or aged record wins at once. Otherwise the lowest-ranked unblocked record is
// chosen. Example with a limit of 8: {3 failures, t=10}, {2, t=50} and {8, blocked} pick the
// second record.
int32_t ZK_IPFireWall::findRoomLocked(Table& table, time_t now) {
    const uint32_t limit = failureLimit.load(std::memory_order_relaxed);
    int32_t best = -1;
    // bestRank is only compared once best has been set.
    Eviction bestRank{};
    for (uint32_t i = 0; i < table.size; ++i) {
        const FirewallRecord& record = table.records[i];
        if (!record.in_use || now - record.last_time >= settings.record_seconds) {
            return static_cast<int32_t>(i);
        }
        const Eviction rank{record.failures >= limit, record.failures, record.last_time};
        if (rank.blocked) continue;
        if (best < 0 || rank.before(bestRank)) {
            best = static_cast<int32_t>(i);
            bestRank = rank;
        }
    }
    return best;
}

// A clock set back must not freeze records in the future: their last failure is
// pulled back to now, which restarts their ageing.
void ZK_IPFireWall::sweepLocked(Table& table, time_t now) {
    // With a gap of 15 and a last sweep at 100, a call at 110 skips and one at 120 sweeps. A last
    // sweep later than now means the clock went back, so the table is swept anyway.
    const bool sweptRecently =
        table.last_sweep <= now && now - table.last_sweep < settings.sweep_seconds;
    if (sweptRecently) return;
    table.last_sweep = now;
    for (uint32_t i = 0; i < table.size; ++i) {
        FirewallRecord& record = table.records[i];
        if (!record.in_use) continue;
        if (record.last_time > now) {
            record.last_time = now;
        } else if (now - record.last_time >= settings.record_seconds) {
            // An aged record is freed whole, shares included.
            record = FirewallRecord{};
        }
    }
}

// A newcomer is refused only when no record could make room for it: all in use, recent
// and blocked.
bool ZK_IPFireWall::decideLocked(Table& table, const Key& key, time_t now, int64_t maxAgeSeconds) {
    const uint32_t limit = failureLimit.load(std::memory_order_relaxed);
    bool roomLeft = false;
    for (uint32_t i = 0; i < table.size; ++i) {
        const FirewallRecord& record = table.records[i];
        // Age is checked before matching, so on peek an aged record of this same client neither
        // refuses it nor fills the table.
        const bool aged = maxAgeSeconds >= 0 && now - record.last_time > maxAgeSeconds;
        if (!record.in_use || aged) {
            roomLeft = true;
            continue;
        }
        // A matching record answers alone. With a limit of 8, a count of 7 is admitted and 8 is
        // refused.
        if (matches(record, key.head, key.tail, key.compareTail)) return record.failures < limit;
        // An unblocked record could be given up by findRoomLocked, so it also counts as room for a
        // newcomer.
        roomLeft = roomLeft || record.failures < limit;
    }
    return roomLeft;
}
