// The server's housekeeping, run by the periodic duty thread about every 20 s.
#include <algorithm>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"

namespace {

constexpr time_t kSaltRenewEverySec = 1800;
constexpr time_t kSaltQuietSec = 280;  // no FTP session may have ended more recently
constexpr uint64_t kRenewedSaltFloor = 100000;
constexpr uint64_t kRenewedSaltRaise = 92180;

}  // namespace

void ZK_DovraFtpSvr::housekeeping(bool* startReport) {
    *startReport = false;
    const time_t now = nowSeconds();
    expireMemoryAccount(now);
    checkAddressReport(startReport);
    renewServerSaltIfIdle(now);
}

// The report thread shares the report's state with the tick, so no tick runs while it
// does; a request made meanwhile waits for the next tick (or wakes the thread).
void ZK_DovraFtpSvr::checkAddressReport(bool* startReport) {
    if (!settings.Enable_Sendmail || threads[THREAD_MAIL_SENDER].isRunning()) return;
    const ReportDecision decision = report.reportTick(nowSeconds());
    if (decision.removeLongMaps && webService.isStarted())
        webService.maps().remove_long_time_maps();
    if (decision.start) *startReport = true;
}

// A memory account lives until its expiry time; then its name goes and every session
// that logged in with it is closed.
void ZK_DovraFtpSvr::expireMemoryAccount(time_t now) {
    {
        ZK_LockGuard guard(loginState.accountLock);
        AccountEntry& memory = accounts->slots[kSlotMemory];
        if (memory.expiryTime <= 0 || now < memory.expiryTime) return;
        memory.userName[0] = '\0';
        memory.activeSlot = 0;
        memory.expiryTime = 0;
    }
    for (const std::unique_ptr<FtpSession[]>& table : sessionTables) {
        if (!table) continue;
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            FtpSession& session = table[slot];
            if (session.in_use.load(std::memory_order_acquire) &&
                session.state.load(std::memory_order_acquire) != SESSION_CLOSING &&
                session.logged_in.load(std::memory_order_acquire) &&
                session.account_kind == ACCOUNT_MEMORY) {
                session.kill.store(true, std::memory_order_release);
            }
        }
    }
}

bool ZK_DovraFtpSvr::anyFtpSessionInUse() {
    for (const std::unique_ptr<FtpSession[]>& table : sessionTables) {
        if (!table) continue;
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            if (table[slot].in_use.load(std::memory_order_acquire)) return true;
        }
    }
    return false;
}

// A client that read the salt must be able to use it for its login, so the salt only
// changes while nobody is connected and nobody has been for a while.
void ZK_DovraFtpSvr::renewServerSaltIfIdle(time_t now) {
    if (!settings.TimerUpRandom_Enable) return;
    if (now - std::max(saltRenewedAt, startTime) < kSaltRenewEverySec) return;
    if (anyFtpSessionInUse()) return;
    const bool enabled[kFamilies] = {settings.Ipv4_Enable, settings.Ipv6_Enable};
    for (int family = 0; family < kFamilies; ++family) {
        if (enabled[family] && now - lastSessionEnd[family].load() < kSaltQuietSec) return;
    }
    uint64_t renewed = rotl64(salt.load(std::memory_order_relaxed), 13) ^
                       (uint64_t{nowMs32()} << 7) ^
                       (uint64_t{0x5bd1e995} + static_cast<uint64_t>(now));
    if (renewed < kRenewedSaltFloor) renewed += kRenewedSaltRaise;
    salt.store(renewed, std::memory_order_relaxed);
    saltRenewedAt = now;
}
