// The fixed local-time texts of logs, reports and listings. Uses the reentrant
// conversions only; callable from any thread. Buffers belong to the caller.
#pragma once

#include <cstddef>
#include <ctime>

// Local broken-down time of `t`; false when it cannot be converted.
bool localTimeOf(time_t t, struct tm* out);
// UTC broken-down time of `t`; false when it cannot be converted.
bool utcTimeOf(time_t t, struct tm* out);

// "%02d:%02d:%02d%c%02d-%02d-%d": hour, minute, second, sep, then day-month when
// dayFirst else month-day, then the year. Writes "Out of time" on failure.
void formatNow(char* buf, bool dayFirst, char sep, size_t size);

// dayFirst: "%02d:%02d:%02d%c%02d-%02d-%d" (day, month, year);
// otherwise "%02d:%02d:%02d%c%d-%02d-%02d" (year, month, day).
void formatTime(time_t t, char* buf, bool dayFirst, char sep, size_t size);

// timeFirst: "%d:%d:%d %d-%d-%d" (h m s y mo d); otherwise "%d-%d-%d %d:%d:%d".
// Returns the length; -1 for a null buffer, 0 for size 0; "--" (2) for t <= 0.
int formatDate(time_t t, char* buf, size_t size, bool timeFirst);

// ctime_r text without its newline; on failure "Out_of_time" (11).
int ctimeNow(char* buf, size_t size);
// The same for `t`; on failure "Out of time" (11).
int ctimeOf(char* buf, time_t t, size_t size);

// The log line stamp "%02d:%02d:%02d %d-%02d-%02d  " of now; returns its length.
int formatLogStamp(char* buf, size_t size);
