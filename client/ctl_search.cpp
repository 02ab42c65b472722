/*
 * Runs a name search on a logged-in FTP connection and reads its result. runSearch sends SKEY,
 * opens an EPSV data connection to the control host, sends LIST, gathers the data with receiveAll,
 * then reads the final reply. parseSearchListing splits the gathered text into CR LF lines and
 * tries each one as a simple line, then as a Unix line. The client object is only borrowed; the
 * data socket is owned by a local ZK_Fd and closed before the final reply is read.
 */
#include "client/ctl_search.h"

#include <charconv>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "client/ctl_tree_text.h"

namespace {

constexpr int kSkeyAccepted = 202;
constexpr int kEpsvAccepted = 229;
constexpr int kListDone = 226;
constexpr int kDataWaitMs = 10000;
constexpr size_t kUnixFieldsBeforeName = 8;

bool parseHex(std::string_view text, uint64_t* out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parseDecimal(std::string_view text, uint64_t* out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits off the next blank-separated field; false when none is left.
bool nextField(std::string_view* rest, std::string_view* field) {
    const size_t start = rest->find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    const size_t end = rest->find(' ', start);
    if (end == std::string_view::npos) return false;  // a field is always followed by more
    *field = rest->substr(start, end - start);
    *rest = rest->substr(end + 1);
    return true;
}

// "%llx %d 0 |name"
bool parseSimpleLine(std::string_view line, SearchEntry* out) {
    const size_t bar = line.find(" |");
    if (bar == std::string_view::npos) return false;
    // The cut keeps the blank before " |", so the third field still has a blank after it for
    // nextField. For example, "1a 1 5f2b |a.txt" gives a 26-byte file named "a.txt".
    std::string_view rest = line.substr(0, bar + 1);
    std::string_view size, kind, time;
    uint64_t sizeValue = 0, kindValue = 0, timeValue = 0;
    if (!nextField(&rest, &size) || !nextField(&rest, &kind) || !nextField(&rest, &time) ||
        !parseHex(size, &sizeValue) || !parseDecimal(kind, &kindValue) ||
        !parseHex(time, &timeValue) || kindValue > 1) {
        return false;
    }
    out->name.assign(line.substr(bar + 2));
    out->sizeBytes = sizeValue;
    out->isDirectory = kindValue == 0;
    // An empty name after the bar fails the line, even though the entry's fields have already been
    // written.
    return !out->name.empty();
}

// "drw-rw-rw- 1 user group 0 May 10 2000 name": the name is all after the eighth field.
bool parseUnixLine(std::string_view line, SearchEntry* out) {
    if (line.empty() || (line[0] != 'd' && line[0] != '-')) return false;
    std::string_view rest = line;
    std::string_view fields[kUnixFieldsBeforeName];
    for (std::string_view& field : fields) {
        if (!nextField(&rest, &field)) return false;
    }
    uint64_t size = 0;
    // fields[4] is the size column. The name may hold blanks, since it is all the text left after
    // the eighth field.
    if (!parseDecimal(fields[4], &size) || rest.empty()) return false;
    out->name.assign(rest);
    out->sizeBytes = size;
    out->isDirectory = line[0] == 'd';
    return true;
}

// Reads the data connection until the server closes it.
int receiveAll(int sock, std::string* text) {
    char buffer[65536];
    for (;;) {
        bool ready = false;
        // Each wait allows 10 s of silence. A wait error gives kClientFailed; silence gives
        // kClientTimeout.
        if (!waitReadable(sock, &ready, kDataWaitMs)) return kClientFailed;
        if (!ready) return kClientTimeout;
        const int n = recvOnce(sock, buffer, sizeof(buffer), 0);
        if (n == kIoPeerClosed) return 0;
        if (n < 0) return kClientFailed;
        // The total is checked before appending, so the text never grows past
        // kMaxSearchListingBytes; going over ends the read as a bad reply.
        if (text->size() + static_cast<size_t>(n) > kMaxSearchListingBytes) return kClientBadReply;
        text->append(buffer, static_cast<size_t>(n));
    }
}

int openPassive(ZK_FtpClient& client, bool ipv6, const char* host, ZK_Fd* data, FtpReply* reply) {
    const int code = client.command("EPSV", reply);
    if (code != kEpsvAccepted) return code;
    uint16_t port = 0;
    if (!parseEpsvPort(reply->text, &port)) return kClientBadReply;
    data->reset(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
    if (!data->isValid()) return kClientFailed;
    // The data connection goes to the control connection's host on the port from EPSV. Success is
    // reported as 229, so runSearch can compare a single code.
    const int connected =
        ipv6 ? connect6(data->get(), host, port) : connect4(data->get(), host, port);
    return connected == 0 ? kEpsvAccepted : kClientFailed;
}

}  // namespace

bool parseSearchLine(std::string_view line, SearchEntry* out) {
    return parseSimpleLine(line, out) || parseUnixLine(line, out);
}

bool parseSearchListing(std::string_view text, SearchOutcome* out) {
    while (!text.empty()) {
        const size_t end = text.find("\r\n");
        if (end == std::string_view::npos) return false;  // every line ends in CR LF
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 2);
        SearchEntry entry;
        if (!parseSearchLine(line, &entry)) return false;
        if (entry.name == kSearchCutLine) {
            out->cut = true;
        } else if (entry.name != "..") {
            out->entries.push_back(std::move(entry));
        }
    }
    return true;
}

int runSearch(ZK_FtpClient& client, bool ipv6, const char* host, std::string_view text,
              std::string* listing, FtpReply* refusal) {
    int code = client.command("SKEY " + std::string(text), refusal);
    if (code != kSkeyAccepted) return code;
    ZK_Fd data;
    code = openPassive(client, ipv6, host, &data, refusal);
    if (code != kEpsvAccepted) return code;
    code = client.command("LIST", refusal);
    // A code of 200 or more means LIST was refused or ended without a data phase. A code below 100
    // cannot be a preliminary reply, so it is returned as well.
    if (code >= 200) return code;  // refused: no data comes
    if (code < 100) return code;
    const int received = receiveAll(data.get(), listing);
    data.reset();
    // The final reply is read even when the transfer failed, which keeps the control connection in
    // step. A transfer error is still returned ahead of the reply code.
    code = client.readReply(refusal);
    if (received < 0) return received;
    return code == kListDone ? kListDone : code;
}
