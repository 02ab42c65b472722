// The text of directory listings: the five line formats, the listing of the virtual
// root, the size of the text block a listing needs, and the reading of the LIST and
// NLST argument (client options, search text). Entries come in, text goes out into a
// caller's block of fixed capacity; nothing here reads a directory or a session.
// Thread contract: no shared state; every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ShareTable;

// How one listing writes its lines.
enum ListFormat : int {
    LIST_UNIX_REAL_DATE = 0,   // backup listings: real dates, ".." first
    LIST_UNIX_FIXED_DATE = 1,  // folder listings: one fixed date, ".." first
    LIST_NAMES_ONLY = 2,       // NLST: the file names alone, no directories
    LIST_MLSD = 3,             // MLSD facts
    LIST_SIMPLE = 4,           // the dialect's own format: hexadecimal size and time
};

// How the virtual root lists the shared folders.
enum RootStyle : int {
    ROOT_SLASHED = 0,  // "/name/" per line
    ROOT_SIMPLE = 1,   // the simple format without a time
    ROOT_UNIX = 2,     // the fixed-date directory line
};

// One directory read: subdirectories with their modification times and regular files
// with sizes and modification times, each pair of vectors index-aligned, in the order
// the file system returned them. Times are seconds since the epoch; sizes are bytes.
struct DirectoryScan {
    std::vector<std::string> dirs;
    std::vector<int64_t> dirMtimes;
    std::vector<std::string> files;
    std::vector<int64_t> fileSizes;
    std::vector<int64_t> fileMtimes;
};

// The largest text block a listing takes; a bigger estimate is cut to this and the
// listing ends where the block is full.
constexpr size_t kMaxListingBytes = 64u << 20;

// The format of a folder or backup listing from the session's switches, in their
// order of precedence: simple, then names only, then MLSD, then the Unix lines.
ListFormat folderListFormat(bool backupMode, bool simpleList, bool namesOnly, bool mlsd);
// The root style: "/name/" only for a names-only listing after USER, else simple or Unix.
RootStyle rootListStyle(bool userGiven, bool namesOnly, bool simpleList);

// The block size for a folder or backup listing of `scan` in `format`: the name bytes
// plus a per-line allowance, rounded down to a multiple of 1024, plus 4096; at most
// kMaxListingBytes.
size_t folderBlockBytes(ListFormat format, const DirectoryScan& scan);
// The same for the root listing of `names`; `userGiven` widens the allowance of the
// simple and Unix styles.
size_t rootBlockBytes(RootStyle style, bool userGiven, const std::vector<std::string_view>& names);

// Writes the listing of `scan` into `block` (capacity bytes) and returns its length.
// The Unix formats begin with a ".." directory line; names-only lists files only;
// every other format lists the directories, then the files. `listTimeSec` is the time
// the real-date directory lines show. Writing stops before a line that would leave
// fewer than the format's reserve free (names-only: before a line that does not fit),
// so the block is never overrun. No terminator is written.
size_t writeFolderListing(ListFormat format, const DirectoryScan& scan, int64_t listTimeSec,
                          char* block, size_t capacity);

// The names the virtual root shows to `accessLevel`: the shared folders whose level is
// not above it, in table order. A table without any folder gives three fixed entries
// that tell the user the server has none configured. The views point into `shares` or
// into constant text.
std::vector<std::string_view> rootFolderNames(const ShareTable& shares, int accessLevel);
// Writes the root listing of `names` in `style` into `block`; returns its length.
// Stops before a line that would leave fewer than the style's reserve free.
size_t writeRootListing(RootStyle style, const std::vector<std::string_view>& names, char* block,
                        size_t capacity);

// One line into `out` (room bytes, a NUL is written after it): the directory or file
// line of `format` for `name`. `timeSec` is the modification time (for a real-date
// directory line: the listing time). Returns the line length, or -1 when the line
// and its NUL do not fit or the format has no such line (names-only directories).
int formatListLine(ListFormat format, bool isDirectory, std::string_view name, int64_t sizeBytes,
                   int64_t timeSec, char* out, size_t room);

// The date part of a real-date line, " Mon DD YYYY " in UTC and in English whatever
// the locale; -1 when it does not fit into `room` with its NUL.
int formatUnixDate(int64_t timeSec, char* out, size_t room);

// The path of a LIST or NLST argument once a leading "-a" or "-l" option is removed
// (only with `extendedOptions`, the Ftp_Listextendpara switch). The option goes when
// it is the whole argument, when a blank follows it, or when exactly one more letter
// follows it before the end or a blank ("-la", "-al"); the blanks after it go too.
// Any other argument comes back as it is.
std::string_view stripListOptions(std::string_view argument, bool extendedOptions);

// The search text of an argument holding "**": the characters after the first "**" up
// to the first blank, at most `capacity` - 1 of them, copied into `out` with a NUL.
// False, with `out` untouched, when the argument holds no "**".
bool searchTextOf(std::string_view argument, char* out, size_t capacity);
