// One process-private mutex. Every shared structure owns exactly one and takes it
// through ZK_LockGuard; it is held for memory work only, never across I/O or waits.
// Thread contract: any thread may lock and unlock.
#pragma once

#include <pthread.h>

#include "base/thread_annotations.h"

class ZK_CAPABILITY("mutex") ZK_Lock {
public:
    ZK_Lock();
    virtual ~ZK_Lock();
    ZK_Lock(const ZK_Lock&) = delete;
    ZK_Lock& operator=(const ZK_Lock&) = delete;

    // Re-creates the mutex with default attributes; only for a lock no thread holds.
    void init();
    void lock() ZK_ACQUIRE();
    void unlock() ZK_RELEASE();
    // True when the lock was taken.
    bool tryLock() ZK_TRY_ACQUIRE(true);
    // Up to `attempts` immediate tries without sleeping; true at the first success.
    bool tryLockRepeated(int attempts) ZK_TRY_ACQUIRE(true);

private:
    pthread_mutex_t mutex;
};
