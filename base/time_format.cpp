#include "base/time_format.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/text_util.h"

namespace {

constexpr std::string_view kOutOfTime = "Out of time";
constexpr std::string_view kOutOfTimeNow = "Out_of_time";
constexpr std::string_view kNoDate = "--";
// Callers of ctimeNow that pass 0 hand in the conventional 32-byte stamp buffer.
constexpr size_t kCtimeDefaultBytes = 32;
// ctime_r needs at least 26 bytes; a little more keeps odd locales' years safe.
constexpr size_t kCtimeScratchBytes = 64;

// snprintf's result clipped to what actually landed in the buffer, so callers can use
// it as a byte count.
int storedLength(int printed, size_t size) {
    if (printed < 0) return 0;
    return static_cast<size_t>(printed) < size ? printed : static_cast<int>(size - 1);
}

// Writes `text` (cut to fit) and returns what was stored.
int writeFixed(char* buf, size_t size, std::string_view text) {
    if (buf == nullptr || size == 0) return 0;
    (void)copyBounded(buf, size, text, false);  // these fixed texts may be cut
    return static_cast<int>(std::strlen(buf));
}

// The ctime_r text of `t` without its newline into buf; false when t cannot be converted.
bool ctimeText(time_t t, char* buf, size_t size, int* length) {
    char scratch[kCtimeScratchBytes];
    if (ctime_r(&t, scratch) == nullptr) return false;
    scratch[std::strcspn(scratch, "\n")] = '\0';
    *length = writeFixed(buf, size, scratch);
    return true;
}

}  // namespace

bool localTimeOf(time_t t, struct tm* out) { return localtime_r(&t, out) != nullptr; }

bool utcTimeOf(time_t t, struct tm* out) { return gmtime_r(&t, out) != nullptr; }

// Unlike formatTime, the year always comes last here; only day and month swap.
void formatNow(char* buf, bool dayFirst, char sep, size_t size) {
    if (buf == nullptr || size == 0) return;
    struct tm tm = {};
    if (!localTimeOf(time(nullptr), &tm)) {
        (void)writeFixed(buf, size, kOutOfTime);
        return;
    }
    const int first = dayFirst ? tm.tm_mday : tm.tm_mon + 1;
    const int second = dayFirst ? tm.tm_mon + 1 : tm.tm_mday;
    (void)snprintf(buf, size, "%02d:%02d:%02d%c%02d-%02d-%d", tm.tm_hour, tm.tm_min, tm.tm_sec, sep,
                   first, second, tm.tm_year + 1900);
}

void formatTime(time_t t, char* buf, bool dayFirst, char sep, size_t size) {
    if (buf == nullptr || size == 0) return;
    struct tm tm = {};
    if (!localTimeOf(t, &tm)) {
        (void)writeFixed(buf, size, kOutOfTime);
        return;
    }
    if (dayFirst) {
        (void)snprintf(buf, size, "%02d:%02d:%02d%c%02d-%02d-%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                       sep, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    } else {
        (void)snprintf(buf, size, "%02d:%02d:%02d%c%d-%02d-%02d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                       sep, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
}

int formatDate(time_t t, char* buf, size_t size, bool timeFirst) {
    if (buf == nullptr) return -1;
    if (size == 0) return 0;
    struct tm tm = {};
    if (t <= 0 || !localTimeOf(t, &tm)) return writeFixed(buf, size, kNoDate);
    const int year = tm.tm_year + 1900;
    const int month = tm.tm_mon + 1;
    const int printed = timeFirst ? snprintf(buf, size, "%d:%d:%d %d-%d-%d", tm.tm_hour, tm.tm_min,
                                             tm.tm_sec, year, month, tm.tm_mday)
                                  : snprintf(buf, size, "%d-%d-%d %d:%d:%d", year, month,
                                             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return storedLength(printed, size);
}

int ctimeNow(char* buf, size_t size) {
    int length = 0;
    if (ctimeText(time(nullptr), buf, size, &length)) return length;
    (void)writeFixed(buf, size == 0 ? kCtimeDefaultBytes : size, kOutOfTimeNow);
    return static_cast<int>(kOutOfTimeNow.size());
}

int ctimeOf(char* buf, time_t t, size_t size) {
    int length = 0;
    if (ctimeText(t, buf, size, &length)) return length;
    (void)writeFixed(buf, size, kOutOfTime);
    return static_cast<int>(kOutOfTime.size());
}

int formatLogStamp(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    struct tm tm = {};
    if (!localTimeOf(time(nullptr), &tm)) {
        buf[0] = '\0';  // a line without a stamp beats no line at all
        return 0;
    }
    const int printed = snprintf(buf, size, "%02d:%02d:%02d %d-%02d-%02d  ", tm.tm_hour, tm.tm_min,
                                 tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return storedLength(printed, size);
}
