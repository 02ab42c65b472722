/*
 * Carries out what follows a login check, for every login command. acceptLogin first refuses a
 * non-administrator when the session holds the slot kept for administrators, and only then binds
 * the account, so a refused client never gets one. refuseLogin counts, records and reports the
 * failure to the firewall before it waits and closes. Both refusals end in closeWithReply, which
 * sets the session's kill flag after the reply. The firewall keys its failure counts by peer
 * address and firewallAccountKey(userName), so acceptLogin clears only the pair that refuseLogin
 * added to, and failureDelayMs turns the count add_failure returns into the wait.
 */
#include "ftp/login_outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/socket_address.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/login_accounts.h"
#include "ftp/login_state.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/visitor_lists.h"
#include "guard/ZK_NetRecord.h"

namespace {

// Log_Level must reach this value for a successful login to be logged; below it logLogin returns
// before formatting anything.
constexpr int kLoginLogLevel = 1;
// Added to the announced digest mode when AdminOnly_Hash is set, so mode 3 is announced as 103.
constexpr int kDigestModeAdminOnly = 100;
constexpr uint32_t kFailureDelayMs = 20;
// The delay after the address's second failure; it doubles with every further one, up
// to Login_FailDelayMaxMs.
constexpr uint32_t kGrowingDelayStepMs = 100;
// Holds the doubling at 100 << 16 = 6,553,600 ms, which still fits in 32 bits; the maxMs cap
// applies after this.
constexpr uint32_t kGrowingDelayMaxShift = 16;
constexpr uint32_t kDelayPollMs = 50;  // how often a delay looks at the stop flags
// The longest line: its prefix, an address and a name whose bytes are all escaped.
constexpr size_t kLogLineBytes = 400;
constexpr size_t kLogNameChars = 64;  // longer names are cut before they are escaped

struct LoginLogFormat {
    LoginLogForm form;
    const char* format;  // index, serial[, backup flag], name, address
};
// Each form appears once, so logLogin's search formats at most one line; LOGLINE_ENHANCED is
// absent because its line has no backup flag.
constexpr LoginLogFormat kLoginLogFormats[] = {
    {LOGLINE_PLAIN, "FTP user(%d:%u:%u):%s Logined [%s]\r\n"},
    {LOGLINE_SHA_PASS, "FTP5(s) user(%d:%u:%u):%s Logined [%s]\r\n"},
    {LOGLINE_PROOF, "FTPS user(%d:%u:%u):%s Logined [%s]\r\n"},
};

Ipv6Addr peerAddr6(const FtpSession& session) {
    Ipv6Addr addr;
    // Copies as many bytes as Ipv6Addr holds from peer_addr; every caller here reaches it only
    // when session.ipv6 is set.
    memcpy(addr.data(), session.peer_addr, addr.size());
    return addr;
}

// The v4 or v6 record is chosen by the session's ipv6 flag, the same test every peer question in
// this file uses.
void recordVisitor(ZK_DovraFtpSvr& server, const FtpSession& session, int list, int32_t reason) {
    ZK_NetRecord& record = server.visitorList(list);
    if (session.ipv6 != 0) {
        record.record_v6(peerAddr6(session), reason);
    } else {
        record.record_v4(session.peerAddr4(), reason);
    }
}

// Long names are cut; the log writer escapes the control bytes of what remains.
std::string printableName(std::string_view name) {
    return std::string(name.substr(0, kLogNameChars));
}

void logLogin(ZK_DovraFtpSvr& server, FtpSession& session, LoginLogForm form,
              std::string_view userName) {
    if (server.settings.Log_Level < kLoginLogLevel) return;
    const std::string shown = printableName(userName);
    const char* name = shown.c_str();
    char address[kAddressTextBytes];
    char line[kLogLineBytes];
    peerAddressText(session, address, sizeof(address));
    int length = 0;
    // The enhanced line takes no backup flag, so it cannot share the table's argument list.
    if (form == LOGLINE_ENHANCED) {
        length = snprintf(line, sizeof(line), "EFTP user(%d:%u):%s Logined [%s]\r\n", session.index,
                          session.serial, name, address);
    } else {
        for (const LoginLogFormat& entry : kLoginLogFormats) {
            if (entry.form != form) continue;
            length = snprintf(line, sizeof(line), entry.format, session.index, session.serial,
                              static_cast<unsigned>(session.backup_mode), name, address);
        }
    }
    // A form missing from the table leaves length at 0, and a line of 400 characters or more would
    // have been cut by snprintf; in both cases nothing is logged rather than a partial line.
    if (length <= 0 || static_cast<size_t>(length) >= kLogLineBytes) return;
    log_session_line(session, "%s", line);  // escapes the client's name on its way
}

// True when the session took the slot kept for administrators (admin_only set) and the matched
// account is not an administrator.
bool isLastSlotForAdministrators(const FtpSession& session, const AccountCandidate& account) {
    return session.admin_only != 0 && account.kind != ACCOUNT_ADMIN;
}

// The session thread may wait long; a stop or a kill of its session ends the wait early.
void pauseUnlessStopped(const FtpSession& session, uint32_t delayMs) {
    // Sleeps in steps of at most 50 ms and checks both flags before each step: a 120 ms delay
    // sleeps 50, 50 and 20 ms, and a flag set during a step is seen at the start of the next one.
    for (uint32_t waited = 0; waited < delayMs; waited += kDelayPollMs) {
        if (session.stop_thread.load(std::memory_order_acquire) ||
            session.kill.load(std::memory_order_acquire)) {
            return;
        }
        sleepMs(std::min(kDelayPollMs, delayMs - waited));
    }
}

void closeWithReply(FtpSession& session, std::string_view reply) {
    (void)send_reply(session, reply);  // the session ends whether or not it arrived
    // The release store pairs with acquire loads of the flag, such as those in pauseUnlessStopped.
    session.kill.store(true, std::memory_order_release);
}

}  // namespace

bool peerPassesFirewall(ZK_DovraFtpSvr& server, const FtpSession& session) {
    if (session.ipv6 != 0) return server.firewall().check_address(peerAddr6(session));
    return server.firewall().check_address(session.peerAddr4());
}

void recordBadLoginVisitor(ZK_DovraFtpSvr& server, const FtpSession& session, int32_t reason) {
    const Settings& settings = server.settings;
    if (!settings.Iprecord_Enable || settings.Record_Loginip) return;
    recordVisitor(server, session, VISITORS_BAD, reason);
}

int announcedDigestMode(const ZK_DovraFtpSvr& server, const FtpSession& session) {
    const Settings& s = server.settings;
    const int mode = session.backup_mode != 0 ? s.BackupHash_Mode : s.FtpHash_Mode;
    // In backup mode with BackupHash_Mode 2 and AdminOnly_Hash set this gives 102; outside backup
    // mode FtpHash_Mode is used instead.
    return mode + (s.AdminOnly_Hash ? kDigestModeAdminOnly : 0);
}

void peerAddressText(const FtpSession& session, char* text, size_t size) {
    if (session.ipv6 == 0) {
        const uint32_t a = session.peerAddr4();
        // peerAddr4 holds the first octet in the top byte: 0x0A000001 prints as 10.0.0.1. snprintf
        // cuts the text to `size`.
        snprintf(text, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        return;
    }
    // A failed conversion leaves an empty text rather than an unterminated buffer; with size 0
    // nothing is written.
    if (!addressToText(peerAddr6(session), text, size) && size > 0) text[0] = '\0';
}

bool acceptLogin(ZK_DovraFtpSvr& server, FtpSession& session, const AccountCandidate& account,
                 LoginLogForm form, std::string_view userName) {
    const Settings& settings = server.settings;
    // Checked before applyAccount, so a refused client never gets the account's settings; this
    // refusal counts neither a login nor a failure.
    if (isLastSlotForAdministrators(session, account)) {
        if (settings.AntiPassAttack_Enable) sleepMs(kFailureDelayMs);
        recordBadLoginVisitor(server, session, kVisitPlain);
        closeWithReply(session, kReplyServerFull);
        return false;
    }
    applyAccount(server, session, account);
    // Counters are kept per address family; relaxed order is enough because the increment orders
    // no other memory.
    loginStateOf(server).loginsDone[session.family()].fetch_add(1, std::memory_order_relaxed);
    logLogin(server, session, form, userName);
    session.user_given = 1;
    (void)copyBounded(session.current_path, sizeof(session.current_path), "/", false);
    session.simple_list = 0;
    if (settings.Iprecord_Enable) {
        recordVisitor(server, session, session.ipv6 != 0 ? VISITORS_LOGIN_V6 : VISITORS_LOGIN_V4,
                      kVisitPlain);
    }
    // Only this account's mistakes are forgiven: a login to one account must not wipe
    // the guesses made at another from the same address.
    const uint64_t accountKey = firewallAccountKey(userName);
    if (session.ipv6 != 0) {
        server.firewall().clear_account(peerAddr6(session), accountKey);
    } else {
        server.firewall().clear_account(session.peerAddr4(), accountKey);
    }
    return true;
}

uint32_t failureDelayMs(uint32_t failures, bool antiPassAttack, int32_t maxMs) {
    // Without AntiPassAttack and with maxMs 1000: failure 1 gives 0, 2 gives 100, 3 gives 200, 5
    // gives 800, and 6 would give 1600 but is capped at 1000; AntiPassAttack only raises results
    // below 20 to 20.
    const uint32_t base = antiPassAttack ? kFailureDelayMs : 0;
    if (failures < 2 || maxMs <= 0) return base;
    // Shifts beyond 16 are held at 16 so that a large failure count cannot shift the step out of
    // 32 bits.
    const uint32_t shift = std::min(failures - 2, kGrowingDelayMaxShift);
    const uint32_t grown = std::min(kGrowingDelayStepMs << shift, static_cast<uint32_t>(maxMs));
    return std::max(base, grown);
}

void refuseLogin(ZK_DovraFtpSvr& server, FtpSession& session, std::string_view userName,
                 LoginThread thread) {
    const Settings& settings = server.settings;
    loginStateOf(server).loginsFailed[session.family()].fetch_add(1, std::memory_order_relaxed);
    recordBadLoginVisitor(server, session, kVisitWrongPass);
    const uint64_t account = firewallAccountKey(userName);
    // The count that add_failure returns includes this failure, and that count sets the delay
    // below.
    const uint32_t failures = session.ipv6 != 0
                                  ? server.firewall().add_failure(peerAddr6(session), account)
                                  : server.firewall().add_failure(session.peerAddr4(), account);
    if (thread == LOGIN_ON_SESSION_THREAD) {
        pauseUnlessStopped(session, failureDelayMs(failures, settings.AntiPassAttack_Enable,
                                                   settings.Login_FailDelayMaxMs));
    } else if (settings.AntiPassAttack_Enable) {
        sleepMs(kFailureDelayMs);
    }
    // The client hears of the failure only after the wait has run.
    closeWithReply(session, kReplyLoginFailed);
}
