/*
 * Turns the account table into per-login candidate copies, and writes a matched account back to
 * the session and the table. collectCandidates walks the kinds of one order and maps each kind to
 * its table slot through kAccountLayout. It filters each entry through mayUse and copies the
 * usable ones into a ZK_CandidateList under the account lock, so the proof checks can run on the
 * copies without holding it. applyAccount copies the chosen candidate's rights into the session,
 * derives the login key from the copied secret and publishes logged_in. Only then does it retake
 * the lock to record the last login. The list wipes the copied secrets when it is cleared or
 * destroyed.
 */
#include "ftp/login_accounts.h"

#include <openssl/crypto.h>

#include <cstring>
#include <span>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/login_proof.h"
#include "ftp/login_state.h"

namespace {

// Proxy and monitor accounts prove themselves only with the plain password or the SHA
// proofs, so the MD5 order leaves them out.
constexpr AccountKind kPlainOrder[] = {
    ACCOUNT_GUEST, ACCOUNT_PROXY,  ACCOUNT_MONITOR, ACCOUNT_TEMP,  ACCOUNT_MEMORY,
    ACCOUNT_CHILD, ACCOUNT_PARENT, ACCOUNT_FRIEND,  ACCOUNT_ADMIN,
};
constexpr AccountKind kProofOrder[] = {
    ACCOUNT_GUEST,  ACCOUNT_TEMP,   ACCOUNT_MEMORY, ACCOUNT_CHILD,
    ACCOUNT_PARENT, ACCOUNT_FRIEND, ACCOUNT_ADMIN,
};
// The SHA-proof order puts the administrator first, so when one name belongs to several kinds its
// admin entry is copied first.
constexpr AccountKind kKindOrder[] = {
    ACCOUNT_ADMIN,  ACCOUNT_GUEST,  ACCOUNT_TEMP,    ACCOUNT_FRIEND, ACCOUNT_CHILD,
    ACCOUNT_PARENT, ACCOUNT_MEMORY, ACCOUNT_MONITOR, ACCOUNT_PROXY,
};

// Each array converts to a span of its own length. An order outside the three yields an empty
// span, and collectCandidates then copies nothing.
std::span<const AccountKind> kindsOf(AccountOrder order) {
    switch (order) {
        case ORDER_PLAIN:
            return kPlainOrder;
        case ORDER_PROOF:
            return kProofOrder;
        case ORDER_KIND:
            return kKindOrder;
    }
    return {};
}

// A linear search over the layout. The result is -1 when no slot carries the kind, and
// collectCandidates then skips that kind.
int slotOfKind(AccountKind kind) {
    for (int slot = 0; slot < kAccountSlots; ++slot) {
        if (kAccountLayout[slot].accountNumber == kind) return slot;
    }
    return -1;
}

// strnlen caps the stored name at the field size, so a name that fills the field without a
// terminator still compares. An empty stored name never matches. The comparison is case-sensitive:
// "guest" does not match "Guest".
bool nameEquals(const char* stored, std::string_view user) {
    const size_t length = strnlen(stored, kAccountNameSize);
    return length == user.size() && length > 0 && memcmp(stored, user.data(), length) == 0;
}

// The memory account exists only between its creation and its expiry.
bool mayUse(const AccountEntry& entry, const FtpSession& session, std::string_view user) {
    // An entry without a password counts as unused.
    if (!nameEquals(entry.userName, user) || entry.password[0] == '\0') return false;
    // A nonzero netType limits the entry to peers on the LAN.
    if (entry.netType != 0 && session.peer_on_lan == 0) return false;
    if (entry.accountNumber == ACCOUNT_MEMORY && entry.activeSlot == 0) return false;
    // A .BACK login needs an account with a backup folder.
    if (session.backup_mode != 0 && entry.backupDir[0] == '\0') return false;
    return true;
}

void copyCandidate(const AccountEntry& entry, int slot, bool accountSha256, AccountCandidate* out) {
    out->slot = slot;
    out->kind = entry.accountNumber;
    out->accessLevel = entry.accessLevel;
    out->accessOutLevel = entry.accessOutLevel;
    out->accessUpload = entry.accessUpload;
    out->speedLimit = entry.speedLimit;
    (void)copyBounded(out->secret, sizeof(out->secret), entry.password, false);  // same size
    // Only the copy is lower-cased; the stored entry keeps its case.
    if (accountSha256) lowerAscii(out->secret);  // proofs are made of the lower-case value
    (void)copyBounded(out->respCode, sizeof(out->respCode), entry.respCode, false);
    // The pointer refers to the table entry's own field, not to the candidate.
    out->backupDir = entry.backupDir[0] != '\0' ? entry.backupDir : nullptr;
}

}  // namespace

std::string_view AccountCandidate::secretView() const {
    // secret may fill its array with no terminator, so strnlen bounds the view to the array.
    return {secret, strnlen(secret, sizeof(secret))};
}

ZK_CandidateList::~ZK_CandidateList() { clear(); }

void ZK_CandidateList::clear() {
    // Every record is wiped, not only the first `size`, before the count resets.
    for (AccountCandidate& item : items) OPENSSL_cleanse(item.secret, sizeof(item.secret));
    size = 0;
}

AccountCandidate* ZK_CandidateList::append() {
    // At most one record per table slot; collectCandidates stops at the first null.
    if (size >= kAccountSlots) return nullptr;
    AccountCandidate* next = &items[size++];
    *next = AccountCandidate();
    return next;
}

int collectCandidates(ZK_DovraFtpSvr& server, const FtpSession& session, std::string_view user,
                      AccountOrder order, ZK_CandidateList* out) {
    // Read once before locking, so every copy made in this call uses the same setting.
    const bool accountSha256 = server.settings.Account_Sha256;
    int copied = 0;
    ZK_LockGuard guard(loginStateOf(server).accountLock);
    for (AccountKind kind : kindsOf(order)) {
        const int slot = slotOfKind(kind);
        if (slot < 0) continue;
        const AccountEntry& entry = server.accounts->slots[slot];
        if (!mayUse(entry, session, user)) continue;
        AccountCandidate* candidate = out->append();
        if (candidate == nullptr) break;
        copyCandidate(entry, slot, accountSha256, candidate);
        ++copied;
    }
    return copied;
}

void applyAccount(ZK_DovraFtpSvr& server, FtpSession& session, const AccountCandidate& account) {
    const bool onLan = session.peer_on_lan != 0;
    // Off the LAN, a positive accessOutLevel replaces accessLevel, while the default -1 or 0 keeps
    // it. Example: level 3 with out-level 1 gives 1 off the LAN and 3 on it.
    session.access_level =
        !onLan && account.accessOutLevel > 0 ? account.accessOutLevel : account.accessLevel;
    session.admin = account.kind == ACCOUNT_ADMIN ? 1 : 0;
    session.account_kind = static_cast<uint32_t>(account.kind);
    session.upload_right = account.accessUpload;
    session.speed_limit = account.speedLimit;
    (void)copyBounded(session.resp_code, sizeof(session.resp_code), account.respCode, false);
    // Set only in backup mode; otherwise it is null even when the account has a folder.
    session.backup_dir = session.backup_mode != 0 ? account.backupDir : nullptr;
    ProofText key;
    if (makeLoginKey(account.secretView(), server.settings.Account_Sha256, session.nonce,
                     session.serial, &key)) {
        (void)copyBounded(session.login_key, sizeof(session.login_key), key.view(), false);
    } else {
        // A failed derivation leaves an empty key rather than an earlier one.
        session.login_key[0] = '\0';
    }
    // The release pairs with the reader's acquire load, so the fields written above are visible
    // once logged_in reads true.
    session.logged_in.store(true, std::memory_order_release);

    // The time is read before locking, so the lock spans only the table writes.
    const time_t now = nowSeconds();
    ZK_LockGuard guard(loginStateOf(server).accountLock);
    AccountEntry& entry = server.accounts->slots[account.slot];
    entry.lastLoginTime = now;
    memcpy(entry.lastLoginAddr, session.peer_addr, sizeof(entry.lastLoginAddr));
    entry.lastLoginFamily = session.ipv6 != 0 ? 6 : 4;
}
