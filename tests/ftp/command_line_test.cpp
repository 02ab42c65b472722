/*
 * Table-driven tests of splitCommandLine, which takes one LF-terminated command line from the
 * front of the receive area and gives it a status, and of isLineClosing, which says which statuses
 * end the session. Every case states the expected status and the number of bytes consumed. The
 * word, the argument and the blank flag are compared only for LINE_READY. The cases fix these
 * limits: at most seven non-graphic bytes may come before the word, the word must have three or
 * four letters, and 1298 bytes without a line end close the session.
 */
#include "ftp/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SplitCase {
    const char* label;
    std::string input;
    LineStatus status;
    const char* word;      // expected word when ready
    const char* argument;  // expected argument when ready
    bool hasBlank;
    // Bytes through the first LF, which even a closing line consumes in full. The value is 0 when
    // no LF has arrived, for both LINE_NEED_MORE and LINE_NO_END.
    int consumed;
};

CommandLine split(std::string& bytes) {
    bytes.push_back('\0');  // the receive area always holds a terminator after the data
    // The length passed leaves out the NUL added above, so the function sees only the input bytes
    // while any read just past them finds a terminator.
    return splitCommandLine(bytes.data(), static_cast<int>(bytes.size() - 1));
}

}  // namespace

TEST(CommandLine, SplitsFramesAndRejectsBrokenLines) {
    // A word glued to a tab or to a bare CR reads as too long. A NUL inside the word makes it too
    // short, while a NUL after a complete word ends the line at that point, though the bytes
    // consumed still run through the LF.
    const SplitCase kCases[] = {
        {"plain word", "NOOP\r\n", LINE_READY, "NOOP", "", false, 6},
        {"lower case is upper-cased", "noop\r\n", LINE_READY, "NOOP", "", false, 6},
        {"three-letter word", "CWD\r\n", LINE_READY, "CWD", "", false, 5},
        {"argument trimmed both sides", "CWD  /a b \t \r\n", LINE_READY, "CWD", "/a b", true, 14},
        {"blank but only white space", "TYPE   \r\n", LINE_READY, "TYPE", "", true, 9},
        {"only the first line is taken", "USER x\r\nPASS y\r\n", LINE_READY, "USER", "x", true, 8},
        {"three blanks skipped", "   SYST\r\n", LINE_READY, "SYST", "", false, 9},
        {"seven controls skipped", "\t\x01\x02\x03\x04\x05\x06SYST\r\n", LINE_READY, "SYST", "",
         false, 13},
        {"high bytes count as non-graphic",
         "\x80\xff"
         "SYST\r\n",
         LINE_READY, "SYST", "", false, 8},
        {"eight blanks close", "        SYST\r\n", LINE_BAD_START, "", "", false, 14},
        {"five-letter word closes", "NOOPX\r\n", LINE_LONG_WORD, "", "", false, 7},
        {"word glued to a tab closes", "NOOP\tx\r\n", LINE_LONG_WORD, "", "", false, 8},
        {"bare CR inside the line", "NOOP\rX\r\n", LINE_LONG_WORD, "", "", false, 8},
        {"two-letter word closes", "NO\r\n", LINE_SHORT_WORD, "", "", false, 4},
        {"empty line closes", "\r\n", LINE_SHORT_WORD, "", "", false, 2},
        {"blanks only close", "  \r\n", LINE_SHORT_WORD, "", "", false, 4},
        {"NUL ends the word early", std::string("NO\0P\r\n", 6), LINE_SHORT_WORD, "", "", false, 6},
        {"NUL after a word ends the line", std::string("SYST\0junk\r\n", 11), LINE_READY, "SYST",
         "", false, 11},
        {"no line end yet", "NOOP", LINE_NEED_MORE, "", "", false, 0},
        {"CR without LF yet", "NOOP\r", LINE_NEED_MORE, "", "", false, 0},
        {"1297 bytes without line end wait", std::string(1297, 'A'), LINE_NEED_MORE, "", "", false,
         0},
        {"1298 bytes without line end close", std::string(1298, 'A'), LINE_NO_END, "", "", false,
         0},
    };
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string bytes = c.input;
        const CommandLine line = split(bytes);
        EXPECT_EQ(c.status, line.status);
        EXPECT_EQ(c.consumed, line.consumed);
        // Only a ready line has a word and an argument to compare.
        if (c.status != LINE_READY) continue;
        EXPECT_STREQ(c.word, line.word);
        EXPECT_EQ(c.argument, line.argument);
        EXPECT_EQ(c.hasBlank, line.hasBlank);
        // The byte just past the argument is a NUL, so argument.data() can be passed where a C
        // string is needed.
        EXPECT_EQ('\0', line.argument.data()[line.argument.size()]);  // usable as a C string
    }
}

TEST(CommandLine, ClosingStatusesAreExactlyTheBrokenOnes) {
    // Only the four broken-line statuses close the session; a ready line and an incomplete one do
    // not.
    EXPECT_FALSE(isLineClosing(LINE_READY));
    EXPECT_FALSE(isLineClosing(LINE_NEED_MORE));
    for (LineStatus status : {LINE_NO_END, LINE_BAD_START, LINE_SHORT_WORD, LINE_LONG_WORD}) {
        EXPECT_TRUE(isLineClosing(status)) << status;
    }
}
