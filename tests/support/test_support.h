// Small helpers shared by the tests of every folder: free loopback ports, waiting for
// a state with a deadline, and reading a file back.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "base/socket_ops.h"

namespace test_support {

constexpr uint32_t kFirstTestPort = 20000;
constexpr uint32_t kTestPortSpan = 12000;  // up to 31999, below 32768

// A TCP port that is free on the wildcard address of both families right now, drawn
// below the system's range of ephemeral ports: client sockets of parallel tests take
// their local ports from that range and would otherwise collide with a server that
// binds the number later. Tests serve on such ports so they never meet a daemon or
// each other on a fixed port. The family argument is kept for the callers' reading.
inline uint16_t freePort(bool ipv6) {
    (void)ipv6;
    static std::atomic<uint32_t> sequence{0};
    const uint32_t seed = static_cast<uint32_t>(getpid()) * 2654435761u ^ nowMs32();
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint32_t draw = seed + sequence.fetch_add(7919, std::memory_order_relaxed);
        const uint16_t port = static_cast<uint16_t>(kFirstTestPort + draw % kTestPortSpan);
        const int sock4 = tcpSocket4(true);
        const int sock6 = tcpSocket6(true);
        const bool free = bind4(sock4, nullptr, port) && bind6(sock6, nullptr, port);
        (void)closeSocket(sock4);
        (void)closeSocket(sock6);
        if (free) return port;
    }
    return 0;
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
