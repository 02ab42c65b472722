/*
 * Reads, writes and judges the time of the last timed backup. The time file holds one line: the
 * run time in seconds, then the local time at which it was written. readBackupTime reads at most
 * 64 bytes and passes them to parseBackupTime. writeBackupTime builds the line with
 * formatBackupTime and replaces the file through a rename. isBackupDue checks the current local
 * hour and the number of whole hours since the last run against the schedule.
 */
#include "tasks/timer_backup.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "base/file_ops.h"
#include "base/time_format.h"

namespace {

constexpr int64_t kSecondsPerHour = 3600;
// The number and a little more: only the first line's number is read back.
constexpr size_t kTimeFileReadBytes = 64;

}  // namespace

int64_t parseBackupTime(std::string_view text, int64_t now) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // No digits, as in "x : ...", or a number out of range gives 0.
    if (error != std::errc() || end == text.data()) return 0;
    if (value < 0) return 0;
    // A stored 2000 read when now is 1500 gives 1500.
    return value > now ? now : value;
}

std::string formatBackupTime(int64_t lastRun, int64_t writtenAt) {
    char when[48] = "?";
    struct tm local;
    if (localTimeOf(static_cast<time_t>(writtenAt), &local)) {
        (void)snprintf(when, sizeof(when), "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec);  // always fits
    }
    char line[96];
    (void)snprintf(line, sizeof(line), "%" PRId64 " : %s\r\n", lastRun, when);  // always fits
    return line;
}

int64_t readBackupTime(const std::string& path, int64_t now) {
    FILE* file = openFile(path.c_str(), "rb");
    if (file == nullptr) return 0;
    char text[kTimeFileReadBytes];
    // The buffer holds no terminating zero; got carries its length, and an empty file gives got 0
    // and so a time of 0.
    const size_t got = readItems(text, 1, sizeof(text), file);
    (void)closeFile(file);  // read only: nothing to lose
    return parseBackupTime(std::string_view(text, got), now);
}

bool writeBackupTime(const std::string& path, int64_t lastRun, int64_t now) {
    const std::string line = formatBackupTime(lastRun, now);
    // The temporary sits next to the target, so the rename stays within one folder.
    const std::string temporary = path + ".new";
    FILE* file = openFile(temporary.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = writeItems(line.data(), 1, line.size(), file) == line.size();
    // closeFile is evaluated first, so the temporary is closed even after a short write.
    if (!closeFile(file) || !written || !renamePath(temporary.c_str(), path.c_str())) {
        (void)unlinkPath(temporary.c_str());  // ours; the old file stays as it was
        return false;
    }
    return true;
}

bool isBackupDue(int localHour, int64_t now, int64_t lastRun, int execHour, int gapHours) {
    if (localHour != execHour) return false;
    // Integer division counts whole hours: 7199 seconds is 1 hour, so a gapHours of 2 is not yet
    // due. A lastRun of 0 gives a huge gap, so the first run waits only for the hour.
    return (now - lastRun) / kSecondsPerHour >= gapHours;
}
