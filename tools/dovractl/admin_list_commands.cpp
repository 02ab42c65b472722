/*
 * Runs the administration list commands on a logged-in connection. Every command goes through ask,
 * which turns a lost connection, or any reply other than 200, into an exit status and puts the
 * server's text on standard error. sessions joins the FSLS and HSLS replies into two tables,
 * visitors walks kVisitorLists in order, and kill parses the target, sends KILL and looks for the
 * server's confirmation. The tables are collected first and printed only once every command has
 * succeeded.
 */
#include "tools/dovractl/admin_list_commands.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "client/ctl_admin_tables.h"
#include "tools/dovractl/ctl_commands.h"

namespace {

// Replies end their lines with CR LF; dropping each CR leaves plain LF for the terminal.
void printWithoutCr(FILE* out, std::string_view text) {
    for (char c : text) {
        if (c != '\r') fputc(c, out);
    }
    fflush(out);
}

// Sends `line`; kExitSuccess with the reply in *reply when the server answered 200.
int ask(ZK_FtpClient& client, const std::string& line, FtpReply* reply) {
    const int code = client.command(line, reply);
    if (code < 0) {
        fprintf(stderr, "dovractl: connection lost\n");
        return kExitConnection;
    }
    // Only 200 counts; any other code, even another 2xx, is treated as a refusal.
    if (code != 200) {
        fprintf(stderr, "dovractl: %s refused: ", line.c_str());
        printWithoutCr(stderr, reply->text);
        return kExitRefused;
    }
    return kExitSuccess;
}

struct VisitorList {
    const char* word;
    const char* title;
};
// Sent and printed in this order; each word is the command sent, each title the heading of its
// table.
constexpr VisitorList kVisitorLists[] = {
    {"VFLS", "FTP logins"},
    {"VFCL", "FTP connections"},
    {"VBLS", "FTP refused and failed logins"},
    {"FDLS", "FTP downloads"},
    {"FULS", "FTP uploads"},
    {"VHLS", "HTTP connections"},
    {"WNLS", "HTTP map downloads"},
    {"WLLS", "HTTP long-time map downloads"},
    {"VFUL", "Last login of each account"},
};

}  // namespace

int runSessionsRequest(ZK_FtpClient& client) {
    FtpReply reply;
    int result = ask(client, "FSLS", &reply);
    if (result != kExitSuccess) return result;
    std::string text = sessionTable("FTP", reply.text);
    result = ask(client, "HSLS", &reply);
    if (result != kExitSuccess) return result;
    text += "\n" + sessionTable("HTTP", reply.text);
    // Printed only after both replies arrived, so a failure on HSLS leaves standard output empty.
    printf("%s", text.c_str());
    fflush(stdout);
    return kExitSuccess;
}

int runVisitorsRequest(ZK_FtpClient& client) {
    std::string text;
    for (const VisitorList& list : kVisitorLists) {
        FtpReply reply;
        const int result = ask(client, list.word, &reply);
        if (result != kExitSuccess) return result;
        // A blank line goes between tables, none before the first.
        if (!text.empty()) text += "\n";
        text += visitorTable(list.title, reply.text);
    }
    printf("%s", text.c_str());
    fflush(stdout);
    return kExitSuccess;
}

int runKillRequest(ZK_FtpClient& client, const CtlArguments& arguments) {
    int32_t slot = 0;
    bool ipv6 = false;
    if (!parseKillTarget(arguments.target, &slot, &ipv6)) {
        fprintf(stderr, "dovractl: not a session: %s (give N, v4:N or v6:N)\n",
                arguments.target.c_str());
        return kExitUsage;
    }
    FtpReply reply;
    // For example, v6:3 becomes "KILL 3 1" and v4:7 becomes "KILL 7 0".
    const int result = ask(client, "KILL " + std::to_string(slot) + (ipv6 ? " 1" : " 0"), &reply);
    if (result != kExitSuccess) return result;
    const char* name = ipv6 ? "v6" : "v4";
    // A 200 reply alone does not mean a session ended; only the [Yes] marker does.
    if (reply.text.find("[Yes]") == std::string::npos) {
        fprintf(stderr, "dovractl: no live session in slot %s:%d\n", name, slot);
        return kExitRefused;
    }
    printf("killed session %s:%d\n", name, slot);
    fflush(stdout);
    return kExitSuccess;
}
