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

#include "base/ZK_Atomic64.h"
#include "base/ZK_Lock.h"
#include "base/ZK_MemXPool.h"
#include "base/ZK_TlsContext.h"
#include "base/thread_annotations.h"
#include "config/Settings.h"
#include "guard/ZK_IPFireWall.h"
#include "guard/ZK_NetRecord.h"
#include "http/ZK_MapTable.h"
#include "log/ZK_Log.h"
#include "log/ZK_MemLog.h"

struct HttpSession;
struct HttpListener;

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
    int32_t activeSessions();
    int32_t reservedSessions();
    int32_t activeSessionsOf(bool ipv4);
    int64_t lastListenerStop(bool ipv4) const;
    uint64_t bodyBytesSent() { return static_cast<uint64_t>(bytesSent.get()); }

private:
    friend struct HttpSessionRunner;
    // Filled in by the implementation.
    std::atomic<bool> started{false};
    int startError = 0;
    ZK_MapTable mapTable;
    ZK_IPFireWall wall;
    ZK_Atomic64 bytesSent;
};
