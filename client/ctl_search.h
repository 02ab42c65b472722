// The client side of a name search: SKEY with the text, then a LIST over a passive
// (EPSV) data connection, whose lines name the matching entries. Also the reading of
// those lines in both formats the server writes a search in (the simple lines after
// a proof login, the Unix lines after a plain one).
// Thread contract: no shared state; the connection belongs to its caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/ZK_FtpClient.h"

// The most listing bytes taken from the server; the server's own largest listing
// block is 64 MiB.
constexpr size_t kMaxSearchListingBytes = (64u << 20) + 4096;
// The name of the line with which the server ends a listing it cut short.
constexpr std::string_view kSearchCutLine = "... (more results, search was cut)";

struct SearchEntry {
    std::string name;  // the virtual path; a folder's ends in "/"
    uint64_t sizeBytes = 0;
    bool isDirectory = false;
};

struct SearchOutcome {
    std::vector<SearchEntry> entries;
    bool cut = false;  // the server did not list every match
};

// One listing line without its CR LF: a simple line "size kind time |name" (numbers
// in hexadecimal) or a Unix line "perms 1 user group size Mon DD YYYY name". False for
// anything else. ".." comes back like any folder; the caller drops it.
[[nodiscard]] bool parseSearchLine(std::string_view line, SearchEntry* out);

// The whole listing text into entries; ".." is left out and the cut line only sets
// `cut`. False when a line cannot be read.
[[nodiscard]] bool parseSearchListing(std::string_view text, SearchOutcome* out);

// On a logged-in connection to `host`: SKEY `text`, EPSV, LIST, the data until the
// server closes it, and the final reply. Returns 226 on success; otherwise the code
// of the reply that refused (its text in *refusal) or a kClient* code.
[[nodiscard]] int runSearch(ZK_FtpClient& client, bool ipv6, const char* host,
                            std::string_view text, std::string* listing, FtpReply* refusal);
