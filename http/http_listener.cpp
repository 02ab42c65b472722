// The HTTP listeners: one thread per address family accepts connections, applies the
// scope, protection, slot and firewall checks, and hands each admitted connection to a
// session thread. Every refusal closes the socket without sending a byte.
#include <cstdio>
#include <cstring>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/socket_address.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "http/HttpSession.h"
#include "http/ZK_DovraHttpSvr.h"

namespace {

// Bounds each wait so the stop flag is checked again at least once a second, even when no
// connection arrives.
constexpr int kAcceptWaitMs = 1000;
// A memory-test registration is honoured by refusedByProtection for this many seconds after it was
// stored.
constexpr int64_t kMemoryTestLifetimeSec = 60;
// The same reason value is passed with every visit recorded by recordVisit.
constexpr int kVisitReason = 0;

// The next connection serial of a slot; never 0.
uint32_t nextSerial(uint32_t previous, int slot) {
    // Unsigned arithmetic wraps. For example, previous 1000, nowMs32() % 110 giving 50 and slot 2
    // yield 1000 + 50 + 6 + 1 = 1057. Only a wrap that lands exactly on 0 takes the slot + 3
    // fallback.
    uint32_t serial = previous + nowMs32() % 110 + 3 * static_cast<uint32_t>(slot) + 1;
    if (serial == 0) serial = static_cast<uint32_t>(slot) + 3;
    return serial;
}

}  // namespace

// Thread entry: arg is the family's ListenerState, whose service and family route the thread into
// runListener.
void ZK_DovraHttpSvr::listenerEntry(void* arg) {
    ListenerState& listener = *static_cast<ListenerState*>(arg);
    listener.service->runListener(listener.family);
}

// Sets running and startedFlag before the loop. On exit, ended is stored after every other write,
// so a thread waiting on ended may reuse the ListenerState once it sees true.
void ZK_DovraHttpSvr::runListener(int family) {
    ListenerState& listener = listeners[family];
    listener.running.store(true, std::memory_order_release);
    listener.startedFlag.store(true, std::memory_order_release);
    while (!listener.stopFlag.load(std::memory_order_acquire)) {
        bool ready = false;
        // A false return means the wait itself failed. A true return with ready false is a plain
        // timeout, which just loops to recheck the stop flag.
        if (!waitReadable(listener.fd, &ready, kAcceptWaitMs)) {
            yieldThread();
            sleepMs(1);  // a broken wait must not spin
            continue;
        }
        if (ready) acceptPending(family);
    }
    // The stop time is recorded only when timerUpRandom is set.
    if (config.timerUpRandom) listener.lastStop.store(nowSeconds(), std::memory_order_relaxed);
    listener.running.store(false, std::memory_order_release);
    listener.ended.store(true, std::memory_order_release);  // last touch of this object
}

// Drains the listening socket: every connection that waits is taken now.
void ZK_DovraHttpSvr::acceptPending(int family) {
    // Loops until acceptConnection reports nothing pending or an error (negative) or stop is
    // requested. Each accepted fd passes to admitConnection, which either closes it or hands it to
    // a session.
    ListenerState& listener = listeners[family];
    while (!listener.stopFlag.load(std::memory_order_acquire)) {
        const int fd = acceptConnection(listener.fd);
        if (fd < 0) return;
        admitConnection(family, fd);
    }
}

bool ZK_DovraHttpSvr::inScope(int family, const MapAddress& client) const {
    const int netType = config.netType[family];
    // netType 0 admits every address. Otherwise 1 admits classes <= 0 and any other value admits
    // classes > 0. For example, netType 1 with a class of 1 is refused.
    if (netType == 0) return true;
    Ipv6Addr address6;
    std::memcpy(address6.data(), client.addr, 16);
    const int addressClass = client.ipv4 ? classify4(client.ipv4Number()) : classify6(address6);
    return netType == 1 ? addressClass <= 0 : addressClass > 0;
}

// With HttpProtect_Enable the service answers nobody while no map exists, except the
// IPv4 client that has just asked for a memory test.
bool ZK_DovraHttpSvr::refusedByProtection(int family, const MapAddress& client,
                                          const char* addressText) {
    if (!config.protect) return false;
    bool testPending = false;
    // Only the IPv4 listener consults memtestTime; IPv6 clients are never let through by a pending
    // test.
    if (family == 0) {
        const int64_t registered = memtestTime.load(std::memory_order_acquire);
        // Lazily clears a stale registration. For example, registered at 100 and checked at 161
        // gives 61 > 60, so it is cleared and the test no longer counts.
        if (registered != 0 && nowSeconds() - registered > kMemoryTestLifetimeSec) {
            memtestTime.store(0, std::memory_order_release);
        }
        testPending = memtestTime.load(std::memory_order_acquire) != 0;
    }
    (void)client;
    // Refuses only when the table reports no active map and no test is pending.
    if (!mapTable.noActiveMap() || testPending) return false;
    logf(5,
         family == 0 ? "Connection denied [%s]: no active map file found\r\n"
                     : "Connection denied 6 [%s]: no active map file found\r\n",
         addressText);
    return true;
}

int32_t ZK_DovraHttpSvr::reserve_session() {
    // Takes the first slot that is neither active nor reserved. Its per-connection fields are
    // reset before reserved is published with release, so whoever sees the reservation sees the
    // reset values. Returns -1 when all slots are busy.
    ZK_LockGuard guard(sessionLock);
    for (int slot = 0; slot < config.sessions; ++slot) {
        HttpSession& session = sessions[slot];
        if (session.active.load(std::memory_order_acquire)) continue;
        if (session.reserved.load(std::memory_order_acquire)) continue;
        session.stop.store(false, std::memory_order_relaxed);
        session.step.store(0, std::memory_order_relaxed);
        session.phase.store(0, std::memory_order_relaxed);
        session.map_slot.store(-1, std::memory_order_relaxed);
        session.map_key.store(0, std::memory_order_relaxed);
        session.reserved.store(true, std::memory_order_release);
        return slot;
    }
    return -1;
}

void ZK_DovraHttpSvr::admitConnection(int family, int fd) {
    ListenerState& listener = listeners[family];
    listener.accepted.fetch_add(1, std::memory_order_relaxed);
    MapAddress client;
    uint16_t port = 0;
    // Failed peer lookups leave a zero address and port, which the scope or wall checks then
    // judge.
    if (family == 0) {
        uint32_t address4 = 0;
        (void)peerAddr4(fd, &address4, &port);  // zeros on failure: refused by scope or wall
        client = MapAddress::fromIpv4(address4);
    } else {
        Ipv6Addr address6{};
        (void)peerAddr6(fd, &address6, &port);
        client = MapAddress::fromIpv6(address6);
    }
    char addressText[64];
    formatAddress(client, addressText, sizeof(addressText));
    if (config.recordVisitors && config.recordLoginIp) {
        recordVisit(family == 0 ? VISITORS_CONNECT_V4 : VISITORS_CONNECT_V6, client);
    }
    // Short-circuits, so an out-of-scope client never reaches the protection check or its log
    // line.
    const bool refused = !inScope(family, client) ||
                         refusedByProtection(family, client, addressText);
    const int32_t slot = refused ? -1 : reserve_session();
    // Only a lack of free sessions is counted and logged here; scope refusals are silent, and
    // protection refusals log their own line.
    if (!refused && slot < 0) {
        noFreeSessionCount.fetch_add(1, std::memory_order_relaxed);
        logf(5,
             family == 0 ? "Connection denied [%s]: no free http session\r\n"
                         : "Connection denied 6 [%s]: no free http session\r\n",
             addressText);
    }
    if (slot < 0) {
        listener.refused.fetch_add(1, std::memory_order_relaxed);
        (void)closeSocket(fd);
        return;
    }
    startSession(family, fd, slot, client, port, addressText);
}

void ZK_DovraHttpSvr::startSession(int family, int fd, int32_t slot, const MapAddress& client,
                                   uint16_t port, const char* addressText) {
    HttpSession& session = sessions[slot];
    {
        // Peer data and the new serial are written under sessionLock, the same lock
        // reserve_session holds.
        ZK_LockGuard guard(sessionLock);
        session.ipv4 = family == 0 ? 1 : 0;
        std::memcpy(session.peer_addr, client.addr, 16);
        session.peer_port = port;
        session.serial.store(nextSerial(session.serial.load(), slot));
    }
    // TLS presence only selects the log label.
    const bool tls = tlsContexts[family].get() != nullptr;
    // The firewall is checked after a slot is reserved, so a denial must undo both active and
    // reserved.
    const bool allowed = client.ipv4 ? wall.check_address(client.ipv4Number())
                                     : wall.check_address(toIpv6(client));
    if (!allowed) {
        (void)closeSocket(fd);
        {
            ZK_LockGuard guard(sessionLock);
            session.active.store(false, std::memory_order_release);
            session.reserved.store(false, std::memory_order_release);
        }
        logf(8,
             family == 0 ? "Http login denied by ipwall:(%d:%u): ipv4=%s port=%u [%s]\r\n"
                         : "Http login denied by ipwall(%d:%u): ipv6=%s port=%u [%s]\r\n",
             slot, session.serial.load(), addressText, port, tls ? "TLS" : "TXT");
        return;
    }
    logf(1,
         family == 0 ? "Http login(%d:%u): ipv4=%s port=%u [%s]\r\n"
                     : "Http login(%d:%u): ipv6=%s port=%u [%s]\r\n",
         slot, session.serial.load(), addressText, port, tls ? "TLS" : "TXT");
    session.start_time.store(nowSeconds(), std::memory_order_relaxed);
    session.bytes_sent.store(0, std::memory_order_relaxed);
    // fd is stored with release after start_time and bytes_sent, so the session thread that reads
    // fd also sees those values.
    session.fd.store(fd, std::memory_order_release);
    // If no thread could take the connection, the fd and reservation are rolled back so the slot
    // becomes free again.
    if (!handOver(session)) {
        session.fd.store(-1, std::memory_order_release);
        (void)closeSocket(fd);
        ZK_LockGuard guard(sessionLock);
        session.reserved.store(false, std::memory_order_release);
    }
}

// Wakes the slot's pooled thread or starts a thread for it, then waits until that
// thread has taken the connection, so the next accept never sees a half-handed slot.
bool ZK_DovraHttpSvr::handOver(HttpSession& session) {
    // started is cleared before the wake, so the spin below waits for this handover and not an
    // earlier one. The spin ends when the session thread sets started or active.
    session.started.store(false, std::memory_order_release);
    // A pooled thread is reused only when it has a wait object and is flagged waiting. The flag is
    // cleared before signalling, so that thread is not signalled twice.
    if (session.wait_object != nullptr && session.pooled_waiting.load(std::memory_order_acquire)) {
        session.pooled_waiting.store(false, std::memory_order_release);
        (void)session.wait_object->signal();
    } else if (!startDetachedThread(&ZK_DovraHttpSvr::sessionEntry, &session)) {
        return false;
    }
    while (!session.started.load(std::memory_order_acquire) &&
           !session.active.load(std::memory_order_acquire)) {
        yieldThread();
    }
    return true;
}

void ZK_DovraHttpSvr::recordVisit(VisitorTable table, const MapAddress& client) {
    // Repeats the recordVisitors check, so callers need not test it themselves.
    if (!config.recordVisitors) return;
    if (client.ipv4) {
        visitors[table].record_v4(client.ipv4Number(), kVisitReason);
    } else {
        visitors[table].record_v6(toIpv6(client), kVisitReason);
    }
}

// Copies the 16 stored address bytes into the type the wall and visitor tables take.
Ipv6Addr ZK_DovraHttpSvr::toIpv6(const MapAddress& client) {
    Ipv6Addr address6;
    std::memcpy(address6.data(), client.addr, 16);
    return address6;
}
