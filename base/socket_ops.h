// The socket calls every network service uses: creating sockets and setting their
// options, binding, listening and accepting, connecting, and single send and receive
// calls with one result convention. Waits and bounded loops are in socket_wait.h,
// addresses in socket_address.h. Nothing here logs: failures come back as values.
// IPv4 addresses are uint32_t in host byte order, IPv6 addresses 16 bytes in network
// order, ports in host order. Every descriptor is opened close-on-exec.
// Thread contract: no shared state. A socket is used by one thread at a time, except
// that shutdownSocket may be called from another thread to wake the one blocked on it.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "base/socket_address.h"

// Result of a single send or receive: a positive byte count, or one of these.
constexpr int kIoAgain = 0;        // interrupted or would block: just call again
constexpr int kIoError = -1;       // any other failure; errno comes back beside it
constexpr int kIoPeerClosed = -3;  // the peer closed the connection

// A stream (TCP) or datagram (UDP) socket of the family; the descriptor or -1.
[[nodiscard]] int tcpSocket4(bool stream);
[[nodiscard]] int tcpSocket6(bool stream);

// Blocking: clears O_NONBLOCK; otherwise sets it. Other status flags are kept.
[[nodiscard]] bool setBlocking(int fd, bool blocking);

// Switches; each is true when the system took it. Those a caller may not do without
// are [[nodiscard]]; the rest tune a socket that works without them.
[[nodiscard]] bool setV6Only(int sock, bool on);     // IPV6_V6ONLY
bool setOobInline(int sock, bool on);                // SO_OOBINLINE
[[nodiscard]] bool setReuseAddr(int sock, bool on);  // SO_REUSEADDR
bool setBroadcast(int sock, bool on);                // SO_BROADCAST
bool setKeepAlive(int sock, bool on);                // SO_KEEPALIVE
bool setSockDebug(int sock, bool on);                // SO_DEBUG; needs CAP_NET_ADMIN
bool setNoDelay(int sock, bool on);                  // TCP_NODELAY
bool setCork(int sock, bool on);                     // TCP_CORK; off sends what waits
// TCP_QUICKACK: acknowledge at once rather than after the delayed-ACK timer. Linux
// drops back to delayed ACKs on its own, so a caller sets it again after each receive.
bool setQuickAck(int sock, bool on);
bool setLinger(int sock, bool on, int seconds);  // SO_LINGER

// Buffer sizes in bytes. The system may round the size it keeps (Linux doubles it);
// the getters report what it keeps, or 0 when the query fails.
bool setSendBuffer(int sock, int bytes);
bool setRecvBuffer(int sock, int bytes);
int getSendBuffer(int sock);
int getRecvBuffer(int sock);

// SO_SNDTIMEO and SO_RCVTIMEO, for blocking sockets: whole seconds (negative refused,
// 0 waits for ever) or a ready time value.
bool setSendTimeout(int sock, int seconds);
bool setSendTimeout(int sock, const timeval& timeout);
bool setRecvTimeout(int sock, int seconds);
bool setRecvTimeout(int sock, const timeval& timeout);

// how 0: both directions; negative: the receive side; positive: the send side.
// On a listening socket, "both" wakes a thread blocked in accept or a wait on it:
// the stop sequence relies on that.
bool shutdownSocket(int sock, int how);

// Closes the descriptor once. Linux releases it even when close reports EINTR, so a
// retry could close a descriptor another thread has just been given. True unless the
// descriptor was not open.
bool closeSocket(int fd);

// True when no received byte is waiting, or when the query fails (FIONREAD).
bool noPendingData(int fd);

// Bytes sent but not yet taken by the peer (TIOCOUTQ); -1 when the query fails.
// A transfer waits for 0 before it reports completion.
int sendQueueBytes(int sock);

// Binding. Every bind sets SO_REUSEADDR first, so a restarted service binds at once
// while its previous connections sit in TIME_WAIT; a live listener elsewhere on the
// port still makes the bind (or the later listen) fail.
// host null: the any-address; a dotted address; else the first IPv4 result of a name
// look-up (false when there is none).
[[nodiscard]] bool bind4(int sock, const char* host, uint16_t port);
// As bind4 on port 0; the port the system chose goes to outPort (may be null).
[[nodiscard]] bool bind4Any(int sock, const char* host, uint16_t* outPort);
// host null: the IPv6 any-address; else a numeric IPv6 text. Sets IPV6_V6ONLY first so
// the IPv4 service can own the same port.
[[nodiscard]] bool bind6(int sock, const char* host, uint16_t port);
[[nodiscard]] bool bind6Any(int sock, const char* host, uint16_t* outPort);

[[nodiscard]] bool listenOn(int sock, int backlog);

// Takes one connection from a listening socket; the new descriptor (close-on-exec,
// blocking) or -1 with the errno through err. Blocks on a blocking listener until a
// peer connects or the listener is shut down; EINTR is retried.
[[nodiscard]] int acceptConnection(int listenSock, int* err = nullptr);

// Blocking connects: 0, or -1 with the errno through err. A host is a numeric address
// or a name; an unresolvable host and 255.255.255.255 give -1.
[[nodiscard]] int connect4(int sock, const char* host, uint16_t port, int* err = nullptr);
[[nodiscard]] int connect4Addr(int sock, uint32_t addr, uint16_t port, int* err = nullptr);
[[nodiscard]] int connect6(int sock, const char* host, uint16_t port, int* err = nullptr);
[[nodiscard]] int connect6Addr(int sock, const Ipv6Addr& addr, uint16_t port, int* err = nullptr);

// For non-blocking sockets: true when connected at once or still connecting (wait for
// writability, then the connection's result is in SO_ERROR); false otherwise.
[[nodiscard]] bool startConnect4(int sock, const char* host, uint16_t port, int* err = nullptr);
[[nodiscard]] bool startConnect4Addr(int sock, uint32_t addr, uint16_t port, int* err = nullptr);
[[nodiscard]] bool startConnect6(int sock, const char* host, uint16_t port, int* err = nullptr);
[[nodiscard]] bool startConnect6Addr(int sock, const Ipv6Addr& addr, uint16_t port,
                                     int* err = nullptr);

// The pending error of a socket (SO_ERROR), read once, e.g. after startConnect*; 0 when
// there is none, the errno of the query itself when it fails.
int pendingSocketError(int sock);

// One receive or send with the kIo* convention; err (may be null) gets the errno of
// kIoAgain and kIoError, else 0. Sends never raise SIGPIPE: a gone peer is kIoError
// with EPIPE. A receive into size 0 gives kIoAgain without a call. At most INT_MAX
// bytes move in one call.
[[nodiscard]] int recvOnce(int sock, void* buf, size_t size, int flags, int* err = nullptr);
[[nodiscard]] int sendOnce(int sock, const void* data, size_t length, int flags,
                           int* err = nullptr);
// The same, called once more when the first call gave kIoAgain. The usual way to write
// a short reply.
[[nodiscard]] int recvRetry(int sock, void* buf, size_t size, int flags, int* err = nullptr);
[[nodiscard]] int sendRetry(int sock, const void* data, size_t length, int flags,
                            int* err = nullptr);
