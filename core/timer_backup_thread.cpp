#include "core/timer_backup_thread.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "base/time_format.h"
#include "core/ZK_DovraFtpSvr.h"
#include "tasks/backup_mirror.h"
#include "tasks/timer_backup.h"

namespace {

constexpr uint32_t kWakeEveryMs = 480000;
// A closed wait object returns at once; the pause keeps that from spinning.
constexpr uint32_t kAfterWakeMs = 10;
// The first stamp of a run lies a little before it, so a run that dies half-way is not
// taken for a finished one by a reader comparing times.
constexpr int64_t kRunStampLeadSeconds = 10;

void logBackupLine(ZK_DovraFtpSvr& server, const char* format) {
    if (server.settings.Log_Level < 1) return;
    const TimerBackupState& state = server.timerBackup();
    char line[96];
    const int length =
        snprintf(line, sizeof(line), format, state.backup_counter.load(std::memory_order_relaxed),
                 state.counters.bytes_copied.load(std::memory_order_relaxed));
    if (length > 0)
        (void)server.mainLog().write(line, static_cast<size_t>(length), true, false, false);
}

void saveRunTime(ZK_DovraFtpSvr& server, int64_t lastRun) {
    server.timerBackup().last_run.store(lastRun, std::memory_order_relaxed);
    if (writeBackupTime(server.backupTimePath(), lastRun, nowSeconds())) return;
    constexpr std::string_view kFailed = "Warning: backup failed to write config/bktime.txt\r\n";
    (void)server.mainLog().write(kFailed.data(), kFailed.size(), true, false, false);
}

// The schedule: the backup hour, and the gap since the last run. A last run in the
// future (the clock was set back) restarts the gap from now instead of running.
bool scheduledRunDue(ZK_DovraFtpSvr& server) {
    TimerBackupState& state = server.timerBackup();
    const int64_t now = nowSeconds();
    const int64_t last = state.last_run.load(std::memory_order_relaxed);
    if (last > now) {
        state.last_run.store(now, std::memory_order_relaxed);
        return false;
    }
    struct tm local;
    if (!localTimeOf(static_cast<time_t>(now), &local)) return false;
    return isBackupDue(local.tm_hour, now, last, server.settings.Backup_exectime,
                       server.settings.Backup_gaphours);
}

void runBackup(ZK_DovraFtpSvr& server, const ThreadControl& control) {
    TimerBackupState& state = server.timerBackup();
    state.busy.store(true, std::memory_order_relaxed);
    state.backup_counter.fetch_add(1, std::memory_order_relaxed);
    logBackupLine(server, "BackupThread: ready [%d] %" PRId64 "\r\n");
    saveRunTime(server, nowSeconds() - kRunStampLeadSeconds);
    const Settings& settings = server.settings;
    const BackupOptions options{settings.Backup_checktime, settings.Backup_nosyshidden,
                                settings.Backup_syncmode};
    for (int pair = 0; pair < 2 && !control.isStopping(); ++pair) {
        const BackupPair& folders = server.backupPair(pair);
        if (!folders.isSet()) continue;
        // Its failures are counted in the state's error counter.
        (void)copy_tree(folders.source, folders.destination, options, &control.stopRequest,
                        &state.counters);
    }
    if (control.isStopping()) return;
    saveRunTime(server, nowSeconds());
    logBackupLine(server, "BackupThread: done [%d] %" PRId64 "\r\n");
}

}  // namespace

void timerBackupMain(void* arg) {
    ThreadControl& control = *static_cast<ThreadControl*>(arg);
    ZK_DovraFtpSvr& server = *control.server;
    TimerBackupState& state = server.timerBackup();
    state.busy.store(false, std::memory_order_relaxed);
    control.running.store(true, std::memory_order_release);
    control.reported.store(true, std::memory_order_release);
    // The first check comes at once: a server started within the backup hour would
    // otherwise look only after the hour may have passed.
    bool first = true;
    while (!control.isStopping()) {
        if (!first) {
            (void)control.wake.waitMs(kWakeEveryMs);  // a post, a close or the period
            sleepMs(kAfterWakeMs);
        }
        first = false;
        if (control.isStopping()) break;
        state.busy.store(false, std::memory_order_relaxed);
        const bool requested = state.run_now.exchange(false, std::memory_order_acq_rel);
        if (requested || scheduledRunDue(server)) runBackup(server, control);
    }
    control.running.store(false, std::memory_order_release);
}
