// Reads a file as a sequence of lines the way a line read into a fixed buffer does:
// one line holds at most lineChars - 1 bytes including its line feed, and a longer
// physical line continues as the next line. The configuration loaders use it so that
// no line of a file, however long, needs more than that much memory.
// Thread contract: one reader belongs to one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/ZK_MFile.h"

class ZK_LineReader {
public:
    explicit ZK_LineReader(size_t lineChars);
    virtual ~ZK_LineReader() = default;
    ZK_LineReader(const ZK_LineReader&) = delete;
    ZK_LineReader& operator=(const ZK_LineReader&) = delete;

    // Opens the path for reading; false when it cannot be opened.
    [[nodiscard]] bool open(const char* path);
    // Stores the next line, its line feed kept, in *line; false at the end of the file
    // or after a failed read. Blocks on the disk.
    [[nodiscard]] bool next(std::string* line);

private:
    [[nodiscard]] bool refill();

    ZK_MFile file;
    size_t lineChars;
    std::vector<char> block;
    size_t blockPos = 0;
    size_t blockLen = 0;
    bool atEnd = true;
};
