#include "client/ctl_status.h"

namespace {

// The labels of the status line in the order the server writes them.
constexpr std::string_view kStatusLabels[] = {
    " ftp session ", " http session ", ",fw:",       " map items:",     " Ftp ",     " Http ",
    " CPE:",         " disk warning",  " [ip time:", " Econn session:", " Debug:",   " Hash(",
    " Log:",         " Port:",         " Mem:",      " CPU:",           " Pool:",    " Record:",
    " Sub:",         " DOS[",          " Sus:",      " Joint crc:",     " Maxio:",   " ShareDir:",
    " Joint:",       " Backup:",       " Io:",       " Mime:",          " Protect:", " Fmp:",
    " Hmp:",         " Global:",       " Start:",
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == ',')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                             text.back() == ',')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string readableStatus(std::string_view reply) {
    if (reply.substr(0, 4) != "200 ") return std::string(reply);
    std::string_view rest = reply.substr(4);
    std::string out = "version: ";
    for (std::string_view label : kStatusLabels) {
        const size_t at = rest.find(label);
        if (at == std::string_view::npos) continue;  // an older server may lack a field
        out += trimmed(rest.substr(0, at));
        out += "\n";
        rest = rest.substr(at);
        // The label starts the next piece, without its leading separator.
        rest = trimmed(rest);
    }
    out += trimmed(rest);
    out += "\n";
    return out;
}
