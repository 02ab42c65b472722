/*
 * Keeps strings back to back in one buffer taken from a pool, ended by an extra zero byte. reserve
 * and growFor obtain the buffer, append adds a string and its terminator, and next walks the
 * strings from cursor. freeBuffer returns the memory and resets every counter, so setPool, reserve
 * and the destructor all leave an empty list.
 */
#include "base/ZK_MultiString.h"

#include <cstring>

#include "base/default_pool.h"

ZK_MultiString::ZK_MultiString() : pool(defaultPool()) {}

ZK_MultiString::~ZK_MultiString() { freeBuffer(); }

void ZK_MultiString::freeBuffer() {
    // Runs with a null buffer too, as on the first reserve.
    poolFreeTo(pool, buffer);
    buffer = nullptr;
    bufferBytes = used = cursor = stringCount = 0;
}

void ZK_MultiString::setPool(ZK_MMemXPool* next) {
    freeBuffer();
    pool = next;
}

bool ZK_MultiString::reserve(size_t n) {
    freeBuffer();
    const size_t bytes = n < 4096 ? kFirstBytes : (n + 1023) / 1024 * 1024;
    if (bytes > kMaxGrowBytes) return false;
    auto* fresh = static_cast<char*>(poolAllocFrom(pool, bytes));
    if (fresh == nullptr) return false;
    // Two zeros make the empty list read as "\0\0", so next ends at once.
    std::memset(fresh, 0, 2);
    buffer = fresh;
    bufferBytes = bytes;
    return true;
}

// Makes room for a string of `length` bytes, its terminator and the final zero.
bool ZK_MultiString::growFor(size_t length) {
    if (buffer == nullptr) {
        if (!reserve(0)) return false;
    }
    // The 2 covers the string's terminator and the list's final zero.
    if (used + length + 2 <= bufferBytes) return true;
    if (bufferBytes > kMaxGrowBytes || length > kMaxGrowBytes) return false;
    // Example: with capacity 16384 and length 100, (100 + 32768) / 1024 * 1024 + 2048 = 32768 +
    // 2048 = 34816 bytes.
    const size_t bytes = (length + 2 * bufferBytes) / 1024 * 1024 + 2048;
    auto* fresh = static_cast<char*>(poolAllocFrom(pool, bytes));
    if (fresh == nullptr) return false;
    // used + 1 also copies the final zero that closes the list.
    std::memcpy(fresh, buffer, used + 1);
    poolFreeTo(pool, buffer);
    buffer = fresh;
    bufferBytes = bytes;
    return true;
}

bool ZK_MultiString::append(const char* text, size_t length) {
    if (text == nullptr) return false;
    // With length 0, memchr below finds no inner zero in a strlen-measured text.
    if (length == 0) length = std::strlen(text);
    if (length == 0 && skipEmpty) return false;
    // A zero byte inside would split the entry and break the count.
    if (std::memchr(text, 0, length) != nullptr) return false;
    if (!growFor(length)) return false;
    std::memcpy(buffer + used, text, length);
    used += length;
    buffer[used++] = 0;
    buffer[used] = 0;
    ++stringCount;
    return true;
}

const char* ZK_MultiString::next() {
    // Checks cursor against used, not against the final zero.
    if (buffer == nullptr || cursor >= used) return kEndText;
    const char* text = buffer + cursor;
    cursor += std::strlen(text) + 1;
    return text;
}
