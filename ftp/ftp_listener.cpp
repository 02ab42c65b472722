#include "ftp/ftp_listener.h"

#include <algorithm>
#include <cstdio>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/socket_address.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/control_reader.h"
#include "ftp/session_table.h"
#include "ftp/session_thread.h"
#include "ftp/visitor_lists.h"

namespace {

constexpr int kAcceptWaitMs = 1000;
constexpr int kSessionSocketBufferBytes = 32768;
constexpr int kNewConnectionLogLevel = 10;
// Reaping pressure: slots in use after a reap, or raised by the accept path.
constexpr int kPressureBusy = 10000;    // the table was full, or a killed slot was passed
constexpr int kPressureUrgent = 20000;  // full, and a killed slot is waiting for release
// A full table with killed slots is retried this often, this many ms apart, before the
// newcomer is refused: long enough for a quitting session thread to let go.
constexpr int kFullTableRounds = 30;
constexpr uint32_t kFullTableWaitMs = 10;
// An IPv6 host commonly holds a whole /64 network: its sessions count together.
constexpr size_t kNetworkPrefixBytes = 8;

// What one family's listener works with.
struct Listener {
    ThreadControl& control;
    ZK_DovraFtpSvr& server;
    int family;
    bool ipv6;
    int pressure = 0;
    uint64_t lastReapMs = 0;
};

// A peer as the listener sees it.
struct Peer {
    uint32_t addr4 = 0;
    Ipv6Addr addr6{};
    uint16_t port = 0;
    int addressClass = 0;
};

void closeConnection(int fd) {
    (void)shutdownSocket(fd, 0);
    (void)closeSocket(fd);  // refused before any session existed: nothing more to undo
}

void recordVisit(Listener& l, const Peer& peer, int list, int32_t reason) {
    ZK_NetRecord& record = l.server.visitorList(list);
    if (l.ipv6) {
        record.record_v6(peer.addr6, reason);
    } else {
        record.record_v4(peer.addr4, reason);
    }
}

void recordRefusal(Listener& l, const Peer& peer) {
    const Settings& settings = l.server.settings;
    if (settings.Iprecord_Enable && settings.Record_Loginip) {
        recordVisit(l, peer, VISITORS_BAD, kVisitRefused);
    }
}

bool readPeer(Listener& l, int fd, Peer* peer) {
    if (l.ipv6) {
        if (!peerAddr6(fd, &peer->addr6, &peer->port)) return false;
        peer->addressClass = classify6(peer->addr6);
        return true;
    }
    if (!peerAddr4(fd, &peer->addr4, &peer->port)) return false;
    peer->addressClass = classify4(peer->addr4);
    return true;
}

bool samePeer(const Listener& l, const FtpSession& session, const Peer& peer) {
    if (!l.ipv6) return session.peerAddr4() == peer.addr4;
    return std::equal(peer.addr6.begin(), peer.addr6.begin() + kNetworkPrefixBytes,
                      session.peer_addr);
}

// Sessions that still hold their slot for a client, as opposed to killed ones waiting
// for the reaper: "full" and "too many from one peer" are judged by these alone, so
// quick reconnects are not held against anyone.
struct TableLoad {
    int live = 0;
    int fromPeer = 0;
};

TableLoad measureLoad(Listener& l, const Peer& peer) {
    const FtpSession* table = l.server.sessionTable(l.family);
    const int slots = usableSlots(l.server.settings);
    TableLoad load;
    for (int slot = 0; slot < slots; ++slot) {
        const FtpSession& session = table[slot];
        if (!session.in_use.load(std::memory_order_acquire) ||
            session.kill.load(std::memory_order_acquire)) {
            continue;
        }
        ++load.live;
        if (samePeer(l, session, peer)) ++load.fromPeer;
    }
    return load;
}

// The first free slot below User_Max, or -1 with the pressure raised for the reaper.
int findFreeSlot(Listener& l) {
    FtpSession* table = l.server.sessionTable(l.family);
    const int slots = usableSlots(l.server.settings);
    bool passedKilled = false;
    for (int slot = 0; slot < slots; ++slot) {
        if (!table[slot].in_use.load(std::memory_order_acquire)) {
            if (passedKilled && l.pressure < kPressureBusy) l.pressure = kPressureBusy;
            return slot;
        }
        passedKilled = passedKilled || table[slot].kill.load(std::memory_order_acquire);
    }
    l.pressure = passedKilled ? kPressureUrgent : kPressureBusy;
    return -1;
}

// A client that connects and quits in quick succession leaves killed sessions behind
// faster than the regular reap schedule frees them. Before refusing a newcomer for a
// full table, release those sessions now, for a bounded moment.
int findSlotReleasingClosed(Listener& l) {
    int slot = findFreeSlot(l);
    for (int round = 0; slot < 0 && l.pressure == kPressureUrgent && round < kFullTableRounds;
         ++round) {
        (void)mark_closing_sessions(l.server, l.family);
        int inUse = 0;
        if (reap_sessions(l.server, l.family, &inUse) == 0) sleepMs(kFullTableWaitMs);
        slot = findFreeSlot(l);
    }
    return slot;
}

void logNewConnection(Listener& l, int slot, const Peer& peer) {
    if (l.server.settings.Log_Level <= kNewConnectionLogLevel) return;
    char line[128];
    int length;
    if (l.ipv6) {
        char text[kAddressTextBytes];
        if (!addressToText(peer.addr6, text, sizeof(text))) text[0] = '\0';
        length = snprintf(line, sizeof(line), "New connection [IPV6:%d] :%s\r\n", slot, text);
    } else {
        length = snprintf(line, sizeof(line), "New connection [IPV4:%u] :%u.%u.%u.%u\r\n",
                          static_cast<unsigned>(slot), peer.addr4 >> 24, (peer.addr4 >> 16) & 0xFF,
                          (peer.addr4 >> 8) & 0xFF, peer.addr4 & 0xFF);
    }
    if (length > 0)
        (void)l.server.mainLog().write(line, static_cast<size_t>(length), true, false, true);
}

bool firewallAdmits(Listener& l, const Peer& peer) {
    if (!l.server.settings.Ipwall_connect) return true;
    ZK_IPFireWall& wall = l.server.firewall();
    return l.ipv6 ? wall.peek_address(peer.addr6) : wall.peek_address(peer.addr4);
}

bool sendGreeting(Listener& l, int fd) {
    const std::string_view greeting = l.server.welcome();
    return sendOnce(fd, greeting.data(), greeting.size(), 0) == static_cast<int>(greeting.size());
}

void fillSlot(Listener& l, FtpSession& session, int fd, const Peer& peer, bool adminOnly) {
    const time_t now = nowSeconds();
    session.clearSession();
    session.admin_only = adminOnly ? 1 : 0;
    session.accepted_time = now;
    session.kill.store(false, std::memory_order_release);
    session.stop_thread.store(false, std::memory_order_release);
    session.connect_time = now;
    session.last_command_time.store(now, std::memory_order_release);
    session.last_noop_time.store(now, std::memory_order_release);
    session.last_data_time.store(now, std::memory_order_release);
    session.peer_on_lan = peer.addressClass <= 0 ? 1 : 0;
    session.peer_port = peer.port;
    if (l.ipv6) {
        std::copy(peer.addr6.begin(), peer.addr6.end(), session.peer_addr);
    } else {
        session.setPeerAddr4(peer.addr4);
    }
    session.control_fd = fd;
    session.serial = drawSerial(l.server, session);
    session.nonce = drawNonce(l.server, session);
    session.session_log = l.server.sessionLog(l.family, session.index);
    session.data_wakeup = l.server.sessionWait(l.family, session.index);
    session.work.store(WORK_NONE, std::memory_order_release);
    session.state.store(SESSION_ACTIVE, std::memory_order_release);
    (void)l.server.broker().remove_wait_entry(session.index, l.ipv6);  // a stale registration
}

// Wakes the slot's pooled thread or starts a new one. False when neither worked.
bool startSessionThread(FtpSession& session) {
    if (session.pooled.load(std::memory_order_acquire)) {
        session.thread_done.store(false, std::memory_order_release);
        return sendSessionMessage(session.pool_queue_id.load(), MSG_NEW_SESSION);
    }
    session.thread_done.store(false, std::memory_order_release);
    session.thread_running.store(false, std::memory_order_release);
    return startDetachedThread(session_thread, &session);
}

// The thread sets one of the two flags on every path of its start, so this ends.
bool awaitSessionThread(FtpSession& session) {
    while (!session.thread_running.load(std::memory_order_acquire) &&
           !session.thread_done.load(std::memory_order_acquire)) {
        yieldThread();
    }
    return session.thread_running.load(std::memory_order_acquire);
}

void admitConnection(Listener& l, int fd) {
    Peer peer;
    l.server.ftpCounters.accepted[l.family].fetch_add(1, std::memory_order_relaxed);
    if (!readPeer(l, fd, &peer)) return closeConnection(fd);
    if (l.server.settings.Iprecord_Enable) {
        recordVisit(l, peer, l.ipv6 ? VISITORS_CONNECT_V6 : VISITORS_CONNECT_V4, kVisitPlain);
    }
    const int nettype = l.ipv6 ? l.server.settings.Nettype_Ipv6 : l.server.settings.Nettype_Ipv4;
    if (!networkTypeAdmits(nettype, peer.addressClass)) {
        recordRefusal(l, peer);
        return closeConnection(fd);
    }
    const TableLoad load = measureLoad(l, peer);
    if (load.fromPeer >= l.server.settings.User_MaxPerIp) {
        l.server.ftpCounters.refused.fetch_add(1, std::memory_order_relaxed);
        return closeConnection(fd);
    }
    // The newcomer that takes the last free slot may use it only to log in as an
    // administrator, so that idle or ordinary clients cannot lock the owner out.
    const bool adminOnly = load.live >= usableSlots(l.server.settings) - 1;
    const int slot = findSlotReleasingClosed(l);
    if (slot < 0) {
        l.server.ftpCounters.refused.fetch_add(1, std::memory_order_relaxed);
        return closeConnection(fd);
    }
    if (!setBlocking(fd, false)) return closeConnection(fd);
    (void)setOobInline(fd, true);  // buffer sizes and inline urgent data only tune the socket
    (void)setRecvBuffer(fd, kSessionSocketBufferBytes);
    (void)setSendBuffer(fd, kSessionSocketBufferBytes);
    logNewConnection(l, slot, peer);
    if (!firewallAdmits(l, peer)) {
        recordRefusal(l, peer);
        return closeConnection(fd);
    }
    if (!sendGreeting(l, fd)) return closeConnection(fd);
    FtpSession& session = l.server.sessionTable(l.family)[slot];
    fillSlot(l, session, fd, peer, adminOnly);
    if (!startSessionThread(session) || !awaitSessionThread(session)) {
        session.control_fd = -1;
        session.state.store(SESSION_FREE, std::memory_order_release);
        return closeConnection(fd);
    }
    {
        ZK_LockGuard guard(l.server.session_state_lock);
        session.in_use.store(true, std::memory_order_release);
    }
    wakeReader(l.server, l.family);
}

void acceptBurst(Listener& l) {
    const int listenFd = l.server.controlSocket(l.family);
    l.pressure = 1;
    while (!l.control.isStopping()) {
        const int fd = acceptConnection(listenFd);
        if (fd < 0) return;
        admitConnection(l, fd);
    }
}

// The accept wait ends in time for the next reap, so that closed sessions are released
// on the schedule of their pressure even while no client connects.
int acceptWaitMs(const Listener& l, uint64_t now) {
    const uint64_t dueAt = l.lastReapMs + reapIntervalMs(l.pressure) + 1;
    if (dueAt <= now) return 0;
    return static_cast<int>(std::min<uint64_t>(dueAt - now, kAcceptWaitMs));
}

void reapIfDue(Listener& l) {
    const uint64_t now = monotonicMs();
    const uint32_t interval = reapIntervalMs(l.pressure);
    if (interval > 0 && now - l.lastReapMs <= interval) return;
    int inUse = 0;
    (void)reap_sessions(l.server, l.family, &inUse);
    l.pressure = inUse;
    l.lastReapMs = now;
}

void runListener(ThreadControl& control, int family) {
    Listener l{control, *control.server, family, family == kFamilyIpv6};
    const uint64_t start = monotonicMs();
    l.lastReapMs = start;
    control.running.store(true, std::memory_order_release);
    control.reported.store(true, std::memory_order_release);
    while (!control.isStopping()) {
        reapIfDue(l);
        bool ready = false;
        const bool waited =
            waitReadable(l.server.controlSocket(family), &ready, acceptWaitMs(l, monotonicMs()));
        if (!l.ipv6) l.server.ftpCounters.heartbeat.fetch_add(1, std::memory_order_relaxed);
        if (!waited || !ready) {
            if (!waited) sleepMs(10);  // a broken listening socket must not spin the loop
            yieldThread();
            continue;
        }
        acceptBurst(l);
    }
    control.running.store(false, std::memory_order_release);
}

}  // namespace

bool networkTypeAdmits(int nettype, int addressClass) {
    switch (nettype) {
        case 1:
            return addressClass <= 0;
        case 2:
            return addressClass > 0;
        default:
            return true;
    }
}

uint32_t reapIntervalMs(int pressure) {
    if (pressure <= 0) return 9999;
    if (pressure < kPressureBusy) return 199;
    if (pressure < kPressureUrgent) return 49;
    return 0;
}

// Started by the server's start sequence. Wakes on a readable listening socket or
// every second; polls its stopRequest. Owns nothing: the socket and the slots are the
// server's.
void ftpListenerMainIpv4(void* control) {
    runListener(*static_cast<ThreadControl*>(control), kFamilyIpv4);
}

// The same for IPv6.
void ftpListenerMainIpv6(void* control) {
    runListener(*static_cast<ThreadControl*>(control), kFamilyIpv6);
}
