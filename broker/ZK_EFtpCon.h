// The connection broker: FTP clients open their data connections to one fixed,
// well-known port per address family instead of a passive port per transfer, which
// suits firewalls and port forwarding. A session registers a wait entry (client
// address, a 32-character key, reply options) with CONN/CONS; the client connects to
// the fixed port and sends the 43-byte line of broker_text.h naming its session slot
// and the key; the broker checks it, may answer with the 10-byte status line, and
// holds the socket in the slot's entry until the session's data side takes it.
// Not TLS (negotiated by the data side afterwards) and not the key itself (made by the
// FTP command): the broker stores and compares 32 characters.
// Thread contract: start() and stop() run on the thread that starts and stops the
// server. Every other operation may be called from any thread at any time, also while
// the broker is stopped (it then refuses or answers "none"). Each family's wait
// entries have one lock inside ZK_WaitTable, never held across I/O.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/socket_address.h"
#include "broker/ZK_BrokerListener.h"
#include "broker/ZK_WaitTable.h"
#include "log/ZK_Log.h"

class ZK_WaitMutex;

// The broker's settings as the server hands them over; start() corrects values out of
// range (normalizedBrokerConfig), so raw settings may be passed.
struct BrokerConfig {
    bool ipv4_enabled = true;        // the FTP service's Ipv4_Enable
    bool ipv6_enabled = true;        // the FTP service's Ipv6_Enable
    bool log_enabled = false;        // FixDataLog_Enable; off when Log_Level is below 1
    bool debug_log = false;          // DebugMode_Enable: log out-of-range calls, flush every
                                     // line, clear the log file at start
    bool port_mapping = false;       // kept for the report; the broker maps no ports itself
    uint16_t port_v4 = 2020;         // Port_FixDataConnect
    uint16_t port_v6 = 2020;         // Port_FixDataConnectIPV6
    int32_t send_timeout = 0;        // Socket_Sendtimeoutsecs; used when 300 or more
    int64_t connect_timeout = 100;   // Timeout_Fixdataconnect, seconds to send the line
    int64_t wait_timeout = 310;      // Timeout_Fixdatawait, seconds for the session to take
    int32_t extra_per_address = 12;  // pending connections beyond an address's entries
    int64_t log_flush_seconds = 0;   // Timeout_LogFlush; below 60 keeps the log's own
    // The log is log_directory + "config/elog.txt"; the server hands Log_Path or its
    // base directory, ending in '/'.
    std::string log_directory = "./";
};

// Corrections applied by start(): ports of 1024 or less become 2020; a connect time-out
// outside 15..360 becomes 100; a wait time-out outside 15..600 becomes 310.
constexpr uint16_t kBrokerDefaultPort = 2020;
constexpr uint16_t kBrokerLowestPort = 1025;
constexpr int64_t kBrokerConnectMin = 15, kBrokerConnectMax = 360, kBrokerConnectDefault = 100;
constexpr int64_t kBrokerWaitMin = 15, kBrokerWaitMax = 600, kBrokerWaitDefault = 310;
BrokerConfig normalizedBrokerConfig(const BrokerConfig& given);

// start_error() after a failed start.
constexpr int32_t kBrokerErrEntries4 = -4;  // no memory for the IPv4 wait entries
constexpr int32_t kBrokerErrPending4 = -5;  // ... for the IPv4 pending records
constexpr int32_t kBrokerErrEntries6 = -6;
constexpr int32_t kBrokerErrPending6 = -7;
constexpr int32_t kBrokerErrThread4 = -11;
constexpr int32_t kBrokerErrThread6 = -17;
constexpr int32_t kBrokerErrSocket4 = -21;
constexpr int32_t kBrokerErrBind4 = -22;
constexpr int32_t kBrokerErrListen4 = -23;
constexpr int32_t kBrokerErrSocket6 = -31;
constexpr int32_t kBrokerErrBind6 = -32;
constexpr int32_t kBrokerErrListen6 = -33;

class ZK_EFtpCon {
public:
    ZK_EFtpCon() = default;
    virtual ~ZK_EFtpCon();  // stop()
    ZK_EFtpCon(const ZK_EFtpCon&) = delete;
    ZK_EFtpCon& operator=(const ZK_EFtpCon&) = delete;

    // Stops a running broker, corrects the settings, opens the log when enabled and
    // starts listening on the enabled families, one accept thread each. False when
    // neither family is enabled (start_error 0) or a step failed (start_error says
    // which; everything already started is stopped again).
    [[nodiscard]] bool start(const BrokerConfig& config);
    // Wakes and waits for both accept threads, closes every socket the broker holds and
    // frees the tables. start_error and the counters stay for the report.
    void stop();

    // Registers (or replaces) the wait entry of FTP slot `index` for a client at
    // `addr` (brokerAddr4 for IPv4). Refused when not started, the family is not
    // served, `key` is not exactly 32 characters or `index` is outside 0..63.
    [[nodiscard]] bool add_wait_entry(bool ipv6, const Ipv6Addr& addr, std::string_view key,
                                      int32_t index, bool tls, bool reply, uint16_t code,
                                      ZK_WaitMutex* waiter);
    // Frees the slot's entry and closes a socket it holds. True when one was in use.
    bool remove_wait_entry(int32_t index, bool ipv6);
    // The slot's entry is in use and registered with exactly this key.
    bool has_entry_key(int32_t index, bool ipv6, std::string_view key32);
    // A connection has been handed to the slot's entry and waits to be taken.
    bool is_connected(int32_t index, bool ipv6);
    bool is_entry_used(int32_t index, bool ipv6);
    // kTakeNoEntry, kTakeNotReady, kTakeDone (the socket moves to *fd and the entry is
    // freed) or kTakeKeyMismatch (the entry stays as it is). Key case is ignored.
    int32_t take_connection(int32_t index, bool ipv6, std::string_view key, int* fd);
    // As take_connection, but a connection for another key is closed and the entry
    // freed: what the FTP data side does when its wait ends.
    int32_t claim_connection(int32_t index, bool ipv6, std::string_view key, int* fd);

    // The family's port while started and served, else 0.
    uint16_t fixed_port(bool ipv6) const;
    // Counts one handover, called by the FTP data side when its waiter was posted.
    void count_handover() { handovers.fetch_add(1, std::memory_order_relaxed); }

    // Read-outs for the status lines. pending_count: connections of the family that
    // have not sent their line yet; with `any`, of both families.
    int32_t pending_count(bool ipv6, bool any) const;
    int64_t accepted_count(bool ipv6) const;
    int64_t refused_count(bool ipv6) const;  // refused for want of a waiting entry
    int64_t handover_count() const { return handovers.load(std::memory_order_relaxed); }
    int32_t start_error() const { return startError.load(std::memory_order_relaxed); }
    bool is_started() const { return started.load(std::memory_order_acquire); }
    bool port_mapping() const { return portMapping.load(std::memory_order_relaxed); }
    int64_t log_file_mb() { return log.fileSizeMB(); }

private:
    [[nodiscard]] bool fail(int32_t code);
    void openLog();
    [[nodiscard]] bool startFamily(bool ipv6);
    ListenerSettings listenerSettings(bool ipv6) const;
    // Logs an out-of-range index with debug_log set; true when the index is in range.
    bool checkIndex(int32_t index, bool ipv6, const char* format)
        __attribute__((format(printf, 4, 0)));
    ZK_WaitTable& tableOf(bool ipv6) { return ipv6 ? entries_v6 : entries_v4; }
    const ZK_BrokerListener& listenerOf(bool ipv6) const { return ipv6 ? listen_v6 : listen_v4; }

    // Written by start() only, before the accept threads exist.
    BrokerConfig config;

    std::atomic<bool> started{false};
    std::atomic<bool> logEnabled{false};
    std::atomic<bool> debugLog{false};
    std::atomic<bool> portMapping{false};
    std::atomic<uint16_t> port_v4{0};
    std::atomic<uint16_t> port_v6{0};
    std::atomic<int32_t> startError{0};
    std::atomic<int64_t> handovers{0};

    ZK_WaitTable entries_v4;
    ZK_WaitTable entries_v6;
    ZK_BrokerListener listen_v4;
    ZK_BrokerListener listen_v6;
    ZK_Log log;
};
