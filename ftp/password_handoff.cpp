/*
 * Runs the reader-thread checks for PASS, PAS5, PAS6 and PASA before any account is looked at.
 * Each check reads a per-command row found by code. handOffPassword refuses, in order: an unknown
 * code, an empty argument, an impossible length (the session is closed), a missing USER or a
 * session already logged in, and a plain session where the family's TLS level is 2. Only then does
 * it post WORK_COMMAND. PASA's secret travels as the order's argument; the others go into
 * `password` first.
 */
#include "ftp/password_handoff.h"

#include <algorithm>
#include <iterator>

#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"
#include "ftp/visitor_lists.h"

namespace {

// One row per password command: inclusive length bounds on the argument's size, whether a '|' must
// appear, and the missing-TLS answer indexed 0 for IPv4 and 1 for IPv6.
struct PasswordRule {
    int code;
    size_t minChars;
    size_t maxChars;
    bool needsBar;
    bool recordsRefusal;     // a refused attempt is also a bad visit
    const char* tlsText[2];  // "must be in TLS" answers, IPv4 and IPv6
};

constexpr PasswordRule kPasswordRules[] = {
    {CMD_PASS,
     1,
     128,
     false,
     false,
     {"500 Must in tls ssl mode first\r\n", "500 Must in tls ssl mode first\r\n"}},
    {CMD_PAS5,
     1,
     63,
     false,
     true,
     {"501 Must in tls ssl mode first\r\n", "502 Must in tls ssl mode first\r\n"}},
    // A SHA-256 proof is 64 digits: the 63-character limit PAS5 keeps would refuse
    // every correct PAS6.
    {CMD_PAS6,
     1,
     64,
     false,
     true,
     {"501 Must in tls ssl mode first\r\n", "502 Must in tls ssl mode first\r\n"}},
    {CMD_PASA,
     64,
     730,
     true,
     false,
     {"500 Must in tls ssl mode first\r\n", "500 Must in tls ssl mode first\r\n"}},
};

const PasswordRule* ruleFor(int code) {
    for (const PasswordRule& rule : kPasswordRules) {
        if (rule.code == code) return &rule;
    }
    return nullptr;
}

void recordBadVisit(ZK_DovraFtpSvr& server, const FtpSession& session, int32_t reason) {
    // Nothing is recorded when Iprecord_Enable is off or Record_Loginip is set.
    if (!server.settings.Iprecord_Enable || server.settings.Record_Loginip) return;
    ZK_NetRecord& list = server.visitorList(VISITORS_BAD);
    if (session.ipv6 != 0) {
        Ipv6Addr addr;
        std::copy(std::begin(session.peer_addr), std::end(session.peer_addr), addr.begin());
        list.record_v6(addr, reason);
        return;
    }
    list.record_v4(session.peerAddr4(), reason);
}

bool lengthAllowed(const PasswordRule& rule, std::string_view argument) {
    // Examples: a 129-character PASS fails, and so does a 63-character PASA; a 64-character PASA
    // passes only if it contains '|'.
    if (argument.size() < rule.minChars || argument.size() > rule.maxChars) return false;
    return !rule.needsBar || argument.find('|') != std::string_view::npos;
}

}  // namespace

void handOffPassword(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    const PasswordRule* rule = ruleFor(ctx.code);
    if (rule == nullptr) {
        (void)send_reply(session, kReplyUnknownCommand);
        return;
    }
    if (ctx.argument.empty()) {
        (void)send_reply(session, "500 Bad password\r\n");
        return;
    }
    // An impossible length gets no reply: it is recorded as an overlong bad visit and the session
    // is closed.
    if (!lengthAllowed(*rule, ctx.argument)) {
        recordBadVisit(ctx.server, session, kVisitOverlong);
        closeSession(session);
        return;
    }
    // Per the table, only PAS5 and PAS6 also record this refusal as a bad visit.
    if (session.user_given == 0 || session.logged_in.load(std::memory_order_acquire)) {
        if (rule->recordsRefusal) recordBadVisit(ctx.server, session, kVisitRefused);
        (void)send_reply(session, "450 Error login\r\n");
        return;
    }
    const int tlsLevel =
        session.ipv6 != 0 ? ctx.server.settings.Ftpssl_Ipv6 : ctx.server.settings.Ftpssl_Ipv4;
    // Only level 2 of the family's Ftpssl setting demands control TLS here; other levels pass.
    if (tlsLevel == 2 && session.tls_control == 0) {
        recordBadVisit(ctx.server, session, kVisitRefused);
        (void)send_reply(session, rule->tlsText[session.ipv6 != 0 ? 1 : 0]);
        return;
    }
    if (ctx.code == CMD_PASA) {
        (void)post_work(session, WORK_COMMAND, ctx.argument);  // a failed post kills
        return;
    }
    // The secret goes to `password` only, so no second copy stays in arg_buf.
    (void)copyBounded(session.password, sizeof(session.password), ctx.argument, false);
    (void)post_work(session, WORK_COMMAND, {});
}
