/*
 * Table-driven tests pin down the text helpers: bounded copying and its three result codes,
 * counting and trimming blanks, ASCII case changes, case-blind comparison, bit rotations, and hex
 * escaping of control bytes. Each row has a label, and SCOPED_TRACE attaches it to any failure, so
 * a failing row names itself. Output buffers are filled with '#' first, so a missing terminator or
 * a stray write shows up in the compared string.
 */
#include "base/text_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CopyBounded, CutsToCapacityAndSaysSo) {
    // size is the whole capacity, terminator included. cutAtNewline makes the first CR or LF end
    // the copy, and ret is the result code the row expects.
    struct Case {
        const char* label;
        const char* src;
        size_t size;
        bool cutAtNewline;
        const char* want;
        int ret;
    };
    // In "line before the end still too long", the line "abcdef" needs 7 bytes but size 4 holds
    // only 3 characters, so "abc" is kept and kCopyCut is returned even though a newline ends the
    // line. In "line exactly fills the buffer", 3 characters plus the terminator fill 4 bytes
    // exactly, so the result is kCopyFitted.
    const Case kCases[] = {
        {"fits with its terminator", "abc", 4, false, "abc", kCopyFitted},
        {"one byte short", "abc", 3, false, "ab", kCopyCut},
        {"room for the terminator only", "abc", 1, false, "", kCopyCut},
        {"empty text, smallest buffer", "", 1, false, "", kCopyFitted},
        {"line end kept without the flag", "ab\r\ncd", 8, false, "ab\r\ncd", kCopyFitted},
        {"stops at LF", "ab\ncd", 8, true, "ab", kCopyFitted},
        {"stops at CR", "ab\rcd\n", 8, true, "ab", kCopyFitted},
        {"line before the end still too long", "abcdef\n", 4, true, "abc", kCopyCut},
        {"line exactly fills the buffer", "abc\nxyz", 4, true, "abc", kCopyFitted},
        {"leading line end", "\nabc", 4, true, "", kCopyFitted},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        char buf[16];
        std::memset(buf, '#', sizeof(buf));
        EXPECT_EQ(c.ret, copyBounded(buf, c.size, c.src, c.cutAtNewline));
        EXPECT_STREQ(c.want, buf);
    }
}

TEST(CopyBounded, SizeZeroWritesNothing) {
    char buf[4] = {'#', '#', '#', '\0'};
    // With size zero not even the terminator fits, so nothing may be written and the code is
    // kCopyNoRoom rather than kCopyCut.
    EXPECT_EQ(kCopyNoRoom, copyBounded(buf, 0, "abc", false));
    EXPECT_STREQ("###", buf);
}

TEST(CopyBounded, CopiesBytesBeyondASevenBitRange) {
    // The literal is split because a hex escape would otherwise take the following 'b' as another
    // hex digit. The explicit length 4 keeps exactly these four bytes.
    const std::string src(
        "a\xE4\xFF"
        "b",
        4);
    char buf[8];
    // Bytes with the high bit set must neither count as a line end nor stop the copy, so the whole
    // string must come back.
    EXPECT_EQ(kCopyFitted, copyBounded(buf, sizeof(buf), src, true));
    EXPECT_EQ(src, std::string(buf));
}

TEST(TextUtil, CountLeadingSpace) {
    struct Case {
        const char* label;
        const char* s;
        size_t want;
    };
    // The mixed row has six blanks before 'x': space, tab, CR, LF, vertical tab and form feed. A
    // null pointer counts as zero.
    const Case kCases[] = {
        {"null", nullptr, 0},
        {"empty", "", 0},
        {"mixed blanks before text", " \t\r\n\v\fx y", 6},
        {"only blanks", "   ", 3},
        {"trailing blanks do not count", "x  ", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, countLeadingSpace(c.s));
    }
}

TEST(TextUtil, TrimRightInPlace) {
    struct Case {
        const char* label;
        const char* s;
        const char* want;
        bool remains;
    };
    // remains says whether any text is left after trimming. Blank-only input, empty input and a
    // null pointer all give false.
    const Case kCases[] = {
        {"line end and blanks", "abc \t\r\n", "abc", true},
        {"leading blanks stay", "  a", "  a", true},
        {"only blanks", " \r\n", "", false},
        {"empty", "", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        char buf[16];
        // The copy is needed because the function writes into its argument, and every row fits in
        // 16 bytes.
        std::strcpy(buf, c.s);
        EXPECT_EQ(c.remains, trimRightInPlace(buf));
        EXPECT_STREQ(c.want, buf);
    }
    EXPECT_FALSE(trimRightInPlace(nullptr));
}

TEST(TextUtil, TrimStringStripsBothEnds) {
    struct Case {
        const char* label;
        const char* text;
        const char* want;
    };
    // Besides the usual blanks, the set includes backspace. Both ends are stripped, while the
    // inner space stays.
    const Case kCases[] = {
        {"every character of the set", "\b\f\v \t\r\nx y\n\r\t \v\f\b", "x y"},
        {"nothing to trim", "x", "x"},
        {"only trimmable", " \b\r\n", ""},
        {"empty", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string text = c.text;
        trimString(text);
        EXPECT_EQ(c.want, text);
    }
}

TEST(TextUtil, CaseChangesTouchOnlyLetters) {
    // '@' and '[' sit just outside A..Z, '`' and '{' just outside a..z.
    char lower[] = "@AZ[`az{09\xC4";
    lowerAscii(lower);
    EXPECT_STREQ("@az[`az{09\xC4", lower);
    char upper[] = "@AZ[`az{09\xE4";
    upperInPlace(upper);
    EXPECT_STREQ("@AZ[`AZ{09\xE4", upper);
    // A null pointer is accepted by both functions; the calls only need to return.
    lowerAscii(nullptr);
    upperInPlace(nullptr);
}

TEST(TextUtil, CompareNoCaseN) {
    struct Case {
        const char* label;
        const char* a;
        const char* b;
        size_t n;
        int want;
    };
    // The function must return exactly -1, 0 or 1, not a byte difference. In "shorter text is
    // less", index 2 compares the terminator with 'c'. In "folds to lower case", '[' sorts below
    // 'a' but above 'A', so -1 proves both sides are folded to lower case.
    const Case kCases[] = {
        {"equal but for case", "RETR", "retr", 4, 0}, {"difference beyond n", "ABC", "abd", 2, 0},
        {"difference within n", "ABC", "abd", 3, -1}, {"greater", "b", "A", 1, 1},
        {"shorter text is less", "ab", "ABC", 3, -1}, {"both end before n", "abc", "ABC", 10, 0},
        {"folds to lower case", "[", "a", 1, -1},     {"zero bytes", "a", "b", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, compareNoCaseN(c.a, c.b, c.n));
    }
}

TEST(TextUtil, RotationsTakeTheCountModuloTheWidth) {
    // Both the top and the bottom bits are set, so a one-step rotation shows wrapping at each end:
    // rotl64 by 1 gives 0x3.
    constexpr uint64_t v64 = 0x8000000000000001ull;
    constexpr uint32_t v32 = 0x80000001u;
    struct Case {
        const char* label;
        // The 32-bit results are widened to uint64_t, so one table holds both widths.
        uint64_t got, want;
    };
    // Counts of the full width or more are taken modulo the width: 68 mod 64 = 4 shifts 0x1234 to
    // 0x12340.
    const Case kCases[] = {
        {"rotl64 by 1 wraps the top bit", rotl64(v64, 1), 0x3ull},
        {"rotr64 by 1 wraps the low bit", rotr64(v64, 1), 0xC000000000000000ull},
        {"rotl64 by 0 is identity", rotl64(v64, 0), v64},
        {"rotl64 by 64 is identity", rotl64(v64, 64), v64},
        {"rotl64 by 68 is by 4", rotl64(0x1234ull, 68), 0x12340ull},
        {"rotr64 undoes rotl64", rotr64(rotl64(0x0123456789ABCDEFull, 13), 13),
         0x0123456789ABCDEFull},
        {"rotl32 by 1 wraps the top bit", rotl32(v32, 1), 0x3u},
        {"rotr32 by 1 wraps the low bit", rotr32(v32, 1), 0xC0000000u},
        {"rotr32 by 32 is identity", rotr32(v32, 32), v32},
        {"rotl32 by 36 is by 4", rotl32(0x1234u, 36), 0x12340u},
        {"rotl32 undoes rotr32", rotl32(rotr32(0xDEADBEEFu, 7), 7), 0xDEADBEEFu},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, c.got);
    }
}

// Log lines quote the client: its bytes must neither end the line nor pass for an escape.
TEST(EscapeControls, WritesControlBytesAndTheBackslashAsHex) {
    struct Case {
        const char* label;
        std::string text;
        const char* want;
    };
    // Each control byte, DEL and the backslash become \x followed by two lower-case hex digits.
    // Bytes of 0x80 and above pass unchanged, as the UTF-8 row shows.
    const Case kCases[] = {
        {"plain text stays", "USER alice", "USER alice"},
        {"empty", "", ""},
        {"LF and CR", "a\nb\rc", "a\\x0ab\\x0dc"},
        {"ESC, TAB and DEL", "\x1b[2J\t\x7f", "\\x1b[2J\\x09\\x7f"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"a backslash cannot fake an escape", "\\x0a", "\\x5cx0a"},
        {"UTF-8 stays", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, escapeControls(c.text));
    }
    std::string out = "prefix:";
    // The escaped text is added after what the string already holds; it does not replace it.
    appendEscapedControls("\n", &out);
    EXPECT_EQ("prefix:\\x0a", out);
}

}  // namespace
