/*
 * Implements the broker's start and stop sequence and its thin entry points over the two families'
 * wait tables and listeners. start() stops whatever runs, corrects the settings, copies the flags
 * other threads read into atomics, opens the log and allocates every enabled family's wait table
 * and pending records before any socket or thread exists. Only then does each family get its
 * listening socket and accept thread. Every failure goes through fail(), which stops everything
 * and records the code. stop() asks both threads to end, polls until neither runs, and only then
 * releases listeners, tables and the log.
 */
#include "broker/ZK_EFtpCon.h"

#include <cstdio>

#include "base/clock.h"
#include "broker/broker_text.h"

namespace {

constexpr uint64_t kBrokerLogBufferBytes = 1048576;
constexpr const char* kBrokerLogFile = "config/elog.txt";
constexpr uint32_t kStopStepMs = 10;

// Keeps value when it lies in minValue..maxValue inclusive, else returns fallback; a connect
// time-out of 400 against 15..360 yields 100, while 15 and 360 themselves are kept.
int64_t inRangeOr(int64_t value, int64_t minValue, int64_t maxValue, int64_t fallback) {
    return (value < minValue || value > maxValue) ? fallback : value;
}

int familyNumber(bool ipv6) { return ipv6 ? 6 : 4; }

}  // namespace

BrokerConfig normalizedBrokerConfig(const BrokerConfig& given) {
    BrokerConfig out = given;
    // Ports 0..1024 become 2020; 1025 and above pass unchanged.
    if (out.port_v4 < kBrokerLowestPort) out.port_v4 = kBrokerDefaultPort;
    if (out.port_v6 < kBrokerLowestPort) out.port_v6 = kBrokerDefaultPort;
    out.connect_timeout = inRangeOr(given.connect_timeout, kBrokerConnectMin, kBrokerConnectMax,
                                    kBrokerConnectDefault);
    out.wait_timeout =
        inRangeOr(given.wait_timeout, kBrokerWaitMin, kBrokerWaitMax, kBrokerWaitDefault);
    return out;
}

ZK_EFtpCon::~ZK_EFtpCon() { stop(); }

bool ZK_EFtpCon::start(const BrokerConfig& given) {
    // Stopping first means config is rewritten while no accept thread reads it.
    stop();
    config = normalizedBrokerConfig(given);
    startError.store(0, std::memory_order_relaxed);
    handovers.store(0, std::memory_order_relaxed);
    logEnabled.store(config.log_enabled, std::memory_order_relaxed);
    debugLog.store(config.debug_log, std::memory_order_relaxed);
    portMapping.store(config.port_mapping, std::memory_order_relaxed);
    // With neither family enabled start fails with start_error left 0 and no log opened.
    if (!config.ipv4_enabled && !config.ipv6_enabled) return false;
    openLog();

    if (config.ipv4_enabled) {
        if (!entries_v4.allocate()) return fail(kBrokerErrEntries4);
        if (!listen_v4.allocate(listenerSettings(false), &entries_v4, &log)) {
            return fail(kBrokerErrPending4);
        }
    }
    if (config.ipv6_enabled) {
        if (!entries_v6.allocate()) return fail(kBrokerErrEntries6);
        if (!listen_v6.allocate(listenerSettings(true), &entries_v6, &log)) {
            return fail(kBrokerErrPending6);
        }
    }
    // When the IPv6 family fails after IPv4 started, fail() stops the IPv4 thread again as well.
    if (config.ipv4_enabled && !startFamily(false)) return false;
    if (config.ipv6_enabled && !startFamily(true)) return false;

    // Ports are stored before the release store of started, so a caller that sees is_started()
    // true through its acquire load also sees the ports.
    port_v4.store(config.ipv4_enabled ? config.port_v4 : 0, std::memory_order_relaxed);
    port_v6.store(config.ipv6_enabled ? config.port_v6 : 0, std::memory_order_relaxed);
    started.store(true, std::memory_order_release);
    return true;
}

bool ZK_EFtpCon::startFamily(bool ipv6) {
    ZK_BrokerListener& listener = ipv6 ? listen_v6 : listen_v4;
    // Any result other than done, no socket or bind failure, including kListenFailed, maps to the
    // family's listen error.
    switch (listener.listen()) {
        case kListenDone:
            break;
        case kListenNoSocket:
            return fail(ipv6 ? kBrokerErrSocket6 : kBrokerErrSocket4);
        case kListenBindFailed:
            return fail(ipv6 ? kBrokerErrBind6 : kBrokerErrBind4);
        default:
            return fail(ipv6 ? kBrokerErrListen6 : kBrokerErrListen4);
    }
    if (!listener.startThread()) return fail(ipv6 ? kBrokerErrThread6 : kBrokerErrThread4);
    return true;
}

// Returns false so each failing step can end start() with `return fail(code)`.
bool ZK_EFtpCon::fail(int32_t code) {
    stop();
    startError.store(code, std::memory_order_relaxed);
    return false;
}

void ZK_EFtpCon::openLog() {
    if (!config.log_enabled) return;
    const std::string path = config.log_directory + kBrokerLogFile;
    if (!log.open(path.c_str(), false, kBrokerLogBufferBytes)) return;  // runs without a log
    // Periods below kLogMinFlushPeriodSec leave the log's own flush period in place.
    if (config.log_flush_seconds >= kLogMinFlushPeriodSec) {
        log.setFlushPeriod(config.log_flush_seconds);
    }
    if (config.debug_log) {
        log.setDebug();
        (void)log.clearFile();  // a missing file is as good as an empty one
    }
}

ListenerSettings ZK_EFtpCon::listenerSettings(bool ipv6) const {
    ListenerSettings out;
    out.ipv6 = ipv6;
    // Each family gets its own port; all other values are shared by both.
    out.port = ipv6 ? config.port_v6 : config.port_v4;
    out.send_timeout = config.send_timeout;
    out.log_enabled = config.log_enabled;
    // One thread keeps the log flushed: IPv4's, or IPv6's when IPv4 is off.
    out.flush_log = config.log_enabled && (ipv6 ? !config.ipv4_enabled : true);
    out.connect_timeout = config.connect_timeout;
    out.wait_timeout = config.wait_timeout;
    out.extra_per_address = config.extra_per_address;
    return out;
}

void ZK_EFtpCon::stop() {
    listen_v4.requestStop();
    listen_v6.requestStop();
    // started and the ports drop before the wait, so fixed_port() already answers 0 during
    // shutdown.
    started.store(false, std::memory_order_release);
    port_v4.store(0, std::memory_order_relaxed);
    port_v6.store(0, std::memory_order_relaxed);
    // Each thread sees its stop flag within one wait, which the shutdown ends at once.
    while (listen_v4.isRunning() || listen_v6.isRunning()) sleepMs(kStopStepMs);
    listen_v4.release();
    listen_v6.release();
    entries_v4.release();
    entries_v6.release();
    // Decided by the settings of the last start, since config keeps them after stop.
    if (config.log_enabled) log.close();
}

bool ZK_EFtpCon::checkIndex(int32_t index, bool ipv6, const char* format) {
    // Valid slots are 0..kBrokerSlots-1; the format receives the index and then 4 or 6 for the
    // family.
    if (index >= 0 && index < kBrokerSlots) return true;
    if (debugLog.load(std::memory_order_relaxed)) {
        char line[128];
        std::snprintf(line, sizeof(line), format, index, familyNumber(ipv6));
        (void)log.write(line, 0, true, false, false);
        log.flushNow();
    }
    return false;
}

bool ZK_EFtpCon::add_wait_entry(bool ipv6, const Ipv6Addr& addr, std::string_view key,
                                int32_t index, bool tls, bool reply, uint16_t code,
                                ZK_WaitMutex* waiter) {
    if (!checkIndex(index, ipv6,
                    ipv6 ? "Error: addnewwaitconsessionipv6 function out of range [%d %d]\r\n"
                         : "Error: addnewwaitsessionIpv4 function out of range [%d %d]\r\n")) {
        return false;
    }
    // Checked after the index, so an out-of-range index is logged even while the broker is
    // stopped.
    if (!is_started() || key.size() != kBrokerKeyChars) return false;
    if (logEnabled.load(std::memory_order_relaxed)) {
        char peer[kBrokerAddressTextBytes];
        formatBrokerAddress(ipv6, addr, 0, peer, sizeof(peer));
        char shownKey[kBrokerKeyChars + 1];
        // The key goes to the log through copyPrintable into a buffer one byte longer than the
        // key.
        copyPrintable(key.data(), kBrokerKeyChars, shownKey);
        logFormatted(log,
                     ipv6 ? "Add new entry[V6 :%d] ip=%s key=%s res=%s ssl=%s %04x\r\n"
                          : "Add new entry[V4 :%d] ip=%s key=%s res=%s ssl=%s %04x\r\n",
                     index, peer, shownKey, reply ? "ON" : "OFF", tls ? "TLS" : "NO",
                     static_cast<unsigned>(code));
    }
    // The entry is stamped with the current time in seconds.
    return tableOf(ipv6).add(index, addr, key, tls, reply, code, waiter, nowSeconds());
}

bool ZK_EFtpCon::remove_wait_entry(int32_t index, bool ipv6) {
    if (!checkIndex(index, ipv6,
                    "Error: removesessionforclose function out of range [%d %d]\r\n")) {
        return false;
    }
    const int32_t code = tableOf(ipv6).remove(index);
    // A negative result means the slot had no entry in use; otherwise the returned code is logged.
    if (code < 0) return false;
    if (logEnabled.load(std::memory_order_relaxed)) {
        logFormatted(log,
                     ipv6 ? "V6 remove session called <%d %04x>\r\n"
                          : "V4 remove session called <%d %04x>\r\n",
                     index, static_cast<unsigned>(code));
    }
    return true;
}

bool ZK_EFtpCon::has_entry_key(int32_t index, bool ipv6, std::string_view key32) {
    if (!checkIndex(index, ipv6, "Error: issessionactive function out of range [%d %d]\r\n")) {
        return false;
    }
    return tableOf(ipv6).hasKey(index, key32);
}

bool ZK_EFtpCon::is_connected(int32_t index, bool ipv6) {
    if (!checkIndex(index, ipv6, "Error: issessionconnectok function out of range [%d %d]\r\n")) {
        return false;
    }
    return tableOf(ipv6).isConnected(index);
}

bool ZK_EFtpCon::is_entry_used(int32_t index, bool ipv6) {
    if (!checkIndex(index, ipv6, "Error: issessionactive2 function out of range [%d %d]\r\n")) {
        return false;
    }
    return tableOf(ipv6).isUsed(index);
}

// Neither take nor claim checks the index or the started flag here; both pass straight to the
// family's table.
int32_t ZK_EFtpCon::take_connection(int32_t index, bool ipv6, std::string_view key, int* fd) {
    return tableOf(ipv6).take(index, key, fd);
}

int32_t ZK_EFtpCon::claim_connection(int32_t index, bool ipv6, std::string_view key, int* fd) {
    return tableOf(ipv6).claim(index, key, fd);
}

uint16_t ZK_EFtpCon::fixed_port(bool ipv6) const {
    if (!is_started()) return 0;
    return ipv6 ? port_v6.load(std::memory_order_relaxed) : port_v4.load(std::memory_order_relaxed);
}

int32_t ZK_EFtpCon::pending_count(bool ipv6, bool any) const {
    // With any set the family argument is ignored and both listeners' counts are summed.
    if (any) return listen_v4.pendingCount() + listen_v6.pendingCount();
    return listenerOf(ipv6).pendingCount();
}

int64_t ZK_EFtpCon::accepted_count(bool ipv6) const { return listenerOf(ipv6).acceptedCount(); }

int64_t ZK_EFtpCon::refused_count(bool ipv6) const { return listenerOf(ipv6).refusedCount(); }
