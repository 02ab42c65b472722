// The path and name checks applied to every directory and name that reaches the disk:
// configured folders here, client arguments in the FTP commands. Pure text tests, no I/O.
// Thread contract: no shared state; callable from any thread.
#pragma once

#include <string_view>

// False when the path holds a parent or empty component ("../", "/..", "//", "/./"),
// with decode_check also an encoded separator ("%5c", "%2f" in either case), any of
// the characters  " * : < > ? \ |,  or a control byte (below 0x20, or 0x7F). True
// otherwise (the empty path included).
[[nodiscard]] bool path_is_safe(std::string_view path, bool decode_check);

// False for a name shorter than 2 characters, one holding "../", "/.." or a backslash,
// one with ':' as its second character (a drive letter), one with any of  * : < > ? |
// from its third character on, or one holding a control byte (below 0x20, or 0x7F).
// True otherwise.
[[nodiscard]] bool name_is_safe(std::string_view name);

// The check of a single file or folder name given to a file command: false for an
// empty name, ".", a name longer than 1499 characters, one starting or ending with
// "..", one holding a control byte (below 0x20, or 0x7F) or any of  " * / : < > ? \ |;
// with decode_check also for an
// encoded separator ("%5c", "%2f" in either case); with check_extension, for a name of
// 5 or more characters ending in .exe, .dll, .com, .bat or .ini in any letter case.
// Any other 1-character name passes. Such a name can only stay inside its folder.
[[nodiscard]] bool file_name_ok(std::string_view name, bool check_extension, bool decode_check);
