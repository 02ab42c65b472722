/*
 * Serves the administrator's listing commands and KILL. The session lists walk the session tables
 * slot by slot and format one line per occupied slot, stopping at a line count or byte size and
 * ending with a timestamped closing line; the HTTP list is filled by the HTTP service and closed
 * the same way. The visitor lists are driven by a table of plans that maps each command code to
 * one or two record tables and a closing text, while VFUL builds its own per-account summary under
 * the account lock. KILL only marks the session and wakes its threads, leaving the close to them.
 */
#include "ftp/admin_list_commands.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/socket_address.h"
#include "base/text_util.h"
#include "base/time_format.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/login_state.h"
#include "ftp/reply.h"
#include "ftp/session_table.h"
#include "ftp/visitor_lists.h"

namespace {

constexpr std::string_view kReplyKillBadParameters = "450 Bad parameters\r\n";
constexpr std::string_view kReplyNoData = "200 No data\r\n";
// Only the first 99 bytes of an FSLS or HSLS argument are read for the slot number.
constexpr size_t kArgumentLimit = 99;

// A leading decimal number; false when there is none.
bool readNumber(std::string_view* text, int32_t* value) {
    // Only spaces and tabs are skipped. from_chars then accepts a minus sign but not a plus, and a
    // value too large for int32_t fails, so "+3" or "99999999999" reads as no number.
    while (!text->empty() && (text->front() == ' ' || text->front() == '\t'))
        text->remove_prefix(1);
    const auto result = std::from_chars(text->data(), text->data() + text->size(), *value);
    if (result.ec != std::errc()) return false;
    // The view is advanced past the digits so that the next call reads the following number, as
    // KILL does for its two.
    text->remove_prefix(static_cast<size_t>(result.ptr - text->data()));
    return true;
}

// The optional first slot of FSLS and HSLS; anything unreadable starts at 0.
int32_t firstSlot(std::string_view argument) {
    argument = argument.substr(0, kArgumentLimit);
    int32_t value = 0;
    return readNumber(&argument, &value) ? value : 0;
}

// The session thread adds to these while the reader lists them.
long long counterOf(const std::atomic<int64_t>& counter) {
    return static_cast<long long>(counter.load(std::memory_order_relaxed));
}

void peerText(const FtpSession& session, char* text, size_t size) {
    if (session.ipv6 == 0) {
        const uint32_t a = session.peerAddr4();
        snprintf(text, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        return;
    }
    Ipv6Addr addr;
    memcpy(addr.data(), session.peer_addr, sizeof(session.peer_addr));
    // A failed IPv6 conversion leaves an empty address.
    if (formatAddress6(addr, text, size) < 0 && size > 0) text[0] = '\0';
}

void appendSessionLine(const FtpSession& session, int64_t now, std::string* out) {
    char address[kAddress6TextBytes];
    peerText(session, address, sizeof(address));
    // The name is read up to kUserNameBytes even when it has no terminator; an empty name is shown
    // as "*".
    const std::string user =
        session.user_name[0] != '\0'
            ? escapeControls({session.user_name, strnlen(session.user_name, kUserNameBytes)})
            : std::string("*");
    char line[512];
    // The five flag letters are K when killed (else N), T for TLS control (else P), K while
    // closing, N while work is pending and + when pooled. Then come the address, connect time and
    // current time, user, download and upload bytes, thread state and last command code.
    const int length =
        snprintf(line, sizeof(line),
                 "200-%s(%d:%u) %c %c %c %c %c ip:%s time:%lld:%lld user: %s :%lld:%lld:%d %d\r\n",
                 session.ipv6 != 0 ? "Ipv6" : "Ipv4", session.index, session.serial,
                 session.kill.load() ? 'K' : 'N', session.tls_control != 0 ? 'T' : 'P',
                 session.state.load() == SESSION_CLOSING ? 'K' : '-',
                 session.work.load() != WORK_NONE ? 'N' : '-', session.pooled.load() ? '+' : '-',
                 address, static_cast<long long>(session.connect_time), static_cast<long long>(now),
                 user.c_str(), counterOf(session.download_bytes), counterOf(session.upload_bytes),
                 session.thread_running.load() ? 1 : 0, static_cast<int>(session.last_code));
    // A line that did not fit in 512 bytes is dropped whole rather than sent cut.
    if (length > 0 && static_cast<size_t>(length) < sizeof(line)) {
        out->append(line, static_cast<size_t>(length));
    }
}

// The HTTP service fills the list under the same line and byte caps as the FTP list. Its result is
// not checked, so the closing line is sent even when nothing was listed.
std::string httpSessionList(ZK_DovraFtpSvr& server, int32_t first) {
    std::string text;
    text.reserve(kSessionListBytes);
    (void)server.httpService().sessionList(&text, first, kSessionListMaxLines,
                                           kSessionListFullBytes);
    char end[64];
    snprintf(end, sizeof(end), "200 Http:%lld\r\n", static_cast<long long>(nowSeconds()));
    text += end;
    return text;
}

// "Yes" when the slot was live and not yet killed; the family's reader and the
// session thread then close it like any other killed session, a transfer included.
bool killSlot(ZK_DovraFtpSvr& server, int family, int32_t slot) {
    // Slots past the usable count are refused before the table is indexed.
    if (slot < 0 || slot >= usableSlots(server.settings)) return false;
    FtpSession& session = server.sessionTable(family)[slot];
    {
        // The check and the store happen under session_state_lock, so of two KILLs for the same
        // slot only the first finds it live and answers Yes.
        ZK_LockGuard guard(server.session_state_lock);
        if (!session.in_use.load(std::memory_order_acquire) ||
            session.kill.load(std::memory_order_acquire)) {
            return false;
        }
        session.kill.store(true, std::memory_order_release);
    }
    // Only a running session thread is sent a message; the reader is woken in every case so that
    // it sees the mark.
    if (session.thread_running.load(std::memory_order_acquire)) {
        (void)sendSessionMessage(session.queue_id.load(), MSG_WORK);
    }
    wakeReader(server, family);
    return true;
}

// Maps one list command to up to two record tables and the closing line sent after their entries.
struct VisitorListPlan {
    int code;
    int tables[2];  // FTP list index, or kHttpBase + HTTP table index; -1 unused
    std::string_view end;
};
// Table numbers from 100 up select the HTTP service's tables, so 102 means its table 2.
constexpr int kHttpBase = 100;

constexpr VisitorListPlan kVisitorPlans[] = {
    {CMD_VFLS, {VISITORS_LOGIN_V4, VISITORS_LOGIN_V6}, kVisitorEndFtpLogin},
    {CMD_VFCL, {VISITORS_CONNECT_V4, VISITORS_CONNECT_V6}, kVisitorEndFtpConnect},
    {CMD_VHLS, {kHttpBase + 0, kHttpBase + 1}, kVisitorEndHttp},
    {CMD_VBLS, {VISITORS_BAD, -1}, kVisitorEndFtpBad},
    {CMD_WNLS, {kHttpBase + 3, -1}, kVisitorEndHttpVod},
    {CMD_WLLS, {kHttpBase + 2, -1}, kVisitorEndHttpShare},
    {CMD_FDLS, {VISITORS_DOWNLOAD, -1}, kVisitorEndFtpDownload},
    {CMD_FULS, {VISITORS_UPLOAD, -1}, kVisitorEndFtpUpload},
};

ZK_NetRecord& visitorTable(ZK_DovraFtpSvr& server, int table) {
    return table >= kHttpBase ? server.httpService().visitorTable(table - kHttpBase)
                              : server.visitorList(table);
}

// The two families' tables take turns at the head of the list.
std::atomic<uint32_t> listTurn{0};

std::string visitorList(ZK_DovraFtpSvr& server, const VisitorListPlan& plan) {
    char buffer[kVisitorListBytes + 1];
    size_t used = 0;
    // Only plans with a second table take a turn, because the && skips fetch_add otherwise. Turn 0
    // lists the first table first, turn 1 lists the second first, and the turns keep alternating.
    const bool swap = plan.tables[1] >= 0 && (listTurn.fetch_add(1) & 1) != 0;
    for (int i = 0; i < 2; ++i) {
        const int table = plan.tables[swap ? 1 - i : i];
        if (table < 0) continue;
        ZK_NetRecord& record = visitorTable(server, table);
        // Each table writes after the previous one, into the room that is left; the flag is true
        // for FTP tables.
        const int32_t length =
            record.list(buffer + used, sizeof(buffer) - used, table < kHttpBase, record.capacity());
        if (length > 0) used += static_cast<size_t>(length);
    }
    // When no table returned any entries the reply is "200 No data", without the plan's closing
    // line.
    if (used == 0) return std::string(kReplyNoData);
    return std::string(buffer, used) + std::string(plan.end);
}

// VFUL: where and when each account last logged in.
struct AccountLine {
    std::string_view label;
    int32_t kind;
};
constexpr AccountLine kAccountLines[] = {
    {"Admin", ACCOUNT_ADMIN},     {"Proxy", ACCOUNT_PROXY},   {"Child", ACCOUNT_CHILD},
    {"Monitor", ACCOUNT_MONITOR}, {"Temp", ACCOUNT_TEMP},     {"Parent", ACCOUNT_PARENT},
    {"Guest", ACCOUNT_GUEST},     {"Memory", ACCOUNT_MEMORY}, {"Friend", ACCOUNT_FRIEND},
};

struct LastLogin {
    int64_t time = 0;
    int32_t family = 0;
    uint8_t addr[16] = {};
};

// Scans every account slot under accountLock. When several slots match the kind, a later slot in
// the table replaces an earlier one whatever their times. Without an account store the result
// keeps time 0.
LastLogin lastLoginOf(ZK_DovraFtpSvr& server, int32_t kind) {
    LastLogin last;
    if (!server.accounts) return last;
    ZK_LockGuard guard(loginStateOf(server).accountLock);
    for (const AccountEntry& entry : server.accounts->slots) {
        if (entry.accountNumber != kind || entry.lastLoginTime <= 0) continue;
        last.time = entry.lastLoginTime;
        last.family = entry.lastLoginFamily;
        memcpy(last.addr, entry.lastLoginAddr, sizeof(last.addr));
    }
    return last;
}

std::string accountLoginList(ZK_DovraFtpSvr& server) {
    std::string text;
    for (const AccountLine& account : kAccountLines) {
        const LastLogin last = lastLoginOf(server, account.kind);
        text += "200-";
        text += account.label;
        // A time of 0 or less, which includes no matching slot, prints the label followed by "--".
        if (last.time <= 0) {
            text += ":--\r\n";
            continue;
        }
        char address[kAddress6TextBytes] = "";
        // Family 6 is formatted as IPv6; any other value reads the first four bytes as a
        // host-order number printed high byte first.
        if (last.family == 6) {
            Ipv6Addr addr;
            memcpy(addr.data(), last.addr, sizeof(last.addr));
            if (formatAddress6(addr, address, sizeof(address)) < 0) address[0] = '\0';
        } else {
            uint32_t a = 0;
            memcpy(&a, last.addr, sizeof(a));
            snprintf(address, sizeof(address), "%u.%u.%u.%u", a >> 24, (a >> 16) & 255,
                     (a >> 8) & 255, a & 255);
        }
        char when[64];
        formatTime(static_cast<time_t>(last.time), when, false, ' ', sizeof(when));
        text += ":";
        text += address;
        text += " time ";
        text += when;
        text += "\r\n";
    }
    text += "200 End.\r\n";
    return text;
}

}  // namespace

// Unlike the INFO report, every occupied slot is listed, including killed and not-logged-in
// sessions. The slot loop is outer and the family loop inner, so slot 3's IPv4 and IPv6 sessions
// appear together. The caps are tested before each line: after 16 lines, or once the text passes
// 3699 bytes, the inner loop breaks at once for every remaining slot.
std::string ftpSessionList(ZK_DovraFtpSvr& server, int32_t first) {
    const int slots = usableSlots(server.settings);
    if (first < 0 || first >= slots) first = 0;
    const int64_t now = nowSeconds();
    std::string text;
    text.reserve(kSessionListBytes);
    int32_t lines = 0;
    for (int slot = first; slot < slots; ++slot) {
        for (int family = kFamilyIpv4; family < kFamilies; ++family) {
            if (lines >= kSessionListMaxLines || text.size() > kSessionListFullBytes) break;
            const FtpSession* table = server.sessionTable(family);
            if (table == nullptr || !table[slot].in_use.load(std::memory_order_acquire)) continue;
            appendSessionLine(table[slot], now, &text);
            ++lines;
        }
    }
    char end[64];
    snprintf(end, sizeof(end), "200 Ftp:%lld\r\n", static_cast<long long>(now));
    text += end;
    return text;
}

void runSessionList(CommandContext& ctx) {
    const int32_t first = firstSlot(ctx.argument);
    const std::string text = ctx.code == CMD_HSLS ? httpSessionList(ctx.server, first)
                                                  : ftpSessionList(ctx.server, first);
    (void)send_reply(ctx.session, text);
}

// Expects "slot family": family 0 selects IPv4 and any other number selects IPv6, so "KILL 5 1"
// marks IPv6 slot 5. A missing or unreadable number is answered Bad parameters.
void runKill(CommandContext& ctx) {
    std::string_view argument = ctx.argument;
    int32_t slot = 0;
    int32_t family = 0;
    if (!readNumber(&argument, &slot) || !readNumber(&argument, &family)) {
        (void)send_reply(ctx.session, kReplyKillBadParameters);
        return;
    }
    const bool killed = killSlot(ctx.server, family == 0 ? kFamilyIpv4 : kFamilyIpv6, slot);
    (void)send_reply(ctx.session, killed ? "200 Command OK [Yes]\r\n" : "200 Command OK [No]\r\n");
}

void runVisitorList(CommandContext& ctx) {
    // VFUL has no plan entry and is built separately; a code that matches no plan is answered as
    // unknown.
    if (ctx.code == CMD_VFUL) {
        (void)send_reply(ctx.session, accountLoginList(ctx.server));
        return;
    }
    for (const VisitorListPlan& plan : kVisitorPlans) {
        if (plan.code != ctx.code) continue;
        (void)send_reply(ctx.session, visitorList(ctx.server, plan));
        return;
    }
    (void)send_reply(ctx.session, kReplyUnknownCommand);
}
