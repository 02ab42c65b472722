/*
 * Text helpers for the tree transfers: reading PASV and EPSV ports, simple listing lines and a
 * digest reply, joining remote paths, and formatting progress and summary lines. Each parser
 * checks the reply code and the exact shape, and writes its output only after every check has
 * passed. The two format functions share megabytesPerSecond, so a zero elapsed time is handled the
 * same way in both.
 */
#include "client/ctl_tree_text.h"

#include <charconv>
#include <cstdio>

#include "ftp/joint_codes.h"

namespace {

constexpr size_t kDigestChars = 64;

bool readNumber(std::string_view text, unsigned* value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The whole text must be the number, so "12x" or an empty text fails.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The text between the first "(" and the ")" after it.
bool parenthesised(std::string_view reply, std::string_view* inside) {
    const size_t open = reply.find('(');
    if (open == std::string_view::npos) return false;
    const size_t close = reply.find(')', open);
    if (close == std::string_view::npos) return false;
    *inside = reply.substr(open + 1, close - open - 1);
    return true;
}

bool isHexLower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

double megabytesPerSecond(uint64_t bytes, uint64_t elapsedMs) {
    const uint64_t ms = elapsedMs == 0 ? 1 : elapsedMs;
    // Bytes per millisecond divided by 1000 gives MB/s: 5,000,000 bytes in 2000 ms gives 2.5. An
    // elapsed time of 0 ms counts as 1, so there is no division by zero.
    return static_cast<double>(bytes) / 1000.0 / static_cast<double>(ms);
}

}  // namespace

bool parsePasvPort(std::string_view reply, uint16_t* port) {
    if (reply.substr(0, 4) != "227 ") return false;
    std::string_view inside;
    if (!parenthesised(reply, &inside)) return false;
    unsigned parts[6];
    for (int i = 0; i < 6; ++i) {
        const size_t comma = inside.find(',');
        // Exactly five commas are allowed: only the sixth number may lack a comma after it.
        if ((comma == std::string_view::npos) != (i == 5)) return false;
        if (!readNumber(inside.substr(0, comma), &parts[i]) || parts[i] > 255) return false;
        inside = comma == std::string_view::npos ? std::string_view() : inside.substr(comma + 1);
    }
    // The last two numbers are the port's high and low bytes: (127,0,0,1,195,80) gives 195*256+80
    // = 50000. Port 0 is refused.
    const unsigned value = parts[4] * 256 + parts[5];
    if (value == 0) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// The last field before the closing "|)" is the port; the fields before it may name
// the family ("(|2||port|)"), as this server's own replies do.
bool parseEpsvPort(std::string_view reply, uint16_t* port) {
    if (reply.substr(0, 4) != "229 ") return false;
    const size_t close = reply.find("|)");
    if (close == std::string_view::npos || close == 0) return false;
    // Searching back from just before "|)" finds the bar that opens the port field; "(|||50000|)"
    // gives 50000. An empty field between the bars fails.
    const size_t open = reply.rfind('|', close - 1);
    if (open == std::string_view::npos || open + 1 >= close) return false;
    unsigned value = 0;
    if (!readNumber(reply.substr(open + 1, close - open - 1), &value)) return false;
    if (value < 1 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool parseSimpleListLine(std::string_view line, TreeEntry* out) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) return false;
    const bool hex[3] = {true, false, true};
    int64_t values[3] = {};
    // Size and time are hexadecimal and the kind is decimal; all three must be read, or the line
    // is refused.
    if (parse_joint_numbers(line.substr(0, bar), hex, 3, values) != 3) return false;
    if (values[1] != 0 && values[1] != 1) return false;
    const std::string_view name = line.substr(bar + 1);
    TreeEntry entry;
    entry.isDirectory = values[1] == 0;
    entry.sizeBytes = values[0];
    // The name must pass the joint name check for its kind, or the line is refused.
    const bool nameOk = entry.isDirectory ? joint_dir_name_ok(name) : joint_file_name_ok(name);
    if (!nameOk) return false;
    entry.name = name;
    *out = std::move(entry);
    return true;
}

bool parseDigestReply(std::string_view reply, std::string* digest) {
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.remove_suffix(1);
    // After the line end is stripped, the reply must be exactly "200 " plus 64 digits. Upper-case
    // hexadecimal fails the check below.
    if (reply.size() != 4 + kDigestChars || reply.substr(0, 4) != "200 ") return false;
    const std::string_view hex = reply.substr(4);
    for (char c : hex) {
        if (!isHexLower(c)) return false;
    }
    *digest = hex;
    return true;
}

std::string joinRemotePath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // ("/a", "b") and ("/a/", "b") both give "/a/b", and an empty folder gives "/b".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string formatTreeProgress(const TreeCounts& counts, uint64_t elapsedMs) {
    char line[160];
    snprintf(line, sizeof(line), "%llu files, %llu bytes, %.1f MB/s",
             static_cast<unsigned long long>(counts.files),
             static_cast<unsigned long long>(counts.bytes),
             megabytesPerSecond(counts.bytes, elapsedMs));
    return line;
}

std::string formatTreeSummary(std::string_view word, const TreeCounts& counts, uint64_t elapsedMs) {
    char line[200];
    // %.*s prints the view by its length, since the view need not end in a NUL.
    snprintf(line, sizeof(line), "%.*s: %llu files, %llu bytes, %llu failed, %.2f s, %.1f MB/s",
             static_cast<int>(word.size()), word.data(),
             static_cast<unsigned long long>(counts.files),
             static_cast<unsigned long long>(counts.bytes),
             static_cast<unsigned long long>(counts.failed),
             static_cast<double>(elapsedMs) / 1000.0, megabytesPerSecond(counts.bytes, elapsedMs));
    return line;
}
