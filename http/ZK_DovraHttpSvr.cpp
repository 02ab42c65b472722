// Start, stop, status and counters of the HTTP service. The listeners live in
// http_listener.cpp, the session threads in http_session_thread.cpp and the answers in
// http_response.cpp.
#include "http/ZK_DovraHttpSvr.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/ZK_Fd.h"
#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/socket_address.h"
#include "base/socket_ops.h"
#include "base/thread_start.h"
#include "http/HttpSession.h"

namespace {

// Session count clamps: a plan below 9 takes 68, a plan above 136 takes 136, and 9 to 136 are kept
// as given.
constexpr int kSessionsMin = 9, kSessionsFallback = 68, kSessionsMax = 136;
constexpr int kThreadPoolMax = 32;
// Send timeout clamps used by normalise: 149 or below takes 1230, and anything above 3600 takes
// 3600.
constexpr int64_t kSendTimeoutMinSec = 149, kSendTimeoutFallbackSec = 1230;
constexpr int64_t kSendTimeoutMaxSec = 3600;
constexpr int kDelayBeforeCloseMax = 6;
constexpr int kHeadTimeoutSec = 65;
constexpr uint64_t kLogBufferBytes = 2097152;
constexpr int64_t kPoolBlocksMax = 16;
constexpr int kListenBacklog = 32;
constexpr int64_t kSocketSendTimeoutMinSec = 299;
// Entries per visitor table; prepare() accepts any value from 1 to 256.
constexpr int kVisitorEntries = 16;
constexpr size_t kStatusMinBytes = 1000;
// status() adds a session line only while more than this many bytes remain, so the closing line
// still fits.
constexpr size_t kStatusLineRoomBytes = 229;
constexpr uint16_t kDefaultHttpPort = 80;

constexpr int kErrorSocket4 = 51001, kErrorBind4 = 51002, kErrorListen4 = 52001;
constexpr int kErrorSocket6 = 51004, kErrorBind6 = 51005, kErrorListen6 = 52002;
constexpr int kErrorMapTable = 51010, kErrorSessionTable = 51020;

}  // namespace

// Tells the map table's expiry pass which sessions still serve a map.
class ZK_DovraHttpSvr::ZK_MapSessionsOfService : public ZK_MapSessionView {
public:
    explicit ZK_MapSessionsOfService(ZK_DovraHttpSvr& service) : service(service) {}
    bool sessionServesKey(int32_t sessionSlot, uint64_t key) override {
        // Out-of-range slots answer false instead of indexing past the session table.
        if (sessionSlot < 0 || sessionSlot >= service.config.sessions) return false;
        const HttpSession& session = service.sessions[sessionSlot];
        return session.active.load(std::memory_order_acquire) &&
               session.map_key.load(std::memory_order_relaxed) == key;
    }
    // Returns the first active session that is not stopping and has the same map slot and key,
    // whose client matches the owner's family and all 16 address bytes; -1 when no session does.
    int32_t findServingSession(const MapAddress& owner, int32_t mapSlot, uint64_t key) override {
        for (int slot = 0; slot < service.config.sessions; ++slot) {
            const HttpSession& session = service.sessions[slot];
            if (!session.active.load(std::memory_order_acquire)) continue;
            if (session.stop.load(std::memory_order_relaxed)) continue;
            if (session.map_slot.load(std::memory_order_relaxed) != mapSlot) continue;
            if (session.map_key.load(std::memory_order_relaxed) != key) continue;
            if (service.clientOf(session).ipv4 != owner.ipv4) continue;
            if (std::memcmp(service.clientOf(session).addr, owner.addr, 16) != 0) continue;
            return slot;
        }
        return -1;
    }

private:
    ZK_DovraHttpSvr& service;
};

ZK_DovraHttpSvr::ZK_DovraHttpSvr() {
    // Index 0 is the IPv4 listener and index 1 the IPv6 one, as in every per-family array of
    // Config.
    for (int family = 0; family < 2; ++family) {
        listeners[family].service = this;
        listeners[family].family = family;
    }
    ZK_LockGuard guard(memtestLock);
    memtestUrl = "ffffffffffffffff/fx_0_0.m_e_m_null";
}

// Stopping frees everything start built.
ZK_DovraHttpSvr::~ZK_DovraHttpSvr() { stop(); }

// Steps run in a fixed order: settings are checked before anything is built, then counters and the
// memory-test URL are reset, and the listeners start last so no connection arrives before the
// tables and guards exist. code is set to kHttpStartNoListener before the steps that can fail, so
// each later failure reports that, with startError holding the specific cause where a step set
// one.
bool ZK_DovraHttpSvr::start(const Settings& settings, const HttpStartPlan& plan, int* code) {
    startError = 0;
    if (!normalise(settings, plan)) {
        *code = kHttpStartBadSettings;
        return false;
    }
    bytesSent.reset();
    noFreeSessionCount.store(0);
    readErrors.store(0);
    buildMemoryTestUrl();
    openLog(plan);
    createPool();
    *code = kHttpStartNoListener;
    if (!createTlsContexts(settings)) return false;
    if (!openListeners()) return false;
    if (!createTables(settings)) return false;
    startGuards(settings);
    if (!startListeners()) return false;
    started.store(true, std::memory_order_release);
    *code = 0;
    return true;
}

bool ZK_DovraHttpSvr::normalise(const Settings& settings, const HttpStartPlan& plan) {
    config = Config();
    config.familyOn[0] = settings.Ipv4_Enable;
    config.familyOn[1] = settings.Ipv6_Enable;
    // At least one family must be on; otherwise start reports kHttpStartBadSettings.
    if (!config.familyOn[0] && !config.familyOn[1]) return false;
    int count = plan.sessions;
    if (count < kSessionsMin) count = kSessionsFallback;
    if (count > kSessionsMax) count = kSessionsMax;
    config.sessions = count;
    config.tlsOn[0] = settings.Http_ipv4ssl && config.familyOn[0];
    config.tlsOn[1] = settings.Http_ipv6ssl && config.familyOn[1];
    config.port[0] = settings.Http_serviceport == 0 ? kDefaultHttpPort : settings.Http_serviceport;
    const uint16_t port6 = settings.Http_serviceportipv6;
    // An IPv6 port of 0 or 65535 follows the IPv4 port, which itself defaults to 80.
    config.port[1] = (port6 == 0 || port6 == 65535) ? config.port[0] : port6;
    int pool = settings.ThreadPool_Http;
    // A pool of half the sessions or more is cut back: with 68 sessions, 40 becomes 68 / 3 + 2 =
    // 24. The result is then kept within 0..32.
    if (pool >= count / 2) pool = count / 3 + 2;
    config.threadPool = pool > kThreadPoolMax ? kThreadPoolMax : (pool < 0 ? 0 : pool);
    config.headTimeoutSec = kHeadTimeoutSec;
    int64_t sendTimeout = settings.Seconds_HttpSndTimeout;
    if (sendTimeout <= kSendTimeoutMinSec) sendTimeout = kSendTimeoutFallbackSec;
    if (sendTimeout > kSendTimeoutMaxSec) sendTimeout = kSendTimeoutMaxSec;
    // A disabled send timeout still uses 1230 seconds rather than none.
    config.sendTimeoutSec = settings.Enable_HttpSndTimeout ? sendTimeout : kSendTimeoutFallbackSec;
    const int delay = settings.Delay_beforehttpclose;
    // The close delay is held within 0..6.
    config.delayBeforeClose =
        delay < 0 ? 0 : (delay > kDelayBeforeCloseMax ? kDelayBeforeCloseMax : delay);
    config.netType[0] = settings.Nettype_Ipv4;
    config.netType[1] = settings.Nettype_Ipv6;
    config.protect = settings.HttpProtect_Enable;
    config.recordVisitors = settings.Iprecord_Enable;
    config.recordLoginIp = settings.Record_Loginip;
    config.recordConnectOnly = settings.Record_ConnectOnly;
    config.logLevel = settings.Log_Level;
    config.speedLimit = settings.Http_speedlimit;
    config.shakeCode = settings.Code_Shake;
    config.smartClose = settings.Net_SmartClose;
    config.timerUpRandom = settings.TimerUpRandom_Enable;
    config.socketSendTimeoutSec = static_cast<int64_t>(settings.Socket_Sendtimeoutsecs);
    config.poolBlocks = static_cast<int64_t>(settings.Httpmempool_blocks);
    return true;
}

// The memory-test URL changes with every start, so an old one is never accepted.
void ZK_DovraHttpSvr::buildMemoryTestUrl() {
    // Only the low 32 bits of the mix form the high half of the number.
    uint64_t high = (nowMs32() ^ static_cast<uint32_t>(currentThreadId())) & 0xffffffffULL;
    // Small values are lifted, so high is never below 100: 5 becomes 3212, which gives the number
    // 0x00000c8cffffffff and the text c8cffffffff before the slash.
    if (high <= 99) high += 3207;
    const uint64_t number = (high << 32) | 0xffffffffULL;
    char text[64];
    snprintf(text, sizeof(text), "%llx/fx_0_0.m_e_m__%c", static_cast<unsigned long long>(number),
             'P');
    // The URL is swapped under memtestLock, the same lock memoryTestUrl() reads it under.
    ZK_LockGuard guard(memtestLock);
    memtestUrl = text;
}

void ZK_DovraHttpSvr::openLog(const HttpStartPlan& plan) {
    // No log file is opened at level 0 or below; logLine and logf write nothing then either.
    if (config.logLevel <= 0) return;
    const std::string path = plan.logDirectory + "config/wlog.txt";
    // A failed open leaves memLog unattached, and start goes on.
    if (!log.open(path.c_str(), false, kLogBufferBytes)) return;
    if (plan.clearLog) (void)log.clearFile();
    if (plan.debugLog) log.setDebug();
    (void)memLog.attach(&log, 0, 0);
}

void ZK_DovraHttpSvr::createPool() {
    int64_t blocks = config.poolBlocks;
    if (blocks <= 0) return;  // every connection takes its buffer from the heap
    // The count is raised to one block per pool thread plus one, and above 16 it is replaced by
    // sessions + 1. With a pool of 24, asking for 4 blocks gives 25, and then 69 with 68 sessions.
    if (blocks < config.threadPool + 1) blocks = config.threadPool + 1;
    if (blocks > kPoolBlocksMax) blocks = config.sessions + 1;
    (void)pool.create(static_cast<int>(blocks), 0);  // without it buffers come from the heap
}

bool ZK_DovraHttpSvr::createTlsContexts(const Settings& settings) {
    static const char* const kInitFailed[2] = {"SSL_Error: SSL_Ipv4  , init ctx failed\r\n",
                                               "SSL_Error: SSL_ipv6  , init ctx failed\r\n"};
    TlsServerOptions options;
    options.certificateFile = settings.HttpTLS_certificatefile;
    options.privateKeyFile = settings.HttpTLS_privatekeyfile;
    options.keyPassPhrase = settings.HttpTLS_privatekeypass;
    options.noRenegotiation = settings.TLS_NoRenegotiation;
    options.sessionContext = "dovraftpsvr-http";
    for (int family = 0; family < 2; ++family) {
        if (!config.tlsOn[family]) continue;
        // create() returning 0 means success; families without TLS are skipped.
        if (tlsContexts[family].create(options) == 0) continue;
        // The log is flushed at once so the failure is written out even though start returns false
        // here.
        logLine(0, kInitFailed[family]);
        log.flushNow();
        return false;
    }
    return true;
}

bool ZK_DovraHttpSvr::openListeners() {
    static const int kErrors[2][3] = {{kErrorSocket4, kErrorBind4, kErrorListen4},
                                      {kErrorSocket6, kErrorBind6, kErrorListen6}};
    for (int family = 0; family < 2; ++family) {
        if (!config.familyOn[family]) continue;
        const bool ipv6 = family == 1;
        // The socket is non-blocking, and sock holds the descriptor until release() passes it to
        // the listener after socket, bind and listen have all succeeded.
        ZK_Fd sock(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        if (!sock.isValid() || !setBlocking(sock.get(), false)) {
            // Each step stores its own code from kErrors for this family, in the order socket,
            // bind, listen.
            startError = kErrors[family][0];
            return false;
        }
        // No fixed send buffer: accepted connections inherit it, and a fixed size turns
        // off the kernel's tuning, which grows the buffer for fast clients.
        if (config.socketSendTimeoutSec > kSocketSendTimeoutMinSec) {
            (void)setSendTimeout(sock.get(), static_cast<int>(config.socketSendTimeoutSec));
        }
        const uint16_t port = config.port[family];
        const bool bound =
            ipv6 ? bind6(sock.get(), nullptr, port) : bind4(sock.get(), nullptr, port);
        if (!bound) {
            startError = kErrors[family][1];
            return false;
        }
        if (!listenOn(sock.get(), kListenBacklog)) {
            startError = kErrors[family][2];
            return false;
        }
        listeners[family].fd = sock.release();
    }
    return true;
}

bool ZK_DovraHttpSvr::createTables(const Settings& settings) {
    MapTableConfig maps;
    int items = settings.Http_mapitems;
    // When Http_mapitems is not above sessions + 6 it becomes 2 × sessions + 8, so 68 sessions and
    // 50 items give 144, which is then capped at kMapTableMaxItems.
    if (config.sessions + 6 >= items) items = 2 * config.sessions + 8;
    maps.items = items > kMapTableMaxItems ? kMapTableMaxItems : items;
    maps.mimeLevel = settings.Http_Mimetype;
    maps.subtitleSearch = settings.Media_Subtitle;
    maps.subtitleScan = settings.Subtitle_MultiSearch;
    maps.disableMapDelay = settings.Http_Disablemapdelay;
    maps.longTimeSeconds = settings.Longtimemap_Seconds;
    maps.prefix64 = settings.Http_Prefix64;
    maps.logLevel = config.logLevel;
    // The map table logs through memLog only when logging is on.
    maps.log = config.logLevel > 0 ? &memLog : nullptr;
    if (!mapTable.start(maps)) {
        startError = kErrorMapTable;
        return false;
    }
    sessions.reset(new (std::nothrow) HttpSession[config.sessions]);
    // At least one wait object is made even with no pool threads, and the first threadPool session
    // slots each get their own.
    waits.reset(new (std::nothrow) ZK_WaitMutex[config.threadPool > 0 ? config.threadPool : 1]);
    if (!sessions || !waits) {
        startError = kErrorSessionTable;
        return false;
    }
    for (int slot = 0; slot < config.sessions; ++slot) {
        HttpSession& session = sessions[slot];
        session.service = this;
        session.index = slot;
        if (slot < config.threadPool) {
            (void)waits[slot].open(1);  // open ends the process itself when it cannot
            session.wait_object = &waits[slot];
        }
    }
    // The view reads sessions and config through the service reference, so it is made only once
    // the session table exists.
    sessionView.reset(new (std::nothrow) ZK_MapSessionsOfService(*this));
    return sessionView != nullptr;
}

void ZK_DovraHttpSvr::startGuards(const Settings& settings) {
    FirewallConfig firewall;
    firewall.ipv4_enabled = !settings.Ipwall_Disableipv4;
    firewall.ipv6_enabled = !settings.Ipwall_Disableipv6;
    firewall.prefix64 = settings.Ipwall_Prefix6Block;
    // The firewall allows twice the configured tries plus three: 5 gives 13.
    firewall.max_failures = settings.Ipwall_Maxtrytimes * 2 + 3;
    firewall.list_size = settings.Ipwall_Listnum;
    firewall.record_seconds = settings.Ipwall_Maxrecordsec;
    firewall.sweep_seconds = settings.Ipwall_Loopgapsec;
    // A firewall that fails to start is only logged, and start carries on.
    if (!wall.start(firewall)) logLine(0, "Warning: http ip firewall failed to start\r\n");
    if (!config.recordVisitors) return;
    // Visitor tables are prepared only when recording is on. An unprepared table ignores records
    // and lists nothing, so the prepare result can go unused.
    for (ZK_NetRecord& table : visitors) (void)table.prepare(kVisitorEntries);
}

bool ZK_DovraHttpSvr::startListeners() {
    for (int family = 0; family < 2; ++family) {
        if (!config.familyOn[family]) continue;
        ListenerState& listener = listeners[family];
        // The flags are reset before the thread starts, so the wait below sees only this start's
        // signals.
        listener.stopFlag.store(false);
        listener.startedFlag.store(false);
        listener.ended.store(false);
        if (!startDetachedThread(&ZK_DovraHttpSvr::listenerEntry, &listener)) {
            // Marked ended so stop() does not wait for a thread that never ran.
            listener.ended.store(true);
            startError = family == 0 ? kErrorListen4 : kErrorListen6;
            return false;
        }
        // Blocks until the listener thread reports either started or ended, polling every
        // millisecond.
        while (!listener.startedFlag.load(std::memory_order_acquire) &&
               !listener.ended.load(std::memory_order_acquire)) {
            sleepMs(1);
        }
    }
    return true;
}

void ZK_DovraHttpSvr::stop() {
    for (ListenerState& listener : listeners) {
        // Listeners stop first so no new session is handed out, and shutting down the listening
        // socket wakes a thread blocked on it.
        listener.stopFlag.store(true, std::memory_order_release);
        if (listener.fd >= 0) (void)shutdownSocket(listener.fd, 0);
    }
    for (ListenerState& listener : listeners) {
        while (!listener.ended.load(std::memory_order_acquire)) sleepMs(1);
    }
    // Sessions exist only after createTables got that far.
    if (sessions) {
        for (int slot = 0; slot < config.sessions; ++slot) {
            HttpSession& session = sessions[slot];
            session.stop.store(true, std::memory_order_release);
            session.exit.store(true, std::memory_order_release);
            const int fd = session.fd.load(std::memory_order_acquire);
            // Shutting down an active session's socket wakes its thread from a blocked read or
            // send.
            if (session.active.load(std::memory_order_acquire) && fd >= 0) {
                (void)shutdownSocket(fd, 0);
            }
        }
        // Each pool wait object is signalled three times to wake a thread parked on it.
        for (int round = 0; round < 3; ++round) {
            for (int slot = 0; slot < config.threadPool; ++slot) (void)waits[slot].signal();
        }
        bool busy = true;
        // Waits with no time limit until no slot is active or parked in the pool, so the tables
        // are not freed under a running session thread.
        while (busy) {
            busy = false;
            for (int slot = 0; slot < config.sessions; ++slot) {
                if (sessions[slot].active.load(std::memory_order_acquire) ||
                    sessions[slot].pooled_waiting.load(std::memory_order_acquire)) {
                    busy = true;
                }
            }
            if (busy) sleepMs(1);
        }
    }
    // This runs whether or not sessions existed, so the destructor can always call stop().
    resetToConstructed();
}

// Everything the running service held goes; the object is as constructed.
void ZK_DovraHttpSvr::resetToConstructed() {
    // Cleared first, because status, sessionList, expireMaps and flushLog check isStarted() before
    // touching the parts freed below.
    started.store(false, std::memory_order_release);
    wall.destroy();
    memLog.detach();
    // The buffered log is flushed before it is closed, after memLog has stopped feeding it.
    log.flushNow();
    log.close();
    for (ZK_NetRecord& table : visitors) table.clear();
    for (ListenerState& listener : listeners) {
        if (listener.fd >= 0) (void)closeSocket(listener.fd);
        listener.fd = -1;
    }
    // The session view goes before the session table it reads.
    sessionView.reset();
    sessions.reset();
    waits.reset();
    mapTable.stop();
    for (ZK_TlsContext& context : tlsContexts) context.reset();
    pool.release();
    ZK_LockGuard guard(memtestLock);
    // Restores the same placeholder the constructor sets.
    memtestUrl = "ffffffffffffffff/fx_0_0.m_e_m_null";
}

bool ZK_DovraHttpSvr::is_running() const {
    // The service counts as running when either listener reports running.
    if (listeners[0].running.load(std::memory_order_acquire)) return true;
    return listeners[1].running.load(std::memory_order_acquire);
}

void ZK_DovraHttpSvr::register_memory_test(const MapAddress& client) {
    ZK_LockGuard guard(memtestLock);
    std::memcpy(memtestAddr, client.addr, sizeof(memtestAddr));
    memtestIpv4.store(client.ipv4, std::memory_order_relaxed);
    // The time is stored last, with release order, after the address and family.
    memtestTime.store(nowSeconds(), std::memory_order_release);
}

std::string ZK_DovraHttpSvr::memoryTestUrl() {
    ZK_LockGuard guard(memtestLock);
    return memtestUrl;
}

// Slots for which `counts` holds; 0 while the table does not exist.
template <typename Predicate>
int32_t ZK_DovraHttpSvr::countSessions(Predicate counts) {
    if (!sessions) return 0;
    int32_t count = 0;
    for (int slot = 0; slot < config.sessions; ++slot) {
        if (counts(sessions[slot])) ++count;
    }
    return count;
}

int32_t ZK_DovraHttpSvr::activeSessions() {
    return countSessions(
        [](const HttpSession& session) { return session.active.load(std::memory_order_relaxed); });
}

int32_t ZK_DovraHttpSvr::reservedSessions() {
    return countSessions([](const HttpSession& session) {
        return session.reserved.load(std::memory_order_relaxed);
    });
}

int32_t ZK_DovraHttpSvr::activeSessionsOf(bool ipv4) {
    ZK_LockGuard guard(sessionLock);  // the family is written under it
    return countSessions([ipv4](const HttpSession& session) {
        // A nonzero ipv4 field means an IPv4 client.
        return session.active.load(std::memory_order_relaxed) && (session.ipv4 != 0) == ipv4;
    });
}

int64_t ZK_DovraHttpSvr::lastListenerStop(bool ipv4) const {
    // Index 0 holds the IPv4 listener and index 1 the IPv6 one.
    return listeners[ipv4 ? 0 : 1].lastStop.load(std::memory_order_relaxed);
}

int32_t ZK_DovraHttpSvr::status(char* buffer, size_t size) {
    // A buffer that is too small gives -1 without anything written.
    if (size < kStatusMinBytes) return -1;
    if (!isStarted() || !sessions) {
        return snprintf(buffer, size, "205 Dovra web service not started\r\n");
    }
    size_t used = 0;
    auto append = [&](const char* format, auto... values) {
        const int written = snprintf(buffer + used, size - used, format, values...);
        // used never passes size - 1, so a cut line still leaves room for the terminator: with 10
        // bytes left and 50 wanted, used grows by 9.
        if (written > 0) used += std::min(static_cast<size_t>(written), size - used - 1);
    };
    append("200-Dovra web service, ipv4:%s[%lld] ipv6:%s[%lld]\r\n",
           config.familyOn[0] ? "Enable" : "Disable",
           static_cast<long long>(listeners[0].accepted.load()),
           config.familyOn[1] ? "Enable" : "Disable",
           static_cast<long long>(listeners[1].accepted.load()));
    append("200-Max map itmes:%d[%d] long time itimes[%d]\r\n", mapTable.capacity(),
           mapTable.maps_in_use(), mapTable.long_time_maps_in_use());
    // Configured sessions, then active, reserved and total bytes sent.
    append("200-Max users:%d[%d:%d:%lld]\r\n", config.sessions, activeSessions(),
           reservedSessions(), static_cast<long long>(bytesSent.get()));
    // Session lines are built under sessionLock, the lock the family field is written under.
    ZK_LockGuard guard(sessionLock);
    const int64_t now = nowSeconds();
    // A line is added only while more than 229 bytes remain.
    for (int slot = 0; slot < config.sessions && size - used > kStatusLineRoomBytes; ++slot) {
        const HttpSession& session = sessions[slot];
        if (!session.active.load(std::memory_order_acquire)) continue;
        char address[64];
        formatAddress(clientOf(session), address, sizeof(address));
        // The time column is the number of seconds since the session started.
        append("200-Http [%d:%u] step:%u ip=%s map=%d unicode=%llx time=%lld(%u:%lld)\r\n", slot,
               session.serial.load(), static_cast<unsigned>(session.step.load()), address,
               session.map_slot.load(), static_cast<unsigned long long>(session.map_key.load()),
               static_cast<long long>(now - session.start_time.load()),
               static_cast<unsigned>(session.phase.load()),
               static_cast<long long>(session.bytes_sent.load()));
    }
    append("%s", "200 End\r\n");
    return static_cast<int32_t>(used);
}

// The same columns as the FTP session list, so one reader serves both: kill is the
// stop request, the closing mark the thread's exit; HTTP has no work orders, so that
// mark stays "-"; there is no user and the second counter is the connection count.
int32_t ZK_DovraHttpSvr::sessionList(std::string* out, int32_t first, int32_t maxLines,
                                     size_t room) {
    if (!isStarted() || !sessions) return 0;
    // A first slot out of range restarts the list from slot 0.
    if (first < 0 || first >= config.sessions) first = 0;
    ZK_LockGuard guard(sessionLock);
    const int64_t now = nowSeconds();
    int32_t lines = 0;
    // room is checked before each line, so the string can end up to one line past it.
    for (int slot = first; slot < config.sessions && lines < maxLines && out->size() < room;
         ++slot) {
        const HttpSession& session = sessions[slot];
        if (!session.active.load(std::memory_order_acquire)) continue;
        char address[64];
        formatAddress(clientOf(session), address, sizeof(address));
        char line[400];
        const int length = snprintf(
            line, sizeof(line),
            "200-%s(%d:%u) %c %c %c %c %c ip:%s time:%lld:%lld user: %s :%lld:%lld:%d %d\r\n",
            session.ipv4 != 0 ? "Ipv4" : "Ipv6", slot, session.serial.load(),
            session.stop.load() ? 'K' : 'N', session.tls != nullptr ? 'T' : 'P',
            session.exit.load() ? 'K' : '-', '-', slot < config.threadPool ? '+' : '-', address,
            static_cast<long long>(session.start_time.load()), static_cast<long long>(now), "*",
            static_cast<long long>(session.bytes_sent.load()),
            static_cast<long long>(session.connections), session.started.load() ? 1 : 0,
            static_cast<int>(session.step.load()));
        // A line that does not fit the 400-byte buffer is skipped rather than cut.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof(line)) continue;
        out->append(line, static_cast<size_t>(length));
        ++lines;
    }
    return lines;
}

void ZK_DovraHttpSvr::logLine(int minimumLevel, const char* text) {
    // Nothing is written at level 0 or below, or when the level is under minimumLevel.
    if (config.logLevel < minimumLevel || config.logLevel <= 0) return;
    (void)memLog.write(text, 0, true, false);
}

void ZK_DovraHttpSvr::logf(int minimumLevel, const char* format, ...) {
    if (config.logLevel < minimumLevel || config.logLevel <= 0) return;
    char text[1200];
    va_list args;
    va_start(args, format);
    // Text past 1199 characters is cut off.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    (void)memLog.write(text, 0, true, false);
}

MapAddress ZK_DovraHttpSvr::clientOf(const HttpSession& session) const {
    // An ipv4 field of 0 marks an IPv6 peer.
    return MapAddress::fromPeer(session.ipv4 == 0, session.peer_addr);
}

// Dotted decimal for IPv4, the usual text for IPv6.
void ZK_DovraHttpSvr::formatAddress(const MapAddress& client, char* text, size_t size) {
    if (client.ipv4) {
        const uint32_t address = client.ipv4Number();
        snprintf(text, size, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                 (address >> 8) & 255, address & 255);
        return;
    }
    // If IPv6 formatting fails, the text is left empty rather than undefined.
    if (formatAddress6(toIpv6(client), text, size) < 0 && size > 0) text[0] = '\0';
}

void ZK_DovraHttpSvr::expireMaps() {
    // Skipped before start and while the session view does not exist.
    if (!isStarted() || !sessionView) return;
    (void)mapTable.expire_maps(true, *sessionView);  // a busy table is aged next time
}

void ZK_DovraHttpSvr::flushLog() {
    if (!isStarted() || config.logLevel <= 0) return;
    // memLog's pending text goes into the log first, then the log is written out.
    memLog.flushIfAny();
    log.flushNow();
}
