// The session thread of one FTP slot: it does everything that may block for a session
// (the work orders the command processor hands over) and, for the lowest slots, stays
// alive between sessions to serve the next one without a thread start.
// Thread contract: started by the family's listener with the slot as its argument;
// woken only through its private System V queue (MSG_WORK, MSG_NEW_SESSION).
#pragma once

// Thread entry; `slot` is the FtpSession it serves.
void session_thread(void* slot);

// Marks the finished order: `work` = WORK_NONE under work_order_lock, then wakes the
// reader so lines that arrived meanwhile are read at once.
struct FtpSession;
void finishWorkOrder(FtpSession& session);
