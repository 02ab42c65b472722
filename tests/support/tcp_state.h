// Test helper: what the kernel holds on a local TCP port, read from /proc/net/tcp and
// /proc/net/tcp6, and whether a bind without SO_REUSEADDR would get the port. Restart
// tests use both to prove that a connection of the previous run still occupies the
// server's port before they show that the server binds it anyway.
#pragma once

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

constexpr int kTcpTimeWait = 6;  // the kernel's number for TIME_WAIT in /proc/net/tcp

// True when a socket whose local port is `port` is in `state` in either family's table.
inline bool tcpStateOnLocalPort(uint16_t port, int state = kTcpTimeWait) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column titles
        while (std::getline(in, line)) {
            // "  0: 0100007F:4E21 0100007F:9C40 06 ...": slot, local, remote, state.
            std::istringstream fields(line);
            std::string slot, local, remote, st;
            if (!(fields >> slot >> local >> remote >> st)) continue;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            const unsigned long localPort = std::stoul(local.substr(colon + 1), nullptr, 16);
            if (localPort == port && std::stoi(st, nullptr, 16) == state) return true;
        }
    }
    return false;
}

// The errno of binding a fresh socket of the family to the wildcard address and `port`
// without SO_REUSEADDR (IPv6 only for IPv6), or 0 when the bind succeeds.
inline int plainBindError(bool ipv6, uint16_t port) {
    const int sock = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    int result;
    if (ipv6) {
        const int on = 1;
        (void)setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        sa.sin6_addr = in6addr_any;
        result = bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        result = bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    const int error = result == 0 ? 0 : errno;
    close(sock);
    return error;
}

}  // namespace test_support
