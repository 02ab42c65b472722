#include "base/ZK_PollWake.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

ZK_PollWake::~ZK_PollWake() { close(); }

bool ZK_PollWake::open() {
    if (fd() >= 0) return true;
    const int created = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (created < 0) return false;
    descriptor.store(created, std::memory_order_release);
    return true;
}

void ZK_PollWake::close() {
    const int old = descriptor.exchange(-1, std::memory_order_acq_rel);
    if (old >= 0) (void)::close(old);  // Linux frees the descriptor even on EINTR
}

void ZK_PollWake::signal() {
    const int target = fd();
    if (target < 0) return;
    const uint64_t one = 1;
    ssize_t rc;
    do {
        rc = ::write(target, &one, sizeof(one));
    } while (rc < 0 && errno == EINTR);
    // EAGAIN means the counter is already at its limit: the descriptor stays readable.
}

void ZK_PollWake::drain() {
    const int target = fd();
    if (target < 0) return;
    uint64_t count = 0;
    ssize_t rc;
    do {
        rc = ::read(target, &count, sizeof(count));
    } while (rc < 0 && errno == EINTR);
}
