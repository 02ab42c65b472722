#include "base/ZK_MFile.h"

#include <utility>

#include "base/file_ops.h"

ZK_MFile::~ZK_MFile() {
    (void)close();  // a destructor has no one to report a failed close to
}

bool ZK_MFile::open(const char* path, const char* mode) {
    (void)close();  // the previous stream is finished whatever its close reports
    file = openFile(path, mode);
    return file != nullptr;
}

bool ZK_MFile::close() {
    FILE* held = std::exchange(file, nullptr);
    if (held == nullptr) return false;
    return std::fclose(held) == 0;  // fclose flushes first and reports either failure
}
