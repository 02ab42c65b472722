/*
 * Fills a buffer with random bytes from the kernel. It tries getrandom first, and if that fails or
 * the pool is not ready yet, it reads /dev/urandom instead. Both paths repeat after interruptions
 * and short reads until every byte has arrived.
 */
#include "base/os_random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>

#include "base/ZK_Fd.h"

namespace {

// getrandom may return fewer bytes than asked (signals, requests over 32 MiB).
bool fillFromGetrandom(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(out + done, n - done, GRND_NONBLOCK);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // ENOSYS on old kernels, EAGAIN before the pool is ready
        done += static_cast<size_t>(got);
    }
    return true;
}

bool fillFromUrandom(uint8_t* out, size_t n) {
    int fd;
    do {
        fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    ZK_Fd owner(fd);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(owner.get(), out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 counts as failure, so the loop cannot spin forever at end of file.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool osRandomBytes(void* out, size_t n) {
    if (n == 0) return true;
    if (out == nullptr) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    // If getrandom fails partway, the fallback fills the buffer again from its start.
    return fillFromGetrandom(bytes, n) || fillFromUrandom(bytes, n);
}
