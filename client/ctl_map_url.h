// The text work of the tool's map commands: the link in a map reply, the HTTP port in
// the reply of a PASA login, the full URL a browser takes, and the way back from such
// a URL to the link that RMAP removes.
// Thread contract: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a MAPF or LMPF reply gives: the link ("id/fx_key_tag.ext") and whether the
// HTTP service serves it over TLS (code 211; 200 and 201 are plain HTTP).
struct MapReplyLink {
    bool https = false;
    std::string link;
};

// False for any other code, or when the text after the code is no link.
[[nodiscard]] bool parseMapReply(std::string_view reply, MapReplyLink* out);

// The HTTP port of the family from "230 level admin fixed_port http_port ...|address"
// (hexadecimal fields); false when the reply is not of that form or the port is 0.
[[nodiscard]] bool parsePasaHttpPort(std::string_view reply, uint16_t* port);

// scheme://host[:port]/link; an IPv6 address goes in brackets (its zone's "%" written
// as "%25"), and the port is left out when it is the scheme's default.
std::string mapUrl(bool https, std::string_view host, uint16_t port, std::string_view link);

// The link of a URL as mapUrl writes it, of "/link" or of the link itself. An access
// code after the first number ("id_code/fx_...") is dropped, since RMAP reads the key
// after the first "_". False when no link is left or it holds blanks or control bytes.
[[nodiscard]] bool linkOfMapUrl(std::string_view text, std::string* link);
