/*
 * Runs a name search through runSearch, then parses the listing it gathered and prints one name
 * per line. A lost connection, a final code other than 226, or an unreadable listing each become
 * an error exit.
 */
#include "tools/dovractl/search_commands.h"

#include <cstdio>
#include <string>

#include "client/ctl_search.h"
#include "tools/dovractl/ctl_commands.h"

namespace {

constexpr int kSearchDone = 226;

void printWithoutCr(FILE* out, std::string_view text) {
    for (char c : text) {
        if (c != '\r') fputc(c, out);
    }
    fflush(out);
}

}  // namespace

int runSearchRequest(ZK_FtpClient& client, const CtlArguments& arguments) {
    std::string listing;
    FtpReply reply;
    const int code =
        runSearch(client, arguments.ipv6, ctlHost(arguments), arguments.target, &listing, &reply);
    if (code < 0) {
        fprintf(stderr, "dovractl: connection lost during the search\n");
        return kExitConnection;
    }
    // runSearch hands back the final reply code; anything but 226 is printed as the server's
    // refusal.
    if (code != kSearchDone) {
        printWithoutCr(stderr, reply.text);
        return kExitRefused;
    }
    SearchOutcome outcome;
    if (!parseSearchListing(listing, &outcome)) {
        fprintf(stderr, "dovractl: the server sent a listing this tool cannot read\n");
        return kExitRefused;
    }
    for (const SearchEntry& entry : outcome.entries) printf("%s\n", entry.name.c_str());
    fflush(stdout);
    // A cut listing still exits 0; only the note on standard error tells the user the list is
    // partial.
    if (outcome.cut) {
        fprintf(stderr, "dovractl: more entries match; the server listed %zu of them\n",
                outcome.entries.size());
    }
    return kExitSuccess;
}
