// Test fixture for data connections and transfers: a server started in this process on
// a temporary base directory with one shared folder ("share"), a backup folder and
// accounts, and a raw control client with helpers to open data connections the way a
// client does (passive, active, from a chosen local address).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "ftp/ftp_test_support.h"
#include "support/test_support.h"

namespace transfer_test {

using ftp_test::eventually;

// A control connection that hands out one reply at a time, however the replies
// arrived: a 150 and a 226 often come in one segment.
class ControlClient {
public:
    bool connect(bool ipv6, uint16_t port) {
        fd.reset(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
        if (!fd.isValid()) return false;
        return (ipv6 ? connect6(fd.get(), "::1", port) : connect4(fd.get(), "127.0.0.1", port)) ==
               0;
    }
    bool send(std::string_view text) {
        return sendAll(fd.get(), text.data(), text.size(), 5, nullptr);
    }
    // The next complete reply (single or multi-line), or what arrived by the deadline.
    std::string readReply(uint64_t timeoutMs = 5000) {
        const uint64_t deadline = monotonicMs() + timeoutMs;
        for (;;) {
            const size_t end = replyEnd();
            if (end != std::string::npos) {
                std::string reply = pending.substr(0, end);
                pending.erase(0, end);
                return reply;
            }
            if (monotonicMs() >= deadline || !receive(deadline)) break;
        }
        return std::exchange(pending, std::string());
    }
    std::string command(std::string_view line) {
        if (!send(line)) return "<send failed>";
        return readReply();
    }
    int get() const { return fd.get(); }
    void close() { fd.reset(); }

private:
    // The length of the first complete reply in `pending`, or npos.
    size_t replyEnd() const {
        size_t start = 0;
        while (start < pending.size()) {
            const size_t lineEnd = pending.find("\r\n", start);
            if (lineEnd == std::string::npos) return std::string::npos;
            const std::string_view line(pending.data() + start, lineEnd - start);
            if (line.size() >= 4 && line[3] == ' ' && line.substr(0, 3) == pending.substr(0, 3)) {
                return lineEnd + 2;
            }
            start = lineEnd + 2;
        }
        return std::string::npos;
    }
    bool receive(uint64_t deadline) {
        bool ready = false;
        const int waitMs = static_cast<int>(std::min<uint64_t>(50, deadline - monotonicMs()));
        if (!waitReadable(fd.get(), &ready, waitMs)) return false;
        if (!ready) return true;
        char buf[4096];
        const int got = recvOnce(fd.get(), buf, sizeof(buf), 0);
        if (got == kIoAgain) return true;
        if (got < 0) return false;
        pending.append(buf, static_cast<size_t>(got));
        return true;
    }

    ZK_Fd fd;
    std::string pending;
};

constexpr const char* kPassword = "pw-Transfer1";

// Bytes that are not text: every byte value, then a varying pattern.
inline std::string patternBytes(size_t size, uint32_t seed = 7) {
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(i < 256 ? i : state >> 16);
    }
    return bytes;
}

// The port of a "227 Entering pasv mode (h1,h2,h3,h4,p1,p2)" reply; 0 when malformed.
inline uint16_t pasvPort(const std::string& reply) {
    unsigned h[4], p1 = 0, p2 = 0;
    if (std::sscanf(reply.c_str(), "227 Entering pasv mode (%u,%u,%u,%u,%u,%u)", &h[0], &h[1],
                    &h[2], &h[3], &p1, &p2) != 6) {
        return 0;
    }
    return static_cast<uint16_t>(p1 * 256 + p2);
}

// The port of a "229 Entering extend pasv mode (|||port|)" reply; 0 when malformed.
inline uint16_t epsvPort(const std::string& reply) {
    const size_t open = reply.find("(|");
    if (open == std::string::npos) return 0;
    const size_t last = reply.rfind('|', reply.find(")") - 1);
    const size_t before = reply.rfind('|', last - 1);
    return static_cast<uint16_t>(std::atoi(reply.substr(before + 1, last - before - 1).c_str()));
}

class TransferServer : public ftp_test::FtpServerTest {
protected:
    void SetUp() override {
        FtpServerTest::SetUp();
        ASSERT_EQ(0, mkdir((base + "share").c_str(), 0755));
        ASSERT_EQ(0, mkdir((base + "backup").c_str(), 0755));
    }

    // Accounts: "user" (level 9, backup folder), "slow" (also with a speed limit).
    void startWith(const std::string& settings = "") {
        writeFile("config/myshare.txt", "0*share*" + base + "share\n");
        const std::string backup = "Backup_dir=" + base + "backup\n";
        writeFile("config/myaccount.ini",
                  std::string("[User_admin]\nActive_Mode=1\nUser_Name=user\nPass_Word=") +
                      kPassword + "\nAccess_Level=9\nAccess_upload=1\n" + backup +
                      "[User_friend]\nActive_Mode=1\nUser_Name=slow\nPass_Word=" + kPassword +
                      "\nAccess_Level=9\nAccess_speedlimit=200000\n" + backup);
        startServer("Ipv4_Enable=1\nIpv6_Enable=1\nLog_Level=10\n" + settings);
    }

    void putFile(const std::string& relative, const std::string& bytes) {
        std::ofstream(base + relative, std::ios::binary) << bytes;
    }
    std::string fileBytes(const std::string& relative) {
        return test_support::readFileText(base + relative);
    }
    bool fileExists(const std::string& relative) {
        struct stat info {};
        return stat((base + relative).c_str(), &info) == 0;
    }

    // Connects, logs in as `user` (append ".back" for backup mode) and sets binary mode.
    // Any client with connect, send, readReply and command will do.
    template <typename Client>
    void login(Client& client, const std::string& user = "user", bool ipv6 = false) {
        ASSERT_TRUE(client.connect(ipv6, port(ipv6)));
        ASSERT_EQ(0u, client.readReply().rfind("220 ", 0));
        ASSERT_EQ(0u, client.command("USER " + user + "\r\n").rfind("331 ", 0));
        const std::string reply = client.command(std::string("PASS ") + kPassword + "\r\n");
        ASSERT_EQ(0u, reply.rfind("230 ", 0)) << reply;
        ASSERT_EQ("200 Type set to I\r\n", client.command("TYPE I\r\n"));
    }

    // How a test opens its data connection.
    enum class Mode { kPasv, kEpsv, kPort, kEprt };

    // The client side of one data connection. Passive: connected when prepared. Active:
    // a listener on 127.0.0.1 that the server connects to once the transfer starts.
    struct DataLink {
        ZK_Fd listener;
        ZK_Fd data;
        // The data socket; in active modes the server's connection is accepted first.
        int socket(uint64_t timeoutMs = 5000) {
            if (data.isValid() || !listener.isValid()) return data.get();
            bool ready = false;
            if (waitReadable(listener.get(), &ready, static_cast<int>(timeoutMs)) && ready) {
                data.reset(acceptConnection(listener.get()));
            }
            return data.get();
        }
    };

    // Sends the mode's command and prepares the link; false when the reply was not the
    // success reply.
    template <typename Client>
    bool prepare(Client& client, Mode mode, DataLink* link, const char* from = "127.0.0.1") {
        if (mode == Mode::kPasv || mode == Mode::kEpsv) {
            const std::string reply = client.command(mode == Mode::kPasv ? "PASV\r\n" : "EPSV\r\n");
            const uint16_t dataPort = mode == Mode::kPasv ? pasvPort(reply) : epsvPort(reply);
            if (dataPort == 0) return false;
            link->data.reset(connectFrom(from, dataPort));
            return link->data.isValid();
        }
        uint16_t listenPort = 0;
        link->listener.reset(tcpSocket4(true));
        if (!bind4Any(link->listener.get(), "127.0.0.1", &listenPort) ||
            !listenOn(link->listener.get(), 2)) {
            return false;
        }
        // The address named here is not where the server connects: it always connects
        // to the control connection's peer.
        char line[96];
        if (mode == Mode::kPort) {
            std::snprintf(line, sizeof(line), "PORT 192,168,1,9,%u,%u\r\n", listenPort / 256u,
                          listenPort % 256u);
        } else {
            std::snprintf(line, sizeof(line), "EPRT |1|10.9.8.7|%u|\r\n", listenPort);
        }
        return client.command(line) == "200 Command OK\r\n";
    }

    static int connectFrom(const char* from, uint16_t dataPort) {
        const int sock = tcpSocket4(true);
        if (!bind4(sock, from, 0) || connect4(sock, "127.0.0.1", dataPort) != 0) {
            (void)closeSocket(sock);
            return -1;
        }
        return sock;
    }

    // Reads `count` bytes, fewer when the peer closes or the deadline passes first.
    static std::string readExactly(int fd, size_t count, uint64_t timeoutMs = 5000) {
        std::string bytes;
        const uint64_t deadline = monotonicMs() + timeoutMs;
        char buf[4096];
        while (bytes.size() < count && monotonicMs() < deadline) {
            bool ready = false;
            if (!waitReadable(fd, &ready, 50)) break;
            if (!ready) continue;
            const int got = recvOnce(fd, buf, std::min(sizeof(buf), count - bytes.size()), 0);
            if (got == kIoAgain) continue;
            if (got < 0) break;
            bytes.append(buf, static_cast<size_t>(got));
        }
        return bytes;
    }

    // Reads until the peer closes the connection or the deadline passes.
    static std::string readAll(int fd, uint64_t timeoutMs = 15000) {
        std::string bytes;
        const uint64_t deadline = monotonicMs() + timeoutMs;
        char buf[65536];
        while (monotonicMs() < deadline) {
            bool ready = false;
            if (!waitReadable(fd, &ready, 50)) break;
            if (!ready) continue;
            const int got = recvOnce(fd, buf, sizeof(buf), 0);
            if (got == kIoAgain) continue;
            if (got < 0) break;
            bytes.append(buf, static_cast<size_t>(got));
        }
        return bytes;
    }

    // The replies and bytes of one transfer command.
    struct Transfer {
        std::string start, bytes, result;
    };

    // RETR (or any download command line) over a prepared link.
    template <typename Client>
    Transfer retrieve(Client& client, DataLink& link, const std::string& line) {
        Transfer got;
        if (!client.send(line)) return got;
        got.start = client.readReply();
        if (got.start.rfind("150 ", 0) != 0) return got;
        got.bytes = readAll(link.socket());
        link.data.reset();
        got.result = client.readReply();
        return got;
    }
    template <typename Client>
    Transfer retrieve(Client& client, Mode mode, const std::string& name) {
        DataLink link;
        if (!prepare(client, mode, &link)) return {};
        return retrieve(client, link, "RETR " + name + "\r\n");
    }

    // An upload command line over a prepared link: sends `bytes`, closes the data
    // connection and reads the result.
    template <typename Client>
    Transfer store(Client& client, DataLink& link, const std::string& line,
                   const std::string& bytes) {
        Transfer got;
        if (!client.send(line)) return got;
        got.start = client.readReply();
        if (got.start.rfind("150 ", 0) != 0) return got;
        const int fd = link.socket();
        if (fd < 0 || !sendAll(fd, bytes.data(), bytes.size(), 20, nullptr)) return got;
        link.data.reset();
        got.result = client.readReply(15000);
        return got;
    }
    template <typename Client>
    Transfer store(Client& client, const std::string& line, const std::string& bytes) {
        DataLink link;
        if (!prepare(client, Mode::kPasv, &link)) return {};
        return store(client, link, line, bytes);
    }
};

}  // namespace transfer_test
