/*
 * Turns the server's administration list replies into aligned tables. Small string_view helpers
 * consume the front of a line field by field, and session lines become SessionRow values whose
 * mark letters turn into words. sessionTable and visitorTable gather rows under a header row and
 * pass them to alignRows. "200-" lines of no known shape are appended unchanged after the table,
 * while lines without the dash, such as the closing reply line, are dropped. parseKillTarget reads
 * the operand of kill.
 */
#include "client/ctl_admin_tables.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// Cells past the eighth of a row are neither measured nor printed.
constexpr size_t kMostColumns = 8;
using Row = std::vector<std::string>;

// Cells padded to the widest of their column, two blanks between columns.
std::string alignRows(const std::vector<Row>& rows) {
    // Widths come from every row first, so a long cell late in the list still widens the header
    // above it.
    size_t widths[kMostColumns] = {};
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size() && i < kMostColumns; ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size() && i < kMostColumns; ++i) {
            line += row[i];
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

// Splits a reply into its lines without CR LF.
std::vector<std::string_view> replyLines(std::string_view reply) {
    std::vector<std::string_view> lines;
    // Stops once the text is used up, so a trailing LF adds no empty line, while a last piece
    // without LF is kept. Example: "a\r\nb" gives "a" and "b".
    while (!reply.empty()) {
        const size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        reply.remove_prefix(end + 1);
    }
    return lines;
}

// Takes the text up to `stop` off the front of *text; false when `stop` is missing.
bool takeUntil(std::string_view* text, std::string_view stop, std::string_view* out) {
    const size_t at = text->find(stop);
    if (at == std::string_view::npos) return false;
    *out = text->substr(0, at);
    text->remove_prefix(at + stop.size());
    return true;
}

bool skip(std::string_view* text, std::string_view expected) {
    if (!text->starts_with(expected)) return false;
    text->remove_prefix(expected.size());
    return true;
}

template <typename T>
bool takeNumber(std::string_view* text, T* value) {
    // Decimal only; a signed T accepts a leading minus. The number ends at the first non-digit,
    // which the caller then checks with skip or takeUntil.
    const auto result = std::from_chars(text->data(), text->data() + text->size(), *value);
    if (result.ec != std::errc()) return false;
    text->remove_prefix(static_cast<size_t>(result.ptr - text->data()));
    return true;
}

// The five one-letter marks as words; an unmarked session is "-".
bool readFlags(std::string_view marks, std::string* flags) {
    // kill, tls, closing, pending order, pooled: the letter that means "yes".
    constexpr char kYes[] = {'K', 'T', 'K', 'N', '+'};
    constexpr const char* kWords[] = {"killed", "tls", "closing", "busy", "pooled"};
    // Exactly nine characters: the five letters sit at positions 0, 2, 4, 6 and 8, and the
    // characters between them are not checked. Example: "K T - N +" gives
    // "killed,tls,busy,pooled".
    if (marks.size() != 9) return false;
    flags->clear();
    for (size_t i = 0; i < 5; ++i) {
        if (marks[i * 2] != kYes[i]) continue;
        if (!flags->empty()) *flags += ",";
        *flags += kWords[i];
    }
    if (flags->empty()) *flags = "-";
    return true;
}

std::string number(int64_t value) { return std::to_string(value); }

}  // namespace

// Expected shape: "200-Ipv4(slot:serial) marks ip:peer time:connected:now user: name
// :down:up:running lastCode". Numbers are written into *row as they are read, so a refused line
// may leave some fields filled; peer and user are set only once the whole line passes.
bool parseSessionLine(std::string_view line, SessionRow* row) {
    std::string_view marks;
    std::string_view peer;
    std::string_view user;
    if (skip(&line, "200-Ipv4(")) {
        row->ipv6 = false;
    } else if (skip(&line, "200-Ipv6(")) {
        row->ipv6 = true;
    } else {
        return false;
    }
    if (!takeNumber(&line, &row->slot) || !skip(&line, ":") || !takeNumber(&line, &row->serial) ||
        !skip(&line, ") ") || !takeUntil(&line, " ip:", &marks) || !readFlags(marks, &row->flags) ||
        !takeUntil(&line, " time:", &peer) || !takeNumber(&line, &row->connected) ||
        !skip(&line, ":") || !takeNumber(&line, &row->now) || !skip(&line, " user: ")) {
        return false;
    }
    // The user name may hold blanks; the four numbers after it never do.
    const size_t tail = line.rfind(" :");
    if (tail == std::string_view::npos) return false;
    user = line.substr(0, tail);
    line.remove_prefix(tail + 2);
    // The running count must be present and numeric, but it is not kept, and nothing may follow
    // the last code.
    int32_t running = 0;
    if (!takeNumber(&line, &row->down) || !skip(&line, ":") || !takeNumber(&line, &row->up) ||
        !skip(&line, ":") || !takeNumber(&line, &running) || !skip(&line, " ") ||
        !takeNumber(&line, &row->lastCode) || !line.empty()) {
        return false;
    }
    row->peer = peer;
    row->user = user;
    return true;
}

std::string sessionTable(std::string_view title, std::string_view reply) {
    std::vector<Row> rows = {{"ID", "SERIAL", "PEER", "USER", "AGE(s)", "DOWN", "UP", "STATE"}};
    std::string extra;
    size_t sessions = 0;
    for (std::string_view line : replyLines(reply)) {
        SessionRow row;
        if (parseSessionLine(line, &row)) {
            // Age is now minus the connect time, clamped at zero: connected 1000 and now 1060 show
            // 60, and a now before connected shows 0.
            rows.push_back({std::string(row.ipv6 ? "v6:" : "v4:") + number(row.slot),
                            number(row.serial), row.peer, row.user,
                            number(std::max<int64_t>(0, row.now - row.connected)), number(row.down),
                            number(row.up), row.flags});
            ++sessions;
        } else if (line.starts_with("200-")) {
            extra += std::string(line) + "\n";
        }
    }
    std::string text =
        std::string(title) + " sessions: " + number(static_cast<int64_t>(sessions)) + "\n";
    if (sessions > 0) text += alignRows(rows);
    return text + extra;
}

std::string visitorTable(std::string_view title, std::string_view reply) {
    std::vector<Row> rows;
    std::string extra;
    for (std::string_view line : replyLines(reply)) {
        std::string_view rest = line;
        std::string_view service;
        std::string_view peer;
        std::string_view when;
        std::string_view counts;
        // A visitor line "200-Ftp: peer time:when [reason:hits]" must end right after the bracket.
        // Without a colon inside the brackets, the reason shows "-" and the whole text becomes the
        // hit count.
        if (skip(&rest, "200-") && takeUntil(&rest, ": ", &service) &&
            (service == "Ftp" || service == "Http") && takeUntil(&rest, " time:", &peer) &&
            takeUntil(&rest, " [", &when) && takeUntil(&rest, "]", &counts) && rest.empty()) {
            const size_t colon = counts.find(':');
            const std::string reason =
                colon == std::string_view::npos ? "-" : std::string(counts.substr(0, colon));
            const std::string hits(colon == std::string_view::npos ? counts
                                                                   : counts.substr(colon + 1));
            rows.push_back({std::string(peer), std::string(when), reason, hits});
            continue;
        }
        // Last-login lines: "200-Admin:addr time when" or "200-Admin:--".
        rest = line;
        std::string_view account;
        // The account is the text up to the first colon after "200-". "--" after it means no
        // login; otherwise the peer runs up to " time " and the rest is the time.
        if (skip(&rest, "200-") && takeUntil(&rest, ":", &account)) {
            if (rest == "--") {
                rows.push_back({std::string(account), "never"});
                continue;
            }
            if (takeUntil(&rest, " time ", &peer)) {
                rows.push_back({std::string(account), std::string(peer), std::string(rest)});
                continue;
            }
        }
        if (line.starts_with("200-")) extra += std::string(line) + "\n";
    }
    std::string text = std::string(title) + ":";
    // "(none)" only when nothing was read at all; a reply holding just "200 No data" has no "200-"
    // line and lands here.
    if (rows.empty() && extra.empty()) return text + " (none)\n";
    text += "\n";
    // Visitor rows have four cells, last-login rows two or three.
    const bool logins = !rows.empty() && rows.front().size() < 4;
    rows.insert(rows.begin(), logins ? Row{"ACCOUNT", "PEER", "LAST LOGIN"}
                                     : Row{"PEER", "LAST SEEN", "REASON", "HITS"});
    return text + alignRows(rows) + extra;
}

// The prefix is optional: "7" and "v4:7" both give slot 7 of the IPv4 table, and "v6:7" gives the
// IPv6 one. The rest must be a whole non-negative decimal, so "v6:", "7x" and "-1" are refused. On
// refusal *slot is unchanged, but *ipv6 may already be set.
bool parseKillTarget(std::string_view text, int32_t* slot, bool* ipv6) {
    *ipv6 = false;
    if (text.starts_with("v6:")) {
        *ipv6 = true;
        text.remove_prefix(3);
    } else if (text.starts_with("v4:")) {
        text.remove_prefix(3);
    }
    int32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        value < 0) {
        return false;
    }
    *slot = value;
    return true;
}
