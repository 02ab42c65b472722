/*
 * Tests the address blocker ZK_IPFireWall on a fake clock. A Client helper sends every call over
 * either an IPv4 or an IPv6 address, so most behaviours run for both families. Failures are
 * counted per address, or per /64 network, and an address is refused once its count reaches the
 * limit. Records age out after the record time but leave the table only at a sweep: check sweeps
 * no more often than the sweep gap, while peek only reads. Other tests cover range correction of
 * the settings, what a full table gives up, per-account success credit, separate instances and
 * concurrent updates.
 */
#include "guard/ZK_IPFireWall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "fake_clock.h"

namespace {

// Builds the 16 bytes from eight 16-bit groups, high byte first; for example, group 0x0db8 becomes
// the bytes 0x0d and 0xb8.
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
    // Selects which of addr4 and addr6 is used; the other stays zero.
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
    // Returns the client's count after the last failure (0: not recorded).
    uint32_t fail(ZK_IPFireWall& fw, int times = 1, uint64_t account = kNoAccount) const {
        uint32_t count = 0;
        for (int i = 0; i < times; ++i) {
            // Only the last call's result is returned.
            count = ipv6 ? fw.add_failure(addr6, account) : fw.add_failure(addr4, account);
        }
        return count;
    }
    void succeedAs(ZK_IPFireWall& fw, uint64_t account) const {
        // clear_account takes back only the failures filed under that account, while
        // reset_failures clears the whole record.
        ipv6 ? fw.clear_account(addr6, account) : fw.clear_account(addr4, account);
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
    // Every firewall here reads time from the fake clock, so ageing moves only through clock.set
    // and clock.advance.
    void SetUp() override { fw.setClock(clock.source()); }

    void startWith(const FirewallConfig& config) { ASSERT_TRUE(fw.start(config)); }
    // Only max_failures differs from the defaults.
    static FirewallConfig withTries(int64_t tries) {
        FirewallConfig config;
        config.max_failures = tries;
        return config;
    }
    // Gives `count` distinct clients of a family `failures` failures each.
    void fillWithClients(bool ipv6, uint32_t count, uint32_t firstIndex = 0, int failures = 1) {
        for (uint32_t i = 0; i < count; ++i) Client::nth(ipv6, firstIndex + i).fail(fw, failures);
    }

    FakeClock clock;
    ZK_IPFireWall fw;
};

// Before start and after destroy, failures are not kept and every address passes. A new start
// begins with empty tables.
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

// Accepted tries run from 6 to 72. Anything below 6, zero and negatives included, becomes 10, and
// anything above 72 is cut to 72.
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
            // limit minus one failures still pass, and the limit-th failure blocks.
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

// Uses the default 200 s record time and 15 s sweep gap. The sweep at t0+190 keeps the record. At
// t0+200 no sweep runs, and at t0+205, 15 s after the last sweep, the record is removed.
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

// peek checks the age itself. At exactly 200 s the record still blocks; at 201 s peek lets the
// client through, yet the record stays in the table.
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

// The record time counts from the latest failure. The eighth failure at t0+150 keeps the record
// alive until t0+350, so at t0+300 it is only 150 s old.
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

// The firewall starts at t0+1000, then time jumps back 500 s. The block holds at the jump, and 200
// s later the record has aged out. Ages are therefore measured from the new time instead of
// staying stuck 500 s ahead.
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

// The record time is accepted from 30 to 720 s: below that it falls back to 72, above it is cut to
// 720. The sweep gap is accepted from 3 to 60 s: below that it falls back to 12, above it is cut
// to 60.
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
        // Moves well past every record and sweep time before the next case restarts the firewall.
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

// remove_address drops a single record, while clear_all drops every record of both families.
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

// A full table gives up its least-failed unblocked record for a newcomer's failure, the
// oldest among equals; only a table of blocked records refuses addresses it never saw.
TEST_F(FirewallTest, FullTableMakesRoomAndRefusesNewcomersOnlyWhenAllAreBlocked) {
    struct Case {
        const char* label;
        int othersFailures;      // the 71 other records
        int victimFailures;      // the record that should go first, if any goes
        bool victimFilledFirst;  // older than the others
        bool wantNewcomerAllowed;
        uint32_t wantNewcomerCount;  // after one failure; 0: not recorded
        uint32_t wantVictimCount;    // after one more failure: 1 when it was dropped
    };
    const Case kCases[] = {
        {"single failures everywhere: the oldest goes", 1, 1, true, true, 1, 1},
        {"the fewest failures go, however recent", 2, 1, false, true, 1, 1},
        {"among equal counts the oldest goes", 3, 3, true, true, 1, 1},
        {"blocked records are never dropped", 8, 7, false, true, 1, 1},
        {"every record blocked: under attack", 8, 8, false, false, 0, 8},
    };
    for (const bool ipv6 : {false, true}) {
        for (const Case& k : kCases) {
            SCOPED_TRACE(testing::Message() << k.label << ", " << (ipv6 ? "IPv6" : "IPv4"));
            startWith(withTries(8));
            // 160 is the default list size, so the victim plus 159 others fill one family's table
            // exactly.
            ASSERT_EQ(160u, fw.list_size());
            const Client victim = Client::nth(ipv6, 1000);
            if (k.victimFilledFirst) victim.fail(fw, k.victimFailures);
            // A second between the groups gives the victim an age distinct from the others, older
            // or newer as the case requires.
            clock.advance(1);
            fillWithClients(ipv6, 159, 0, k.othersFailures);
            clock.advance(1);
            if (!k.victimFilledFirst) victim.fail(fw, k.victimFailures);
            ASSERT_TRUE(fw.is_full(ipv6));

            const Client newcomer = Client::nth(ipv6, 5000);
            EXPECT_EQ(k.wantNewcomerAllowed, newcomer.peek(fw));
            EXPECT_EQ(k.wantNewcomerAllowed, newcomer.check(fw));
            EXPECT_TRUE(Client::nth(!ipv6, 5000).check(fw)) << "the other family has room";
            // The newcomer's failure returns 1 when a record was freed for it and 0 when every
            // record was blocked. The victim's next failure returns 1 only if its record was the
            // one dropped; otherwise it shows the kept count, capped at 8.
            EXPECT_EQ(k.wantNewcomerCount, newcomer.fail(fw));
            EXPECT_EQ(k.wantVictimCount, victim.fail(fw));
            EXPECT_TRUE(fw.is_full(ipv6));
        }
    }
}

// A table of 160 blocked records refuses an unseen client and records none of its failures. After
// 200 s the records age out at the next check, and both the newcomer and an old client pass.
TEST_F(FirewallTest, RecordsOfAFullTableAgeOut) {
    startWith(withTries(8));
    fillWithClients(false, 160, 0, 8);
    const Client newcomer = Client::nth(false, 900);
    ASSERT_FALSE(newcomer.check(fw));
    EXPECT_EQ(0u, newcomer.fail(fw, 8)) << "nothing recorded while every record is blocked";
    clock.advance(200);
    EXPECT_TRUE(newcomer.check(fw));
    EXPECT_FALSE(fw.is_full(false));
    EXPECT_TRUE(Client::nth(false, 3).check(fw));
}

// Failures name the account they were made against; a success takes back its own.
TEST_F(FirewallTest, ASuccessTakesBackOnlyItsOwnAccountsFailures) {
    // Failures are filed under keys made from account names.
    const uint64_t admin = firewallAccountKey("admin");
    const uint64_t guest = firewallAccountKey("guest");
    struct Step {
        char what;  // 'f' failure, 's' success, 'r' answered request (reset all)
        uint64_t account;
        int times;
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
        uint32_t wantCount;
    };
    // In the case of accounts beyond the shares, four accounts fail once each before guest's two.
    // Guest, the fifth account named, has no share to take back, so all 6 failures stay.
    const Case kCases[] = {
        {"guest logins do not hide admin guesses", {{'f', admin, 7}, {'s', guest, 1}}, 7},
        {"a success takes back the account's own mistakes", {{'f', guest, 3}, {'s', guest, 1}}, 0},
        {"mixed accounts", {{'f', admin, 2}, {'f', guest, 3}, {'s', guest, 1}}, 2},
        {"failures without an account stay", {{'f', kNoAccount, 2}, {'s', guest, 1}}, 2},
        {"accounts beyond the record's shares stay",
         {{'f', firewallAccountKey("a"), 1},
          {'f', firewallAccountKey("b"), 1},
          {'f', firewallAccountKey("c"), 1},
          {'f', firewallAccountKey("d"), 1},
          {'f', guest, 2},
          {'s', guest, 1}},
         6},
        {"an answered request resets every account", {{'f', admin, 5}, {'r', 0, 1}}, 0},
        {"a reset forgets the accounts' shares too",
         {{'f', guest, 3}, {'r', 0, 1}, {'f', admin, 3}, {'s', guest, 1}},
         3},
        {"a blocked address stays blocked", {{'f', admin, 9}, {'s', guest, 1}}, 8},
    };
    for (const Client& c : kClients) {
        for (const Case& k : kCases) {
            SCOPED_TRACE(testing::Message() << k.label << ", " << c.family());
            startWith(withTries(8));
            for (const Step& step : k.steps) {
                for (int i = 0; i < step.times; ++i) {
                    if (step.what == 'f') (void)c.fail(fw, 1, step.account);
                    if (step.what == 's') c.succeedAs(fw, step.account);
                    if (step.what == 'r') c.succeed(fw);
                }
            }
            // Below the limit of 8 the client passes; at 8 it is refused.
            EXPECT_EQ(k.wantCount < 8, c.check(fw));
            // The next failure shows the count kept, capped at the limit.
            EXPECT_EQ(std::min(k.wantCount + 1, 8u), c.fail(fw, 1, admin));
        }
    }
}

// By default one /64 network is one client: a host with many addresses in its own
// network neither escapes its count nor fills the table.
TEST_F(FirewallTest, OneNetworkOfManyAddressesFillsOneRecordByDefault) {
    // 200 addresses in one /64 all count toward a single record, which blocks at 8. Any other
    // address in that network is refused, and the neighbouring network is not.
    startWith(FirewallConfig{});
    for (uint16_t host = 1; host <= 200; ++host) {
        (void)Client::six(v6(0x2001, 0xdb8, 7, 7, 0, 0, host >> 8, host & 255)).fail(fw);
    }
    EXPECT_FALSE(fw.is_full(true));
    EXPECT_EQ(1, fw.blocked_count(true));
    EXPECT_FALSE(Client::six(v6(0x2001, 0xdb8, 7, 7, 9, 9, 9, 9)).check(fw));
    EXPECT_TRUE(Client::six(v6(0x2001, 0xdb8, 7, 8, 0, 0, 0, 1)).check(fw));
}

// List size is accepted from 64 to 1280. Below 64 it falls back to 72, and above 1280 it is cut to
// 1280.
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
        // One record short of full, an unseen client still passes. Once the last blocked record
        // fills the table, that client is refused.
        fillWithClients(false, k.records - 1, 0, 8);
        EXPECT_FALSE(fw.is_full(false));
        EXPECT_TRUE(Client::nth(false, 99999).check(fw));
        fillWithClients(false, 1, k.records - 1, 8);
        EXPECT_TRUE(fw.is_full(false));
        EXPECT_FALSE(Client::nth(false, 99999).check(fw));
    }
}

// Each of a and b gets 4 failures, under the default limit of 8. Without prefix64 they stay on
// separate records. With prefix64 they share their first 64 bits and pool to 8, so both are
// refused, while otherNet, which differs in group 3, is untouched.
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

// Each round turns one family off. That family's failures, however many, create no records and
// never block, while the other family still blocks at the default 8.
TEST_F(FirewallTest, DisabledFamilyIsNeverRefusedNorRecorded) {
    for (const bool disableV6 : {false, true}) {
        SCOPED_TRACE(disableV6 ? "IPv6 off" : "IPv4 off");
        FirewallConfig config;
        // ipv4_enabled takes disableV6, so exactly one family is on in each round.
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

// Two instances share one clock but not their tables. The same address is blocked by one at 8 and
// by the other only at 19, and clear_all or destroy on one leaves the other's block in force.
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
    // 8 plus 11 reaches the second instance's limit of 19.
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
    // 200 IPv4 records, which the shared client, 40 own clients and 159 more fill exactly at the
    // end.
    config.list_size = 200;
    ASSERT_TRUE(fw.start(config));
    constexpr int kThreads = 4;
    constexpr uint32_t kOwnClients = 10;
    const Client shared = Client::four(0x7F000002u);
    const Client shared6 = Client::nth(true, 77);

    // The reader loops until every writer has joined, so its reads overlap all the writes.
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
            // Each own client gets 19 failures, one under the limit of 20. The shared IPv4 client
            // gets 4 x 19 x 3 = 228 failures and the shared IPv6 client gets 4 x 19 = 76.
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
            // The twentieth failure blocks each own client, adding 40 blocks to the shared one.
            own.fail(fw);
        }
    }
    EXPECT_EQ(1 + kThreads * static_cast<int>(kOwnClients), fw.blocked_count(false));
    EXPECT_FALSE(shared.check(fw));
    EXPECT_EQ(1, fw.blocked_count(true)) << "76 failures of one IPv6 client: one record";
    // 41 IPv4 records are in use, so exactly 159 more distinct clients fill the table.
    for (uint32_t i = 0; i < 158; ++i) Client::nth(false, 50000 + i).fail(fw);
    EXPECT_FALSE(fw.is_full(false));
    // 41 + 158 = 199 records leave one free, and this client's failure takes it.
    Client::nth(false, 50158).fail(fw);
    EXPECT_TRUE(fw.is_full(false));
}

}  // namespace
