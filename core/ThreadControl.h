// The control block of one service thread. The starter waits for `reported` or
// `running`; stop sets `stopRequest`, wakes the thread and polls `running`. Each flag
// is written by one side and read by the other, so all three are atomics. Each thread
// has its own wait object, so no service ever takes another's wake-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ZK_WaitMutex.h"

class ZK_DovraFtpSvr;

struct ThreadControl {
    std::atomic<bool> reported{false};     // start-up finished, successfully or not
    std::atomic<bool> running{false};      // the thread's loop runs
    std::atomic<bool> stopRequest{false};  // set by stop
    std::atomic<int> queueId{-1};          // private message queue, when the thread has one
    std::atomic<uint32_t> jobsDone{0};     // reported only
    // The search pool thread's: any thread may ask it for a new index while it runs.
    std::atomic<bool> rebuildRequest{false};
    // Opened (count 1) before the thread starts, closed by stop to release its waits.
    ZK_WaitMutex wake;
    ZK_DovraFtpSvr* server = nullptr;

    // Clears the flags before a (re)start; the back-pointer and the wait object stay.
    void reset() {
        reported.store(false);
        running.store(false);
        stopRequest.store(false);
        queueId.store(-1);
        jobsDone.store(0, std::memory_order_relaxed);
        rebuildRequest.store(false);
    }
    bool isStopping() const { return stopRequest.load(std::memory_order_acquire); }
    bool isRunning() const { return running.load(std::memory_order_acquire); }
};
