// A POSIX named semaphore: the daemon's stop signal and, because the daemon creates
// it exclusively, its single-instance guard.
// Thread contract: post is async-signal-safe; the other operations belong to one thread.
#pragma once

#include <semaphore.h>

#include <string>

class ZK_NamedSemaphore {
public:
    ZK_NamedSemaphore() = default;
    virtual ~ZK_NamedSemaphore();
    ZK_NamedSemaphore(const ZK_NamedSemaphore&) = delete;
    ZK_NamedSemaphore& operator=(const ZK_NamedSemaphore&) = delete;

    // Creates the name with O_CREAT|O_EXCL, value 0. False when it exists or on error.
    [[nodiscard]] bool createExclusive(const char* name, unsigned mode);
    // Opens an existing name without creating it.
    [[nodiscard]] bool openExisting(const char* name);
    bool post();
    // Blocks until posted. False when interrupted by a signal or on error.
    bool wait();
    void close();
    bool isOpen() const { return handle != SEM_FAILED; }
    // Removes the name; the semaphore lives on while handles remain open.
    static bool unlinkName(const char* name);
    // Opens an existing name, posts it once and closes it. Uses only sem_open, sem_post
    // and sem_close, so a signal handler may call it. False when the name is missing.
    static bool postByName(const char* name);

private:
    sem_t* handle = SEM_FAILED;
};
