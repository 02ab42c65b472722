// Test helpers for the broker: a broker on a port the system reports free, clients of
// the fixed port over loopback, identification lines, and reading what the broker did
// to a client (status bytes, data, the close) with deadlines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/eventually.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "broker/ZK_EFtpCon.h"
#include "config/config_dir.h"
#include "support/test_support.h"

namespace broker_test {

constexpr char kKey[] = "5f4dcc3b5aa765d61d8327deb882cf99";  // as the FTP side makes them
constexpr char kKeyUpper[] = "5F4DCC3B5AA765D61D8327DEB882CF99";
constexpr char kOtherKey[] = "0123456789abcdef0123456789abcdef";
constexpr uint16_t kCode = 0x1a2b;
// Far below every configured time-out: a refusal or cleanup shows within this.
constexpr uint64_t kPromptMs = test_support::promptWithinMs(3000);

inline Ipv6Addr local4() { return brokerAddr4(0x7F000001u); }  // 127.0.0.1
inline Ipv6Addr local6() {                                     // ::1
    Ipv6Addr addr{};
    addr[15] = 1;
    return addr;
}
inline Ipv6Addr localOf(bool ipv6) { return ipv6 ? local6() : local4(); }

// "%08x <key><ending>"; the ending is CR LF for a well-formed line.
inline std::string identLine(uint32_t index, std::string_view key,
                             std::string_view ending = "\r\n") {
    char head[16];
    std::snprintf(head, sizeof(head), "%08x ", index);
    return std::string(head) + std::string(key) + std::string(ending);
}

// A port that is free on both families right now.
inline uint16_t freeBrokerPort() { return test_support::freePort(false); }

// A client connected to the fixed port; an IPv4 client may speak from another loopback
// address (`from4`) to act as a second machine.
inline int connectClient(bool ipv6, uint16_t port, const char* from4 = nullptr) {
    ZK_Fd sock(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
    if (!sock.isValid()) return -1;
    if (from4 != nullptr && !bind4Any(sock.get(), from4, nullptr)) return -1;
    const int rc =
        ipv6 ? connect6(sock.get(), "::1", port) : connect4(sock.get(), "127.0.0.1", port);
    return rc == 0 ? sock.release() : -1;
}

// The client's own port, as the broker's log lines show it.
inline uint16_t clientPort(int fd, bool ipv6) {
    uint16_t port = 0;
    if (ipv6) {
        (void)localAddr6(fd, nullptr, &port);
    } else {
        (void)localAddr4(fd, nullptr, &port);
    }
    return port;
}

// Sends `bytes` in pieces of `pieceBytes`, pausing between them so each arrives as a
// receive of its own.
inline bool sendInPieces(int fd, const std::string& bytes, size_t pieceBytes) {
    for (size_t at = 0; at < bytes.size(); at += pieceBytes) {
        const size_t n = std::min(pieceBytes, bytes.size() - at);
        if (!sendAll(fd, bytes.data() + at, n, 1, nullptr)) return false;
        if (at + n < bytes.size()) sleepMs(15);
    }
    return true;
}

// What a client saw: the bytes that arrived, and whether the broker closed.
struct PeerView {
    std::string bytes;
    bool closed = false;
};

// Reads until `want` bytes have arrived, the connection closes, or the time is up.
inline PeerView readFromBroker(int fd, size_t want, uint64_t timeoutMs) {
    PeerView view;
    const uint64_t deadline = monotonicMs() + timeoutMs;
    while (view.bytes.size() < want && monotonicMs() < deadline) {
        bool ready = false;
        if (!waitReadable(fd, &ready, 20)) break;
        if (!ready) continue;
        char buf[256];
        const int got = recvOnce(fd, buf, sizeof(buf), 0);
        if (got == kIoPeerClosed || got == kIoError) {
            view.closed = true;
            break;
        }
        if (got > 0) view.bytes.append(buf, static_cast<size_t>(got));
    }
    return view;
}

// Waits for the broker to close the connection; the bytes it sent before.
inline PeerView waitForClose(int fd, uint64_t timeoutMs) {
    return readFromBroker(fd, static_cast<size_t>(-1), timeoutMs);
}

// Nothing has arrived and the connection is not closed.
inline bool isQuiet(int fd) {
    bool ready = true;
    return waitReadable(fd, &ready, 0) && !ready;
}

// A broker over loopback on a fresh port, logging (debug: every line at once) into
// the test's own directory.
class BrokerTest : public ConfigDirTest {
protected:
    void SetUp() override {
        ConfigDirTest::SetUp();
        port = freeBrokerPort();
        ASSERT_NE(0, port) << "no free loopback port";
    }
    void TearDown() override {
        broker.stop();
        ConfigDirTest::TearDown();
    }

    BrokerConfig settings() const {
        BrokerConfig config;
        config.port_v4 = port;
        config.port_v6 = port;
        config.log_enabled = true;
        config.debug_log = true;
        config.log_directory = base();
        return config;
    }
    void startBroker(const BrokerConfig& config) {
        ASSERT_TRUE(broker.start(config)) << "start error " << broker.start_error();
    }
    void startBroker() { startBroker(settings()); }

    bool addEntry(bool ipv6, int32_t index, bool reply = true, bool tls = false,
                  ZK_WaitMutex* waiter = nullptr) {
        return broker.add_wait_entry(ipv6, localOf(ipv6), kKey, index, tls, reply, kCode, waiter);
    }
    // A client that has sent a good line for `index` and whose connection the broker
    // holds for the session.
    int handedOverClient(bool ipv6, int32_t index) {
        ZK_Fd client(connectClient(ipv6, port));
        if (!client.isValid() || !sendInPieces(client.get(), identLine(index, kKey), 64)) return -1;
        if (!eventually([&] { return broker.is_connected(index, ipv6); })) return -1;
        return client.release();
    }

    std::string brokerLog() const { return readAll("config/elog.txt"); }
    bool logHas(const std::string& text) const {
        return brokerLog().find(text) != std::string::npos;
    }

    ZK_EFtpCon broker;
    uint16_t port = 0;
};

}  // namespace broker_test
