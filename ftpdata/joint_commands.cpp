/*
 * Handles the joint-transfer commands in two halves. runJointCommand on the reader answers JKEY at
 * once, sends RETM and STOM through the ordinary transfer checks and posts TECC to the session
 * thread. runJointWork then runs the posted code on the session thread: RETM and STOM check
 * protection, map the current folder with resolve_joint_base, copy its real path into arg_buf and
 * issue a download or upload order, while TECC times a checksum over a 1 MiB buffer. The keys and
 * joint_check set by JKEY are what the joint transfer later uses to code its lines.
 */
#include "ftpdata/joint_commands.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "base/clock.h"
#include "base/file_beneath.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/command_protect.h"
#include "ftp/joint_codes.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/session_release.h"
#include "ftp/virtual_path.h"
#include "ftpdata/transfer_commands.h"

namespace {

constexpr size_t kMaxJointBaseChars = 1028;
constexpr uint64_t kLowestServerKey = 3128;
constexpr int kLogJointBase = 8;
constexpr int kLogJointUpload = 10;
constexpr uint32_t kDefaultTeccFill = 2;
constexpr size_t kTeccBufferBytes = 1048576;
constexpr int kTeccRounds = 1024;
constexpr uint64_t kTeccOffsetSpread = 2000;
constexpr uint8_t kTeccMark = 75;  // "K"

// "%llx %u": a readable first value is the client's key; a second value of 1 asks for
// block checksums. Anything else leaves the key 0.
void readClientKey(FtpSession& session, std::string_view argument) {
    session.joint_client_key = 0;
    int64_t values[2] = {};
    const bool hex[2] = {true, false};
    // The first field is read as hex and the second as decimal. A lone "1a2b" sets the key to
    // 0x1a2b and leaves joint_check as it was.
    const int fields = parse_joint_numbers(argument, hex, 2, values);
    if (fields >= 1) session.joint_client_key = static_cast<uint64_t>(values[0]);
    if (fields == 2 && values[1] == 1) session.joint_check = 1;
}

void jkey(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    readClientKey(session, ctx.argument);
    // Puts the session index above the address-family bit, so index 5 over IPv6 gives (5 << 1) | 1
    // = 11.
    const uint32_t mix = (static_cast<uint32_t>(session.index) << 1) | session.ipv6;
    uint64_t key = ctx.server.drawRandom(nowMs32() ^ session.serial, mix);
    // The millisecond clock, shifted 20 bits, is mixed into the high bits of the drawn value.
    key ^= nowMs64() << 20;
    // Any key below 3128 is lifted by 3128, so the server key is never below 3128. Such a key is
    // at most 3127, so the sum cannot wrap.
    if (key < kLowestServerKey) key += kLowestServerKey;
    // The reply is 200, or 201 once the client asked for block checksums, followed by the server
    // key in hex.
    session.joint_server_key = key;
    (void)send_replyf(session, ctx.replyArea, kReplyBufBytes, "%u %llx\r\n",
                      200u + session.joint_check, static_cast<unsigned long long>(key));
}

void tecc(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // TECC needs the session's own thread. If that thread is not running or is already stopping,
    // the session is killed instead of being answered.
    if (!session.thread_running.load(std::memory_order_acquire) ||
        session.stop_thread.load(std::memory_order_acquire)) {
        session.kill.store(true, std::memory_order_release);
        return;
    }
    (void)post_work(session, WORK_COMMAND, ctx.argument);  // a failed post kills
}

bool hasDotStep(std::string_view path) {
    // Any of the three steps anywhere in the path rejects it. "/.." also matches a name that
    // begins with two dots, such as "/..cache".
    return path.find("../") != std::string_view::npos ||
           path.find("/./") != std::string_view::npos || path.find("/..") != std::string_view::npos;
}

const char* familyTag(const FtpSession& session) { return session.ipv6 != 0 ? "FTP6" : "FTP4"; }

void logJointBase(FtpSession& session, const char* kind, const std::string& base) {
    // Backup sessions and uploads log the caller's kind with the address family. Other downloads
    // log a fixed download line whose mode is always 0.
    if (session.backup_mode != 0 || session.last_code == CMD_STOM) {
        log_session_line(session, "%s user(%d:%u) %s:%s\r\n", familyTag(session), session.index,
                         session.serial, kind, base.c_str());
    } else if (session.ipv6 != 0) {
        log_session_line(session, "FTP6 user(%d:%u)download retm:%s mode:%d\r\n", session.index,
                         session.serial, base.c_str(), 0);
    } else {
        log_session_line(session, "FTP4 user(%d:%u) download retm:%s mode:%d\r\n", session.index,
                         session.serial, base.c_str(), 0);
    }
}

// RETM and STOM on the session thread: the base goes to arg_buf for the order.
void prepareJoint(FtpSession& session, bool upload) {
    if (upload && session.backup_mode == 0) {  // the reader never hands such an upload over
        session.kill.store(true, std::memory_order_release);
        return;
    }
    // A failed protection check returns at once; this function sends no reply and closes nothing
    // in that case.
    if (!transfer_command_verified(session, upload ? kProtectUpload : kProtectDownload)) return;
    RootedPath base;
    std::string realPath;
    // The real path must map and must also fit arg_buf whole. A truncated copy counts as a
    // failure, the same as an unmapped base.
    const bool mapped =
        resolve_joint_base(session, &base, &realPath) &&
        copyBounded(session.arg_buf, sizeof(session.arg_buf), realPath, false) == kCopyFitted;
    if (!mapped) {
        // On failure the data connection is closed and its port cleared before the error reply,
        // and no order is issued.
        close_data_connection(session);
        session.data_port = 0;
        (void)send_reply(
            session, upload ? "500 Upload failed [check folder]\r\n" : "505 File not exist\r\n");
        return;
    }
    const int level = session.server->settings.Log_Level;
    // Uploads are logged from level 10 and downloads from level 8.
    if (level >= (upload ? kLogJointUpload : kLogJointBase)) {
        logJointBase(session, upload ? "upload stom" : "download retm", realPath);
    }
    issue_transfer_order(session, upload ? WORK_UPLOAD : WORK_DOWNLOAD);
}

// Parses a decimal fill byte. An empty or non-numeric argument gives 2, and only the low 8 bits
// count, so "300" fills with 44. Leading digits are enough: "7x" gives 7.
uint32_t teccFill(std::string_view argument) {
    uint32_t value = kDefaultTeccFill;
    if (!argument.empty()) {
        const auto [end, error] =
            std::from_chars(argument.data(), argument.data() + argument.size(), value);
        if (error != std::errc()) value = kDefaultTeccFill;
    }
    return value & 0xff;
}

// The checksum's speed over 1 GiB, and the checksum of the fixed block so that a client
// can compare its own code with the server's.
void runTecc(FtpSession& session) {
    // The buffer is allocated without throwing, so a failed allocation becomes a 550 reply.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kTeccBufferBytes]);
    if (!buffer) {
        (void)send_reply(session, "550 Crc test failed\r\n");
        return;
    }
    std::memset(buffer.get(), static_cast<int>(teccFill(session.argument())), kTeccBufferBytes);
    const uint64_t began = nowMs64();
    // The clock gives a start offset below 2000. If began is 123456789, first is 789 and round i
    // writes 'K' at 790 + i. Each of the 1024 rounds therefore checksums a different 1 MiB, 1 GiB
    // in all.
    const uint64_t first = began % kTeccOffsetSpread;
    uint64_t accumulator = 0;
    // A stop request ends the loop early, and the reply then carries the shorter time and the
    // partial accumulator.
    for (int i = 0; i < kTeccRounds && !session.stop_thread.load(std::memory_order_acquire); ++i) {
        buffer[first + static_cast<uint64_t>(i) + 1] = kTeccMark;
        accumulator ^= joint_checksum(buffer.get(), kTeccBufferBytes);
    }
    const uint64_t ended = nowMs64();
    uint64_t elapsed = ended < began ? 0 : ended - began;
    // A clock that went backwards reports 0 ms. A run that finishes within one millisecond reports
    // 1.
    if (ended >= began && elapsed == 0) elapsed = 1;
    uint8_t block[kJointTestBlockBytes];
    joint_test_block(block);
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                      "200 Crc rate : %u ms per GB :%llx %llx\r\n", static_cast<unsigned>(elapsed),
                      static_cast<unsigned long long>(accumulator),
                      static_cast<unsigned long long>(joint_checksum(block, sizeof(block))));
}

}  // namespace

bool resolve_joint_base(const FtpSession& session, RootedPath* base, std::string* realPath) {
    ResolvedPath target;
    if (!resolveSessionPath(session.server->shares, session, session.currentPath(), &target)) {
        return false;
    }
    // Normal sessions may not use the virtual root itself; backup sessions may.
    if (session.backup_mode == 0 && target.kind == VPATH_ROOT) return false;
    if (target.rootPath.empty() || target.realPath.size() > kMaxJointBaseChars ||
        hasDotStep(target.realPath)) {
        return false;
    }
    // base->root is written before the last two checks, so on a false return base can hold a
    // partial result. realPath is written only on success.
    base->root = target.rootPath;
    if (!relativeToRoot(target.rootPath, target.realPath, &base->rel)) return false;
    // The base must be an existing directory beneath its root.
    if (!isDirectoryBeneath(base->root.c_str(), base->rel.c_str())) return false;
    *realPath = std::move(target.realPath);
    return true;
}

void runJointCommand(CommandContext& ctx) {
    switch (ctx.code) {
        case CMD_JKEY:
            jkey(ctx);
            return;
        case CMD_RETM:
        case CMD_STOM:
            runTransferCommand(ctx);  // the checks of RETR and STOR
            return;
        case CMD_TECC:
            tecc(ctx);
            return;
        // Codes outside this group get the generic unknown-command reply.
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}

void runJointWork(FtpSession& session) {
    switch (session.last_code) {
        case CMD_RETM:
            prepareJoint(session, false);
            return;
        case CMD_STOM:
            prepareJoint(session, true);
            return;
        case CMD_TECC:
            runTecc(session);
            return;
        default:  // the reader hands over no other code of this group
            session.kill.store(true, std::memory_order_release);
            return;
    }
}
