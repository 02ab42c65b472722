// The wait entries of one address family: one per FTP session slot, registered by the
// session that expects a data connection on the fixed port, filled by the accept
// thread when the client's identification line matches, emptied by the session (or a
// time-out) when it takes the connection.
// Not the pending connections: those belong to the accept thread (ZK_BrokerListener).
// Sockets held by an entry are only ever taken out under the lock and shut down and
// closed after it is released, so the lock covers memory work only.
// Thread contract: every public operation takes the table lock itself; the accept
// thread, the FTP command threads and the FTP data threads call in concurrently.
// allocate() and release() run while the broker starts and stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/ZK_Lock.h"
#include "base/socket_address.h"
#include "base/thread_annotations.h"
#include "broker/broker_text.h"

class ZK_WaitMutex;

// One entry per FTP session slot, index 0..63.
constexpr int32_t kBrokerSlots = 64;

// WaitEntry::state
constexpr int32_t kEntryFree = 0;
constexpr int32_t kEntryWaiting = 1;    // registered, the client has not connected yet
constexpr int32_t kEntryConnected = 2;  // connection handed over, waiting for the session

// Results of take and claim.
constexpr int32_t kTakeNoEntry = -1;      // the slot has no entry
constexpr int32_t kTakeNotReady = 0;      // registered, but no connection yet
constexpr int32_t kTakeDone = 1;          // the socket now belongs to the caller
constexpr int32_t kTakeKeyMismatch = -2;  // a connection is ready, but for another key

struct WaitEntry {
    bool in_use = false;
    bool tls = false;    // the status line says 234 (TLS follows) instead of 200
    bool reply = false;  // send the status line before the handover
    int32_t state = kEntryFree;
    uint16_t code = 0;               // echoed in the status line
    Ipv6Addr addr{};                 // the FTP client's address, in the broker's 16-byte form
    int32_t fd = -1;                 // the handed-over socket
    time_t time = 0;                 // registration, then handover time
    ZK_WaitMutex* waiter = nullptr;  // posted at handover; owned by the session
    char key[65] = {};
    // Changes whenever the entry is registered or freed, so the accept thread can tell
    // that the entry it checked is still the one it hands the connection to.
    uint32_t generation = 0;
};

// What the accept thread needs to finish a handover it has checked.
struct HandoverOffer {
    bool reply = false;
    bool tls = false;
    uint16_t code = 0;
    uint32_t generation = 0;
};

// A connection the wait time-out took out of its entry; the caller logs and closes it.
struct ExpiredEntry {
    int32_t index = 0;
    int32_t fd = -1;
    Ipv6Addr addr{};
};

class ZK_WaitTable {
public:
    ZK_WaitTable() = default;
    virtual ~ZK_WaitTable();  // closes held sockets
    ZK_WaitTable(const ZK_WaitTable&) = delete;
    ZK_WaitTable& operator=(const ZK_WaitTable&) = delete;

    // Frees any old entries (closing their sockets) and allocates 64 free ones. False
    // when the memory cannot be had.
    [[nodiscard]] bool allocate();
    // Closes every held socket and frees the entries; operations then find no table.
    void release();
    bool isAllocated();

    // Registers (or replaces) the entry of `index`; a socket the old entry held is
    // closed. False without a table, with an index out of range or a key that is not
    // exactly 32 characters.
    [[nodiscard]] bool add(int32_t index, const Ipv6Addr& addr, std::string_view key, bool tls,
                           bool reply, uint16_t code, ZK_WaitMutex* waiter, time_t now);
    // Frees the entry, closing its socket; a removed waiting entry raises the cleanup
    // request. The entry's code when one was in use, else -1.
    int32_t remove(int32_t index);

    // Entry in use and its 32 key bytes equal `key` exactly.
    bool hasKey(int32_t index, std::string_view key);
    // Entry in use, connected and holding a socket.
    bool isConnected(int32_t index);
    bool isUsed(int32_t index);

    // Takes the connection of a connected entry whose key matches (letter case
    // ignored) and frees the entry. A mismatch leaves the entry as it is.
    int32_t take(int32_t index, std::string_view key, int* fd);
    // The same, except that a mismatch closes the connection and frees the entry too:
    // the FTP data side gives up on a connection meant for another key.
    int32_t claim(int32_t index, std::string_view key, int* fd);

    // Waiting entries registered for `addr`.
    int32_t countWaiting(const Ipv6Addr& addr);
    // Handover, first step: the entry is waiting, for this address and (letter case
    // ignored) this key. Nothing changes.
    [[nodiscard]] bool checkWaiting(int32_t index, const Ipv6Addr& addr, const char* key,
                                    HandoverOffer* offer);
    // Second step: when the entry is still the one checked, it takes `fd`, becomes
    // connected and its waiter is posted. False leaves `fd` with the caller.
    [[nodiscard]] bool completeHandover(int32_t index, uint32_t generation, int fd, time_t now);

    // Frees every connected entry handed over at least `waitSeconds` ago and moves its
    // socket to `out` (room for kBrokerSlots). Times in the future become `now`.
    // Returns the number moved.
    int32_t takeExpired(time_t now, int64_t waitSeconds, ExpiredEntry* out);

    // True once after a waiting entry was removed: pending connections that came for
    // it may now be orphans.
    bool takeCleanupRequest() {
        return cleanupRequested.exchange(false, std::memory_order_acq_rel);
    }

private:
    // Frees the entry and hands back the socket it held (-1 when none).
    static int clearEntry(WaitEntry& entry);
    WaitEntry* entryLocked(int32_t index) ZK_REQUIRES(lock);
    int32_t takeOrClaim(int32_t index, std::string_view key, int* fd, bool dropOnMismatch);

    ZK_Lock lock;
    std::unique_ptr<WaitEntry[]> entries ZK_GUARDED_BY(lock);
    std::atomic<bool> cleanupRequested{false};
};

// Shuts a held connection down and closes it. A close of a TCP socket does not block.
void closeHeldSocket(int fd);
