#include "base/ZK_Random128.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/md5.h"
#include "base/os_random.h"
#include "base/text_util.h"
#include "base/thread_start.h"

namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kStirAdd = 0xd1b54a32d192ed03ULL;
constexpr unsigned kStirEvery = 8;

// The splitmix64 finaliser: every input bit reaches every output bit.
uint64_t avalanche(uint64_t v) {
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ULL;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebULL;
    return v ^ (v >> 31);
}

}  // namespace

bool ZK_Random128::seed() {
    counter = 0;
    flip = false;
    const uint32_t ms = nowMs32();
    accumulator = static_cast<uint16_t>(ms);
    char pattern[64];
    const int n = std::snprintf(pattern, sizeof(pattern), "ZkR128<%u>#%x#<seed>",
                                static_cast<unsigned>(getpid()), static_cast<unsigned>(ms));
    uint8_t digest[kMd5Bytes];
    md5Of(pattern, n > 0 ? static_cast<size_t>(n) : 0, digest);
    std::memcpy(state, digest, sizeof(state));
    uint64_t os[2];
    const bool fromKernel = osRandomBytes(os, sizeof(os));
    if (fromKernel) {
        state[0] ^= os[0];
        state[1] ^= os[1];
    }
    // Never two identical words, and never a zero word, whatever the sources gave.
    if (state[0] == state[1]) state[1] = ~state[0];
    if (state[0] == 0) state[0] = kGolden;
    return fromKernel;
}

// One-way update: the new words are an MD5 of the old ones and the step count, so a
// returned word (half the digest) says nothing about the other half or the next step.
void ZK_Random128::step() {
    ++counter;
    uint8_t block[24];
    std::memcpy(block, state, sizeof(state));
    const uint64_t extra = uint64_t{counter} << 48 | uint64_t{accumulator} << 32 | flip;
    std::memcpy(block + sizeof(state), &extra, sizeof(extra));
    uint8_t digest[kMd5Bytes];
    md5Of(block, sizeof(block), digest);
    std::memcpy(state, digest, sizeof(state));
    if (counter % kStirEvery == 0) stir();
}

// Brings in the clock and the calling thread, so two generators seeded in the same
// millisecond drift apart.
void ZK_Random128::stir() {
    const uint32_t ms = nowMs32();
    accumulator = static_cast<uint16_t>(accumulator + ms);
    flip = !flip;
    const uint64_t noise = avalanche(uint64_t{ms} << 32 ^ currentThreadId() ^ accumulator);
    if (flip) {
        state[0] = rotl64(state[0], ms % 63 + 1) ^ ~noise;
        state[1] += rotr64(noise, accumulator % 63 + 1) + kStirAdd;
    } else {
        state[1] = rotl64(state[1], ms % 61 + 3) ^ noise;
        state[0] += ~rotr64(noise, accumulator % 59 + 5) + kGolden;
    }
}

uint64_t ZK_Random128::next(uint64_t mix) {
    step();
    if (mix != 0) state[0] ^= avalanche(mix);
    return state[0] != 0 ? state[0] : nowMs32();
}

void ZK_Random128::get128(uint64_t out[2]) {
    // The 128 bits are a digest of the state under a different tag than step() uses,
    // so a client that sees them learns nothing of the state itself.
    uint8_t block[24];
    std::memcpy(block, state, sizeof(state));
    const uint64_t tag = ~(uint64_t{counter} << 48) ^ kStirAdd;
    std::memcpy(block + sizeof(state), &tag, sizeof(tag));
    uint8_t digest[kMd5Bytes];
    md5Of(block, sizeof(block), digest);
    std::memcpy(out, digest, 2 * sizeof(uint64_t));
    stir();
    step();
}

uint64_t ZK_Random128::combine(uint32_t a, uint32_t b) {
    step();
    const uint64_t inputs = uint64_t{a} << 32 | b;
    return avalanche(state[1] ^ inputs) + rotl64(state[0], a % 64);
}
