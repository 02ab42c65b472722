// The path and name checks applied to every directory and name that reaches the disk:
// configured folders here, client arguments in the FTP commands. Pure text tests, no I/O.
// Thread contract: no shared state; callable from any thread.
#pragma once

#include <string_view>

// False when the path holds a parent or empty component ("../", "/..", "//", "/./"),
// with decode_check also an encoded separator ("%5c", "%2f" in either case), or any of
// the characters  " * : < > ? \ |.  True otherwise (the empty path included).
[[nodiscard]] bool path_is_safe(std::string_view path, bool decode_check);

// False for a name shorter than 2 characters, one holding "../", "/.." or a backslash,
// one with ':' as its second character (a drive letter), or one with any of  * : < > ? |
// from its third character on. True otherwise.
[[nodiscard]] bool name_is_safe(std::string_view name);
