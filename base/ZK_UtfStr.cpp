#include "base/ZK_UtfStr.h"

#include <cstring>

#include "base/default_pool.h"

ZK_UtfStr::ZK_UtfStr() : pool(defaultPool()) { inlineArea[0] = 0; }

ZK_UtfStr::~ZK_UtfStr() { freeBlock(); }

void ZK_UtfStr::freeBlock() {
    poolFreeTo(pool, block);
    block = nullptr;
    blockBytes = 0;
}

// Empties the holder and returns a zeroed area of `bytes`: the inline one when bytes
// fit within inlineLimit, else a new block. Null when the block cannot be had.
char* ZK_UtfStr::areaFor(size_t bytes, size_t inlineLimit) {
    freeBlock();
    std::memset(inlineArea, 0, sizeof(inlineArea));
    if (bytes <= inlineLimit) return inlineArea;
    auto* fresh = static_cast<char*>(poolAllocFrom(pool, bytes));
    if (fresh == nullptr) return nullptr;
    std::memset(fresh, 0, bytes);
    block = fresh;
    blockBytes = bytes;
    return block;
}

const char* ZK_UtfStr::set(const char* text) {
    const size_t len = text != nullptr ? strnlen(text, kMaxText + 1) : kMaxText + 1;
    if (len > kMaxText) {
        (void)areaFor(0, 0);  // only empties the holder
        return nullptr;
    }
    // Inline for texts below 321 characters; a block of length + 4 otherwise.
    char* area = len <= kInlineMaxText ? areaFor(len + 1, kInlineBytes) : areaFor(len + 4, 0);
    if (area == nullptr) return nullptr;
    std::memcpy(area, text, len);
    return area;
}

const char* ZK_UtfStr::setPath(const char* text) {
    const char* stored = set(text);
    if (stored == nullptr) return nullptr;
    char* area = block != nullptr ? block : inlineArea;
    size_t len = std::strlen(area);
    while (len > 1 && area[len - 1] == '/') area[--len] = 0;
    return area;
}

char* ZK_UtfStr::reserve(size_t size) {
    if (size == 0) {
        (void)areaFor(0, 0);
        return nullptr;
    }
    return areaFor(size, kInlineMaxReserve);
}

size_t ZK_UtfStr::length() const {
    if (block != nullptr) return strnlen(block, blockBytes);
    return strnlen(inlineArea, kInlineBytes);
}
