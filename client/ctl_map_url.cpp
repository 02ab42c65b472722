/*
 * Turns server replies into map links and back. parseMapReply takes the link from a MAPF or LMPF
 * reply, parsePasaHttpPort reads the HTTP port from a login reply, mapUrl builds the browser URL,
 * and linkOfMapUrl cuts such a URL back down to its link. looksLikeLink is the shared test, so a
 * link from a reply and one recovered from a URL must pass the same rule.
 */
#include "client/ctl_map_url.h"

#include <charconv>

namespace {

constexpr uint16_t kHttpDefaultPort = 80;
constexpr uint16_t kHttpsDefaultPort = 443;
constexpr std::string_view kLinkMarker = "/fx_";
constexpr int kPasaPortField = 3;  // level, admin, fixed port, then the HTTP port

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "hex/fx_..." with printable bytes only, so that it is one command argument.
bool looksLikeLink(std::string_view link) {
    const size_t marker = link.find(kLinkMarker);
    // A marker at position 0 would mean an empty id, so it is refused like a missing marker.
    if (marker == 0 || marker == std::string_view::npos) return false;
    for (size_t i = 0; i < marker; ++i) {
        if (!isHexDigit(link[i])) return false;
    }
    for (char c : link) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    }
    return true;
}

std::string_view withoutLineEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool parseMapReply(std::string_view reply, MapReplyLink* out) {
    // Code 211 marks TLS. The link starts after the three-digit code and its blank, with any
    // trailing CR and LF removed.
    const bool https = reply.starts_with("211 ");
    if (!https && !reply.starts_with("200 ") && !reply.starts_with("201 ")) return false;
    const std::string_view link = withoutLineEnd(reply.substr(4));
    if (!looksLikeLink(link)) return false;
    out->https = https;
    out->link.assign(link);
    return true;
}

bool parsePasaHttpPort(std::string_view reply, uint16_t* port) {
    if (!reply.starts_with("230 ")) return false;
    // Only the text before the first '|' holds the numbers. With no '|', the whole rest of the
    // reply is used.
    std::string_view fields = reply.substr(4, reply.find('|') - 4);
    // Fields 0 and 1 are read as decimal, fields 2 and 3 as hexadecimal. For example, "230 3 1 0
    // 1f90 ...|addr" yields port 0x1f90 = 8080. Nothing after the fourth field is read.
    for (int field = 0; field <= kPasaPortField; ++field) {
        const size_t start = fields.find_first_not_of(' ');
        if (start == std::string_view::npos) return false;
        fields.remove_prefix(start);
        unsigned value = 0;
        const auto result = std::from_chars(fields.data(), fields.data() + fields.size(), value,
                                            field == 0 || field == 1 ? 10 : 16);
        if (result.ec != std::errc()) return false;
        fields.remove_prefix(static_cast<size_t>(result.ptr - fields.data()));
        if (field != kPasaPortField) continue;
        if (value == 0 || value > 65535) return false;
        *port = static_cast<uint16_t>(value);
    }
    return true;
}

std::string mapUrl(bool https, std::string_view host, uint16_t port, std::string_view link) {
    std::string url = https ? "https://" : "http://";
    if (host.find(':') != std::string_view::npos) {
        url += '[';
        for (char c : host) {
            if (c == '%') {
                url += "%25";
            } else {
                url += c;
            }
        }
        url += ']';
    } else {
        url += host;
    }
    // Plain HTTP on 8080 adds ":8080"; 80 for http or 443 for https adds nothing.
    if (port != (https ? kHttpsDefaultPort : kHttpDefaultPort)) url += ":" + std::to_string(port);
    url += '/';
    url += link;
    return url;
}

bool linkOfMapUrl(std::string_view text, std::string* link) {
    // With a scheme, everything up to the first '/' after the host is dropped. A URL with no path
    // is refused.
    const size_t scheme = text.find("://");
    if (scheme != std::string_view::npos) {
        text.remove_prefix(scheme + 3);
        const size_t path = text.find('/');
        if (path == std::string_view::npos) return false;
        text.remove_prefix(path);
    }
    while (text.starts_with('/')) text.remove_prefix(1);
    const size_t slash = text.find('/');
    const size_t code = text.find('_');
    std::string out;
    // In "12_ab/fx_k" the '_' at 2 comes before the '/' at 5, giving "12/fx_k". In "12/fx_k_t" the
    // first '_' follows the slash, so the text is kept whole.
    if (code != std::string_view::npos && slash != std::string_view::npos && code < slash) {
        out.assign(text.substr(0, code));
        out.append(text.substr(slash));
    } else {
        out.assign(text);
    }
    if (!looksLikeLink(out)) return false;
    *link = std::move(out);
    return true;
}
