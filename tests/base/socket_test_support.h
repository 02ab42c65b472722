// Test helpers for the socket layer: connected pairs over a socketpair or loopback TCP,
// IPv6 values from text, and a descriptor number that is certainly not open.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>

#include "base/ZK_Fd.h"
#include "base/socket_address.h"
#include "base/socket_ops.h"

namespace socket_test {

// Far above any descriptor the test process opens, so every call on it fails.
constexpr int kClosedFd = 1000000;

constexpr uint32_t kLoopback4 = 0x7F000001;   // 127.0.0.1
constexpr uint32_t kLoopback4b = 0x7F000002;  // 127.0.0.2

inline Ipv6Addr v6(const char* text) {
    Ipv6Addr addr{};
    EXPECT_EQ(1, inet_pton(AF_INET6, text, addr.data())) << text;
    return addr;
}

// Two connected stream ends in this process.
inline void makeUnixPair(ZK_Fd& a, ZK_Fd& b) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    a.reset(fds[0]);
    b.reset(fds[1]);
}

// A loopback TCP connection: `client` connected to `server`, accepted from a listener
// on a port the system chose. ipv6 uses ::1, else `host4`.
class ZK_LoopbackTcp {
public:
    explicit ZK_LoopbackTcp(bool ipv6 = false, const char* host4 = "127.0.0.1") {
        open(ipv6, host4);
    }
    virtual ~ZK_LoopbackTcp() = default;

    ZK_Fd listener;
    ZK_Fd client;
    ZK_Fd server;
    uint16_t port = 0;

private:
    void open(bool ipv6, const char* host4) {
        listener.reset(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        ASSERT_TRUE(listener.isValid());
        const bool bound =
            ipv6 ? bind6Any(listener.get(), "::1", &port) : bind4Any(listener.get(), host4, &port);
        ASSERT_TRUE(bound);
        ASSERT_TRUE(listenOn(listener.get(), 8));
        client.reset(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        ASSERT_TRUE(client.isValid());
        const int rc =
            ipv6 ? connect6(client.get(), "::1", port) : connect4(client.get(), host4, port);
        ASSERT_EQ(0, rc);
        server.reset(acceptConnection(listener.get()));
        ASSERT_TRUE(server.isValid());
    }
};

}  // namespace socket_test
