// A kernel pipe that carries bytes from a socket into a file without passing them
// through user memory (splice): an upload then copies each byte once, from the network
// buffers into the page cache, instead of twice.
// Thread contract: owned by one thread at a time.
#pragma once

#include <cstddef>

#include "base/ZK_Fd.h"

class ZK_SplicePipe {
public:
    ZK_SplicePipe() = default;
    virtual ~ZK_SplicePipe() = default;
    ZK_SplicePipe(const ZK_SplicePipe&) = delete;
    ZK_SplicePipe& operator=(const ZK_SplicePipe&) = delete;

    // Makes the pipe and asks for `wantBytes` of room (the system may give less). False
    // when no pipe can be had; the caller then copies through memory.
    [[nodiscard]] bool open(size_t wantBytes);
    bool isOpen() const { return readEnd.isValid(); }
    // The room the system gave the pipe, in bytes.
    size_t capacity() const { return room; }

    // One splice from the non-blocking socket into the empty pipe: the count, or kIoAgain,
    // kIoPeerClosed, kIoError (socket_ops.h), with the errno through err.
    [[nodiscard]] int fromSocket(int sock, size_t maxBytes, int* err = nullptr);
    // Writes the `held` bytes the pipe holds to the file at its position (or, for a file
    // in append mode, which splice refuses, through `spare` of spareBytes). True when all
    // of them reached the file. On false the rest is dropped, so the pipe is empty again
    // either way; *written gets what reached the file.
    [[nodiscard]] bool toFile(int fileFd, size_t held, char* spare, size_t spareBytes,
                              size_t* written);

private:
    [[nodiscard]] bool copyThroughMemory(int fileFd, size_t held, char* spare, size_t spareBytes,
                                         size_t* written);
    void drop(size_t held);

    ZK_Fd readEnd;
    ZK_Fd writeEnd;
    size_t room = 0;
};
