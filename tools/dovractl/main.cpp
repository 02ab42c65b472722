// dovractl: the companion tool of the server. It writes the enciphered and hashed
// password values of the configuration files, and speaks the server's own dialect as
// a client (logins with the SHA-256 proof, a few commands, HTTP maps of files, a name
// search, a raw command mode).
#include <cstdio>
#include <string>

#include "client/ctl_arguments.h"
#include "tools/dovractl/ctl_commands.h"

int main(int argc, char** argv) {
    CtlArguments arguments;
    std::string error;
    if (!parseCtlArguments(argc, argv, &arguments, &error)) {
        fprintf(stderr, "dovractl: %s\n%s", error.c_str(), kCtlUsage);
        return kExitUsage;
    }
    switch (arguments.command) {
        case CTL_NEWKEY:
        case CTL_ENCIPHER:
        case CTL_SHA256:
            return runSecretCommand(arguments);
        case CTL_LOGIN:
        case CTL_PWD:
        case CTL_CD:
        case CTL_RAW:
        case CTL_MAP:
        case CTL_UNMAP:
        case CTL_SEARCH:
        case CTL_STATUS:
        case CTL_INFO:
        case CTL_REPORT:
        case CTL_SNAPSHOT:
        case CTL_SESSIONS:
        case CTL_VISITORS:
        case CTL_KILL:
        case CTL_GET_TREE:
        case CTL_PUT_TREE:
        case CTL_HASH:
            return runSessionCommand(arguments);
        case CTL_NONE:
            break;
    }
    fprintf(stderr, "%s", kCtlUsage);
    return kExitUsage;
}
