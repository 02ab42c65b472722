// The texts the tree and digest commands of the companion tool read and print: the
// port of a passive reply, the entries of a simple listing, the digest of a F256
// reply, and the progress and summary lines.
// Pure functions: no I/O.
// Thread contract: no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The port of "227 ... (h1,h2,h3,h4,p1,p2)". The address is not returned: the data
// connection goes to the host of the control connection, so a reply cannot send the
// client to a third host.
[[nodiscard]] bool parsePasvPort(std::string_view reply, uint16_t* port);
// The port of "229 ... (|||port|)".
[[nodiscard]] bool parseEpsvPort(std::string_view reply, uint16_t* port);

// One line of the dialect's simple listing (after SLST): "size kind mtime |name" with
// the size and time in hexadecimal and the kind 1 for a file, 0 for a folder.
struct TreeEntry {
    std::string name;
    bool isDirectory = false;
    int64_t sizeBytes = 0;
};
// False for a line not of that form, and for a name that the joint transfer could not
// carry ("." and "..", a slash, a control byte and the like).
[[nodiscard]] bool parseSimpleListLine(std::string_view line, TreeEntry* out);

// The 64 lower-case hexadecimal digits of a "200 <digest>" reply.
[[nodiscard]] bool parseDigestReply(std::string_view reply, std::string* digest);

// "/a/b" + "c" -> "/a/b/c"; "/" + "c" -> "/c".
std::string joinRemotePath(std::string_view folder, std::string_view name);

// What a tree transfer has done so far.
struct TreeCounts {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t failed = 0;
};
// "<files> files, <bytes> bytes, <rate> MB/s" (MB = 10^6 bytes; elapsed 0 counts as 1 ms).
std::string formatTreeProgress(const TreeCounts& counts, uint64_t elapsedMs);
// "<word>: <files> files, <bytes> bytes, <failed> failed, <seconds> s, <rate> MB/s".
std::string formatTreeSummary(std::string_view word, const TreeCounts& counts, uint64_t elapsedMs);
