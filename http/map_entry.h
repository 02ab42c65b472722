// One entry of the HTTP map table and the address of a map's owner or client.
// Plain data: the table's lock guards every entry.
// Thread contract: see ZK_MapTable.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/socket_address.h"

constexpr size_t kMapPathBytes = 1011;
constexpr size_t kMapExtBytes = 13;
constexpr size_t kMapMimeBytes = 37;
constexpr size_t kMapCodeBytes = 11;
constexpr int kMapCodeChars = 10;

// The address a map belongs to or a request comes from. IPv4 keeps the address as a
// 32-bit number in host order in the first four bytes, the rest zero.
struct MapAddress {
    bool ipv4 = true;
    uint8_t addr[16] = {};

    static MapAddress fromIpv4(uint32_t address4) {
        MapAddress out;
        std::memcpy(out.addr, &address4, sizeof(address4));
        return out;
    }
    static MapAddress fromIpv6(const Ipv6Addr& address6) {
        MapAddress out;
        out.ipv4 = false;
        std::memcpy(out.addr, address6.data(), sizeof(out.addr));
        return out;
    }
    // From a session record's 16-byte peer address and its family.
    static MapAddress fromPeer(bool ipv6, const uint8_t* peer16) {
        MapAddress out;
        out.ipv4 = !ipv6;
        std::memcpy(out.addr, peer16, ipv6 ? 16 : 4);
        return out;
    }
    uint32_t ipv4Number() const {
        uint32_t value = 0;
        std::memcpy(&value, addr, sizeof(value));
        return value;
    }
};

struct MapEntry {
    uint8_t in_use = 0;
    uint8_t owner_ipv4 = 0;
    uint8_t long_time = 0;
    uint8_t has_subtitle = 0;
    uint16_t hits = 0;
    uint16_t idle_ticks = 0;
    int32_t session_slot = -1;
    int32_t size_class = 0;
    uint64_t key = 0;
    uint64_t id = 0;
    int64_t touched = 0;
    int64_t long_since = 0;
    int64_t file_size = 0;
    int64_t subtitle_size = 0;
    uint64_t tag = 0;
    uint8_t owner_addr[16] = {};
    char access_code[kMapCodeBytes] = {};
    char ext[kMapExtBytes] = {};
    char mime_type[kMapMimeBytes] = {};
    char path[kMapPathBytes] = {};
    char subtitle_ext[kMapExtBytes] = {};
    char subtitle_path[kMapPathBytes] = {};
    // Not part of the published record: the folder the file must stay beneath when it
    // is opened for a request (a link planted later cannot lead out); empty = "/".
    char root[kMapPathBytes] = {};
};
