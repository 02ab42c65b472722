#include "ftpdata/listing.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/virtual_path.h"
#include "ftpdata/data_connection.h"
#include "ftpdata/listing_format.h"
#include "ftpdata/listing_search.h"

namespace {

constexpr std::string_view kReplyListDone = "226 Transfer done\r\n";
constexpr std::string_view kReplyListAborted = "426 List aborted\r\n";
constexpr std::string_view kReplyListFailed = "426 List failed\r\n";
constexpr std::string_view kReplyListTimeout = "426 List timeout\r\n";
constexpr std::string_view kReplyListRefused = "446 Server error or bad parameters\r\n";

constexpr int kSendWaitMs = 500;
// A shared folder whose directory is this short ("/", "//") would list the system root.
constexpr size_t kMinShareDirChars = 3;

// Progress markers in thread_idle, shown by the status report.
constexpr int16_t kStageBuilding = 41;
constexpr int16_t kStageSending = 42;

std::string_view currentPathOf(const FtpSession& session) {
    const std::string_view path = session.currentPath();
    return path.empty() ? std::string_view("/") : path;
}

bool buildRootListing(FtpSession& session) {
    const bool userGiven = session.user_given != 0;
    const std::vector<std::string_view> names =
        rootFolderNames(session.server->shares, session.access_level);
    const RootStyle style =
        rootListStyle(userGiven, session.list_names_only != 0, session.simple_list != 0);
    if (!takeListingBlock(session, rootBlockBytes(style, userGiven, names))) return false;
    session.buffer_fill = static_cast<int64_t>(writeRootListing(
        style, names, session.transfer_buffer, static_cast<size_t>(session.buffer_size)));
    session.list_names_only = 0;
    return true;
}

// A folder below a shared folder, or below the backup folder in backup mode.
bool buildDirectoryListing(FtpSession& session, const ResolvedPath& folder) {
    std::string rel;
    if (!relativeToRoot(folder.rootPath, folder.realPath, &rel)) return false;
    DirectoryScan scan;
    // A directory that cannot be opened is no failure: it lists as empty.
    (void)scan_directory(folder.rootPath.c_str(), rel.c_str(),
                         session.server->settings.File_HideSysRdly, &scan);
    const ListFormat format =
        folderListFormat(session.backup_mode != 0, session.simple_list != 0,
                         session.list_names_only != 0, session.list_mlsd != 0);
    if (!takeListingBlock(session, folderBlockBytes(format, scan))) return false;
    session.buffer_fill =
        static_cast<int64_t>(writeFolderListing(format, scan, nowSeconds(), session.transfer_buffer,
                                                static_cast<size_t>(session.buffer_size)));
    session.list_mlsd = 0;
    if (format == LIST_NAMES_ONLY) session.list_names_only = 0;
    return true;
}

// A pending search text is used once, whatever its listing turns out to be.
bool buildPendingSearch(FtpSession& session) {
    char text[kSearchTextBytes];
    std::memcpy(text, session.search_text, sizeof(text));
    text[sizeof(text) - 1] = '\0';
    session.search_text[0] = '\0';
    session.search_time = 0;
    const std::string_view search(text);
    return isMapItemSearch(search) ? build_map_item_listing(session)
                                   : build_search_listing(session, search);
}

// Shuts the data socket down first, so the client sees the end at once, then releases
// the data side.
void dropDataConnection(FtpSession& session) {
    const int fd = session.data_fd.load(std::memory_order_acquire);
    if (fd >= 0) (void)shutdownSocket(fd, 0);  // close_data_connection closes it next
    close_data_connection(session);
}

// The result reply of the order; one that cannot be sent ends the session.
void replyResult(FtpSession& session, std::string_view text) {
    if (!send_reply(session, text)) {
        session.stop_thread.store(true, std::memory_order_release);
        session.kill.store(true, std::memory_order_release);
    }
    const int64_t now = nowSeconds();
    session.last_command_time.store(now, std::memory_order_release);
    session.last_data_time.store(now, std::memory_order_release);
}

void failListing(FtpSession& session, std::string_view text) {
    dropDataConnection(session);
    replyResult(session, text);
}

// Any client input, NOOP included, ends a listing: listings are short, and the line
// stays unread for the reader. A control connection in error ends it the same way.
bool controlInputWaiting(FtpSession& session) {
    return poll_control_input(session) != CONTROL_QUIET;
}

void finishListing(FtpSession& session) {
    linger_data_connection(session, true);
    // Over TLS the close notify goes first, so the client has all the text when the
    // reply tells it the listing is complete.
    if (session.tls_control != 0 && session.tls_data_session != nullptr) {
        tls_shutdown(session.tls_data_session);
    }
    replyResult(session, kReplyListDone);
    close_data_connection(session);
}

// One send of what is left, through the data TLS session when there is one: a count,
// kIoAgain when nothing moved but the connection lives on, or kIoError. *wantRead is
// set when TLS must read before it can write again.
int sendListingBytes(FtpSession& session, int fd, bool* wantRead) {
    const char* from = session.transfer_buffer + session.buffer_pos;
    const size_t left = static_cast<size_t>(session.buffer_fill - session.buffer_pos);
    *wantRead = false;
    if (session.tls_data_session == nullptr) return sendRetry(fd, from, left, 0);
    bool closed = false;
    const int sent = tls_write_all(session.tls_data_session, from, left, &closed, wantRead);
    if (sent > 0) return sent;
    return sent == 0 && !closed ? kIoAgain : kIoError;
}

// Waits for the data socket to take more: writable, or readable once when TLS asked.
bool waitDataReady(int fd, bool wantRead, bool* ready) {
    return wantRead ? waitReadable(fd, ready, kSendWaitMs) : waitWritable(fd, ready, kSendWaitMs);
}

// Sends the built text in as many passes as the socket takes. Each pass waits at most
// kSendWaitMs, so stop requests, client input and the send time-out are seen promptly.
void sendListing(FtpSession& session) {
    const int64_t timeoutSec = session.server->settings.Timeout_Ftpdatasndtimeout;
    bool wantRead = false;
    for (;;) {
        if (session.stop_thread.load(std::memory_order_acquire) ||
            session.kill.load(std::memory_order_acquire)) {
            dropDataConnection(session);
            return;
        }
        if (session.buffer_pos >= session.buffer_fill) {
            finishListing(session);
            return;
        }
        if (controlInputWaiting(session)) return failListing(session, kReplyListAborted);
        const int fd = session.data_fd.load(std::memory_order_acquire);
        bool ready = false;
        if (!waitDataReady(fd, wantRead, &ready)) return failListing(session, kReplyListFailed);
        if (!ready) {
            if (nowSeconds() - session.last_data_time.load() > timeoutSec) {
                return failListing(session, kReplyListTimeout);
            }
            continue;
        }
        const int sent = sendListingBytes(session, fd, &wantRead);
        if (sent == kIoAgain) {
            yieldThread();
            continue;
        }
        if (sent < 0) return failListing(session, kReplyListFailed);
        session.buffer_pos += sent;
        session.last_data_time.store(nowSeconds(), std::memory_order_release);
    }
}

}  // namespace

bool scan_directory(const char* root, const char* rel, bool hideDotNames, DirectoryScan* out) {
    return listDirectoryTimesBeneath(root, rel, &out->dirs, &out->files, &out->fileSizes,
                                     &out->fileMtimes, hideDotNames, &out->dirMtimes);
}

bool takeListingBlock(FtpSession& session, size_t sizeBytes) {
    ZK_MemXPool& pool = session.server->transferBlocks();
    if (session.transfer_buffer != nullptr) pool.free(session.transfer_buffer);
    session.transfer_buffer = static_cast<char*>(pool.alloc(sizeBytes));
    session.buffer_fill = 0;
    session.buffer_pos = 0;
    session.buffer_size = session.transfer_buffer != nullptr ? static_cast<int64_t>(sizeBytes) : 0;
    return session.transfer_buffer != nullptr;
}

bool build_listing(FtpSession& session) {
    session.thread_idle.store(kStageBuilding, std::memory_order_relaxed);
    const bool backupMode = session.backup_mode != 0;
    if (!backupMode && session.search_text[0] != '\0') return buildPendingSearch(session);
    const ZK_DovraFtpSvr& server = *session.server;
    std::string_view target =
        stripListOptions(session.argument(), server.settings.Ftp_Listextendpara);
    if (target.empty()) target = currentPathOf(session);
    ResolvedPath resolved;
    if (!resolveSessionPath(server.shares, session, target, &resolved)) return false;
    if (backupMode) return buildDirectoryListing(session, resolved);
    if (resolved.kind == VPATH_ROOT) return buildRootListing(session);
    if (resolved.shareIndex < 0) return false;
    const ShareEntry& share = server.shares.entries[resolved.shareIndex];
    if (strnlen(share.path, sizeof(share.path)) < kMinShareDirChars) return false;
    return buildDirectoryListing(session, resolved);
}

void runListingOrder(FtpSession& session) {
    if (!open_data_connection(session)) return;  // its reply is out; the caller finishes
    if (!build_listing(session)) {
        close_data_connection(session);
        replyResult(session, kReplyListRefused);
        return;
    }
    session.thread_idle.store(kStageSending, std::memory_order_relaxed);
    sendListing(session);
}
