// Test helpers for the FTP control service: a started server on a temporary base
// directory with free loopback ports, and a raw control-connection client that reads
// replies with deadlines.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "core/ZK_DovraFtpSvr.h"
#include "support/test_support.h"

namespace ftp_test {

using test_support::eventually;
using test_support::freePort;

// True when `text` holds one complete reply: its last line is "ddd text\r\n".
inline bool isCompleteReply(std::string_view text) {
    if (text.size() < 6 || !text.ends_with("\r\n")) return false;
    const size_t start = text.rfind("\r\n", text.size() - 3);
    const std::string_view last = start == std::string_view::npos ? text : text.substr(start + 2);
    return last.size() >= 6 && last[3] == ' ' && isdigit(static_cast<unsigned char>(last[0]));
}

// One control connection driven the way a client would.
class ControlClient {
public:
    bool connect(bool ipv6, uint16_t port) {
        fd.reset(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        if (!fd.isValid()) return false;
        const int rc =
            ipv6 ? connect6(fd.get(), "::1", port) : connect4(fd.get(), "127.0.0.1", port);
        return rc == 0;
    }
    bool send(std::string_view text) {
        return sendAll(fd.get(), text.data(), text.size(), 5, nullptr);
    }
    // Reads until one complete reply has arrived, the peer closed, or the deadline.
    std::string readReply(uint64_t timeoutMs = 5000) {
        std::string text;
        const uint64_t deadline = monotonicMs() + timeoutMs;
        while (!isCompleteReply(text) && monotonicMs() < deadline) {
            if (!readSome(&text, 50)) break;
        }
        return text;
    }
    // Reads until the peer closes; false at the deadline. What arrived goes to *seen.
    bool waitClosed(std::string* seen, uint64_t timeoutMs = 5000) {
        const uint64_t deadline = monotonicMs() + timeoutMs;
        while (monotonicMs() < deadline) {
            if (!readSome(seen, 50)) return closed;
        }
        return false;
    }
    std::string command(std::string_view line) {
        if (!send(line)) return "<send failed>";
        return readReply();
    }
    int get() const { return fd.get(); }
    void close() { fd.reset(); }

private:
    // False when the connection ended (closed set) or failed.
    bool readSome(std::string* out, int waitMs) {
        bool ready = false;
        if (!waitReadable(fd.get(), &ready, waitMs)) return false;
        if (!ready) return true;
        char buf[4096];
        const int got = recvOnce(fd.get(), buf, sizeof(buf), 0);
        if (got == kIoAgain) return true;
        if (got < 0) {
            closed = true;
            return false;
        }
        out->append(buf, static_cast<size_t>(got));
        return true;
    }

    ZK_Fd fd;
    bool closed = false;
};

// A server started on a temporary base directory whose set.ini holds the given lines
// and free loopback ports.
class FtpServerTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-ftp-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        ASSERT_EQ(0, mkdir((base + "config").c_str(), 0755));
    }
    void TearDown() override {
        if (server) (void)server->stop();
        server.reset();
        (void)system(("rm -rf '" + base + "'").c_str());
    }
    void writeFile(const std::string& name, const std::string& body) {
        std::ofstream(base + name) << body;
    }
    // Starts the server; the lines go into [DovraSvrSet] before the ports.
    void startServer(const std::string& settings) {
        port4 = freePort(false);
        port6 = freePort(true);
        const std::string ports = "Port_Service=" + std::to_string(port4) +
                                  "\nPort_Serviceipv6=" + std::to_string(port6) +
                                  "\nPort_FixDataConnect=" + std::to_string(freePort(false)) +
                                  "\nPort_FixDataConnectIPV6=" + std::to_string(freePort(true)) +
                                  "\nHttp_serviceport=" + std::to_string(freePort(false)) + "\n";
        writeFile("config/set.ini", "[DovraSvrSet]\n" + settings + ports);
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        int errorCode = 0;
        ASSERT_TRUE(server->start(&errorCode)) << server->lastError();
    }
    uint16_t port(bool ipv6) const { return ipv6 ? port6 : port4; }
    // Connects and reads the greeting.
    std::string open(ControlClient& client, bool ipv6 = false) {
        if (!client.connect(ipv6, port(ipv6))) return "<connect failed>";
        return client.readReply();
    }
    int slotsInUse(int family) {
        int used = 0;
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            used += server->sessionTable(family)[slot].in_use.load() ? 1 : 0;
        }
        return used;
    }
    std::string logText() {
        server->mainLog().flushNow();
        return test_support::readFileText(base + "config/xlog.txt");
    }

    std::string base;
    uint16_t port4 = 0;
    uint16_t port6 = 0;
    std::unique_ptr<ZK_DovraFtpSvr> server;
};

}  // namespace ftp_test
