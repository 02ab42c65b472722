// Account matching for the logins: which accounts a check walks and in which order,
// the copies of them that the checks work on, and what a matching account gives the
// session. The checks themselves (digests, comparisons) run on the copies, outside the
// account lock.
// Thread contract: collectCandidates and applyAccount take the account lock of the
// server (login_state.h) for copying and writing the entries only; they run on the
// thread that owns the session.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/accounts.h"

class ZK_DovraFtpSvr;
struct FtpSession;

// The orders in which the checks walk the accounts.
enum AccountOrder {
    ORDER_PLAIN,  // check P: guest, proxy, monitor, temp, memory, child, parent, friend, admin
    ORDER_PROOF,  // MD5 proofs and AUTL: guest, temp, memory, child, parent, friend, admin
    ORDER_KIND,   // SHA proofs: kinds 1 to 9
};

// One account as the checks see it. `secret` is what the proofs are made of: the stored
// password, or with Account_Sha256 the stored value in lower case.
struct AccountCandidate {
    int slot = -1;  // index in the account table
    int32_t kind = 0;
    int32_t accessLevel = 0;
    int32_t accessOutLevel = -1;
    int32_t accessUpload = 0;
    int32_t speedLimit = 0;
    char secret[kAccountPasswordSize] = {};
    char respCode[kAccountRespCodeSize] = {};
    const char* backupDir = nullptr;  // the entry's own field; null when it has none

    std::string_view secretView() const;
};

// The accounts one login may match, in check order. Wipes the secrets it holds.
class ZK_CandidateList {
public:
    ZK_CandidateList() = default;
    virtual ~ZK_CandidateList();
    ZK_CandidateList(const ZK_CandidateList&) = delete;
    ZK_CandidateList& operator=(const ZK_CandidateList&) = delete;

    int count() const { return size; }
    const AccountCandidate& at(int i) const { return items[i]; }
    // The next free record, cleared; null when the list is full.
    AccountCandidate* append();
    // Wipes every record and empties the list.
    void clear();

private:
    AccountCandidate items[kAccountSlots];
    int size = 0;
};

// Copies, under the account lock and in `order`, the accounts whose name equals `user`
// exactly and that this session may use: a LAN-only account only for a peer on the
// LAN, the memory account only while it is active, and in backup mode only an account
// with a backup folder. Returns the number copied.
int collectCandidates(ZK_DovraFtpSvr& server, const FtpSession& session, std::string_view user,
                      AccountOrder order, ZK_CandidateList* out);

// Gives the session the account's rights (access level by the peer's network, admin
// flag, kind, upload right, speed limit, response code, backup folder, login key),
// marks it logged in, and stores the peer and time as the account's last login.
void applyAccount(ZK_DovraFtpSvr& server, FtpSession& session, const AccountCandidate& account);
