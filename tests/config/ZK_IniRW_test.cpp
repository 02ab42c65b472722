/*
 * Exercises ZK_IniRW, an INI reader and writer, through its file on disk. Each test writes a file
 * into the per-test directory, opens it, and checks look-ups, line classes, typed getters and
 * setters, deletions, and the text written back. The `load` helper turns auto-write off, so only
 * the tests that call `write`, `close` or the destructor put anything back on disk. Most tests
 * walk a table of cases so that each rule is stated next to the input that shows it.
 */
#include "config/ZK_IniRW.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config_dir.h"

namespace {

class IniRW : public ConfigDirTest {
protected:
    // Loads `content` as the file "t.ini" into `ini`.
    void load(ZK_IniRW* ini, const std::string& content) {
        putFile("t.ini", content);
        // Without this, a test that edits `ini` and lets it go out of scope would have the
        // destructor write t.ini back. The close test shows that auto-write does this only for a
        // modified object.
        ini->setAutoWrite(false);
        (void)ini->open(at("t.ini"));
    }
};

TEST_F(IniRW, LookUpFollowsTheLineRules) {
    const std::string kFile =
        "[main]\n"
        "Lower=1\n"
        "   Indented=2\n"
        "Spaced =3\n"
        "Blanks=   4\n"
        "Twice=5\n"
        "twice=6\n"
        "#Hidden=7\n"
        ";Hidden2=8\n"
        "/Hidden3=9\n"
        "Eq=a=b=c\n"
        "Empty=\n"
        "\n"
        "[other]\n"
        "Only=10\n"
        "[MAIN]\n"
        "Second=11\n";
    // One expected look-up: `found` must agree for both `getString` and `hasKey`, and `value` is
    // compared only when the key is found.
    struct Case {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    };
    // The cases cover every line of kFile, one rule each. For example, "Spaced =3" stores the key
    // as "Spaced " with its blank, so a look-up of "Spaced" misses it. "Eq=a=b=c" splits at its
    // first "=", which gives "a=b=c".
    const Case kCases[] = {
        {"main", "Lower", true, "1"},
        {"MAIN", "LOWER", true, "1"},     // names match ignoring case
        {"main", "Indented", true, "2"},  // leading blanks of a line are removed
        {"main", "Spaced", false, ""},    // a blank before "=" defines no such key
        {"main", "Blanks", true, "4"},    // blanks after "=" belong to the value
        {"main", "twice", true, "5"},     // the first of two equal keys wins
        {"main", "Hidden", false, ""},    // comment lines never define keys
        {"main", "Hidden2", false, ""},
        {"main", "Hidden3", false, ""},
        {"main", "#Hidden", false, ""},
        {"main", "Eq", true, "a=b=c"},  // only the first "=" separates
        {"main", "Empty", false, ""},   // "key=" is not a key line
        {"main", "Only", false, ""},    // a key of the next section
        {"other", "Only", true, "10"},
        {"main", "Second", false, ""},  // a repeated section is never searched
        {"missing", "Lower", false, ""},
        {"", "Lower", false, ""},
        {"main", "", false, ""},
    };
    ZK_IniRW ini;
    load(&ini, kFile);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.section << "/" << c.key);
        std::string value;
        EXPECT_EQ(c.found, ini.getString(c.section, c.key, &value));
        EXPECT_EQ(c.found, ini.hasKey(c.section, c.key));
        if (c.found) {
            EXPECT_EQ(c.value, value);
        }
    }
}

TEST_F(IniRW, LinesAreClassifiedAndTrailingEmptyLinesDropped) {
    ZK_IniRW ini;
    // Eight lines survive. The three empty lines after "=v" are dropped at the end, while the
    // empty line between "k=v" and "x" stays because text follows it. The header keeps no CR and
    // no surrounding blanks.
    load(&ini, "  [sec]  \r\nk=v\n\nx\n#c\nplain text\n[]\n=v\n\n\n\n");
    struct Case {
        const char* text;
        uint32_t kind;
    };
    const Case kCases[] = {
        {"[sec]", kIniSection},  // blanks on both sides and the CR are gone
        {"k=v", kIniKey},       {"", kIniEmpty},
        {"x", kIniComment},  // a single character means nothing
        {"#c", kIniComment},    {"plain text", kIniOther},
        {"[]", kIniOther},  // a header needs a name
        {"=v", kIniOther},  // an "=" needs something before it
    };
    // The count is checked first, so a wrong number of lines stops the test before `lineAt` is
    // indexed with cases it has no match for.
    ASSERT_EQ(std::size(kCases), ini.lineCount());
    for (size_t i = 0; i < ini.lineCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kCases[i].text, ini.lineAt(i));
        EXPECT_EQ(kCases[i].kind, ini.kindAt(i));
    }
}

// The packed value is checked byte by byte. Byte 7 holds the length modulo 255, so 258 characters
// give 3. Characters 7 apart are XOR-folded into the same byte, which is why "abcdefgh" puts
// 'a'^'h' in byte 0. An empty name gives 0.
TEST(IniFingerprint, IgnoresCaseAndFoldsEverySeventhCharacter) {
    EXPECT_EQ(iniFingerprint("Section_Name"), iniFingerprint("sECTION_nAME"));
    EXPECT_NE(iniFingerprint("abc"), iniFingerprint("abd"));
    EXPECT_EQ(0u, iniFingerprint(""));
    // Byte 7 holds the length, byte 0 the characters at positions 0 and 7.
    const uint64_t print = iniFingerprint("abcdefgh");
    EXPECT_EQ(8u, print >> 56);
    EXPECT_EQ(static_cast<uint64_t>('a' ^ 'h'), print & 0xff);
    EXPECT_EQ(3u, iniFingerprint(std::string(258, 'x')) >> 56);  // length mod 255
}

TEST_F(IniRW, TypedGettersParseLikeScanConversions) {
    struct Case {
        const char* value;
        int asInt;
        unsigned asUnsigned;
        int64_t asInt64;
        uint64_t asUInt64;
        float asFloat;
    };
    // The default is a value no case would parse to, so getting 77 back always means the getter
    // refused the text.
    constexpr int kD = 77;  // the default passed to every getter
    // Each column is one getter. A value out of range for a type gives the default rather than a
    // clipped number. "2147483648" overflows int but fits unsigned. "-5" wraps in the unsigned
    // forms to 2^32-5 and 2^64-5. "0x10" stops at the 'x' and gives 0.
    const Case kCases[] = {
        {"42", 42, 42, 42, 42, 42.0f},
        {"   42", 42, 42, 42, 42, 42.0f},  // leading blanks skipped
        {"42abc", 42, 42, 42, 42, 42.0f},  // a numeric prefix parses
        {"+9", 9, 9, 9, 9, 9.0f},
        {"-5", -5, 4294967291u, -5, 18446744073709551611ull, -5.0f},  // unsigned forms wrap
        {"3.75", 3, 3, 3, 3, 3.75f},
        {"abc", kD, kD, kD, kD, kD},  // no digits: the default
        {"-", kD, kD, kD, kD, kD},
        {"+-3", kD, kD, kD, kD, kD},
        {"2147483648", kD, 2147483648u, 2147483648ll, 2147483648ull, 2147483648.0f},
        {"-2147483648", INT32_MIN, 2147483648u, INT32_MIN, 18446744071562067968ull, -2147483648.0f},
        {"4294967296", kD, kD, 4294967296ll, 4294967296ull, 4294967296.0f},
        {"9223372036854775808", kD, kD, kD, 9223372036854775808ull, 9223372036854775808.0f},
        {"18446744073709551616", kD, kD, kD, kD, 18446744073709551616.0f},
        {"0x10", 0, 0, 0, 0, 0.0f},  // decimal only
    };
    // Builds keys k0, k1, … in case order, so the loop below finds each case's value under "k"
    // plus its index.
    std::string file = "[n]\n";
    for (size_t i = 0; i < std::size(kCases); ++i) {
        file += "k" + std::to_string(i) + "=" + kCases[i].value + "\n";
    }
    ZK_IniRW ini;
    load(&ini, file);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        const std::string key = "k" + std::to_string(i);
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.asInt, ini.getInt("n", key, kD));
        EXPECT_EQ(c.asUnsigned, ini.getUnsigned("n", key, kD));
        EXPECT_EQ(c.asInt64, ini.getInt64("n", key, kD));
        EXPECT_EQ(c.asUInt64, ini.getUInt64("n", key, kD));
        EXPECT_FLOAT_EQ(c.asFloat, ini.getFloat("n", key, kD));
    }
    // The forms without a default give 0 for a missing key or one that does not parse.
    for (const char* key : {"k6", "absent"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(0, ini.getInt("n", key));
        EXPECT_EQ(0u, ini.getUnsigned("n", key));
        EXPECT_EQ(0, ini.getInt64("n", key));
        EXPECT_EQ(0u, ini.getUInt64("n", key));
        EXPECT_EQ(0.0f, ini.getFloat("n", key));
    }
}

TEST_F(IniRW, GetCharsRefusesWhatDoesNotFit) {
    struct Case {
        const char* key;
        int size;
        bool ok;
        const char* want;
    };
    // The fit test counts the value with its leading blanks removed but its trailing blanks still
    // there. "  abc   " becomes "abc   ", which is 6 characters plus a terminator, so it needs 7.
    // Only after the check passes are the trailing blanks cut, leaving "abc". A size of 0 or less
    // leaves the buffer unwritten.
    const Case kCases[] = {
        {"abc", 4, true, "abc"},   // fits with its terminator
        {"abc", 3, false, ""},     // one short: refused, not cut
        {"padded", 6, false, ""},  // trailing blanks count before they are cut
        {"padded", 7, true, "abc"},
        {"blanks", 2, true, ""},  // only blanks: empty and true
        {"missing", 8, false, ""},
        {"abc", 0, false, "?"},  // no room at all: the buffer is not touched
        {"abc", -1, false, "?"},
    };
    ZK_IniRW ini;
    // Keeps the trailing blanks in the loaded line. Without them, the "padded" cases could not
    // show that those blanks count toward the size.
    ini.setTrimTrailing(false);
    load(&ini, "[s]\nabc=abc\npadded=  abc   \nblanks=   \n");
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.key << " into " << c.size);
        char buf[16] = "?";
        EXPECT_EQ(c.ok, ini.getChars("s", c.key, buf, c.size));
        EXPECT_STREQ(c.want, buf);
    }
    // The buffer given to `getChars` is null. `buf` is a separate array that only confirms nothing
    // else was written.
    char buf[8] = "?";
    EXPECT_FALSE(ini.getChars("s", "abc", nullptr, 8));
    EXPECT_STREQ("?", buf);
}

TEST_F(IniRW, GetCharsDefaultKeepsTheDefaultUnlessAValueFits) {
    struct Case {
        const char* key;
        int size;
        const char* fallback;
        bool ok;
        const char* want;
    };
    // The default is copied first and cut to the buffer: "dflt" in 3 bytes gives "df". A stored
    // value replaces it only when the value fits. Too long a value returns false and leaves the
    // default in place.
    const Case kCases[] = {
        {"missing", 8, "dflt", true, "dflt"},
        {"missing", 3, "dflt", true, "df"},  // the default is cut to the buffer
        {"long", 5, "dflt", false, "dflt"},  // too long: false, default in place
        {"short", 5, "dflt", true, "ab"},
    };
    ZK_IniRW ini;
    load(&ini, "[s]\nlong=abcdefgh\nshort=ab\n");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        char buf[16] = "?";
        EXPECT_EQ(c.ok, ini.getCharsDefault("s", c.key, buf, c.size, c.fallback));
        EXPECT_STREQ(c.want, buf);
    }
}

TEST_F(IniRW, GetStringTrimsBothEnds) {
    ZK_IniRW ini;
    // Trailing trimming is off for the load, so the cut of the trailing tab and blank shows that
    // `getString` trims both ends by itself.
    ini.setTrimTrailing(false);
    load(&ini, "[s]\nk=\t two words \t\n");
    std::string value = "old";
    ASSERT_TRUE(ini.getString("s", "k", &value));
    EXPECT_EQ("two words", value);
    EXPECT_FALSE(ini.getString("s", "none", &value));
}

TEST_F(IniRW, SetPlacesKeysWhereTheSectionIs) {
    struct Case {
        const char* label;
        const char* section;
        const char* key;
        const char* value;
        const char* want;  // the written file
    };
    const char* kFile = "[a]\nx=1\n\n[b]\ny=2\n";
    // Each case changes one key in the same starting file and gives the whole text expected after
    // `write`. A replaced key takes the caller's spelling. A new key goes after the last key line
    // of its section, ahead of the blank separator. A new key in the last section goes after the
    // header, and a new section goes at the end.
    const Case kCases[] = {
        {"replace keeps the place and the caller's spelling", "A", "X", "9",
         "[a]\nX=9\n\n[b]\ny=2\n"},
        {"new key goes before the separator line", "a", "n", "3", "[a]\nx=1\nn=3\n\n[b]\ny=2\n"},
        {"new key in the last section follows its header", "b", "n", "3",
         "[a]\nx=1\n\n[b]\nn=3\ny=2\n"},
        {"missing section is added at the end", "c", "n", "3", "[a]\nx=1\n\n[b]\ny=2\n[c]\nn=3\n"},
    };
    // Each case needs a fresh object and a fresh file, since every case writes t.ini.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_IniRW ini;
        load(&ini, kFile);
        ASSERT_TRUE(ini.set(c.section, c.key, c.value));
        EXPECT_TRUE(ini.isModified());
        std::string value;
        EXPECT_TRUE(ini.getString(c.section, c.key, &value));
        EXPECT_EQ(c.value, value);
        ASSERT_TRUE(ini.write());
        EXPECT_EQ(c.want, readAll("t.ini"));
    }
}

// Section "a" has only its header, so the new key goes right after it, ahead of "[b]", instead of
// being written after b's keys.
TEST_F(IniRW, SetKeepsAnEmptySectionTogether) {
    ZK_IniRW ini;
    load(&ini, "[a]\n[b]\ny=2\n");
    ASSERT_TRUE(ini.set("a", "k", "v"));
    ASSERT_TRUE(ini.write());
    EXPECT_EQ("[a]\nk=v\n[b]\ny=2\n", readAll("t.ini"));
}

// The file is empty, so the first setter creates section "s". Each later key lands directly under
// the header, which gives the reversed order. The float is written with six decimals.
TEST_F(IniRW, TypedSettersFormatTheirValue) {
    ZK_IniRW ini;
    load(&ini, "");
    ASSERT_TRUE(ini.setInt("s", "i", -3));
    ASSERT_TRUE(ini.setUnsigned("s", "u", 4294967295u));
    ASSERT_TRUE(ini.setInt64("s", "l", INT64_MIN));
    ASSERT_TRUE(ini.setUInt64("s", "q", UINT64_MAX));
    ASSERT_TRUE(ini.setFloat("s", "f", 1.5f));
    ASSERT_TRUE(ini.write());
    // Each new key goes right after the header, so the last one set comes first.
    EXPECT_EQ(
        "[s]\nf=1.500000\nq=18446744073709551615\nl=-9223372036854775808\nu=4294967295\ni=-3\n",
        readAll("t.ini"));
}

// Each refused call would change the file's layout: a line break or NUL in a value, an "=" in a
// key, an empty name, or a value as long as the line buffer. A refusal must neither mark the
// object modified nor change the existing value.
TEST_F(IniRW, SetRefusesWhatWouldChangeTheFileLayout) {
    ZK_IniRW ini;
    load(&ini, "[s]\nk=v\n");
    EXPECT_FALSE(ini.set("s", "k", "two\nlines"));
    EXPECT_FALSE(ini.set("s", "k", std::string("nul\0byte", 8)));
    EXPECT_FALSE(ini.set("s", "k=x", "v"));
    EXPECT_FALSE(ini.set("", "k", "v"));
    EXPECT_FALSE(ini.set("s", "", "v"));
    EXPECT_FALSE(ini.set("s", "k", std::string(kIniLineBuffer, 'v')));
    EXPECT_FALSE(ini.isModified());
    std::string value;
    ASSERT_TRUE(ini.getString("s", "k", &value));
    EXPECT_EQ("v", value);
}

// Names match ignoring case, and a second delete of the same key or section returns false.
// Deleting "b" removes its header and its key, but the blank line that belonged to "a" stays.
TEST_F(IniRW, DeleteRemovesKeysAndWholeSections) {
    ZK_IniRW ini;
    load(&ini, "[a]\nx=1\ny=2\n\n[b]\nz=3\n[c]\nw=4\n");
    EXPECT_TRUE(ini.deleteKey("A", "Y"));
    EXPECT_FALSE(ini.deleteKey("a", "y"));
    EXPECT_TRUE(ini.deleteSection("b"));
    EXPECT_FALSE(ini.deleteSection("b"));
    EXPECT_FALSE(ini.hasKey("b", "z"));
    ASSERT_TRUE(ini.write());
    EXPECT_EQ("[a]\nx=1\n\n[c]\nw=4\n", readAll("t.ini"));
}

TEST_F(IniRW, CloseWritesBackOnlyModifiedFilesUnderAutoWrite) {
    // The indented key with trailing blanks and the trailing empty lines show the written form.
    // Only the cases that write lose them. The others leave kFile byte for byte.
    const std::string kFile = "[s]\n   k=1   \n\n\n";
    struct Case {
        const char* label;
        bool autoWrite;
        bool modify;
        bool leadingNewline;
        std::string want;
    };
    const Case kCases[] = {
        {"modified and autoWrite", true, true, false, "[s]\nk=2\n"},
        {"leading newline", true, true, true, "\n[s]\nk=2\n"},
        {"autoWrite cleared", false, true, false, kFile},
        {"not modified", true, false, false, kFile},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        putFile("t.ini", kFile);
        {
            ZK_IniRW ini;
            ini.setAutoWrite(c.autoWrite);
            ini.setLeadingNewline(c.leadingNewline);
            ASSERT_TRUE(ini.open(at("t.ini")));
            if (c.modify) {
                ASSERT_TRUE(ini.setInt("s", "k", 2));
            }
        }  // the destructor closes
        EXPECT_EQ(c.want, readAll("t.ini"));
    }
}

// Opening a second file writes the edited first one, then loads the second unmodified. The check
// order reads one.ini only after that second open.
TEST_F(IniRW, ReopenWritesThePreviousFileFirst) {
    putFile("one.ini", "[s]\nk=1\n");
    putFile("two.ini", "[s]\nk=2\n");
    ZK_IniRW ini;
    ASSERT_TRUE(ini.open(at("one.ini")));
    ASSERT_TRUE(ini.setInt("s", "k", 5));
    ASSERT_TRUE(ini.open(at("two.ini")));
    EXPECT_EQ(2, ini.getInt("s", "k"));
    EXPECT_FALSE(ini.isModified());
    EXPECT_EQ("[s]\nk=5\n", readAll("one.ini"));
}

// A failed open still leaves a loaded, empty object whose getters return their defaults. Because
// nothing was set, `close` writes no file.
TEST_F(IniRW, MissingFileGivesAnEmptyObject) {
    ZK_IniRW ini;
    EXPECT_FALSE(ini.open(at("absent.ini")));
    EXPECT_TRUE(ini.isLoaded());
    EXPECT_EQ(0u, ini.lineCount());
    EXPECT_EQ(7, ini.getInt("s", "k", 7));
    ini.close();
    EXPECT_FALSE(std::filesystem::exists(at("absent.ini")));  // nothing changed, nothing written
}

TEST_F(IniRW, ReadsAtMostEighteenThousandLines) {
    std::string file = "[s]\n";
    // The header plus kIniMaxLines-2 comment lines puts "last=1" on line kIniMaxLines, which is
    // the last one read. "beyond=2" is the line after it.
    for (size_t i = 1; i < kIniMaxLines - 1; ++i) file += "#\n";
    file += "last=1\nbeyond=2\n";  // lines 18000 and 18001
    ZK_IniRW ini;
    load(&ini, file);
    EXPECT_EQ(kIniMaxLines, ini.lineCount());
    EXPECT_EQ(1, ini.getInt("s", "last"));
    EXPECT_FALSE(ini.hasKey("s", "beyond"));
}

TEST_F(IniRW, LongPhysicalLineContinuesAsTheNextLine) {
    const std::string value(5000, 'v');
    ZK_IniRW ini;
    load(&ini, "[s]\nk=" + value + "\nafter=1\n");
    std::string got;
    ASSERT_TRUE(ini.getString("s", "k", &got));
    // The subtraction leaves room for a terminator and for the two characters of "k=" on the same
    // line. The characters that do not fit start a new line, which has no "=" and is classed as
    // other text.
    EXPECT_EQ(value.substr(0, kIniLineBuffer - 1 - 2), got);  // the buffer holds 3599
    ASSERT_EQ(4u, ini.lineCount());
    EXPECT_EQ(kIniOther, ini.kindAt(2));  // the rest of the line, with no "="
    EXPECT_EQ(1, ini.getInt("s", "after"));
}

TEST_F(IniRW, RandomBytesNeverBreakTheReader) {
    // Twenty seeds of growing size, each checked for the line limit, for line length, and for no
    // CR, LF or NUL left in any line. The test then checks that a set after parsing is always
    // found again by a look-up.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        ZK_IniRW ini;
        load(&ini, randomBytes(seed, 20000 + seed * 997));
        EXPECT_LE(ini.lineCount(), kIniMaxLines);
        for (size_t i = 0; i < ini.lineCount(); ++i) {
            ASSERT_LT(ini.lineAt(i).size(), kIniLineBuffer);
            ASSERT_EQ(std::string_view::npos,
                      ini.lineAt(i).find_first_of(std::string_view("\r\n\0", 3)));
        }
        char buf[32];
        (void)ini.getChars("a", "b", buf, sizeof buf);
        (void)ini.getInt("[", "=", 1);
        // Whatever the file held, an edit still lands where a look-up finds it.
        ASSERT_TRUE(ini.set("s", "k", "v"));
        std::string value;
        EXPECT_TRUE(ini.getString("s", "k", &value));
        EXPECT_EQ("v", value);
    }
}

}  // namespace
