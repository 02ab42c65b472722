// A readiness wait over many sockets at once: the accept thread watches all of its
// pending connections and its listening socket in one wait. The single-socket waits
// of base/socket_wait.h cover the rest. poll() rather than select(), since a
// busy daemon's descriptors may exceed FD_SETSIZE.
// Thread contract: no shared state; any thread.
#pragma once

#include <cstddef>

// The most sockets one wait watches: 64 pending connections and the listener.
constexpr size_t kMaxWatchedSockets = 65;

// Waits up to timeoutMs (0: look once) until one of `fds` is readable, has hung up or
// has an error (the caller's next receive then reports which). Negative entries are
// ignored. Sets readable[i] for each ready socket and returns how many are ready:
// 0 on timeout or when a signal ended the wait, -1 when the wait itself failed or
// count exceeds kMaxWatchedSockets.
[[nodiscard]] int waitAnyReadable(const int* fds, bool* readable, size_t count, int timeoutMs);
