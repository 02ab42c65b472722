// The HTTP(S) side of the server: serves mapped files (ZK_MapTable) to browsers and
// media players on IPv4 and IPv6, optionally over TLS, one request per connection,
// whole files or one byte range. It owns its listeners, its session slots and
// threads, its own firewall, visitor tables, log ("config/wlog.txt") and TLS contexts.
// The server object embeds one instance, starts it after the FTP service and stops it
// on shutdown.
// Thread contract: start() and stop() run in the server's main thread; the map table,
// the firewall, status() and the counters may be used from any thread while running.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ZK_Atomic64.h"
#include "base/ZK_Lock.h"
#include "base/ZK_MemXPool.h"
#include "base/ZK_TlsContext.h"
#include "base/ZK_WaitMutex.h"
#include "base/thread_annotations.h"
#include "config/Settings.h"
#include "guard/ZK_IPFireWall.h"
#include "guard/ZK_NetRecord.h"
#include "http/ZK_MapTable.h"
#include "http/http_request.h"
#include "log/ZK_Log.h"
#include "log/ZK_MemLog.h"

struct HttpSession;

// Start failure codes (the start call's result) and causes (start_error()).
constexpr int kHttpStartBadSettings = -400301;
constexpr int kHttpStartNoListener = -400401;

// What the server hands the service besides the settings.
struct HttpStartPlan {
    int sessions = 0;          // session slots the server chose (normalised by start)
    std::string logDirectory;  // Log_Path or the base directory, ending in "/"
    bool clearLog = false;     // empty wlog.txt first
    bool debugLog = false;
};

class ZK_DovraHttpSvr {
public:
    ZK_DovraHttpSvr();
    virtual ~ZK_DovraHttpSvr();  // stop()
    ZK_DovraHttpSvr(const ZK_DovraHttpSvr&) = delete;
    ZK_DovraHttpSvr& operator=(const ZK_DovraHttpSvr&) = delete;

    // Starts listeners and tables. False with *code set (kHttpStartBadSettings or
    // kHttpStartNoListener); start_error() then tells the cause. The caller runs stop().
    [[nodiscard]] bool start(const Settings& settings, const HttpStartPlan& plan, int* code);
    // Orderly stop; returns when every listener and session thread has left.
    void stop();
    int start_error() const { return startError; }
    // A listener is running.
    bool is_running() const;
    // Started and not stopped: maps may be made.
    bool isStarted() const { return started.load(std::memory_order_acquire); }

    ZK_MapTable& maps() { return mapTable; }
    ZK_IPFireWall& firewall() { return wall; }

    // The memory-test registration of the FTP command that asks for one, and the URL
    // text it answers with.
    void register_memory_test(const MapAddress& client);
    std::string memoryTestUrl();

    // The status report into `buffer`; its length, or -1 when size < 1000.
    int32_t status(char* buffer, size_t size);
    // The session list of the FTP administrator: one line per active session from slot
    // `first` on, at most `maxLines`, while `room` bytes remain; appended to *out.
    // Returns the number of lines.
    int32_t sessionList(std::string* out, int32_t first, int32_t maxLines, size_t room);
    // Visitor table `index`: 0 IPv4 and 1 IPv6 connections, 2 long-time maps, 3 maps.
    static constexpr int kVisitorTables = 4;
    ZK_NetRecord& visitorTable(int index) { return visitors[index]; }
    int32_t activeSessions();
    int32_t reservedSessions();
    int32_t activeSessionsOf(bool ipv4);
    int64_t lastListenerStop(bool ipv4) const;
    uint64_t bodyBytesSent() { return static_cast<uint64_t>(bytesSent.get()); }
    // Read-outs for the server's status line.
    const ZK_MemXPool& blockPool() const { return pool; }
    int64_t log_file_mb() { return log.fileSizeMB(); }
    int64_t connections() const {
        return listeners[0].accepted.load() + listeners[1].accepted.load();
    }
    // Periodic duties, run by the server's periodic driver: the expiry pass of the
    // map table (every 10 s) and the flush of the service log (every 18 s).
    void expireMaps();
    void flushLog();

private:
    // The settings the service runs with, after normalisation.
    struct Config {
        bool familyOn[2] = {false, false};  // [0] IPv4, [1] IPv6
        bool tlsOn[2] = {false, false};
        uint16_t port[2] = {80, 80};
        int sessions = 68;
        int threadPool = 0;
        int headTimeoutSec = 65;
        int64_t sendTimeoutSec = 1230;
        int delayBeforeClose = 1;
        int netType[2] = {0, 0};
        bool protect = false;
        bool recordVisitors = false;
        bool recordLoginIp = false;
        bool recordConnectOnly = false;
        int logLevel = 0;
        int64_t speedLimit = 0;
        uint64_t shakeCode = 0;
        bool smartClose = true;
        bool timerUpRandom = false;
        int64_t socketSendTimeoutSec = 0;
        int64_t poolBlocks = 0;
    };
    // Which visitor table records what.
    enum VisitorTable {
        VISITORS_CONNECT_V4,
        VISITORS_CONNECT_V6,
        VISITORS_LONG_MAPS,
        VISITORS_MAPS
    };

    // Start steps.
    bool normalise(const Settings& settings, const HttpStartPlan& plan);
    void openLog(const HttpStartPlan& plan);
    void createPool();
    bool createTlsContexts(const Settings& settings);
    bool openListeners();
    bool createTables(const Settings& settings);
    void startGuards(const Settings& settings);
    bool startListeners();
    void buildMemoryTestUrl();
    void resetToConstructed();

    // Listener side (http_listener.cpp).
    static void listenerEntry(void* arg);
    void runListener(int family);
    void runPeriodicDuties(int family, int64_t* lastFlush, int64_t* lastExpiry);
    void acceptPending(int family);
    void admitConnection(int family, int fd);
    bool inScope(int family, const MapAddress& client) const;
    bool refusedByProtection(int family, const MapAddress& client, const char* addressText);
    int32_t reserve_session();
    void startSession(int family, int fd, int32_t slot, const MapAddress& client, uint16_t port,
                      const char* addressText);
    bool handOver(HttpSession& session);

    // Session side (http_session_thread.cpp).
    static void sessionEntry(void* arg);
    void runSession(HttpSession& session);
    bool serveConnection(HttpSession& session);
    void beginConnection(HttpSession& session);
    bool shakeHands(HttpSession& session);
    bool readHead(HttpSession& session, size_t* length);
    int readSome(HttpSession& session, size_t used, bool late);
    bool waitForNextConnection(HttpSession& session);
    void release_http_session(HttpSession& session, bool returnBuffer);
    void shutdownConnection(HttpSession& session);

    // Request side (http_response.cpp).
    struct Answer {
        bool memoryMode = false;
        int64_t totalSize = 0;
        int32_t sizeClass = 0;
        ByteRange range;
    };
    struct SendPlan;
    void handle_request(HttpSession& session, size_t headLength);
    bool prepareAnswer(HttpSession& session, const RequestTarget& target,
                       const std::vector<std::string>& lines, Answer* answer);
    bool lookUp(HttpSession& session, const RequestTarget& target, Answer* answer);
    bool takeMemoryTest(const HttpSession& session);
    void sendAnswer(HttpSession& session, const Answer& answer);
    bool sendText(HttpSession& session, const std::string& text);
    bool sendBody(HttpSession& session, int64_t length, SendPlan& plan);
    bool readChunk(HttpSession& session, int32_t chunk);
    bool sendBytes(HttpSession& session, const char* data, int32_t length, SendPlan& plan);
    int sendPiece(HttpSession& session, const char* data, int32_t length, SendPlan& plan,
                  bool* wantRead);
    int sendFromFile(HttpSession& session, int32_t length, SendPlan& plan);
    void sendFailed(HttpSession& session, const SendPlan& plan, const char* format);
    void noteProgress(HttpSession& session, SendPlan& plan, int32_t bytes);
    int32_t throttledPiece(const SendPlan& plan, int32_t remaining) const;
    void pauseForLimit(HttpSession& session, const SendPlan& plan);
    void closeAfterBody(HttpSession& session, int64_t totalSize, bool memoryMode);
    bool drainPeriod(HttpSession& session, int fd, int periodMs);
    void countFailure(const HttpSession& session);
    void resetFailures(const HttpSession& session);
    void recordVisit(VisitorTable table, const MapAddress& client);

    void logLine(int minimumLevel, const char* text);
    void logf(int minimumLevel, const char* format, ...) __attribute__((format(printf, 3, 4)));
    MapAddress clientOf(const HttpSession& session) const;
    static void formatAddress(const MapAddress& client, char* text, size_t size);
    template <typename Predicate>
    int32_t countSessions(Predicate counts);
    static Ipv6Addr toIpv6(const MapAddress& client);

    struct ListenerState {
        ZK_DovraHttpSvr* service = nullptr;
        int family = 0;
        std::atomic<bool> running{false};
        std::atomic<bool> stopFlag{false};
        std::atomic<bool> startedFlag{false};
        std::atomic<bool> ended{true};
        int fd = -1;
        std::atomic<int64_t> accepted{0};
        std::atomic<int64_t> refused{0};
        std::atomic<int64_t> lastStop{0};
    };
    class ZK_MapSessionsOfService;

    Config config;
    std::atomic<bool> started{false};
    int startError = 0;
    ZK_MapTable mapTable;
    ZK_IPFireWall wall;
    ZK_Atomic64 bytesSent;
    std::atomic<uint64_t> noFreeSessionCount{0};
    std::atomic<uint64_t> readErrors{0};
    ListenerState listeners[2];
    ZK_Lock sessionLock;
    std::unique_ptr<HttpSession[]> sessions;
    std::unique_ptr<ZK_WaitMutex[]> waits;
    ZK_TlsContext tlsContexts[2];
    ZK_Log log;
    ZK_MemLog memLog;
    ZK_NetRecord visitors[4];
    ZK_MemXPool pool;
    std::unique_ptr<ZK_MapSessionView> sessionView;
    // The memory-test registration; written by an FTP command thread, read and cleared
    // by a session thread.
    std::atomic<int64_t> memtestTime{0};
    std::atomic<bool> memtestIpv4{true};
    uint8_t memtestAddr[16] ZK_GUARDED_BY(memtestLock) = {};
    ZK_Lock memtestLock;
    std::string memtestUrl ZK_GUARDED_BY(memtestLock);
};
