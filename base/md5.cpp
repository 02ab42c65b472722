/*
 * Computes MD5 incrementally. md5Update gathers input into 64-byte blocks and passes each complete
 * block to transform, which mixes it into the four state words. md5Final feeds the padding and the
 * length through md5Update, writes the state out as the digest and wipes the context. Calls go
 * md5Init (the constructor does it), any number of md5Update calls, then md5Final. A second
 * message needs md5Init again, because md5Final zeroes the state. md5Of runs one buffer through a
 * fresh context.
 */
#include "base/md5.h"

#include <cstring>

#include "base/text_util.h"

namespace {

// Per-step shift amounts and the additive constants floor(abs(sin(i + 1)) * 2^32).
constexpr unsigned kShift[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// MD5 is defined on little-endian words whatever the machine's order.
uint32_t loadLe32(const uint8_t* p) {
    // Built from single bytes, so the result depends neither on alignment nor on the machine's
    // byte order.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void ZK_Md5::md5Init() {
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    byteCount = 0;
    std::memset(buffer, 0, sizeof(buffer));
}

void ZK_Md5::transform(const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = loadLe32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        // Four rounds of 16 steps, each with its own mixing function and order of message words.
        // Step 17, in round two, takes word (5 * 17 + 1) % 16 = 6.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The working words then shift one place, and the new value enters at b.
        const uint32_t next = b + rotl32(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding onto the previous state chains each block to all the blocks before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void ZK_Md5::md5Update(const void* data, size_t length) {
    if (length == 0) return;
    const auto* in = static_cast<const uint8_t*>(data);
    // Bytes left in buffer by earlier calls. byteCount grows before any input is consumed, so it
    // always counts the whole message.
    size_t used = byteCount % 64;
    byteCount += length;
    if (used != 0) {
        // Tops up the partial block first. If it is still short, the bytes stay buffered for the
        // next call.
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(buffer + used, in, take);
        in += take;
        length -= take;
        used += take;
        if (used < 64) return;
        transform(buffer);
    }
    // Complete blocks are hashed straight from the caller's memory, without a copy.
    for (; length >= 64; in += 64, length -= 64) transform(in);
    if (length != 0) std::memcpy(buffer, in, length);
}

void ZK_Md5::md5Final(uint8_t digest[kMd5Bytes]) {
    // Padding: one 0x80 byte, zeros up to 56 mod 64, then the bit length (little-endian).
    uint8_t tail[72] = {0x80};
    const size_t used = byteCount % 64;
    // used 50 gives 6 pad bytes plus 8 length bytes, ending the block at 64. used 60 gives 60 + 8,
    // crossing into a second block. The largest case, used 56, needs 64 + 8 = 72 bytes, which is
    // the size of tail.
    const size_t padBytes = used < 56 ? 56 - used : 120 - used;
    // Taken before the update below, because md5Update also adds the padding to byteCount.
    const uint64_t bits = byteCount * 8;
    for (int i = 0; i < 8; ++i) tail[padBytes + i] = static_cast<uint8_t>(bits >> (8 * i));
    md5Update(tail, padBytes + 8);
    for (int i = 0; i < 4; ++i) storeLe32(digest + 4 * i, state[i]);
    // Leaves no trace of the message (login secrets pass through here).
    std::memset(state, 0, sizeof(state));
    std::memset(buffer, 0, sizeof(buffer));
    byteCount = 0;
}

// Stack context: md5Final clears it before it goes out of scope.
void md5Of(const void* data, size_t length, uint8_t digest[kMd5Bytes]) {
    ZK_Md5 md5;
    md5.md5Update(data, length);
    md5.md5Final(digest);
}
