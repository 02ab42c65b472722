// A list of strings kept back to back in one pooled buffer ("a\0bb\0\0"), for name
// lists such as directory contents. Iteration ends with the text "?", so callers that
// print entries need no separate end test.
// Memory comes from the pool that was the default pool at construction (or the heap).
// Thread contract: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class ZK_MMemXPool;

class ZK_MultiString {
public:
    static constexpr size_t kFirstBytes = 16384;
    // Above this capacity the buffer stops growing and appends are refused.
    static constexpr size_t kMaxGrowBytes = 134217727;
    static constexpr const char* kEndText = "?";

    ZK_MultiString();
    virtual ~ZK_MultiString();
    ZK_MultiString(const ZK_MultiString&) = delete;
    ZK_MultiString& operator=(const ZK_MultiString&) = delete;

    // Adds a string; length 0 means up to its terminator. False for an empty string
    // while empty strings are skipped, for a text with a zero byte inside `length`, and
    // when the buffer cannot grow. A full buffer is replaced by one of
    // ((length + 2 x capacity) rounded down to 1,024) + 2,048 bytes.
    [[nodiscard]] bool append(const char* text, size_t length = 0);
    // The string at the cursor, then the cursor moves on; "?" after the last one.
    const char* next();
    void rewind() { cursor = 0; }
    // Drops every string and makes an empty buffer of 16,384 bytes for n below 4,096,
    // else of n rounded up to 1,024. False when the memory cannot be had (the list is
    // empty either way).
    [[nodiscard]] bool reserve(size_t n);

    size_t count() const { return stringCount; }
    size_t usedLength() const { return used; }
    size_t capacity() const { return bufferBytes; }
    void setSkipEmpty(bool skip) { skipEmpty = skip; }
    // Returns the buffer to the current pool first, so the list is empty afterwards.
    void setPool(ZK_MMemXPool* next);

private:
    bool growFor(size_t length);
    void freeBuffer();

    char* buffer = nullptr;  // from `pool`; strings, then one extra zero
    size_t bufferBytes = 0;
    size_t used = 0;    // bytes of the strings with their terminators
    size_t cursor = 0;  // offset of the next string to return
    size_t stringCount = 0;
    bool skipEmpty = true;
    ZK_MMemXPool* pool;
};
