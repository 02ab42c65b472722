/*
 * Gathers the process's CPU clocks, the system's free memory and the process's virtual and
 * resident sizes. processStats sets the clock and memory figures first, then reads
 * /proc/<pid>/stat into a stack buffer and hands the text to parseProcessStat, so a failed read
 * still leaves those three figures filled.
 */
#include "base/process_stats.h"

#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_ops.h"

namespace {

constexpr size_t kStatTextBytes = 2048;
constexpr int kVirtualSizeField = 23;

int64_t processClockMs() {
    const clock_t ticks = clock();
    if (ticks == static_cast<clock_t>(-1)) return 0;
    // Multiplying before dividing keeps fractions of a second: with CLOCKS_PER_SEC at 1000000,
    // 2500000 ticks give 2500 ms. A failed clock() gives 0.
    return static_cast<int64_t>(ticks) * 1000 / CLOCKS_PER_SEC;
}

int64_t cpuTimeClockMs() {
    struct timespec now = {};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
    // 2 s and 345678901 ns give 2345 ms; a failed call gives 0.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t freeMemoryBytes() {
    struct sysinfo info = {};
    if (sysinfo(&info) != 0) return 0;
    // Buffer memory is counted as free; both counts are in units of mem_unit bytes.
    return static_cast<int64_t>(info.mem_unit) *
           static_cast<int64_t>(info.freeram + info.bufferram);
}

bool readStatText(char* text, size_t size) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%u/stat", static_cast<unsigned>(getpid()));
    const int fd = openRaw(path, 0, true, false);
    if (fd < 0) return false;
    // At most size - 1 bytes are read so the terminator written below stays inside the buffer.
    const int64_t length = readRetry(fd, text, size - 1);
    (void)closeRaw(fd);  // read-only: nothing to lose
    if (length <= 0) return false;
    text[length] = '\0';
    return true;
}

}  // namespace

bool parseProcessStat(const char* text, int64_t* virtualBytes, int64_t* residentPages) {
    const char* cursor = strrchr(text, ')');
    if (cursor == nullptr) return false;
    ++cursor;
    // The text after ')' starts with field 3.
    for (int field = 3; field <= kVirtualSizeField + 1; ++field) {
        while (*cursor == ' ') ++cursor;
        if (*cursor == '\0') return false;
        char* end = nullptr;
        const long long value = strtoll(cursor, &end, 10);
        if (field == kVirtualSizeField) *virtualBytes = value;
        if (field == kVirtualSizeField + 1) {
            if (end == cursor) return false;
            *residentPages = value;
            return true;
        }
        cursor = strchr(cursor, ' ');
        if (cursor == nullptr) return false;
    }
    return false;
}

bool processStats(ProcessStats* out) {
    *out = ProcessStats{};
    out->cpuMs = processClockMs();
    out->clockMs = cpuTimeClockMs();
    out->freeMemoryBytes = freeMemoryBytes();
    char text[kStatTextBytes];
    if (!readStatText(text, sizeof(text))) return false;
    int64_t pages = 0;
    if (!parseProcessStat(text, &out->virtualBytes, &pages)) return false;
    const long pageBytes = sysconf(_SC_PAGESIZE);
    // A failed sysconf falls back to 4096: 3000 pages give 12288000 bytes.
    out->residentBytes = pages * (pageBytes > 0 ? pageBytes : 4096);
    return true;
}
