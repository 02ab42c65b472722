#include "broker/ZK_BrokerListener.h"

#include <array>
#include <new>

#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_set_wait.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "broker/ZK_WaitTable.h"
#include "log/ZK_Log.h"

namespace {

constexpr int kListenBacklog = 16;
constexpr int kSendBufferBytes = 36864;
constexpr int kRecvBufferBytes = 28672;
// Shorter send time-outs are left to the system's default.
constexpr int32_t kSendTimeoutMinSeconds = 300;

constexpr int kIdleWaitMs = 500;     // nothing pending: only new connections can happen
constexpr int kPendingWaitMs = 160;  // lines are arriving: look at the listener often
constexpr uint32_t kWaitErrorSleepMs = 20;
constexpr int kAcceptBatch = 128;
// The time-out pass runs about every 15 loop turns, once 12 seconds have passed.
constexpr int kTurnsPerDutyCheck = 15;
constexpr time_t kDutyGapSeconds = 12;

}  // namespace

ZK_BrokerListener::~ZK_BrokerListener() {
    requestStop();
    while (isRunning()) sleepMs(10);  // the thread uses this object until it ends
    release();
}

bool ZK_BrokerListener::allocate(const ListenerSettings& given, ZK_WaitTable* waitTable,
                                 ZK_Log* brokerLog) {
    release();
    settings = given;
    table = waitTable;
    log = brokerLog;
    accepted.store(0, std::memory_order_relaxed);
    refused.store(0, std::memory_order_relaxed);
    pendingNow.store(0, std::memory_order_relaxed);
    reported.store(false, std::memory_order_relaxed);
    stopRequest.store(false, std::memory_order_relaxed);
    pending.reset(new (std::nothrow) PendingConnection[kBrokerPendingSlots]);
    return pending != nullptr;
}

int ZK_BrokerListener::listen() {
    const int fd = settings.ipv6 ? tcpSocket6(true) : tcpSocket4(true);
    if (fd < 0) return kListenNoSocket;
    listenFd.store(fd, std::memory_order_release);
    if (!setBlocking(fd, false)) return kListenNoSocket;
    // Tuning only: the port serves without them.
    (void)setOobInline(fd, true);
    (void)setSendBuffer(fd, kSendBufferBytes);
    (void)setRecvBuffer(fd, kRecvBufferBytes);
    if (settings.send_timeout >= kSendTimeoutMinSeconds) {
        (void)setSendTimeout(fd, settings.send_timeout);
    }
    // bind6 makes the socket IPv6 only, so the IPv4 listener can own the same port.
    const bool bound =
        settings.ipv6 ? bind6(fd, nullptr, settings.port) : bind4(fd, nullptr, settings.port);
    if (!bound) return kListenBindFailed;
    if (!listenOn(fd, kListenBacklog)) return kListenFailed;
    return kListenDone;
}

bool ZK_BrokerListener::startThread() {
    stopRequest.store(false, std::memory_order_release);
    reported.store(false, std::memory_order_release);
    if (!startDetachedThread(&ZK_BrokerListener::threadMain, this)) return false;
    // The thread reports before anything else, so this wait ends within its first steps.
    while (!reported.load(std::memory_order_acquire)) sleepMs(0);
    return true;
}

void ZK_BrokerListener::requestStop() {
    stopRequest.store(true, std::memory_order_release);
    const int fd = listenFd.load(std::memory_order_acquire);
    if (fd >= 0) (void)shutdownSocket(fd, 0);  // wakes the wait on the listener at once
}

void ZK_BrokerListener::release() {
    const int fd = listenFd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) (void)closeSocket(fd);
    if (pending) {
        for (int32_t i = 0; i < kBrokerPendingSlots; ++i) {
            if (pending[i].in_use) freePending(i, true);
        }
    }
    pending.reset();
    pendingNow.store(0, std::memory_order_relaxed);
}

void ZK_BrokerListener::threadMain(void* arg) {
    // Started by ZK_EFtpCon::start through startThread, one thread per address family.
    // Woken by new connections on the listening socket, by pending connections turning
    // readable, and at the latest after 500 ms (160 ms while connections are pending);
    // stop shuts the listening socket down, which wakes the wait at once.
    // Polls `stopRequest` every turn and the wait table's cleanup request.
    // Owns the pending records and their sockets. The listening socket belongs to the
    // listener object and the wait table to ZK_EFtpCon; stop releases both only after
    // `running` has cleared.
    auto* self = static_cast<ZK_BrokerListener*>(arg);
    self->running.store(true, std::memory_order_release);
    self->reported.store(true, std::memory_order_release);
    self->serve();
    self->running.store(false, std::memory_order_release);
}

void ZK_BrokerListener::serve() {
    time_t lastPass = nowSeconds();
    int turns = 0;
    while (!stopRequest.load(std::memory_order_acquire)) {
        if (table->takeCleanupRequest()) dropOrphans();
        acceptWaiting(pendingCount() == 0 ? kIdleWaitMs : 0);
        if (pendingCount() > 0) readPending();
        if (++turns >= kTurnsPerDutyCheck) {
            turns = 0;
            runPeriodicDuties(&lastPass);
        }
    }
}

void ZK_BrokerListener::acceptWaiting(int waitMs) {
    const int fd = listenFd.load(std::memory_order_acquire);
    bool ready = false;
    if (!waitReadable(fd, &ready, waitMs)) {
        sleepMs(kWaitErrorSleepMs);
        return;
    }
    if (!ready) return;
    for (int i = 0; i < kAcceptBatch && !stopRequest.load(std::memory_order_acquire); ++i) {
        const int conn = acceptConnection(fd);
        if (conn < 0) return;  // none left, or the listener was shut down by stop
        admit(conn);
    }
}

void ZK_BrokerListener::admit(int fd) {
    accepted.fetch_add(1, std::memory_order_relaxed);
    Ipv6Addr addr{};
    uint16_t port = 0;
    bool known = false;
    if (settings.ipv6) {
        known = peerAddr6(fd, &addr, &port);
    } else {
        uint32_t addr4 = 0;
        known = peerAddr4(fd, &addr4, &port);
        addr = brokerAddr4(addr4);
    }
    if (!known || !setBlocking(fd, false)) {  // the peer is gone already
        closeHeldSocket(fd);
        return;
    }
    char peer[kBrokerAddressTextBytes];
    formatBrokerAddress(settings.ipv6, addr, port, peer, sizeof(peer));
    if (settings.log_enabled) {
        logFormatted(
            *log, settings.ipv6 ? "+New v6 connect accpet: %s\r\n" : "+New connect accpet: %s\r\n",
            peer);
    }
    // Every refusal closes without a byte: the peer learns nothing about the entries.
    if (!isAdmissible(addr, peer)) {
        closeHeldSocket(fd);
        return;
    }
    const int32_t slot = findFreePending();
    if (slot < 0) {
        if (settings.log_enabled) {
            logFormatted(*log,
                         settings.ipv6 ? "V6 connect denied(list full): %s\r\n"
                                       : "Connect denied(list full): %s\r\n",
                         peer);
        }
        closeHeldSocket(fd);
        return;
    }
    PendingConnection& record = pending[slot];
    record = PendingConnection{};
    record.accepted_at = record.last_receive = nowSeconds();
    record.addr = addr;
    record.port = port;
    record.fd = fd;
    record.in_use = true;
    pendingNow.fetch_add(1, std::memory_order_relaxed);
}

bool ZK_BrokerListener::isAdmissible(const Ipv6Addr& addr, const char* peer) {
    const int32_t waiting = table->countWaiting(addr);
    if (waiting == 0) {
        refused.fetch_add(1, std::memory_order_relaxed);
        if (settings.log_enabled) {
            logFormatted(*log,
                         settings.ipv6 ? "V6 connect denied(no entry): %s\r\n"
                                       : "Connection denied(no entry): %s\r\n",
                         peer);
        }
        return false;
    }
    if (countPendingFrom(addr) > waiting + settings.extra_per_address) {
        if (settings.log_enabled) {
            logFormatted(*log,
                         settings.ipv6 ? "V6 connect denied(too many): %s\r\n"
                                       : "Connect denied(too many): %s\r\n",
                         peer);
        }
        return false;
    }
    return true;
}

void ZK_BrokerListener::readPending() {
    // One wait over every pending connection, and over the listener while a record is
    // free, so a new client does not wait for a silent one.
    std::array<int, kMaxWatchedSockets> fds;
    std::array<int32_t, kMaxWatchedSockets> slots;
    std::array<bool, kMaxWatchedSockets> readable;
    size_t count = 0;
    for (int32_t i = 0; i < kBrokerPendingSlots; ++i) {
        if (!pending[i].in_use) continue;
        fds[count] = pending[i].fd;
        slots[count++] = i;
    }
    if (pendingCount() < kBrokerPendingSlots) {
        fds[count] = listenFd.load(std::memory_order_acquire);
        slots[count++] = -1;
    }
    const int ready = waitAnyReadable(fds.data(), readable.data(), count, kPendingWaitMs);
    if (ready < 0) {
        sleepMs(kWaitErrorSleepMs);
        return;
    }
    for (size_t i = 0; i < count && ready > 0; ++i) {
        if (readable[i] && slots[i] >= 0) receiveLine(slots[i]);
    }
}

void ZK_BrokerListener::receiveLine(int32_t slot) {
    PendingConnection& record = pending[slot];
    const size_t room = kIdentLineBytes - static_cast<size_t>(record.received);
    const int got = recvOnce(record.fd, record.line + record.received, room, 0);
    if (got == kIoAgain) return;
    if (got < 0) {  // failed or closed before the line was complete
        reject(slot, nullptr);
        return;
    }
    record.received += got;
    record.last_receive = nowSeconds();
    if (static_cast<size_t>(record.received) < kIdentLineBytes) return;
    finishLine(slot);
}

void ZK_BrokerListener::finishLine(int32_t slot) {
    PendingConnection& record = pending[slot];
    const IdentLine line = parseIdentLine(record.line, kIdentLineBytes);
    if (settings.log_enabled) {
        char shown[kIdentLineBytes + 1];
        copyPrintable(record.line, kIdentLineBytes, shown);
        logFormatted(*log,
                     settings.ipv6 ? "V6 wait(%s): %s <_%d>\r\n" : "V4 wait(%s): %s <_%d>\r\n",
                     line.endsInCrLf ? "OK" : "Fail", shown, slot);
    }
    HandoverOffer offer;
    const bool inRange = line.indexParsed && line.index < static_cast<uint32_t>(kBrokerSlots);
    const int32_t index = static_cast<int32_t>(line.index);
    if (!line.endsInCrLf || !inRange ||
        !table->checkWaiting(index, record.addr, line.key, &offer)) {
        reject(slot, &line);
        return;
    }
    // The status line goes out before the entry is marked connected, and without the
    // table lock; completeHandover then refuses if the entry changed in between.
    if (offer.reply && !sendStatusLine(slot, line.index, offer.tls, offer.code)) {
        reject(slot, &line);
        return;
    }
    if (!table->completeHandover(index, offer.generation, record.fd, nowSeconds())) {
        reject(slot, &line);
        return;
    }
    freePending(slot, false);  // the socket belongs to the wait entry now
}

bool ZK_BrokerListener::sendStatusLine(int32_t slot, uint32_t index, bool tls, uint16_t code) {
    char status[kStatusLineBytes + 1];
    formatStatusLine(tls, code, status);
    // The socket is non-blocking: a peer that does not read cannot stall the thread,
    // and 10 bytes into an empty send buffer go out whole or not at all.
    const bool sent = sendOnce(pending[slot].fd, status, kStatusLineBytes, 0) ==
                      static_cast<int>(kStatusLineBytes);
    if (settings.log_enabled) {
        char shown[kStatusLineBytes + 1];
        copyPrintable(status, kStatusLineBytes, shown);
        logFormatted(
            *log,
            settings.ipv6 ? "V6 response: %s <_%d %d %s>\r\n" : "V4 response: %s <_%d %d %s>\r\n",
            shown, slot, static_cast<int>(index), sent ? "OK" : "Fail");
    }
    return sent;
}

void ZK_BrokerListener::reject(int32_t slot, const IdentLine* line) {
    if (settings.log_enabled) {
        char peer[kBrokerAddressTextBytes];
        formatPeer(pending[slot], peer, sizeof(peer));
        char key[kBrokerKeyChars + 1] = {};
        int index = -1;
        if (line != nullptr) {
            copyPrintable(line->key, kBrokerKeyChars, key);
            if (line->indexParsed) index = static_cast<int>(line->index);
        }
        logFormatted(*log,
                     settings.ipv6 ? "V6 connect denied(bad command): %s <%d %s>\r\n"
                                   : "Connect denied(bad command): %s <%d %s>\r\n",
                     peer, index, key);
    }
    freePending(slot, true);
}

void ZK_BrokerListener::dropOrphans() {
    for (int32_t i = 0; i < kBrokerPendingSlots; ++i) {
        if (pending[i].in_use && table->countWaiting(pending[i].addr) == 0) freePending(i, true);
    }
}

void ZK_BrokerListener::runPeriodicDuties(time_t* lastPass) {
    const time_t now = nowSeconds();
    if (now < *lastPass) {  // the clock went back: measure afresh
        *lastPass = now;
        dropOrphans();
        return;
    }
    if (now - *lastPass < kDutyGapSeconds) return;
    *lastPass = now;
    // IPv6 looks at its handed-over connections only while it has pending ones.
    if (!settings.ipv6 || pendingCount() > 0) (void)expireConnections(now);
    if (settings.flush_log) (void)log->flushIfDue();
}

int32_t ZK_BrokerListener::expireConnections(time_t now) {
    for (int32_t i = 0; i < kBrokerPendingSlots; ++i) {
        PendingConnection& record = pending[i];
        if (!record.in_use) continue;
        if (record.accepted_at > now) {
            record.accepted_at = now;
            continue;
        }
        if (now - record.accepted_at <= settings.connect_timeout) continue;
        if (settings.log_enabled) {
            char peer[kBrokerAddressTextBytes];
            formatPeer(record, peer, sizeof(peer));
            logFormatted(*log,
                         settings.ipv6 ? "V6 connect timeout : %s  (%d)\r\n"
                                       : "Connect timeout : %s  (%d)\r\n",
                         peer, i);
        }
        freePending(i, true);
    }
    std::array<ExpiredEntry, kBrokerSlots> expired;
    const int32_t count = table->takeExpired(now, settings.wait_timeout, expired.data());
    for (int32_t i = 0; i < count; ++i) {
        if (settings.log_enabled) {
            char peer[kBrokerAddressTextBytes];
            formatBrokerAddress(settings.ipv6, expired[i].addr, 0, peer, sizeof(peer));
            logFormatted(*log,
                         settings.ipv6 ? "V6 wait use timeout : %s  (%d)\r\n"
                                       : "Wait use timeout : %s  (%d)\r\n",
                         peer, expired[i].index);
        }
        closeHeldSocket(expired[i].fd);
    }
    return count;
}

void ZK_BrokerListener::freePending(int32_t slot, bool closeIt) {
    PendingConnection& record = pending[slot];
    if (closeIt) closeHeldSocket(record.fd);
    record = PendingConnection{};
    pendingNow.fetch_sub(1, std::memory_order_relaxed);
}

int32_t ZK_BrokerListener::countPendingFrom(const Ipv6Addr& addr) const {
    int32_t count = 0;
    for (int32_t i = 0; i < kBrokerPendingSlots; ++i) {
        if (pending[i].in_use && pending[i].addr == addr) ++count;
    }
    return count;
}

int32_t ZK_BrokerListener::findFreePending() const {
    for (int32_t i = 0; i < kBrokerPendingSlots; ++i) {
        if (!pending[i].in_use) return i;
    }
    return -1;
}

void ZK_BrokerListener::formatPeer(const PendingConnection& record, char* buf, size_t size) const {
    formatBrokerAddress(settings.ipv6, record.addr, record.port, buf, size);
}
