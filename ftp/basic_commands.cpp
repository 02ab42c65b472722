/*
 * Answers the simple session commands on the reader: each case either replies with a constant text
 * or changes a session flag and confirms it. FEAT picks one of four fixed texts by family and by
 * whether AUTH is offered. QUIT is posted as WORK_COMMAND, so that runBasicWork on the session
 * thread removes the map when configured, closes the data connection, replies and marks the
 * session killed. Any other code reaching runBasicWork only marks the session killed.
 */
#include "ftp/basic_commands.h"

#include <charconv>
#include <cstdint>

#include "base/clock.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/tls_commands.h"

namespace {

constexpr std::string_view kFeatIpv4 =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n EPRT\r\n"
    " REST STREAM\r\n211 End\r\n";
// The IPv4 text with AUTH leaves out EPSV and EPRT; both IPv6 texts add CCHK.
constexpr std::string_view kFeatIpv4Tls =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n REST STREAM\r\n"
    " AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n";
constexpr std::string_view kFeatIpv6 =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n CCHK\r\n EPSV\r\n"
    " EPRT\r\n REST STREAM\r\n211 End\r\n";
constexpr std::string_view kFeatIpv6Tls =
    "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n CCHK\r\n EPSV\r\n"
    " EPRT\r\n REST STREAM\r\n AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n";
constexpr std::string_view kTypeMustBeImage = "500 Type must set to I\r\n";

// A leading decimal number, as the listing switches read it. False when the argument
// does not start with one; a number too large to hold counts as a large positive one.
bool leadingNumber(std::string_view text, int64_t* out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
    if (error == std::errc::result_out_of_range) {
        *out = text[0] == '-' ? INT64_MIN : INT64_MAX;
        return true;
    }
    return error == std::errc() && end != text.data();
}

// True for a missing argument, one that is not a number, or a number below 1.
bool asksForOn(std::string_view argument) {
    // So "SLST" or "SLST 0" turns simple listing on, and "SLST 2" turns it off.
    int64_t value = 0;
    return argument.empty() || !leadingNumber(argument, &value) || value < 1;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// upperNeedle must already be upper case; only ASCII letters of the text are folded.
bool containsNoCase(std::string_view text, std::string_view upperNeedle) {
    if (upperNeedle.size() > text.size()) return false;
    for (size_t at = 0; at + upperNeedle.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < upperNeedle.size() && upperAscii(text[at + i]) == upperNeedle[i]) ++i;
        if (i == upperNeedle.size()) return true;
    }
    return false;
}

// FEAT announces AUTH only where the family has FTPS and the owner wants it shown.
bool tlsOffered(const ZK_DovraFtpSvr& server, bool ipv6) {
    return ftps_available(server, ipv6) && !server.settings.AuthTlsPrompt_Disable;
}

void noop(CommandContext& ctx) {
    close_data_connection(ctx.session);
    // The NOOP time is stored only when the reply was sent.
    if (send_replyf(ctx.session, ctx.replyArea, kReplyBufBytes, "200 Command OK(%u)\r\n",
                    ctx.session.command_count)) {
        ctx.session.last_noop_time.store(nowSeconds(), std::memory_order_release);
    }
}

void type(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // Without a blank after TYPE the session is still set to image, and the reply is the must-be-I
    // text.
    if (!ctx.hasBlank) {
        session.type_image = 1;
        (void)send_reply(session, kTypeMustBeImage);
        return;
    }
    const char first = ctx.argument.empty() ? '\0' : ctx.argument[0];
    if (first == 'I' || first == 'i') {
        session.type_image = 1;
        (void)send_reply(session, "200 Type set to I\r\n");
        return;
    }
    session.type_image = 0;
    (void)send_reply(session, ctx.server.settings.Disable_AsciiTypeCmd
                                  ? kTypeMustBeImage
                                  : std::string_view("200 Please set type to I\r\n"));
}

void mode(CommandContext& ctx) {
    (void)send_reply(ctx.session, ctx.argument.empty() ? kReplyBadParameters
                                                       : std::string_view("200 Command OK\r\n"));
}

void opts(CommandContext& ctx) {
    close_data_connection(ctx.session);
    if (ctx.argument.empty()) {
        (void)send_reply(ctx.session, "500 Invalid parameter\r\n");
        return;
    }
    // Both words are searched for anywhere and in any order, so "utf8 on" and "ON UTF8" are both
    // accepted.
    const bool utf8On = containsNoCase(ctx.argument, "UTF8") && containsNoCase(ctx.argument, "ON");
    (void)send_reply(ctx.session, utf8On ? std::string_view("200 UTF8 is ready\r\n")
                                         : std::string_view("451 Unknown options\r\n"));
}

void simpleList(CommandContext& ctx) {
    ctx.session.simple_list = asksForOn(ctx.argument) ? 1 : 0;
    // SLST also turns file time output on, whichever mode it sets.
    ctx.session.time_output = 1;
    (void)send_replyf(ctx.session, ctx.replyArea, kReplyBufBytes, "201 Simple list mode is %s\r\n",
                      ctx.session.simple_list ? "on" : "off");
}

void timeOutput(CommandContext& ctx) {
    ctx.session.time_output = asksForOn(ctx.argument) ? 1 : 0;
    (void)send_replyf(ctx.session, ctx.replyArea, kReplyBufBytes,
                      "201 File time output mode is %s\r\n",
                      ctx.session.time_output ? "on" : "off");
}

void feat(CommandContext& ctx) {
    const bool ipv6 = ctx.session.ipv6 != 0;
    const bool tls = tlsOffered(ctx.server, ipv6);
    if (ipv6) {
        (void)send_reply(ctx.session, tls ? kFeatIpv6Tls : kFeatIpv6);
        return;
    }
    (void)send_reply(ctx.session, tls ? kFeatIpv4Tls : kFeatIpv4);
}

// QUIT and EXIT. With Removemap_OnQuit the session's last map goes with it.
void quit(FtpSession& session) {
    if (session.server->settings.Removemap_OnQuit) remove_session_map(session);
    close_data_connection(session);
    (void)send_reply(session, "200 Command OK\r\n");
    // The kill mark is set after the reply is sent, so the reply goes out before the session
    // closes.
    session.kill.store(true, std::memory_order_release);
}

}  // namespace

void runBasicCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_SYST:
            (void)send_reply(ctx.session, "200 UNIX Type:L8\r\n");
            return;
        case CMD_NOOP:
            noop(ctx);
            return;
        case CMD_TYPE:
            type(ctx);
            return;
        case CMD_MODE:
            mode(ctx);
            return;
        case CMD_OPTS:
            opts(ctx);
            return;
        case CMD_SLST:
            simpleList(ctx);
            return;
        case CMD_STIM:
            timeOutput(ctx);
            return;
        case CMD_FEAT:
            feat(ctx);
            return;
        case CMD_CDC:
        case CMD_CCC:
            (void)send_reply(ctx.session, kReplyNoRight);
            return;
        case CMD_QUIT:
            (void)post_work(ctx.session, WORK_COMMAND, {});  // a failed post kills
            return;
        default:  // PLAY, PRED (its read-ahead switch is off here) and anything unknown
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}

void runBasicWork(FtpSession& session) {
    if (session.last_code == CMD_QUIT) {
        quit(session);
        return;
    }
    session.kill.store(true, std::memory_order_release);  // the reader hands over no other
}
