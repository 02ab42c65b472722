// Small helpers shared by the tests of every folder: free loopback ports, waiting for
// a state with a deadline, upper time bounds that survive sanitizer builds, and reading
// a file back.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "base/socket_ops.h"

namespace test_support {

// AddressSanitizer and ThreadSanitizer builds (GCC names them by macros, clang by
// features) run every call many times slower than a normal build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// Under a sanitizer an upper time bound can only tell a hang from slowness.
constexpr uint64_t kSanitizedHangMs = 10000;

// The upper bound for something that must be done within `ms`: `ms` itself in a normal
// build, where it proves promptness; under a sanitizer at least kSanitizedHangMs, so that
// it still catches a hang but not the sanitizer's slowness.
constexpr uint64_t promptWithinMs(uint64_t ms) {
    return kSanitizedBuild ? std::max(ms, kSanitizedHangMs) : ms;
}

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
bool eventually(Pred done, uint64_t timeoutMs = promptWithinMs(5000)) {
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
