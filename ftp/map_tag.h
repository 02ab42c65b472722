// The third number of a map's URL. It ties a link to the file it names and to who
// asked: an ordinary map's tag changes with the FTP session, a long-time map's with the
// run of the service, so the same file mapped again later gets a different link.
// Thread contract: a pure function, any thread.
#pragma once

#include <cstdint>
#include <string_view>

// A 64-bit hash of `path` with its letters A to Z folded to lower case, mixed with the
// session's `serial` for an ordinary map or with `serverToken` for a long-time one.
// The same inputs always give the same tag; neither 32-bit half is ever 0.
uint64_t map_tag(std::string_view path, bool long_time, uint32_t serial, uint64_t serverToken);

// The last step of map_tag: a 32-bit half that is 0 is replaced by a fixed non-zero
// value; the other half is kept.
uint64_t withoutZeroHalves(uint64_t value);
