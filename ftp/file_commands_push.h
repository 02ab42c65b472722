// The session-thread work of the file commands that reach beyond the current backup
// folder: PUSH and PCUT (a file out to the server's push folder), PRMF and PRMA
// (removals in the push folder) and RCPY (a background job for the disk job worker).
// The reader has already checked the session's mode and the argument
// (ftp/file_commands.h); each function sends the final reply.
// Thread contract: runs on the session's own thread while it owns the session. The
// copies and removals here block that thread and poll its stop_thread.
#pragma once

class ZK_DovraFtpSvr;
struct FtpSession;

void pushWork(ZK_DovraFtpSvr& server, FtpSession& session, bool move);  // PUSH, PCUT
void pushRemoveWork(ZK_DovraFtpSvr& server, FtpSession& session);       // PRMF
void pushCleanWork(ZK_DovraFtpSvr& server, FtpSession& session);        // PRMA
void remoteCopyWork(ZK_DovraFtpSvr& server, FtpSession& session);       // RCPY
