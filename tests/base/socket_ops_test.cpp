/*
 * Tests the socket layer's wrappers for creating, configuring, binding, connecting, transferring,
 * shutting down and closing sockets, and reads the resulting kernel state back with getsockopt and
 * fcntl. Each test makes its own sockets and holds them in ZK_Fd, so they close when their scope
 * or loop iteration ends. Tables of cases run in loops under SCOPED_TRACE, so a failure names its
 * row. kClosedFd serves as a descriptor on which every call fails. Outcomes that depend on the
 * kernel finishing in the background are polled with eventually instead of a fixed sleep.
 */
#include "base/socket_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/socket_wait.h"
#include "eventually.h"
#include "socket_test_support.h"

namespace {

using socket_test::kClosedFd;
using socket_test::kLoopback4;
using socket_test::kLoopback4b;
using socket_test::makeUnixPair;
using socket_test::v6;
using socket_test::ZK_LoopbackTcp;

// Reads an int-sized option; a failing getsockopt is recorded by EXPECT_EQ without ending the
// test, and the -1 start value then comes back.
int intOption(int sock, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(0, getsockopt(sock, level, name, &value, &len));
    return value;
}

// Close-on-exec is a descriptor flag read with F_GETFD, while O_NONBLOCK is a file status flag
// read with F_GETFL, so the two helpers query different flag sets.
bool isCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

bool isNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// bind() without the socket layer, so without SO_REUSEADDR.
int plainBind4(int sock, uint16_t port) {
    // Both port and address go in network byte order; kLoopback4 is kept in host order, hence the
    // htonl.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(kLoopback4);
    return bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

// Reads until the peer's close shows, within a deadline.
bool drainUntilClosed(int sock) {
    char buf[256];
    // eventually reruns the lambda until it returns true or its deadline passes; each positive
    // count is data being drained, and the first negative code ends the wait.
    return eventually([&] { return recvOnce(sock, buf, sizeof buf, MSG_DONTWAIT) < 0; });
}

TEST(SocketCreate, EverySocketIsCloseOnExecOfItsFamilyAndKind) {
    struct Case {
        const char* label;
        int (*make)(bool);
        bool stream;
        int family, type;
    };
    // The datagram rows go through the same factories with false, so SO_DOMAIN and SO_TYPE show
    // which family and kind each call really produced.
    const Case kCases[] = {
        {"IPv4 stream", tcpSocket4, true, AF_INET, SOCK_STREAM},
        {"IPv4 datagram", tcpSocket4, false, AF_INET, SOCK_DGRAM},
        {"IPv6 stream", tcpSocket6, true, AF_INET6, SOCK_STREAM},
        {"IPv6 datagram", tcpSocket6, false, AF_INET6, SOCK_DGRAM},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const ZK_Fd sock(c.make(c.stream));
        ASSERT_TRUE(sock.isValid());
        EXPECT_TRUE(isCloseOnExec(sock.get()));
        EXPECT_EQ(c.family, intOption(sock.get(), SOL_SOCKET, SO_DOMAIN));
        EXPECT_EQ(c.type, intOption(sock.get(), SOL_SOCKET, SO_TYPE));
    }
}

// The listener is made non-blocking so the first accept reports EAGAIN at once, before any client
// exists.
TEST(SocketCreate, AcceptedConnectionIsCloseOnExecAndBlocking) {
    ZK_Fd listener(tcpSocket4(true));
    uint16_t port = 0;
    ASSERT_TRUE(bind4Any(listener.get(), "127.0.0.1", &port));
    ASSERT_TRUE(listenOn(listener.get(), 4));
    ASSERT_TRUE(setBlocking(listener.get(), false));
    int err = 0;
    EXPECT_EQ(-1, acceptConnection(listener.get(), &err));  // nobody has connected yet
    EXPECT_EQ(EAGAIN, err);

    ZK_Fd client(tcpSocket4(true));
    ASSERT_EQ(0, connect4Addr(client.get(), kLoopback4, port));
    ZK_Fd server;
    // The connection can reach the listener's queue after connect returns, so accept is retried;
    // each failed try resets server to -1.
    ASSERT_TRUE(eventually([&] {
        server.reset(acceptConnection(listener.get(), &err));
        return server.isValid();
    }));
    EXPECT_EQ(0, err);
    EXPECT_TRUE(isCloseOnExec(server.get()));
    // The accepted socket must be blocking even though the listener it came from is non-blocking.
    EXPECT_FALSE(isNonBlocking(server.get()));
}

TEST(SocketOptions, BlockingModeTogglesOnlyNonBlockingFlag) {
    ZK_Fd sock(tcpSocket4(true));
    ASSERT_TRUE(setBlocking(sock.get(), false));
    EXPECT_TRUE(isNonBlocking(sock.get()));
    ASSERT_TRUE(setBlocking(sock.get(), true));
    EXPECT_FALSE(isNonBlocking(sock.get()));
    // Close-on-exec survives both toggles, since it is held apart from the status flags that
    // setBlocking changes.
    EXPECT_TRUE(isCloseOnExec(sock.get()));
    EXPECT_FALSE(setBlocking(kClosedFd, true));
}

// Every setter is tried on an IPv6 stream socket, because IPV6_V6ONLY needs an IPv6 socket and
// TCP_NODELAY needs TCP.
TEST(SocketOptions, EachSwitchSetsItsOwnSystemOption) {
    struct Case {
        const char* label;
        bool (*set)(int, bool);
        int level, name;
    };
    const Case kCases[] = {
        {"IPV6_V6ONLY", setV6Only, IPPROTO_IPV6, IPV6_V6ONLY},
        {"SO_OOBINLINE", setOobInline, SOL_SOCKET, SO_OOBINLINE},
        {"SO_REUSEADDR", setReuseAddr, SOL_SOCKET, SO_REUSEADDR},
        {"SO_BROADCAST", setBroadcast, SOL_SOCKET, SO_BROADCAST},
        {"SO_KEEPALIVE", setKeepAlive, SOL_SOCKET, SO_KEEPALIVE},
        {"TCP_NODELAY", setNoDelay, IPPROTO_TCP, TCP_NODELAY},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const ZK_Fd sock(tcpSocket6(true));
        ASSERT_TRUE(c.set(sock.get(), true));
        // An enabled option may read back as any nonzero value, so only nonzero is checked.
        EXPECT_NE(0, intOption(sock.get(), c.level, c.name));
        ASSERT_TRUE(c.set(sock.get(), false));
        EXPECT_EQ(0, intOption(sock.get(), c.level, c.name));
        EXPECT_FALSE(c.set(kClosedFd, true));
    }
}

TEST(SocketOptions, LingerAndTimeoutsReachTheirOwnOptions) {
    const ZK_Fd sock(tcpSocket4(true));
    ASSERT_TRUE(setLinger(sock.get(), true, 5));
    linger lg{};
    socklen_t len = sizeof lg;
    ASSERT_EQ(0, getsockopt(sock.get(), SOL_SOCKET, SO_LINGER, &lg, &len));
    EXPECT_EQ(1, lg.l_onoff);
    EXPECT_EQ(5, lg.l_linger);

    ASSERT_TRUE(setSendTimeout(sock.get(), 3));
    ASSERT_TRUE(setRecvTimeout(sock.get(), timeval{0, 250000}));
    // Negative values make the setters return false; the reads below show the earlier 3 s send
    // timeout still in place.
    EXPECT_FALSE(setSendTimeout(sock.get(), -1));  // refused, the 3 s stay
    EXPECT_FALSE(setRecvTimeout(sock.get(), -2));
    timeval send{}, recv{};
    len = sizeof send;
    ASSERT_EQ(0, getsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &send, &len));
    len = sizeof recv;
    ASSERT_EQ(0, getsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &recv, &len));
    EXPECT_EQ(3, send.tv_sec);
    EXPECT_EQ(0, send.tv_usec);
    EXPECT_EQ(0, recv.tv_sec);
    EXPECT_NEAR(250000, recv.tv_usec, 20000);  // the kernel keeps it in clock ticks
}

TEST(SocketOptions, BufferSizesAreKeptPerDirection) {
    const ZK_Fd sock(tcpSocket4(true));
    // The control sockets' sizes; the system keeps at least what was asked (Linux doubles).
    ASSERT_TRUE(setSendBuffer(sock.get(), 20480));
    ASSERT_TRUE(setRecvBuffer(sock.get(), 163840));
    EXPECT_GE(getSendBuffer(sock.get()), 20480);
    // Staying below the receive size shows the two calls reached different options rather than one
    // shared value.
    EXPECT_LT(getSendBuffer(sock.get()), 163840);
    EXPECT_GE(getRecvBuffer(sock.get()), 163840);
    // The getters report 0 when the descriptor is not open.
    EXPECT_EQ(0, getSendBuffer(kClosedFd));
    EXPECT_EQ(0, getRecvBuffer(kClosedFd));
}

TEST(SocketBind, AnyPortBindReportsTheBoundAddressAndPort) {
    struct Case {
        const char* label;
        bool ipv6;
        const char* host;
        uint32_t want4;
        const char* want6;
    };
    const Case kCases[] = {
        {"IPv4 any-address", false, nullptr, INADDR_ANY, nullptr},
        {"IPv4 dotted", false, "127.0.0.2", kLoopback4b, nullptr},
        {"IPv4 by name", false, "localhost", kLoopback4, nullptr},
        {"IPv6 any-address", true, nullptr, 0, "::"},
        {"IPv6 loopback", true, "::1", 0, "::1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const ZK_Fd sock(c.ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        uint16_t port = 0;
        // actual and addr start at values the expected results never take, so an output left
        // unwritten is caught.
        uint16_t actual = 1;
        if (c.ipv6) {
            ASSERT_TRUE(bind6Any(sock.get(), c.host, &port));
            Ipv6Addr addr{};
            ASSERT_TRUE(localAddr6(sock.get(), &addr, &actual));
            EXPECT_EQ(v6(c.want6), addr);
            // bind6Any leaves the socket IPv6-only.
            EXPECT_EQ(1, intOption(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY));
        } else {
            ASSERT_TRUE(bind4Any(sock.get(), c.host, &port));
            uint32_t addr = 1;
            ASSERT_TRUE(localAddr4(sock.get(), &addr, &actual));
            EXPECT_EQ(c.want4, addr);
        }
        // Port 0 asks the system to choose; the port reported through the pointer must match what
        // localAddr reads back.
        EXPECT_NE(0, port);
        EXPECT_EQ(actual, port);
        // The bind helpers set SO_REUSEADDR themselves, which the TIME_WAIT test below relies on.
        EXPECT_EQ(1, intOption(sock.get(), SOL_SOCKET, SO_REUSEADDR));
    }
}

TEST(SocketBind, RefusesAddressesItCannotUse) {
    const ZK_Fd v4(tcpSocket4(true));
    EXPECT_FALSE(bind4(v4.get(), "192.0.2.1", 0));  // documentation range, not ours
    const ZK_Fd sixA(tcpSocket6(true));
    EXPECT_FALSE(bind6(sixA.get(), "127.0.0.1", 0));  // IPv4 text on an IPv6 socket
    const ZK_Fd sixB(tcpSocket6(true));
    EXPECT_FALSE(bind6Any(sixB.get(), "not-an-address", nullptr));
    // A closed descriptor with a null host still fails, and nothing crashes.
    EXPECT_FALSE(bind4(kClosedFd, nullptr, 0));
}

// A restarted service must get its port back while the previous run's connections
// are still in TIME_WAIT.
TEST(SocketBind, RestartRebindsAPortWhoseConnectionsAreInTimeWait) {
    uint16_t port = 0;
    {
        ZK_LoopbackTcp tcp;
        ASSERT_TRUE(tcp.server.isValid());
        port = tcp.port;
        tcp.server.reset();  // the server side closes first, so it is the one in TIME_WAIT
        // Draining until the client reads end-of-stream proves the server's close went through
        // before the block ends.
        ASSERT_TRUE(drainUntilClosed(tcp.client.get()));
    }
    const ZK_Fd plain(tcpSocket4(true));
    // Without SO_REUSEADDR the bind must fail with EADDRINUSE; this shows the port really is held
    // in TIME_WAIT and gives the later bind its meaning.
    ASSERT_EQ(-1, plainBind4(plain.get(), port)) << "no connection left in TIME_WAIT";
    EXPECT_EQ(EADDRINUSE, errno);

    const ZK_Fd again(tcpSocket4(true));
    // bind4 succeeds on the same port because it sets SO_REUSEADDR.
    EXPECT_TRUE(bind4(again.get(), "127.0.0.1", port));
    EXPECT_TRUE(listenOn(again.get(), 4));
}

// SO_REUSEADDR never lets a second socket take a port that a socket is listening on, whether or
// not the holder set the option.
TEST(SocketBind, PortHeldByALiveListenerRefusesTheBind) {
    struct Case {
        const char* label;
        bool holderReuses;  // whether the other program set SO_REUSEADDR itself
        bool ipv6;
    };
    const Case kCases[] = {
        {"IPv4 holder with SO_REUSEADDR", true, false},
        {"IPv4 holder without it", false, false},
        {"IPv6 holder with SO_REUSEADDR", true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const ZK_Fd holder(c.ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        uint16_t port = 0;
        if (c.ipv6) {
            ASSERT_TRUE(bind6Any(holder.get(), "::1", &port));
        } else if (c.holderReuses) {
            ASSERT_TRUE(bind4Any(holder.get(), "127.0.0.1", &port));
        } else {
            // The holder binds with plain bind and port 0, then reads back only the port, passing
            // nullptr for the address.
            ASSERT_EQ(0, plainBind4(holder.get(), 0));
            ASSERT_TRUE(localAddr4(holder.get(), nullptr, &port));
        }
        ASSERT_TRUE(listenOn(holder.get(), 4));

        const ZK_Fd second(c.ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        const bool bound =
            c.ipv6 ? bind6(second.get(), "::1", port) : bind4(second.get(), "127.0.0.1", port);
        EXPECT_FALSE(bound);
    }
}

TEST(SocketConnect, BlockingConnectReachesTheListener) {
    struct Case {
        const char* label;
        bool ipv6, byAddress;
    };
    const Case kCases[] = {
        {"IPv4 by host", false, false},
        {"IPv4 by address", false, true},
        {"IPv6 by host", true, false},
        {"IPv6 by address", true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_Fd listener(c.ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        uint16_t port = 0;
        ASSERT_TRUE(c.ipv6 ? bind6Any(listener.get(), "::1", &port)
                           : bind4Any(listener.get(), "127.0.0.1", &port));
        ASSERT_TRUE(listenOn(listener.get(), 4));
        const ZK_Fd client(c.ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        int err = -1;
        int rc = -1;
        if (c.ipv6) {
            rc = c.byAddress ? connect6Addr(client.get(), v6("::1"), port, &err)
                             : connect6(client.get(), "::1", port, &err);
        } else {
            rc = c.byAddress ? connect4Addr(client.get(), kLoopback4, port, &err)
                             : connect4(client.get(), "127.0.0.1", port, &err);
        }
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, err);
        // The handshake has already completed on the listener's queue, so this blocking accept
        // returns at once.
        const ZK_Fd accepted(acceptConnection(listener.get()));
        EXPECT_TRUE(accepted.isValid());
    }
}

TEST(SocketConnect, UnreachableTargetsGiveMinusOne) {
    // A bound socket that does not listen: connections to its port are refused.
    const ZK_Fd closedPort(tcpSocket4(true));
    uint16_t port = 0;
    ASSERT_TRUE(bind4Any(closedPort.get(), "127.0.0.1", &port));
    const ZK_Fd a(tcpSocket4(true));
    int err = 0;
    EXPECT_EQ(-1, connect4(a.get(), "127.0.0.1", port, &err));
    // A bound but non-listening port refuses the connection, and err carries ECONNREFUSED.
    EXPECT_EQ(ECONNREFUSED, err);

    const ZK_Fd b(tcpSocket4(true));
    // Broadcast text, the same address as a number, and a null host all give -1 when no error
    // pointer is passed.
    EXPECT_EQ(-1, connect4(b.get(), "255.255.255.255", port));
    EXPECT_EQ(-1, connect4Addr(b.get(), 0xFFFFFFFFu, port));
    EXPECT_EQ(-1, connect4(b.get(), nullptr, port));
    const ZK_Fd c(tcpSocket6(true));
    EXPECT_EQ(-1, connect6(c.get(), "127.0.0.1", port));  // no IPv6 address to use
    EXPECT_EQ(-1, connect6(c.get(), nullptr, port));
}

TEST(SocketConnect, NonBlockingConnectFinishesInTheBackground) {
    struct Case {
        const char* label;
        bool ipv6, byAddress;
    };
    const Case kCases[] = {
        {"IPv4 by host", false, false},
        {"IPv4 by address", false, true},
        {"IPv6 by host", true, false},
        {"IPv6 by address", true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_Fd listener(c.ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        uint16_t port = 0;
        ASSERT_TRUE(c.ipv6 ? bind6Any(listener.get(), "::1", &port)
                           : bind4Any(listener.get(), "127.0.0.1", &port));
        ASSERT_TRUE(listenOn(listener.get(), 4));
        const ZK_Fd client(c.ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        // With a non-blocking socket the start call returns while the handshake is still under
        // way.
        ASSERT_TRUE(setBlocking(client.get(), false));
        bool started = false;
        if (c.ipv6) {
            started = c.byAddress ? startConnect6Addr(client.get(), v6("::1"), port)
                                  : startConnect6(client.get(), "::1", port);
        } else {
            started = c.byAddress ? startConnect4Addr(client.get(), kLoopback4, port)
                                  : startConnect4(client.get(), "127.0.0.1", port);
        }
        ASSERT_TRUE(started);
        bool ready = false;
        // Writability within 2 s marks the end of the handshake; a pending socket error of 0 shows
        // it succeeded.
        ASSERT_TRUE(waitWritable(client.get(), &ready, 2000));
        EXPECT_TRUE(ready);
        EXPECT_EQ(0, pendingSocketError(client.get()));
    }
    const ZK_Fd d(tcpSocket4(true));
    int err = 0;
    // A null host fails before any connect; a closed descriptor fails with EBADF written to err.
    EXPECT_FALSE(startConnect4(d.get(), nullptr, 21, &err));
    EXPECT_FALSE(startConnect4Addr(kClosedFd, kLoopback4, 21, &err));
    EXPECT_EQ(EBADF, err);
}

TEST(SocketTransfer, ReceiveTellsEmptyFromClosed) {
    for (const bool overTcp : {false, true}) {
        SCOPED_TRACE(overTcp ? "loopback TCP" : "socketpair");
        // The TCP pair is built on every pass; on the socketpair pass its sockets go unused and
        // close with the iteration.
        ZK_LoopbackTcp tcp;
        ZK_Fd a, b;
        if (overTcp) {
            // release hands each descriptor to a and b, so only they close it.
            a.reset(tcp.client.release());
            b.reset(tcp.server.release());
        } else {
            makeUnixPair(a, b);
        }
        ASSERT_TRUE(setBlocking(b.get(), false));
        char buf[16];
        int err = 0;
        // An empty non-blocking socket gives kIoAgain with EAGAIN, a value distinct from the
        // peer-closed code below.
        EXPECT_EQ(kIoAgain, recvOnce(b.get(), buf, sizeof buf, 0, &err));
        EXPECT_EQ(EAGAIN, err);

        ASSERT_EQ(3, sendOnce(a.get(), "abc", 3, 0));
        bool ready = false;
        ASSERT_TRUE(waitReadable(b.get(), &ready, 2000));
        EXPECT_EQ(3, recvOnce(b.get(), buf, sizeof buf, 0, &err));
        EXPECT_EQ(0, err);
        EXPECT_EQ(0, std::memcmp(buf, "abc", 3));

        a.reset();
        ASSERT_TRUE(waitReadable(b.get(), &ready, 2000));
        // Once the peer has closed, both the single receive and the retrying receive give
        // kIoPeerClosed.
        EXPECT_EQ(kIoPeerClosed, recvOnce(b.get(), buf, sizeof buf, 0));
        EXPECT_EQ(kIoPeerClosed, recvRetry(b.get(), buf, sizeof buf, 0));
        // A descriptor that is not open gives kIoError with EBADF.
        EXPECT_EQ(kIoError, recvOnce(kClosedFd, buf, sizeof buf, 0, &err));
        EXPECT_EQ(EBADF, err);
    }
}

// With SIGPIPE at its default action, a send without MSG_NOSIGNAL would end the test
// program here instead of returning EPIPE.
TEST(SocketTransfer, SendToAGonePeerFailsWithoutSignal) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // SIGPIPE is unblocked so that a send lacking MSG_NOSIGNAL would really get the signal; the
    // old mask is put back at the end.
    ASSERT_EQ(0, pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &old));
    ZK_Fd a, b;
    makeUnixPair(a, b);
    b.reset();
    int err = 0;
    EXPECT_EQ(kIoError, sendOnce(a.get(), "x", 1, 0, &err));
    EXPECT_EQ(EPIPE, err);
    // The retrying send also returns kIoError on EPIPE.
    EXPECT_EQ(kIoError, sendRetry(a.get(), "x", 1, 0, &err));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(SocketQueue, PendingInputAndSendQueueFollowTheTraffic) {
    ZK_Fd a, b;
    makeUnixPair(a, b);
    EXPECT_TRUE(noPendingData(b.get()));
    // On a Unix socketpair the send queue counts bytes the peer has not yet read, so it falls back
    // to 0 after the receive.
    EXPECT_EQ(0, sendQueueBytes(a.get()));
    ASSERT_EQ(5, sendOnce(a.get(), "hello", 5, 0));
    EXPECT_FALSE(noPendingData(b.get()));
    EXPECT_GT(sendQueueBytes(a.get()), 0);  // not yet taken by the peer
    char buf[8];
    ASSERT_EQ(5, recvOnce(b.get(), buf, sizeof buf, 0));
    EXPECT_TRUE(noPendingData(b.get()));
    EXPECT_EQ(0, sendQueueBytes(a.get()));

    // A descriptor that is not open counts as having no pending data, while sendQueueBytes reports
    // -1.
    EXPECT_TRUE(noPendingData(kClosedFd));
    EXPECT_EQ(-1, sendQueueBytes(kClosedFd));
}

TEST(SocketShutdown, EachSideClosesItsDirection) {
    struct Case {
        const char* label;
        int how;
        bool peerSeesEnd;  // the other end reads end-of-stream
        bool selfSeesEnd;  // this end reads end-of-stream
    };
    // how is 0 for both directions, -1 for receive only and 1 for send only, as the table rows
    // show.
    const Case kCases[] = {
        {"both directions", 0, true, true},
        {"receive side", -1, false, true},
        {"send side", 1, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_Fd a, b;
        makeUnixPair(a, b);
        ASSERT_TRUE(shutdownSocket(a.get(), c.how));
        char buf[4];
        // MSG_DONTWAIT makes a direction that is still open report kIoAgain instead of blocking
        // the test.
        EXPECT_EQ(c.peerSeesEnd ? kIoPeerClosed : kIoAgain,
                  recvOnce(b.get(), buf, sizeof buf, MSG_DONTWAIT));
        EXPECT_EQ(c.selfSeesEnd ? kIoPeerClosed : kIoAgain,
                  recvOnce(a.get(), buf, sizeof buf, MSG_DONTWAIT));
    }
    EXPECT_FALSE(shutdownSocket(kClosedFd, 0));
}

// The stop sequence wakes listener threads by shutting their sockets down.
TEST(SocketShutdown, BothDirectionsWakeAThreadBlockedOnAListener) {
    struct Case {
        const char* label;
        bool viaWait;  // blocked in a long wait instead of in accept
    };
    const Case kCases[] = {{"blocked in accept", false}, {"blocked in a wait", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_Fd listener(tcpSocket4(true));
        uint16_t port = 0;
        ASSERT_TRUE(bind4Any(listener.get(), "127.0.0.1", &port));
        ASSERT_TRUE(listenOn(listener.get(), 4));
        std::atomic<bool> done{false};
        int accepted = 0;
        bool waitOk = false, ready = false;
        std::thread blocked([&] {
            if (c.viaWait) {
                waitOk = waitReadable(listener.get(), &ready, 20000);
            } else {
                accepted = acceptConnection(listener.get());
            }
            done.store(true);
        });
        // The thread must still be blocked after 100 ms, or the wake-up below would prove nothing.
        EXPECT_FALSE(eventually([&] { return done.load(); }, 100)) << "did not block";
        // Shutting down both directions of the listener must wake the thread blocked in accept or
        // in the wait.
        EXPECT_TRUE(shutdownSocket(listener.get(), 0));
        const bool woke = eventually([&] { return done.load(); }, 3000);
        EXPECT_TRUE(woke);
        if (!woke) {  // a connection still ends the block, so the join cannot hang
            const ZK_Fd rescue(tcpSocket4(true));
            (void)connect4Addr(rescue.get(), kLoopback4, port);
        }
        blocked.join();
        // A thread woken in the wait sees the listener as readable; a thread woken in accept gets
        // -1.
        if (c.viaWait) {
            EXPECT_TRUE(waitOk);
            EXPECT_TRUE(ready);
        } else {
            EXPECT_EQ(-1, accepted);
        }
    }
}

TEST(SocketClose, ReleasesTheDescriptorOnce) {
    const int fd = tcpSocket4(true);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closeSocket(fd));
    // After the close, fcntl on the number fails; the same number is not closed again because it
    // could already belong to a new descriptor.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_FALSE(closeSocket(kClosedFd));
}

}  // namespace
