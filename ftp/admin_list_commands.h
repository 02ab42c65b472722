// The administrator's views of the running server, answered on the reader side: the
// FTP and HTTP session lists (FSLS, HSLS), the visitor lists (VFLS, VFCL, VHLS, VBLS,
// WNLS, WLLS, FDLS, FULS, VFUL) and KILL of a session of either family. The
// processor's gate has checked the login and the administrator right.
// Thread contract: runs on the family's reader thread while the session is idle. The
// lists read the other sessions without their locks, so counters may be a little
// stale; every text that came from a peer or a file is sent with its control
// characters escaped.
#pragma once

#include <cstdint>
#include <string>

struct CommandContext;
class ZK_DovraFtpSvr;

// FSLS and HSLS answer in a buffer of their own of this size (no transfer buffer exists
// while the session is idle); lines stop once the text passes kSessionListFullBytes.
constexpr size_t kSessionListBytes = 8192;
constexpr size_t kSessionListFullBytes = 3699;
constexpr int32_t kSessionListMaxLines = 16;
// Room for the entries of one visitor list, all its tables together.
constexpr size_t kVisitorListBytes = 3000;

// The FTP session list from slot `first` (0 when out of range), closing line included.
std::string ftpSessionList(ZK_DovraFtpSvr& server, int32_t first);

void runSessionList(CommandContext& ctx);
void runKill(CommandContext& ctx);
void runVisitorList(CommandContext& ctx);
