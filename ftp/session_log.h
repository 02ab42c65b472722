// One writer for a session's log lines: its memory log when it has one, else the
// service log. Every session log site, replies included, goes through it. The callers
// compare Log_Level themselves, as every log site does.
// Thread contract: called by the thread that owns the session.
#pragma once

struct FtpSession;

// `format` includes the line end. A line longer than the log's line area is dropped:
// a cut line would misreport what happened. Control bytes before the closing line end
// are written as "\xNN" (appendEscapedControls), wherever they came from.
void log_session_line(FtpSession& session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
