// The system log of the process entry: ident "Dovraftpsvr", LOG_PID|LOG_CONS|LOG_ODELAY,
// facility LOG_USER, every message at LOG_INFO.
#pragma once

void systemLogOpen(const char* ident);
// printf-style message at LOG_INFO.
void systemLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void systemLogClose();
