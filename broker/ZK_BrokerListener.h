// One address family of the fixed data port: the listening socket, its accept thread
// and the connections accepted but not yet identified (the pending connections).
// The thread admits a connection only when a wait entry of the family waits for its
// address, reads its 43-byte identification line, and hands a matching connection to
// the wait table. It also drops pending connections that stay silent, and connected
// entries that no session takes, after their time-outs.
// Not the wait entries themselves (ZK_WaitTable) nor the broker's public interface
// (ZK_EFtpCon, which starts and stops one listener per family).
// Thread contract: allocate, listen, startThread and release run on the thread that
// starts and stops the broker, never while the accept thread runs; requestStop and the
// read-outs may be called from any thread. The pending records belong to the accept
// thread while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

#include "base/socket_address.h"
#include "broker/broker_text.h"

class ZK_Log;
class ZK_WaitTable;

constexpr int32_t kBrokerPendingSlots = 64;

// Results of ZK_BrokerListener::listen.
constexpr int kListenDone = 0;
constexpr int kListenNoSocket = -1;
constexpr int kListenBindFailed = -2;
constexpr int kListenFailed = -3;

// A connection accepted but not yet identified.
struct PendingConnection {
    bool in_use = false;
    int32_t fd = -1;
    int32_t received = 0;  // bytes of the line received
    time_t accepted_at = 0;
    time_t last_receive = 0;
    Ipv6Addr addr{};    // the broker's 16-byte form
    uint16_t port = 0;  // the peer's port, for the log lines
    char line[kIdentLineBytes + 1] = {};
};

// What one family's accept thread works with; fixed for the life of a start.
struct ListenerSettings {
    bool ipv6 = false;
    uint16_t port = 0;
    int32_t send_timeout = 0;  // seconds; applied to the listening socket above 299
    bool log_enabled = false;
    bool flush_log = false;  // this family's thread keeps the broker log flushed
    int64_t connect_timeout = 100;
    int64_t wait_timeout = 310;
    int32_t extra_per_address = 12;  // pending connections beyond an address's entries
};

class ZK_BrokerListener {
public:
    ZK_BrokerListener() = default;
    virtual ~ZK_BrokerListener();  // release()
    ZK_BrokerListener(const ZK_BrokerListener&) = delete;
    ZK_BrokerListener& operator=(const ZK_BrokerListener&) = delete;

    // Takes the settings and the family's wait table and log (both outlive the thread),
    // clears the counters and allocates 64 free pending records. False without memory.
    [[nodiscard]] bool allocate(const ListenerSettings& settings, ZK_WaitTable* table, ZK_Log* log);
    // Creates the listening socket on the wildcard address of the family (IPv6 only
    // for IPv6): non-blocking, inline urgent data, fixed buffer sizes, backlog 16.
    // kListenDone or the step that failed.
    [[nodiscard]] int listen();
    // Starts the accept thread and waits until it has reported. False when it could
    // not be started.
    [[nodiscard]] bool startThread();
    // Asks the thread to leave and wakes it by shutting the listening socket down.
    void requestStop();
    // Closes the listening socket and every pending connection and frees the records.
    // Only once the thread has ended (isRunning false).
    void release();

    bool isRunning() const { return running.load(std::memory_order_acquire); }
    int32_t pendingCount() const { return pendingNow.load(std::memory_order_relaxed); }
    int64_t acceptedCount() const { return accepted.load(std::memory_order_relaxed); }
    int64_t refusedCount() const { return refused.load(std::memory_order_relaxed); }

private:
    static void threadMain(void* arg);
    void serve();
    void acceptWaiting(int waitMs);
    void admit(int fd);
    [[nodiscard]] bool isAdmissible(const Ipv6Addr& addr, const char* peer);
    void readPending();
    void receiveLine(int32_t slot);
    void finishLine(int32_t slot);
    [[nodiscard]] bool sendStatusLine(int32_t slot, uint32_t index, bool tls, uint16_t code);
    void reject(int32_t slot, const IdentLine* line);
    void dropOrphans();
    void runPeriodicDuties(time_t* lastPass);
    int32_t expireConnections(time_t now);
    // Frees a record; closes its socket unless the socket was handed over.
    void freePending(int32_t slot, bool closeIt);
    int32_t countPendingFrom(const Ipv6Addr& addr) const;
    int32_t findFreePending() const;
    void formatPeer(const PendingConnection& record, char* buf, size_t size) const;

    ListenerSettings settings;
    ZK_WaitTable* table = nullptr;
    ZK_Log* log = nullptr;
    std::unique_ptr<PendingConnection[]> pending;
    // Written only while no thread runs; the thread reads it, stop shuts it down.
    std::atomic<int> listenFd{-1};

    std::atomic<bool> reported{false};
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequest{false};

    std::atomic<int32_t> pendingNow{0};
    std::atomic<int64_t> accepted{0};
    std::atomic<int64_t> refused{0};
};
