// The numbers of map URLs: the first values of a fresh table and the key and id a slot
// gets each time it is mapped. Every new pair mixes 128 bits from the operating
// system's random source over the clock and counter arithmetic, so one URL says
// nothing about another, not even about one made in the same millisecond.
// The id keeps its slot in bits 0-15 as slot + 1000 x (counter mod 20), so a request's
// slot is (id & 0xffff) % 1000 and the table never holds more than 1000 slots.
// Thread contract: pure functions over the caller's entries (the caller holds the map
// lock).
#pragma once

#include <cstdint>

#include "http/map_entry.h"

// What goes into a slot's new key and id besides the slot's previous values.
struct MapKeyInputs {
    int32_t slot = 0;
    uint32_t clockMs = 0;     // the 32-bit millisecond clock
    uint32_t counter = 0;     // the table's add counter
    uint64_t threadId = 0;    // the calling thread's number
    uint64_t random[2] = {};  // from the operating system's random source
};

// The slot a URL's id names.
constexpr int32_t mapSlotOfId(uint64_t id) { return static_cast<int32_t>((id & 0xffff) % 1000); }

// First values of every slot of a fresh table: tags, keys and ids that differ from
// slot to slot and from start to start. They are replaced before a slot is published.
void seedMapNumbers(MapEntry* entries, int32_t count, uint64_t threadId, uint32_t clockMs);

// Gives `entry` its new key and id and advances the table's `seed` (never 0).
void renewMapNumbers(MapEntry* entry, const MapKeyInputs& inputs, uint8_t* seed);
