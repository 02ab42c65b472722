// A wake-up that a poll can watch: an eventfd that one thread signals and another
// finds readable in the same poll as its sockets. The control reader uses it so that a
// session coming back from its thread, or a new session, is read at once instead of
// after the poll's timeout.
// Thread contract: open and close by the owner while nobody polls; signal from any
// thread; drain by the polling thread.
#pragma once

#include <atomic>

class ZK_PollWake {
public:
    ZK_PollWake() = default;
    virtual ~ZK_PollWake();  // close()
    ZK_PollWake(const ZK_PollWake&) = delete;
    ZK_PollWake& operator=(const ZK_PollWake&) = delete;

    // Creates the descriptor (non-blocking, close-on-exec); true when it exists.
    bool open();
    void close();
    // Makes the descriptor readable until the next drain. Never blocks.
    void signal();
    // Takes every pending signal; never blocks.
    void drain();
    // The descriptor to poll for readability, -1 when not open.
    int fd() const { return descriptor.load(std::memory_order_acquire); }

private:
    std::atomic<int> descriptor{-1};
};
