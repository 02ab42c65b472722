// The one way the program starts a thread: detached, on a fixed stack, with SIGPIPE
// blocked so a closed peer shows up as EPIPE instead of killing the process.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kThreadStackBytes = 6291456;

using ThreadEntry = void (*)(void* arg);

// False when the thread could not be created (errno-style code through err).
[[nodiscard]] bool startDetachedThread(ThreadEntry entry, void* arg, int* err = nullptr,
                                       size_t stackBytes = kThreadStackBytes);

// Blocks SIGPIPE in the calling thread.
void blockSigpipe();

// A number for the calling thread, for logs and mixing.
uint64_t currentThreadId();

// Gives up the processor once.
void yieldThread();
