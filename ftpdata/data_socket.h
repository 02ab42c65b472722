// The sockets of FTP data connections: which local ports a server-side data socket
// tries, the passive listener and the active connect with their socket options.
// Nothing here touches a session; callers store the results.
// Thread contract: no shared state; any thread.
#pragma once

#include <cstdint>

#include "base/socket_address.h"

struct Settings;

// From this many seconds on, Socket_Sendtimeoutsecs becomes the send time-out.
constexpr uint32_t kSendTimeoutFloorSecs = 300;

// The local ports a data socket tries, in order: `count` ports from `first`. A count of
// 0 means "let the system choose" (port 0).
struct DataPortRange {
    uint16_t first = 0;
    int count = 0;
};

// With `basic` (Port_DataBasic) of 1025 or more, ports start at basic + 5 x slot +
// (nowMs mod 200), so that sessions and moments spread over the range: passive
// listeners try 64 ports from there (at most from 65400; a start below 1025 gives
// none), active sockets 65 (at most from 65400). Otherwise none.
DataPortRange dataPortRange(uint16_t basic, int slot, uint32_t nowMs, bool passive);

// Why openPassiveListener failed.
constexpr int kPassiveNoSocket = -1;  // no socket could be made
constexpr int kPassiveNoPort = -2;    // no port could be bound, or listen failed

// A non-blocking passive listener of the family (IPv6: on the unspecified address,
// IPv6 only), SO_REUSEADDR on, bound to the first port of `range` that is
// free, else to one the system chooses, listening with backlog 2. The descriptor, with
// the port through *port, or kPassiveNoSocket / kPassiveNoPort.
[[nodiscard]] int openPassiveListener(bool ipv6, const DataPortRange& range,
                                      uint32_t sendTimeoutSecs, uint16_t* port);

// A non-blocking socket of the family that has started to connect to `addr4` (IPv4) or
// `addr6` and `port`, from the first free port of `range` when there is one (a failed
// bind is not an error). An `upload` socket gets the send time-out. The
// descriptor, or -1: *failedAt is then 2 when no socket could be made, 3 when the
// connect could not be started.
[[nodiscard]] int startActiveConnect(bool ipv6, uint32_t addr4, const Ipv6Addr& addr6,
                                     uint16_t port, const DataPortRange& range, bool upload,
                                     uint32_t sendTimeoutSecs, int* failedAt);

// Takes one waiting connection from a passive listener. Keeps it (non-blocking) only
// when it comes from the expected address (IPv4: addr4; IPv6: all 16 bytes of addr6);
// any other peer is shut down and closed. The kept descriptor, or -1.
[[nodiscard]] int acceptFromPeer(int listener, bool ipv6, uint32_t addr4, const Ipv6Addr& addr6);
