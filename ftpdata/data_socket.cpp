#include "ftpdata/data_socket.h"

#include "base/socket_ops.h"

namespace {

constexpr int kPassiveTries = 64;
constexpr int kActiveTries = 65;
constexpr uint32_t kHighestStart = 65400;
constexpr uint32_t kLowestStart = 1025;
constexpr int kPortsPerSlot = 5;
constexpr uint32_t kSpreadMs = 200;
constexpr int kPassiveBacklog = 2;

int newSocket(bool ipv6) { return ipv6 ? tcpSocket6(true) : tcpSocket4(true); }

bool bindPort(int sock, bool ipv6, uint16_t port) {
    return ipv6 ? bind6(sock, nullptr, port) : bind4(sock, nullptr, port);
}

bool bindAnyPort(int sock, bool ipv6, uint16_t* port) {
    return ipv6 ? bind6Any(sock, nullptr, port) : bind4Any(sock, nullptr, port);
}

bool bindInRange(int sock, bool ipv6, const DataPortRange& range, uint16_t* bound) {
    for (int i = 0; i < range.count; ++i) {
        const uint16_t port = static_cast<uint16_t>(range.first + i);
        if (bindPort(sock, ipv6, port)) {
            *bound = port;
            return true;
        }
    }
    return false;
}

// A send time-out only matters where the socket may block; a non-blocking data socket
// keeps it for the TLS layer, which may switch it to blocking.
void applySendTimeout(int sock, uint32_t sendTimeoutSecs) {
    if (sendTimeoutSecs >= kSendTimeoutFloorSecs) {
        (void)setSendTimeout(sock, static_cast<int>(sendTimeoutSecs));  // optional tuning
    }
}

}  // namespace

DataPortRange dataPortRange(uint16_t basic, int slot, uint32_t nowMs, bool passive) {
    DataPortRange range;
    if (basic < kLowestStart) return range;
    uint32_t start =
        (basic + kPortsPerSlot * static_cast<uint32_t>(slot) + nowMs % kSpreadMs) & 0xFFFFu;
    if (passive) {
        if (start >= kHighestStart) {
            start = kHighestStart;
        } else if (start < kLowestStart) {
            return range;
        }
    } else if (start > kHighestStart) {
        start = kHighestStart;
    }
    range.first = static_cast<uint16_t>(start);
    range.count = passive ? kPassiveTries : kActiveTries;
    return range;
}

int openPassiveListener(bool ipv6, const DataPortRange& range, uint32_t sendTimeoutSecs,
                        uint16_t* port) {
    const int sock = newSocket(ipv6);
    if (sock < 0) return kPassiveNoSocket;
    // The time-out passes on to the accepted data socket. Its kernel buffers are left to
    // the kernel's tuning: fixed small ones stall a fast peer (measured on loopback, both
    // directions) whenever the disk or the other side takes a moment.
    applySendTimeout(sock, sendTimeoutSecs);
    uint16_t bound = 0;
    const bool ready =
        setBlocking(sock, false) &&
        (bindInRange(sock, ipv6, range, &bound) || bindAnyPort(sock, ipv6, &bound)) &&
        listenOn(sock, kPassiveBacklog);
    if (!ready) {
        (void)closeSocket(sock);  // never listened: nothing to shut down
        return kPassiveNoPort;
    }
    *port = bound;
    return sock;
}

int startActiveConnect(bool ipv6, uint32_t addr4, const Ipv6Addr& addr6, uint16_t port,
                       const DataPortRange& range, bool upload, uint32_t sendTimeoutSecs,
                       int* failedAt) {
    const int sock = newSocket(ipv6);
    if (sock < 0) {
        *failedAt = 2;
        return -1;
    }
    if (upload) applySendTimeout(sock, sendTimeoutSecs);  // buffers: as for passive sockets
    (void)setReuseAddr(sock, true);  // only speeds up the reuse of a local port
    uint16_t bound = 0;
    (void)bindInRange(sock, ipv6, range, &bound);  // unbound, the connect picks a port
    const bool started = setBlocking(sock, false) && (ipv6 ? startConnect6Addr(sock, addr6, port)
                                                           : startConnect4Addr(sock, addr4, port));
    if (!started) {
        (void)closeSocket(sock);
        *failedAt = 3;
        return -1;
    }
    return sock;
}

int acceptFromPeer(int listener, bool ipv6, uint32_t addr4, const Ipv6Addr& addr6) {
    const int fd = acceptConnection(listener);
    if (fd < 0) return -1;
    bool expected;
    if (ipv6) {
        Ipv6Addr from{};
        expected = peerAddr6(fd, &from, nullptr) && from == addr6;
    } else {
        uint32_t from = 0;
        expected = peerAddr4(fd, &from, nullptr) && from == addr4;
    }
    if (!expected || !setBlocking(fd, false)) {
        (void)shutdownSocket(fd, 0);  // the stranger learns at once that it is refused
        (void)closeSocket(fd);
        return -1;
    }
    return fd;
}
