// The timed backup's state and schedule: the record the backup thread, the BKUP command
// and the report share, the rule that decides when a run is due, and the time file
// "config/bktime.txt" that carries the last run across restarts.
// Not here: the thread (core/timer_backup_thread.h), the copying (tasks/backup_mirror.h).
// Thread contract: every field of the record is an atomic; the functions have no state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "tasks/backup_mirror.h"

// Shared by the backup thread (writes), the BKUP command (run_now) and the report.
struct TimerBackupState {
    std::atomic<bool> run_now{false};        // set by BKUP; taken by the thread at its next wake-up
    std::atomic<bool> busy{false};           // a run has started and the thread has not slept since
    std::atomic<int32_t> backup_counter{0};  // runs started
    std::atomic<int64_t> last_run{0};        // wall-clock seconds of the last run
    BackupCounters counters;

    // Before a start; the counters accumulate while the server runs.
    void reset() {
        run_now.store(false);
        busy.store(false);
        backup_counter.store(0);
        last_run.store(0);
        counters.files_done.store(0);
        counters.bytes_copied.store(0);
        counters.errors.store(0);
    }
};

// The last run read back from the text of the time file: the number at the start of its
// first line; a missing or malformed number, or a negative one, gives 0 and a time after
// `now` gives `now` (a clock set back must not postpone the backup for ever).
[[nodiscard]] int64_t parseBackupTime(std::string_view text, int64_t now);

// The line of the time file for `lastRun`: "%lld : %s\r\n" with the local time text of
// `writtenAt` ("?" when it cannot be formed). Only the number is ever read back.
std::string formatBackupTime(int64_t lastRun, int64_t writtenAt);

// Reads the time file; 0 when it is missing or unreadable (see parseBackupTime).
[[nodiscard]] int64_t readBackupTime(const std::string& path, int64_t now);
// Writes the time file through a temporary name and a rename, so a crash leaves the
// previous time rather than an empty file. False when it could not be written.
[[nodiscard]] bool writeBackupTime(const std::string& path, int64_t lastRun, int64_t now);

// Whether a scheduled run is due: the local hour is the backup hour and at least
// `gapHours` whole hours have passed since `lastRun`.
[[nodiscard]] bool isBackupDue(int localHour, int64_t now, int64_t lastRun, int execHour,
                               int gapHours);
