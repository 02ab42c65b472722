// The tool's map commands, run on a logged-in connection: map prints the URL of a new
// HTTP map of a file, unmap takes a map down by its URL.
// Thread contract: single-threaded tool.
#pragma once

#include <string_view>

#include "client/ZK_FtpClient.h"
#include "client/ctl_arguments.h"

// MAPF (LMPF with --long) of arguments.target; prints the full URL on standard output.
// `loginReply` is the 230 reply of the login, which names the HTTP port unless
// --http-port does. Returns the process exit status.
int runMapRequest(ZK_FtpClient& client, const CtlArguments& arguments, std::string_view loginReply);

// RMAP of the link in arguments.target; prints the server's reply. Refused (exit status
// kExitRefused) when the server removed no map.
int runUnmapRequest(ZK_FtpClient& client, const CtlArguments& arguments);
