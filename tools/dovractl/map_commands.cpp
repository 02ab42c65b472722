/*
 * Maps and unmaps files on a logged-in connection. runMapRequest finds the HTTP port, sends MAPF
 * or LMPF, parses the link from the reply and prints the URL built from the host, the port and the
 * link. runUnmapRequest takes the link out of a URL and sends RMAP.
 */
#include "tools/dovractl/map_commands.h"

#include <cstdio>
#include <string>

#include "client/ctl_map_url.h"
#include "tools/dovractl/ctl_commands.h"

namespace {

void printWithoutCr(FILE* out, std::string_view text) {
    for (char c : text) {
        if (c != '\r') fputc(c, out);
    }
    fflush(out);
}

}  // namespace

int runMapRequest(ZK_FtpClient& client, const CtlArguments& arguments,
                  std::string_view loginReply) {
    uint16_t httpPort = arguments.httpPort;
    // An explicit --http-port wins; only a port of 0 falls back to the one the login reply named.
    if (httpPort == 0 && !parsePasaHttpPort(loginReply, &httpPort)) {
        fprintf(stderr, "dovractl: the server announced no HTTP port; give --http-port\n");
        return kExitRefused;
    }
    FtpReply reply;
    // --long selects LMPF; the target is sent as given.
    const std::string line = (arguments.longTime ? "LMPF " : "MAPF ") + arguments.target;
    const int code = client.command(line, &reply);
    if (code < 0) {
        fprintf(stderr, "dovractl: connection lost\n");
        return kExitConnection;
    }
    MapReplyLink link;
    // Whatever the code, a reply that holds no link is printed as the refusal.
    if (!parseMapReply(reply.text, &link)) {
        printWithoutCr(stderr, reply.text);
        return kExitRefused;
    }
    const std::string url = mapUrl(link.https, ctlHost(arguments), httpPort, link.link);
    printf("%s\n", url.c_str());
    fflush(stdout);
    return kExitSuccess;
}

int runUnmapRequest(ZK_FtpClient& client, const CtlArguments& arguments) {
    std::string link;
    // Rejected before anything goes to the server, so this is a usage error rather than a refusal.
    if (!linkOfMapUrl(arguments.target, &link)) {
        fprintf(stderr, "dovractl: not a map URL or link: %s\n", arguments.target.c_str());
        return kExitUsage;
    }
    FtpReply reply;
    const int code = client.command("RMAP " + link, &reply);
    if (code < 0) {
        fprintf(stderr, "dovractl: connection lost\n");
        return kExitConnection;
    }
    printWithoutCr(stdout, reply.text);
    // "200 Command done(0)": nothing matched, or the map belongs to another address.
    const bool removed = code == 200 && reply.text.find("done(0)") == std::string::npos;
    return removed ? kExitSuccess : kExitRefused;
}
