// The one scoped guard for ZK_Lock: takes the lock on construction and releases it
// when the scope ends, on every path.
// Thread contract: lives on one thread's stack.
#pragma once

#include "base/ZK_Lock.h"
#include "base/thread_annotations.h"

class ZK_SCOPED_CAPABILITY ZK_LockGuard {
public:
    explicit ZK_LockGuard(ZK_Lock& lock) ZK_ACQUIRE(lock) : held(lock) { held.lock(); }
    virtual ~ZK_LockGuard() ZK_RELEASE() { held.unlock(); }
    ZK_LockGuard(const ZK_LockGuard&) = delete;
    ZK_LockGuard& operator=(const ZK_LockGuard&) = delete;

private:
    ZK_Lock& held;
};
