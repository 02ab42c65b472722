/*
 * Tests loadShares, which reads lines of the form "level[:level2[:marker]]*name*directory" from a
 * text file into a ShareTable and returns the number of entries kept. The Shares fixture creates
 * music and films directories and rewrites myshare.txt for each load. It keeps one table across
 * loads, so a reload must start over. Cases cover field parsing, skipped lines, name and path
 * limits, renaming of repeated names, the special-folder marker, the kMaxShares cap, long lines
 * and random input.
 */
#include "config/shares.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config_dir.h"

namespace {

class Shares : public ConfigDirTest {
protected:
    void SetUp() override {
        ConfigDirTest::SetUp();
        putDir("music");
        putDir("films");
        // Expected paths end in "/" because the loader appends one.
        music = at("music") + "/";
        films = at("films") + "/";
    }
    int load(const std::string& body) {
        putFile("config/myshare.txt", body);
        return loadShares(at("config/myshare.txt"), &table);
    }
    std::string name(int i) const { return table.entries[i].name; }

    ShareTable table;
    std::string music;
    std::string films;
};

// True when `name` is `prefix` followed by lower-case hexadecimal digits only.
bool parseRenamed(const std::string& name, const std::string& prefix, unsigned long* counter) {
    // A bare prefix is rejected, so "MUSIC__1_" alone does not parse as counter 0.
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return false;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    *counter = std::strtoul(digits.c_str(), nullptr, 16);
    return true;
}

TEST_F(Shares, LinesGiveLevelsNameAndDirectory) {
    struct Case {
        std::string line;
        int32_t level;
        int32_t level2;
        const char* name;
    };
    // Spaces around fields and a trailing carriage return are trimmed, -3 is raised to -1 while -2
    // is kept, and a directory gets a final "/" and forward slashes, so every case yields the same
    // path.
    const Case kCases[] = {
        {"1*Music*" + music, 1, 0, "Music"},
        {"2:5*Music*" + music, 2, 5, "Music"},
        {" 3 : 4 : 7 *  Music  *  " + music + "  \r", 3, 0, "Music"},  // ":" must follow a number
        {"3:4:8888*Music*" + music, 3, 4, "Music"},
        {"-2*Music*" + music, -2, 0, "Music"},
        {"-3*Music*" + music, -1, 0, "Music"},           // below -2 means -1
        {"0*Music*" + at("music"), 0, 0, "Music"},       // a final "/" is added
        {"0*Music*" + root + "\\music", 0, 0, "Music"},  // backslashes become slashes
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        // ASSERT so that entries[0] is known to exist before it is read.
        ASSERT_EQ(1, load(c.line + "\n"));
        EXPECT_EQ(c.level, table.entries[0].level);
        EXPECT_EQ(c.level2, table.entries[0].level2);
        EXPECT_EQ(c.name, name(0));
        EXPECT_EQ(std::string(c.name).size(), table.entries[0].nameLength);
        EXPECT_EQ(music, table.entries[0].path);
    }
}

TEST_F(Shares, BadLinesAreSkippedAndTheRestStillLoads) {
    struct Case {
        const char* label;
        std::string line;
    };
    // Each bad line comes before a valid Films line, which must still load as the only entry. A
    // name must be longer than one character and not blank, must have no ':' or '?' and at most
    // 131 characters. A directory must exist, be a directory and have no ".." or "//".
    const Case kCases[] = {
        {"comment", "#1*Music*" + music},
        {"comment ;", ";1*Music*" + music},
        {"leading star", "*1*Music*" + music},
        {"one star", "1*Music " + music},
        {"no level", "x*Music*" + music},
        {"missing directory", "1*Music*" + at("absent")},
        {"a file, not a directory", "1*Music*" + at("config/myshare.txt")},
        {"parent component", "1*Music*" + at("music/../films")},
        {"doubled slash", "1*Music*" + root + "//music"},
        {"empty name", "1*  *" + music},
        {"one-letter name", "1*M*" + music},
        {"drive-like name", "1*c:music*" + music},
        {"name with ?", "1*Mu?sic*" + music},
        {"name too long", "1*" + std::string(299, 'n') + "*" + music},
        {"name too long to keep", "1*" + std::string(132, 'n') + "*" + music},
        {"empty directory", "1*Music*  "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(1, load(c.line + "\n0*Films*" + films + "\n"));
        EXPECT_EQ("Films", name(0));
    }
    // The longest name that is kept.
    ASSERT_EQ(1, load("1*" + std::string(131, 'n') + "*" + music + "\n"));
    EXPECT_EQ(131u, table.entries[0].nameLength);
}

TEST_F(Shares, DirectoryMayHaveAtMost452Characters) {
    const std::string outer = "deep/" + std::string(200, 'a') + "/";
    // Lengths count the absolute path before the "/" is appended: fits is 452 characters and over
    // is 453, whatever the root's length.
    const std::string fits = outer + std::string(452 - at(outer).size(), 'b');
    const std::string over = outer + std::string(453 - at(outer).size(), 'c');
    putDir(fits);
    putDir(over);
    ASSERT_EQ(452u, at(fits).size());
    // Over is listed first, so Fits at index 0 shows that Over was dropped, not stored after it.
    ASSERT_EQ(1, load("1*Over*" + at(over) + "\n1*Fits*" + at(fits) + "\n"));
    EXPECT_EQ("Fits", name(0));
    EXPECT_EQ(at(fits) + "/", table.entries[0].path);
}

TEST_F(Shares, RepeatedNamesAreMadeUnique) {
    // Names collide regardless of case, so MUSIC and music are renamed after Music while Films
    // keeps its own; the middle numbers 1 and 3 are the entries kept before each.
    ASSERT_EQ(4, load("1*Music*" + music + "\n1*MUSIC*" + films + "\n0*Films*" + films +
                      "\n2*music*" + music + "\n"));
    EXPECT_EQ("Music", name(0));
    EXPECT_EQ("Films", name(2));
    // "<name>__<entries kept before>_<counter in hex>", the counter growing per rename.
    unsigned long counter1 = 0;
    unsigned long counter2 = 0;
    ASSERT_TRUE(parseRenamed(name(1), "MUSIC__1_", &counter1));
    ASSERT_TRUE(parseRenamed(name(3), "music__3_", &counter2));
    EXPECT_GE(counter1, 1u);
    EXPECT_LE(counter1, 1000u);
    // Consecutive renames take consecutive counters.
    EXPECT_EQ(counter1 + 1, counter2);
    EXPECT_EQ(films, table.entries[1].path);
}

TEST_F(Shares, FirstSpecialMarkerNamesTheSpecialFolder) {
    // Two lines carry marker 8888, and only the first, Films, sets specialDir.
    ASSERT_EQ(3, load("1*Music*" + music + "\n1:0:8888*Films*" + films + "\n1:0:8888*Other*" +
                      music + "\n"));
    EXPECT_EQ(films, table.specialDir);
    ASSERT_EQ(1, load("1*Music*" + music + "\n"));
    EXPECT_STREQ("", table.specialDir);  // a reload starts over
}

TEST_F(Shares, KeepsTheFirstFiveHundred) {
    std::string body;
    // kMaxShares + 1 lines, so exactly one is over the cap and the last kept is share kMaxShares -
    // 1.
    for (int i = 0; i <= kMaxShares; ++i)
        body += "1*share" + std::to_string(i) + "*" + music + "\n";
    ASSERT_EQ(kMaxShares, load(body));
    EXPECT_EQ("share0", name(0));
    EXPECT_EQ("share" + std::to_string(kMaxShares - 1), name(kMaxShares - 1));
}

TEST_F(Shares, MissingOrOddFileGivesAnEmptyTable) {
    ASSERT_EQ(1, load("1*Music*" + music + "\n"));
    putDir("config/dir.txt");
    for (const char* path : {"config/absent.txt", "config/dir.txt"}) {
        SCOPED_TRACE(path);
        // A failed load returns 0 and leaves count 0 and entries null, even after an earlier
        // successful load.
        EXPECT_EQ(0, loadShares(at(path), &table));
        EXPECT_EQ(0, table.count);
        EXPECT_EQ(nullptr, table.entries);
    }
}

TEST_F(Shares, LongLinesAreReadInPieces) {
    // 1,999 characters per line: the rest of a longer line is a line of its own. The first
    // piece has a directory field far too long; the second is a line of its own.
    const std::string padded = "1*Music*" + music + std::string(2100, ' ') + "9*Films*" + films;
    ASSERT_EQ(1, load(padded + "\n"));
    EXPECT_EQ("Films", name(0));
    EXPECT_EQ(9, table.entries[0].level);
    // A line made only of stars gives no entry in any of its pieces.
    EXPECT_EQ(0, load(std::string(5000, '*') + "\n"));
}

TEST_F(Shares, RandomBytesNeverBreakTheLoader) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        // The valid last line ensures at least one entry; each entry must have a name shorter than
        // kShareNameSize, a matching nameLength and a path ending in "/".
        const int count = load(randomBytes(seed, 40000) + "\n1*Music*" + music + "\n");
        ASSERT_GE(count, 1);
        for (int i = 0; i < count; ++i) {
            const ShareEntry& e = table.entries[i];
            ASSERT_LT(std::strlen(e.name), kShareNameSize);
            ASSERT_EQ(std::strlen(e.name), e.nameLength);
            ASSERT_EQ('/', e.path[std::strlen(e.path) - 1]);
        }
    }
}

}  // namespace
