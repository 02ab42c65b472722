/*
 * Handles the commands that set up a data connection: PORT, EPRT, PASV, EPSV, CONN and CONS.
 * runDataPortCommand answers PORT, EPRT and fixed-mode PASV/EPSV at once, and posts passive
 * PASV/EPSV and every CONN/CONS as WORK_COMMAND. runDataPortWork later runs those orders by
 * last_code, either opening a listener or registering a fixed-port wait with the broker. Every
 * path leaves its outcome in data_mode, data_port, data_fd, fixed_key and tls_data, which the
 * transfer checks read.
 */
#include "ftpdata/data_port_commands.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/md5.h"
#include "base/socket_address.h"
#include "base/thread_start.h"
#include "broker/broker_text.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/session_table.h"
#include "ftpdata/data_connection.h"
#include "ftpdata/data_socket.h"

namespace {

constexpr uint16_t kLowestClientPort = 1024;
constexpr uint16_t kHighestClientPort = 65534;
constexpr uint32_t kHighestPortByte = 256;
constexpr int kWakeupDrainTries = 1000;
constexpr uint32_t kSmallServerValue = 100;

constexpr std::string_view kReplyCommandOk = "200 Command OK\r\n";
constexpr std::string_view kReplyBadParameter = "500 Bad parameter\r\n";

// Reads an unsigned decimal number at *at; false when none starts there or it does not
// fit 32 bits.
bool readNumber(std::string_view text, size_t* at, uint32_t* value) {
    const char* begin = text.data() + *at;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), *value);
    if (error != std::errc() || end == begin) return false;
    *at = static_cast<size_t>(end - text.data());
    return true;
}

bool isDigitAt(std::string_view text, size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// Drops the slot's broker wait entry for the session's family; it is called whether or not an
// entry exists, and its result is not looked at.
void forgetRegistration(FtpSession& session) {
    (void)session.server->broker().remove_wait_entry(session.index, session.ipv6 != 0);
}

// "227 Entering pasv mode (h1,h2,h3,h4,p1,p2)" with the control connection's own
// address, the one the client already reaches the server on.
bool replyPassive4(FtpSession& session, char* area, uint16_t port) {
    uint32_t local = 0;
    (void)localAddr4(session.control_fd, &local, nullptr);  // zeros when it cannot be read
    return send_replyf(session, area, kReplyBufBytes,
                       "227 Entering pasv mode (%u,%u,%u,%u,%u,%u)\r\n", local >> 24,
                       (local >> 16) & 0xFFu, (local >> 8) & 0xFFu, local & 0xFFu, port / 256u,
                       port % 256u);
}

bool replyExtendedPassive(FtpSession& session, char* area, uint16_t port) {
    // With EPALL_Disable off, the protocol field stays empty; otherwise it names 1 or 2 by the
    // session's family.
    if (!session.server->settings.EPALL_Disable) {
        return send_replyf(session, area, kReplyBufBytes,
                           "229 Entering extend pasv mode (|||%u|)\r\n", port);
    }
    return session.ipv6 != 0 ? send_replyf(session, area, kReplyBufBytes,
                                           "229 Entering extend pasv mode (|2||%u|)\r\n", port)
                             : send_replyf(session, area, kReplyBufBytes,
                                           "229 Entering extend pasv mode (|1||%u|)\r\n", port);
}

void port(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // The broker registration and skip_150 are cleared first, so even a refused PORT leaves no
    // fixed registration behind.
    forgetRegistration(session);
    session.skip_150 = 0;
    if (ctx.server.settings.PortMode_Disable) {
        (void)send_reply(session, "550 Port is disabled, please use pasv/epsv\r\n");
        return;
    }
    uint16_t dataPort = 0;
    if (!parsePortArgument(ctx.argument, &dataPort)) {
        (void)send_reply(session, kReplyBadParameter);
        return;
    }
    // An out-of-range port forgets the old port too, while a malformed argument leaves data_port
    // as it was.
    if (dataPort < kLowestClientPort || dataPort > kHighestClientPort) {
        session.data_port = 0;
        (void)send_reply(session, "500 Out of range\r\n");
        return;
    }
    // The four address numbers are not kept, because connectActive dials the control connection's
    // peer.
    session.data_port = dataPort;
    session.data_mode = DATA_ACTIVE;
    session.restart_offset = 0;
    close_data_connection(session);
    (void)send_reply(session, kReplyCommandOk);
}

void eprt(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    forgetRegistration(session);
    session.skip_150 = 0;
    // Unlike PORT, EPRT closes the data connection before any check, so a refused EPRT also drops
    // it.
    close_data_connection(session);
    if (ctx.server.settings.PortMode_Disable) {
        (void)send_reply(session, "550 Eprt is disabled, please use pasv/epsv\r\n");
        return;
    }
    if (ctx.argument.empty()) {
        (void)send_reply(session, kReplyBadParameter);
        return;
    }
    uint16_t dataPort = 0;
    // The reply names the protocol number of the session's own family, although the parser accepts
    // 1 to 3 whatever the family.
    if (!parseEprtArgument(ctx.argument, &dataPort)) {
        (void)send_replyf(session, ctx.replyArea, kReplyBufBytes, "502 Bad protocol , use (%d)\r\n",
                          session.ipv6 != 0 ? 2 : 1);
        return;
    }
    session.data_mode = DATA_ACTIVE;
    session.restart_offset = 0;
    session.data_port = dataPort;
    (void)send_reply(session, kReplyCommandOk);
}

void pasv(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // In fixed mode the broker registration stays, since the fixed-port reply below refers the
    // client to it.
    if (session.fixed_mode == 0) forgetRegistration(session);
    session.skip_150 = 0;
    if (session.ipv6 != 0) {
        (void)send_reply(session, "500 Use EPSV please\r\n");
        return;
    }
    close_data_connection(session);
    if (session.fixed_mode != 0) {
        session.data_mode = DATA_FIXED;
        session.data_port = ctx.server.broker().fixed_port(false);
        (void)replyPassive4(session, ctx.replyArea, session.data_port);
        return;
    }
    // data_mode is set before the listener exists; until openPassive stores data_fd,
    // data_connection_prepared refuses transfers because data_fd is negative.
    session.data_mode = DATA_PASSIVE;
    (void)post_work(session, WORK_COMMAND, {});  // a failed post kills
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// EPSV takes no argument, "ALL" anywhere in it (any letter case), or the number of the
// session's own protocol.
bool epsvArgumentAccepted(std::string_view argument, bool ipv6) {
    // Examples: "all" and "xALLy" pass. On IPv4, "1" passes, while "2" and "1 " fail, the last
    // because the number must end the argument.
    if (argument.empty()) return true;
    for (size_t at = 0; at + 3 <= argument.size(); ++at) {
        if (upperAscii(argument[at]) == 'A' && upperAscii(argument[at + 1]) == 'L' &&
            upperAscii(argument[at + 2]) == 'L') {
            return true;
        }
    }
    uint32_t protocol = 0;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), protocol);
    return error == std::errc() && end == argument.data() + argument.size() &&
           protocol == (ipv6 ? 2u : 1u);
}

void epsv(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    if (session.fixed_mode == 0) forgetRegistration(session);
    session.skip_150 = 0;
    if (!epsvArgumentAccepted(ctx.argument, session.ipv6 != 0)) {
        (void)send_reply(session, session.ipv6 != 0 ? std::string_view("522 use (2)\r\n")
                                                    : std::string_view("522 use (1)\r\n"));
        return;
    }
    close_data_connection(session);
    if (session.fixed_mode != 0) {
        session.data_mode = DATA_FIXED;
        session.data_port = ctx.server.broker().fixed_port(session.ipv6 != 0);
        (void)replyExtendedPassive(session, ctx.replyArea, session.data_port);
        return;
    }
    session.data_mode = DATA_PASSIVE;
    (void)post_work(session, WORK_COMMAND, {});  // a failed post kills
}

// Session thread: the listener of PASV (IPv4) or EPSV (the session's family). The mode
// and port are recorded only once the client has the reply.
void openPassive(FtpSession& session, bool extended) {
    const Settings& settings = session.server->settings;
    const bool ipv6 = extended && session.ipv6 != 0;
    // The listening port is picked from a range derived from Port_DataBasic, the slot index and
    // the current millisecond count.
    const DataPortRange range =
        dataPortRange(settings.Port_DataBasic, session.index, nowMs32(), true);
    uint16_t listenPort = 0;
    const int fd = openPassiveListener(ipv6, range, settings.Socket_Sendtimeoutsecs, &listenPort);
    // kPassiveNoSocket is told apart from the other negative results, so the client sees "Server
    // busy" instead of "Data socket not ready".
    if (fd == kPassiveNoSocket) {
        (void)send_reply(session, "450 Server busy\r\n");
        return;
    }
    if (fd < 0) {
        (void)send_reply(session, "450 Data socket not ready\r\n");
        return;
    }
    // data_fd is stored before the reply, so the listener belongs to the session even when the
    // reply fails.
    session.data_fd.store(fd, std::memory_order_release);
    // Only PASV resets the restart offset; EPSV keeps it.
    if (!extended) session.restart_offset = 0;
    const bool sent = extended ? replyExtendedPassive(session, session.reply_buf, listenPort)
                               : replyPassive4(session, session.reply_buf, listenPort);
    if (!sent) return;  // the session is killed; its release closes the listener
    session.data_mode = DATA_PASSIVE;
    session.data_port = listenPort;
}

// A value that differs from one registration to the next, so that no two keys repeat.
uint64_t drawServerValue(FtpSession& session) {
    const uint32_t ms = nowMs32();
    const uint64_t mixed = session.server->drawRandom(static_cast<uint32_t>(session.index), ms) ^
                           (static_cast<uint64_t>(nowSeconds()) << 20) ^
                           (static_cast<uint64_t>(ms % 1000u) << 8);
    // Only the low 32 bits are adjusted; the high 32 bits of the mix are kept. Example: a low word
    // of 42 at ms 1000 becomes 42 + 1000 + 261 = 1303, so any raised value is at least 261.
    uint32_t low = static_cast<uint32_t>(mixed);
    if (low < kSmallServerValue) low += ms % 54321u + 261u;
    return (mixed & 0xFFFFFFFF00000000ull) | low;
}

// Posts left over from an earlier registration must not count as this one's hand-over.
void drainWakeup(FtpSession& session) {
    if (session.data_wakeup == nullptr) return;
    // Takes pending posts without waiting, until a take fails or 1000 have been taken, and yields
    // after the 300th and 600th.
    for (int take = 1; take <= kWakeupDrainTries; ++take) {
        if (!session.data_wakeup->tryWait()) return;
        if (take == 300 || take == 600) yieldThread();
    }
}

void connectFixed(FtpSession& session, bool tls) {
    const std::string_view argument = session.argument();
    uint64_t clientValue = 0;
    // The argument is read as hex and a 0x prefix is not understood. Text after the digits is
    // ignored, but an argument that does not start with a hex digit is refused.
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), clientValue, 16);
    if (error != std::errc() || end == argument.data()) {
        (void)send_reply(session, "550 Bad parameter\r\n");
        return;
    }
    // client_value keeps only the low 16 bits, while the key below is made from the full 64-bit
    // value.
    session.client_value = static_cast<uint16_t>(clientValue & 0xFFFFu);
    const uint64_t serverValue = drawServerValue(session);
    fixedConnectionKey(clientValue, serverValue, session.fixed_key);
    drainWakeup(session);
    ZK_EFtpCon& broker = session.server->broker();
    const bool ipv6 = session.ipv6 != 0;
    Ipv6Addr addr{};
    if (ipv6) {
        std::memcpy(addr.data(), session.peer_addr, addr.size());
    } else {
        addr = brokerAddr4(session.peerAddr4());
    }
    // RESP 0 switches the broker's status line off; that switch joins with RESP.
    const bool reply = true;
    if (!broker.add_wait_entry(ipv6, addr, session.fixed_key, session.index, tls, reply,
                               session.client_value, session.data_wakeup)) {
        (void)send_reply(session, "500 conn command failed\r\n");
        return;
    }
    // Mode and TLS flag change only once the broker holds the entry; a failed add leaves the
    // earlier mode in place.
    session.data_mode = DATA_FIXED;
    session.tls_data = tls ? 1 : 0;
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf), "222 %x %x %llx\r\n",
                      static_cast<unsigned>(broker.fixed_port(ipv6)),
                      static_cast<unsigned>(session.index),
                      static_cast<unsigned long long>(serverValue));
}

}  // namespace

// Accepts six comma-separated decimal numbers and nothing else. The four address numbers are read
// but neither range-checked nor returned. Example: "10,0,0,5,19,137" gives 19 * 256 + 137 = 5001.
bool parsePortArgument(std::string_view argument, uint16_t* port) {
    uint32_t values[6] = {};
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (at >= argument.size() || argument[at] != ',') return false;
            ++at;
        }
        if (!readNumber(argument, &at, &values[i])) return false;
    }
    if (at != argument.size() || values[4] > kHighestPortByte || values[5] > kHighestPortByte) {
        return false;
    }
    *port = static_cast<uint16_t>((values[4] * 256u + values[5]) & 0xFFFFu);
    return true;
}

bool parseEprtArgument(std::string_view argument, uint16_t* port) {
    size_t at = argument.find('|');
    if (at == std::string_view::npos || !isDigitAt(argument, at + 1)) return false;
    ++at;
    uint32_t protocol = 0;
    if (!readNumber(argument, &at, &protocol) || protocol < 1 || protocol > 3) return false;
    const size_t addressStart = argument.find('|', at);
    if (addressStart == std::string_view::npos) return false;
    const size_t addressEnd = argument.find('|', addressStart + 1);
    if (addressEnd == std::string_view::npos || !isDigitAt(argument, addressEnd + 1)) return false;
    at = addressEnd + 1;
    uint32_t value = 0;
    if (!readNumber(argument, &at, &value) || value < kLowestClientPort ||
        value > kHighestClientPort) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

// Both values are printed as unpadded lower-case hex and joined (at most 32 characters), then
// hashed with MD5. The digest goes to out as 2 * kMd5Bytes hex digits and a NUL.
void fixedConnectionKey(uint64_t clientValue, uint64_t serverValue, char* out) {
    char text[40];
    const int length =
        snprintf(text, sizeof(text), "%llx%llx", static_cast<unsigned long long>(clientValue),
                 static_cast<unsigned long long>(serverValue));
    uint8_t digest[kMd5Bytes];
    md5Of(text, static_cast<size_t>(length), digest);
    for (size_t i = 0; i < kMd5Bytes; ++i) {
        snprintf(out + 2 * i, 3, "%02x", digest[i]);
    }
}

void runDataPortCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_PORT:
            port(ctx);
            return;
        case CMD_EPRT:
            eprt(ctx);
            return;
        case CMD_PASV:
            pasv(ctx);
            return;
        case CMD_EPSV:
            epsv(ctx);
            return;
        case CMD_CONN:
        case CMD_CONS:
            (void)post_work(ctx.session, WORK_COMMAND, ctx.argument);  // a failed post kills
            return;
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}

// Runs on the session thread for the orders posted above. PASV opens an IPv4 listener, EPSV opens
// one of the session's family, and CONS registers like CONN but with TLS.
void runDataPortWork(FtpSession& session) {
    switch (session.last_code) {
        case CMD_PASV:
            openPassive(session, false);
            return;
        case CMD_EPSV:
            openPassive(session, true);
            return;
        case CMD_CONN:
            connectFixed(session, false);
            return;
        case CMD_CONS:
            connectFixed(session, true);
            return;
        default:  // the reader hands over no other code to this function
            session.kill.store(true, std::memory_order_release);
            return;
    }
}
