/*
 * Wraps sendfile() and a peeking receive in the kIo* result convention; storeErr writes an errno
 * only where the caller gave a place for it.
 */
#include "base/socket_transfer.h"

#include <errno.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <climits>

#include "base/socket_ops.h"

namespace {

void storeErr(int* err, int value) {
    if (err != nullptr) *err = value;
}

}  // namespace

int sendFileOnce(int sock, int fileFd, int64_t* offset, size_t count, int* err) {
    // Clamped so that any byte count sent fits the int result.
    if (count > INT_MAX) count = INT_MAX;
    // A copy advances instead of *offset, which is written back only after a positive send.
    off_t position = static_cast<off_t>(*offset);
    const ssize_t sent = sendfile(sock, fileFd, &position, count);
    if (sent > 0) {
        *offset = static_cast<int64_t>(position);
        storeErr(err, 0);
        return static_cast<int>(sent);
    }
    if (sent == 0) {
        storeErr(err, 0);
        // A zero result means end of file only when bytes were asked for; count 0 gives kIoAgain.
        return count == 0 ? kIoAgain : kIoEndOfFile;
    }
    const int code = errno;
    storeErr(err, code);
    if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK) return kIoAgain;
    // EIO comes from the file; every socket failure (EPIPE, ECONNRESET) has its own code.
    if (code == EIO) return kIoFileError;
    return code == EINVAL || code == ENOSYS || code == EOVERFLOW ? kIoNotSupported : kIoError;
}

int peekOnce(int sock, void* buf, size_t size, int* err) {
    if (size == 0) {
        storeErr(err, 0);
        return kIoAgain;
    }
    return recvOnce(sock, buf, size, MSG_PEEK | MSG_DONTWAIT, err);
}
