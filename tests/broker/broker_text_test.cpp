/*
 * Checks the broker's text helpers with no sockets involved: parsing a client's identification
 * line, comparing keys ignoring letter case, building the fixed-width status reply, formatting
 * addresses and scrubbing bytes for the log, and correcting out-of-range configuration. Each test
 * runs a table, and SCOPED_TRACE tags every row so a failure names its case.
 */
#include "broker/broker_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "broker/ZK_EFtpCon.h"

namespace {

constexpr char kKey[] = "5f4dcc3b5aa765d61d8327deb882cf99";

// The line is eight hex digits, a blank, the 32-byte key and an ending. The index counts only when
// those eight bytes are all hex digits. The key bytes come back as received, and the ending is
// only reported, so LF LF or LF CR still parse with endsInCrLf false.
TEST(IdentLine, ParsesIndexKeyAndEndingWithoutTrustingAnyOfThem) {
    struct Case {
        const char* label;
        std::string line;
        bool crlf, parsed;
        uint32_t index;
    };
    const std::string key = kKey;
    const Case kCases[] = {
        {"a client's line", "0000003f " + key + "\r\n", true, true, 63},
        {"upper-case hex digits", "0000003F " + key + "\r\n", true, true, 63},
        {"largest index the digits hold", "ffffffff " + key + "\r\n", true, true, 0xffffffffu},
        {"ends in LF LF", "00000005 " + key + "\n\n", false, true, 5},
        {"ends in LF CR", "00000005 " + key + "\n\r", false, true, 5},
        {"0x prefix instead of digits", "0x000005 " + key + "\r\n", true, false, 0},
        {"leading blank", " 0000005 " + key + "\r\n", true, false, 0},
        {"sign", "+0000005 " + key + "\r\n", true, false, 0},
        {"NUL inside the index",
         std::string("0000\0"
                     "005 ",
                     9) +
             key + "\r\n",
         true, false, 0},
        {"only part of the line", "00000005 5f4dcc", false, true, 5},
    };
    // The last row shows the index is read even when the line stops six bytes into the key.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const IdentLine got = parseIdentLine(c.line.data(), c.line.size());
        EXPECT_EQ(c.crlf, got.endsInCrLf);
        EXPECT_EQ(c.parsed, got.indexParsed);
        EXPECT_EQ(c.index, got.index);
        // The key starts at byte 9, after eight digits and the blank. Only bytes actually present
        // are compared, at most 32: the 15-byte partial line gives min(32, 15 - 9) = 6 key bytes.
        const size_t keyBytes = c.line.size() > 9 ? std::min<size_t>(32, c.line.size() - 9) : 0;
        EXPECT_EQ(c.line.substr(9, keyBytes), std::string(got.key, keyBytes));
    }
}

TEST(IdentLine, KeysMatchIgnoringLetterCaseOnly) {
    struct Case {
        const char* label;
        const char* a;
        const char* b;
        bool equal;
    };
    const Case kCases[] = {
        {"same", kKey, kKey, true},
        {"upper against lower", "5F4DCC3B5AA765D61D8327DEB882CF99", kKey, true},
        {"last character differs", kKey, "5f4dcc3b5aa765d61d8327deb882cf98", false},
        // Bytes 0x40/0x60 and 0x5b/0x7b differ by the case bit but are not letters.
        {"@ is not `", "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@", "````````````````````````````````",
         false},
        {"[ is not {", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{",
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.equal, keysEqualNoCase(c.a, c.b));
    }
}

// The reply is "200" for plain or "234" for TLS, a blank, the code as four zero-padded lower-case
// hex digits and CR LF: 3 + 1 + 4 + 2 = 10 bytes. The buffer holds one more byte for the
// terminating NUL that strlen needs.
TEST(StatusLine, IsAlwaysTenBytesWithTheEntryCode) {
    struct Case {
        bool tls;
        uint16_t code;
        const char* want;
    };
    const Case kCases[] = {
        {false, 0x1a2b, "200 1a2b\r\n"},
        {true, 0x1a2b, "234 1a2b\r\n"},
        {false, 0, "200 0000\r\n"},
        {true, 0xffff, "234 ffff\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.want);
        char out[kStatusLineBytes + 1];
        formatStatusLine(c.tls, c.code, out);
        EXPECT_EQ(kStatusLineBytes, std::strlen(out));
        EXPECT_STREQ(c.want, out);
    }
}

// brokerAddr4 takes the address as a 32-bit number, so 0xC0A80102 prints as 192.168.1.2. The IPv6
// zero run folds to "::". Either family is bracketed before ":port".
TEST(BrokerLogText, AddressesAndLinesStayOnOneLogLine) {
    char buf[kBrokerAddressTextBytes];
    formatBrokerAddress(false, brokerAddr4(0xC0A80102u), 2021, buf, sizeof(buf));
    EXPECT_STREQ("[192.168.1.2]:2021", buf);
    Ipv6Addr v6{};
    v6[0] = 0x20;
    v6[1] = 0x01;
    v6[15] = 0x01;
    formatBrokerAddress(true, v6, 0, buf, sizeof(buf));
    EXPECT_STREQ("[2001::1]:0", buf);

    const char hostile[] =
        "ab\r\n\x01\x7f"
        "c";
    char shown[sizeof(hostile)];
    // CR, LF, 0x01 and DEL each become one blank, so the 7 input bytes give "ab", four blanks and
    // "c". Nothing left can break a log line.
    copyPrintable(hostile, sizeof(hostile) - 1, shown);
    EXPECT_STREQ("ab    c", shown);
}

TEST(BrokerConfig, CorrectsPortsAndTimeoutsOutOfRange) {
    struct Case {
        const char* label;
        uint16_t port;
        int64_t connect, wait;
        uint16_t wantPort;
        int64_t wantConnect, wantWait;
    };
    const Case kCases[] = {
        {"privileged port", 1000, 100, 310, 2020, 100, 310},
        {"1024 is still too low", 1024, 100, 310, 2020, 100, 310},
        {"port 0", 0, 100, 310, 2020, 100, 310},
        {"lowest kept values", 1025, 15, 15, 1025, 15, 15},
        {"highest kept values", 65535, 360, 600, 65535, 360, 600},
        {"one below the time-outs", 3000, 14, 14, 3000, 100, 310},
        {"one above the time-outs", 3000, 361, 601, 3000, 100, 310},
        {"negative time-outs", 3000, -1, -1, 3000, 100, 310},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        BrokerConfig given;
        given.port_v4 = c.port;
        given.port_v6 = c.port;
        given.connect_timeout = c.connect;
        given.wait_timeout = c.wait;
        const BrokerConfig got = normalizedBrokerConfig(given);
        EXPECT_EQ(c.wantPort, got.port_v4);
        EXPECT_EQ(c.wantPort, got.port_v6);
        EXPECT_EQ(c.wantConnect, got.connect_timeout);
        EXPECT_EQ(c.wantWait, got.wait_timeout);
    }
}

}  // namespace
