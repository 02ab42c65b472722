/*
 * A thin wrapper over one pthread mutex with default attributes; only the two try calls pass a
 * result back.
 */
#include "base/ZK_Lock.h"

ZK_Lock::ZK_Lock() { pthread_mutex_init(&mutex, nullptr); }

ZK_Lock::~ZK_Lock() { pthread_mutex_destroy(&mutex); }

void ZK_Lock::init() {
    pthread_mutex_destroy(&mutex);
    pthread_mutex_init(&mutex, nullptr);
}

void ZK_Lock::lock() { pthread_mutex_lock(&mutex); }

void ZK_Lock::unlock() { pthread_mutex_unlock(&mutex); }

bool ZK_Lock::tryLock() { return pthread_mutex_trylock(&mutex) == 0; }

// No pause between tries, so all attempts run within a moment.
bool ZK_Lock::tryLockRepeated(int attempts) {
    for (int i = 0; i < attempts; ++i) {
        if (pthread_mutex_trylock(&mutex) == 0) return true;
    }
    return false;
}
