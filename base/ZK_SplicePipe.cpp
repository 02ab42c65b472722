/*
 * Moves bytes from a socket into a file through a kernel pipe. open sizes the pipe, fromSocket
 * fills it with one splice, and toFile empties it into the file, falling back to copying through a
 * caller's buffer. On a failed write, drop discards the remaining bytes, so each fromSocket starts
 * with an empty pipe.
 */
#include "base/ZK_SplicePipe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/file_ops.h"
#include "base/socket_ops.h"

namespace {

void storeErr(int* err, int value) {
    if (err != nullptr) *err = value;
}

constexpr size_t kDropChunk = 65536;

}  // namespace

bool ZK_SplicePipe::open(size_t wantBytes) {
    int ends[2] = {-1, -1};
    // Non-blocking both ways: a pipe that holds less than expected gives EAGAIN, never a
    // wait.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    // fcntl takes an int, so larger requests are clamped to INT_MAX.
    const int wanted = static_cast<int>(std::min<size_t>(wantBytes, INT_MAX));
    // Unprivileged processes may be held to /proc/sys/fs/pipe-max-size; the default room
    // still works, only with more calls.
    (void)fcntl(writeEnd.get(), F_SETPIPE_SZ, wanted);
    const int given = fcntl(writeEnd.get(), F_GETPIPE_SZ);
    // A room of 0 closes both ends, so isOpen reports false.
    room = given > 0 ? static_cast<size_t>(given) : 0;
    if (room == 0) {
        readEnd.reset();
        writeEnd.reset();
        return false;
    }
    return true;
}

int ZK_SplicePipe::fromSocket(int sock, size_t maxBytes, int* err) {
    // Asking for no more than the pipe's room keeps one splice within the space the empty pipe
    // has.
    const size_t count = std::min(maxBytes, room);
    ssize_t moved;
    do {
        moved = splice(sock, nullptr, writeEnd.get(), nullptr, count,
                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (moved < 0 && errno == EINTR);
    if (moved > 0) {
        storeErr(err, 0);
        return static_cast<int>(moved);
    }
    // A splice of 0 bytes from a socket means the peer shut down its side.
    if (moved == 0) {
        storeErr(err, 0);
        return kIoPeerClosed;
    }
    const int code = errno;
    storeErr(err, code);
    return code == EAGAIN || code == EWOULDBLOCK ? kIoAgain : kIoError;
}

bool ZK_SplicePipe::toFile(int fileFd, size_t held, char* spare, size_t spareBytes,
                           size_t* written) {
    *written = 0;
    while (*written < held) {
        const ssize_t moved =
            splice(readEnd.get(), nullptr, fileFd, nullptr, held - *written, SPLICE_F_MOVE);
        if (moved > 0) {
            *written += static_cast<size_t>(moved);
            continue;
        }
        if (moved < 0 && errno == EINTR) continue;
        // EINVAL before any byte moved is taken as a file splice refuses, such as one in append
        // mode, and the bytes go through spare instead. After some bytes have moved, the same
        // error drops the rest.
        if (moved < 0 && errno == EINVAL && *written == 0) {
            return copyThroughMemory(fileFd, held, spare, spareBytes, written);
        }
        // Also reached when splice moves 0 bytes, which would otherwise loop forever.
        drop(held - *written);
        return false;
    }
    return true;
}

bool ZK_SplicePipe::copyThroughMemory(int fileFd, size_t held, char* spare, size_t spareBytes,
                                      size_t* written) {
    // With spareBytes 0 nothing is read, and every held byte is dropped.
    while (*written < held && spareBytes > 0) {
        const int64_t got = readRetry(readEnd.get(), spare, std::min(spareBytes, held - *written));
        if (got <= 0) break;
        if (writeRetry(fileFd, spare, static_cast<size_t>(got)) != got) {
            // The got bytes have already left the pipe. Example: held 100, written 40, got 30
            // gives a drop of 30.
            drop(held - *written - static_cast<size_t>(got));
            return false;
        }
        *written += static_cast<size_t>(got);
    }
    if (*written == held) return true;
    drop(held - *written);
    return false;
}

// Reads what the pipe still holds into nowhere, so the next splice starts empty.
void ZK_SplicePipe::drop(size_t held) {
    // A fixed 64 KiB stack buffer, reused for each chunk.
    char sink[kDropChunk];
    while (held > 0) {
        const int64_t got = readRetry(readEnd.get(), sink, std::min(held, sizeof(sink)));
        // Stops on a read error or an empty pipe, so drop never blocks waiting for bytes.
        if (got <= 0) return;
        held -= static_cast<size_t>(got);
    }
}
