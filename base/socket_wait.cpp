#include "base/socket_wait.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <climits>
#include <cstdint>

#include "base/socket_ops.h"

namespace {

constexpr int kStepMs = 100;

// What select would put in its read, write and exception sets: a hang-up or an error
// makes a socket both readable and writable.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLHUP | POLLERR;
constexpr short kExcept = POLLPRI;

constexpr int kWaitError = -1;
// Internal to the read loops: the data so far holds no terminator yet.
constexpr int kKeepReading = INT_MIN;

// One poll of `sock`: its revents, 0 on timeout or a signal, kWaitError when the wait
// failed or the descriptor is not open. poll() rather than select(), which cannot
// watch a descriptor at or above FD_SETSIZE.
int pollOnce(int sock, short events, int timeoutMs) {
    pollfd pfd{sock, events, 0};
    const int rc = poll(&pfd, 1, timeoutMs > 0 ? timeoutMs : 0);
    if (rc < 0) return errno == EINTR ? 0 : kWaitError;
    if (rc == 0) return 0;
    if ((pfd.revents & POLLNVAL) != 0) return kWaitError;
    return pfd.revents;
}

// Ready only on `wanted`; anything else signalled alone (urgent data) is a failure.
bool waitFor(int sock, short events, short wanted, bool* ready, int timeoutMs) {
    *ready = false;
    const int revents = pollOnce(sock, events, timeoutMs);
    if (revents == kWaitError) return false;
    if (revents == 0) return true;
    *ready = (revents & wanted) != 0;
    return *ready;
}

bool waitOnly(int sock, short events, bool* ready, int timeoutMs) {
    *ready = false;
    const int revents = pollOnce(sock, events, timeoutMs);
    if (revents == kWaitError) return false;
    *ready = revents != 0;
    return true;
}

int64_t waitBudget(int rounds) { return int64_t{rounds > 0 ? rounds : 0} * 10 + 10; }

bool isStopped(const std::atomic<bool>* stopFlag) {
    return stopFlag != nullptr && stopFlag->load(std::memory_order_acquire);
}

// The text gathered so far by one read loop, always NUL-terminated.
struct ReadBuffer {
    char* buf;
    size_t capacity;  // size - 1: one byte stays for the NUL
    size_t held;
    std::string_view terminator;

    // The final length once the terminator is in, kReadFull when there is no room
    // left, else kKeepReading. The terminator is searched only in the part that
    // `added` bytes could have completed.
    int take(size_t added) {
        const size_t before = held;
        held += added;
        buf[held] = '\0';
        if (held >= terminator.size()) {
            const size_t overlap = terminator.size() - 1;
            const size_t from = before > overlap ? before - overlap : 0;
            const size_t at = std::string_view(buf, held).find(terminator, from);
            if (at != std::string_view::npos) return cutAt(at + terminator.size());
        }
        return held < capacity ? kKeepReading : kReadFull;
    }

    int cutAt(size_t end) {
        held = end;
        buf[end] = '\0';
        return static_cast<int>(end);
    }
};

// As much as fits in one call; MSG_DONTWAIT so a blocking socket cannot hang on a
// readiness report that went stale.
int receiveBlock(int sock, ReadBuffer& rb) {
    const int n = recvOnce(sock, rb.buf + rb.held, rb.capacity - rb.held, MSG_DONTWAIT);
    if (n == kIoAgain) return kKeepReading;
    if (n < 0) return kReadFailed;
    return rb.take(static_cast<size_t>(n));
}

// One byte per call until the socket has no more, so the stream after the terminator
// stays in the socket for the next reader.
int receiveBytewise(int sock, ReadBuffer& rb) {
    for (;;) {
        const int n = recvOnce(sock, rb.buf + rb.held, 1, MSG_DONTWAIT);
        if (n == kIoAgain) return kKeepReading;
        if (n < 0) return kReadFailed;
        const int outcome = rb.take(1);
        if (outcome != kKeepReading) return outcome;
    }
}

int readLoop(int sock, char* buf, size_t size, int rounds, std::string_view terminator,
             const std::atomic<bool>* stopFlag, bool bytewise) {
    if (buf == nullptr || terminator.empty() || size <= terminator.size() || size > INT_MAX) {
        return kReadBadArgs;
    }
    ReadBuffer rb{buf, size - 1, 0, terminator};
    buf[0] = '\0';
    for (int64_t waits = waitBudget(rounds);; --waits) {
        if (isStopped(stopFlag)) return kReadStopped;
        if (waits <= 0) return kReadFailed;
        bool ready = false;
        if (!waitReadable(sock, &ready, kStepMs)) return kReadWaitFailed;
        if (!ready) continue;
        const int outcome = bytewise ? receiveBytewise(sock, rb) : receiveBlock(sock, rb);
        if (outcome != kKeepReading) return outcome;
    }
}

}  // namespace

bool waitReadable(int sock, bool* ready, int timeoutMs) {
    return waitFor(sock, POLLIN | kExcept, kReadable, ready, timeoutMs);
}

bool waitWritable(int sock, bool* ready, int timeoutMs) {
    return waitFor(sock, POLLOUT | kExcept, kWritable, ready, timeoutMs);
}

bool waitAny(int sock, bool* ready, int timeoutMs) {
    return waitFor(sock, POLLIN | POLLOUT | kExcept, kReadable | kWritable, ready, timeoutMs);
}

bool waitReadableOnly(int sock, bool* ready, int timeoutMs) {
    return waitOnly(sock, POLLIN, ready, timeoutMs);
}

bool waitWritableOnly(int sock, bool* ready, int timeoutMs) {
    return waitOnly(sock, POLLOUT, ready, timeoutMs);
}

bool waitExceptOnly(int sock, bool* ready, int timeoutMs) {
    return waitOnly(sock, kExcept, ready, timeoutMs);
}

bool waitReadOrWrite(int sock, bool* ready, int timeoutMs) {
    return waitOnly(sock, POLLIN | POLLOUT, ready, timeoutMs);
}

bool sendAll(int sock, const void* data, size_t length, int rounds,
             const std::atomic<bool>* stopFlag, int* err) {
    if (err != nullptr) *err = 0;
    const char* next = static_cast<const char*>(data);
    size_t left = length;
    for (int64_t waits = waitBudget(rounds); left > 0; --waits) {
        if (waits <= 0 || isStopped(stopFlag)) return false;
        bool ready = false;
        if (!waitWritable(sock, &ready, kStepMs)) return false;
        if (!ready) continue;
        // MSG_DONTWAIT: on a blocking socket a send of the whole rest would wait for the
        // peer to take all of it, past every bound of this loop.
        const int n = sendOnce(sock, next, left, MSG_DONTWAIT, err);
        if (n < 0) return false;
        next += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

int readUntil(int sock, char* buf, size_t size, int rounds, std::string_view terminator,
              const std::atomic<bool>* stopFlag) {
    return readLoop(sock, buf, size, rounds, terminator, stopFlag, false);
}

int readUntilBytewise(int sock, char* buf, size_t size, int rounds, std::string_view terminator,
                      const std::atomic<bool>* stopFlag) {
    return readLoop(sock, buf, size, rounds, terminator, stopFlag, true);
}
