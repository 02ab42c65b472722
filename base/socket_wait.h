// Bounded readiness waits on one socket, and the bounded loops built on them: send a
// whole buffer, read up to a terminator. Every loop waits in 100 ms steps, checks the
// caller's stop flag between steps and gives up after a fixed number of steps, so a
// stalled peer never pins a thread. Single calls are in socket_ops.h.
// Thread contract: no shared state; a socket is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

// Each wait takes a time in milliseconds (0 or less: look once and return) and reports
// through `ready` whether the socket became ready. A hang-up or socket error counts as
// readable and writable, so the caller's next call sees the failure. A signal that
// ends the wait early reads as a timeout: true with `ready` false.
//
// Readable (or exception) watched: false on a wait error; true with ready false on
// timeout; true with ready true when readable; false when only an exception (urgent
// data) was signalled.
[[nodiscard]] bool waitReadable(int sock, bool* ready, int timeoutMs);
// The same for writability.
[[nodiscard]] bool waitWritable(int sock, bool* ready, int timeoutMs);
// The same with ready true when readable or writable.
[[nodiscard]] bool waitAny(int sock, bool* ready, int timeoutMs);

// Only the named conditions watched: false on a wait error; otherwise true with ready
// telling whether anything was signalled.
[[nodiscard]] bool waitReadableOnly(int sock, bool* ready, int timeoutMs);
[[nodiscard]] bool waitWritableOnly(int sock, bool* ready, int timeoutMs);
[[nodiscard]] bool waitExceptOnly(int sock, bool* ready, int timeoutMs);
[[nodiscard]] bool waitReadOrWrite(int sock, bool* ready, int timeoutMs);

// Blocking: sends all `length` bytes, waiting up to 100 ms for room before each send.
// True when everything went out. False when a send fails (err gets its errno), a wait
// fails, `stopFlag` (may be null) is set, or after rounds * 10 + 10 waits, which bounds
// the call to about rounds + 1 seconds.
[[nodiscard]] bool sendAll(int sock, const void* data, size_t length, int rounds,
                           const std::atomic<bool>* stopFlag, int* err = nullptr);

// Results of readUntil and readUntilBytewise besides a length.
constexpr int kReadStopped = 0;   // the stop flag was set
constexpr int kReadBadArgs = -1;  // null buffer, empty terminator, no room for it, huge size
constexpr int kReadWaitFailed = -2;
constexpr int kReadFailed = -3;  // a receive failed, the peer closed, or out of rounds
constexpr int kReadFull = -4;    // size - 1 bytes held and no terminator among them

// Blocking: reads into buf until `terminator` has arrived, waiting in 100 ms steps
// (at most rounds * 10 + 10 of them) and receiving as much as fits after each.
// Returns the length through the end of the first terminator; the text is cut there
// with a NUL, so at most size - 1 bytes are held. Bytes that arrived after the
// terminator in the same receive are dropped; use readUntilBytewise where the rest
// of the stream matters. Otherwise one of the kRead* codes.
[[nodiscard]] int readUntil(int sock, char* buf, size_t size, int rounds,
                            std::string_view terminator, const std::atomic<bool>* stopFlag);
// The same, receiving one byte at a time, so nothing after the terminator is consumed.
[[nodiscard]] int readUntilBytewise(int sock, char* buf, size_t size, int rounds,
                                    std::string_view terminator, const std::atomic<bool>* stopFlag);
