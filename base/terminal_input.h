// Line input for the companion tool: one line from a descriptor (standard input), read
// byte by byte so that nothing after the line is consumed, with the terminal's echo
// switched off while a secret is typed.
// Thread contract: no shared state; a descriptor is read by one thread at a time.
#pragma once

#include <cstddef>

// The descriptor of standard input, so that callers above base/ need no system header.
constexpr int kStdinFd = 0;

constexpr int kLineEnd = -1;      // end of input before any byte of a line
constexpr int kLineError = -2;    // a read failed
constexpr int kLineTooLong = -3;  // size - 1 bytes held and no line end among them

// Reads up to the next LF into buf (without the LF, and without a CR before it) and
// terminates it. Returns the line length, or one of the kLine* codes. The last line of
// the input may lack its LF.
[[nodiscard]] int readInputLine(int fd, char* buf, size_t size);

// The same with echo off when fd is a terminal: prints `prompt` to standard error, lets
// the terminal echo only the line end, and restores the terminal on every path.
[[nodiscard]] int readHiddenLine(int fd, const char* prompt, char* buf, size_t size);

// True when fd is a terminal.
bool isTerminal(int fd);
