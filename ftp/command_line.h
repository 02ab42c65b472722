// Splits the next command line out of a session's receive area. Pure: no session, no
// I/O, so the rules below can be tested and fuzzed on their own.
//
// Wire format: a line ends with CR LF. Up to 7 leading bytes that are not graphic
// (blanks, controls, bytes from 0x80) are skipped. The command word follows: 3 or 4
// bytes up to a blank or the end of the line (a NUL byte ends the line early). After a
// blank the argument starts at its first non-white byte; trailing white space is cut.
// Broken lines close the session without a reply: no CR LF within 1298 bytes, an 8th
// skipped byte, a word of fewer than 3 bytes, or a word of 5 or more.
// Thread contract: none; the caller owns the buffer.
#pragma once

#include <cstddef>
#include <string_view>

constexpr int kLineLimitBytes = 1298;  // this many bytes without CR LF close the session
constexpr int kMaxSkippedBytes = 7;    // leading non-graphic bytes tolerated
constexpr int kMinCommandBytes = 4;    // fewer buffered bytes cannot hold a command

enum LineStatus {
    LINE_READY,       // a command line: word and argument are set
    LINE_NEED_MORE,   // no CR LF yet; wait for more bytes
    LINE_NO_END,      // kLineLimitBytes or more without CR LF
    LINE_BAD_START,   // more than kMaxSkippedBytes skipped
    LINE_SHORT_WORD,  // empty line or a word of 1 or 2 bytes
    LINE_LONG_WORD,   // a word of 5 or more bytes
};

struct CommandLine {
    LineStatus status = LINE_NEED_MORE;
    int consumed = 0;           // bytes of the line including CR LF (when a line was found)
    char word[5] = {};          // upper-cased, NUL-padded to 4
    bool hasBlank = false;      // a blank followed the word, so an argument was given
    std::string_view argument;  // trimmed; NUL-terminated in the buffer; may be empty
    std::string_view text;      // the line from the word on, for the command log
};

// Looks at the first `length` bytes of `buffer` (which must hold length + 1 bytes).
// For a found line it writes NUL over the CR and after the argument, and upper-cases
// the word in place; the views point into the buffer.
CommandLine splitCommandLine(char* buffer, int length);

inline bool isLineClosing(LineStatus status) {
    return status != LINE_READY && status != LINE_NEED_MORE;
}
