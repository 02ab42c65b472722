/*
 * Tests the address helpers: classification codes for IPv4 and IPv6 ranges, IPv6 text with every
 * group written out next to the standard compressed text, name resolution result codes, own and
 * peer addresses of loopback TCP connections, the source address a route would use, the choice of
 * a publishable IPv6 address, and the local address lists. Addresses are passed in host order,
 * built with `ip4` or parsed with `v6`, and connections come from `ZK_LoopbackTcp`.
 */
#include "base/socket_address.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/ZK_Fd.h"
#include "base/socket_ops.h"
#include "socket_test_support.h"

namespace {

using socket_test::kClosedFd;
using socket_test::kLoopback4;
using socket_test::kLoopback4b;
using socket_test::v6;
using socket_test::ZK_LoopbackTcp;

// Packs the octets in host order with the first one highest, e.g. ip4(192, 168, 1, 2) is
// 0xC0A80102.
constexpr uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(SocketClassify, Ipv4RangesByClass) {
    struct Case {
        const char* label;
        uint32_t addr;
        int want;
    };
    // Codes seen here: 1 to 5 for classes A to E, the class negated for its private block (10/8
    // gives -1, 172.16/12 gives -2, 192.168/16 gives -3), 0 for 127/8 and 10 for 0/8 and 255/8;
    // each range is probed at both edges and just outside.
    const Case kCases[] = {
        {"10.0.0.0", ip4(10, 0, 0, 0), -1},
        {"10.255.255.255", ip4(10, 255, 255, 255), -1},
        {"172.15.255.255", ip4(172, 15, 255, 255), 2},
        {"172.16.0.0", ip4(172, 16, 0, 0), -2},
        {"172.31.255.255", ip4(172, 31, 255, 255), -2},
        {"172.32.0.0", ip4(172, 32, 0, 0), 2},
        {"192.167.255.255", ip4(192, 167, 255, 255), 3},
        {"192.168.1.2", ip4(192, 168, 1, 2), -3},
        {"192.169.0.0", ip4(192, 169, 0, 0), 3},
        {"127.0.0.1", ip4(127, 0, 0, 1), 0},
        {"127.255.255.255", ip4(127, 255, 255, 255), 0},
        {"0.0.0.0", ip4(0, 0, 0, 0), 10},
        {"0.255.255.255", ip4(0, 255, 255, 255), 10},
        {"1.0.0.0", ip4(1, 0, 0, 0), 1},
        {"126.255.255.255", ip4(126, 255, 255, 255), 1},
        {"9.255.255.255", ip4(9, 255, 255, 255), 1},
        {"11.0.0.0", ip4(11, 0, 0, 0), 1},
        {"128.0.0.0", ip4(128, 0, 0, 0), 2},
        {"191.255.255.255", ip4(191, 255, 255, 255), 2},
        {"192.0.0.0", ip4(192, 0, 0, 0), 3},
        {"223.255.255.255", ip4(223, 255, 255, 255), 3},
        {"224.0.0.0", ip4(224, 0, 0, 0), 4},
        {"239.255.255.255", ip4(239, 255, 255, 255), 4},
        {"240.0.0.0", ip4(240, 0, 0, 0), 5},
        {"254.255.255.255", ip4(254, 255, 255, 255), 5},
        {"255.0.0.0", ip4(255, 0, 0, 0), 10},
        {"255.255.255.255", ip4(255, 255, 255, 255), 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, classify4(c.addr));
    }
}

TEST(SocketClassify, Ipv6RangesByClass) {
    struct Case {
        const char* label;
        const char* text;
        int want;
    };
    // Only ::1 gives 0, fe80::/10 gives -1 and fec0::/10 gives -2; unique local, global and
    // IPv4-mapped addresses all give 1, so a mapped private IPv4 address is not treated as
    // private.
    const Case kCases[] = {
        {"loopback", "::1", 0},
        {"unspecified", "::", 1},
        {"next to loopback", "::2", 1},
        {"last byte 1 but not loopback", "1::1", 1},
        {"link-local, lowest", "fe80::1", -1},
        {"link-local, highest", "febf:ffff::1", -1},
        {"site-local, lowest", "fec0::1", -2},
        {"site-local, highest", "feff::1", -2},
        {"just below link-local", "fe7f::1", 1},
        {"unique local", "fd00::2", 1},
        {"global", "2001:db8::1", 1},
        {"IPv4-mapped private", "::ffff:192.168.1.2", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.label << " " << c.text);
        EXPECT_EQ(c.want, classify6(v6(c.text)));
    }
}

TEST(SocketAddressText, Ipv6GroupsAreWrittenInFull) {
    struct Case {
        const char* text;
        const char* plain;
        const char* bracketed;
    };
    // No "::" shortening and no leading zeros in a group: "0bc" is written as "bc" and each zero
    // group as a single 0.
    const Case kCases[] = {
        {"::1", "0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]"},
        {"::", "0:0:0:0:0:0:0:0", "[0:0:0:0:0:0:0:0]"},
        {"2001:db8::ff00:42:8329", "2001:db8:0:0:0:ff00:42:8329", "[2001:db8:0:0:0:ff00:42:8329]"},
        {"fe80::a:0bc:1", "fe80:0:0:0:0:a:bc:1", "[fe80:0:0:0:0:a:bc:1]"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
         "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // Sized for the bracketed form; the plain call is given only the smaller
        // `kAddress6TextBytes` limit, so that constant is enough for the longest plain text.
        char buf[kAddress6BracketedBytes];
        EXPECT_EQ(static_cast<int>(std::strlen(c.plain)),
                  formatAddress6(v6(c.text), buf, kAddress6TextBytes));
        EXPECT_STREQ(c.plain, buf);
        EXPECT_EQ(static_cast<int>(std::strlen(c.bracketed)),
                  formatAddress6Bracketed(v6(c.text), buf, sizeof buf));
        EXPECT_STREQ(c.bracketed, buf);
    }
}

// On a short buffer the result is -1 and the buffer holds an empty string, not a cut-off address.
TEST(SocketAddressText, TooSmallBufferGivesEmptyTextAndMinusOne) {
    const Ipv6Addr loop = v6("::1");
    char buf[15];  // "0:0:0:0:0:0:0:1" needs 16 with its terminator
    EXPECT_EQ(-1, formatAddress6(loop, buf, sizeof buf));
    EXPECT_STREQ("", buf);
    char exact[16];
    EXPECT_EQ(15, formatAddress6(loop, exact, sizeof exact));
    // 16 bytes hold the 15-character plain text and its terminator but not the 17 characters of
    // the bracketed one.
    EXPECT_EQ(-1, formatAddress6Bracketed(loop, exact, sizeof exact));
    EXPECT_EQ(-1, formatAddress6(loop, nullptr, 0));
}

// Unlike `formatAddress6`, `addressToText` gives the usual compressed IPv6 form.
TEST(SocketAddressText, StandardTextOfEachFamily) {
    char buf[kAddressTextBytes];
    ASSERT_TRUE(addressToText(ip4(192, 168, 1, 2), buf, sizeof buf));
    EXPECT_STREQ("192.168.1.2", buf);  // host order in, dotted in the same order out
    ASSERT_TRUE(addressToText(v6("2001:db8:0:0:0:ff00:42:8329"), buf, sizeof buf));
    EXPECT_STREQ("2001:db8::ff00:42:8329", buf);
    char small[8];
    EXPECT_FALSE(addressToText(ip4(192, 168, 1, 2), small, sizeof small));
}

TEST(SocketResolve, NumericAndLocalNamesGiveTheirCodes) {
    struct Case {
        const char* label;
        const char* host;
        int family;  // 4 or 6: resolveFamily; 0: resolveAny
        int want;
        uint32_t want4;
        const char* want6;
    };
    // Outputs start non-zero in each case, so the expected values show that the family not found
    // is zeroed and that a failed lookup zeroes both.
    const Case kCases[] = {
        {"null host", nullptr, 0, kResolveNoHost, 0, "::"},
        {"IPv4 text", "127.0.0.2", 0, kResolveIpv4, kLoopback4b, "::"},
        {"IPv6 text", "::1", 0, kResolveIpv6, 0, "::1"},
        {"IPv4 text, IPv4 only", "127.0.0.2", 4, kResolveIpv4, kLoopback4b, "::"},
        {"IPv6 text, IPv6 only", "::1", 6, kResolveIpv6, 0, "::1"},
        {"IPv6 text, IPv4 only", "::1", 4, kResolveFailed, 0, "::"},
        {"localhost, IPv4 only", "localhost", 4, kResolveIpv4, kLoopback4, "::"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        uint32_t out4 = 1;
        Ipv6Addr out6 = v6("::ff");
        // Family 0 uses `resolveAny`; otherwise `resolveFamily` is asked for IPv4 only when the
        // family is 4.
        const int got = c.family == 0 ? resolveAny(c.host, &out4, &out6, 21)
                                      : resolveFamily(c.host, &out4, &out6, 21, c.family == 4);
        EXPECT_EQ(c.want, got);
        EXPECT_EQ(c.want4, out4);
        EXPECT_EQ(v6(c.want6), out6);
    }
}

// localhost has 127.0.0.1 everywhere and ::1 only where the hosts file says so.
TEST(SocketResolve, LocalhostGivesLoopbackOfEachFamilyFound) {
    uint32_t out4 = 0;
    Ipv6Addr out6 = v6("::ff");
    const int got = resolveAny("localhost", &out4, &out6, 80);
    // IPv4 is always expected; IPv6 only adds to the result, so `kResolveIpv6` alone fails the
    // test.
    ASSERT_TRUE(got == kResolveIpv4 || got == kResolveBoth) << got;
    EXPECT_EQ(0, classify4(out4));
    // With only IPv4 found, the IPv6 output is zeroed rather than left at ::ff.
    EXPECT_EQ(got == kResolveBoth ? v6("::1") : Ipv6Addr{}, out6);
}

TEST(SocketAddressQuery, OwnAndPeerAddressesOfAConnection) {
    ZK_LoopbackTcp tcp4(false, "127.0.0.2");
    ASSERT_TRUE(tcp4.server.isValid());
    uint32_t local4 = 0, peer4 = 0, server4 = 0, serverPeer4 = 0;
    uint16_t localPort = 0, peerPort = 0, serverPort = 0, serverPeerPort = 0;
    ASSERT_TRUE(localAddr4(tcp4.client.get(), &local4, &localPort));
    ASSERT_TRUE(peerAddr4(tcp4.client.get(), &peer4, &peerPort));
    ASSERT_TRUE(localAddr4(tcp4.server.get(), &server4, &serverPort));
    ASSERT_TRUE(peerAddr4(tcp4.server.get(), &serverPeer4, &serverPeerPort));
    EXPECT_EQ(kLoopback4b, peer4);
    EXPECT_EQ(tcp4.port, peerPort);
    // Each end's peer must equal the other end's own address and port, checked in both directions.
    EXPECT_EQ(server4, peer4);
    EXPECT_EQ(serverPort, peerPort);
    EXPECT_EQ(local4, serverPeer4);
    EXPECT_EQ(localPort, serverPeerPort);

    ZK_LoopbackTcp tcp6(true);
    ASSERT_TRUE(tcp6.server.isValid());
    Ipv6Addr peer6{}, local6{};
    uint16_t port6 = 0, local6Port = 0, serverPeer6Port = 0;
    ASSERT_TRUE(peerAddr6(tcp6.client.get(), &peer6, &port6));
    EXPECT_EQ(v6("::1"), peer6);
    EXPECT_EQ(tcp6.port, port6);
    ASSERT_TRUE(localAddr6(tcp6.client.get(), &local6, &local6Port));
    ASSERT_TRUE(peerAddr6(tcp6.server.get(), &peer6, &serverPeer6Port));
    EXPECT_EQ(local6, peer6);
    EXPECT_EQ(local6Port, serverPeer6Port);
}

TEST(SocketAddressQuery, WrongFamilyOrNoSocketGivesZerosAndFalse) {
    ZK_LoopbackTcp tcp4;
    ASSERT_TRUE(tcp4.server.isValid());
    // A socket that was never connected has no peer, so the peer query must fail.
    const ZK_Fd unconnected(tcpSocket4(true));
    Ipv6Addr addr6 = v6("::1");
    uint32_t addr4 = 1;
    uint16_t port = 1;
    EXPECT_FALSE(localAddr6(tcp4.client.get(), &addr6, &port));
    EXPECT_EQ(Ipv6Addr{}, addr6);
    EXPECT_EQ(0, port);
    port = 1;
    EXPECT_FALSE(peerAddr4(unconnected.get(), &addr4, &port));
    EXPECT_EQ(0u, addr4);
    EXPECT_EQ(0, port);
    addr4 = 1;
    // A null port pointer is accepted; the address is still zeroed on failure.
    EXPECT_FALSE(localAddr4(kClosedFd, &addr4, nullptr));
    EXPECT_EQ(0u, addr4);
}

TEST(SocketRoute, SourceAddressTowardsALoopbackHost) {
    uint32_t out4 = 0;
    ASSERT_TRUE(routeAddressTo4(&out4, "127.0.0.2", 9));
    // A route to a loopback host reports a loopback source, so classify4 gives 0 whichever 127
    // address is used.
    EXPECT_EQ(0, classify4(out4));
    Ipv6Addr out6{};
    ASSERT_TRUE(routeAddressTo6(&out6, "::1", 9));
    EXPECT_EQ(v6("::1"), out6);

    out4 = 1;
    // IPv6 text given to the IPv4 query, or no host at all, fails and zeroes the output.
    EXPECT_FALSE(routeAddressTo4(&out4, "::1", 9));
    EXPECT_EQ(0u, out4);
    out6 = v6("::1");
    EXPECT_FALSE(routeAddressTo6(&out6, nullptr, 9));
    EXPECT_EQ(Ipv6Addr{}, out6);
}

TEST(SocketRoute, PublishedIpv6AddressFollowsTheRoute) {
    const Ipv6Addr kLocals[] = {
        v6("::1"), v6("fe80::1"), v6("2001:db8:1::5"), v6("2001:db8:2::7"), v6("2001:db8:2::9"),
    };
    const Ipv6Addr kRouteMatch = v6("2001:db8:2::9");
    const Ipv6Addr kRouteNear = v6("2001:db8:2::1");
    const Ipv6Addr kRouteOnly = v6("2001:db8:3::3");
    const Ipv6Addr kLinkLocalRoute = v6("fe80::9");
    struct Case {
        const char* label;
        int first, count;  // a slice of kLocals
        const Ipv6Addr* route;
        bool want;
        const char* wantText;
    };
    // Order of choice shown by these cases: a local equal to the route, then the local sharing the
    // longest prefix with it, then without a route the first local that is neither loopback nor
    // link-local; only when no local qualifies is the route itself used, and a link-local route
    // with none gives false and ::.
    const Case kCases[] = {
        {"route equals a local address", 0, 5, &kRouteMatch, true, "2001:db8:2::9"},
        {"longest prefix with the route", 0, 4, &kRouteNear, true, "2001:db8:2::7"},
        {"no route: first publishable", 0, 5, nullptr, true, "2001:db8:1::5"},
        {"one publishable local address", 0, 3, &kRouteOnly, true, "2001:db8:1::5"},
        {"only loopback and link-local: the route", 0, 2, &kRouteOnly, true, "2001:db8:3::3"},
        {"nothing publishable at all", 0, 2, &kLinkLocalRoute, false, "::"},
        {"no locals, no route", 0, 0, nullptr, false, "::"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Ipv6Addr out = v6("::ff");
        EXPECT_EQ(c.want, pickGlobalAddress6(kLocals + c.first, c.count, c.route, &out));
        EXPECT_EQ(v6(c.wantText), out);
    }
}

// The counts must lie between 0 and `kMaxLocalAddresses` with no repeats; only IPv4 entries are
// also required to be non-zero.
TEST(SocketLocalAddresses, DistinctAndNeverZero) {
    LocalAddresses4 four{};
    const int n4 = localAddresses4(four);
    ASSERT_GE(n4, 0);
    ASSERT_LE(n4, kMaxLocalAddresses);
    for (int i = 0; i < n4; ++i) {
        EXPECT_NE(0u, four[i]);
        for (int j = 0; j < i; ++j) EXPECT_NE(four[j], four[i]);
    }
    LocalAddresses6 six{};
    const int n6 = localAddresses6(six);
    ASSERT_GE(n6, 0);
    ASSERT_LE(n6, kMaxLocalAddresses);
    for (int i = 0; i < n6; ++i) {
        for (int j = 0; j < i; ++j) EXPECT_NE(six[j], six[i]);
    }
}

}  // namespace
