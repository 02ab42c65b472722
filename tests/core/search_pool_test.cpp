#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/thread_start.h"
#include "core/ZK_DovraFtpSvr.h"
#include "core/search_pool_thread.h"
#include "support/test_support.h"
#include "tasks/ZK_SearchNames.h"

namespace {

using test_support::eventually;
using test_support::promptWithinMs;

TEST(SearchPool, RebuildPeriodInWaitCycles) {
    struct Case {
        int64_t refreshSec;
        uint32_t cycles;
    };
    const Case kCases[] = {
        {7200, 8640},     // below four hours: once a day
        {14399, 8640},    // the last value below the bound
        {14400, 1440},    // from four hours on: a tenth of the period
        {86400, 8640},    // the default
        {604800, 60480},  // the largest period
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.refreshSec);
        EXPECT_EQ(c.cycles, searchRebuildCycles(c.refreshSec));
    }
}

// The thread of a server that was never started, over one shared folder: it builds at
// once, builds again when asked, and leaves when stopped.
class SearchPoolThread : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-pool-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        ASSERT_EQ(0, mkdir((base + "share").c_str(), 0755));
        std::ofstream(base + "share/first.txt") << "1";
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        server->shares.entries = std::make_unique<ShareEntry[]>(1);
        server->shares.count = 1;
        ShareEntry& entry = server->shares.entries[0];
        std::snprintf(entry.name, sizeof(entry.name), "S");
        entry.nameLength = 1;
        std::snprintf(entry.path, sizeof(entry.path), "%sshare/", base.c_str());
    }
    void TearDown() override {
        stopThread();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    ThreadControl& control() { return server->threadControl(THREAD_SEARCH_POOL); }
    void startThread() {
        control().reset();
        (void)control().wake.open(1);
        ASSERT_TRUE(startDetachedThread(searchPoolMain, &control()));
        ASSERT_TRUE(eventually([&] { return control().reported.load(); }));
    }
    void stopThread() {
        control().stopRequest.store(true);
        control().wake.close();
        EXPECT_TRUE(eventually([&] { return !control().isRunning(); }));
    }
    size_t indexed() {
        const auto names = server->searchIndex().current();
        return names == nullptr ? 0 : names->entryCount();
    }
    std::string base;
    std::unique_ptr<ZK_DovraFtpSvr> server;
};

TEST_F(SearchPoolThread, BuildsAtStartAndAgainWhenAsked) {
    EXPECT_FALSE(server->requestSearchRebuild());  // no thread yet
    startThread();
    ASSERT_TRUE(eventually([&] { return indexed() == 1; }));
    std::ofstream(base + "share/second.txt") << "2";
    ASSERT_TRUE(server->requestSearchRebuild());
    // Woken at once, not after its ten-second wait.
    EXPECT_TRUE(eventually([&] { return indexed() == 2; }, promptWithinMs(3000)));
    const uint64_t stopStarted = monotonicMs();
    stopThread();
    EXPECT_LT(monotonicMs() - stopStarted, promptWithinMs(1000));
    EXPECT_FALSE(server->requestSearchRebuild());
    EXPECT_EQ(2u, indexed());  // the last index stays until the server's stop
}

}  // namespace
