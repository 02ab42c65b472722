/*
 * Sends one status command (INFO, SNAP or INFM) on a logged-in connection and prints the answer. A
 * lost connection, a code outside 2xx, or a snapshot the server did not write each become a
 * failing exit status.
 */
#include "tools/dovractl/info_commands.h"

#include <cstdio>
#include <string>

#include "client/ctl_status.h"
#include "tools/dovractl/ctl_commands.h"

namespace {

void printText(FILE* out, const std::string& text) {
    for (char c : text) {
        if (c != '\r') fputc(c, out);
    }
    fflush(out);
}

const char* commandWord(CtlCommand command) {
    switch (command) {
        case CTL_INFO:
            return "INFO";
        case CTL_SNAPSHOT:
            return "SNAP";
        // Every other command, status and report among them, sends INFM; they differ only in how
        // the answer is printed.
        default:
            return "INFM";
    }
}

}  // namespace

int runInfoRequest(ZK_FtpClient& client, CtlCommand command) {
    FtpReply reply;
    const int code = client.command(commandWord(command), &reply);
    if (code < 0) {
        fprintf(stderr, "dovractl: connection lost\n");
        return kExitConnection;
    }
    if (code < 200 || code >= 300) {
        printText(stderr, reply.text);
        return kExitRefused;
    }
    if (command == CTL_STATUS) {
        // Status is reworked into readable form; report falls through and prints the line
        // unchanged.
        printText(stdout, readableStatus(reply.text));
        return kExitSuccess;
    }
    printText(stdout, reply.text);
    // SNAP answers 200 either way; only its word tells whether the file was written.
    if (command == CTL_SNAPSHOT && reply.text.find("Success") == std::string::npos) {
        return kExitRefused;
    }
    return kExitSuccess;
}
