// Owns one C-library file stream and closes it on every path: on close(), on the next
// open(), or when destroyed.
// Thread contract: owned by one thread at a time, or used under its owner's lock.
#pragma once

#include <cstdio>

class ZK_MFile {
public:
    ZK_MFile() = default;
    virtual ~ZK_MFile();
    ZK_MFile(const ZK_MFile&) = delete;
    ZK_MFile& operator=(const ZK_MFile&) = delete;

    // Closes any stream held, then opens `path` with the fopen `mode` (close-on-exec).
    [[nodiscard]] bool open(const char* path, const char* mode);
    FILE* handle() const { return file; }
    bool isOpen() const { return file != nullptr; }
    // Flushes and closes. False when nothing was open or the flush or close failed;
    // the stream is released either way.
    bool close();

private:
    FILE* file = nullptr;
};
