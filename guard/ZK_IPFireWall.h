// Counts failures per client address (failed logins on FTP, bad requests on HTTP) and
// refuses an address once it has reached the limit within the record time. A record
// lives from its first failure until `record_seconds` after its last one, when a sweep
// drops it, or until it is removed. When every record of a family is taken by recent
// failures the server is under attack. A full table makes room for a new failure by
// dropping the record with the fewest failures (never a blocked one), so a crowd of
// single failures cannot lock out addresses that never failed: an address without a
// record is refused only when every record is blocked. A failure may name the account
// it was made against; a later success for that account takes back only its own
// failures, so guessing one account cannot hide behind logins to another.
// Each instance is independent; the server owns one for FTP and the HTTP service owns
// another.
// Not started (or a disabled family) means everything is allowed and nothing recorded.
// Does no I/O and never blocks beyond its table locks.
// Thread contract: start() runs before the instance is shared and the clock is set
// before start(); every other operation may be called from any thread. Each family has
// one lock, held for the scan of its table only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/ZK_Lock.h"
#include "base/socket_address.h"
#include "base/thread_annotations.h"
#include "guard/seconds_source.h"

// The settings that shape one firewall, as the server hands them over. start()
// corrects values out of range (see the bounds below), so raw settings may be passed.
struct FirewallConfig {
    bool ipv4_enabled = true;
    bool ipv6_enabled = true;
    bool prefix64 = true;          // IPv6 clients of one /64 network share a record
    int64_t max_failures = 8;      // failures at which an address is refused
    int64_t list_size = 160;       // records per family
    int64_t record_seconds = 200;  // age after the last failure at which a record goes
    int64_t sweep_seconds = 15;    // least gap between two sweeps of one table
};

// Corrections applied by start(): below the minimum a value becomes its fallback,
// above the maximum it becomes the maximum.
constexpr int64_t kFirewallListMin = 64, kFirewallListFallback = 72, kFirewallListMax = 1280;
constexpr int64_t kFirewallRecordMin = 30, kFirewallRecordFallback = 72, kFirewallRecordMax = 720;
constexpr int64_t kFirewallTriesMin = 6, kFirewallTriesFallback = 10, kFirewallTriesMax = 72;
constexpr int64_t kFirewallSweepMin = 3, kFirewallSweepFallback = 12, kFirewallSweepMax = 60;

// Accounts whose failures one address record tells apart. Failures against further
// accounts (or against none) count for the address but no success takes them back.
constexpr size_t kFirewallAccountsPerRecord = 4;
constexpr uint64_t kNoAccount = 0;

// The failures of one address against one account, named by firewallAccountKey().
struct AccountFailures {
    uint64_t account = kNoAccount;
    uint32_t failures = 0;
};

// One client address with its failures. IPv4: addr_head holds the address in host
// order, addr_tail is 0. IPv6: the first and the last 64 bits as stored in memory.
// `failures` is the address's total; `accounts` holds the share of it made against
// named accounts.
struct FirewallRecord {
    bool in_use = false;
    uint32_t failures = 0;
    time_t last_time = 0;  // wall-clock seconds of the last failure
    uint64_t addr_head = 0;
    uint64_t addr_tail = 0;
    std::array<AccountFailures, kFirewallAccountsPerRecord> accounts{};
};

// The account key of a login name (case-sensitive, like the names); never kNoAccount.
uint64_t firewallAccountKey(std::string_view name);

class ZK_IPFireWall {
public:
    ZK_IPFireWall() = default;
    virtual ~ZK_IPFireWall() = default;
    ZK_IPFireWall(const ZK_IPFireWall&) = delete;
    ZK_IPFireWall& operator=(const ZK_IPFireWall&) = delete;

    // Replaces the wall clock; for tests. Call before start().
    void setClock(const SecondsSource& source) { clock = source; }

    // Corrects the settings, frees old tables, allocates zeroed tables of `list_size`
    // records for each enabled family and puts the firewall in force. False when a
    // table cannot be had; the firewall then stays out of force and allows everyone.
    [[nodiscard]] bool start(const FirewallConfig& config);
    // Frees the tables and takes the firewall out of force. Safe while other threads
    // still call in: they find no table and allow.
    void destroy();

    // May this client connect or log in? Sweeps aged records first (at most once per
    // sweep gap). A client at the limit is refused; so is a client without a record
    // when every record is taken.
    [[nodiscard]] bool check_address(uint32_t addr4);
    [[nodiscard]] bool check_address(const Ipv6Addr& addr6);
    // The same question without sweeping, for the accept path: records older than the
    // record time neither decide nor fill the table.
    [[nodiscard]] bool peek_address(uint32_t addr4);
    [[nodiscard]] bool peek_address(const Ipv6Addr& addr6);

    // Counts one failure, up to the limit, against `account` when one is named. A full
    // table drops its least-failed unblocked record to make room; when every record is
    // blocked nothing is recorded. Returns the address's count afterwards (0: not
    // recorded), which callers use to slow repeated guessing.
    uint32_t add_failure(uint32_t addr4, uint64_t account = kNoAccount);
    uint32_t add_failure(const Ipv6Addr& addr6, uint64_t account = kNoAccount);
    // Sets the client's count to 0 but keeps its record, so only an unbroken run of
    // failures blocks it.
    void reset_failures(uint32_t addr4);
    void reset_failures(const Ipv6Addr& addr6);
    // A success for `account`: takes back the failures counted against that account
    // only. Failures against other accounts, or against none, stay.
    void clear_account(uint32_t addr4, uint64_t account);
    void clear_account(const Ipv6Addr& addr6, uint64_t account);
    // Forgets the client.
    void remove_address(uint32_t addr4);
    void remove_address(const Ipv6Addr& addr6);
    // Forgets every client of both families.
    void clear_all();

    // Report read-outs. A family that is disabled or has no table counts as empty.
    int32_t blocked_count(bool ipv6);
    bool is_full(bool ipv6);
    bool is_started() const { return started.load(std::memory_order_relaxed); }
    uint32_t max_failures() const { return failureLimit.load(std::memory_order_relaxed); }
    // Records per family as corrected by the last start; 0 before it.
    uint32_t list_size() const { return listSize.load(std::memory_order_relaxed); }

private:
    // An address in record form, with the part of it that must match.
    struct Key {
        uint64_t head = 0;
        uint64_t tail = 0;
        bool compareTail = false;
    };
    // One family's records; `lock` guards all of it.
    struct Table {
        ZK_Lock lock;
        std::unique_ptr<FirewallRecord[]> records ZK_GUARDED_BY(lock);
        uint32_t size ZK_GUARDED_BY(lock) = 0;
        time_t last_sweep ZK_GUARDED_BY(lock) = 0;
    };

    static Key keyOf(uint32_t addr4);
    Key keyOf(const Ipv6Addr& addr6) const;
    Table& tableOf(bool ipv6) { return ipv6 ? table_v6 : table_v4; }

    [[nodiscard]] bool allocateTable(Table& table, bool enabled, uint32_t size, time_t now);
    static void freeTable(Table& table);
    bool admit(bool ipv6, const Key& key, bool sweepFirst);
    uint32_t countFailure(bool ipv6, const Key& key, uint64_t account);
    void resetCount(bool ipv6, const Key& key);
    void takeBackAccount(bool ipv6, const Key& key, uint64_t account);
    void forget(bool ipv6, const Key& key);
    static void clearTable(Table& table);

    // Index of the record in use that matches, or -1.
    static int32_t findLocked(Table& table, const Key& key) ZK_REQUIRES(table.lock);
    // A free record, else one to give up for a new address: an aged one, else the
    // unblocked one with the fewest failures (the oldest among equals). -1 when every
    // record is blocked.
    int32_t findRoomLocked(Table& table, time_t now) ZK_REQUIRES(table.lock);
    void sweepLocked(Table& table, time_t now) ZK_REQUIRES(table.lock);
    // The admission answer over the records, ignoring those older than `maxAgeSeconds`
    // when it is not negative.
    bool decideLocked(Table& table, const Key& key, time_t now, int64_t maxAgeSeconds)
        ZK_REQUIRES(table.lock);

    SecondsSource clock;
    // The corrected settings; written by start() only, before the instance is shared.
    FirewallConfig settings;

    Table table_v4;
    Table table_v6;

    // Read by status lines without any lock.
    std::atomic<bool> started{false};
    std::atomic<uint32_t> failureLimit{0};
    std::atomic<uint32_t> listSize{0};
};
