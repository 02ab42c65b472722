/*
 * Wraps one POSIX named semaphore handle, with SEM_FAILED meaning none. createExclusive fails when
 * the name exists, which lets a second daemon notice the first. wait and post act on the held
 * handle. The static calls act on a name only, without touching any instance.
 */
#include "base/ZK_NamedSemaphore.h"

#include <errno.h>
#include <fcntl.h>

ZK_NamedSemaphore::~ZK_NamedSemaphore() { close(); }

bool ZK_NamedSemaphore::createExclusive(const char* name, unsigned mode) {
    close();
    // The value starts at 0, so wait blocks until someone posts.
    handle = sem_open(name, O_CREAT | O_EXCL, static_cast<mode_t>(mode), 0u);
    return handle != SEM_FAILED;
}

bool ZK_NamedSemaphore::openExisting(const char* name) {
    close();
    // Flags 0 open the name without creating it, so a missing name fails.
    handle = sem_open(name, 0);
    return handle != SEM_FAILED;
}

// With no handle, post and wait return false without calling the library.
bool ZK_NamedSemaphore::post() { return handle != SEM_FAILED && sem_post(handle) == 0; }

bool ZK_NamedSemaphore::wait() { return handle != SEM_FAILED && sem_wait(handle) == 0; }

void ZK_NamedSemaphore::close() {
    if (handle == SEM_FAILED) return;
    (void)sem_close(handle);  // the handle is gone either way
    handle = SEM_FAILED;
}

bool ZK_NamedSemaphore::unlinkName(const char* name) { return sem_unlink(name) == 0; }

bool ZK_NamedSemaphore::postByName(const char* name) {
    // Uses its own handle, so an instance's handle is left alone.
    sem_t* opened = sem_open(name, 0);
    if (opened == SEM_FAILED) return false;
    const bool posted = sem_post(opened) == 0;
    (void)sem_close(opened);
    return posted;
}
