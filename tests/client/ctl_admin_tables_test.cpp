/*
 * Checks the helpers that turn the server's multi-line admin replies into text. Session lines are
 * parsed into rows, session and visitor replies are laid out as aligned tables, and kill targets
 * are read as a slot number plus an address family. Each test feeds literal reply text and
 * compares the exact output, so any change to padding, wording or flag names shows up here.
 */
#include "client/ctl_admin_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CtlAdminTables, ReadsSessionLines) {
    SessionRow row;
    ASSERT_TRUE(parseSessionLine(
        "200-Ipv6(3:15077) N T - N + ip:0:0:0:0:0:0:0:1 time:100:160 user: a b :42:7:1 25", &row));
    EXPECT_TRUE(row.ipv6);
    EXPECT_EQ(3, row.slot);
    EXPECT_EQ(15077u, row.serial);
    EXPECT_EQ("tls,busy,pooled", row.flags);
    EXPECT_EQ("0:0:0:0:0:0:0:1", row.peer);
    EXPECT_EQ(100, row.connected);
    EXPECT_EQ(160, row.now);
    EXPECT_EQ("a b", row.user);
    EXPECT_EQ(42, row.down);
    EXPECT_EQ(7, row.up);
    EXPECT_EQ(25, row.lastCode);

    // Each line must be refused: the closing summary line, a line missing its last code, a slot
    // that is not a number, and a line with only four marks.
    const char* kNotSessions[] = {
        "200 Ftp:160",
        "200-Ipv4(3:1) N P - - - ip:1.2.3.4 time:1:2 user: u :1:2:1",  // one number short
        "200-Ipv4(x:1) N P - - - ip:1.2.3.4 time:1:2 user: u :1:2:1 3",
        "200-Ipv4(3:1) N P - - ip:1.2.3.4 time:1:2 user: u :1:2:1 3",  // four marks
    };
    // The same row is reused for every line, so only the return value is checked here.
    for (const char* line : kNotSessions) EXPECT_FALSE(parseSessionLine(line, &row)) << line;
}

TEST(CtlAdminTables, SessionTableAlignsItsColumns) {
    // AGE is the current time minus the connect time: 130 - 100 = 30 and 130 - 90 = 40. The
    // closing 200 line only ends the list. Each column is padded to its widest cell plus two
    // blanks (v4:12 is 5 characters, so the ID column is 7 wide), and the last column is not
    // padded.
    const std::string table = sessionTable(
        "FTP",
        "200-Ipv4(0:15001) N P - - + ip:127.0.0.1 time:100:130 user: admin :0:0:1 25\r\n"
        "200-Ipv4(12:15002) K P K - - ip:127.0.0.1 time:90:130 user: * :2048:0:1 30\r\n"
        "200 Ftp:130\r\n");
    EXPECT_EQ(
        "FTP sessions: 2\n"
        "ID     SERIAL  PEER       USER   AGE(s)  DOWN  UP  STATE\n"
        "v4:0   15001   127.0.0.1  admin  30      0     0   pooled\n"
        "v4:12  15002   127.0.0.1  *      40      2048  0   killed,closing\n",
        table);
    // A reply with no session lines still prints the header line, with a count of zero and no
    // table.
    EXPECT_EQ("HTTP sessions: 0\n", sessionTable("HTTP", "200 Http:5\r\n"));
}

TEST(CtlAdminTables, VisitorTables) {
    // Two reply shapes are shown. Peer lines carry a time and a bracketed reason:hits pair.
    // Account lines put -- after the colon for an account that never logged in, which prints as
    // never in place of the other columns.
    EXPECT_EQ(
        "FTP logins:\n"
        "PEER       LAST SEEN            REASON  HITS\n"
        "127.0.0.1  10:11:12 2026-12-13  E_Pass  3\n"
        "::1        10:11:13 2026-12-13  -       1\n",
        visitorTable("FTP logins",
                     "200-Ftp: 127.0.0.1 time:10:11:12 2026-12-13 [E_Pass:3]\r\n"
                     "200-Ftp: ::1 time:10:11:13 2026-12-13 [-:1]\r\n200 Ftp l-vistor list\r\n"));
    // With no data lines the title is followed by (none).
    EXPECT_EQ("HTTP connections: (none)\n", visitorTable("HTTP connections", "200 No data\r\n"));
    EXPECT_EQ(
        "Logins:\n"
        "ACCOUNT  PEER       LAST LOGIN\n"
        "Admin    127.0.0.1  10:11:12 2026-12-13\n"
        "Proxy    never\n",
        visitorTable("Logins",
                     "200-Admin:127.0.0.1 time 10:11:12 2026-12-13\r\n200-Proxy:--\r\n"
                     "200 End.\r\n"));
}

TEST(CtlAdminTables, KillTargets) {
    struct Case {
        const char* text;
        bool ok;
        int32_t slot;
        bool ipv6;
    };
    // A bare number is an IPv4 slot, and a v4: or v6: prefix picks the family. Empty text, a
    // negative number, a prefix with no number, trailing letters and any other prefix are refused.
    const Case kCases[] = {
        {"3", true, 3, false},   {"v4:0", true, 0, false},  {"v6:62", true, 62, true},
        {"", false, 0, false},   {"-1", false, 0, false},   {"v6:", false, 0, false},
        {"3x", false, 0, false}, {"v5:3", false, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // The slot starts at -7 so that a success must overwrite it; after a failure the outputs
        // are not checked.
        int32_t slot = -7;
        bool ipv6 = false;
        EXPECT_EQ(c.ok, parseKillTarget(c.text, &slot, &ipv6));
        if (!c.ok) continue;
        EXPECT_EQ(c.slot, slot);
        EXPECT_EQ(c.ipv6, ipv6);
    }
}

}  // namespace
