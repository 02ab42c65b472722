// Where the guard tables read wall-clock seconds. The daemon keeps the system clock;
// a test hands in its own reader so that records can age by minutes or days without
// the test waiting for them.
// Thread contract: the reader must be callable from any thread; the source is set
// before the table is shared and not changed while threads use it.
#pragma once

#include <ctime>

#include "base/clock.h"

struct SecondsSource {
    using Reader = time_t (*)(const void* context);

    static time_t systemSeconds(const void*) { return nowSeconds(); }

    Reader read = systemSeconds;
    const void* context = nullptr;

    time_t now() const { return read(context); }
};
