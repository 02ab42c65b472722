// Process-level operations of the entry point: detaching into the background, signal
// dispositions, and the hand-off that lets the foreground process exit with the start
// result of the detached daemon.
#pragma once

#include <csignal>
#include <span>

constexpr int kSignalsOk = 0;
constexpr int kSignalMaskFailed = -1;  // the empty signal mask could not be made
constexpr int kSigactionFailed = -2;   // sigaction refused the handler

// Detaches with daemon(0, 0) while the original process waits on a pipe for the
// daemon's start result. In the daemon returns true with the pipe's write end in
// *reportFd. The waiting process never returns: it exits with the status byte the
// daemon sends through reportStartResult, or 255 when the daemon ends without one.
// False (errno through *err) when the fork or daemon call failed; the caller is then
// the process that must give up.
[[nodiscard]] bool detachWithStartReport(int* reportFd, int* err);

// Sends the start result to the waiting foreground process and closes the pipe.
// Does nothing for a descriptor below 0.
void reportStartResult(int reportFd, unsigned char status);

// Sets each listed signal to be ignored.
void ignoreSignals(std::span<const int> signals);

// Installs `handler` for `signal` with an empty mask and no flags. Returns
// kSignalsOk, kSignalMaskFailed or kSigactionFailed (errno through *err).
[[nodiscard]] int installSignalHandler(int signal, void (*handler)(int), int* err);

// Ends the process at once with `status`, without running destructors or atexit work.
[[noreturn]] void exitNow(int status);
