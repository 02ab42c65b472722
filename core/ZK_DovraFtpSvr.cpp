#include "core/ZK_DovraFtpSvr.h"

#include <cstdio>
#include <new>
#include <utility>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/text_util.h"
#include "base/thread_start.h"
#include "core/base_directory.h"
#include "core/version.h"

namespace {

constexpr uint64_t kSaltFloor = 10000;
constexpr uint64_t kSaltRaise = 82110;

}  // namespace

ZK_DovraFtpSvr::ZK_DovraFtpSvr() : ZK_DovraFtpSvr(findBaseDirectory()) {}

ZK_DovraFtpSvr::ZK_DovraFtpSvr(std::string baseDirectory)
    : accounts(std::make_unique<AccountTable>()),
      proxies(std::make_unique<ProxyTable>()),
      configBase(std::move(baseDirectory)) {
    resetAccounts(accounts.get());
    for (ThreadControl& control : threads) control.server = this;
    diagnostics.statusLine = [](ZK_DovraFtpSvr& server, char* buffer, size_t size) {
        return server.statusLine(buffer, size);
    };
    diagnostics.writeSnapshot = [](ZK_DovraFtpSvr& server) { return server.writeSnapshot(); };
    random.seed();
    allocateSessionTables();
    // Early, so the command processor can run before a start (tests, tools); start
    // allocates whatever is still missing and reports that failure.
    int ignored = 0;
    (void)prepareWorkBuffers(&ignored);
    // Open before any start, so the listener can post a reader's wake-up in tests and
    // tools that run the FTP code without the start sequence.
    for (ThreadControl& control : threads) (void)control.wake.open(1);
    resetState();
}

// A failed allocation leaves the table null; start then refuses with its code.
void ZK_DovraFtpSvr::allocateSessionTables() {
    {
        ZK_LockGuard guard(randomLock);
        (void)sessionRandom.seed();  // without the kernel's bytes the clock still varies it
    }
    for (std::unique_ptr<FtpSession[]>& table : sessionTables) {
        table.reset(new (std::nothrow) FtpSession[kFtpSlots]);
    }
    for (ZK_PollWake& wake : readerPolls) {
        (void)wake.open();  // without it a reader notices returning sessions by its timeout
    }
    resetSessionTables();
}

// Only while no session thread exists: before the first start and between runs.
void ZK_DovraFtpSvr::resetSessionTables() {
    for (int family = 0; family < kFamilies; ++family) {
        FtpSession* table = sessionTables[family].get();
        if (table == nullptr) continue;
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            table[slot].reset();
            table[slot].server = this;
            table[slot].index = slot;
            table[slot].ipv6 = family == kFamilyIpv6 ? 1 : 0;
        }
    }
}

void ZK_DovraFtpSvr::resetState() {
    salt.store(0, std::memory_order_relaxed);
    token = 0;
    snprintf(welcomeLine.data(), welcomeLine.size(),
             "220 Welcome to Dovra file service %d.%02d.%d[x] |0\r\n", kVersionMajor, kVersionMinor,
             kVersionRelease);
    applyBuiltInSettings(&settings);
    backupPairs.fill(BackupPair{});
    backupState.reset();
    for (ThreadControl& control : threads) control.reset();
}

// The salt must be unpredictable from outside: it mixes the seeded generator (which
// carries operating-system randomness) with the clocks and the thread.
void ZK_DovraFtpSvr::drawServerSalt() {
    uint64_t drawn = random.next(nowMs64() ^ rotl64(currentThreadId(), 17));
    if (drawn < kSaltFloor) drawn += kSaltRaise;
    salt.store(drawn, std::memory_order_relaxed);
    token = static_cast<uint32_t>(rotr64(drawn, 23) ^ nowMs32());
}

void ZK_DovraFtpSvr::setLastError(std::string_view text) {
    (void)copyBounded(lastErrorText.data(), lastErrorText.size(), text, false);  // cut is fine
}

void ZK_DovraFtpSvr::logMessage(std::string_view text) {
    (void)log.write(text.data(), text.size(), false, false, false);  // a log never fails us
}

bool ZK_DovraFtpSvr::failStart(std::string_view text) {
    setLastError(text);
    logMessage(text);
    return false;
}
