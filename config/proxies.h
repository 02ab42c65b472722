// The proxy links: up to 20 other servers reachable through this one, read from
// "config/myproxy.ini", one section "ProxyLink_<i>" per link.
// Thread contract: loadProxies fills a table the caller owns and does file I/O, so it
// never runs under a lock; the start sequence loads it before any service thread exists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kProxyLinks = 20;
constexpr size_t kProxyAliasSize = 81;
constexpr size_t kProxyUrlSize = 261;

struct ProxyLink {
    bool active;  // Active_Status, and the record is complete
    bool loaded;  // the section was read
    bool remote;  // Remote_Mode: the link needs its URL
    int32_t downloadLevel;
    uint64_t numPass;
    char aliasName[kProxyAliasSize];
    char proxyUrl[kProxyUrlSize];
};

using ProxyTable = std::array<ProxyLink, kProxyLinks>;

// Clears every link, then reads `path` when it is a regular file. A link without an
// alias name, or in remote mode without a URL, is left inactive. Returns the number of
// active links.
int loadProxies(const std::string& path, ProxyTable* links);
