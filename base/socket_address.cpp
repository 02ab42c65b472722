/*
 * Wraps the system resolver and socket name calls in the project's address forms. Look-ups go
 * through lookUp, whose list is freed by the unique_ptr, and resolveIn keeps the first result of
 * each family. Route probes connect a datagram socket and read back the local address the system
 * chose; chooseGlobalAddress6 combines such a probe with the host name's addresses through
 * pickGlobalAddress6, which ranks candidates by shared prefix length. The remaining functions
 * format and classify addresses without any system state.
 */
#include "base/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/socket_native.h"

namespace {

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// The port on which chooseGlobalAddress6 probes its route; nothing is sent to it.
constexpr uint16_t kGlobalRoutePort = 2800;

// getaddrinfo of `host` in `family` (AF_UNSPEC for both); null on failure.
AddrInfoPtr lookUp(const char* host, int family, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The service is passed as decimal text, so the resolver is told not to look it up as a
    // service name; "65535" plus its terminator fits the 8-byte buffer.
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    (void)std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* list = nullptr;
    // A null list makes an empty pointer; unique_ptr skips its deleter for null, so freeaddrinfo
    // never sees it.
    if (getaddrinfo(host, service, &hints, &list) != 0) list = nullptr;
    return AddrInfoPtr(list, freeaddrinfo);
}

bool isFamily4(const addrinfo* ai) {
    // The length check lets callers reinterpret ai_addr as a full sockaddr_in without reading past
    // the record.
    return ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in);
}

bool isFamily6(const addrinfo* ai) {
    return ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6);
}

// Keeps the first result of each family; the kResolve* code of what was found.
int resolveIn(const char* host, int family, uint32_t* out4, Ipv6Addr* out6, uint16_t port) {
    // Outputs are zeroed first so every failure path leaves zeros behind.
    if (out4 != nullptr) *out4 = 0;
    if (out6 != nullptr) out6->fill(0);
    if (host == nullptr) return kResolveNoHost;
    const AddrInfoPtr list = lookUp(host, family, port);
    if (!list) return kResolveFailed;
    bool have4 = false;
    bool have6 = false;
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        if (!have4 && isFamily4(ai)) {
            have4 = true;
            if (out4 != nullptr) *out4 = addressOf(*reinterpret_cast<sockaddr_in*>(ai->ai_addr));
        } else if (!have6 && isFamily6(ai)) {
            have6 = true;
            if (out6 != nullptr) *out6 = addressOf(*reinterpret_cast<sockaddr_in6*>(ai->ai_addr));
        }
    }
    // Both families found give 10 (kResolveBoth), none gives 0 (kResolveNone). With a single
    // family in the hints only that family's flag can be set.
    return (have4 ? kResolveIpv4 : 0) + (have6 ? kResolveIpv6 : 0);
}

// The host name's addresses of one family, without repeats, at most `capacity`.
template <typename Address, typename Convert>
int collectLocal(int family, Address* out, int capacity, Convert convert) {
    char name[256] = {};
    // One byte short of the buffer and a zeroed buffer keep the name terminated even if
    // gethostname truncates it.
    if (gethostname(name, sizeof name - 1) != 0) return 0;
    const AddrInfoPtr list = lookUp(name, family, 0);
    int count = 0;
    for (const addrinfo* ai = list.get(); ai != nullptr && count < capacity; ai = ai->ai_next) {
        if (ai->ai_family != family) continue;
        const Address addr = convert(ai);
        bool seen = false;
        // Repeats are dropped by a linear scan of what has been kept, at most 16 entries.
        for (int i = 0; i < count && !seen; ++i) seen = out[i] == addr;
        if (!seen) out[count++] = addr;
    }
    return count;
}

// getsockname or getpeername into `sa`; false when the socket is not of `family`.
template <typename SockAddr>
bool queryName(int sock, bool peer, int family, SockAddr* sa) {
    socklen_t len = sizeof *sa;
    auto* raw = reinterpret_cast<sockaddr*>(sa);
    const int rc = peer ? getpeername(sock, raw, &len) : getsockname(sock, raw, &len);
    // The family check is what rejects a socket of the other family: an IPv6 socket queried with a
    // sockaddr_in reports a length of 28, which passes the size test, but family AF_INET6.
    return rc == 0 && len >= sizeof *sa && raw->sa_family == family;
}

bool socketName4(int sock, bool peer, uint32_t* addr, uint16_t* port) {
    sockaddr_in sa{};
    const bool ok = queryName(sock, peer, AF_INET, &sa);
    if (addr != nullptr) *addr = ok ? addressOf(sa) : 0;
    if (port != nullptr) *port = ok ? ntohs(sa.sin_port) : 0;
    return ok;
}

bool socketName6(int sock, bool peer, Ipv6Addr* addr, uint16_t* port) {
    sockaddr_in6 sa{};
    const bool ok = queryName(sock, peer, AF_INET6, &sa);
    if (addr != nullptr) *addr = ok ? addressOf(sa) : Ipv6Addr{};
    if (port != nullptr) *port = ok ? ntohs(sa.sin6_port) : 0;
    return ok;
}

// Connecting a datagram socket only chooses the route and its source address.
bool routeFrom4(uint32_t target, uint16_t port, uint32_t* out) {
    *out = 0;
    const ZK_Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.isValid()) return false;
    const sockaddr_in sa = makeSockaddr4(target, port);
    if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return false;
    // A zero local address counts as failure, so true always means a usable source address.
    return localAddr4(sock.get(), out, nullptr) && *out != 0;
}

bool routeFrom6(const Ipv6Addr& target, uint16_t port, Ipv6Addr* out) {
    out->fill(0);
    const ZK_Fd sock(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.isValid()) return false;
    const sockaddr_in6 sa = makeSockaddr6(target, port);
    if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return false;
    return localAddr6(sock.get(), out, nullptr) && *out != Ipv6Addr{};
}

// Number of leading bits two addresses share.
int commonPrefixBits(const Ipv6Addr& a, const Ipv6Addr& b) {
    int bits = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned diff = a[i] ^ b[i];
        if (diff == 0) {
            bits += 8;
            continue;
        }
        // The first differing byte adds its leading equal bits: 2001:db8:: and 2001:db9:: share 24
        // bits, then 0xb8 ^ 0xb9 is 0x01, adding 7 for 31. Identical addresses give 128.
        for (unsigned mask = 0x80; (diff & mask) == 0; mask >>= 1) ++bits;
        break;
    }
    return bits;
}

bool isLoopback6(const Ipv6Addr& addr) {
    for (size_t i = 0; i + 1 < addr.size(); ++i) {
        if (addr[i] != 0) return false;
    }
    return addr[15] == 1;
}

// fe80::/10 means byte 0 is 0xfe and the top two bits of byte 1 are 10, so fe80 through febf
// match; site-local below takes 11, fec0 through feff.
bool isLinkLocal6(const Ipv6Addr& addr) { return addr[0] == 0xfe && (addr[1] & 0xc0) == 0x80; }

bool isSiteLocal6(const Ipv6Addr& addr) { return addr[0] == 0xfe && (addr[1] & 0xc0) == 0xc0; }

// Eight full groups between `open` and `close`; the length, or -1 when it does not fit.
int formatGroups6(const Ipv6Addr& addr, char* buf, size_t size, const char* open,
                  const char* close) {
    unsigned g[8];
    // Each group is a big-endian byte pair: bytes 0x20, 0x01 make 0x2001, printed "2001".
    for (size_t i = 0; i < 8; ++i) g[i] = (unsigned{addr[2 * i]} << 8) | addr[2 * i + 1];
    const int len = std::snprintf(buf, size, "%s%x:%x:%x:%x:%x:%x:%x:%x%s", open, g[0], g[1], g[2],
                                  g[3], g[4], g[5], g[6], g[7], close);
    // snprintf's return is the full length even when truncated, so a length not below size means
    // the text did not fit.
    if (len >= 0 && static_cast<size_t>(len) < size) return len;
    if (size > 0) buf[0] = '\0';
    return -1;
}

}  // namespace

int localAddresses4(LocalAddresses4& out) {
    out.fill(0);
    // The array is zeroed first, so slots past the returned count hold 0.
    return collectLocal(AF_INET, out.data(), kMaxLocalAddresses, [](const addrinfo* ai) {
        return addressOf(*reinterpret_cast<const sockaddr_in*>(ai->ai_addr));
    });
}

int localAddresses6(LocalAddresses6& out) {
    out.fill(Ipv6Addr{});
    return collectLocal(AF_INET6, out.data(), kMaxLocalAddresses, [](const addrinfo* ai) {
        return addressOf(*reinterpret_cast<const sockaddr_in6*>(ai->ai_addr));
    });
}

int resolveFamily(const char* host, uint32_t* out4, Ipv6Addr* out6, uint16_t port, bool ipv4) {
    return resolveIn(host, ipv4 ? AF_INET : AF_INET6, out4, out6, port);
}

int resolveAny(const char* host, uint32_t* out4, Ipv6Addr* out6, uint16_t port) {
    return resolveIn(host, AF_UNSPEC, out4, out6, port);
}

bool localAddr4(int sock, uint32_t* addr, uint16_t* port) {
    return socketName4(sock, false, addr, port);
}

bool peerAddr4(int sock, uint32_t* addr, uint16_t* port) {
    return socketName4(sock, true, addr, port);
}

bool localAddr6(int sock, Ipv6Addr* addr, uint16_t* port) {
    return socketName6(sock, false, addr, port);
}

bool peerAddr6(int sock, Ipv6Addr* addr, uint16_t* port) {
    return socketName6(sock, true, addr, port);
}

bool routeAddressTo4(uint32_t* out, const char* host, uint16_t port) {
    uint32_t target = 0;
    // With the look-up limited to IPv4, only kResolveIpv4 means an address was found; any other
    // code leaves zero.
    if (resolveFamily(host, &target, nullptr, port, true) != kResolveIpv4) {
        *out = 0;
        return false;
    }
    return routeFrom4(target, port, out);
}

bool routeAddressTo6(Ipv6Addr* out, const char* host, uint16_t port) {
    Ipv6Addr target{};
    if (resolveFamily(host, nullptr, &target, port, false) != kResolveIpv6) {
        out->fill(0);
        return false;
    }
    return routeFrom6(target, port, out);
}

// The probe target is a public unicast address (first byte 20 to 97, never a private
// range) that differs from call to call.
bool routeAddress4(uint32_t* out, uint16_t port) {
    const uint32_t ms = nowMs32();
    // With ms = 1000: a = 20 + 64 = 84, b = 1 + 142 = 143, c = 17 + 76 = 93, d = 23 + 58 = 81,
    // giving 84.143.93.81. The ranges are 20-97, 1-202, 17-214 and 23-123.
    const uint32_t a = 20 + ms % 78;
    const uint32_t b = 1 + (ms / 7) % 202;
    const uint32_t c = 17 + (ms / 13) % 198;
    const uint32_t d = 23 + (ms / 17) % 101;
    return routeFrom4((a << 24) | (b << 16) | (c << 8) | d, port, out);
}

// 2001:4860:4860::g7:g8, inside a well-known public resolver's prefix; the last two
// groups come from the clock.
bool routeAddress6(Ipv6Addr* out, uint16_t port) {
    const uint32_t ms = nowMs32();
    Ipv6Addr target = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60};
    // Bytes 12 and 13 take clock bits 8-15 and 0-7, bytes 14 and 15 bits 24-31 and 16-23.
    target[12] = static_cast<uint8_t>(ms >> 8);
    target[13] = static_cast<uint8_t>(ms);
    target[14] = static_cast<uint8_t>(ms >> 24);
    // The low bit is forced so the last group is never zero. ms = 0x12345678 gives
    // 2001:4860:4860::5678:1235.
    target[15] = static_cast<uint8_t>((ms >> 16) | 1);
    return routeFrom6(target, port, out);
}

bool isUnpublishable6(const Ipv6Addr& addr) {
    return addr == Ipv6Addr{} || isLoopback6(addr) || isLinkLocal6(addr);
}

bool pickGlobalAddress6(const Ipv6Addr* locals, int count, const Ipv6Addr* route, Ipv6Addr* out) {
    out->fill(0);
    int best = -1;
    int bestBits = -1;
    for (int i = 0; i < count; ++i) {
        if (isUnpublishable6(locals[i])) continue;
        const int bits = route != nullptr ? commonPrefixBits(locals[i], *route) : 0;
        // A strict comparison keeps the earliest of equal candidates; a local equal to the route
        // scores 128, the maximum. Without a route every score is 0 and the first publishable
        // local wins.
        if (bits > bestBits) {
            best = i;
            bestBits = bits;
        }
    }
    if (best >= 0) {
        *out = locals[best];
        return true;
    }
    // No publishable local address: the route's own source address is the fallback, subject to the
    // same filter.
    if (route == nullptr || isUnpublishable6(*route)) return false;
    *out = *route;
    return true;
}

bool chooseGlobalAddress6(Ipv6Addr* out) {
    LocalAddresses6 locals{};
    const int count = localAddresses6(locals);
    Ipv6Addr route{};
    // A failed probe still lets a local address be chosen, only without prefix guidance.
    const bool haveRoute = routeAddress6(&route, kGlobalRoutePort);
    return pickGlobalAddress6(locals.data(), count, haveRoute ? &route : nullptr, out);
}

int formatAddress6(const Ipv6Addr& addr, char* buf, size_t size) {
    return formatGroups6(addr, buf, size, "", "");
}

int formatAddress6Bracketed(const Ipv6Addr& addr, char* buf, size_t size) {
    return formatGroups6(addr, buf, size, "[", "]");
}

bool addressToText(uint32_t addr, char* buf, size_t size) {
    const in_addr raw{htonl(addr)};
    return inet_ntop(AF_INET, &raw, buf, static_cast<socklen_t>(size)) != nullptr;
}

bool addressToText(const Ipv6Addr& addr, char* buf, size_t size) {
    return inet_ntop(AF_INET6, addr.data(), buf, static_cast<socklen_t>(size)) != nullptr;
}

int classify4(uint32_t addr) {
    const uint32_t first = addr >> 24;
    if (first == 10) return -1;
    if ((addr & 0xFFF00000u) == 0xAC100000u) return -2;  // 172.16.0.0/12
    if ((addr & 0xFFFF0000u) == 0xC0A80000u) return -3;  // 192.168.0.0/16
    if (first == 127) return 0;
    if (first >= 1 && first <= 126) return 1;
    if (first >= 128 && first <= 191) return 2;
    if (first >= 192 && first <= 223) return 3;
    if (first >= 224 && first <= 239) return 4;
    if (first >= 240 && first <= 254) return 5;
    // Reached for a first byte of 0 or 255.
    return 10;
}

int classify6(const Ipv6Addr& addr) {
    // The unspecified address matches none of the tests and gives 1.
    if (isLoopback6(addr)) return 0;
    if (isLinkLocal6(addr)) return -1;
    if (isSiteLocal6(addr)) return -2;
    return 1;
}
