// The tool's status commands, run on a logged-in administrator connection: status (the
// status line, one field per line), report (the same line as the server sends it),
// info (the server information report) and snapshot (a snapshot file on the server).
// Thread contract: single-threaded tool.
#pragma once

#include "client/ZK_FtpClient.h"
#include "client/ctl_arguments.h"

// Sends the command of `command` and prints its answer on standard output. Returns the
// process exit status: kExitRefused for a refusal, and for a snapshot the server could
// not write.
int runInfoRequest(ZK_FtpClient& client, CtlCommand command);
