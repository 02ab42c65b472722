#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/ZK_WaitMutex.h"
#include "base/clock.h"
#include "eventually.h"

namespace {

// Milliseconds the call took on the monotonic clock.
template <typename Fn>
uint64_t elapsedMs(Fn fn) {
    const uint64_t start = monotonicMs();
    fn();
    return monotonicMs() - start;
}

// Blocks until the real-time clock is `phaseMs` into a second.
void alignToPhase(long phaseMs) {
    for (;;) {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        const long ms = now.tv_nsec / 1000000;
        if (ms >= phaseMs && ms < phaseMs + 20) return;
        sleepMs(1);
    }
}

// Threads blocked in waitMs with a long bound; counts how many have returned and how
// many got true. The bound lets a broken close fail the test instead of hanging it.
class Waiters {
public:
    explicit Waiters(ZK_WaitMutex& wm) : wm(wm) {}
    ~Waiters() {
        for (std::thread& t : threads) t.join();
    }
    void start(int n) {
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([this] {
                started.fetch_add(1);
                const bool ok = wm.waitMs(kLongWaitMs);
                if (ok) succeeded.fetch_add(1);
                returned.fetch_add(1);
            });
        }
    }
    static constexpr uint32_t kLongWaitMs = 8000;
    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    std::atomic<int> succeeded{0};

private:
    ZK_WaitMutex& wm;
    std::vector<std::thread> threads;
};

TEST(WaitMutex, ClosedObjectLetsWaitsThroughAndRefusesSignals) {
    ZK_WaitMutex neverOpened;
    ZK_WaitMutex openedThenClosed;
    ASSERT_TRUE(openedThenClosed.open(4));
    openedThenClosed.close();
    ZK_WaitMutex* const kObjects[] = {&neverOpened, &openedThenClosed};
    for (ZK_WaitMutex* wm : kObjects) {
        SCOPED_TRACE(wm == &neverOpened ? "never opened" : "opened then closed");
        EXPECT_TRUE(wm->isClosed());
        EXPECT_LT(elapsedMs([&] { EXPECT_TRUE(wm->wait()); }), test_support::promptWithinMs(100));
        // Longer than any bound: a wait that ignores the close shows in every build.
        EXPECT_LT(elapsedMs([&] { EXPECT_TRUE(wm->waitMs(30000)); }),
                  test_support::promptWithinMs(100));
        EXPECT_FALSE(wm->tryWait());
        EXPECT_FALSE(wm->signal());
    }
}

TEST(WaitMutex, ReopenAfterCloseBlocksAgain) {
    ZK_WaitMutex wm;
    ASSERT_TRUE(wm.open(2));
    wm.close();
    ASSERT_TRUE(wm.open(2));
    EXPECT_FALSE(wm.isClosed());
    // The posts close made belong to the old semaphore and must not leak into the new.
    EXPECT_FALSE(wm.tryWait());
    EXPECT_FALSE(wm.waitMs(20));
}

// The deadline is built from the real-time clock's seconds and nanoseconds; late in a
// second the nanoseconds overflow and must be carried, or the wait ends at once.
TEST(WaitMutex, WaitMsTimesOutAfterItsLengthAtAnyPhaseOfTheSecond) {
    ZK_WaitMutex wm;
    ASSERT_TRUE(wm.open(1));
    const long kPhasesMs[] = {50, 850};
    for (long phase : kPhasesMs) {
        SCOPED_TRACE(testing::Message() << "started " << phase << " ms into a second");
        alignToPhase(phase);
        bool taken = true;
        const uint64_t took = elapsedMs([&] { taken = wm.waitMs(300); });
        EXPECT_FALSE(taken);
        EXPECT_GE(took, 290u);
        EXPECT_LT(took, test_support::promptWithinMs(900));
    }
}

TEST(WaitMutex, SignalWakesABlockedWaitMs) {
    ZK_WaitMutex wm;
    ASSERT_TRUE(wm.open(1));
    std::atomic<int> result{-1};
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        entered.store(true);
        result.store(wm.waitMs(10000) ? 1 : 0);
    });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    EXPECT_TRUE(wm.signal());
    EXPECT_TRUE(
        eventually([&] { return result.load() != -1; }, test_support::promptWithinMs(3000)));
    waiter.join();
    EXPECT_EQ(1, result.load());
}

TEST(WaitMutex, SignalsBeforeAWaitWakeItOnce) {
    ZK_WaitMutex wm;
    ASSERT_TRUE(wm.open(2));  // drains at most 6 pending posts per signal
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(wm.signal());
    EXPECT_TRUE(wm.tryWait());
    EXPECT_FALSE(wm.tryWait());
    EXPECT_FALSE(wm.waitMs(20));
}

TEST(WaitMutex, CloseReleasesEveryWaiter) {
    ZK_WaitMutex wm;
    ASSERT_TRUE(wm.open(8));
    constexpr int kWaiters = 5;
    Waiters waiters(wm);
    waiters.start(kWaiters);
    ASSERT_TRUE(eventually([&] { return waiters.started.load() == kWaiters; }));
    // Without a post nobody may come back.
    EXPECT_FALSE(eventually([&] { return waiters.returned.load() > 0; }, 100));
    wm.close();
    EXPECT_TRUE(eventually([&] { return waiters.returned.load() == kWaiters; }));
    EXPECT_EQ(kWaiters, waiters.succeeded.load());
    EXPECT_TRUE(wm.wait());
}

}  // namespace
