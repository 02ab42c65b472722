// A wait object on an unnamed counting semaphore that can be closed: close posts
// wakeCount times so every current waiter wakes, and later waits return at once.
// The stop sequence closes every wait object so sleeping threads see their stop flags.
// Thread contract: any thread may wait, signal or close.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

class ZK_WaitMutex {
public:
    static constexpr uint32_t kDefaultWakeCount = 72;

    ZK_WaitMutex();  // closed, wake count 72, semaphore not yet initialised
    virtual ~ZK_WaitMutex();
    ZK_WaitMutex(const ZK_WaitMutex&) = delete;
    ZK_WaitMutex& operator=(const ZK_WaitMutex&) = delete;

    // Opens with `count` wakes for close (72 when below 1). Ends the process with
    // status 1 when the semaphore cannot be initialised. Returns true.
    bool open(int count);
    // Blocks until a post; true at once when closed.
    bool wait();
    // True when a post was taken (or closed), false on timeout.
    bool waitMs(uint32_t ms);
    // Takes a pending post without blocking; false when closed or none pending.
    bool tryWait();
    // Drains pending posts (at most 3 x wakeCount) and posts once, so several
    // signals before a wait wake one wait. False when closed.
    bool signal();
    // Marks closed and posts wakeCount times.
    void close();
    bool isClosed() const { return closed.load(std::memory_order_acquire); }

private:
    std::atomic<bool> closed;
    std::atomic<bool> initialised;
    uint32_t wakeCount;
    sem_t semaphore;
};
