// The process figures the status line shows: memory and CPU use as the operating
// system reports them. Reads /proc and the system information call; keeps no state.
// Thread contract: any thread.
#pragma once

#include <cstdint>

struct ProcessStats {
    int64_t virtualBytes = 0;   // virtual size
    int64_t residentBytes = 0;  // resident pages times the page size
    int64_t cpuMs = 0;          // the process clock
    int64_t clockMs = 0;        // the process CPU time clock
    int64_t freeMemoryBytes = 0;
};

// Fills `out`; false when the process statistics file cannot be read (the clock and
// free memory figures are filled even then).
[[nodiscard]] bool processStats(ProcessStats* out);

// Parses the text of a /proc/<pid>/stat file: field 23 (virtual size) and field 24
// (resident pages). The command name (field 2) may hold blanks and parentheses, so the
// fields are counted from its last ')'. False when the text is too short.
[[nodiscard]] bool parseProcessStat(const char* text, int64_t* virtualBytes,
                                    int64_t* residentPages);
