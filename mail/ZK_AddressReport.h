// The address report: what the server last reported ("config/sendmail.txt"), when a
// new report is due (a new global IPv6 address, a request, the period), and the
// report's text. Sending is the SMTP client's; the thread is in report_thread.h.
// Thread contract: the periodic duty thread calls reportTick and the report thread
// the rest, never at once (the tick starts no report while one runs); requestNow may
// come from any thread. The state lock guards the remembered addresses and times and
// is held for memory work only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/ZK_Lock.h"
#include "base/socket_address.h"
#include "base/thread_annotations.h"

constexpr int kKnownAddresses = 12;
constexpr size_t kReportMax = 4000;
constexpr time_t kReportQuietSeconds = 60;  // after a report, address changes wait this long
constexpr time_t kReportFutureSlack = 300;  // a last report time further ahead is reset
constexpr time_t kReportFirstDelay = 600;   // without a saved state, report about this soon
constexpr int kProbeEveryChecks = 10;

// Where the machine's addresses come from; tests give their own.
struct AddressSource {
    int (*list4)(LocalAddresses4& out) = localAddresses4;
    int (*list6)(LocalAddresses6& out) = localAddresses6;
    // The address the system would send from towards the internet; false for none.
    bool (*probe6)(Ipv6Addr* out) = nullptr;
};

// What a tick decided.
struct ReportDecision {
    bool start = false;           // start the report thread
    bool removeLongMaps = false;  // the address changed and long-time maps must go
};

// The facts of the report that are not addresses.
struct ReportFacts {
    uint16_t ftpPort4 = 0, ftpPort6 = 0, httpPort4 = 0, httpPort6 = 0;
    bool wallFull4 = false, wallFull6 = false;
    uint64_t serverToken = 0;  // mixed into the check lines
    uint64_t threadMark = 0;
};

class ZK_AddressReport {
public:
    ZK_AddressReport();
    virtual ~ZK_AddressReport() = default;
    ZK_AddressReport(const ZK_AddressReport&) = delete;
    ZK_AddressReport& operator=(const ZK_AddressReport&) = delete;

    // Settings of this run; before loadState.
    void configure(bool antiDhcp, bool removeLongMapsOnChange, int64_t intervalSeconds,
                   const AddressSource& source);
    // The saved state, or "nothing reported yet" (a report then follows within about
    // kReportFirstDelay seconds). Never fails the start.
    void loadState(const std::string& path, time_t now);
    // Writes the time and the remembered addresses; false when the file cannot be
    // written (the previous file stays).
    [[nodiscard]] bool saveState(const std::string& path, time_t now);

    // Decides whether a report is due now. Call only while no report thread runs.
    ReportDecision reportTick(time_t now);
    // An FTP administrator asked for a report at once.
    void requestNow() { mailNow.store(true, std::memory_order_release); }
    bool requested() const { return mailNow.load(std::memory_order_acquire); }
    // Clears a pending request; true when there was one.
    bool takeRequest() { return mailNow.exchange(false, std::memory_order_acq_rel); }

    // True when a new global IPv6 address showed up (it becomes the primary one and the
    // list is remembered). storeOnly remembers the list and answers false.
    bool addressChanged(bool storeOnly);
    // The report's text in `text` (kReportMax + 1 bytes) and the primary address's text
    // in `primary` (kAddress6TextBytes, "0" for none). Returns the length.
    size_t buildReport(const ReportFacts& facts, time_t now, char* text, char* primary);

    void setLastMailTime(time_t t);
    time_t lastMailTime();
    int checkCount() const { return checkCounter.load(std::memory_order_relaxed); }
    // For tests: the remembered addresses.
    int knownAddresses(Ipv6Addr* out);
    Ipv6Addr primaryAddress();

private:
    bool probeChanged();
    bool isKnownLocked(const Ipv6Addr& addr) ZK_REQUIRES(stateLock);
    Ipv6Addr choosePrimary(const LocalAddresses6& list, int count);

    bool antiDhcp = true;
    bool removeLongMaps = false;
    int64_t interval = 86400;
    AddressSource source;
    std::atomic<bool> mailNow{false};
    std::atomic<int> checkCounter{0};
    ZK_Lock stateLock;
    time_t last_mail_time ZK_GUARDED_BY(stateLock) = 0;
    Ipv6Addr known_addrs[kKnownAddresses] ZK_GUARDED_BY(stateLock) = {};
    Ipv6Addr primary_addr ZK_GUARDED_BY(stateLock) = {};
};

// The report's global-address test: published addresses only.
bool isGlobalAddress6(const Ipv6Addr& addr);
