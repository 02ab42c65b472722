// The calls of FTP data transfers that socket_ops.h does not cover: moving file bytes
// to a socket inside the kernel, and looking at received bytes without taking them.
// Same result convention as socket_ops.h (kIoAgain, kIoError, kIoPeerClosed).
// Thread contract: no shared state; a socket is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// sendFileOnce could not read the file (an I/O error of the disk), as opposed to a
// failure of the socket.
constexpr int kIoFileError = -4;
// sendFileOnce found no byte at the offset: the file ends there.
constexpr int kIoEndOfFile = -5;
// sendFileOnce cannot move bytes of this file kind to this socket; copy them instead.
constexpr int kIoNotSupported = -6;

// One sendfile(2): up to `count` bytes of the file `fileFd` from *offset to `sock`,
// without passing through user memory. *offset advances by what was sent; the file
// position is not used. A positive count; 0 (kIoAgain) when the socket had no room or
// the call was interrupted; kIoEndOfFile when the file has no byte at *offset;
// kIoFileError for a read error of the file; kIoNotSupported when the kernel cannot
// send from this file; kIoError for anything else, with
// the errno through err. Never raises SIGPIPE (the thread blocks it).
[[nodiscard]] int sendFileOnce(int sock, int fileFd, int64_t* offset, size_t count,
                               int* err = nullptr);

// One receive with MSG_PEEK, so the bytes stay queued for the next reader. Non-blocking
// (MSG_DONTWAIT). The count, kIoAgain when nothing is queued, kIoPeerClosed at end of
// stream, kIoError otherwise.
[[nodiscard]] int peekOnce(int sock, void* buf, size_t size, int* err = nullptr);
