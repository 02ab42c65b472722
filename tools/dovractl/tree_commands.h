// The tool's joint-transfer and digest commands, run on a logged-in connection:
// get-tree and put-tree move a whole folder tree with one joint data connection per
// folder (passive, plain); hash prints the server's SHA-256 of a file (F256).
// Thread contract: single-threaded tool.
#pragma once

#include "client/ZK_FtpClient.h"
#include "client/ctl_arguments.h"

// Each returns the process exit status: kExitIncomplete when any file failed.
int runGetTree(ZK_FtpClient& client, const CtlArguments& arguments);
// The upload needs a backup session (the user name with its backup suffix).
int runPutTree(ZK_FtpClient& client, const CtlArguments& arguments);
// With --check, kExitIncomplete when the local file's SHA-256 differs.
int runHashRequest(ZK_FtpClient& client, const CtlArguments& arguments);
