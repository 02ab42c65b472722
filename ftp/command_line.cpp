/*
 * Finds the first CR LF in the receive bytes, cuts the line there with a NUL, and splits it in
 * place into an upper-cased command word and a trimmed argument. When a line cannot be used, the
 * status says why. The small helpers sort single bytes into graphic, white and word-ending kinds
 * for that split.
 */
#include "ftp/command_line.h"

#include <cctype>
#include <cstring>

namespace {

bool isGraphic(unsigned char c) { return c > 0x20 && c < 0x7f; }
bool isWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The word ends at a blank or a NUL; a tab belongs to the word.
bool endsWord(unsigned char c) { return (c & 0xDF) == 0; }

// Returns the offset of the CR of the first CR LF pair, or -1. A CR with no LF after it is stepped
// over. A CR as the last byte also gives -1, so the caller waits for the LF. For example, "NOOP"
// followed by CR LF gives 4.
int findCrLf(const char* buffer, int length) {
    const char* p = buffer;
    const char* end = buffer + length;
    while (p < end) {
        const void* cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
        if (cr == nullptr) return -1;
        p = static_cast<const char*>(cr);
        if (p + 1 < end && p[1] == '\n') return static_cast<int>(p - buffer);
        ++p;
    }
    return -1;
}

}  // namespace

CommandLine splitCommandLine(char* buffer, int length) {
    CommandLine line;
    const int crAt = findCrLf(buffer, length);
    if (crAt < 0) {
        line.status = length >= kLineLimitBytes ? LINE_NO_END : LINE_NEED_MORE;
        return line;
    }
    buffer[crAt] = '\0';
    // consumed counts the CR LF as well, so that NOOP line consumes 6 bytes.
    line.consumed = crAt + 2;

    unsigned char* p = reinterpret_cast<unsigned char*>(buffer);
    int skipped = 0;
    // The skip also stops at the NUL, so an empty line or one made only of blanks leaves a word
    // length of 0 and is reported as LINE_SHORT_WORD.
    while (*p != '\0' && !isGraphic(*p)) {
        if (++skipped > kMaxSkippedBytes) {
            line.status = LINE_BAD_START;
            return line;
        }
        ++p;
    }
    char* const start = reinterpret_cast<char*>(p);
    int wordLength = 0;
    while (wordLength < 4 && !endsWord(p[wordLength])) ++wordLength;
    line.text = std::string_view(start, std::strlen(start));
    if (wordLength < 3) {
        line.status = LINE_SHORT_WORD;
        return line;
    }
    // A tab counts as part of the word, so NOOP followed by a tab and CWD followed by a tab and x
    // both stop at 4 bytes on a byte that is neither blank nor NUL, and are refused as
    // LINE_LONG_WORD.
    if (p[wordLength] != '\0' && p[wordLength] != ' ') {
        line.status = LINE_LONG_WORD;
        return line;
    }
    for (int i = 0; i < wordLength; ++i) {
        line.word[i] = static_cast<char>(std::toupper(p[i]));
        p[i] = static_cast<unsigned char>(line.word[i]);
    }
    line.hasBlank = p[wordLength] == ' ';
    unsigned char* arg = p + wordLength;
    if (line.hasBlank) {
        while (*arg != '\0' && isWhite(*arg)) ++arg;
    }
    size_t argLength = std::strlen(reinterpret_cast<char*>(arg));
    while (argLength > 0 && isWhite(arg[argLength - 1])) --argLength;
    // argLength never exceeds the string's length, so this NUL always lands inside the line.
    arg[argLength] = '\0';
    line.argument = std::string_view(reinterpret_cast<char*>(arg), argLength);
    line.status = LINE_READY;
    return line;
}
