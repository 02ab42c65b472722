// The daemon's pid file: created, locked with a whole-file write lock, truncated and
// filled with "%ld\n". The descriptor and the lock are held for the daemon's life, so
// a second daemon cannot take the file while the first runs.
// Thread contract: used by the main thread only.
#pragma once

#include <string>

#include "base/ZK_Fd.h"

class ZK_PidFile {
public:
    ZK_PidFile() = default;
    virtual ~ZK_PidFile() = default;
    ZK_PidFile(const ZK_PidFile&) = delete;
    ZK_PidFile& operator=(const ZK_PidFile&) = delete;

    // Opens (creating with `mode`), locks, truncates and writes the calling process's
    // id. On any failure closes the descriptor and returns false.
    [[nodiscard]] bool write(const std::string& path, unsigned mode);
    // Closes the descriptor (dropping the lock) when it is valid.
    void close();
    // Closes and removes the file.
    void remove();
    bool isOpen() const { return fd.isValid(); }

private:
    std::string path;
    ZK_Fd fd;
};
