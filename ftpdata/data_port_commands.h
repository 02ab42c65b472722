// The commands that choose how the next data connection is made: PORT and EPRT
// (active), PASV and EPSV (passive, or the broker's fixed port in fixed mode), CONN and
// CONS (a registration on the broker's fixed data port). Each prepares exactly one data
// connection and drops whatever an earlier one prepared.
// Thread contract: runDataPortCommand runs on the family's reader thread while the
// session is idle; runDataPortWork runs on the session's own thread for a WORK_COMMAND
// order (PASV and EPSV in passive mode, CONN, CONS).
#pragma once

#include <cstdint>
#include <string_view>

struct CommandContext;
struct FtpSession;

// Reader side of PORT, EPRT, PASV and EPSV.
void runDataPortCommand(CommandContext& ctx);

// Session-thread side: the code is in `last_code`, the argument in `arg_buf`. The
// caller ends the work order afterwards.
void runDataPortWork(FtpSession& session);

// Parsers, exposed for the tests. PORT: "h1,h2,h3,h4,p1,p2", six unsigned decimal
// numbers; the port (p1 x 256 + p2, modulo 65536) through *port. False when the form is
// wrong or p1 or p2 is above 256.
[[nodiscard]] bool parsePortArgument(std::string_view argument, uint16_t* port);
// EPRT: "|proto|address|port|" with proto 1, 2 or 3 and port 1024..65534; the address
// is not examined. False otherwise.
[[nodiscard]] bool parseEprtArgument(std::string_view argument, uint16_t* port);

// The key a fixed-port data connection presents: the MD5 digest, as 32 lower-case
// hexadecimal digits, of the client value and then the server value, each printed in
// lower-case hexadecimal without leading zeros. `out` holds 33 bytes.
void fixedConnectionKey(uint64_t clientValue, uint64_t serverValue, char* out);
