/*
 * Turns the process into a daemon that still reports how its startup went. The original process
 * forks and then waits on a pipe for one status byte. The child becomes the daemon and keeps the
 * pipe's write end. reportStartResult later sends the startup outcome through it, and the waiting
 * process exits with that byte as its status. The remaining functions are thin wrappers for
 * ignoring signals, installing a handler and exiting immediately. detachWithStartReport must run
 * before reportStartResult.
 */
#include "base/process_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The exit status when no byte arrives.
constexpr int kNoReportStatus = 255;

unsigned char readStatusByte(int fd) {
    unsigned char status = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &status, 1);
        if (got == 1) return status;
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means every write end is closed, because the daemon exited or closed without
        // reporting.
        return kNoReportStatus;  // the daemon ended without a word
    }
}

[[noreturn]] void waitForDaemonAndExit(int readFd, pid_t child) {
    const unsigned char status = readStatusByte(readFd);
    (void)::close(readFd);
    // The direct child is the intermediate process that daemon() leaves at once.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    _exit(status);
}

}  // namespace

bool detachWithStartReport(int* reportFd, int* err) {
    *reportFd = -1;
    int ends[2];
    // Close-on-exec keeps programs the daemon runs from holding the write end, which would delay
    // the end of file the parent waits for.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        *err = errno;
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        *err = errno;
        (void)::close(ends[0]);
        (void)::close(ends[1]);
        return false;
    }
    if (child > 0) {
        (void)::close(ends[1]);
        waitForDaemonAndExit(ends[0], child);
    }
    (void)::close(ends[0]);
    // daemon(0, 0) forks again, and the intermediate process exits, which the parent's waitpid
    // collects. It also changes to / and points the standard streams at /dev/null. ends[1] stays
    // open in the daemon.
    if (daemon(0, 0) != 0) {
        *err = errno;
        (void)::close(ends[1]);
        return false;
    }
    *reportFd = ends[1];
    return true;
}

void reportStartResult(int reportFd, unsigned char status) {
    // -1 is what detachWithStartReport leaves on failure, so a start without detaching reports
    // nothing.
    if (reportFd < 0) return;
    ssize_t sent;
    do {
        sent = ::write(reportFd, &status, 1);
    } while (sent < 0 && errno == EINTR);
    (void)::close(reportFd);  // the waiting process sees the byte or end of file
}

void ignoreSignals(std::span<const int> signals) {
    for (int signal : signals) (void)::signal(signal, SIG_IGN);
}

int installSignalHandler(int signal, void (*handler)(int), int* err) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = 0;
    if (sigemptyset(&action.sa_mask) != 0) {
        *err = errno;
        return kSignalMaskFailed;
    }
    if (sigaction(signal, &action, nullptr) != 0) {
        *err = errno;
        return kSigactionFailed;
    }
    return kSignalsOk;
}

// _exit runs no atexit handlers and flushes no stdio buffers.
void exitNow(int status) { _exit(status); }
