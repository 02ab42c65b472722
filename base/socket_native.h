// Conversions between the project's address forms and the system's socket address
// records. Only the base/ socket files include this; callers above base/ never see a
// sockaddr. No state; any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "base/socket_address.h"

inline sockaddr_in makeSockaddr4(uint32_t addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

inline sockaddr_in6 makeSockaddr6(const Ipv6Addr& addr, uint16_t port) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    std::memcpy(&sa.sin6_addr, addr.data(), addr.size());
    return sa;
}

inline uint32_t addressOf(const sockaddr_in& sa) { return ntohl(sa.sin_addr.s_addr); }

inline Ipv6Addr addressOf(const sockaddr_in6& sa) {
    Ipv6Addr addr;
    std::memcpy(addr.data(), &sa.sin6_addr, addr.size());
    return addr;
}
