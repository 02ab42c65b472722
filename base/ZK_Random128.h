// A 128-bit generator for login nonces, salts, joint transfer keys and map URL keys.
// Its values are shown to clients, so the seed mixes bytes from the kernel's random
// source into an MD5 of the process id and the clock, and each step passes the state
// through MD5 so that a value seen by a client does not reveal the next one.
// Not a cryptographic generator beyond that.
// Thread contract: one thread at a time per object (callers hold their own lock).
#pragma once

#include <cstdint>

class ZK_Random128 {
public:
    ZK_Random128() = default;  // unseeded: all zero until seed()
    virtual ~ZK_Random128() = default;
    ZK_Random128(const ZK_Random128&) = delete;
    ZK_Random128& operator=(const ZK_Random128&) = delete;

    // Restarts the generator from the process id, the clock and 16 bytes of the
    // kernel's random source. False when that source could not be read and the seed
    // rests on the clock and process id alone (worth a warning in the caller's log).
    bool seed();
    // Advances the generator, mixes in a non-zero `mix`, returns the first state word
    // (the millisecond clock when that word is 0).
    uint64_t next(uint64_t mix);
    // 128 bits derived from both state words into out[0..1]; then stirs and advances.
    void get128(uint64_t out[2]);
    // A value from the state and the two inputs; advances the generator.
    uint64_t combine(uint32_t a, uint32_t b);

private:
    void step();
    void stir();

    uint64_t state[2] = {0, 0};
    uint16_t counter = 0;
    bool flip = false;
    uint16_t accumulator = 0;
};
