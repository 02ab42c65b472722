/*
 * Checks the helpers behind map and unmap. They read the link out of a map reply, read the HTTP
 * port out of the non-plain login reply, build a browser URL from scheme, host, port and link, and
 * take the link back out of whatever a user pastes. Accepted links here have the shape
 * first-part/fx_ name, with or without an extension, and the URL builder and the link reader are
 * meant to round-trip that shape.
 */
#include "client/ctl_map_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CtlMapUrl, ReadsTheLinkOfAMapReply) {
    struct Case {
        const char* label;
        const char* reply;
        bool ok;
        bool https;
        const char* link;
    };
    // The reply code picks the scheme: 200 and 201 give an HTTP link and 211 an HTTPS one. A
    // refusal, an encoded reply, a link missing its first part and a link with a blank inside all
    // give false.
    const Case kCases[] = {
        {"plain HTTP", "200 1a2b/fx_ffee_99.mp4\r\n", true, false, "1a2b/fx_ffee_99.mp4"},
        {"no extension", "201 1a2b/fx_ffee_99\r\n", true, false, "1a2b/fx_ffee_99"},
        {"over TLS", "211 1a2b/fx_ffee_99.mkv\r\n", true, true, "1a2b/fx_ffee_99.mkv"},
        {"refusal", "505 File not exist\r\n", false, false, ""},
        {"Base64 reply of MAPX", "200 MWEyYi9meF9mZmVlXzk5Lm1wNA0K\r\n", false, false, ""},
        {"link without its first number", "200 /fx_1_2.mp4\r\n", false, false, ""},
        {"blank inside", "200 1a/fx_1_2 x.mp4\r\n", false, false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        MapReplyLink link;
        EXPECT_EQ(c.ok, parseMapReply(c.reply, &link));
        if (!c.ok) continue;
        EXPECT_EQ(c.https, link.https);
        EXPECT_EQ(c.link, link.link);
    }
}

TEST(CtlMapUrl, TakesTheHttpPortFromThePasaLoginReply) {
    struct Case {
        const char* label;
        const char* reply;
        bool ok;
        uint16_t port;
    };
    // The fourth number after 230 is the HTTP port in hexadecimal, so 1f90 is 8080. A value of 0
    // means no HTTP port is set, and 10000 is 65536, too large for a port. A reply cut before that
    // field, or a plain login reply, also gives false.
    const Case kCases[] = {
        {"port in hexadecimal", "230 9 1 7d1 1f90 2 0 1 0|127.0.0.1\r\n", true, 8080},
        {"no HTTP port configured", "230 9 1 7d1 0 2 0 1 0|127.0.0.1\r\n", false, 0},
        {"plain login reply", "230 Login OK (1)\r\n", false, 0},
        {"cut short", "230 9 1 7d1\r\n", false, 0},
        {"port too large", "230 9 1 7d1 10000 2 0 1 0|::1\r\n", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        uint16_t port = 0;
        EXPECT_EQ(c.ok, parsePasaHttpPort(c.reply, &port));
        if (c.ok) {
            EXPECT_EQ(c.port, port);
        }
    }
}

TEST(CtlMapUrl, BuildsAUrlABrowserTakes) {
    // IPv6 hosts go in brackets, and their % zone mark is written as %25 so a browser reads it.
    // The port is left out when it is the scheme's default: 80 for http and 443 for https.
    EXPECT_EQ("http://127.0.0.1:8080/1/fx_2_3.mp4",
              mapUrl(false, "127.0.0.1", 8080, "1/fx_2_3.mp4"));
    EXPECT_EQ("https://[::1]:8443/1/fx_2_3", mapUrl(true, "::1", 8443, "1/fx_2_3"));
    EXPECT_EQ("http://[fe80::1%25eth0]:81/1/fx_2_3", mapUrl(false, "fe80::1%eth0", 81, "1/fx_2_3"));
    // Default ports are left out.
    EXPECT_EQ("http://files.example/1/fx_2_3", mapUrl(false, "files.example", 80, "1/fx_2_3"));
    EXPECT_EQ("https://files.example/1/fx_2_3", mapUrl(true, "files.example", 443, "1/fx_2_3"));
}

TEST(CtlMapUrl, FindsTheLinkInAUrl) {
    struct Case {
        const char* label;
        const char* text;
        bool ok;
        const char* link;
    };
    // The link is taken from the tail of a bare link, a request path or a full URL. An _ part
    // after the first number, named an access code here, is dropped. Host-only text, a path that
    // is not a link and empty text are refused. Text holding CR LF is refused too, since it would
    // add a second command line once sent.
    const Case kCases[] = {
        {"the link itself", "1a/fx_2b_3c.mp4", true, "1a/fx_2b_3c.mp4"},
        {"request path", "/1a/fx_2b_3c.mp4", true, "1a/fx_2b_3c.mp4"},
        {"full URL", "http://127.0.0.1:8080/1a/fx_2b_3c.mp4", true, "1a/fx_2b_3c.mp4"},
        {"IPv6 URL over TLS", "https://[::1]:8443/1a/fx_2b_3c", true, "1a/fx_2b_3c"},
        {"access code dropped", "http://h/1a_0123456789/fx_2b_3c.mp4", true, "1a/fx_2b_3c.mp4"},
        {"host only", "http://127.0.0.1:8080", false, ""},
        {"not a link", "http://h/index.html", false, ""},
        {"empty", "", false, ""},
        {"line break smuggled in", "1a/fx_2b_3c\r\nDELE x", false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string link;
        EXPECT_EQ(c.ok, linkOfMapUrl(c.text, &link));
        if (c.ok) {
            EXPECT_EQ(c.link, link);
        }
    }
}

}  // namespace
