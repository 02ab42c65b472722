// The PASS family in the session thread: the reader has checked the argument's length
// and the session's state and copied the argument (PASS, PAS5, PAS6 into `password`,
// PASA into `arg_buf`). Here the password or proof is checked against the accounts,
// and the session is logged in or closed. The argument is wiped afterwards in every case.
#include <openssl/crypto.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "base/socket_address.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/login_accounts.h"
#include "ftp/login_commands.h"
#include "ftp/login_outcome.h"
#include "ftp/login_proof.h"
#include "ftp/login_state.h"
#include "ftp/reply.h"

namespace {

constexpr int kPasaOptionCount = 9;
constexpr int kPasaOptionsRequired = 8;

struct PasswordCall {
    ZK_DovraFtpSvr& server;
    FtpSession& session;
    std::string_view received;  // the password, the proof, or the PASA argument

    const Settings& settings() const { return server.settings; }
    std::string_view user() const {
        return {session.user_name, strnlen(session.user_name, sizeof(session.user_name))};
    }
    ProofValues values() const {
        return {session.serial, currentServerSalt(server), session.nonce, session.client_salt};
    }
};

// The first account of `order` for which `received` is the proof of `kind`. The
// candidates stay in `list`, which the returned pointer refers to.
const AccountCandidate* findByProof(PasswordCall& call, AccountOrder order, ProofKind kind,
                                    std::string_view received, ZK_CandidateList* list) {
    (void)collectCandidates(call.server, call.session, call.user(), order, list);
    const ProofValues values = call.values();
    for (int i = 0; i < list->count(); ++i) {
        if (proofMatches(kind, list->at(i).secretView(), values, received)) return &list->at(i);
    }
    return nullptr;
}

// Plain passwords travel readable, so Password_Norawtext limits where they count:
// 0 always, 1 on the LAN or in TLS, 2 in TLS only, 3 never.
bool plainTextAllowed(const PasswordCall& call) {
    const bool tls = call.session.tls_control != 0;
    switch (call.settings().Password_Norawtext) {
        case 0:
            return true;
        case 1:
            return tls || call.session.peer_on_lan != 0;
        case 2:
            return tls;
        default:
            return false;
    }
}

// The MD5 proofs of a 32-character PASS: a marker at position 1 (M1) or 2 (M2).
const AccountCandidate* findByPassMd5(PasswordCall& call, ZK_CandidateList* list) {
    const std::string_view pw = call.received;
    if (pw.size() != kMd5ProofChars || call.settings().Ftpmd5_Disable) return nullptr;
    const AccountCandidate* found = nullptr;
    if (pw[1] == '_') found = findByProof(call, ORDER_PROOF, PROOF_MD5_M1, pw, list);
    if (found == nullptr && pw[2] == '_') {
        list->clear();
        found = findByProof(call, ORDER_PROOF, PROOF_MD5_M2, pw, list);
    }
    return found;
}

const AccountCandidate* findByPlainPassword(PasswordCall& call, ZK_CandidateList* list) {
    if (!plainTextAllowed(call)) return nullptr;
    (void)collectCandidates(call.server, call.session, call.user(), ORDER_PLAIN, list);
    for (int i = 0; i < list->count(); ++i) {
        if (plainPasswordMatches(list->at(i).secretView(), call.settings().Account_Sha256,
                                 call.received)) {
            return &list->at(i);
        }
    }
    return nullptr;
}

// Check P: the MD5 proofs, then the password itself.
const AccountCandidate* findByPasswordCheck(PasswordCall& call, ZK_CandidateList* list) {
    const AccountCandidate* found = findByPassMd5(call, list);
    if (found != nullptr) return found;
    list->clear();
    return findByPlainPassword(call, list);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// PASS chooses its check by the form: "=_" and 64 characters is the SHA-256 proof,
// "5_" and 34 the third MD5 proof; a form whose proof fails is tried as a password.
void runPass(PasswordCall& call) {
    const std::string_view pw = call.received;
    ZK_CandidateList proofs;
    const AccountCandidate* found = nullptr;
    if (pw.size() == kSha256ProofChars && startsWith(pw, "=_")) {
        found = findByProof(call, ORDER_KIND, PROOF_SHA256, pw, &proofs);
    } else if (pw.size() == kMd5PassProofChars && startsWith(pw, "5_") &&
               !call.settings().Ftpmd5_Disable) {
        found = findByProof(call, ORDER_PROOF, PROOF_MD5_M3, pw, &proofs);
    }
    const LoginLogForm form = found != nullptr ? LOGLINE_SHA_PASS : LOGLINE_PLAIN;
    ZK_CandidateList passwords;
    if (found == nullptr) found = findByPasswordCheck(call, &passwords);
    if (found == nullptr)
        return refuseLogin(call.server, call.session, call.user(), LOGIN_ON_SESSION_THREAD);
    if (!acceptLogin(call.server, call.session, *found, form, call.user())) return;
    (void)send_replyf(call.session, call.session.reply_buf, sizeof(call.session.reply_buf),
                      "230 Login OK (%d)\r\n", static_cast<int>(call.session.admin));
}

// PAS5 (the MD5 proof with the shifted serial) and PAS6 (the SHA-256 proof).
void runProofLogin(PasswordCall& call, bool sha256) {
    const std::string_view proof = call.received;
    ZK_CandidateList list;
    const AccountCandidate* found = nullptr;
    if (sha256) {
        found = findByProof(call, ORDER_KIND, PROOF_SHA256, proof, &list);
    } else if (proof.size() == kMd5ProofChars && proof[1] == '_' &&
               !call.settings().Ftpmd5_Disable) {
        found = findByProof(call, ORDER_PROOF, PROOF_MD5_M5, proof, &list);
    }
    if (found == nullptr)
        return refuseLogin(call.server, call.session, call.user(), LOGIN_ON_SESSION_THREAD);
    if (!acceptLogin(call.server, call.session, *found, LOGLINE_PROOF, call.user())) return;
    (void)send_replyf(call.session, call.session.reply_buf, sizeof(call.session.reply_buf),
                      "230 Login OK |%d %d\r\n", call.session.access_level,
                      static_cast<int>(call.session.admin));
}

// "%llx %llx %llx %x %d %d %x %d %d|proof": the options parse in order until the first
// that does not; eight of them are enough.
struct PasaArgument {
    int64_t values[kPasaOptionCount] = {};
    int parsed = 0;
    std::string_view proof;
};

bool parsePasaArgument(std::string_view text, PasaArgument* out) {
    static constexpr int kBases[kPasaOptionCount] = {16, 16, 16, 16, 10, 10, 16, 10, 10};
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view options = text.substr(0, bar);
    for (int i = 0; i < kPasaOptionCount; ++i) {
        const size_t start = options.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        options.remove_prefix(start);
        uint64_t value = 0;
        int64_t signedValue = 0;
        const char* end = options.data() + options.size();
        const auto result = kBases[i] == 16 ? std::from_chars(options.data(), end, value, 16)
                                            : std::from_chars(options.data(), end, signedValue, 10);
        if (result.ec != std::errc()) break;
        out->values[i] = kBases[i] == 16 ? static_cast<int64_t>(value) : signedValue;
        out->parsed = i + 1;
        options.remove_prefix(static_cast<size_t>(result.ptr - options.data()));
    }
    std::string_view proof = text.substr(bar + 1);
    const size_t first = proof.find_first_not_of(" \t");
    out->proof = first == std::string_view::npos ? std::string_view() : proof.substr(first);
    return out->parsed >= kPasaOptionsRequired;
}

// The options a PASA client sets in one go instead of sending HTTP, MODC and CCHK.
void applyPasaOptions(FtpSession& session, const PasaArgument& pasa) {
    if (pasa.values[4] != 0) session.web_option = 1;
    if (pasa.values[6] != 0) session.fixed_mode = 1;
    if (pasa.values[8] != 0) session.skip_150 = 1;
    session.simple_list = 1;
    session.time_output = 1;
    session.client_salt = 0;
    session.user_given = 0;
}

// "230 level admin fixed_port http_port digest_mode http_tls 1 joint_ecc|address"
void runPasa(PasswordCall& call) {
    PasaArgument pasa;
    ZK_CandidateList list;
    const AccountCandidate* found = nullptr;
    if (parsePasaArgument(call.received, &pasa)) {
        found = findByProof(call, ORDER_KIND, PROOF_SHA512, pasa.proof, &list);
    }
    if (found == nullptr)
        return refuseLogin(call.server, call.session, call.user(), LOGIN_ON_SESSION_THREAD);
    FtpSession& session = call.session;
    if (!acceptLogin(call.server, session, *found, LOGLINE_PROOF, call.user())) return;
    applyPasaOptions(session, pasa);
    const Settings& s = call.settings();
    const bool ipv6 = session.ipv6 != 0;
    char address[kAddressTextBytes];
    peerAddressText(session, address, sizeof(address));
    (void)send_replyf(
        session, session.reply_buf, sizeof(session.reply_buf), "230 %d %d %x %x %x %d %d %d|%s\r\n",
        session.access_level, static_cast<int>(session.admin),
        static_cast<unsigned>(ipv6 ? s.Port_FixDataConnectIPV6 : s.Port_FixDataConnect),
        static_cast<unsigned>(ipv6 ? s.Http_serviceportipv6 : s.Http_serviceport),
        static_cast<unsigned>(announcedDigestMode(call.server, session)),
        (ipv6 ? s.Http_ipv6ssl : s.Http_ipv4ssl) ? 1 : 0, 1, s.Joint_Eccmode ? 1 : 0, address);
}

}  // namespace

void runLoginWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    const bool inArgBuf = session.last_code == CMD_PASA;
    char* text = inArgBuf ? session.arg_buf : session.password;
    const size_t size = inArgBuf ? sizeof(session.arg_buf) : sizeof(session.password);
    PasswordCall call{server, session, std::string_view(text, strnlen(text, size))};
    switch (session.last_code) {
        case CMD_PASS:
            runPass(call);
            break;
        case CMD_PAS5:
            runProofLogin(call, false);
            break;
        case CMD_PAS6:
            runProofLogin(call, true);
            break;
        case CMD_PASA:
            runPasa(call);
            break;
        default:
            (void)send_reply(session, kReplyUnknownCommand);
            break;
    }
    OPENSSL_cleanse(text, size);
}
