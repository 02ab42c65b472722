// The status and information commands of the administration group: INFO (the server
// information report), INFM (the status line), HINF (the HTTP service's status report),
// SNAP (a snapshot file) and VERS (the version and fixed data port, for anyone).
// The processor's gate has checked the login and the administrator right where the
// command's row asks for them; the TLS refusals of INFO and HINF are answered here
// because they have their own texts.
// Thread contract: runs on the family's reader thread while the session is idle; the
// reports read the session tables without their locks, so counters may be a little
// stale.
#pragma once

#include <cstddef>
#include <string>

class ZK_DovraFtpSvr;
struct CommandContext;

// Bytes the information report may use.
constexpr size_t kServerInfoBytes = 73728;

// Serves ctx.code when it is one of INFO, INFM, HINF, SNAP, VERS.
void runInfoCommand(CommandContext& ctx);

// The information report's lines, ending with "200 Up:... --End". Account names are
// shown with their control characters escaped.
std::string composeServerInfo(ZK_DovraFtpSvr& server);

// One line per logged-in, not killed session of both families; stops adding lines once
// `out` passes `limit` bytes.
void appendSessionLines(ZK_DovraFtpSvr& server, std::string* out, size_t limit);
