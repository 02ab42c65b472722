/*
 * Checks how the search client reads the server's replies: the data port of an extended passive
 * reply, single result lines in either the short or the long listing form, and a whole listing
 * that becomes a SearchOutcome. kSearchCutLine, from the tree text header, is the name whose line
 * marks that the server cut the results short.
 */
#include "client/ctl_search.h"

#include <gtest/gtest.h>

#include <string>

#include "client/ctl_tree_text.h"

namespace {

TEST(CtlSearch, EpsvPortOfEitherFamily) {
    struct Case {
        const char* reply;
        bool ok;
        uint16_t port;
    };
    // Either family field is accepted, |||p| or |2||p|. The port must be a decimal number from 1
    // to 65535, and a 227 reply is not read by this parser.
    const Case kCases[] = {
        {"229 Entering extend pasv mode (|||40001|)\r\n", true, 40001},
        {"229 Entering extend pasv mode (|2||65535|)\r\n", true, 65535},
        {"229 Entering extend pasv mode (|1||21|)\r\n", true, 21},
        {"229 Entering extend pasv mode (|||0|)\r\n", false, 0},
        {"229 Entering extend pasv mode (|||65536|)\r\n", false, 0},
        {"229 Entering extend pasv mode (||||)\r\n", false, 0},
        {"229 Entering extend pasv mode (|||12a|)\r\n", false, 0},
        {"227 Entering pasv mode (127,0,0,1,10,10)\r\n", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reply);
        uint16_t port = 0;
        EXPECT_EQ(c.ok, parseEpsvPort(c.reply, &port));
        if (c.ok) {
            EXPECT_EQ(c.port, port);
        }
    }
}

TEST(CtlSearch, ReadsBothLineFormats) {
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        uint64_t size;
        bool dir;
    };
    // In the short form the fields are a hex size, a kind, a third number, then ' |' and the name.
    // ff is 255, kind 0 is a folder and 1 a file, and any other kind is refused. The long form
    // reads the fifth word as a decimal size, a leading d as the folder mark, and all after the
    // year as the name, keeping double blanks. A missing name fails in either form.
    const Case kCases[] = {
        {"ff 1 0 |/music/song 1.mp3", true, "/music/song 1.mp3", 255, false},
        {"0 0 0 |/music/sub/", true, "/music/sub/", 0, true},
        {"0 1 0 |a |bar", true, "a |bar", 0, false},  // the name is all after the first " |"
        {"-rw-rw-rw- 1 user group 5368709120 May 10 2000 /b/big  name", true, "/b/big  name",
         5368709120u, false},
        {"drw-rw-rw- 1 user group 0 May 10 2000 ..", true, "..", 0, true},
        {"0 2 0 |kind two", false, "", 0, false},
        {"zz 1 0 |bad size", false, "", 0, false},
        {"0 1 0 |", false, "", 0, false},
        {"-rw-rw-rw- 1 user group x May 10 2000 name", false, "", 0, false},
        {"-rw-rw-rw- 1 user group 5 May 10 2000 ", false, "", 0, false},
        {"garbage", false, "", 0, false},
        {"", false, "", 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        SearchEntry entry;
        ASSERT_EQ(c.ok, parseSearchLine(c.line, &entry));
        if (!c.ok) continue;
        EXPECT_EQ(c.name, entry.name);
        EXPECT_EQ(c.size, entry.sizeBytes);
        EXPECT_EQ(c.dir, entry.isDirectory);
    }
}

TEST(CtlSearch, ListingDropsTheParentAndNotesTheCut) {
    SearchOutcome outcome;
    ASSERT_TRUE(
        parseSearchListing("drw-rw-rw- 1 user group 0 May 10 2000 ..\r\n"
                           "drw-rw-rw- 1 user group 0 May 10 2000 /s/d/\r\n"
                           "-rw-rw-rw- 1 user group 3 May 10 2000 /s/f\r\n"
                           "-rw-rw-rw- 1 user group 0 May 10 2000 " +
                               std::string(kSearchCutLine) + "\r\n",
                           &outcome));
    // The .. entry is left out and the cut line sets cut without becoming an entry, which leaves
    // two entries in the order sent.
    ASSERT_EQ(2u, outcome.entries.size());
    EXPECT_EQ("/s/d/", outcome.entries[0].name);
    EXPECT_EQ("/s/f", outcome.entries[1].name);
    EXPECT_TRUE(outcome.cut);

    SearchOutcome empty;
    // Empty text is an empty, uncut listing.
    EXPECT_TRUE(parseSearchListing("", &empty));
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_FALSE(empty.cut);
    SearchOutcome unterminated;
    // Text whose last line lacks its CR LF is refused.
    EXPECT_FALSE(parseSearchListing("0 1 0 |/s/f", &unterminated));
}

}  // namespace
