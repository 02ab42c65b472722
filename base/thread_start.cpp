#include "base/thread_start.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <new>

namespace {

// What the new thread needs to call its entry; owned by the new thread once created.
struct ThreadStart {
    ThreadEntry entry;
    void* arg;
};

// Every thread of the program begins here: SIGPIPE is blocked before any of the
// entry's code can write to a socket whose peer has gone.
void* runThread(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    blockSigpipe();
    start->entry(start->arg);
    return nullptr;
}

// Owns a pthread attribute object for the length of one creation.
class ZK_ThreadAttr {
public:
    ZK_ThreadAttr() : ok(pthread_attr_init(&attr) == 0) {}
    virtual ~ZK_ThreadAttr() {
        if (ok) (void)pthread_attr_destroy(&attr);
    }
    ZK_ThreadAttr(const ZK_ThreadAttr&) = delete;
    ZK_ThreadAttr& operator=(const ZK_ThreadAttr&) = delete;

    // Detached on `stackBytes`; 0 on success, else the pthread error.
    int prepare(size_t stackBytes) {
        if (!ok) return ENOMEM;
        const int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (rc != 0) return rc;
        return pthread_attr_setstacksize(&attr, stackBytes);
    }
    const pthread_attr_t* get() const { return &attr; }

private:
    pthread_attr_t attr;
    bool ok;
};

// Returns 0 or the pthread error code.
int createDetached(ThreadEntry entry, void* arg, size_t stackBytes) {
    if (entry == nullptr) return EINVAL;
    ZK_ThreadAttr attr;
    const int rc = attr.prepare(stackBytes);
    if (rc != 0) return rc;
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{entry, arg});
    if (start == nullptr) return ENOMEM;
    pthread_t thread;
    const int created = pthread_create(&thread, attr.get(), runThread, start.get());
    if (created == 0) (void)start.release();  // the new thread frees it
    return created;
}

}  // namespace

bool startDetachedThread(ThreadEntry entry, void* arg, int* err, size_t stackBytes) {
    const int rc = createDetached(entry, arg, stackBytes);
    if (err != nullptr) *err = rc;
    return rc == 0;
}

void blockSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);  // fails only for a bad "how"
}

uint64_t currentThreadId() { return static_cast<uint64_t>(gettid()); }

void yieldThread() { (void)sched_yield(); }
