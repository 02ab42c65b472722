// The commands of the companion tool. Each returns the process exit status.
// Thread contract: single-threaded tool.
#pragma once

#include "client/ctl_arguments.h"

constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 1;       // bad command line or unusable input
constexpr int kExitConnection = 2;  // no connection, or the login failed
constexpr int kExitRefused = 3;     // logged in, but the server refused the command
constexpr int kExitIncomplete = 4;  // a tree moved with failed files, or a digest mismatch

// newkey: writes a random Config_CipherKey into set.ini (-c). encipher and sha256: the
// password from standard input, the value on standard output.
int runSecretCommand(const CtlArguments& arguments);

// login, pwd, cd, raw, map, unmap, sessions, visitors and kill against a running server.
int runSessionCommand(const CtlArguments& arguments);
