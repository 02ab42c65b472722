#include "ftp/tls_commands.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/socket_address.h"
#include "base/text_util.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/login_outcome.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/session_release.h"
#include "ftp/session_table.h"

namespace {

constexpr int kFirewallLogLevel = 8;
constexpr int kTlsLogLevel = 10;
constexpr size_t kAuthWordBytes = 3;

constexpr std::string_view kReplyNotReady = "450 Tls or ssl not ready\r\n";

int familyLevel(const ZK_DovraFtpSvr& server, bool ipv6) {
    return ipv6 ? server.settings.Ftpssl_Ipv6 : server.settings.Ftpssl_Ipv4;
}

bool handshakeDone(const FtpSession& session) {
    return session.tls_control != 0 &&
           session.tls_handshake.load(std::memory_order_acquire) == kTlsHandshakeDone;
}

bool isAuthWord(std::string_view word) {
    return compareNoCaseN(word.data(), "TLS", kAuthWordBytes) == 0 ||
           compareNoCaseN(word.data(), "SSL", kAuthWordBytes) == 0;
}

void logFirewallRefusal(CommandContext& ctx) {
    if (ctx.server.settings.Log_Level < kFirewallLogLevel) return;
    char address[kAddressTextBytes];
    peerAddressText(ctx.session, address, sizeof(address));
    char line[160];
    const int length =
        snprintf(line, sizeof(line),
                 ctx.session.ipv6 != 0 ? "FTPS user(%d:%u)  Denied by firewall2 [%s]\r\n"
                                       : "FTPS user(%d:%u) Denied by firewall2 [%s]\r\n",
                 ctx.session.index, ctx.session.serial, address);
    if (length > 0 && static_cast<size_t>(length) < sizeof(line)) {
        (void)ctx.server.mainLog().write(line, static_cast<size_t>(length), true, false, true);
    }
}

// The refusals that may end the session when NoAuth_Shutdown asks for it.
void refuseAuth(CommandContext& ctx, std::string_view reply) {
    (void)send_reply(ctx.session, reply);
    if (ctx.server.settings.NoAuth_Shutdown)
        ctx.session.kill.store(true, std::memory_order_release);
}

// The checks before an upgrade, in the order the replies are defined. True when AUTH
// may go on.
bool authAllowed(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    if (session.tls_control != 0) {  // a second AUTH: the client is confused or hostile
        session.kill.store(true, std::memory_order_release);
        return false;
    }
    if (!peerPassesFirewall(ctx.server, session)) {
        logFirewallRefusal(ctx);
        (void)send_reply(session, "550 Access denied by firewall\r\n");
        session.kill.store(true, std::memory_order_release);
        return false;
    }
    if (ctx.argument.size() != kAuthWordBytes) {
        (void)send_reply(session, "500 Bad auth parameters\r\n");
        return false;
    }
    if (!isAuthWord(ctx.argument)) {
        (void)send_reply(session, "500 must be TLS or SSL\r\n");
        return false;
    }
    if (session.logged_in.load(std::memory_order_acquire)) {
        (void)send_reply(session, "450 Error already login\r\n");
        return false;
    }
    if (!ftps_available(ctx.server, session.ipv6 != 0)) {
        refuseAuth(ctx, "504 Unknown command\r\n");
        return false;
    }
    return true;
}

// Bytes the client sent behind the AUTH line arrived in clear: a peer could slip
// commands in ahead of the handshake that would later run as if protected. Only the
// AUTH line stays, for the processor to drop.
void dropClearInput(CommandContext& ctx) {
    if (ctx.lineBytes > 0 && ctx.session.recv_len > ctx.lineBytes) {
        ctx.session.recv_len = ctx.lineBytes;
        ctx.session.recv_buf[ctx.session.recv_len] = '\0';
    }
}

void auth(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    if (!authAllowed(ctx)) return;
    dropClearInput(ctx);
    free_control_tls(session);
    close_data_connection(session);
    session.tls_handshake.store(0, std::memory_order_release);
    session.tls_data = 0;
    session.data_tls_state = 0;
    SSL* tls = tlsNewSession(ctx.server.ftpTlsContext(session.family()));
    if (tls == nullptr) {
        if (ctx.server.settings.Log_Level >= kTlsLogLevel) {
            log_session_line(session, "[TLS-SSL] Ipv%d failed to create ssl ptr i=%d [%u]\r\n",
                             session.ipv6 != 0 ? 6 : 4, session.index, session.serial);
        }
        refuseAuth(ctx, "550 Auth error 5\r\n");
        return;
    }
    // The last reply in clear; send_reply kills the session when it does not go out whole.
    if (!send_reply(session, "234 AUTH Command OK. Initializing SSL connection.\r\n")) {
        tlsFree(tls);
        return;
    }
    session.data_mode = DATA_PASSIVE;
    session.tls_control = 1;
    session.tls_data = 1;  // protection "private" until PROT says otherwise
    session.connect_time = nowSeconds();
    // Commands come a line at a time: records the session has not started stay in the
    // socket, where the reader's wait sees them.
    if (!tlsAttachServer(tls, session.control_fd, false)) {
        tlsFree(tls);
        session.tls_control = 0;
        session.tls_data = 0;
        session.kill.store(true, std::memory_order_release);
        return;
    }
    {
        ZK_LockGuard guard(session.tls_lock);
        session.tls_control_session = tls;
    }
    session.last_noop_time.store(nowSeconds(), std::memory_order_release);
    session.tls_handshake.store(1, std::memory_order_release);
}

void pbsz(CommandContext& ctx) {
    if (!handshakeDone(ctx.session)) {
        (void)send_reply(ctx.session, kReplyNotReady);
        return;
    }
    if (ctx.argument.empty()) {
        (void)send_reply(ctx.session, "450 bad parameters\r\n");
        return;
    }
    int64_t size = -1;
    const char* begin = ctx.argument.data();
    const auto [end, error] = std::from_chars(begin, begin + ctx.argument.size(), size);
    if (error != std::errc() || end == begin || size != 0) {
        (void)send_reply(ctx.session, "450 must be 0\r\n");
        return;
    }
    (void)send_reply(ctx.session, "200 PBSZ=0\r\n");
}

void prot(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // A fixed-port registration was made for the old protection: it is void now.
    (void)ctx.server.broker().remove_wait_entry(session.index, session.ipv6 != 0);  // none is fine
    if (session.data_mode == DATA_ACTIVE) session.data_mode = DATA_PASSIVE;
    if (!handshakeDone(session)) {
        (void)send_reply(session, kReplyNotReady);
        return;
    }
    if (ctx.argument.empty()) {
        (void)send_reply(session, "450 bad parameters\r\n");
        return;
    }
    switch (ctx.argument[0]) {
        case 'C':
        case 'c':
            session.tls_data = 0;
            (void)send_reply(session, "200 Data protection level set to \"clear\"\r\n");
            return;
        case 'E':
        case 'e':
        case 'P':
        case 'p':
        case 'S':
        case 's':
            session.tls_data = 1;
            (void)send_reply(session, "200 Data protection level set to \"private\"\r\n");
            return;
        default:
            (void)send_reply(session, "450 Bad parameters\r\n");
            return;
    }
}

}  // namespace

bool ftps_available(const ZK_DovraFtpSvr& server, bool ipv6) {
    return familyLevel(server, ipv6) > 0 &&
           server.ftpTlsContext(ipv6 ? kFamilyIpv6 : kFamilyIpv4) != nullptr;
}

void runTlsCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_AUTH:
            auth(ctx);
            return;
        case CMD_PBSZ:
            pbsz(ctx);
            return;
        case CMD_PROT:
            prot(ctx);
            return;
        default:  // the dispatcher sends only the three codes above
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}
