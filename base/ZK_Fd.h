// Owns one file descriptor and closes it when destroyed or reset.
// Thread contract: owned by one thread at a time.
#pragma once

#include <utility>

class ZK_Fd {
public:
    explicit ZK_Fd(int fd = -1) : fd(fd) {}
    virtual ~ZK_Fd() { reset(); }
    ZK_Fd(const ZK_Fd&) = delete;
    ZK_Fd& operator=(const ZK_Fd&) = delete;

    int get() const { return fd; }
    bool isValid() const { return fd >= 0; }
    int release() { return std::exchange(fd, -1); }
    // Closes the current descriptor, if any, and takes `next`.
    void reset(int next = -1);

private:
    int fd;
};
