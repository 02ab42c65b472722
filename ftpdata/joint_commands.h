// The joint transfer's commands: JKEY (the keys of the line codes), RETM and STOM (many
// files over one data connection; their reader-side checks are those of RETR and STOR)
// and TECC (a checksum speed test). The line protocol itself runs in
// ftpdata/joint_transfer.h.
// Thread contract: runJointCommand runs on the family's reader while the session is
// idle; runJointWork on the session's own thread for a WORK_COMMAND order.
#pragma once

#include <string>

struct CommandContext;
struct FtpSession;
struct RootedPath;

// Reader side of JKEY, RETM, STOM and TECC.
void runJointCommand(CommandContext& ctx);

// Session-thread side: RETM and STOM check the command's protection and the joint base
// and issue WORK_DOWNLOAD or WORK_UPLOAD; TECC runs the speed test.
void runJointWork(FtpSession& session);

// The joint base of the session: the real directory of its current folder, as the
// folder's root and the path below it. Normal sessions need a current folder below "/";
// backup sessions use their backup folder. False when it cannot be mapped, is no
// directory, or its real path is longer than 1028 characters or holds a dot step.
[[nodiscard]] bool resolve_joint_base(const FtpSession& session, RootedPath* base,
                                      std::string* realPath);
