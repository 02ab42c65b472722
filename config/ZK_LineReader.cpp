#include "config/ZK_LineReader.h"

#include <cstring>

#include "base/file_ops.h"

namespace {

constexpr size_t kBlockBytes = 65536;

}  // namespace

ZK_LineReader::ZK_LineReader(size_t lineChars) : lineChars(lineChars < 2 ? 2 : lineChars) {}

bool ZK_LineReader::open(const char* path) {
    blockPos = blockLen = 0;
    atEnd = !file.open(path, "r");
    if (atEnd) return false;
    block.resize(kBlockBytes);
    return true;
}

// A short read means the end of the file or a failed read; either way the lines read
// so far are all there is.
bool ZK_LineReader::refill() {
    if (atEnd) return false;
    const size_t n = readItems(block.data(), 1, block.size(), file.handle());
    if (n < block.size()) {
        atEnd = true;
        (void)file.close();  // read-only stream: a failed close loses nothing
    }
    blockPos = 0;
    blockLen = n;
    return n > 0;
}

bool ZK_LineReader::next(std::string* line) {
    line->clear();
    const size_t maxBytes = lineChars - 1;
    while (line->size() < maxBytes) {
        if (blockPos == blockLen && !refill()) break;
        const char* start = block.data() + blockPos;
        const size_t avail = blockLen - blockPos;
        const size_t want = maxBytes - line->size();
        const size_t span = avail < want ? avail : want;
        const void* feed = std::memchr(start, '\n', span);
        const size_t take =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - start) + 1 : span;
        line->append(start, take);
        blockPos += take;
        if (feed) return true;
    }
    return !line->empty();
}
