// What follows a login check, shared by every login command: the success steps (the
// slot kept for administrators, counters, the log line, visitor records, the firewall)
// and the failure steps (counters, records, the firewall's failure count, the delay,
// "550 Login failed" and the closed session). Also the peer questions the login
// commands ask the firewall and the visitor lists.
// Thread contract: runs on the thread that owns the session (its reader for AUTL, its
// session thread for the PASS family). Never logs a password or proof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class ZK_DovraFtpSvr;
struct FtpSession;
struct AccountCandidate;

constexpr std::string_view kReplyLoginFailed = "550 Login failed\r\n";
constexpr std::string_view kReplyServerFull = "501 Login failed [server is full]\r\n";
constexpr std::string_view kReplyFirewallDenied = "550 Access denied by firewall\r\n";
constexpr std::string_view kReplyAlreadyLoggedIn = "450 Error already login\r\n";

// The log line of a successful login names how the client proved itself.
enum LoginLogForm {
    LOGLINE_PLAIN,     // "FTP user(...)": PASS checked as a password
    LOGLINE_SHA_PASS,  // "FTP5(s) user(...)": PASS with a proof
    LOGLINE_PROOF,     // "FTPS user(...)": PAS5, PAS6, PASA
    LOGLINE_ENHANCED,  // "EFTP user(...)": AUTL
};

// May the peer log in? Asked of the FTP firewall, which counts failed logins.
[[nodiscard]] bool peerPassesFirewall(ZK_DovraFtpSvr& server, const FtpSession& session);

// Records the peer in the bad-visitor list with `reason` when visitor records are on
// and Record_Loginip is off: the rule for refused login attempts.
void recordBadLoginVisitor(ZK_DovraFtpSvr& server, const FtpSession& session, int32_t reason);

// The digest mode the 331 and PASA replies announce: FtpHash_Mode, or BackupHash_Mode
// in backup mode, plus 100 when AdminOnly_Hash is set.
int announcedDigestMode(const ZK_DovraFtpSvr& server, const FtpSession& session);

// The peer address as the log lines show it.
void peerAddressText(const FtpSession& session, char* text, size_t size);

// After a check matched `account`: refuses a non-administrator on the last slot
// (delay, record, "501 Login failed [server is full]", session closed) and returns
// false; otherwise applies the account, counts the login, writes the log line under
// `userName`, sets user_given, "/" as current path and the normal list form, records
// the visitor, takes back the peer's firewall failures against this account and
// returns true. The caller sends its command's success reply.
[[nodiscard]] bool acceptLogin(ZK_DovraFtpSvr& server, FtpSession& session,
                               const AccountCandidate& account, LoginLogForm form,
                               std::string_view userName);

// Where a login check runs: the session thread may be held for a long delay, the
// reader serves every session of its family and must not be.
enum LoginThread {
    LOGIN_ON_SESSION_THREAD,
    LOGIN_ON_READER,
};

// The wait before "550 Login failed" when the address has `failures` counted (this one
// included): 20 ms with AntiPassAttack_Enable, and from the second failure on 100 ms
// doubling with each further one, at most `maxMs` (0: no growing delay).
uint32_t failureDelayMs(uint32_t failures, bool antiPassAttack, int32_t maxMs);

// After a failed check for `userName`: counts it, records the peer, reports it to the
// firewall against that account, waits (the growing delay on the session thread,
// polling the session's stop flags; 20 ms with AntiPassAttack_Enable on the reader),
// replies "550 Login failed" and closes the session.
void refuseLogin(ZK_DovraFtpSvr& server, FtpSession& session, std::string_view userName,
                 LoginThread thread);
