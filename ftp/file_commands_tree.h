// The session-thread work of the file commands that act on the backup tree itself:
// MKD, ADIR, DELE, RMD (XRMD), RNAM, SETT, SIZE, SIZT and EDIR. The reader has already
// checked the session's mode and the argument (ftp/file_commands.h); each function
// reads the argument from arg_buf and sends the final reply.
// Thread contract: runs on the session's own thread while it owns the session.
#pragma once

#include <cstdint>
#include <string_view>

class ZK_DovraFtpSvr;
struct FtpSession;

// What SETT asks for: "T1 T2*name", the two times in seconds since the epoch.
struct FileTimeRequest {
    int64_t firstTime = 0;
    int64_t secondTime = 0;  // the new modification time; below 1 means now
    std::string_view name;   // trimmed of blanks; points into the argument
};
// Parses a SETT argument. Returns the reply that refuses it ("" when it is well
// formed); `nameRefused` tells the caller that the refusal is about the name.
std::string_view parseFileTimes(std::string_view argument, FileTimeRequest* out, bool* nameRefused);

void makeDirectoryWork(FtpSession& session, bool withSubfolders);                // MKD, ADIR
void deleteFileWork(FtpSession& session);                                        // DELE
void removeDirectoryWork(FtpSession& session);                                   // RMD, XRMD
void renameWork(FtpSession& session);                                            // RNAM
void setFileTimesWork(FtpSession& session);                                      // SETT
void fileSizeWork(ZK_DovraFtpSvr& server, FtpSession& session, bool withTimes);  // SIZE, SIZT
void folderExistsWork(ZK_DovraFtpSvr& server, FtpSession& session);              // EDIR
