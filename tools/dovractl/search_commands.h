// The tool's search command, run on a logged-in connection: the virtual paths of the
// shared entries whose names hold a text, one per line on standard output.
// Thread contract: single-threaded tool.
#pragma once

#include "client/ZK_FtpClient.h"
#include "client/ctl_arguments.h"

// SKEY arguments.target, then the listing. Folders end in "/". When the server cut
// the listing short, a note on standard error says so (the exit status stays 0).
// Returns the process exit status.
int runSearchRequest(ZK_FtpClient& client, const CtlArguments& arguments);
