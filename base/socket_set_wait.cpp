/*
 * Fills a fixed pollfd array from the descriptors, waits once for input, then marks each one
 * reporting input, hang-up, error or an invalid descriptor.
 */
#include "base/socket_set_wait.h"

#include <errno.h>
#include <poll.h>

#include <array>

int waitAnyReadable(const int* fds, bool* readable, size_t count, int timeoutMs) {
    if (count > kMaxWatchedSockets) return -1;
    std::array<pollfd, kMaxWatchedSockets> set{};
    for (size_t i = 0; i < count; ++i) {
        readable[i] = false;
        set[i].fd = fds[i];  // poll skips negative descriptors
        set[i].events = POLLIN;
    }
    // A negative timeout is clamped to 0, so this call never waits without bound.
    const int rc = poll(set.data(), static_cast<nfds_t>(count), timeoutMs > 0 ? timeoutMs : 0);
    if (rc < 0) return errno == EINTR ? 0 : -1;
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
        if ((set[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        readable[i] = true;
        ++ready;
    }
    return ready;
}
