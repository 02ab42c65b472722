// The one object that is the running service: it owns every subsystem, the settings,
// the account and session tables and the thread control blocks, and runs the start
// and stop sequences. Construction starts no thread and opens no socket.
// Thread contract: constructed, started, stopped and destroyed by the main thread.
// Service threads read the plain state fields, which start fills before any thread
// runs and nothing changes while they run, except where a field says otherwise.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/ZK_Atomic64.h"
#include "base/ZK_Lock.h"
#include "base/ZK_LockGuard.h"
#include "base/ZK_MMemXPool.h"
#include "base/ZK_MemXPool.h"
#include "base/ZK_PollWake.h"
#include "base/ZK_Random128.h"
#include "base/ZK_TlsContext.h"
#include "base/ZK_WaitMutex.h"
#include "base/thread_annotations.h"
#include "broker/ZK_EFtpCon.h"
#include "config/Settings.h"
#include "config/accounts.h"
#include "config/proxies.h"
#include "config/shares.h"
#include "core/ThreadControl.h"
#include "ftp/FtpSession.h"
#include "ftp/login_state.h"
#include "guard/ZK_IPFireWall.h"
#include "guard/ZK_NetRecord.h"
#include "http/ZK_DovraHttpSvr.h"
#include "log/ZK_Log.h"
#include "log/ZK_MemLog.h"
#include "mail/ZK_AddressReport.h"
#include "mail/ZK_SmtpClient.h"
#include "tasks/ZK_BBSBoard.h"
#include "tasks/ZK_JobList.h"
#include "tasks/ZK_SearchIndex.h"
#include "tasks/backup_mirror.h"
#include "tasks/timer_backup.h"

constexpr int kFtpSlots = 64;
constexpr int kFamilyIpv4 = 0;
constexpr int kFamilyIpv6 = 1;
constexpr int kFamilies = 2;

constexpr int kStartErrorNoWorkBuffer = -3;
constexpr int kStartErrorNoSessionTable = -4;

constexpr size_t kWelcomeLineBytes = 500;
constexpr size_t kLastErrorBytes = 300;
constexpr size_t kCommandBufferBytes = 3201;
constexpr size_t kServerStatusBytes = 1198;
constexpr int kVisitorLists = 7;
constexpr int kVisitorListEntries = 16;

// The service threads, in start order; core/service_threads.h has one row per thread.
enum ServiceThread {
    THREAD_SEARCH_POOL,
    THREAD_DISK_JOBS,
    THREAD_READER_IPV4,
    THREAD_LISTENER_IPV4,
    THREAD_READER_IPV6,
    THREAD_LISTENER_IPV6,
    THREAD_TIMER_BACKUP,
    THREAD_PERIODIC,
    THREAD_MAIL_SENDER,  // started on demand by the periodic duties, not by start
    THREAD_COUNT
};

// The TLS server contexts of one service, one per address family. Made at start before
// the service's threads run, freed at stop after its sessions ended, read without a
// lock in between.
struct ServiceTlsContexts {
    ZK_TlsContext family[kFamilies];
    // The family's context, or null when the family offers no TLS.
    SSL_CTX* get(int which) const {
        return which >= 0 && which < kFamilies ? family[which].get() : nullptr;
    }
    void reset() {
        for (ZK_TlsContext& context : family) context.reset();
    }
};

// What a service's TLS contexts need besides the certificate settings.
struct TlsContextPlan {
    int level[kFamilies];                // 0 off, 1 offered, 2 required
    bool familyOn[kFamilies];            // the family is served at all
    const char* initFailed[kFamilies];   // logged whenever a wanted context cannot be made
    const char* startFailed[kFamilies];  // the start error when the family requires TLS
    std::string_view sessionContext;     // separates the service's TLS session caches
};

// The start failure texts of one service's listening socket.
struct ListenSocketTexts {
    const char* createFailed;
    const char* bindFailed;
    const char* listenFailed;
};

// Counters of the FTP listeners; only reported, so relaxed atomics without a lock.
struct FtpCounters {
    std::atomic<uint64_t> accepted[kFamilies];     // connections accepted, per family
    std::atomic<uint64_t> refused{0};              // refused because the table was full
    std::atomic<uint64_t> heartbeat{0};            // passes of the IPv4 listener loop
    std::atomic<uint64_t> slotsFilled{0};          // mixed into every session nonce
    std::atomic<uint64_t> jointChecksumErrors{0};  // joint blocks refused by their checksum
    std::atomic<uint64_t> quickDigests{0};         // Q256 digests over sampled files
    std::atomic<uint64_t> fullDigests{0};          // F256 digests (and small Q256 files)
};

class ZK_DovraFtpSvr;

// The diagnostics of core that service commands ask for (see serviceStatusLine).
struct DiagnosticHooks {
    int (*statusLine)(ZK_DovraFtpSvr& server, char* buffer, size_t size) = nullptr;
    bool (*writeSnapshot)(ZK_DovraFtpSvr& server) = nullptr;
};

class ZK_DovraFtpSvr {
public:
    // Finds the configuration base directory from the executable's location.
    ZK_DovraFtpSvr();
    // Uses `baseDirectory` (ending in "/") as given; for tests and tools.
    explicit ZK_DovraFtpSvr(std::string baseDirectory);
    // Inline, so that the class has no key function: its type information then lives
    // beside every user (the sanitizers' type checks in the services need it) and no
    // service library has to link back into core for it.
    virtual ~ZK_DovraFtpSvr() = default;
    ZK_DovraFtpSvr(const ZK_DovraFtpSvr&) = delete;
    ZK_DovraFtpSvr& operator=(const ZK_DovraFtpSvr&) = delete;

    // Runs the start sequence. False on failure; the caller then runs stop.
    [[nodiscard]] bool start(int* errorCode);
    // Runs the stop sequence; returns only when every service thread has left.
    bool stop();
    // Periodic duties, run by the periodic duty thread about every 20 s. Sets
    // *startReport when the address report mail is due.
    void housekeeping(bool* startReport);
    // The address report step of the housekeeping; also run between housekeeping passes
    // when an administrator asked for a report, so that it goes out at once.
    void checkAddressReport(bool* startReport);
    // NMAL: a report now, or the next attempt at once when one is being retried.
    void requestAddressReport() {
        report.requestNow();
        if (threads[THREAD_MAIL_SENDER].isRunning())
            (void)threads[THREAD_MAIL_SENDER].wake.signal();
    }
    bool addressReportRequested() const { return report.requested(); }
    ZK_SmtpClient& smtpClient() { return mailClient; }
    ZK_AddressReport& addressReport() { return report; }
    // Starts a thread of the service table that start leaves to be started on demand
    // (the mail sender); false when it is running already, not built, or failed.
    bool startOnDemand(ServiceThread thread);
    // Queues a background file job for the disk job worker, its paths relative to the
    // folder `root` (see BackgroundJob); false when the worker is not running or 256 jobs
    // are pending.
    [[nodiscard]] bool enqueueJob(uint32_t kind, std::string_view root, std::string_view source,
                                  std::string_view destination) {
        return jobs.enqueue(kind, root, source, destination, threads[THREAD_DISK_JOBS]);
    }

    const std::string& baseDirectory() const { return configBase; }
    std::string_view lastError() const { return lastErrorText.data(); }
    std::string_view welcome() const { return welcomeLine.data(); }
    ZK_Log& mainLog() { return log; }
    ZK_IPFireWall& firewall() { return ftpWall; }
    ZK_EFtpCon& broker() { return fixedPortBroker; }
    // Log_Path when set, else the base directory; ends in "/".
    const std::string& logDirectory() const { return logDir; }
    // Visitor list `index` (0 to 6); empty unless Iprecord_Enable is set.
    ZK_NetRecord& visitorList(int index) { return visitors[index]; }
    ZK_JobList& jobList() { return jobs; }
    ThreadControl& threadControl(ServiceThread thread) { return threads[thread]; }
    ZK_MemLog* sessionLog(int family, int slot) {
        return slotInRange(family, slot) ? sessionLogs[family][slot].get() : nullptr;
    }
    ZK_WaitMutex* sessionWait(int family, int slot) {
        return slotInRange(family, slot) ? sessionWaits[family][slot].get() : nullptr;
    }
    uint64_t serverToken() const { return token; }
    // The listening control socket of a family, -1 when closed.
    int controlSocket(int family) const { return controlSockets[family]; }
    uint64_t serverSalt() const { return salt.load(std::memory_order_relaxed); }
    // An administrator's SALT 1 draws a new salt for the whole server.
    void replaceSalt(uint64_t value) { salt.store(value, std::memory_order_relaxed); }
    // The kFtpSlots session records of a family; null only when allocation failed.
    FtpSession* sessionTable(int family) { return sessionTables[family].get(); }
    // Posted by the family's listener when a slot becomes active; wakes its reader.
    ZK_WaitMutex& readerWakeup(int family) {
        return threads[family == kFamilyIpv6 ? THREAD_READER_IPV6 : THREAD_READER_IPV4].wake;
    }
    // Signalled with readerWakeup; the reader also polls it beside its sockets.
    ZK_PollWake& readerPollWake(int family) { return readerPolls[family]; }
    // The family's reader reply area of kCommandBufferBytes; only that reader uses it.
    char* readerReplyBuffer(int family) { return commandBuffers[family].get(); }
    // A pseudo-random value mixed with a and b, for serials, nonces and keys. Any thread.
    uint64_t drawRandom(uint32_t a, uint32_t b) {
        ZK_LockGuard guard(randomLock);
        return sessionRandom.combine(a, b);
    }
    ZK_MemXPool& transferBlocks() { return transferPool; }
    // The HTTP map service; isStarted() tells whether maps may be made.
    ZK_DovraHttpSvr& httpService() { return webService; }
    // The message board; started only with BBS_Enable.
    ZK_BBSBoard& board() { return bbsBoard; }
    // The timed backup's shared record and its folder pairs (0 and 1), as start accepted
    // them: real paths, or empty when not set or refused.
    TimerBackupState& timerBackup() { return backupState; }
    const BackupPair& backupPair(int index) const { return backupPairs[index]; }
    std::string backupTimePath() const { return configBase + "config/bktime.txt"; }
    // Asks the backup thread for a run at its next wake-up and wakes it; false when no
    // backup thread runs. Any thread.
    bool requestBackupNow() {
        ThreadControl& control = threads[THREAD_TIMER_BACKUP];
        if (!control.isRunning()) return false;
        backupState.run_now.store(true, std::memory_order_release);
        (void)control.wake.signal();  // a closed wait object means stop is under way
        return true;
    }
    // The names the search listings scan; built by the search pool thread.
    ZK_SearchIndex& searchIndex() { return nameIndex; }
    // Asks the search pool thread for a new index and wakes it; false when the thread
    // does not run (searching is off, or the service is stopping). Inline, as the
    // services call it and do not link back into core.
    bool requestSearchRebuild() {
        ThreadControl& control = threads[THREAD_SEARCH_POOL];
        if (!control.isRunning() || control.isStopping()) return false;
        control.rebuildRequest.store(true, std::memory_order_release);
        (void)control.wake.signal();  // a closed wait object: the thread is leaving anyway
        return true;
    }

    // Diagnostics (core/server_report.cpp). The report and the snapshots hold Code_Sign
    // and account details, so their files are readable by the owner alone; no password
    // is ever part of them.
    // The report text: configuration, accounts and shared folders as loaded.
    std::string composeReport();
    // Writes the report to `path`, or to config/report.txt when null; false when the
    // file cannot be written (a previous report is then left as it was).
    bool writeReport(const char* path);
    // The one-line status with live counters into `buffer` (at least kServerStatusBytes);
    // its length as formatted, which may exceed what fit (the caller refuses that).
    int statusLine(char* buffer, size_t size);
    // Writes a snapshot file config/Snap_<time>_<ms>_<thread>.txt; false when it
    // cannot be written.
    bool writeSnapshot();
    // The snapshot text: the session lines, the status line and the visitor tables.
    std::string composeSnapshot();
    // HTTP session slots this server hands the HTTP service.
    int httpSessionLimit() const;
    // statusLine and writeSnapshot for the commands of the services: called through
    // pointers the constructor sets, so no service library links back into core.
    int serviceStatusLine(char* buffer, size_t size) {
        return diagnostics.statusLine != nullptr ? diagnostics.statusLine(*this, buffer, size) : 0;
    }
    bool serviceSnapshot() {
        return diagnostics.writeSnapshot != nullptr && diagnostics.writeSnapshot(*this);
    }

    // Plain state read by every service.
    Settings settings;
    // Filled at start before any service thread runs; the run-time account fields are
    // written under the account lock of the login code.
    std::unique_ptr<AccountTable> accounts;
    ShareTable shares;
    std::unique_ptr<ProxyTable> proxies;
    std::atomic<bool> exiting{false};
    time_t startTime = 0;
    ZK_Atomic64 bytesSent;
    ZK_Atomic64 bytesReceived;
    LoginState loginState;
    // File reads and writes of FTP transfers that failed; only reported.
    std::atomic<uint64_t> disk_read_errors{0};
    std::atomic<uint64_t> disk_write_errors{0};
    // Guards in_use, kill and state of every FTP slot (kill may also be set alone).
    ZK_Lock session_state_lock;
    // Guards work of every FTP slot.
    ZK_Lock work_order_lock;
    FtpCounters ftpCounters;
    // Wall-clock seconds at which the family's last FTP session ended.
    std::atomic<int64_t> lastSessionEnd[kFamilies];
    // The FTP service's TLS contexts.
    ServiceTlsContexts ftpTls;
    // The family's FTP TLS context, or null when the family offers no FTPS.
    SSL_CTX* ftpTlsContext(int family) const { return ftpTls.get(family); }

private:
    static bool slotInRange(int family, int slot) {
        return family >= 0 && family < kFamilies && slot >= 0 && slot < kFtpSlots;
    }
    void resetState();
    void allocateSessionTables();
    void resetSessionTables();
    void drawServerSalt();
    // Housekeeping step: a new server_salt while the FTP service has long been idle.
    void renewServerSaltIfIdle(time_t now);
    void expireMemoryAccount(time_t now);
    bool anyFtpSessionInUse();
    void setLastError(std::string_view text);
    void logMessage(std::string_view text);
    // Logs `text` and keeps it as the last error; returns false for the caller's return.
    bool failStart(std::string_view text);
    bool logLevelAbove(int threshold) const { return settings.Log_Level > threshold; }

    // Start steps, each one call in the start sequence.
    bool prepareWorkBuffers(int* errorCode);
    void adjustSettings();
    void loadConfiguration();
    void prepareMail();
    void logConfigurationWarnings();
    // Takes the backup pairs from the settings and refuses those that overlap.
    void prepareBackupPairs();
    void logMailWarnings();
    bool openMainLog();
    bool createSessionLogs();
    bool createSessionWaits();
    void createPools();
    void startGuards();
    bool startBroker();
    void prepareTls();
    bool createFtpTlsContexts();
    // Makes the contexts a service's plan wants; false when a family that requires TLS
    // cannot have its context (the start error is then set).
    bool createTlsContexts(ServiceTlsContexts* contexts, const TlsContextPlan& plan);
    void composeWelcomeLine();
    bool openControlSocket(int family);
    // A service's listening socket of one family on `port`; -1 after a start failure
    // with the matching text.
    int openListeningSocket(int family, uint16_t port, int backlog, const ListenSocketTexts& texts);
    void closeControlSockets();
    bool startServiceThreads();
    bool startHttpService();
    // Whether this run of the service wants the thread (its settings switch it on).
    bool wantsThread(ServiceThread thread) const;
    bool startThread(ServiceThread thread);

    // Report parts.
    void appendFirewallLines(std::string* out);
    void appendNotices(std::string* out);
    void appendAccountLines(std::string* out);
    void appendShareLines(std::string* out);
    void appendReportEnd(std::string* out);
    void appendSessionListing(std::string* out);

    // Stop steps.
    void requestThreadStops();
    void wakeServiceThread(ServiceThread thread);
    void closeWaitObjects();
    void waitForServiceThreads();
    void releaseSessionResources();

    ZK_Random128 random;
    std::string configBase;
    std::string logDir;
    std::array<BackupPair, 2> backupPairs;
    TimerBackupState backupState;
    ZK_BBSBoard bbsBoard;
    ZK_JobList jobs;
    ZK_MMemXPool globalPool;
    ZK_IPFireWall ftpWall;
    ZK_Log log;
    ZK_EFtpCon fixedPortBroker;
    std::array<ZK_NetRecord, kVisitorLists> visitors;
    ZK_MemXPool transferPool;
    ZK_DovraHttpSvr webService;
    DiagnosticHooks diagnostics;
    ZK_SmtpClient mailClient;
    ZK_AddressReport report;
    ZK_SearchIndex nameIndex;

    std::unique_ptr<char[]> commandBuffers[kFamilies];
    std::unique_ptr<FtpSession[]> sessionTables[kFamilies];
    ZK_PollWake readerPolls[kFamilies];
    ZK_Lock randomLock;
    ZK_Random128 sessionRandom ZK_GUARDED_BY(randomLock);
    std::unique_ptr<ZK_MemLog> sessionLogs[kFamilies][kFtpSlots];
    std::unique_ptr<ZK_WaitMutex> sessionWaits[kFamilies][kFtpSlots];
    std::array<ThreadControl, THREAD_COUNT> threads;

    std::array<char, kWelcomeLineBytes> welcomeLine = {};
    std::array<char, kLastErrorBytes> lastErrorText = {};
    int controlSockets[kFamilies] = {-1, -1};
    std::atomic<uint64_t> salt{0};
    uint64_t token = 0;
    time_t saltRenewedAt = 0;  // only the housekeeping listener uses it
    bool tlsInitialised = false;
};
