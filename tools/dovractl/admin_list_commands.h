// The tool's administration lists, run on a logged-in administrator's connection:
// sessions (the FTP and HTTP session lists), visitors (every visitor list and the last
// login of each account) and kill (ends one session by its slot).
// Thread contract: single-threaded tool.
#pragma once

#include "client/ZK_FtpClient.h"
#include "client/ctl_arguments.h"

// Each prints its tables on standard output and returns the process exit status;
// a refusal by the server is printed on standard error (kExitRefused).
int runSessionsRequest(ZK_FtpClient& client);
int runVisitorsRequest(ZK_FtpClient& client);
// KILL of arguments.target ("N", "v4:N" or "v6:N"); refused when the slot held no live
// session.
int runKillRequest(ZK_FtpClient& client, const CtlArguments& arguments);
