// The login commands the reader answers itself: USER and the pre-login information
// commands (SALT, SHAK, MKEY/MKY1, URND, XSEC, USIG), the enhanced login AUTL, and the
// switched-off MTPS and GTPD. The PASS family runs in the session thread
// (login_work.cpp).
#include "ftp/login_commands.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/socket_address.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/login_accounts.h"
#include "ftp/login_outcome.h"
#include "ftp/login_proof.h"
#include "ftp/login_state.h"
#include "ftp/password_handoff.h"
#include "ftp/reply.h"

namespace {

// A longer USER argument ends the session without a reply.
constexpr size_t kMaxUserChars = 64;
// A name ending in this suffix, in any letter case, logs in in backup mode, and the suffix is
// removed first.
constexpr std::string_view kBackupSuffix = ".BACK";
constexpr int kAnnouncedVersion = 380;
constexpr int kFirewallLogLevel = 7;
// USIG's argument must be 5 to 256 characters long. AUTL's whole argument must be at least 67
// characters, and each of its two words at most 130.
constexpr size_t kMinSignChars = 5;
constexpr size_t kMaxSignChars = 256;
constexpr size_t kMinEnhancedChars = 67;
constexpr size_t kMaxEnhancedWordChars = 130;
// A newly drawn SALT below the minimum is raised. Example: 9000 becomes 9000 + 92180 = 101180.
constexpr uint64_t kMinServerSalt = 10000;
constexpr uint64_t kServerSaltRaise = 92180;

constexpr std::string_view kReplyBadUserName = "500 Bad user name\r\n";
constexpr std::string_view kReplyCommandUnknown = "500 Command unknown\r\n";
constexpr std::string_view kReplyCommandUnknown550 = "550 Command unknown\r\n";
constexpr std::string_view kReplyBadParameter = "500 Bad parameter\r\n";

// Bundles what each handler needs; `area` is the reader's buffer, which send_replyf formats into
// with kReplyBufBytes.
struct LoginCall {
    ZK_DovraFtpSvr& server;
    FtpSession& session;
    std::string_view argument;
    char* area;  // the reader's reply area, kReplyBufBytes

    const Settings& settings() const { return server.settings; }
    bool loggedIn() const { return session.logged_in.load(std::memory_order_acquire); }
};

// For the %llx and %llu formats, which expect unsigned long long.
unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// 1 to 16 hexadecimal digits and nothing else.
bool parseHex(std::string_view text, uint64_t* value) {
    // Capping the length at 16 digits keeps the value within 64 bits. Requiring ptr at the end
    // rejects trailing characters. "1f" gives 31, while "", "0x1f" and "1g" fail.
    if (text.empty() || text.size() > 16) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The next blank-separated word of `rest`, which moves past it.
std::string_view nextWord(std::string_view* rest) {
    // Leading blanks and tabs are skipped, and when only blanks remain both the word and rest
    // become empty. Example: " ab cd" gives "ab" and leaves " cd".
    const size_t start = rest->find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        *rest = {};
        return {};
    }
    const size_t end = rest->find_first_of(" \t", start);
    const std::string_view word = rest->substr(start, end - start);
    *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end);
    return word;
}

// The TLS setting of the peer's address family. runKey reports 211 for mode 0, and AUTL requires
// TLS in mode 2.
int familyTlsMode(const LoginCall& call) {
    return call.session.ipv6 != 0 ? call.settings().Ftpssl_Ipv6 : call.settings().Ftpssl_Ipv4;
}

// Ends the session by setting kill; no reply is sent.
void closeSilently(FtpSession& session) { session.kill.store(true, std::memory_order_release); }

bool endsWithBackupSuffix(std::string_view name) {
    // The name must be longer than the suffix, so ".BACK" alone stays a plain name. "bob.back"
    // matches and becomes "bob".
    if (name.size() <= kBackupSuffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - kBackupSuffix.size());
    return compareNoCaseN(tail.data(), kBackupSuffix.data(), kBackupSuffix.size()) == 0;
}

// The firewall refuses peers with too many failed logins; a TLS session has already
// passed its handshake, so it is not asked again.
bool refusedByFirewall(LoginCall& call) {
    if (call.session.tls_control != 0 || peerPassesFirewall(call.server, call.session)) {
        return false;
    }
    // Denials are written to the main log only above this log level.
    if (call.settings().Log_Level > kFirewallLogLevel) {
        char address[kAddressTextBytes];
        char line[256];
        peerAddressText(call.session, address, sizeof(address));
        const int length =
            snprintf(line, sizeof(line),
                     call.session.ipv6 != 0 ? "FTPS user(%d:%u)  Denied by firewall [%s]\r\n"
                                            : "FTPS user(%d:%u) Denied by firewall [%s]\r\n",
                     call.session.index, call.session.serial, address);
        if (length > 0) {
            (void)call.server.mainLog().write(line, static_cast<size_t>(length), true, false, true);
        }
    }
    (void)send_reply(call.session, kReplyFirewallDenied);
    // The reply goes out before kill is set. Returning true makes the caller stop at once.
    closeSilently(call.session);
    return true;
}

// "331 ...|serial slot relay server_salt version backup sha256 mode nonce shake protect";
// this form carries the low 32 bits of Code_Shake, MKEY and SHAK the whole value.
void runUser(LoginCall& call) {
    // The firewall check comes first. After it, an empty name is answered with 500, while an
    // overlong one ends the session without a reply.
    if (refusedByFirewall(call)) return;
    FtpSession& session = call.session;
    if (call.argument.empty()) {
        (void)send_reply(session, kReplyBadUserName);
        return;
    }
    if (call.argument.size() > kMaxUserChars) return closeSilently(session);
    if (call.loggedIn()) {
        (void)send_reply(session, kReplyAlreadyLoggedIn);
        return;
    }
    std::string_view name = call.argument;
    // Marks that a USER arrived; a successful AUTL clears it.
    session.user_given = 1;
    session.backup_mode = endsWithBackupSuffix(name) ? 1 : 0;
    // Only the name without the suffix is stored.
    if (session.backup_mode != 0) name.remove_suffix(kBackupSuffix.size());
    (void)copyBounded(session.user_name, sizeof(session.user_name), name, false);  // fits
    // The backup flag is written into the format string itself, and the third field is always 0.
    const Settings& s = call.settings();
    (void)send_replyf(
        call.session, call.area, kReplyBufBytes,
        session.backup_mode != 0
            ? "331 Backup user name ok,need password|%x %x %x %llx %d 1 %d %d %llx %x %x\r\n"
            : "331 User name ok,need password|%x %x %x %llx %d 0 %d %d %llx %x %x\r\n",
        session.serial, static_cast<unsigned>(session.index), 0u,
        ull(currentServerSalt(call.server)), kAnnouncedVersion, s.Account_Sha256 ? 1 : 0,
        announcedDigestMode(call.server, session), ull(session.nonce),
        static_cast<unsigned>(s.Code_Shake), static_cast<unsigned>(s.Cmd_Protect));
}

// An administrator may draw a new salt: the old one turned and mixed with the slot and
// the millisecond clock.
void runSalt(LoginCall& call) {
    // With Ftpmd5_Disable, SALT answers as an unknown command.
    if (call.settings().Ftpmd5_Disable) {
        (void)send_reply(call.session, kReplyCommandUnknown);
        return;
    }
    // Only a logged-in administrator whose argument is exactly "1" draws a new salt. Everyone else
    // just receives the current value.
    if (call.loggedIn() && call.session.admin != 0 && call.argument == "1") {
        uint64_t salt = rotl64(currentServerSalt(call.server), 2);
        // Slot times 128 plus 3 is added; slot 5 adds 643. The sum is then turned and XORed with
        // the 32-bit millisecond count.
        salt += static_cast<uint64_t>(call.session.index) * 128 + 3;
        salt = rotl64(salt, 3) ^ static_cast<uint64_t>(nowMs32());
        // A result below 10000 ends up between 92180 and 102179.
        if (salt < kMinServerSalt) salt += kServerSaltRaise;
        replaceServerSalt(call.server, salt);
    }
    (void)send_replyf(call.session, call.area, kReplyBufBytes, "200 %llu\r\n",
                      ull(currentServerSalt(call.server)));
}

void takeClientSalt(LoginCall& call) {
    uint64_t salt = 0;
    // Only a well-formed, nonzero hexadecimal argument replaces client_salt; anything else leaves
    // the old salt and changes no reply.
    if (parseHex(call.argument, &salt) && salt != 0) call.session.client_salt = salt;
}

// SHAK answers logged-in sessions too. It sends the whole Code_Shake in decimal, followed by the
// Account_Sha256 flag.
void runShake(LoginCall& call) {
    takeClientSalt(call);
    (void)send_replyf(call.session, call.area, kReplyBufBytes, "200 %llu %d\r\n",
                      ull(call.settings().Code_Shake), call.settings().Account_Sha256 ? 1 : 0);
}

// "status serial connect_time slot sha256 nonce shake |version"
void runKey(LoginCall& call) {
    if (call.loggedIn()) {
        (void)send_reply(call.session, kReplyAlreadyLoggedIn);
        return;
    }
    takeClientSalt(call);
    // The status is 211 when the family's TLS mode is 0 and 220 otherwise. The connect time is
    // sent in hexadecimal.
    const FtpSession& session = call.session;
    (void)send_replyf(call.session, call.area, kReplyBufBytes, "%d %x %llx %x %d %llx %llx |%d\r\n",
                      familyTlsMode(call) == 0 ? 211 : 220, session.serial,
                      ull(static_cast<uint64_t>(session.connect_time)),
                      static_cast<unsigned>(session.index), call.settings().Account_Sha256 ? 1 : 0,
                      ull(session.nonce), ull(call.settings().Code_Shake), kAnnouncedVersion);
}

void runRandom(LoginCall& call) {
    if (call.loggedIn()) {
        (void)send_reply(call.session, kReplyAlreadyLoggedIn);
        return;
    }
    uint64_t value = 0;
    // Unlike SHAK and MKEY, a malformed argument here clears client_salt and gets 500. A valid 0
    // keeps the old salt but is still echoed.
    if (!parseHex(call.argument, &value)) {
        call.session.client_salt = 0;
        (void)send_reply(call.session, kReplyBadParameter);
        return;
    }
    if (value != 0) call.session.client_salt = value;
    (void)send_replyf(call.session, call.area, kReplyBufBytes, "200 %llx\r\n", ull(value));
}

void runSecurityValues(LoginCall& call) {
    if (call.loggedIn()) {
        (void)send_reply(call.session, kReplyAlreadyLoggedIn);
        return;
    }
    const FtpSession& session = call.session;
    // The count of completed logins for the family (index 1 for IPv6), read with relaxed ordering
    // because it only seeds the draw.
    const uint64_t logins = loginStateOf(call.server)
                                .loginsDone[session.ipv6 != 0 ? 1 : 0]
                                .load(std::memory_order_relaxed);
    // The seed is cut to 32 bits: the login count plus 11 per slot. Example: 40 logins on slot 3
    // give 73.
    const auto seed = static_cast<uint32_t>(logins + 11ull * static_cast<uint64_t>(session.index));
    const uint64_t first = call.server.drawRandom(seed, session.command_count);
    // Both draws use the session's command count; the second XORs the seed with a constant.
    const uint64_t second = call.server.drawRandom(seed ^ 0x5bd1e995u, session.command_count);
    (void)send_replyf(call.session, call.area, kReplyBufBytes, "200 %llx %llx\r\n", ull(first),
                      ull(second));
}

// "A B C" in hexadecimal: A (64-bit) and B (32-bit) not 0, C the last decimal digit of
// Code_Sign. Anything else is not a client of ours: the session ends without a word.
void runSign(LoginCall& call) {
    if (!call.settings().USign_Enable) {
        (void)send_reply(call.session, kReplyUnknownCommand);
        return;
    }
    if (call.loggedIn()) {
        (void)send_reply(call.session, kReplyAlreadyLoggedIn);
        return;
    }
    if (call.argument.empty()) {
        (void)send_reply(call.session, kReplyBadParameters);
        return;
    }
    std::string_view rest = call.argument;
    uint64_t a = 0, b = 0, c = 0;
    // The && chain runs in order: the length first, then three hexadecimal words. Text after the
    // third word is not checked.
    const bool parsed = call.argument.size() >= kMinSignChars &&
                        call.argument.size() <= kMaxSignChars && parseHex(nextWord(&rest), &a) &&
                        parseHex(nextWord(&rest), &b) && parseHex(nextWord(&rest), &c);
    const uint64_t codeSign = call.settings().Code_Sign;
    // C must equal the last decimal digit of Code_Sign; Code_Sign 1234 requires 4. B must fit 32
    // bits.
    if (!parsed || a == 0 || b == 0 || b > UINT32_MAX || c != codeSign % 10) {
        return closeSilently(call.session);
    }
    // A per-reply salt: the millisecond clock XORed with the serial times 2654435761, in 32-bit
    // arithmetic. It is sent back with the answer.
    const uint32_t salt = nowMs32() ^ (call.session.serial * 2654435761u);
    uint32_t answer = 0;
    // A failed answer also ends the session without a reply.
    if (!signAnswer(a, static_cast<uint32_t>(b), codeSign, salt, &answer)) {
        return closeSilently(call.session);
    }
    (void)send_replyf(call.session, call.area, kReplyBufBytes, "222 %x %x\r\n", answer, salt);
}

// Before login the client is told to log in first; after login it gets 550.
void runSwitchedOff(LoginCall& call) {
    (void)send_reply(call.session, call.loggedIn() ? kReplyCommandUnknown550 : kReplyLoginFirst);
}

// "name proof": the proof is 32 hexadecimal digits made from the account's secret, the
// serial, the connect time and Code_Server.
void runEnhancedLogin(LoginCall& call) {
    FtpSession& session = call.session;
    if (call.loggedIn()) {
        (void)send_reply(session, kReplyAlreadyLoggedIn);
        return;
    }
    if (refusedByFirewall(call)) return;
    // In TLS mode 2, AUTL is refused on a plain connection, with 504 for IPv6 and 503 for IPv4.
    if (familyTlsMode(call) == 2 && session.tls_control == 0) {
        (void)send_reply(session, session.ipv6 != 0 ? "504 Must in tls ssl mode first\r\n"
                                                    : "503 Must in tls ssl mode first\r\n");
        return;
    }
    std::string_view rest = call.argument;
    const std::string_view name = nextWord(&rest);
    const std::string_view proofText = nextWord(&rest);
    // Any malformed argument ends the session without a reply. The 67-character floor counts the
    // whole argument, blanks included.
    if (call.argument.size() < kMinEnhancedChars || proofText.empty() ||
        name.size() > kMaxEnhancedWordChars || proofText.size() > kMaxEnhancedWordChars) {
        return closeSilently(session);
    }
    // AUTL never logs in as backup, so a .BACK flag left by an earlier USER is cleared.
    session.backup_mode = 0;
    uint64_t halves[2];
    ZK_CandidateList candidates;
    // An unparseable proof leaves the list empty, so the loop is skipped and the login is refused.
    if (parseEnhancedProof(proofText, halves)) {
        (void)collectCandidates(call.server, session, name, ORDER_PROOF, &candidates);
    }
    // Candidates are tried in ORDER_PROOF order, and the first whose proof matches wins; the ones
    // after it are never checked.
    for (int i = 0; i < candidates.count(); ++i) {
        const AccountCandidate& account = candidates.at(i);
        if (!enhancedProofMatches(account.secretView(), session.serial,
                                  static_cast<uint64_t>(session.connect_time),
                                  call.settings().Code_Server, halves)) {
            continue;
        }
        (void)copyBounded(session.user_name, sizeof(session.user_name), name, true);
        // When acceptLogin returns false, no 231 is sent and the session keeps its other fields.
        if (!acceptLogin(call.server, session, account, LOGLINE_ENHANCED, name)) return;
        // A successful AUTL turns on simple listing and clears the USER mark.
        session.simple_list = 1;
        session.user_given = 0;
        (void)send_replyf(call.session, call.area, kReplyBufBytes,
                          "231 Enhanced login OK |%d %d\r\n", session.access_level,
                          static_cast<int>(session.admin));
        return;
    }
    // Reached when no candidate matched, including the case of an empty list from a bad proof.
    refuseLogin(call.server, session, name, LOGIN_ON_READER);
}

}  // namespace

// Builds the call from the context and dispatches on the code. The PASS family is passed on with
// the whole context, and any other code gets kReplyUnknownCommand.
void runLoginCommand(CommandContext& ctx) {
    LoginCall call{ctx.server, ctx.session, ctx.argument, reader_reply_area(ctx.session)};
    switch (ctx.code) {
        case CMD_USER:
            return runUser(call);
        case CMD_USIG:
            return runSign(call);
        case CMD_SALT:
            return runSalt(call);
        case CMD_SHAK:
            return runShake(call);
        case CMD_MKEY:
            return runKey(call);
        case CMD_AUTL:
            return runEnhancedLogin(call);
        case CMD_URND:
            return runRandom(call);
        case CMD_XSEC:
            return runSecurityValues(call);
        case CMD_MTPS:
        case CMD_GTPD:
            return runSwitchedOff(call);
        case CMD_PASS:
        case CMD_PAS5:
        case CMD_PAS6:
        case CMD_PASA:
            return handOffPassword(ctx);
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}
