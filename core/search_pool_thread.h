// The search pool thread: builds the search index at start and again after every
// refresh period or rebuild request, each time beside the index in use, and puts the
// new build in place when it is complete.
#pragma once

#include <cstdint>

// Thread entry. Started by the server's start sequence (only while searching is on)
// with the address of its ThreadControl; sleeps in waits of about 10 s on its wait
// object, which a rebuild request signals and stop closes; polls stopRequest and
// rebuildRequest; owns each build until it hands it to the server's search index.
void searchPoolMain(void* control);

// The number of wait cycles of about 10 s between two builds for a refresh period
// of `refreshSeconds` (Timeout_PoolRefresh): a tenth of it from 14,400 s up, else a day.
uint32_t searchRebuildCycles(int64_t refreshSeconds);
