// The text work of the tool's administration lists: reading the server's session and
// visitor list replies into rows and printing them as aligned tables, and reading the
// slot named by "kill". Unknown lines are kept as they are rather than dropped, so a
// server that says more than this tool knows is still shown in full.
// Thread contract: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One line of FSLS or HSLS.
struct SessionRow {
    bool ipv6 = false;
    int32_t slot = 0;
    uint32_t serial = 0;
    std::string flags;  // readable words: killed, tls, closing, busy, pooled
    std::string peer;
    int64_t connected = 0;  // seconds since the epoch
    int64_t now = 0;
    std::string user;
    int64_t down = 0;
    int64_t up = 0;
    int32_t lastCode = 0;
};

// False when `line` (without CR LF) is not a session line.
[[nodiscard]] bool parseSessionLine(std::string_view line, SessionRow* row);

// The session list reply as a table headed by `title` ("FTP", "HTTP").
std::string sessionTable(std::string_view title, std::string_view reply);

// A visitor list reply ("200-Ftp: addr time:... [reason:hits]" lines, or a last-login
// list) as a table headed by `title`; "(none)" for "200 No data".
std::string visitorTable(std::string_view title, std::string_view reply);

// "N", "v4:N" or "v6:N": the slot and its table; false for anything else.
[[nodiscard]] bool parseKillTarget(std::string_view text, int32_t* slot, bool* ipv6);
