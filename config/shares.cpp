/*
 * Reads the shared-folder file line by line into a staging array of up to kMaxShares entries, then
 * copies the kept ones into an exactly sized table. isSkippedLine drops comment lines. parseLine
 * splits each remaining line at its first two stars and checks the levels, name and directory.
 * addShare then makes the name unique ignoring case and stores the entry. The first kept line with
 * the special marker fills the table's special directory, and the count is set only after the
 * entries are in place.
 */
#include "config/shares.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "base/clock.h"
#include "base/file_ops.h"
#include "base/text_util.h"
#include "config/ZK_LineReader.h"
#include "config/path_checks.h"
#include "config/scan_text.h"

namespace {

constexpr size_t kLineBuffer = 2000;  // a line has at most 1,999 characters
// Limits on the name before and after a duplicate suffix, and on the directory before and after
// trimming spaces.
constexpr size_t kMaxNameRaw = 298;
constexpr size_t kMaxNameFinal = 131;
constexpr size_t kMinDirRaw = 2;
constexpr size_t kMaxDirRaw = 997;
constexpr size_t kMaxDirTrimmed = 452;

// One parsed line; its fields reach a ShareEntry only if addShare keeps it.
struct Candidate {
    int level = 0;
    int level2 = 0;
    int marker = 0;
    std::string name;
    std::string dir;
};

// Blank lines and lines starting with #, * or ; are comments.
bool isSkippedLine(std::string_view line) {
    return line.empty() || line[0] == '\r' || line[0] == '\n' || line[0] == '#' || line[0] == '*' ||
           line[0] == ';';
}

// "level[:level2[:marker]]"; only the first number is required.
bool parseLevels(std::string_view text, Candidate* c) {
    if (!scanInt(&text, &c->level)) return false;
    if (scanLiteral(&text, ':') && scanInt(&text, &c->level2) && scanLiteral(&text, ':')) {
        (void)scanInt(&text, &c->marker);  // a missing marker stays 0
    }
    // Levels below -2 become -1; -2 and above stay as written.
    if (c->level < -2) c->level = -1;
    return true;
}

// Splits and checks the text of one line; the directory must exist now.
bool parseLine(std::string_view line, Candidate* c) {
    // Cuts at the first CR, LF or NUL, so the directory never keeps a line ending.
    line = line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
    const size_t star1 = line.find('*');
    if (star1 == std::string_view::npos) return false;
    const size_t star2 = line.find('*', star1 + 1);
    if (star2 == std::string_view::npos) return false;
    // E.g. "3*Docs* /srv/docs" gives level 3, name "Docs", raw directory " /srv/docs" and finally
    // "/srv/docs/".
    if (!parseLevels(line.substr(0, star1), c)) return false;
    const std::string_view name = trimSpace(line.substr(star1 + 1, star2 - star1 - 1));
    const std::string_view rawDir = line.substr(star2 + 1);
    const std::string_view dir = trimSpace(rawDir);
    if (name.empty() || name.size() > kMaxNameRaw) return false;
    // Measured before trimming, so padding spaces count toward these limits.
    if (rawDir.size() < kMinDirRaw || rawDir.size() > kMaxDirRaw) return false;
    if (dir.empty() || dir.size() > kMaxDirTrimmed) return false;
    c->name.assign(name);
    c->dir.assign(dir);
    // Backslashes become slashes and a trailing slash is added, matching the form ShareEntry.path
    // expects.
    for (char& ch : c->dir) ch = ch == '\\' ? '/' : ch;
    if (c->dir.back() != '/') c->dir.push_back('/');
    return path_is_safe(c->dir, false) && isDirectory(c->dir.c_str()) &&
           isReadableDirectory(c->dir.c_str());
}

bool sameNameNoCase(const ShareEntry& entry, std::string_view name) {
    return entry.nameLength == name.size() &&
           compareNoCaseN(entry.name, name.data(), name.size()) == 0;
}

// The kept entries while the file is read, before the final table is allocated.
struct Staging {
    ShareEntry* kept;
    int count;
    unsigned nextSuffix;  // grows by one per renamed entry
};

// Keeps a parsed line unless its name, made unique, is unsafe or too long.
void addShare(Staging* st, Candidate* c, char* specialDir) {
    // Only the first case-insensitive match adds a suffix: with 3 entries kept and nextSuffix 10,
    // "Docs" becomes "Docs__3_a"; the renamed name is not compared again.
    for (int i = 0; i < st->count; ++i) {
        if (!sameNameNoCase(st->kept[i], c->name)) continue;
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, "__%u_%x", static_cast<unsigned>(st->count),
                      st->nextSuffix++);
        c->name.append(suffix);
        break;
    }
    // A rejected line leaves count unchanged, so the next kept entry reuses this slot.
    if (c->name.size() > kMaxNameFinal || !name_is_safe(c->name)) return;
    ShareEntry& entry = st->kept[st->count];
    entry = ShareEntry{};
    entry.level = c->level;
    entry.level2 = c->level2;
    entry.nameLength = static_cast<uint32_t>(c->name.size());
    if (copyBounded(entry.name, sizeof entry.name, c->name, false) != kCopyFitted) return;
    if (copyBounded(entry.path, sizeof entry.path, c->dir, false) != kCopyFitted) return;
    if (c->marker == kSpecialDirMarker && specialDir[0] == '\0') {
        (void)copyBounded(specialDir, kSpecialDirSize, c->dir, false);  // checked to fit above
    }
    ++st->count;
}

}  // namespace

int loadShares(const std::string& path, ShareTable* table) {
    table->entries.reset();
    table->count = 0;
    table->specialDir[0] = '\0';
    if (pathType(path.c_str()) != kPathRegularFile) return 0;
    ZK_LineReader reader(kLineBuffer);
    if (!reader.open(path.c_str())) return 0;
    std::unique_ptr<ShareEntry[]> staging(new (std::nothrow) ShareEntry[kMaxShares]);
    if (!staging) return kLoadSharesNoMemory;
    // The clock gives nextSuffix a start from 1 to 1000, so suffixes differ between loads.
    Staging st{staging.get(), 0, nowMs32() % 1000 + 1};
    std::string line;
    // Stops once kMaxShares entries are kept, so the staging array never overflows.
    while (st.count < kMaxShares && reader.next(&line)) {
        Candidate candidate;
        if (isSkippedLine(line) || !parseLine(line, &candidate)) continue;
        addShare(&st, &candidate, table->specialDir);
    }
    if (st.count == 0) return 0;
    std::unique_ptr<ShareEntry[]> entries(new (std::nothrow) ShareEntry[st.count]());
    if (!entries) {
        // The read may already have set specialDir, so it is cleared to leave the whole table
        // empty.
        table->specialDir[0] = '\0';
        return kLoadSharesNoMemory;
    }
    std::copy_n(staging.get(), st.count, entries.get());
    table->entries = std::move(entries);
    table->count = st.count;  // last: the entries are complete before they count
    return table->count;
}
