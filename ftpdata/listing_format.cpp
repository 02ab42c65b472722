/*
 * Turns directory entries and share names into listing text inside a caller's fixed block. The
 * caller first sizes the block with folderBlockBytes or rootBlockBytes, which add each name's
 * bytes to a per-line allowance. It then writes into that block with writeFolderListing or
 * writeRootListing. Both writers pass every line through ZK_LineSink, which formats it with
 * formatListLine or snprintf and stops once fewer than a reserve of bytes would stay free. The
 * argument helpers strip client options and pull out the "**" search text; nothing here keeps
 * state between calls.
 */
#include "ftpdata/listing_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/text_util.h"
#include "base/time_format.h"
#include "config/shares.h"

namespace {

// Bytes a line may take besides its name, per directory and per file, by format. Every
// line of a format stays within them, so the estimate always holds the whole listing.
struct LineAllowance {
    size_t perDirectory;
    size_t perFile;
};
// Indexed by the ListFormat value, so the rows must stay in the enum's order 0 to 4; names-only
// has no directory allowance because that format never writes directory lines.
constexpr LineAllowance kAllowances[] = {
    {72, 72},  // LIST_UNIX_REAL_DATE
    {70, 70},  // LIST_UNIX_FIXED_DATE
    {0, 7},    // LIST_NAMES_ONLY
    {55, 76},  // LIST_MLSD
    {56, 56},  // LIST_SIMPLE
};

constexpr size_t kBlockRounding = 1024;
constexpr size_t kBlockSlack = 4096;
// Free bytes that must remain before a line is written; the slack of the estimate is
// far above them, so they end a listing only when the estimate was cut.
constexpr size_t kFolderReserve = 1200;
// The root's reserve is larger than the folder reserve; the slashed style, whose lines are the
// shortest, keeps the smallest.
constexpr size_t kRootReserve = 1500;
constexpr size_t kSlashedReserve = 1000;

// The allowance per root name without USER; rootBlockBytes raises it to kRootUnixMinAllowance for
// the Unix style.
constexpr size_t kRootAllowance = 33;
constexpr size_t kRootAllowanceUserGiven = 78;
constexpr size_t kSlashedAllowance = 6;
// A fixed-date directory line is 40 bytes besides its name: more than the root's
// short allowance, which only the simple line meets.
constexpr size_t kRootUnixMinAllowance = 48;

// Longest name a line takes; the file system allows 255 bytes, the rest is headroom.
constexpr size_t kMaxNameBytes = 4096;

constexpr std::string_view kParentName = "..";
// Listed as root folders when the share table holds none, through rootFolderNames.
constexpr std::string_view kNoSharesEntries[] = {
    "No_dir_found_in_config_file[myshare.txt]",
    "If_you_see_this____It_means_no_dir_is_setted_by_server_config[config_error].",
    "Setup_help_at_https://dovraftpsvr.invalid/help/myshare.txt",
};

// Indexed by tm_mon; formatUnixDate falls back to the epoch for any month outside 0 to 11 before
// indexing.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounding down loses at most 1023 bytes, which the 4096 slack more than covers: 5000 needed bytes
// round to 4096, then 8192 is returned.
size_t blockFor(size_t neededBytes) {
    const size_t rounded = neededBytes / kBlockRounding * kBlockRounding;
    return std::min(rounded + kBlockSlack, kMaxListingBytes);
}

size_t nameBytes(const std::vector<std::string>& names) {
    size_t total = 0;
    for (const std::string& name : names) total += name.size();
    return total;
}

// snprintf's result as a line length: -1 when it failed or did not fit with its NUL.
int fittedLength(int printed, size_t room) {
    // snprintf reports the length it wanted, so a value equal to `room` means the NUL was cut:
    // with room 10, a 10-character line gives -1.
    if (printed < 0 || static_cast<size_t>(printed) >= room) return -1;
    return printed;
}

// Names longer than kMaxNameBytes are refused before any line is printed, so the cast to int for
// the %.*s precision cannot overflow.
int nameLength(std::string_view name) { return static_cast<int>(name.size()); }

// Appends lines to a block of fixed capacity, refusing any line that would leave fewer
// than `reserve` bytes free.
class ZK_LineSink {
public:
    // The sink writes into `block` but does not own or free it.
    ZK_LineSink(char* block, size_t capacity, size_t reserve)
        : block(block), capacity(capacity), reserve(reserve) {}
    virtual ~ZK_LineSink() = default;

    // False when the sink is full; the caller stops writing.
    bool addLine(ListFormat format, bool isDirectory, std::string_view name, int64_t sizeBytes,
                 int64_t timeSec) {
        if (!hasRoom()) return false;
        // The NUL snprintf writes after a line is not counted in `used`, so the next line writes
        // over it.
        const int length = formatListLine(format, isDirectory, name, sizeBytes, timeSec,
                                          block + used, capacity - used);
        return accept(length);
    }
    // A root line in the slashed or simple style.
    bool addRootLine(RootStyle style, std::string_view name) {
        if (!hasRoom()) return false;
        // A Unix root line is a fixed-date directory line with size 0, and that format ignores the
        // time.
        if (style == ROOT_UNIX) return addLine(LIST_UNIX_FIXED_DATE, true, name, 0, 0);
        // Returning true skips only this name, so the loop in writeRootListing goes on to the next
        // one.
        if (name.size() > kMaxNameBytes) return true;  // skipped, the next may fit
        // The simple root line carries a hexadecimal size of 0, type 0 and a literal time of 0.
        const int printed = style == ROOT_SLASHED
                                ? snprintf(block + used, capacity - used, "/%.*s/\r\n",
                                           nameLength(name), name.data())
                                : snprintf(block + used, capacity - used, "%llx %d 0 |%.*s\r\n",
                                           0ull, 0, nameLength(name), name.data());
        return accept(fittedLength(printed, capacity - used));
    }
    size_t length() const { return used; }

private:
    // Checking used < capacity first keeps the subtraction from wrapping; with reserve 0 this only
    // demands one free byte.
    bool hasRoom() const { return used < capacity && capacity - used >= reserve; }
    // A refused line leaves `used` unchanged, so the text up to the previous line stays whole.
    bool accept(int length) {
        if (length < 0) return false;
        used += static_cast<size_t>(length);
        return true;
    }

    char* block;
    size_t capacity;
    size_t reserve;
    size_t used = 0;
};

void writeDirectories(ZK_LineSink& sink, ListFormat format, const DirectoryScan& scan,
                      int64_t listTimeSec, bool* full) {
    for (size_t i = 0; i < scan.dirs.size() && !*full; ++i) {
        // The vectors should be index-aligned; a missing time still shows as 0 rather than reading
        // past the end.
        const int64_t mtime = i < scan.dirMtimes.size() ? scan.dirMtimes[i] : 0;
        // Real-date directory lines show the listing time, not the directory's own modification
        // time.
        const int64_t shown = format == LIST_UNIX_REAL_DATE ? listTimeSec : mtime;
        *full = !sink.addLine(format, true, scan.dirs[i], 0, shown);
    }
}

void writeFiles(ZK_LineSink& sink, ListFormat format, const DirectoryScan& scan, bool* full) {
    for (size_t i = 0; i < scan.files.size() && !*full; ++i) {
        // A missing size or time shows as 0, just as for directories.
        const int64_t size = i < scan.fileSizes.size() ? scan.fileSizes[i] : 0;
        const int64_t mtime = i < scan.fileMtimes.size() ? scan.fileMtimes[i] : 0;
        *full = !sink.addLine(format, false, scan.files[i], size, mtime);
    }
}

}  // namespace

ListFormat folderListFormat(bool backupMode, bool simpleList, bool namesOnly, bool mlsd) {
    if (simpleList) return LIST_SIMPLE;
    if (namesOnly) return LIST_NAMES_ONLY;
    if (mlsd) return LIST_MLSD;
    return backupMode ? LIST_UNIX_REAL_DATE : LIST_UNIX_FIXED_DATE;
}

RootStyle rootListStyle(bool userGiven, bool namesOnly, bool simpleList) {
    // USER must have been given and the listing must be names-only; either alone falls through to
    // the simple or Unix style.
    if (userGiven && namesOnly) return ROOT_SLASHED;
    return simpleList ? ROOT_SIMPLE : ROOT_UNIX;
}

size_t folderBlockBytes(ListFormat format, const DirectoryScan& scan) {
    // `format` must be a valid ListFormat, since it indexes kAllowances directly.
    const LineAllowance& allowance = kAllowances[format];
    size_t needed = nameBytes(scan.files) + allowance.perFile * scan.files.size();
    // Leaving directories out for names-only keeps the estimate in line with writeFolderListing.
    if (format != LIST_NAMES_ONLY) {
        needed += nameBytes(scan.dirs) + allowance.perDirectory * scan.dirs.size();
    }
    return blockFor(needed);
}

size_t rootBlockBytes(RootStyle style, bool userGiven, const std::vector<std::string_view>& names) {
    // Example: without USER in the Unix style the allowance is max(33, 48) = 48; after USER it is
    // 78; the slashed style always uses 6.
    size_t allowance = userGiven ? kRootAllowanceUserGiven : kRootAllowance;
    if (style == ROOT_SLASHED) allowance = kSlashedAllowance;
    if (style == ROOT_UNIX) allowance = std::max(allowance, kRootUnixMinAllowance);
    size_t needed = 0;
    for (std::string_view name : names) needed += name.size() + allowance;
    return blockFor(needed);
}

size_t writeFolderListing(ListFormat format, const DirectoryScan& scan, int64_t listTimeSec,
                          char* block, size_t capacity) {
    // Names-only keeps no reserve, so it writes until a line no longer fits along with its NUL.
    ZK_LineSink sink(block, capacity, format == LIST_NAMES_ONLY ? 0 : kFolderReserve);
    bool full = false;
    if (format == LIST_UNIX_REAL_DATE || format == LIST_UNIX_FIXED_DATE) {
        // The ".." line gets the listing time; the fixed-date format ignores that time.
        full = !sink.addLine(format, true, kParentName, 0, listTimeSec);
    }
    if (format != LIST_NAMES_ONLY) writeDirectories(sink, format, scan, listTimeSec, &full);
    writeFiles(sink, format, scan, &full);
    return sink.length();
}

std::vector<std::string_view> rootFolderNames(const ShareTable& shares, int accessLevel) {
    std::vector<std::string_view> names;
    // A negative count is treated like an empty table.
    if (shares.count <= 0) {
        for (std::string_view entry : kNoSharesEntries) names.push_back(entry);
        return names;
    }
    for (int i = 0; i < shares.count; ++i) {
        const ShareEntry& entry = shares.entries[i];
        // A share is shown only when its level does not exceed the session's access level.
        if (entry.level > accessLevel) continue;
        // The name field may fill its array without a NUL, so strnlen bounds the view to the
        // array.
        names.emplace_back(entry.name, strnlen(entry.name, sizeof(entry.name)));
    }
    return names;
}

size_t writeRootListing(RootStyle style, const std::vector<std::string_view>& names, char* block,
                        size_t capacity) {
    ZK_LineSink sink(block, capacity, style == ROOT_SLASHED ? kSlashedReserve : kRootReserve);
    for (std::string_view name : names) {
        // The first refused line ends the root listing; later names are not tried.
        if (!sink.addRootLine(style, name)) break;
    }
    return sink.length();
}

int formatListLine(ListFormat format, bool isDirectory, std::string_view name, int64_t sizeBytes,
                   int64_t timeSec, char* out, size_t room) {
    // Null output, zero room or an overlong name give -1 before any format is chosen.
    if (out == nullptr || room == 0 || name.size() > kMaxNameBytes) return -1;
    // Directory lines always show size 0, whatever `sizeBytes` holds.
    const long long size = isDirectory ? 0 : static_cast<long long>(sizeBytes);
    const char kind = isDirectory ? 'd' : '-';
    int printed = -1;
    switch (format) {
        case LIST_UNIX_REAL_DATE: {
            char date[32];
            if (formatUnixDate(timeSec, date, sizeof(date)) < 0) return -1;
            printed = snprintf(out, room, "%crwx---rwx 0 user group %lld  %s%.*s\r\n", kind, size,
                               date, nameLength(name), name.data());
            break;
        }
        case LIST_UNIX_FIXED_DATE:
            printed = snprintf(out, room, "%crw-rw-rw- 1 user group %lld May 10 2000 %.*s\r\n",
                               kind, size, nameLength(name), name.data());
            break;
        case LIST_NAMES_ONLY:
            // Names-only has no directory line; writeFolderListing never asks for one.
            if (isDirectory) return -1;
            printed = snprintf(out, room, "%.*s\r\n", nameLength(name), name.data());
            break;
        case LIST_MLSD:
            printed = isDirectory ? snprintf(out, room, "type=cdir;modify=0; %.*s\r\n",
                                             nameLength(name), name.data())
                                  : snprintf(out, room, "type=file;modify=%lld;size=%lld; %.*s\r\n",
                                             static_cast<long long>(timeSec), size,
                                             nameLength(name), name.data());
            break;
        case LIST_SIMPLE:
            // Size and time are hexadecimal, then the type: 1 for a file, 0 for a directory; a
            // 255-byte file's line starts "ff 1 ".
            printed =
                snprintf(out, room, "%llx %d %llx |%.*s\r\n", static_cast<unsigned long long>(size),
                         isDirectory ? 0 : 1, static_cast<unsigned long long>(timeSec),
                         nameLength(name), name.data());
            break;
    }
    return fittedLength(printed, room);
}

int formatUnixDate(int64_t timeSec, char* out, size_t room) {
    if (out == nullptr || room == 0) return -1;
    struct tm utc = {};
    // A failed conversion, or a month outside the table, formats the epoch instead.
    if (!utcTimeOf(static_cast<time_t>(timeSec), &utc) || utc.tm_mon < 0 || utc.tm_mon > 11) {
        (void)utcTimeOf(0, &utc);  // a time the system cannot convert shows the epoch
    }
    const int printed =
        snprintf(out, room, " %s %02d %d ", kMonths[utc.tm_mon], utc.tm_mday, utc.tm_year + 1900);
    return fittedLength(printed, room);
}

std::string_view stripListOptions(std::string_view argument, bool extendedOptions) {
    if (!extendedOptions || argument.size() < 2) return argument;
    if (!argument.starts_with("-a") && !argument.starts_with("-l")) return argument;
    size_t end = 2;
    // Example: "-la /x" has 'a' at index 2 and a blank at index 3, so `end` becomes 3 and "/x" is
    // returned; "-lax" comes back unchanged.
    if (argument.size() > 2 && argument[2] != ' ') {
        if (argument.size() > 3 && argument[3] != ' ') return argument;
        end = 3;
    }
    const size_t path = argument.find_first_not_of(' ', end);
    // A bare "-l" leaves only the option, so the result is empty and the caller lists its current
    // path.
    return path == std::string_view::npos ? std::string_view() : argument.substr(path);
}

bool searchTextOf(std::string_view argument, char* out, size_t capacity) {
    const size_t mark = argument.find("**");
    if (mark == std::string_view::npos) return false;
    // Example: "a **foo bar" gives "foo"; an argument ending in "**" gives an empty text but still
    // returns true.
    std::string_view text = argument.substr(mark + 2);
    text = text.substr(0, text.find(' '));
    (void)copyBounded(out, capacity, text, false);  // a long text is cut by design
    return true;
}
