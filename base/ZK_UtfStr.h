// Holds one text, usually a file name or path: short texts live in the object, longer
// ones (up to 8,192 characters) in a block from the pool that was the default pool at
// construction (or the heap). Longer texts are refused rather than cut, because a cut
// path names a different file.
// Thread contract: one thread at a time.
#pragma once

#include <cstddef>

class ZK_MMemXPool;

class ZK_UtfStr {
public:
    static constexpr size_t kInlineBytes = 328;
    static constexpr size_t kInlineMaxText = 320;     // longest text kept inline by set
    static constexpr size_t kInlineMaxReserve = 160;  // largest reserve kept inline
    static constexpr size_t kMaxText = 8192;

    ZK_UtfStr();
    virtual ~ZK_UtfStr();
    ZK_UtfStr(const ZK_UtfStr&) = delete;
    ZK_UtfStr& operator=(const ZK_UtfStr&) = delete;

    // Stores a copy and returns it; null (and an empty holder) for a null text, a text
    // over 8,192 characters or no memory.
    const char* set(const char* text);
    // As set, and drops trailing "/" characters (a lone "/" stays).
    const char* setPath(const char* text);
    // A zeroed writable area of at least `size` bytes: inline up to 160, else a pool
    // block of `size` bytes. Null for size 0 or no memory.
    char* reserve(size_t size);

    // The stored text ("" when nothing is stored).
    const char* text() const { return block != nullptr ? block : inlineArea; }
    bool isInline() const { return block == nullptr; }
    size_t blockSize() const { return blockBytes; }
    size_t length() const;

private:
    void freeBlock();
    char* areaFor(size_t bytes, size_t inlineLimit);

    char inlineArea[kInlineBytes];
    char* block = nullptr;  // from `pool`; in use when not null
    size_t blockBytes = 0;
    ZK_MMemXPool* pool;
};
