// One wait over many sockets: the control reader watches every idle session of its
// family in a single call. Built on poll(), so descriptor numbers above 1023 work.
// Thread contract: no shared state; the entries belong to the caller.
#pragma once

#include <cstddef>

constexpr size_t kPollMaxSockets = 64;

struct SocketPollEntry {
    int fd = -1;
    bool readable = false;   // data, end of stream, an error or a hang-up: receive to learn
    bool exception = false;  // urgent data or an invalid descriptor without readability
};

// Waits up to timeoutMs for any entry to become readable or report an exception and
// sets the flags of every entry. Returns the number of flagged entries, 0 on timeout
// or interruption, -1 on a wait error or more than kPollMaxSockets entries.
[[nodiscard]] int pollSockets(SocketPollEntry* entries, size_t count, int timeoutMs);
