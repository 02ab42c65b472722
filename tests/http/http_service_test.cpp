// The HTTP service on loopback with its real threads: maps added to its table are served
// whole and by range to concurrent clients, bad requests are refused, pooled threads are
// reused, and stop returns while downloads are still running.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "config/settings_loader.h"
#include "http/ZK_DovraHttpSvr.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

class HttpServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("http-service-" + std::to_string(getpid()));
        fs::create_directories(folder / "config");
        payload.resize(1536 * 1024 + 7);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + 7);
        std::ofstream(folder / "movie.mp4", std::ios::binary) << payload;
        // A missing file gives the built-in values of every setting.
        (void)loadSettings((folder / "config" / "missing.ini").string(), &settings);
        settings.Ipv4_Enable = true;
        settings.Ipv6_Enable = false;
        settings.Log_Level = 10;
        settings.Http_serviceport = test_support::freePort(false);
        settings.ThreadPool_Http = 3;
        settings.Httpmempool_blocks = 4;
    }
    void TearDown() override {
        service.stop();
        fs::remove_all(folder);
    }
    void startService(int sessions) {
        HttpStartPlan plan;
        plan.sessions = sessions;
        plan.logDirectory = folder.string() + "/";
        int code = 0;
        ASSERT_TRUE(service.start(settings, plan, &code)) << code << " " << service.start_error();
    }
    // Maps movie.mp4 for 127.0.0.1 and returns the request path.
    std::string mapMovie() {
        AddMapRequest request;
        const std::string path = (folder / "movie.mp4").string();
        const std::string root = folder.string();
        request.path = path;
        request.root = root;
        request.owner = MapAddress::fromIpv4(INADDR_LOOPBACK);
        request.tag = 0x1234567;
        AddMapResult result;
        EXPECT_GE(service.maps().add_map(request, &result), 0);
        char link[128];
        snprintf(link, sizeof(link), "/%llx/fx_%llx_%llx.mp4",
                 static_cast<unsigned long long>(result.id),
                 static_cast<unsigned long long>(result.key),
                 static_cast<unsigned long long>(request.tag));
        return link;
    }
    // Sends `request` and returns everything received until the server closes.
    std::string exchange(const std::string& request) {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(settings.Http_serviceport);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{20, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::string received;
        if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            send(sock, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            ssize_t got;
            while ((got = recv(sock, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, got);
        }
        close(sock);
        return received;
    }
    static std::string bodyOf(const std::string& response) {
        const size_t end = response.find("\r\n\r\n");
        return end == std::string::npos ? "" : response.substr(end + 4);
    }

    fs::path folder;
    std::string payload;
    Settings settings;
    ZK_DovraHttpSvr service;
};

TEST_F(HttpServiceTest, ServesWholeFilesAndRangesToConcurrentClients) {
    startService(20);
    const std::string link = mapMovie();
    std::vector<std::string> answers(12);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < answers.size(); ++i) {
        clients.emplace_back([&, i] {
            const std::string range =
                i % 2 == 0 ? "" : "Range: bytes=" + std::to_string(i * 1000) + "-\r\n";
            answers[i] = exchange("GET " + link + " HTTP/1.1\r\nHost: x\r\n" + range + "\r\n");
        });
    }
    for (std::thread& client : clients) client.join();
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            EXPECT_EQ(answers[i].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
            EXPECT_TRUE(bodyOf(answers[i]) == payload);
        } else {
            EXPECT_EQ(answers[i].rfind("HTTP/1.1 206 OK\r\n", 0), 0u);
            EXPECT_TRUE(bodyOf(answers[i]) == payload.substr(i * 1000));
        }
    }
    EXPECT_GE(service.bodyBytesSent(), payload.size() * 6);
}

TEST_F(HttpServiceTest, RefusesWhatIsNotAMapAndKeepsServing) {
    startService(12);
    const std::string link = mapMovie();
    const struct {
        std::string request;
        std::string answerStart;
    } cases[] = {
        {"GET /1/fx_2_3.mp4 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"HEAD " + link + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 Command OK\r\n"},
        {"GET " + link + "\r\n\r\n", ""},
        {"GET " + link + " HTTP/1.1\r\nRange: bytes=" + std::to_string(payload.size()) +
             "-\r\n\r\n",
         "HTTP/1.1 416 Range Not Satisfiable\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        const std::string answer = exchange(c.request);
        EXPECT_EQ(answer.substr(0, c.answerStart.size()), c.answerStart);
        if (c.answerStart.empty()) {
            EXPECT_EQ(answer, "");
        }
    }
    EXPECT_TRUE(bodyOf(exchange("GET " + link + " HTTP/1.1\r\n\r\n")) == payload);
}

TEST_F(HttpServiceTest, PooledThreadsServeOneConnectionAfterAnother) {
    startService(10);
    const std::string link = mapMovie();
    for (int round = 0; round < 20; ++round) {
        const std::string answer =
            exchange("GET " + link + " HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n");
        ASSERT_EQ(bodyOf(answer), payload.substr(0, 100)) << round;
    }
    EXPECT_TRUE(test_support::eventually([&] { return service.activeSessions() == 0; }));
    EXPECT_EQ(service.reservedSessions(), 0);
}

TEST_F(HttpServiceTest, StopReturnsWhileClientsAreMidDownload) {
    // Larger than any socket buffers, so the downloads stall on the unread clients.
    fs::resize_file(folder / "movie.mp4", 256LL * 1024 * 1024);
    startService(10);
    const std::string link = mapMovie();
    std::vector<int> sockets;
    for (int i = 0; i < 4; ++i) {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(settings.Http_serviceport);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        const std::string request = "GET " + link + " HTTP/1.1\r\n\r\n";
        ASSERT_GT(send(sock, request.data(), request.size(), MSG_NOSIGNAL), 0);
        sockets.push_back(sock);  // never read: the server's sends stall
    }
    ASSERT_TRUE(test_support::eventually([&] { return service.activeSessions() == 4; }));
    const uint64_t begun = monotonicMs();
    service.stop();
    EXPECT_LT(monotonicMs() - begun, test_support::promptWithinMs(3000));
    EXPECT_FALSE(service.isStarted());
    for (int sock : sockets) close(sock);
}

TEST_F(HttpServiceTest, StartFailsCleanlyWhenThePortIsTaken) {
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings.Http_serviceport);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    HttpStartPlan plan;
    plan.sessions = 10;
    plan.logDirectory = folder.string() + "/";
    int code = 0;
    EXPECT_FALSE(service.start(settings, plan, &code));
    EXPECT_EQ(code, kHttpStartNoListener);
    EXPECT_EQ(service.start_error(), 51002);
    service.stop();
    close(blocker);
    settings.Ipv4_Enable = false;
    EXPECT_FALSE(service.start(settings, plan, &code));
    EXPECT_EQ(code, kHttpStartBadSettings);
}

}  // namespace
