/*
 * Writes the running process's id into a file locked for as long as the descriptor stays open.
 * write opens the file, takes the lock, then empties and fills it. remove closes the descriptor,
 * which ends the lock, and then deletes the path that write recorded.
 */
#include "base/ZK_PidFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "base/file_ops.h"

namespace {

bool lockWholeFile(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // l_len 0 locks to the end of the file however far it grows.
    lock.l_len = 0;
    // F_SETLK fails at once when another process holds the lock, instead of waiting.
    return fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

bool ZK_PidFile::write(const std::string& target, unsigned mode) {
    path = target;
    // No O_TRUNC: a running daemon's id must survive until the lock is ours.
    fd.reset(::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd.isValid()) return false;
    char line[32];
    const int length = snprintf(line, sizeof(line), "%ld\n", static_cast<long>(getpid()));
    // Truncation comes after locking, for the same reason.
    if (!lockWholeFile(fd.get()) || ftruncate(fd.get(), 0) != 0 ||
        writeRetry(fd.get(), line, static_cast<size_t>(length)) != length) {
        fd.reset();
        return false;
    }
    return true;
}

void ZK_PidFile::close() { fd.reset(); }

void ZK_PidFile::remove() {
    fd.reset();
    if (!path.empty()) (void)::unlink(path.c_str());  // gone already is fine
}
