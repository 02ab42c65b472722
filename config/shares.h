// The shared folders: the virtual root of every FTP and HTTP session, read from
// "config/myshare.txt". Each line is  levels*name*directory, where levels is
// "level[:level2[:marker]]"; a marker of 8888 names the special folder.
// Thread contract: loadShares builds a new table in the caller's record and does file
// I/O, so it never runs under a lock. The start sequence loads it before any service
// thread exists; sessions read it without locks afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr int kMaxShares = 500;
constexpr size_t kShareNameSize = 256;
constexpr size_t kSharePathSize = 455;
constexpr size_t kSpecialDirSize = 456;
constexpr int kSpecialDirMarker = 8888;
constexpr int kLoadSharesNoMemory = -1;

struct ShareEntry {
    int32_t level;   // the access level a session needs to see the folder
    int32_t level2;  // the second level number of the line
    uint32_t nameLength;
    char name[kShareNameSize];  // the folder name shown to clients, unique ignoring case
    char path[kSharePathSize];  // the real directory, ending in "/"
};

struct ShareTable {
    std::unique_ptr<ShareEntry[]> entries;  // `count` entries, in file order
    int32_t count = 0;
    char specialDir[kSpecialDirSize] = {};  // the directory of the first 8888 line
};

// Replaces the table with the folders of `path` (empty when the file is missing). Lines
// that are malformed, name a missing, unreadable or unsafe directory, or carry an unsafe
// name are skipped; the first 500 good lines are kept. Returns the entry count, or
// kLoadSharesNoMemory when the table could not be allocated (the table is then empty).
int loadShares(const std::string& path, ShareTable* table);
