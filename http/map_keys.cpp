/*
 * Computes the key and id numbers of map table entries. seedMapNumbers gives every slot its first
 * tag, key and id from the thread number, the clock and a counter that moves on from slot to slot.
 * renewMapNumbers derives a slot's next key and id from its previous ones and XORs in the caller's
 * random words. The caller's seed byte is shared table state: nextKey reads and advances it, and
 * nextId then uses the advanced value.
 */
#include "http/map_keys.h"

#include "base/text_util.h"

namespace {

constexpr uint64_t kLow32 = 0xffffffffULL;
constexpr uint64_t kSlotBits = 0xffffULL;

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v & kLow32); }
uint32_t high32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint64_t join32(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

// Adds `amount` to the 16-bit field at `shift`, wrapping inside the field.
uint64_t addToField16(uint64_t v, unsigned shift, uint32_t amount) {
    // Only the 16-bit field changes: at shift 32, a field of 0xffff plus 2 becomes 0x0001, and the
    // carry never reaches bit 48.
    const uint64_t field = (v >> shift) & 0xffff;
    const uint64_t next = (field + amount) & 0xffff;
    return (v & ~(0xffffULL << shift)) | (next << shift);
}

void seedOneSlot(MapEntry* e, uint32_t i, uint32_t c, uint32_t clockMs) {
    e->tag = 231ULL * i;
    uint32_t keyHigh = i * c + 33;
    // i * c + 33 wraps modulo 2^32 and can reach 0; a zero high word is replaced.
    if (keyHigh == 0) keyHigh = i * 16 + 5;
    e->key = join32(keyHigh, 1);
    // For i = 0 and c = 3 this is 3 ^ (clockMs / 300); when that is 0, the fallback gives 609.
    uint32_t idHigh = (c + 18001 * i) ^ ((3 * i + 1) * (clockMs / 300));
    if (idHigh == 0) idHigh = c + 58 * i + 606;
    e->id = join32(idHigh, c + 37 * i);
}

// Steps 1-7 of the key: the slot, clock and counter arithmetic over the previous key.
uint64_t nextKey(uint64_t previous, const MapKeyInputs& in, uint8_t* seed) {
    const uint32_t s = static_cast<uint32_t>(in.slot);
    const uint32_t n = in.counter;
    uint32_t low = s * 321 + 1 + in.clockMs;
    low = rotl32(low, (*seed % 5) + 2) ^ n;
    if ((low & 0xff00) == 0) low ^= ((s + 2) & 0xff) << 8;
    if ((low & 0xff000000) == 0) low ^= ((5 * s + 1) & 0xff) << 24;
    // Complementing flips both halves: the previous high word and the new low word are both
    // inverted.
    uint64_t key = ~join32(high32(previous), low);
    // A low word below 6001 is raised. The largest addend is 255*16 + 999*11 + 21107, so no carry
    // reaches the high word.
    if (low32(key) < 6001) key += *seed * 16u + s * 11 + 21107;
    key = join32(high32(key) + *seed * 5u + 1 + n % 201 + 3 * s, low32(key));
    key = addToField16(key, 48, static_cast<uint32_t>(in.threadId % 17) + *seed * 8u);
    key = addToField16(key, 32, 1 + *seed + 2 * s);
    key = (key & ~0xffULL) | *seed;
    *seed = static_cast<uint8_t>(*seed + 2 + s % 3);
    if (*seed == 0) *seed = 1;
    if (high32(key) < 5000) {
        key += join32(in.clockMs % 50000 + n % 171 + 5 + *seed + 11 * s, 0);
    }
    return key;
}

// Steps 8-9 of the id: the slot in bits 0-15, the rest moved on from the previous id.
uint64_t nextId(uint64_t previous, const MapKeyInputs& in, uint8_t seed) {
    const uint32_t s = static_cast<uint32_t>(in.slot);
    // At most 999 + 19000 = 19999, so the mask never cuts it. For slot 7 and counter 43 this is
    // 3007, and 3007 % 1000 gives back 7.
    const uint64_t slotBits = (s + 1000 * (in.counter % 20)) & kSlotBits;
    uint64_t middle = (previous >> 16) & 0xffff;
    middle = (((middle + seed * 11u + 5) & 0xffff) ^ slotBits) + 1;
    uint32_t high = rotl32(high32(previous), 2) + 3 * s + 11 + 5u * seed;
    high ^= in.clockMs;
    if (high < 200) high += 25 * s + 182 + in.clockMs / 7;
    // Layout: bits 32-63 are high, bits 16-31 are middle, and bits 0-15 are the slot bits. The +1
    // can make middle 0x10000, which the mask drops to 0.
    return join32(high, 0) | ((middle & 0xffff) << 16) | slotBits;
}

}  // namespace

void seedMapNumbers(MapEntry* entries, int32_t count, uint64_t threadId, uint32_t clockMs) {
    uint32_t c = 3 + static_cast<uint32_t>(threadId % 580);
    for (int32_t i = 0; i < count; ++i) {
        seedOneSlot(&entries[i], static_cast<uint32_t>(i), c, clockMs);
        c += c % 126;
        if (c < 56) c += 3788;
    }
}

void renewMapNumbers(MapEntry* entry, const MapKeyInputs& inputs, uint8_t* seed) {
    // The key must come first: nextKey advances *seed, and nextId takes the advanced value.
    entry->key = nextKey(entry->key, inputs, seed) ^ inputs.random[0];
    // The random bits stay above the slot, which a request's id must still name.
    entry->id = nextId(entry->id, inputs, *seed) ^ (inputs.random[1] & ~kSlotBits);
}
