/*
 * Reads a line byte by byte with read(), retrying interruptions; hidden input wraps the same
 * reader in an echo-off terminal setting, then restores the saved one.
 */
#include "base/terminal_input.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

static_assert(kStdinFd == STDIN_FILENO);

bool isTerminal(int fd) { return isatty(fd) == 1; }

int readInputLine(int fd, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return kLineError;
    size_t length = 0;
    for (;;) {
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kLineError;
        if (n == 0 || c == '\n') {
            // At end of input with bytes held, they return as a last line without LF.
            if (n == 0 && length == 0) return kLineEnd;
            break;
        }
        // Keeps one byte for the NUL: with size 4, three bytes fit and a fourth returns
        // kLineTooLong.
        if (length + 1 >= size) return kLineTooLong;
        buf[length++] = c;
    }
    if (length > 0 && buf[length - 1] == '\r') --length;
    buf[length] = '\0';
    return static_cast<int>(length);
}

int readHiddenLine(int fd, const char* prompt, char* buf, size_t size) {
    termios saved;
    // A non-terminal or a failed query falls back to a plain, echoed read.
    if (!isTerminal(fd) || tcgetattr(fd, &saved) != 0) return readInputLine(fd, buf, size);
    if (prompt != nullptr) {
        (void)!write(STDERR_FILENO, prompt, strlen(prompt));  // a lost prompt changes nothing
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return kLineError;
    const int result = readInputLine(fd, buf, size);
    (void)tcsetattr(fd, TCSAFLUSH, &saved);  // nothing better to do if the terminal refuses
    return result;
}
