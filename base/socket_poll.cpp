/*
 * Copies the entries into a stack array of pollfd, waits once with poll(), and maps each revents
 * back onto the entries' flags.
 */
#include "base/socket_poll.h"

#include <errno.h>
#include <poll.h>

int pollSockets(SocketPollEntry* entries, size_t count, int timeoutMs) {
    if (count > kPollMaxSockets || (count > 0 && entries == nullptr)) return -1;
    pollfd fds[kPollMaxSockets];
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = POLLIN | POLLPRI;
        fds[i].revents = 0;
        entries[i].readable = false;
        entries[i].exception = false;
    }
    const int rc = ::poll(fds, count, timeoutMs);
    if (rc < 0) return errno == EINTR ? 0 : -1;
    int flagged = 0;
    for (size_t i = 0; i < count; ++i) {
        const short got = fds[i].revents;
        entries[i].readable = (got & (POLLIN | POLLHUP | POLLERR)) != 0;
        // Set only without readability, so each entry counts once in the result: POLLPRI with
        // POLLIN gives readable only.
        entries[i].exception = !entries[i].readable && (got & (POLLPRI | POLLNVAL)) != 0;
        if (entries[i].readable || entries[i].exception) ++flagged;
    }
    return flagged;
}
