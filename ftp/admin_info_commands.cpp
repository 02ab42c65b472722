/*
 * Builds and sends the administrator's status replies, with runInfoCommand dispatching on the
 * command code to one sender per command. INFO assembles its multi-line report through
 * composeServerInfo, which uses appendf to write, in order, a header line, a warning when any
 * firewall is full, the service lines, one line per listed session and a closing totals line. INFM
 * and HINF fill fixed buffers through server calls and send what comes back, while SNAP and VERS
 * reply with one formatted line. The reports read other sessions' atomics and the server counters
 * without taking their locks.
 */
#include "ftp/admin_info_commands.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "base/clock.h"
#include "base/socket_address.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "core/version.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"

namespace {

// Each appendf line is formatted into a stack buffer of this size, so one line carries at most
// 1023 bytes of text.
constexpr size_t kLineBytes = 1024;
// Room left for the closing line and the warning lines after the session lines.
constexpr size_t kSessionLinesLimit = 73527;
// Size of HINF's heap buffer, also passed to the HTTP service as the limit of its report.
constexpr size_t kHttpStatusBytes = 73728;
// Sent as the first number of the VERS reply.
constexpr int kVersionNumber = 380;

constexpr std::string_view kReplyInfoUnderTls = "450 This command is disabled under tls-ssl\r\n";
constexpr std::string_view kReplyHttpInfoUnderTls =
    "450 This command is disabled under tls_ssl\r\n";
constexpr std::string_view kReplyInfoFailed = "500 Failed to get server information\r\n";
constexpr std::string_view kReplyStatusFailed = "550 Unknown errors.\r\n";
constexpr std::string_view kReplyServiceNotReady = "550 Service not ready\r\n";
constexpr std::string_view kReplyServerError = "550 Server error\r\n";

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the length the whole text would have had, so the append is clamped to what fit
// before the terminator: a 1500-byte line keeps its first 1023 bytes and loses its CRLF. An
// encoding error or an empty result appends nothing.
void appendf(std::string* out, const char* format, ...) {
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length <= 0) return;
    out->append(line, std::min(static_cast<size_t>(length), sizeof(line) - 1));
}

const char* yesNo(bool value) { return value ? "Yes" : "No"; }
long long ll(int64_t value) { return static_cast<long long>(value); }
long long llu(uint64_t value) { return static_cast<long long>(value); }

// Counts occupied slots whether or not their sessions have logged in, so the header's counts can
// be larger than the number of session lines; a null table counts as 0.
int slotsInUse(FtpSession* table) {
    if (table == nullptr) return 0;
    int count = 0;
    for (int slot = 0; slot < kFtpSlots; ++slot) {
        if (table[slot].in_use.load(std::memory_order_acquire)) ++count;
    }
    return count;
}

// Selects which sessions get a line in the INFO report: occupied, logged in and not marked for
// killing.
bool listed(const FtpSession& session) {
    return session.in_use.load(std::memory_order_acquire) &&
           session.logged_in.load(std::memory_order_acquire) &&
           !session.kill.load(std::memory_order_acquire);
}

void appendSessionLine(const FtpSession& session, int slot, int64_t now, std::string* out) {
    char address[64] = "-";
    if (session.ipv6 != 0) {
        Ipv6Addr peer;
        memcpy(&peer, session.peer_addr, sizeof(peer));
        (void)addressToText(peer, address, sizeof(address));  // "-" stays on failure
    } else {
        // peerAddr4 is printed high byte first, so 0x0A000001 reads 10.0.0.1.
        const uint32_t v4 = session.peerAddr4();
        snprintf(address, sizeof(address), "%u.%u.%u.%u", v4 >> 24, (v4 >> 16) & 255,
                 (v4 >> 8) & 255, v4 & 255);
    }
    const std::string name = escapeControls(session.user_name);
    // After the slot come family, address, access level, seconds since connect, FTP when
    // user_given is set and ETP otherwise, the escaped name, then upload bytes, download bytes,
    // command count and thread_idle.
    appendf(out, "200-[%02d] Ipv%c:%s level:%d time:%lld %s %s [%lld:%lld:%u(%u)]\r\n", slot,
            session.ipv6 != 0 ? '6' : '4', address, session.access_level,
            ll(now - session.connect_time), session.user_given != 0 ? "FTP" : "ETP", name.c_str(),
            ll(session.upload_bytes.load()), ll(session.download_bytes.load()),
            session.command_count, static_cast<unsigned>(session.thread_idle.load()));
}

// Writes the fixed block of service lines: login totals per family, listener and reader thread
// state, disk error counts, the HTTP service and its pool, broker counts, and hash settings with
// digest counts. Several fields are sent as a constant No or 0 so that the line layout stays the
// same.
void appendServiceLines(ZK_DovraFtpSvr& server, std::string* out) {
    const Settings& s = server.settings;
    ZK_EFtpCon& broker = server.broker();
    ZK_DovraHttpSvr& web = server.httpService();
    appendf(out, "200-Total login  Ipv4:%lld(%lld) Ipv6:%lld(%lld) deny:%lld\r\n",
            llu(server.ftpCounters.accepted[kFamilyIpv4].load()),
            llu(server.loginState.loginsDone[kFamilyIpv4].load()),
            llu(server.ftpCounters.accepted[kFamilyIpv6].load()),
            llu(server.loginState.loginsDone[kFamilyIpv6].load()),
            llu(server.ftpCounters.refused.load()));
    appendf(out,
            "200-Ipv4 listen:%s Ipv4 daemon:%s , Ipv6 listen:%s Ipv6 daemon:%s Disk warning "
            "[%lld:%lld:%lld]\r\n",
            yesNo(server.threadControl(THREAD_LISTENER_IPV4).isRunning()),
            yesNo(server.threadControl(THREAD_READER_IPV4).isRunning()),
            yesNo(server.threadControl(THREAD_LISTENER_IPV6).isRunning()),
            yesNo(server.threadControl(THREAD_READER_IPV6).isRunning()),
            llu(server.disk_read_errors.load()), llu(server.disk_write_errors.load()), 0LL);
    appendf(out, "200-Http service:%s connect times=%lld protect mode=%s mempool:%d:%d\r\n",
            web.is_running() ? "Active" : "--", ll(web.connections()), yesNo(s.HttpProtect_Enable),
            static_cast<int>(web.blockPool().blockCount()),
            static_cast<int>(web.blockPool().usedCount()));
    appendf(out, "200-Econn connect Ipv4:  %lld: %lld Ipv6 [%lld: %lld]  Active wait[%d:%d]\r\n",
            ll(broker.accepted_count(false)), ll(broker.refused_count(false)),
            ll(broker.accepted_count(true)), ll(broker.refused_count(true)),
            broker.pending_count(false, true), broker.pending_count(true, true));
    appendf(out, "200-Preread system:%s active session:%d total read and msg:%lld : %lld\r\n", "No",
            0, 0LL, 0LL);
    // The search index is not kept yet, so its last build took no time.
    appendf(out,
            "200-Search thread:%s , time:%lld Sendmail thread:%s Disk stand-by for linux:%s\r\n",
            yesNo(server.threadControl(THREAD_SEARCH_POOL).isRunning()), 0LL,
            yesNo(server.threadControl(THREAD_MAIL_SENDER).isRunning()), "No");
    appendf(out, "200-File hash [%s]: backup %d normal %d , times(quick):%lld (full)%lld\r\n",
            s.AdminOnly_Hash ? "admin only" : "all user", static_cast<int>(s.BackupHash_Mode),
            static_cast<int>(s.FtpHash_Mode), llu(server.ftpCounters.quickDigests.load()),
            llu(server.ftpCounters.fullDigests.load()));
}

// Refuses under a TLS control connection before doing any work. An empty report, or one above
// kServerInfoBytes, is answered with 500 rather than sent cut.
void sendServerInfo(CommandContext& ctx) {
    if (ctx.session.tls_control != 0) {
        (void)send_reply(ctx.session, kReplyInfoUnderTls);
        return;
    }
    const std::string text = composeServerInfo(ctx.server);
    if (text.empty() || text.size() > kServerInfoBytes) {
        (void)send_reply(ctx.session, kReplyInfoFailed);
        return;
    }
    (void)send_reply(ctx.session, text);
    // The data connection is closed only after a report was sent; the refusal paths leave it as it
    // is.
    close_data_connection(ctx.session);
}

void sendStatusLine(CommandContext& ctx) {
    char line[kServerStatusBytes];
    const int length = ctx.server.serviceStatusLine(line, sizeof(line));
    // A length that reaches kServerStatusBytes - 1 is treated as a report that may have been cut
    // and is refused like a failure, as are zero and negative results.
    if (length <= 0 || length >= static_cast<int>(kServerStatusBytes) - 1) {
        (void)send_reply(ctx.session, kReplyStatusFailed);
        return;
    }
    (void)send_reply(ctx.session, std::string_view(line, static_cast<size_t>(length)));
}

void sendHttpStatus(CommandContext& ctx) {
    if (ctx.session.tls_control != 0) {
        (void)send_reply(ctx.session, kReplyHttpInfoUnderTls);
        return;
    }
    // The 72 KiB report goes on the heap rather than the reader's stack; nothrow turns a failed
    // allocation into the 550 reply instead of an exception.
    std::unique_ptr<char[]> text(new (std::nothrow) char[kHttpStatusBytes]);
    if (!text) {
        (void)send_reply(ctx.session, kReplyServerError);
        return;
    }
    const int32_t length = ctx.server.httpService().status(text.get(), kHttpStatusBytes);
    // status returns the number of bytes it wrote; zero or less is answered as service not ready.
    if (length <= 0) {
        (void)send_reply(ctx.session, kReplyServiceNotReady);
        return;
    }
    (void)send_reply(ctx.session, std::string_view(text.get(), static_cast<size_t>(length)));
}

void writeSnapshot(CommandContext& ctx) {
    // The reply tells only whether serviceSnapshot reported success.
    const bool written = ctx.server.serviceSnapshot();
    (void)send_replyf(ctx.session, ctx.replyArea, kReplyBufBytes, "200 %s\r\n",
                      written ? "Success" : "Failed");
}

void sendVersion(CommandContext& ctx) {
    // The fixed port is chosen by the asking session's family; the 1 after the version number is a
    // constant field.
    const uint16_t port = ctx.server.broker().fixed_port(ctx.session.ipv6 != 0);
    (void)send_replyf(ctx.session, ctx.replyArea, kReplyBufBytes, "200 %d %d %u %u\r\n",
                      kVersionNumber, 1, static_cast<unsigned>(port), kVersionBuild);
}

}  // namespace

// The limit is tested before each slot, so the text can pass it by one line of up to 1023 bytes.
// Once it is past, the IPv6 loop tests the same size and adds nothing either. A family whose table
// is null is skipped.
void appendSessionLines(ZK_DovraFtpSvr& server, std::string* out, size_t limit) {
    const int64_t now = nowSeconds();
    for (int family : {kFamilyIpv4, kFamilyIpv6}) {
        FtpSession* table = server.sessionTable(family);
        if (table == nullptr) continue;
        for (int slot = 0; slot < kFtpSlots && out->size() <= limit; ++slot) {
            if (listed(table[slot])) appendSessionLine(table[slot], slot, now, out);
        }
    }
}

// Line order is header, optional firewall warning, service lines, session lines and closing line;
// only the closing line begins with "200 " rather than "200-", which ends the multi-line reply.
std::string composeServerInfo(ZK_DovraFtpSvr& server) {
    std::string out;
    appendf(&out,
            "200-Server information (Ipv4=%u Ipv6=%u Max=%u) Version:%d.%02d.%d Debug=%d "
            "paral=%d mempool:%d:%d\r\n",
            static_cast<unsigned>(slotsInUse(server.sessionTable(kFamilyIpv4))),
            static_cast<unsigned>(slotsInUse(server.sessionTable(kFamilyIpv6))),
            static_cast<unsigned>(server.settings.User_Max), kVersionMajor, kVersionMinor,
            kVersionRelease, server.settings.DebugMode_Enable ? 1 : 0, 1,
            static_cast<int>(server.transferBlocks().blockCount()),
            static_cast<int>(server.transferBlocks().usedCount()));
    ZK_IPFireWall& ftpWall = server.firewall();
    ZK_IPFireWall& webWall = server.httpService().firewall();
    // Any one of the four full checks adds the single warning line.
    if (ftpWall.is_full(false) || ftpWall.is_full(true) || webWall.is_full(false) ||
        webWall.is_full(true)) {
        out += "200-Warning:Ipwall full ,server under attack!\r\n";
    }
    appendServiceLines(server, &out);
    appendSessionLines(server, &out, kSessionLinesLimit);
    appendf(&out, "200 Up:%lld Down:%lld (Http:%lld)--End\r\n", ll(server.bytesReceived.get()),
            ll(server.bytesSent.get()), llu(server.httpService().bodyBytesSent()));
    return out;
}

// Each case sends exactly one reply and returns; a code outside the five is answered as unknown.
void runInfoCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_INFO:
            sendServerInfo(ctx);
            return;
        case CMD_INFM:
            sendStatusLine(ctx);
            return;
        case CMD_HINF:
            sendHttpStatus(ctx);
            return;
        case CMD_SNAP:
            writeSnapshot(ctx);
            return;
        case CMD_VERS:
            sendVersion(ctx);
            return;
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}
