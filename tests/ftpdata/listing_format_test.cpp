/*
 * Checks the listing formatter against exact expected text: single lines in each ListFormat, the
 * UTC date part, whole folder listings written into a block sized by folderBlockBytes, the virtual
 * root built from a ShareTable by access level, and the parsing of a LIST argument into a path and
 * a search word. Each test is table driven and runs every Case under SCOPED_TRACE, so a failure
 * names its label. Buffers are padded with '#' guard bytes past the capacity handed to the writer,
 * so any byte written beyond it is caught. Scans and share tables are built in memory.
 */
#include "ftpdata/listing_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config/shares.h"

namespace {

constexpr int64_t kFiveJanuary2024 = 1704456000;  // 2024-01-05 12:00:00 UTC
constexpr int64_t kJuly2020 = 1593835520;         // 0x5f000000
constexpr int64_t kFiveGiB = 5368709120;          // 0x140000000
constexpr int64_t kAfter2038 = 4102444800;        // 2100-01-01 00:00:00 UTC

// The date part of a real-date line, made the way a reader of the listing would
// expect it: the UTC calendar date in the C locale's month names.
std::string utcDate(int64_t t) {
    // The format string starts and ends with a blank, so the result is " Jan 05 2024 " for
    // kFiveJanuary2024 and slots straight between the size and the name.
    const time_t value = static_cast<time_t>(t);
    struct tm utc = {};
    EXPECT_NE(nullptr, gmtime_r(&value, &utc));
    char text[64];
    EXPECT_GT(strftime(text, sizeof(text), " %b %d %Y ", &utc), 0u);
    return text;
}

std::string lineOf(ListFormat format, bool isDirectory, const std::string& name, int64_t size,
                   int64_t timeSec) {
    char out[1024];
    const int length = formatListLine(format, isDirectory, name, size, timeSec, out, sizeof(out));
    if (length < 0) return "<none>";
    // The returned length must match the NUL-terminated text, so the writer both terminates the
    // line and counts it.
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(out));
    return std::string(out, static_cast<size_t>(length));
}

TEST(ListLine, EveryFormatWritesItsDirectoryAndFileLines) {
    struct Case {
        const char* label;
        ListFormat format;
        bool isDirectory;
        std::string name;
        int64_t size;
        int64_t time;
        std::string want;
    };
    // The fixed-date format prints May 10 2000 whatever time it is given, and the directory line
    // prints size 0 even when 77 is passed. The real-date format puts two blanks before the date,
    // which itself begins with a blank, so "1234   Jan" has three. In MLSD, directories get
    // modify=0 and no size. In the simple format, size and time are hex and the middle field is 1
    // for a file, 0 for a directory: 255 gives "ff", kJuly2020 gives "5f000000".
    const Case kCases[] = {
        {"fixed-date directory", LIST_UNIX_FIXED_DATE, true, "music", 0, kJuly2020,
         "drw-rw-rw- 1 user group 0 May 10 2000 music\r\n"},
        {"fixed-date file", LIST_UNIX_FIXED_DATE, false, "name", 1234, kFiveJanuary2024,
         "-rw-rw-rw- 1 user group 1234 May 10 2000 name\r\n"},
        {"fixed-date file above 4 GiB", LIST_UNIX_FIXED_DATE, false, "big.iso", kFiveGiB, 0,
         "-rw-rw-rw- 1 user group 5368709120 May 10 2000 big.iso\r\n"},
        {"fixed-date directory ignores a size", LIST_UNIX_FIXED_DATE, true, "d", 77, 0,
         "drw-rw-rw- 1 user group 0 May 10 2000 d\r\n"},
        {"real-date file as quoted", LIST_UNIX_REAL_DATE, false, "name", 1234, kFiveJanuary2024,
         "-rwx---rwx 0 user group 1234   Jan 05 2024 name\r\n"},
        {"real-date file above 4 GiB", LIST_UNIX_REAL_DATE, false, "big file.iso", kFiveGiB,
         kJuly2020,
         "-rwx---rwx 0 user group 5368709120  " + utcDate(kJuly2020) + "big file.iso\r\n"},
        {"real-date directory shows the time given", LIST_UNIX_REAL_DATE, true, "photos", 0,
         kAfter2038, "drwx---rwx 0 user group 0  " + utcDate(kAfter2038) + "photos\r\n"},
        {"real-date file at the epoch", LIST_UNIX_REAL_DATE, false, "old", 1, 0,
         "-rwx---rwx 0 user group 1   Jan 01 1970 old\r\n"},
        {"names-only file", LIST_NAMES_ONLY, false, "a b.txt", 9, kJuly2020, "a b.txt\r\n"},
        {"names-only has no directory line", LIST_NAMES_ONLY, true, "dir", 0, 0, "<none>"},
        {"MLSD directory", LIST_MLSD, true, "name", 0, kJuly2020, "type=cdir;modify=0; name\r\n"},
        {"MLSD file", LIST_MLSD, false, "name", 255, kJuly2020,
         "type=file;modify=1593835520;size=255; name\r\n"},
        {"MLSD file above 4 GiB", LIST_MLSD, false, "v.mkv", kFiveGiB, kAfter2038,
         "type=file;modify=4102444800;size=5368709120; v.mkv\r\n"},
        {"simple file", LIST_SIMPLE, false, "name", 255, kJuly2020, "ff 1 5f000000 |name\r\n"},
        {"simple directory", LIST_SIMPLE, true, "name", 0, kJuly2020, "0 0 5f000000 |name\r\n"},
        {"simple file above 4 GiB", LIST_SIMPLE, false, "big", kFiveGiB, 0,
         "140000000 1 0 |big\r\n"},
        {"UTF-8 and blanks pass unchanged", LIST_SIMPLE, false, "Grüße 音乐 .mp3", 16, 16,
         "10 1 10 |Grüße 音乐 .mp3\r\n"},
        {"UTF-8 in a fixed-date line", LIST_UNIX_FIXED_DATE, false, "Ünïcödé файл", 3, 0,
         "-rw-rw-rw- 1 user group 3 May 10 2000 Ünïcödé файл\r\n"},
        {"leading and trailing blanks are kept", LIST_NAMES_ONLY, false, " padded ", 1, 0,
         " padded \r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, lineOf(c.format, c.isDirectory, c.name, c.size, c.time));
    }
}

// The buffer must hold the whole line, its CRLF and a NUL; one byte less and formatListLine
// returns -1.
TEST(ListLine, RefusesALineThatDoesNotFitWithItsTerminator) {
    const std::string want = "type=file;modify=1593835520;size=255; name\r\n";
    struct Case {
        const char* label;
        size_t room;
        bool fits;
    };
    const Case kCases[] = {
        {"exactly the line and its NUL", want.size() + 1, true},
        {"one byte short", want.size(), false},
        {"no room at all", 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Eight '#' bytes lie beyond the room passed in, and the loop at the end checks that none
        // were overwritten, even when the call fails.
        std::vector<char> out(c.room + 8, '#');
        const int length =
            formatListLine(LIST_MLSD, false, "name", 255, kJuly2020, out.data(), c.room);
        if (c.fits) {
            EXPECT_EQ(want, std::string(out.data(), static_cast<size_t>(length)));
        } else {
            EXPECT_EQ(-1, length);
        }
        for (size_t i = c.room; i < out.size(); ++i) ASSERT_EQ('#', out[i]) << "written at " << i;
    }
}

TEST(ListLine, DateIsTheUtcCalendarDayInEnglish) {
    // 86399 and 86400 are the last second of 1 January 1970 and the first of the next day;
    // 951782400 checks a leap day.
    const int64_t kTimes[] = {0,         86399,      86400,    kFiveJanuary2024,
                              kJuly2020, kAfter2038, 951782400 /* 2000-02-29 */};
    for (int64_t t : kTimes) {
        SCOPED_TRACE(t);
        char out[32];
        const int length = formatUnixDate(t, out, sizeof(out));
        // A failed call returning a negative length is compared as an empty string, so the
        // std::string constructor never gets a negative size.
        EXPECT_EQ(utcDate(t), std::string(out, static_cast<size_t>(length > 0 ? length : 0)));
    }
}

// ---- whole folder listings ----

DirectoryScan sampleScan() {
    DirectoryScan scan;
    scan.dirs = {"Albums", "new folder"};
    // The second directory's time of 0 shows up as "0" in the simple format, while the real-date
    // format ignores directory times altogether.
    scan.dirMtimes = {kJuly2020, 0};
    scan.files = {"song 1.mp3", "图片.png"};
    scan.fileSizes = {255, kFiveGiB};
    scan.fileMtimes = {kJuly2020, kFiveJanuary2024};
    return scan;
}

std::string folderText(ListFormat format, const DirectoryScan& scan, int64_t listTime) {
    // The block is sized by the estimate under test, so these listings also check that the
    // estimate is large enough for the sample.
    std::vector<char> block(folderBlockBytes(format, scan));
    const size_t length = writeFolderListing(format, scan, listTime, block.data(), block.size());
    EXPECT_LE(length, block.size());
    return std::string(block.data(), length);
}

TEST(FolderListing, EachFormatOrdersItsLinesAsClientsExpect) {
    const int64_t listTime = kAfter2038;
    const std::string listDate = utcDate(listTime);
    struct Case {
        const char* label;
        ListFormat format;
        std::string want;
    };
    // Only the Unix formats begin with a ".." parent line. Names-only lists files alone, without
    // directories. In the real-date format every directory, ".." included, carries the listing
    // time passed in, while files carry their own times, e.g. 图片.png shows Jan 05 2024.
    const Case kCases[] = {
        {"fixed-date: parent, directories, files", LIST_UNIX_FIXED_DATE,
         "drw-rw-rw- 1 user group 0 May 10 2000 ..\r\n"
         "drw-rw-rw- 1 user group 0 May 10 2000 Albums\r\n"
         "drw-rw-rw- 1 user group 0 May 10 2000 new folder\r\n"
         "-rw-rw-rw- 1 user group 255 May 10 2000 song 1.mp3\r\n"
         "-rw-rw-rw- 1 user group 5368709120 May 10 2000 图片.png\r\n"},
        {"real-date: directories show the listing time", LIST_UNIX_REAL_DATE,
         "drwx---rwx 0 user group 0  " + listDate + "..\r\n" + "drwx---rwx 0 user group 0  " +
             listDate + "Albums\r\n" + "drwx---rwx 0 user group 0  " + listDate + "new folder\r\n" +
             "-rwx---rwx 0 user group 255  " + utcDate(kJuly2020) + "song 1.mp3\r\n" +
             "-rwx---rwx 0 user group 5368709120   Jan 05 2024 图片.png\r\n"},
        {"names only: files alone", LIST_NAMES_ONLY, "song 1.mp3\r\n图片.png\r\n"},
        {"MLSD: directories, then files", LIST_MLSD,
         "type=cdir;modify=0; Albums\r\n"
         "type=cdir;modify=0; new folder\r\n"
         "type=file;modify=1593835520;size=255; song 1.mp3\r\n"
         "type=file;modify=1704456000;size=5368709120; 图片.png\r\n"},
        {"simple: directories with their times, then files", LIST_SIMPLE,
         "0 0 5f000000 |Albums\r\n"
         "0 0 0 |new folder\r\n"
         "ff 1 5f000000 |song 1.mp3\r\n"
         "140000000 1 6597ef40 |图片.png\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, folderText(c.format, sampleScan(), listTime));
    }
}

TEST(FolderListing, EmptyFolderGivesOnlyTheParentLineOrNothing) {
    const DirectoryScan empty;
    struct Case {
        const char* label;
        ListFormat format;
        const char* want;
    };
    // An empty scan still gets the ".." line in the fixed-date format; the other formats write
    // nothing.
    const Case kCases[] = {
        {"fixed-date", LIST_UNIX_FIXED_DATE, "drw-rw-rw- 1 user group 0 May 10 2000 ..\r\n"},
        {"names only", LIST_NAMES_ONLY, ""},
        {"MLSD", LIST_MLSD, ""},
        {"simple", LIST_SIMPLE, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, folderText(c.format, empty, kJuly2020));
    }
}

// Every third entry (i % 3 == 0) is a directory; names are padded with 'x' to exactly nameBytes;
// files get INT64_MAX as size and time so every number takes its widest form.
DirectoryScan manyEntries(size_t count, size_t nameBytes) {
    DirectoryScan scan;
    for (size_t i = 0; i < count; ++i) {
        std::string name = std::to_string(i) + "_";
        name.resize(nameBytes, 'x');
        if (i % 3 == 0) {
            scan.dirs.push_back(name);
            scan.dirMtimes.push_back(kAfter2038);
        } else {
            scan.files.push_back(name);
            scan.fileSizes.push_back(INT64_MAX);
            scan.fileMtimes.push_back(INT64_MAX);
        }
    }
    return scan;
}

size_t countLines(const std::string& text) {
    size_t lines = 0;
    // Each CRLF found counts as one line, and the search resumes past the two bytes just found.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

// 30000 entries give 10000 directories and 20000 files. The expected count is files, plus
// directories except in names-only, plus one ".." line in the two Unix formats. The last entry,
// index 29999, is a file, so a listing ending with its line was not cut short.
TEST(FolderListing, EstimatedBlockHoldsEveryLineOfABigFolder) {
    const ListFormat kFormats[] = {LIST_UNIX_REAL_DATE, LIST_UNIX_FIXED_DATE, LIST_NAMES_ONLY,
                                   LIST_MLSD, LIST_SIMPLE};
    const DirectoryScan scan = manyEntries(30000, 255);  // the longest names, widest numbers
    for (ListFormat format : kFormats) {
        SCOPED_TRACE(format);
        const std::string text = folderText(format, scan, kAfter2038);
        size_t want = scan.files.size();
        if (format != LIST_NAMES_ONLY) want += scan.dirs.size();
        if (format == LIST_UNIX_REAL_DATE || format == LIST_UNIX_FIXED_DATE) ++want;
        EXPECT_EQ(want, countLines(text));
        EXPECT_TRUE(text.ends_with(scan.files.back() + "\r\n"));
    }
}

TEST(FolderListing, SmallBlockEndsOnALineAndNeverWritesPastIt) {
    struct Case {
        const char* label;
        ListFormat format;
        size_t capacity;
        size_t reserve;  // writing stops once fewer bytes than this are free
    };
    // With a reserve of 1200, a capacity of 1199 starts below it, so nothing is written;
    // names-only has no reserve and stops only when the next line no longer fits.
    const Case kCases[] = {
        {"fixed-date keeps its reserve", LIST_UNIX_FIXED_DATE, 5000, 1200},
        {"MLSD keeps its reserve", LIST_MLSD, 3000, 1200},
        {"below the reserve nothing is written", LIST_SIMPLE, 1199, 1200},
        {"names-only fills the block", LIST_NAMES_ONLY, 5000, 0},
    };
    constexpr size_t kNameBytes = 200;
    // An upper bound on one line of 200-byte names in these formats, used to show the last line
    // went in while the reserve was still free.
    constexpr size_t kLongestLine = kNameBytes + 70;
    const DirectoryScan scan = manyEntries(500, kNameBytes);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        constexpr size_t kGuard = 64;
        std::vector<char> block(c.capacity + kGuard, '#');
        const size_t length =
            writeFolderListing(c.format, scan, kJuly2020, block.data(), c.capacity);
        ASSERT_LE(length, c.capacity);
        const size_t freeBytes = c.capacity - length;
        // Stopped because the reserve was reached (or, without one, the next line did
        // not fit), and not earlier: the last line went in while the reserve was free.
        EXPECT_LT(freeBytes, c.reserve > 0 ? c.reserve : kNameBytes + 2);
        // The free space before the last line was at least the reserve, so writing did not stop
        // early.
        EXPECT_GE(freeBytes + kLongestLine, c.reserve);
        const std::string text(block.data(), length);
        EXPECT_TRUE(text.empty() || text.ends_with("\r\n"));
        for (size_t i = c.capacity; i < block.size(); ++i) ASSERT_EQ('#', block[i]);
    }
}

TEST(FolderListing, BlockEstimateFollowsNamesAndLineAllowances) {
    struct Case {
        const char* label;
        ListFormat format;
        size_t dirs, files, nameBytes;
        size_t want;
    };
    // The expected sizes match (name bytes + per-line allowance) × entry count, rounded down to a
    // whole 1024, plus 4096. For example, fixed date: (20 + 70) × 100 = 9000, which rounds down to
    // 8192; MLSD files: (24 + 76) × 100 = 10000, which gives 9216. Names-only counts only the 100
    // files and ignores the 1000 directories.
    const Case kCases[] = {
        {"a small folder gets the slack alone", LIST_SIMPLE, 1, 1, 10, 4096},
        {"fixed date: (20 + 70) x 100 rounded down", LIST_UNIX_FIXED_DATE, 50, 50, 20, 8192 + 4096},
        {"real date: (20 + 72) x 100", LIST_UNIX_REAL_DATE, 50, 50, 20, 8192 + 4096},
        {"names only counts files alone", LIST_NAMES_ONLY, 1000, 100, 20, 2048 + 4096},
        {"MLSD files take 76", LIST_MLSD, 0, 100, 24, 9216 + 4096},
        {"MLSD directories take 55", LIST_MLSD, 100, 0, 25, 7168 + 4096},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        DirectoryScan scan;
        scan.dirs.assign(c.dirs, std::string(c.nameBytes, 'd'));
        scan.files.assign(c.files, std::string(c.nameBytes, 'f'));
        EXPECT_EQ(c.want, folderBlockBytes(c.format, scan));
    }
}

TEST(FolderListing, FormatFollowsTheSessionSwitchesInOrder) {
    struct Case {
        const char* label;
        bool backup, simple, namesOnly, mlsd;
        ListFormat want;
    };
    // The switches are checked in a fixed order: simple first, then names-only, then MLSD, then
    // backup mode choosing real dates over fixed ones.
    const Case kCases[] = {
        {"LIST in a shared folder", false, false, false, false, LIST_UNIX_FIXED_DATE},
        {"LIST in backup mode", true, false, false, false, LIST_UNIX_REAL_DATE},
        {"simple wins over everything", true, true, true, true, LIST_SIMPLE},
        {"names only before MLSD", false, false, true, true, LIST_NAMES_ONLY},
        {"MLSD in backup mode", true, false, false, true, LIST_MLSD},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, folderListFormat(c.backup, c.simple, c.namesOnly, c.mlsd));
    }
}

// ---- the virtual root ----

struct ShareRow {
    int level;
    const char* name;
};

// The entries array holds exactly rows.size() slots, and count is raised once per row, so it ends
// equal to the number of rows.
ShareTable makeShares(std::initializer_list<ShareRow> rows) {
    ShareTable table;
    table.entries = std::make_unique<ShareEntry[]>(rows.size());
    for (const ShareRow& row : rows) {
        ShareEntry& entry = table.entries[table.count++];
        entry = ShareEntry{};
        entry.level = row.level;
        std::snprintf(entry.name, sizeof(entry.name), "%s", row.name);
        entry.nameLength = static_cast<uint32_t>(std::strlen(row.name));
        // Each share gets a path under /srv/ built from its name, which is only filled in here.
        std::snprintf(entry.path, sizeof(entry.path), "/srv/%s/", row.name);
    }
    return table;
}

// Each name is followed by '|', so an empty list gives "" and two names give "a|b|".
std::string joined(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::string_view name : names) {
        text += name;
        text += '|';
    }
    return text;
}

// A share is listed when its level is at most the access level, and the table order is kept: level
// 5 reaches video (5), public (0) and list-only (-1) but not admin only (9).
TEST(RootListing, ShowsTheFoldersTheAccessLevelReachesInTableOrder) {
    const ShareTable shares =
        makeShares({{5, "video"}, {0, "public"}, {9, "admin only"}, {-1, "list-only"}});
    struct Case {
        const char* label;
        int accessLevel;
        const char* want;
    };
    const Case kCases[] = {
        {"below every level", -2, ""},
        {"level 0", 0, "public|list-only|"},
        {"level 5 reaches its own level", 5, "video|public|list-only|"},
        {"level 9 sees all", 9, "video|public|admin only|list-only|"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, joined(rootFolderNames(shares, c.accessLevel)));
    }
}

// The three placeholder names appear only when the table has no entries at all.
TEST(RootListing, WithoutAnyFolderShowsThreeFixedEntries) {
    const ShareTable none;
    const std::vector<std::string_view> names = rootFolderNames(none, 9);
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("No_dir_found_in_config_file[myshare.txt]", names[0]);
    EXPECT_EQ("If_you_see_this____It_means_no_dir_is_setted_by_server_config[config_error].",
              names[1]);
    EXPECT_FALSE(names[2].empty());
    // A configured folder out of reach is not "no folder configured".
    EXPECT_TRUE(rootFolderNames(makeShares({{9, "secret"}}), 0).empty());
}

TEST(RootListing, StyleDecidesTheLineForm) {
    struct Case {
        const char* label;
        bool userGiven, namesOnly, simple;
        std::string want;
    };
    // A USER login with names-only gives "/name/" lines even in simple mode. Simple mode otherwise
    // gives "0 0 0 |name", and everything else gives fixed-date directory lines, including NLST
    // after an enhanced login without simple mode.
    const Case kCases[] = {
        {"NLST after USER: slashed names", true, true, false, "/public/\r\n/my music/\r\n"},
        {"NLST after USER in simple mode still slashed", true, true, true,
         "/public/\r\n/my music/\r\n"},
        {"NLST after an enhanced login: simple", false, true, true,
         "0 0 0 |public\r\n0 0 0 |my music\r\n"},
        {"LIST in simple mode", true, false, true, "0 0 0 |public\r\n0 0 0 |my music\r\n"},
        {"LIST: fixed-date directory lines", true, false, false,
         "drw-rw-rw- 1 user group 0 May 10 2000 public\r\n"
         "drw-rw-rw- 1 user group 0 May 10 2000 my music\r\n"},
        {"NLST after an enhanced login without simple mode", false, true, false,
         "drw-rw-rw- 1 user group 0 May 10 2000 public\r\n"
         "drw-rw-rw- 1 user group 0 May 10 2000 my music\r\n"},
    };
    const std::vector<std::string_view> names = {"public", "my music"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const RootStyle style = rootListStyle(c.userGiven, c.namesOnly, c.simple);
        std::vector<char> block(rootBlockBytes(style, c.userGiven, names));
        const size_t length = writeRootListing(style, names, block.data(), block.size());
        EXPECT_EQ(c.want, std::string(block.data(), length));
    }
}

TEST(RootListing, FiveHundredLongNamesFitTheirBlockInEveryStyle) {
    std::vector<std::string> storage;
    // Names of 251 to 253 bytes, one for each line, check that rootBlockBytes leaves room for
    // every line in every style and login kind.
    for (int i = 0; i < 500; ++i) storage.push_back(std::to_string(i) + std::string(250, 'n'));
    const std::vector<std::string_view> names(storage.begin(), storage.end());
    const RootStyle kStyles[] = {ROOT_SLASHED, ROOT_SIMPLE, ROOT_UNIX};
    for (RootStyle style : kStyles) {
        for (bool userGiven : {false, true}) {
            SCOPED_TRACE(testing::Message() << "style " << style << " user " << userGiven);
            std::vector<char> block(rootBlockBytes(style, userGiven, names));
            const std::string text(block.data(),
                                   writeRootListing(style, names, block.data(), block.size()));
            EXPECT_EQ(names.size(), countLines(text));
        }
    }
}

// ---- the argument ----

TEST(ListArgument, OptionsAreStrippedOnlyWhenSwitchedOn) {
    struct Case {
        const char* label;
        const char* argument;
        bool extended;
        const char* want;
    };
    // With the switch on, the cases show what gets stripped: "-l", "-a", "-la", "-al" and "-a/"
    // followed by blanks or the end are removed, together with the blanks after them. "-lat",
    // "-l/music", "-R" and "-aname" are kept as part of the path. With the switch off, the
    // argument is returned whole.
    const Case kCases[] = {
        {"-la alone", "-la", true, ""},
        {"-al alone", "-al", true, ""},
        {"-a alone", "-a", true, ""},
        {"-l before a path", "-l /music", true, "/music"},
        {"-la before a path", "-la /music", true, "/music"},
        {"-a with several blanks", "-a   /share/a b", true, "/share/a b"},
        {"-al before a relative name", "-al sub dir", true, "sub dir"},
        {"only blanks after the option", "-l   ", true, ""},
        {"one character glued on counts as an option", "-a/", true, ""},
        {"three option letters stay", "-lat /x", true, "-lat /x"},
        {"a path glued to the option stays", "-l/music", true, "-l/music"},
        {"other options stay", "-R /x", true, "-R /x"},
        {"a plain path stays", "/music", true, "/music"},
        {"a name starting with a dash stays", "-aname", true, "-aname"},
        {"switched off: taken as a path", "-la /music", false, "-la /music"},
        {"empty", "", true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, stripListOptions(c.argument, c.extended));
    }
}

TEST(ListArgument, SearchTextIsTheWordAfterTwoStars) {
    struct Case {
        const char* label;
        std::string argument;
        bool found;
        std::string want;
    };
    // The word starts right after the first "**" and ends at a blank or the end; "**" alone is
    // still a search, with empty text. Text longer than 64 characters is cut to 64.
    const Case kCases[] = {
        {"plain", "**abc", true, "abc"},
        {"ends at a blank", "**ab cd", true, "ab"},
        {"after other text", "-l x**mp3", true, "mp3"},
        {"nothing after the stars", "**", true, ""},
        {"cut to 64 characters", "**" + std::string(100, 'q'), true, std::string(64, 'q')},
        {"UTF-8 kept", "**音乐", true, "音乐"},
        {"one star is no search", "*abc", false, "unchanged"},
        {"no stars", "/music", false, "unchanged"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // 65 bytes hold 64 characters and a NUL; "unchanged" shows that out is left untouched when
        // no search is found.
        char out[65] = "unchanged";
        EXPECT_EQ(c.found, searchTextOf(c.argument, out, sizeof(out)));
        EXPECT_EQ(c.want, out);
    }
}

}  // namespace
