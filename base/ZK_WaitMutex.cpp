#include "base/ZK_WaitMutex.h"

#include <errno.h>
#include <time.h>

#include <cstdlib>

#include "base/clock.h"

namespace {

constexpr long kNsPerSecond = 1000000000L;

// The absolute real-time deadline ms from now, as sem_timedwait wants it. The
// nanoseconds are carried into the seconds, or a wait started late in a second would
// be refused as an invalid deadline (or end early). False when the clock is unreadable.
bool deadlineAfterMs(uint32_t ms, struct timespec* out) {
    struct timespec now = {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const long long ns =
        static_cast<long long>(now.tv_nsec) + static_cast<long long>(ms % 1000) * 1000000LL;
    out->tv_sec =
        now.tv_sec + static_cast<time_t>(ms / 1000) + static_cast<time_t>(ns / kNsPerSecond);
    out->tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return true;
}

}  // namespace

ZK_WaitMutex::ZK_WaitMutex()
    : closed(true), initialised(false), wakeCount(kDefaultWakeCount), semaphore() {}

ZK_WaitMutex::~ZK_WaitMutex() {
    if (initialised.load(std::memory_order_acquire)) (void)sem_destroy(&semaphore);
}

bool ZK_WaitMutex::open(int count) {
    wakeCount = count < 1 ? kDefaultWakeCount : static_cast<uint32_t>(count);
    // Re-opening starts from a fresh semaphore; only valid while nobody waits on it.
    if (initialised.exchange(false, std::memory_order_acq_rel)) (void)sem_destroy(&semaphore);
    // Without its wait objects no service thread can be woken or stopped, so there is
    // nothing sensible to continue with.
    if (sem_init(&semaphore, 0, 0) != 0) std::exit(1);
    initialised.store(true, std::memory_order_release);
    closed.store(false, std::memory_order_release);
    return true;
}

bool ZK_WaitMutex::wait() {
    if (isClosed()) return true;
    int rc;
    do {
        rc = sem_wait(&semaphore);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool ZK_WaitMutex::waitMs(uint32_t ms) {
    if (isClosed()) return true;
    struct timespec deadline = {};
    if (!deadlineAfterMs(ms, &deadline)) {
        sleepMs(0);  // keep the caller's loop from spinning flat out
        return false;
    }
    int rc;
    do {
        rc = sem_timedwait(&semaphore, &deadline);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool ZK_WaitMutex::tryWait() {
    if (isClosed()) return false;
    int rc;
    do {
        rc = sem_trywait(&semaphore);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool ZK_WaitMutex::signal() {
    if (isClosed()) return false;
    // Swallow posts nobody has taken yet, so a burst of signals wakes one wait instead
    // of letting the waiter spin once per signal. Bounded so a racing poster cannot
    // keep this loop going.
    const uint64_t maxDrain = 3ull * wakeCount;
    for (uint64_t i = 0; i < maxDrain && !isClosed(); ++i) {
        if (sem_trywait(&semaphore) != 0 && errno != EINTR) break;
    }
    return sem_post(&semaphore) == 0;
}

void ZK_WaitMutex::close() {
    closed.store(true, std::memory_order_release);
    if (!initialised.load(std::memory_order_acquire)) return;
    // One post per possible waiter: each one wakes, returns and sees its stop flag.
    for (uint32_t i = 0; i < wakeCount; ++i) (void)sem_post(&semaphore);
}
