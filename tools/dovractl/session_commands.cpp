// The commands that log in to a running server: the SHA-256 proof unless --plain asks
// for the password itself, then one command or the raw mode, then QUIT. map logs in
// with PASA instead, whose reply names the HTTP port the link needs.

#include <cstdio>
#include <string>

#include "base/terminal_input.h"
#include "client/ZK_FtpClient.h"
#include "client/client_login.h"
#include "tools/dovractl/admin_list_commands.h"
#include "tools/dovractl/ctl_commands.h"
#include "tools/dovractl/info_commands.h"
#include "tools/dovractl/map_commands.h"
#include "tools/dovractl/password_input.h"
#include "tools/dovractl/search_commands.h"
#include "tools/dovractl/tree_commands.h"

namespace {

constexpr size_t kRawLineBytes = 1400;  // longer than any line the server accepts

// Replies travel with CR LF; a terminal wants LF.
void printReply(FILE* out, const FtpReply& reply) {
    for (char c : reply.text) {
        if (c != '\r') fputc(c, out);
    }
    fflush(out);
}

bool isPositive(int code) { return code >= 200 && code < 400; }

// A preliminary reply (1xx) is followed by the final one.
int readFinalReply(ZK_FtpClient& client, int code, FtpReply* reply) {
    while (code >= 100 && code < 200) {
        printReply(stdout, *reply);
        code = client.readReply(reply);
    }
    return code;
}

int sendAndPrint(ZK_FtpClient& client, const std::string& line) {
    FtpReply reply;
    int code = client.command(line, &reply);
    code = readFinalReply(client, code, &reply);
    if (code < 0) {
        fprintf(stderr, "dovractl: connection lost\n");
        return kExitConnection;
    }
    printReply(stdout, reply);
    return isPositive(code) ? kExitSuccess : kExitRefused;
}

// Sends each line of standard input and prints its reply, until the input ends or
// the server closes. Empty lines are skipped: the server ends a session on one.
int runRaw(ZK_FtpClient& client) {
    char line[kRawLineBytes];
    for (;;) {
        const int length = readInputLine(kStdinFd, line, sizeof(line));
        if (length == kLineEnd) return kExitSuccess;
        if (length < 0) {
            fprintf(stderr, "dovractl: cannot read the command line\n");
            return kExitUsage;
        }
        if (length == 0) continue;
        if (sendAndPrint(client, line) == kExitConnection) return kExitConnection;
    }
}

LoginMethod loginMethodOf(const CtlArguments& arguments) {
    if (arguments.plain) return LOGIN_PASS_PLAIN;
    return arguments.command == CTL_MAP ? LOGIN_PASA : LOGIN_PASS_SHA256;
}

// Connects and logs in; the 230 reply is left in *reply.
int connectAndLogin(const CtlArguments& arguments, std::string_view password, ZK_FtpClient& client,
                    FtpReply& reply) {
    const int greeting =
        client.connectTo(arguments.ipv6, ctlHost(arguments), arguments.port, &reply);
    if (greeting < 0) {
        fprintf(stderr, "dovractl: cannot connect to %s port %u\n", ctlHost(arguments),
                arguments.port);
        return kExitConnection;
    }
    if (!isPositive(greeting)) {
        printReply(stderr, reply);
        return kExitConnection;
    }
    LoginRequest request;
    request.user = arguments.user;
    request.password = password;
    request.method = loginMethodOf(arguments);
    const int code = loginTo(client, request, nullptr, &reply);
    if (code != 230) {
        if (code < 0) fprintf(stderr, "dovractl: the login did not complete\n");
        printReply(stderr, reply);
        return kExitConnection;
    }
    if (arguments.command == CTL_LOGIN) printReply(stdout, reply);
    return kExitSuccess;
}

}  // namespace

int runSessionCommand(const CtlArguments& arguments) {
    ZK_FtpClient client;
    FtpReply loginReply;
    {
        ZK_PasswordBuffer password;
        if (!password.read(true)) return kExitUsage;
        const int login = connectAndLogin(arguments, password.view(), client, loginReply);
        if (login != kExitSuccess) return login;
    }
    int result = kExitSuccess;
    switch (arguments.command) {
        case CTL_PWD:
            result = sendAndPrint(client, "PWD");
            break;
        case CTL_CD:
            result = sendAndPrint(client, "CWD " + arguments.directory);
            if (result == kExitSuccess) result = sendAndPrint(client, "PWD");
            break;
        case CTL_RAW:
            result = runRaw(client);
            break;
        case CTL_MAP:
            result = runMapRequest(client, arguments, loginReply.text);
            break;
        case CTL_UNMAP:
            result = runUnmapRequest(client, arguments);
            break;
        case CTL_SEARCH:
            result = runSearchRequest(client, arguments);
            break;
        case CTL_STATUS:
        case CTL_INFO:
        case CTL_REPORT:
        case CTL_SNAPSHOT:
            result = runInfoRequest(client, arguments.command);
            break;
        case CTL_SESSIONS:
            result = runSessionsRequest(client);
            break;
        case CTL_VISITORS:
            result = runVisitorsRequest(client);
            break;
        case CTL_KILL:
            result = runKillRequest(client, arguments);
            break;
        case CTL_GET_TREE:
            result = runGetTree(client, arguments);
            break;
        case CTL_PUT_TREE:
            result = runPutTree(client, arguments);
            break;
        case CTL_HASH:
            result = runHashRequest(client, arguments);
            break;
        default:
            break;
    }
    if (client.isOpen()) {
        FtpReply reply;
        (void)client.command("QUIT", &reply);  // the session ends either way
    }
    return result;
}
