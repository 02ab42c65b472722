/*
 * Thin wrappers over the socket calls that turn errno into an optional *err and send and receive
 * results into kIo* codes. Host texts become addresses through inet_pton or the resolver of
 * socket_address, then a sockaddr from socket_native; blocking connects go through connectTo and
 * non-blocking ones through startConnectTo. Binding always sets SO_REUSEADDR first, and IPv6 binds
 * also set IPV6_V6ONLY. Every socket and accepted connection is opened close-on-exec.
 */
#include "base/socket_ops.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "base/socket_native.h"

namespace {

constexpr uint32_t kBroadcast4 = 0xFFFFFFFFu;

void storeErr(int* err, int value) {
    if (err != nullptr) *err = value;
}

int newSocket(int family, bool stream) {
    // SOCK_CLOEXEC keeps the descriptor out of programs the process later executes. With stream
    // false the socket is a datagram socket.
    return socket(family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
}

bool setIntOption(int sock, int level, int name, int value) {
    return setsockopt(sock, level, name, &value, sizeof value) == 0;
}

int getIntOption(int sock, int level, int name) {
    int value = 0;
    socklen_t len = sizeof value;
    // A failed query returns 0, which callers cannot tell from a real 0.
    if (getsockopt(sock, level, name, &value, &len) != 0) return 0;
    return value;
}

bool setTimeOption(int sock, int name, int seconds) {
    // Negative seconds are refused before the call; 0 is handed on and means no timeout.
    if (seconds < 0) return false;
    const timeval tv{seconds, 0};
    return setsockopt(sock, SOL_SOCKET, name, &tv, sizeof tv) == 0;
}

// Numeric dotted text, else the first IPv4 result of a look-up.
bool hostToAddr4(const char* host, uint32_t* addr) {
    in_addr raw{};
    // Dotted numeric text is taken as is, skipping the resolver; anything else is looked up as an
    // IPv4 name with port 0.
    if (inet_pton(AF_INET, host, &raw) == 1) {
        *addr = ntohl(raw.s_addr);
        return true;
    }
    return resolveFamily(host, addr, nullptr, 0, true) == kResolveIpv4;
}

bool bindTo(int sock, const sockaddr* sa, socklen_t len) {
    // SO_REUSEADDR must be set before bind to let a port still held by a closed connection be
    // bound again; if setting it fails, bind is never tried.
    if (!setReuseAddr(sock, true)) return false;
    return bind(sock, sa, len) == 0;
}

bool bindAddr4(int sock, const char* host, uint16_t port) {
    // A null host binds to every IPv4 address.
    uint32_t addr = INADDR_ANY;
    if (host != nullptr && !hostToAddr4(host, &addr)) return false;
    const sockaddr_in sa = makeSockaddr4(addr, port);
    return bindTo(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

bool bindAddr6(int sock, const char* host, uint16_t port) {
    Ipv6Addr addr{};
    // The IPv6 host must be numeric text, as no look-up is done; a null host leaves the
    // unspecified address, binding to all.
    if (host != nullptr && inet_pton(AF_INET6, host, addr.data()) != 1) return false;
    // V6ONLY keeps this socket to IPv6, so an IPv4 socket may bind the same port alongside it.
    if (!setV6Only(sock, true)) return false;
    const sockaddr_in6 sa = makeSockaddr6(addr, port);
    return bindTo(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

// A blocking connect that a signal interrupts goes on in the background; wait for it
// to finish instead of starting a second one, which would only report EALREADY.
int finishInterruptedConnect(int sock) {
    pollfd pfd{sock, POLLOUT, 0};
    int rc;
    do {
        // No timeout: poll waits until the connection attempt ends, retrying after further
        // signals.
        rc = poll(&pfd, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return errno;
    // SO_ERROR then holds the connect result, 0 on success.
    return pendingSocketError(sock);
}

int connectTo(int sock, const sockaddr* sa, socklen_t len, int* err) {
    if (connect(sock, sa, len) == 0) {
        storeErr(err, 0);
        return 0;
    }
    int code = errno;
    if (code == EINTR) code = finishInterruptedConnect(sock);
    storeErr(err, code);
    if (code == 0) return 0;
    // errno is set to the final code so callers reading errno see the same value as *err.
    errno = code;
    return -1;
}

// EINTR on a non-blocking connect also leaves the connection going on.
bool startConnectTo(int sock, const sockaddr* sa, socklen_t len, int* err) {
    if (connect(sock, sa, len) == 0) {
        storeErr(err, 0);
        return true;
    }
    const int code = errno;
    storeErr(err, code);
    // True when connected at once or still in progress; any other code is a real failure.
    return code == EINPROGRESS || code == EAGAIN || code == EINTR;
}

// Where a host cannot be reached by address, refuse the way connect does.
int refuseConnect(int* err) {
    storeErr(err, EINVAL);
    errno = EINVAL;
    return -1;
}

int connectAddr4(int sock, uint32_t addr, uint16_t port, int* err) {
    if (addr == kBroadcast4) return refuseConnect(err);
    const sockaddr_in sa = makeSockaddr4(addr, port);
    return connectTo(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa, err);
}

bool hostToAddr6(const char* host, Ipv6Addr* addr) {
    // The IPv4 output is null, so a host that resolves only to IPv4 fails here; numeric IPv6 text
    // also goes through the resolver.
    const int found = resolveAny(host, nullptr, addr, 0);
    return found == kResolveIpv6 || found == kResolveBoth;
}

// The kIo* result of one send or receive call's return value.
int ioResult(ssize_t n, bool isReceive, int* err) {
    if (n > 0) {
        storeErr(err, 0);
        return static_cast<int>(n);
    }
    if (n == 0) {
        storeErr(err, 0);
        // A zero from recv is the peer's orderly shutdown; a zero from send just means nothing
        // went out.
        return isReceive ? kIoPeerClosed : kIoAgain;
    }
    const int code = errno;
    storeErr(err, code);
    // Interrupted and would-block calls both become kIoAgain, so callers may simply try again.
    if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK) return kIoAgain;
    return kIoError;
}

// Keeps the count returned within int: 3000000000 bytes asked gives one call of 2147483647.
size_t clampToInt(size_t length) { return length > INT_MAX ? INT_MAX : length; }

}  // namespace

int tcpSocket4(bool stream) { return newSocket(AF_INET, stream); }

int tcpSocket6(bool stream) { return newSocket(AF_INET6, stream); }

bool setBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    const int next = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, next) == 0;
}

bool setV6Only(int sock, bool on) { return setIntOption(sock, IPPROTO_IPV6, IPV6_V6ONLY, on); }

bool setOobInline(int sock, bool on) { return setIntOption(sock, SOL_SOCKET, SO_OOBINLINE, on); }

bool setReuseAddr(int sock, bool on) { return setIntOption(sock, SOL_SOCKET, SO_REUSEADDR, on); }

bool setBroadcast(int sock, bool on) { return setIntOption(sock, SOL_SOCKET, SO_BROADCAST, on); }

bool setKeepAlive(int sock, bool on) { return setIntOption(sock, SOL_SOCKET, SO_KEEPALIVE, on); }

bool setSockDebug(int sock, bool on) { return setIntOption(sock, SOL_SOCKET, SO_DEBUG, on); }

bool setNoDelay(int sock, bool on) { return setIntOption(sock, IPPROTO_TCP, TCP_NODELAY, on); }

bool setCork(int sock, bool on) { return setIntOption(sock, IPPROTO_TCP, TCP_CORK, on); }

bool setQuickAck(int sock, bool on) { return setIntOption(sock, IPPROTO_TCP, TCP_QUICKACK, on); }

bool setLinger(int sock, bool on, int seconds) {
    const linger value{on ? 1 : 0, seconds};
    return setsockopt(sock, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool setSendBuffer(int sock, int bytes) { return setIntOption(sock, SOL_SOCKET, SO_SNDBUF, bytes); }

bool setRecvBuffer(int sock, int bytes) { return setIntOption(sock, SOL_SOCKET, SO_RCVBUF, bytes); }

int getSendBuffer(int sock) { return getIntOption(sock, SOL_SOCKET, SO_SNDBUF); }

int getRecvBuffer(int sock) { return getIntOption(sock, SOL_SOCKET, SO_RCVBUF); }

bool setSendTimeout(int sock, int seconds) { return setTimeOption(sock, SO_SNDTIMEO, seconds); }

bool setSendTimeout(int sock, const timeval& timeout) {
    return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

bool setRecvTimeout(int sock, int seconds) { return setTimeOption(sock, SO_RCVTIMEO, seconds); }

bool setRecvTimeout(int sock, const timeval& timeout) {
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

bool shutdownSocket(int sock, int how) {
    // how 0 shuts both directions, a negative value reading, a positive value writing.
    const int mode = how == 0 ? SHUT_RDWR : (how < 0 ? SHUT_RD : SHUT_WR);
    return shutdown(sock, mode) == 0;
}

// EINTR counts as closed, so callers do not close the descriptor number a second time.
bool closeSocket(int fd) { return close(fd) == 0 || errno == EINTR; }

bool noPendingData(int fd) {
    int pending = 0;
    // A failed query also reports no pending data.
    return ioctl(fd, FIONREAD, &pending) != 0 || pending == 0;
}

int sendQueueBytes(int sock) {
    int queued = 0;
    // TIOCOUTQ gives the bytes still in the send queue; -1 when the query fails.
    if (ioctl(sock, TIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

bool bind4(int sock, const char* host, uint16_t port) { return bindAddr4(sock, host, port); }

bool bind4Any(int sock, const char* host, uint16_t* outPort) {
    // Port 0 lets the system choose; the chosen port is then read back from the socket.
    if (!bindAddr4(sock, host, 0)) return false;
    return localAddr4(sock, nullptr, outPort);
}

bool bind6(int sock, const char* host, uint16_t port) { return bindAddr6(sock, host, port); }

bool bind6Any(int sock, const char* host, uint16_t* outPort) {
    if (!bindAddr6(sock, host, 0)) return false;
    return localAddr6(sock, nullptr, outPort);
}

bool listenOn(int sock, int backlog) { return listen(sock, backlog) == 0; }

int acceptConnection(int listenSock, int* err) {
    int fd;
    do {
        // Interrupted waits are retried; the peer address is not collected.
        fd = accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    storeErr(err, fd < 0 ? errno : 0);
    return fd;
}

int connect4(int sock, const char* host, uint16_t port, int* err) {
    uint32_t addr = 0;
    // A null host or a failed look-up fails like connect with EINVAL.
    if (host == nullptr || !hostToAddr4(host, &addr)) return refuseConnect(err);
    return connectAddr4(sock, addr, port, err);
}

int connect4Addr(int sock, uint32_t addr, uint16_t port, int* err) {
    return connectAddr4(sock, addr, port, err);
}

int connect6(int sock, const char* host, uint16_t port, int* err) {
    Ipv6Addr addr{};
    // A null host reaches resolveAny, which answers kResolveNoHost, so it is refused here.
    if (!hostToAddr6(host, &addr)) return refuseConnect(err);
    return connect6Addr(sock, addr, port, err);
}

int connect6Addr(int sock, const Ipv6Addr& addr, uint16_t port, int* err) {
    const sockaddr_in6 sa = makeSockaddr6(addr, port);
    return connectTo(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa, err);
}

bool startConnect4(int sock, const char* host, uint16_t port, int* err) {
    uint32_t addr = 0;
    if (host == nullptr || !hostToAddr4(host, &addr)) {
        // Unlike connect4, only *err gets EINVAL; errno is left as it is.
        storeErr(err, EINVAL);
        return false;
    }
    return startConnect4Addr(sock, addr, port, err);
}

bool startConnect4Addr(int sock, uint32_t addr, uint16_t port, int* err) {
    const sockaddr_in sa = makeSockaddr4(addr, port);
    return startConnectTo(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa, err);
}

bool startConnect6(int sock, const char* host, uint16_t port, int* err) {
    Ipv6Addr addr{};
    if (!hostToAddr6(host, &addr)) {
        storeErr(err, EINVAL);
        return false;
    }
    return startConnect6Addr(sock, addr, port, err);
}

bool startConnect6Addr(int sock, const Ipv6Addr& addr, uint16_t port, int* err) {
    const sockaddr_in6 sa = makeSockaddr6(addr, port);
    return startConnectTo(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa, err);
}

int pendingSocketError(int sock) {
    int code = 0;
    socklen_t len = sizeof code;
    // When the query itself fails, its errno is returned instead.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &code, &len) != 0) return errno;
    return code;
}

int recvOnce(int sock, void* buf, size_t size, int flags, int* err) {
    // An empty buffer is answered without calling recv, whose 0 would otherwise read as the peer
    // having closed.
    if (size == 0) {
        storeErr(err, 0);
        return kIoAgain;
    }
    return ioResult(recv(sock, buf, clampToInt(size), flags), true, err);
}

int sendOnce(int sock, const void* data, size_t length, int flags, int* err) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE.
    return ioResult(send(sock, data, clampToInt(length), flags | MSG_NOSIGNAL), false, err);
}

int recvRetry(int sock, void* buf, size_t size, int flags, int* err) {
    const int n = recvOnce(sock, buf, size, flags, err);
    // One retry only: the second call's result is returned even if it is kIoAgain again.
    if (n != kIoAgain) return n;
    return recvOnce(sock, buf, size, flags, err);
}

int sendRetry(int sock, const void* data, size_t length, int flags, int* err) {
    const int n = sendOnce(sock, data, length, flags, err);
    if (n != kIoAgain) return n;
    return sendOnce(sock, data, length, flags, err);
}
