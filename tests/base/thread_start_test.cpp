/*
 * Checks that startDetachedThread gives a new thread a detached state, at least the requested
 * stack, a blocked SIGPIPE and its own thread id. It also checks that a null entry or a too-small
 * stack is refused with EINVAL and runs nothing. observeSelf runs inside the new thread, records
 * what it sees in an Observed, and stores done last with release order. The test polls done with
 * acquire order through eventually, so the other fields are read only after they were written.
 */
#include "base/thread_start.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "eventually.h"

namespace {

// What a started thread saw about itself.
struct Observed {
    std::atomic<bool> done{false};
    bool sigpipeBlocked = false;
    bool detached = false;
    size_t stackBytes = 0;
    uint64_t threadId = 0;
};

void observeSelf(void* arg) {
    Observed* seen = static_cast<Observed*>(arg);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    seen->sigpipeBlocked = sigismember(&mask, SIGPIPE) == 1;
    pthread_attr_t attr;
    // pthread_getattr_np reports the running thread's actual attributes. If it fails, detached and
    // stackBytes keep their defaults and the later checks fail.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        int state = 0;
        pthread_attr_getdetachstate(&attr, &state);
        seen->detached = state == PTHREAD_CREATE_DETACHED;
        pthread_attr_getstacksize(&attr, &seen->stackBytes);
        pthread_attr_destroy(&attr);
    }
    seen->threadId = currentThreadId();
    seen->done.store(true, std::memory_order_release);
}

// Runs `fn` with SIGPIPE unblocked in the calling thread, so a blocked SIGPIPE in a
// new thread can only come from the start routine.
template <typename Fn>
void withSigpipeUnblocked(Fn fn) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // The caller's mask is saved and restored after fn. A new thread inherits the mask in force
    // when it is created.
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &old);
    fn();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(ThreadStart, NewThreadIsDetachedOnItsStackWithSigpipeBlocked) {
    // The default stack size and 1 MiB are both tried. Only a lower bound is checked, because the
    // reported size may exceed the request.
    const size_t kStacks[] = {kThreadStackBytes, 1u << 20};
    for (size_t stack : kStacks) {
        SCOPED_TRACE(testing::Message() << "stack " << stack);
        Observed seen;
        // err starts at -1, so a start that never stores a value fails EXPECT_EQ(0, err).
        int err = -1;
        bool started = false;
        withSigpipeUnblocked(
            [&] { started = startDetachedThread(observeSelf, &seen, &err, stack); });
        ASSERT_TRUE(started);
        EXPECT_EQ(0, err);
        ASSERT_TRUE(eventually([&] { return seen.done.load(std::memory_order_acquire); }));
        EXPECT_TRUE(seen.sigpipeBlocked);
        EXPECT_TRUE(seen.detached);
        EXPECT_GE(seen.stackBytes, stack);
        EXPECT_NE(currentThreadId(), seen.threadId);
    }
}

TEST(ThreadStart, RefusedStartReportsWhyAndRunsNothing) {
    struct Case {
        const char* label;
        ThreadEntry entry;
        size_t stackBytes;
    };
    const Case kCases[] = {
        {"no entry", nullptr, kThreadStackBytes},
        {"stack below the system minimum", observeSelf, static_cast<size_t>(PTHREAD_STACK_MIN) - 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Observed seen;
        // err starts at 0 here, so EINVAL has to be stored by the call itself.
        int err = 0;
        EXPECT_FALSE(startDetachedThread(c.entry, &seen, &err, c.stackBytes));
        EXPECT_EQ(EINVAL, err);
        // A short wait, bounded by 50, in which done stays false confirms that observeSelf never
        // ran.
        EXPECT_FALSE(eventually([&] { return seen.done.load(); }, 50));
    }
}

}  // namespace
