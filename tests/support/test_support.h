// Small helpers shared by the tests of every folder: free loopback ports, waiting for
// a state with a deadline, and reading a file back.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "base/socket_ops.h"

namespace test_support {

// A TCP port the system just handed out on the loopback address of the family. Tests
// serve on such ports so they never meet a daemon or each other on a fixed port.
inline uint16_t freePort(bool ipv6) {
    const int sock = ipv6 ? tcpSocket6(true) : tcpSocket4(true);
    uint16_t port = 0;
    const bool bound = ipv6 ? bind6Any(sock, "::1", &port) : bind4Any(sock, "127.0.0.1", &port);
    (void)closeSocket(sock);
    return bound ? port : 0;
}

// Polls `done` until it holds or the deadline passes; never sleeps and hopes.
template <typename Pred>
bool eventually(Pred done, uint64_t timeoutMs = 5000) {
    const uint64_t deadline = monotonicMs() + timeoutMs;
    while (!done()) {
        if (monotonicMs() > deadline) return false;
        sleepMs(2);
    }
    return true;
}

inline std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace test_support
