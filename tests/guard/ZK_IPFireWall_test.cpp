#include "guard/ZK_IPFireWall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_clock.h"

namespace {

Ipv6Addr v6(uint16_t g0, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5,
            uint16_t g6, uint16_t g7) {
    const uint16_t groups[8] = {g0, g1, g2, g3, g4, g5, g6, g7};
    Ipv6Addr out{};
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(groups[i] & 255);
    }
    return out;
}

// One client of either family, so each behaviour runs over IPv4 and IPv6 alike.
struct Client {
    bool ipv6;
    uint32_t addr4;
    Ipv6Addr addr6;

    static Client four(uint32_t a) { return {false, a, {}}; }
    static Client six(const Ipv6Addr& a) { return {true, 0, a}; }
    // The n-th of many distinct clients of a family.
    static Client nth(bool ipv6, uint32_t n) {
        if (!ipv6) return four(0x0A000000u + n);
        return six(v6(0x2001, 0xdb8, static_cast<uint16_t>(n >> 16), static_cast<uint16_t>(n), 0, 0,
                      0, 1));
    }
    const char* family() const { return ipv6 ? "IPv6" : "IPv4"; }

    bool check(ZK_IPFireWall& fw) const {
        return ipv6 ? fw.check_address(addr6) : fw.check_address(addr4);
    }
    bool peek(ZK_IPFireWall& fw) const {
        return ipv6 ? fw.peek_address(addr6) : fw.peek_address(addr4);
    }
    void fail(ZK_IPFireWall& fw, int times = 1) const {
        for (int i = 0; i < times; ++i) ipv6 ? fw.add_failure(addr6) : fw.add_failure(addr4);
    }
    void succeed(ZK_IPFireWall& fw) const {
        ipv6 ? fw.reset_failures(addr6) : fw.reset_failures(addr4);
    }
    void forget(ZK_IPFireWall& fw) const {
        ipv6 ? fw.remove_address(addr6) : fw.remove_address(addr4);
    }
};

const Client kClients[] = {
    Client::four(0xC0A80102u),  // 192.168.1.2
    Client::six(v6(0x2001, 0xdb8, 0x10, 0x20, 0xa, 0xb, 0xc, 0xd)),
};

class FirewallTest : public testing::Test {
protected:
    void SetUp() override { fw.setClock(clock.source()); }

    void startWith(const FirewallConfig& config) { ASSERT_TRUE(fw.start(config)); }
    static FirewallConfig withTries(int64_t tries) {
        FirewallConfig config;
        config.max_failures = tries;
        return config;
    }
    // Gives `count` distinct clients of a family one failure each.
    void fillWithClients(bool ipv6, uint32_t count, uint32_t firstIndex = 0) {
        for (uint32_t i = 0; i < count; ++i) Client::nth(ipv6, firstIndex + i).fail(fw);
    }

    FakeClock clock;
    ZK_IPFireWall fw;
};

TEST_F(FirewallTest, OutOfForceAllowsEveryoneAndKeepsNothing) {
    const Client& c = kClients[0];
    c.fail(fw, 50);
    EXPECT_TRUE(c.check(fw));
    EXPECT_TRUE(c.peek(fw));
    EXPECT_FALSE(fw.is_started());

    startWith(withTries(8));
    c.fail(fw, 8);
    ASSERT_FALSE(c.check(fw));
    fw.destroy();
    EXPECT_FALSE(fw.is_started());
    EXPECT_TRUE(c.check(fw));
    EXPECT_TRUE(c.peek(fw));
    EXPECT_EQ(0, fw.blocked_count(false));
    EXPECT_FALSE(fw.is_full(false));

    // A new start begins with empty tables.
    startWith(withTries(8));
    EXPECT_TRUE(c.check(fw));
}

TEST_F(FirewallTest, RefusesAtTheLimitAndNotBelow) {
    struct Case {
        const char* label;
        int64_t configured;
        uint32_t limit;
    };
    const Case kCases[] = {
        {"ftp default", 8, 8},        {"http limit for 8 tries (2 x 8 + 3)", 19, 19},
        {"smallest accepted", 6, 6},  {"below the minimum falls back", 5, 10},
        {"zero falls back", 0, 10},   {"negative falls back", -3, 10},
        {"largest accepted", 72, 72}, {"above the maximum is cut", 73, 72},
    };
    for (const Case& k : kCases) {
        for (const Client& c : kClients) {
            SCOPED_TRACE(testing::Message() << k.label << ", " << c.family());
            startWith(withTries(k.configured));
            EXPECT_EQ(k.limit, fw.max_failures());
            c.fail(fw, static_cast<int>(k.limit) - 1);
            EXPECT_TRUE(c.check(fw));
            EXPECT_TRUE(c.peek(fw));
            EXPECT_EQ(0, fw.blocked_count(c.ipv6));
            c.fail(fw);
            EXPECT_FALSE(c.check(fw));
            EXPECT_FALSE(c.peek(fw));
            EXPECT_EQ(1, fw.blocked_count(c.ipv6));
            EXPECT_EQ(0, fw.blocked_count(!c.ipv6));
            // Further failures change nothing but the time: still exactly one blocked.
            c.fail(fw, 5);
            EXPECT_EQ(1, fw.blocked_count(c.ipv6));
        }
    }
}

TEST_F(FirewallTest, BlockedClientIsAdmittedAtTheFirstCheckAfterItsRecordAgesOut) {
    for (const Client& c : kClients) {
        SCOPED_TRACE(c.family());
        FirewallConfig config;  // 8 tries, 200 s record time, 15 s between sweeps
        clock.set(1700000000);
        startWith(config);
        const time_t t0 = clock.now();
        c.fail(fw, 8);
        clock.set(t0 + 190);
        EXPECT_FALSE(c.check(fw));  // sweeps, record still young
        clock.set(t0 + 200);
        EXPECT_FALSE(c.check(fw)) << "only 10 s since the last sweep: no sweep yet";
        clock.set(t0 + 205);
        EXPECT_TRUE(c.check(fw));
        EXPECT_EQ(0, fw.blocked_count(c.ipv6));
        // Forgotten entirely: it takes a full run of failures again.
        c.fail(fw, 7);
        EXPECT_TRUE(c.check(fw));
    }
}

TEST_F(FirewallTest, PeekIgnoresAgedRecordsWithoutSweepingThem) {
    for (const Client& c : kClients) {
        SCOPED_TRACE(c.family());
        startWith(FirewallConfig{});
        const time_t t0 = clock.now();
        c.fail(fw, 8);
        clock.set(t0 + 200);
        EXPECT_FALSE(c.peek(fw)) << "exactly the record time old still counts";
        clock.set(t0 + 201);
        EXPECT_TRUE(c.peek(fw));
        EXPECT_EQ(1, fw.blocked_count(c.ipv6)) << "peek must not drop the record";
    }
}

TEST_F(FirewallTest, EachFailureRestartsTheRecordTime) {
    startWith(FirewallConfig{});
    const Client& c = kClients[0];
    const time_t t0 = clock.now();
    c.fail(fw, 7);
    clock.set(t0 + 150);
    c.fail(fw);
    clock.set(t0 + 300);
    EXPECT_FALSE(c.check(fw)) << "150 s after the last failure";
    clock.set(t0 + 350);
    EXPECT_TRUE(c.check(fw));
}

TEST_F(FirewallTest, ClockSetBackRestartsAgeingFromTheNewTime) {
    const Client& c = kClients[0];
    const time_t t0 = clock.now();
    clock.set(t0 + 1000);
    startWith(FirewallConfig{});
    c.fail(fw, 8);
    clock.set(t0 + 500);  // the last sweep and the failures now lie 500 s ahead
    EXPECT_FALSE(c.check(fw));
    clock.set(t0 + 700);
    EXPECT_TRUE(c.check(fw)) << "aged from the time the clock went back";
}

TEST_F(FirewallTest, RecordTimeAndSweepGapAreCorrectedIntoRange) {
    struct Case {
        const char* label;
        int64_t recordSeconds;
        int64_t sweepSeconds;
        int64_t wantRecord;
        int64_t wantSweep;
    };
    const Case kCases[] = {
        {"smallest accepted", 30, 3, 30, 3},
        {"record below the minimum", 29, 15, 72, 15},
        {"record above the maximum", 721, 15, 720, 15},
        {"largest accepted", 720, 60, 720, 60},
        {"sweep below the minimum", 200, 2, 200, 12},
        {"sweep above the maximum", 200, 61, 200, 60},
    };
    const Client& c = kClients[0];
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.label);
        FirewallConfig config;
        config.record_seconds = k.recordSeconds;
        config.sweep_seconds = k.sweepSeconds;
        startWith(config);
        const time_t t0 = clock.now();
        c.fail(fw, 8);
        // Peek sees the record time alone.
        clock.set(t0 + k.wantRecord);
        EXPECT_FALSE(c.peek(fw));
        clock.set(t0 + k.wantRecord + 1);
        EXPECT_TRUE(c.peek(fw));
        // A sweep while the record is young, then the gap decides the next one.
        clock.set(t0 + k.wantRecord - 1);
        EXPECT_FALSE(c.check(fw));
        clock.set(t0 + k.wantRecord - 1 + k.wantSweep - 1);
        EXPECT_FALSE(c.check(fw));
        clock.set(t0 + k.wantRecord - 1 + k.wantSweep);
        EXPECT_TRUE(c.check(fw));
        clock.advance(10000);
    }
}

TEST_F(FirewallTest, SuccessResetsTheCountSoOnlyAnUnbrokenRunBlocks) {
    for (const Client& c : kClients) {
        SCOPED_TRACE(c.family());
        startWith(withTries(8));
        c.fail(fw, 7);
        c.succeed(fw);
        c.fail(fw, 7);
        EXPECT_TRUE(c.check(fw));
        c.fail(fw);
        EXPECT_FALSE(c.check(fw));
        c.succeed(fw);
        EXPECT_TRUE(c.check(fw)) << "a reset also lifts a block";
    }
}

TEST_F(FirewallTest, RemovedAndClearedClientsAreForgotten) {
    startWith(withTries(8));
    const Client& four = kClients[0];
    const Client& six = kClients[1];
    four.fail(fw, 8);
    six.fail(fw, 8);
    four.forget(fw);
    EXPECT_TRUE(four.check(fw));
    EXPECT_FALSE(six.check(fw)) << "removal touches one client only";
    four.fail(fw, 7);
    EXPECT_TRUE(four.check(fw)) << "the old count is gone";

    four.fail(fw);
    fw.clear_all();
    EXPECT_TRUE(four.check(fw));
    EXPECT_TRUE(six.check(fw));
    EXPECT_EQ(0, fw.blocked_count(false));
    EXPECT_EQ(0, fw.blocked_count(true));
}

TEST_F(FirewallTest, FullTableRefusesNewcomersButNotRecordedClients) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        FirewallConfig config;
        config.list_size = 10;  // corrected to the smallest table
        startWith(config);
        ASSERT_EQ(72u, fw.list_size());
        fillWithClients(ipv6, 71);
        EXPECT_FALSE(fw.is_full(ipv6));
        fillWithClients(ipv6, 1, 71);
        EXPECT_TRUE(fw.is_full(ipv6));
        EXPECT_FALSE(fw.is_full(!ipv6));

        const Client newcomer = Client::nth(ipv6, 500);
        EXPECT_FALSE(newcomer.check(fw));
        EXPECT_FALSE(newcomer.peek(fw));
        EXPECT_TRUE(Client::nth(ipv6, 3).check(fw)) << "recorded and below the limit";
        EXPECT_TRUE(Client::nth(!ipv6, 500).check(fw)) << "the other family has room";

        // Failures of a newcomer go unrecorded while the table is full.
        newcomer.fail(fw, 8);
        Client::nth(ipv6, 0).forget(fw);
        EXPECT_TRUE(newcomer.check(fw));
        EXPECT_EQ(0, fw.blocked_count(ipv6));

        // Once the records age out the attack is over.
        clock.advance(200);
        EXPECT_TRUE(Client::nth(ipv6, 900).check(fw));
        EXPECT_FALSE(fw.is_full(ipv6));
    }
}

TEST_F(FirewallTest, ListSizeIsCorrectedIntoRange) {
    struct Case {
        const char* label;
        int64_t configured;
        uint32_t records;
    };
    const Case kCases[] = {
        {"tiny falls back", 10, 72},           {"just below the minimum", 63, 72},
        {"smallest accepted", 64, 64},         {"default", 160, 160},
        {"largest accepted", 1280, 1280},      {"just above the maximum", 1281, 1280},
        {"far above the maximum", 5000, 1280},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.label);
        FirewallConfig config;
        config.list_size = k.configured;
        startWith(config);
        EXPECT_EQ(k.records, fw.list_size());
        fillWithClients(false, k.records - 1);
        EXPECT_FALSE(fw.is_full(false));
        EXPECT_TRUE(Client::nth(false, 99999).check(fw));
        fillWithClients(false, 1, k.records - 1);
        EXPECT_TRUE(fw.is_full(false));
        EXPECT_FALSE(Client::nth(false, 99999).check(fw));
    }
}

TEST_F(FirewallTest, Prefix64LetsOneNetworkShareARecord) {
    struct Case {
        const char* label;
        bool prefix64;
        bool wantShared;
    };
    const Case kCases[] = {
        {"whole addresses", false, false},
        {"/64 networks", true, true},
    };
    const Client a = Client::six(v6(0x2001, 0xdb8, 1, 2, 0, 0, 0, 0xa));
    const Client b = Client::six(v6(0x2001, 0xdb8, 1, 2, 0xffff, 0, 0, 0xb));
    const Client otherNet = Client::six(v6(0x2001, 0xdb8, 1, 3, 0, 0, 0, 0xa));
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.label);
        FirewallConfig config;
        config.prefix64 = k.prefix64;
        startWith(config);
        a.fail(fw, 4);
        b.fail(fw, 4);
        EXPECT_EQ(!k.wantShared, a.check(fw));
        EXPECT_EQ(!k.wantShared, b.check(fw));
        EXPECT_EQ(k.wantShared ? 1 : 0, fw.blocked_count(true));
        EXPECT_TRUE(otherNet.check(fw));
    }
}

TEST_F(FirewallTest, DisabledFamilyIsNeverRefusedNorRecorded) {
    for (const bool disableV6 : {false, true}) {
        SCOPED_TRACE(disableV6 ? "IPv6 off" : "IPv4 off");
        FirewallConfig config;
        config.ipv4_enabled = disableV6;
        config.ipv6_enabled = !disableV6;
        config.list_size = 64;
        startWith(config);
        const bool offFamily = disableV6;
        const Client off = Client::nth(offFamily, 1);
        const Client on = Client::nth(!offFamily, 1);
        off.fail(fw, 20);
        fillWithClients(offFamily, 100, 10);
        EXPECT_TRUE(off.check(fw));
        EXPECT_TRUE(off.peek(fw));
        EXPECT_EQ(0, fw.blocked_count(offFamily));
        EXPECT_FALSE(fw.is_full(offFamily));
        on.fail(fw, 8);
        EXPECT_FALSE(on.check(fw));
    }
}

TEST(FirewallInstances, TwoFirewallsKeepSeparateCountsAndLifetimes) {
    FakeClock clock;
    ZK_IPFireWall ftp;
    ZK_IPFireWall http;
    ftp.setClock(clock.source());
    http.setClock(clock.source());
    FirewallConfig ftpConfig;
    ftpConfig.max_failures = 8;
    FirewallConfig httpConfig = ftpConfig;
    httpConfig.max_failures = 2 * 8 + 3;
    ASSERT_TRUE(ftp.start(ftpConfig));
    ASSERT_TRUE(http.start(httpConfig));

    const Client& c = kClients[0];
    c.fail(ftp, 8);
    c.fail(http, 8);
    EXPECT_FALSE(c.check(ftp));
    EXPECT_TRUE(c.check(http));
    c.fail(http, 11);
    EXPECT_FALSE(c.check(http));

    ftp.clear_all();
    EXPECT_TRUE(c.check(ftp));
    EXPECT_FALSE(c.check(http));

    c.fail(ftp, 8);
    http.destroy();
    EXPECT_TRUE(c.check(http));
    EXPECT_FALSE(c.check(ftp)) << "stopping one leaves the other in force";
}

// Threads report failures for one shared client and for clients of their own while
// others read the tables. Every count must come out exact: one record per client,
// none lost, none beyond the limit.
TEST(FirewallConcurrency, FailuresFromManyThreadsAreCountedExactly) {
    FakeClock clock;
    ZK_IPFireWall fw;
    fw.setClock(clock.source());
    FirewallConfig config;
    config.max_failures = 20;
    config.list_size = 200;
    ASSERT_TRUE(fw.start(config));
    constexpr int kThreads = 4;
    constexpr uint32_t kOwnClients = 10;
    const Client shared = Client::four(0x7F000002u);
    const Client shared6 = Client::nth(true, 77);

    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing.load()) {
            (void)shared.check(fw);
            (void)shared6.peek(fw);
            (void)fw.blocked_count(false);
            (void)fw.is_full(true);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int round = 0; round < 19; ++round) {
                shared.fail(fw, 3);
                shared6.fail(fw);
                for (uint32_t i = 0; i < kOwnClients; ++i) {
                    Client::nth(false, 100 * static_cast<uint32_t>(t) + i).fail(fw);
                }
            }
        });
    }
    for (std::thread& w : writers) w.join();
    writing.store(false);
    reader.join();

    // Each own client has 19 failures: one short of the limit.
    EXPECT_EQ(1, fw.blocked_count(false));
    for (int t = 0; t < kThreads; ++t) {
        for (uint32_t i = 0; i < kOwnClients; ++i) {
            const Client own = Client::nth(false, 100 * static_cast<uint32_t>(t) + i);
            EXPECT_TRUE(own.check(fw));
            own.fail(fw);
        }
    }
    EXPECT_EQ(1 + kThreads * static_cast<int>(kOwnClients), fw.blocked_count(false));
    EXPECT_FALSE(shared.check(fw));
    EXPECT_EQ(1, fw.blocked_count(true)) << "76 failures of one IPv6 client: one record";
    // 41 IPv4 records are in use, so exactly 159 more distinct clients fill the table.
    for (uint32_t i = 0; i < 158; ++i) Client::nth(false, 50000 + i).fail(fw);
    EXPECT_FALSE(fw.is_full(false));
    Client::nth(false, 50158).fail(fw);
    EXPECT_TRUE(fw.is_full(false));
}

}  // namespace
