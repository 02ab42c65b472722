// Address look-up, the socket's own and peer addresses, route probes, address texts
// and address classes. Not for moving bytes (socket_ops.h, socket_wait.h).
// IPv4 addresses travel as uint32_t in host byte order (192.168.1.2 is 0xC0A80102),
// IPv6 addresses as 16 bytes in network order, ports in host order.
// Thread contract: no shared state; every function may be called from any thread.
// Functions that look names up may block for as long as the resolver takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Ipv6Addr = std::array<uint8_t, 16>;

// The most addresses one machine-address query reports.
constexpr int kMaxLocalAddresses = 16;
using LocalAddresses4 = std::array<uint32_t, kMaxLocalAddresses>;
using LocalAddresses6 = std::array<Ipv6Addr, kMaxLocalAddresses>;

// Results of resolveFamily and resolveAny. The IPv4 and IPv6 values add up to "both".
constexpr int kResolveNoHost = -1;  // host was null
constexpr int kResolveFailed = -2;  // the look-up itself failed
constexpr int kResolveNone = 0;     // the look-up answered without a usable address
constexpr int kResolveIpv4 = 4;
constexpr int kResolveIpv6 = 6;
constexpr int kResolveBoth = kResolveIpv4 + kResolveIpv6;

// Room for the longest text of formatAddress6 and formatAddress6Bracketed, with the
// terminator: eight groups of up to four digits and seven colons.
constexpr size_t kAddress6TextBytes = 40;
constexpr size_t kAddress6BracketedBytes = kAddress6TextBytes + 2;
// Room for addressToText of either family (INET6_ADDRSTRLEN).
constexpr size_t kAddressTextBytes = 46;

// The IPv4 or IPv6 addresses the machine's host name resolves to, at most 16, without
// repeats; the count. Blocks in the resolver.
int localAddresses4(LocalAddresses4& out);
int localAddresses6(LocalAddresses6& out);

// Looks `host` (a name or a numeric text) up in one family: IPv4 when `ipv4`, else
// IPv6. Stores the first result of each family found through the non-null outputs
// (zeros otherwise). Returns one of the kResolve* codes. `port` is only handed to the
// resolver as the service.
[[nodiscard]] int resolveFamily(const char* host, uint32_t* out4, Ipv6Addr* out6, uint16_t port,
                                bool ipv4);
// The same over both families.
[[nodiscard]] int resolveAny(const char* host, uint32_t* out4, Ipv6Addr* out6, uint16_t port);

// The socket's own or peer address and port. A socket of the other family, or a failed
// query, stores zeros and gives false. Either output may be null.
[[nodiscard]] bool localAddr4(int sock, uint32_t* addr, uint16_t* port);
[[nodiscard]] bool peerAddr4(int sock, uint32_t* addr, uint16_t* port);
[[nodiscard]] bool localAddr6(int sock, Ipv6Addr* addr, uint16_t* port);
[[nodiscard]] bool peerAddr6(int sock, Ipv6Addr* addr, uint16_t* port);

// The local address the system would send from towards `host` (numeric or a name):
// a datagram socket is connected, which picks a route and sends nothing. True when the
// address is not zero; zero stored otherwise.
[[nodiscard]] bool routeAddressTo4(uint32_t* out, const char* host, uint16_t port);
[[nodiscard]] bool routeAddressTo6(Ipv6Addr* out, const char* host, uint16_t port);
// The same towards the public internet, through an outside-looking address that
// changes with the clock so no single remote host is implied.
[[nodiscard]] bool routeAddress4(uint32_t* out, uint16_t port);
[[nodiscard]] bool routeAddress6(Ipv6Addr* out, uint16_t port);

// True for the unspecified address, ::1 and fe80::/10: never worth publishing.
bool isUnpublishable6(const Ipv6Addr& addr);

// The choice behind chooseGlobalAddress6, without the system queries. Unpublishable
// local addresses are skipped. One candidate left: that one. Several: the one equal
// to `route`, else the one sharing the longest prefix with it, else the first. None
// left: `route` itself when it is publishable. `route` may be null.
[[nodiscard]] bool pickGlobalAddress6(const Ipv6Addr* locals, int count, const Ipv6Addr* route,
                                      Ipv6Addr* out);
// The machine's IPv6 address to publish, from the host name's addresses guided by the
// route towards the internet (port 2800). False when there is none.
[[nodiscard]] bool chooseGlobalAddress6(Ipv6Addr* out);

// "%x:%x:%x:%x:%x:%x:%x:%x": every group, no leading zeros, no "::" compression.
// Returns the text length, or -1 (and an empty text when size > 0) when it does not fit.
int formatAddress6(const Ipv6Addr& addr, char* buf, size_t size);
// The same inside square brackets, as a URL host.
int formatAddress6Bracketed(const Ipv6Addr& addr, char* buf, size_t size);

// The system's standard text ("192.168.1.2", "fe80::1"); false when it does not fit.
[[nodiscard]] bool addressToText(uint32_t addr, char* buf, size_t size);
[[nodiscard]] bool addressToText(const Ipv6Addr& addr, char* buf, size_t size);

// Address class, 0 or below for loopback and private ranges:
// 10/8 -1, 172.16/12 -2, 192.168/16 -3, 127/8 0; otherwise by first byte:
// 1-126 1, 128-191 2, 192-223 3, 224-239 4, 240-254 5, 0 and 255 10.
int classify4(uint32_t addr);
// ::1 0, fe80::/10 -1, fec0::/10 -2, everything else 1.
int classify6(const Ipv6Addr& addr);
