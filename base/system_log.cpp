/*
 * Thin wrappers over openlog, vsyslog at LOG_INFO and closelog; LOG_ODELAY defers connecting to
 * the log until the first message.
 */
#include "base/system_log.h"

#include <stdarg.h>
#include <syslog.h>

void systemLogOpen(const char* ident) { openlog(ident, LOG_PID | LOG_CONS | LOG_ODELAY, LOG_USER); }

void systemLogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(LOG_INFO, format, args);
    va_end(args);
}

void systemLogClose() { closelog(); }
