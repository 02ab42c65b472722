#include "core/ZK_DovraFtpSvr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "core/base_directory.h"

namespace {

// A temporary configuration base directory with a config/ folder.
class ServerFixture : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-core-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        ASSERT_EQ(0, mkdir((base + "config").c_str(), 0755));
    }
    void TearDown() override { (void)system(("rm -rf '" + base + "'").c_str()); }

    void writeSettings(const std::string& body) {
        std::ofstream(base + "config/set.ini") << "[DovraSvrSet]\n" << body;
    }
    std::string logText() {
        std::ifstream in(base + "config/xlog.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string base;
};

bool waitFor(const std::function<bool()>& condition, uint32_t timeoutMs) {
    const uint64_t deadline = monotonicMs() + timeoutMs;
    while (!condition()) {
        if (monotonicMs() > deadline) return false;
        sleepMs(5);
    }
    return true;
}

}  // namespace

TEST_F(ServerFixture, StartRunsTheWorkerAndStopEndsItWithItsMessages) {
    writeSettings("Log_Level=100\n");
    ZK_DovraFtpSvr server(base);
    int errorCode = 0;
    ASSERT_TRUE(server.start(&errorCode));
    EXPECT_EQ(0, errorCode);
    EXPECT_TRUE(server.threadControl(THREAD_DISK_JOBS).isRunning());
    EXPECT_NE(0u, server.serverSalt());
    EXPECT_TRUE(server.welcome().starts_with("220 Dovra service 3.80.1[x] "));
    EXPECT_TRUE(server.welcome().ends_with("\r\n"));

    EXPECT_TRUE(server.enqueueJob(1, "/a", "/b"));
    const ThreadControl& worker = server.threadControl(THREAD_DISK_JOBS);
    EXPECT_TRUE(waitFor([&] { return worker.jobsDone.load() == 1; }, 5000));

    EXPECT_TRUE(server.stop());
    EXPECT_FALSE(server.threadControl(THREAD_DISK_JOBS).isRunning());
    EXPECT_FALSE(server.enqueueJob(1, "/a", "/b"));
    const std::string log = logText();
    EXPECT_EQ(0u, log.find("\r\n\r\nDovraftpsvr service starting\r\n"));
    for (const char* line : {"Dovraftpsvr service exit: stop main thread!\r\n",
                             "Dovraftpsvr service exit: success call lock callback\r\n",
                             "Dovraftpsvr service exit: free memory!\r\n",
                             "Dovraftpsvr service exit: done!\r\n"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
}

TEST_F(ServerFixture, BothFamiliesDisabledFailsAfterStartingTheWorker) {
    writeSettings("Ipv4_Enable=0\nIpv6_Enable=0\nLog_Level=1\n");
    ZK_DovraFtpSvr server(base);
    int errorCode = 0;
    EXPECT_FALSE(server.start(&errorCode));
    EXPECT_EQ(0, errorCode);
    EXPECT_EQ("Error: bad setting found , ipv4 and ipv4 are disabled\r\n", server.lastError());
    EXPECT_TRUE(server.stop());
    EXPECT_NE(std::string::npos, logText().find(std::string(server.lastError())));
}

TEST_F(ServerFixture, LogLevelZeroWritesNoLogFile) {
    writeSettings("Log_Level=0\n");
    ZK_DovraFtpSvr server(base);
    int errorCode = 0;
    ASSERT_TRUE(server.start(&errorCode));
    EXPECT_TRUE(server.stop());
    struct stat info;
    EXPECT_NE(0, stat((base + "config/xlog.txt").c_str(), &info));
}

TEST_F(ServerFixture, ServerRestartsAfterStop) {
    writeSettings("Log_Level=1\n");
    ZK_DovraFtpSvr server(base);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int errorCode = 0;
        ASSERT_TRUE(server.start(&errorCode));
        EXPECT_TRUE(server.enqueueJob(2, "/x", "/y"));
        EXPECT_TRUE(server.stop());
    }
}

TEST_F(ServerFixture, BaseDirectoryPrefersTheExecutableDirectoryWithConfiguration) {
    char pattern[] = "/tmp/dovra-etc-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string fallback = std::string(pattern) + "/";
    ASSERT_EQ(0, mkdir((fallback + "config").c_str(), 0755));
    char emptyPattern[] = "/tmp/dovra-bin-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(emptyPattern));
    const std::string bare = std::string(emptyPattern) + "/";

    EXPECT_EQ(base, chooseBaseDirectory(base, fallback));    // holds config/
    EXPECT_EQ(fallback, chooseBaseDirectory(bare, fallback));  // nothing beside the binary
    EXPECT_EQ(bare, chooseBaseDirectory(bare, bare + "missing/"));
    (void)system(("rm -rf '" + fallback + "' '" + bare + "'").c_str());
}
