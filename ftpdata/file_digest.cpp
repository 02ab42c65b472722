/*
 * Computes SHA-256 digests of stored files for Q256 and F256, and a synthetic self-test digest for
 * T256. On the reader thread, requestDigest drops any broker wait entry and data connection,
 * checks rights against the digest mode (backup or FTP setting: 1 allows Q256, 2 or more allows
 * both), checks the name, opens the file under its share root into transfer_file, stores hash_mode
 * and posts WORK_HASH. run_hash_order then reads that file on the session thread, closes it and
 * replies. T256 passes its argument through WORK_COMMAND. runDigestWork parses the seed, runs
 * selfTestDigest while the control connection stays quiet, and replies with the elapsed
 * milliseconds and the digest.
 */
#include "ftpdata/file_digest.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "base/ZK_Sha256.h"
#include "base/clock.h"
#include "base/file_beneath.h"
#include "base/text_util.h"
#include "config/path_checks.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/joint_codes.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/virtual_path.h"
#include "ftpdata/data_connection.h"

namespace {

constexpr uint32_t kDefaultSelfTestSeed = 380;
constexpr int kSelfTestPasses = 2048;
constexpr int kSelfTestCycle = 16;
constexpr size_t kSelfTestWordsAt = 409600;
constexpr size_t kSelfTestStride = 12;
constexpr uint8_t kSelfTestFill = 84;  // "T"
constexpr int kPollEveryBlocks = 16;
constexpr int kModeQuick = 1;
constexpr int kModeFull = 2;

// Writes the value low byte first, whatever the host order: 0x01020304 becomes 04 03 02 01.
void putWord(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// With nothrow this is null when 1 MiB cannot be allocated; every caller turns that into an empty
// digest, which means a failure reply.
std::unique_ptr<uint8_t[]> digestBlock() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kDigestBlockBytes]);
}

bool threadAvailable(const FtpSession& session) {
    return session.thread_running.load(std::memory_order_acquire) &&
           !session.stop_thread.load(std::memory_order_acquire);
}

int digestModeOf(const FtpSession& session) {
    const Settings& settings = session.server->settings;
    return session.backup_mode != 0 ? settings.BackupHash_Mode : settings.FtpHash_Mode;
}

// The last name must pass the joint file-name rule and the whole path the path check.
bool digestArgumentOk(std::string_view argument) {
    if (argument.empty() || !path_is_safe(argument, false)) return false;
    // Without a slash the whole argument is the name; "a/b.txt" checks "b.txt".
    const size_t slash = argument.rfind('/');
    return joint_file_name_ok(slash == std::string_view::npos ? argument
                                                              : argument.substr(slash + 1));
}

FILE* openForDigest(FtpSession& session, std::string_view argument) {
    ResolvedPath target;
    // A path resolving to the virtual root names no file and is refused like a missing one.
    if (!resolveSessionPath(session.server->shares, session, argument, &target) ||
        target.kind == VPATH_ROOT) {
        return nullptr;
    }
    std::string rel;
    if (!relativeToRoot(target.rootPath, target.realPath, &rel)) return nullptr;
    return openTransferFileBeneath(target.rootPath.c_str(), rel.c_str(), kTransferRead, 0);
}

void requestDigest(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    (void)ctx.server.broker().remove_wait_entry(session.index, session.ipv6 != 0);  // none is fine
    session.skip_150 = 0;
    close_data_connection(session);
    if (!threadAvailable(session)) {
        (void)send_reply(session, kReplyLoginFirst);
        return;
    }
    // Only Q256 and F256 reach here: Q256 needs mode 1 or more, F256 mode 2 or more.
    const int needed = ctx.code == CMD_Q256 ? kModeQuick : kModeFull;
    if ((ctx.server.settings.AdminOnly_Hash && session.admin == 0) ||
        digestModeOf(session) < needed) {
        (void)send_reply(session, kReplyNoRight);
        return;
    }
    std::string argument(ctx.argument);
    normalize_slashes(&argument);
    if (!digestArgumentOk(argument)) {
        (void)send_reply(session, "502 Bad filename\r\n");
        return;
    }
    session.transfer_file = openForDigest(session, argument);
    if (session.transfer_file == nullptr) {
        session.data_port = 0;
        (void)send_reply(session, "505 File not exist\r\n");
        return;
    }
    session.hash_mode = static_cast<uint8_t>(needed);
    // run_hash_order skips the digest when data_abort is set, so an abort left from an earlier
    // transfer must not carry over.
    session.data_abort.store(false, std::memory_order_release);
    (void)post_work(session, WORK_HASH, {});  // a failed post kills
}

void requestSelfTest(CommandContext& ctx) {
    if (!threadAvailable(ctx.session)) {
        // Without a running session thread T256 ends the session instead of replying.
        ctx.session.kill.store(true, std::memory_order_release);
        return;
    }
    (void)post_work(ctx.session, WORK_COMMAND, ctx.argument);  // a failed post kills
}

// Reads exactly `length` bytes; false on a short read or an error.
bool readFully(int fd, uint8_t* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        // A return of 0 (end of file before `length` bytes) counts as a short read.
        const int64_t got = readRetry(fd, buffer + done, length - done);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The whole file in 1 MiB blocks. With `watchControl` a command from the client ends
// it: the client wants to do something else.
std::string fullDigest(FtpSession& session, int fd, bool watchControl) {
    std::unique_ptr<uint8_t[]> block = digestBlock();
    if (!block) return {};
    ZK_Sha256 digest;
    for (int blocks = 0;; ++blocks) {
        if (session.kill.load(std::memory_order_acquire)) return {};
        // Control input is checked before blocks 16, 32, … (every 16 MiB), never before the first.
        // Any input or non-quiet state ends the digest, and the client gets "500 Hash failed".
        if (watchControl && blocks > 0 && blocks % kPollEveryBlocks == 0 &&
            poll_control_input(session) != CONTROL_QUIET) {
            return {};
        }
        const int64_t got = readRetry(fd, block.get(), kDigestBlockBytes);
        // A negative read is an error; 0 is end of file, so an empty file gives the digest of no
        // bytes.
        if (got < 0) return {};
        if (got == 0) break;
        if (!digest.update(block.get(), static_cast<size_t>(got))) return {};
    }
    session.server->ftpCounters.fullDigests.fetch_add(1, std::memory_order_relaxed);
    return digest.finishHex();
}

// The first, middle and last 1 MiB of a large file.
std::string quickDigest(FtpSession& session, int fd, int64_t size) {
    // Up to 3 MiB the three samples would cover or overlap the whole file, so it gets the full
    // digest, without control polling.
    if (size <= kQuickDigestWholeBytes) return fullDigest(session, fd, false);
    // Counted before any sampling, so failed quick digests count too, unlike fullDigests, which
    // counts only finished ones.
    session.server->ftpCounters.quickDigests.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<uint8_t[]> block = digestBlock();
    if (!block) return {};
    const int64_t half = static_cast<int64_t>(kDigestBlockBytes / 2);
    // For 10 MiB (10485760): starts 0, 5242880 − 524288 = 4718592 and 9437184. Above 3 MiB the
    // middle start is at least 1 MiB, so the three blocks never overlap.
    const int64_t starts[] = {0, size / 2 - half, size - static_cast<int64_t>(kDigestBlockBytes)};
    ZK_Sha256 digest;
    for (int64_t start : starts) {
        if (session.kill.load(std::memory_order_acquire)) return {};
        if (seekRaw(fd, start, SEEK_SET) != start) return {};
        if (!readFully(fd, block.get(), kDigestBlockBytes)) return {};
        if (!digest.update(block.get(), kDigestBlockBytes)) return {};
    }
    return digest.finishHex();
}

// The keepGoing callback for the self-test: false once the thread is told to stop or the client
// has sent something.
bool controlQuiet(void* context) {
    FtpSession& session = *static_cast<FtpSession*>(context);
    return !session.stop_thread.load(std::memory_order_acquire) &&
           poll_control_input(session) == CONTROL_QUIET;
}

uint32_t selfTestSeed(std::string_view argument) {
    uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), value);
    // An empty, non-numeric, overflowing or zero argument gives the default. from_chars stops at
    // the first non-digit, so "12abc" gives 12.
    if (argument.empty() || error != std::errc() || value == 0) return kDefaultSelfTestSeed;
    return value;
}

}  // namespace

std::string selfTestDigest(uint32_t seed, bool (*keepGoing)(void*), void* context) {
    std::unique_ptr<uint8_t[]> buffer = digestBlock();
    if (!buffer) return {};
    // The first 8 bytes (seed, then ~seed) stay fixed; the loop writes only from 409600 on.
    std::memset(buffer.get(), kSelfTestFill, kDigestBlockBytes);
    putWord(buffer.get(), seed);
    putWord(buffer.get() + 4, ~seed);
    ZK_Sha256 digest;
    for (int k = 0; k < kSelfTestPasses; ++k) {
        // i runs 1..16, so keepGoing is asked before passes 0, 16, 32, …, 128 times in all.
        const uint32_t i = static_cast<uint32_t>(k % kSelfTestCycle) + 1;
        if (i == 1 && keepGoing != nullptr && !keepGoing(context)) return {};
        // Each pass adds an 8-byte pair 12 bytes further on and keeps the earlier ones, so every
        // pass hashes different content. Example: k = 17 gives i = 2, and 409804 receives the seed
        // and 638. The last pair, k = 2047, starts at 434164, well inside the 1 MiB.
        uint8_t* at = buffer.get() + kSelfTestWordsAt + kSelfTestStride * static_cast<size_t>(k);
        putWord(at, seed);
        putWord(at + 4, i * 255 + 128);
        if (!digest.update(buffer.get(), kDigestBlockBytes)) return {};
    }
    return digest.finishHex();
}

void runDigestCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_Q256:
        case CMD_F256:
            requestDigest(ctx);
            return;
        case CMD_T256:
            requestSelfTest(ctx);
            return;
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}

void run_hash_order(FtpSession& session) {
    std::string hex;
    FILE* file = session.transfer_file;
    // With data_abort set or no open file, hex stays empty and the reply is "500 Hash failed"; the
    // file is closed either way.
    if (!session.data_abort.load(std::memory_order_acquire) && file != nullptr) {
        const int fd = descriptorOf(file);
        FileInfo info;
        // Quick mode needs the size; when it cannot be read, or hash_mode is neither mode, hex
        // stays empty.
        if (session.hash_mode == kModeQuick && fileInfoFd(fd, &info)) {
            hex = quickDigest(session, fd, info.sizeBytes);
        } else if (session.hash_mode == kModeFull) {
            hex = fullDigest(session, fd, true);
        }
    }
    (void)closeFile(session.transfer_file);  // read only: nothing to flush
    session.transfer_file = nullptr;
    session.hash_mode = 0;
    const bool sent = hex.empty()
                          ? send_reply(session, "500 Hash failed\r\n")
                          : send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                                        "200 %s\r\n", hex.c_str());
    // A reply that cannot be sent ends both the session thread and the session.
    if (!sent) {
        session.stop_thread.store(true, std::memory_order_release);
        session.kill.store(true, std::memory_order_release);
    }
}

void runDigestWork(FtpSession& session) {
    // Any other code ends the session.
    if (session.last_code != CMD_T256) {  // the reader hands over no other code here
        session.kill.store(true, std::memory_order_release);
        return;
    }
    const uint32_t seed = selfTestSeed(session.argument());
    // The argument is used up before the test; afterwards arg_buf holds the 64 hex digits, or is
    // empty when the test failed.
    session.arg_buf[0] = '\0';
    const uint64_t began = monotonicMs();
    const std::string hex = selfTestDigest(seed, controlQuiet, &session);
    const uint64_t elapsed = monotonicMs() - began;
    (void)copyBounded(session.arg_buf, sizeof(session.arg_buf), hex, false);  // 64 digits fit
    if (hex.empty()) {
        (void)send_reply(session, "550 0 0\r\n");
        return;
    }
    if (send_replyf(session, session.reply_buf, sizeof(session.reply_buf), "200 %u %s\r\n",
                    static_cast<unsigned>(elapsed), hex.c_str())) {
        // last_command_time is refreshed only when the success reply actually went out.
        session.last_command_time.store(nowSeconds(), std::memory_order_release);
    }
}
