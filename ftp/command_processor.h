// The command processor of one address family: takes the complete lines out of each
// idle session's receive area, maps the word to its code, applies the gate and either
// answers at once or hands the command to the session's thread as a work order.
// Thread contract: runs only on the family's reader thread, and only on sessions whose
// `work` is WORK_NONE (the reader owns them then).
#pragma once

#include <string_view>

#include "ftp/FtpSession.h"

class ZK_DovraFtpSvr;

// One command about to run, with what its handler needs.
struct CommandContext {
    ZK_DovraFtpSvr& server;
    FtpSession& session;
    int code;
    std::string_view argument;  // trimmed, NUL-terminated in place; may be empty
    bool hasBlank;              // a blank followed the word
    char* replyArea;            // kReplyBufBytes for formatted replies
    int lineBytes = 0;          // the command line in recv_buf, CR LF included
};

// Processes every complete line of every eligible slot of the family; returns the
// number of lines processed.
int command_processor(ZK_DovraFtpSvr& server, int family);

// Processes the complete lines of one session until it needs more bytes, posts a work
// order, or is closed. `replyArea` holds kReplyBufBytes. Returns the lines processed.
int processSessionLines(ZK_DovraFtpSvr& server, FtpSession& session, char* replyArea);

// Hands `order` to the session thread: under work_order_lock `work` = order, then
// MSG_WORK to its queue. For WORK_COMMAND and WORK_BOARD the argument is copied into
// arg_buf first
// (emptied when none; refused above kArgBufBytes - 1). False, with `kill` set, when
// the message could not be queued or the argument does not fit.
bool post_work(FtpSession& session, WorkOrder order, std::string_view argument);

// Closes the session without a reply: `kill` and SESSION_CLOSING under the state lock.
void closeSession(FtpSession& session);
