#include "ftpdata/transfer_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/ZK_SplicePipe.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/socket_transfer.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/session_release.h"
#include "ftpdata/data_connection.h"

namespace {

constexpr int kStepMs = 500;  // one wait on the data socket
constexpr size_t kTlsReadPieceBytes = 65536;
constexpr int64_t kSpeedLimitFloor = 100000;
constexpr int64_t kSpeedLimitSlices = 6;  // an over-speed pass sends a sixth of the limit
constexpr int kSpeedPauseMs = 300;
constexpr uint64_t kSpeedPauseShortMs = 200;
constexpr uint32_t kSpeedPacingMs = 120;
constexpr size_t kNoopPeekBytes = 100;
constexpr int kNoopMinBytes = 6;
constexpr uint32_t kAbortSettleMs = 2;
constexpr int kLogDisk = 10;

// thread_idle while the bytes move.
constexpr int16_t kIdleDownloading = 21;
constexpr int16_t kIdleUploading = 31;

const Settings& settingsOf(const FtpSession& session) { return session.server->settings; }

bool isStopped(const FtpSession& session) {
    return session.stop_thread.load(std::memory_order_acquire) ||
           session.kill.load(std::memory_order_acquire);
}

}  // namespace

void send_order_result(FtpSession& session, std::string_view text) {
    if (!send_reply(session, text)) {
        session.stop_thread.store(true, std::memory_order_release);
        session.kill.store(true, std::memory_order_release);
    }
    const time_t now = nowSeconds();
    session.last_command_time.store(now, std::memory_order_release);
    session.last_data_time.store(now, std::memory_order_release);
}

void drop_data_connection(FtpSession& session) {
    // A TLS peer learns first that the data ends here: its close notify needs the socket.
    if (session.tls_data_session != nullptr) tls_shutdown(session.tls_data_session);
    const int fd = session.data_fd.load(std::memory_order_acquire);
    if (fd >= 0) (void)shutdownSocket(fd, 0);  // close_data_connection closes it next
    close_data_connection(session);
}

namespace {

void sendUploadResult(FtpSession& session, const char* format) {
    char text[96];
    const int length =
        snprintf(text, sizeof(text), format,
                 static_cast<long long>(session.upload_bytes.load(std::memory_order_relaxed)));
    if (length > 0 && static_cast<size_t>(length) < sizeof(text)) {
        send_order_result(session, std::string_view(text, static_cast<size_t>(length)));
    }
}

// The receive area holds nothing beyond the transfer command's line: the processor
// refused the command otherwise, and the reader reads no input while the order runs.
// (It may still be taking the line itself out, so the area is not looked at here.)
bool noopTolerated(const FtpSession& session) {
    return !settingsOf(session).Transnoop_Disable && session.tls_control == 0;
}

bool startsWithNoopWord(std::string_view text) {
    constexpr std::string_view kWord = "NOOP";
    for (size_t i = 0; i < kWord.size(); ++i) {
        const char c = text[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != kWord[i]) return false;
    }
    return true;
}

// A whole NOOP line waiting on the control connection is taken and answered here, so a
// client may keep its control connection alive during a long transfer. Anything else
// stays unread for the reader.
bool answerNoop(FtpSession& session) {
    char peeked[kNoopPeekBytes];
    const int length = peekOnce(session.control_fd, peeked, sizeof(peeked));
    if (length < kNoopMinBytes) return false;
    const std::string_view text(peeked, static_cast<size_t>(length));
    const size_t end = text.find("\r\n");
    if (end == std::string_view::npos || !startsWithNoopWord(text)) return false;
    const size_t lineBytes = end + 2;
    if (recvOnce(session.control_fd, peeked, lineBytes, 0) != static_cast<int>(lineBytes)) {
        return false;
    }
    ++session.command_count;
    if (send_replyf(session, session.reply_buf, sizeof(session.reply_buf), "200 Command OK(%u)\r\n",
                    session.command_count)) {
        session.last_noop_time.store(nowSeconds(), std::memory_order_release);
    }
    return true;
}

// True when client input ends the transfer.
bool controlAborts(FtpSession& session) {
    const ControlInput input = poll_control_input(session);
    if (input == CONTROL_QUIET) return false;
    if (input == CONTROL_FAILED || !noopTolerated(session)) return true;
    return !answerNoop(session);
}

bool sendTimedOut(const FtpSession& session) {
    const Settings& settings = settingsOf(session);
    if (settings.Disable_Ftpdatasndtimeout) return false;
    return nowSeconds() - session.last_data_time.load(std::memory_order_acquire) >
           settings.Timeout_Ftpdatasndtimeout;
}

bool recvTimedOut(const FtpSession& session) {
    return nowSeconds() - session.last_data_time.load(std::memory_order_acquire) >
           settingsOf(session).Timeout_Ftpdatasndtimeout;
}

// The order's block from the server's pool, replacing one an earlier order left.
bool takeBlock(FtpSession& session) {
    if (session.transfer_buffer != nullptr) {
        session.server->transferBlocks().free(session.transfer_buffer);
        session.transfer_buffer = nullptr;
    }
    session.transfer_buffer =
        static_cast<char*>(session.server->transferBlocks().alloc(kTransferBlockBytes));
    if (session.transfer_buffer == nullptr) return false;
    session.buffer_size = static_cast<int64_t>(kTransferBlockBytes);
    session.buffer_fill = 0;
    session.buffer_pos = 0;
    session.upload_bytes = 0;
    session.last_data_time.store(nowSeconds(), std::memory_order_release);
    return true;
}

}  // namespace

bool begin_transfer(FtpSession& session, bool joint) {
    if (joint && session.transfer_file != nullptr) {
        (void)closeFile(session.transfer_file);  // left over: joint transfers open their own
        session.transfer_file = nullptr;
    }
    const bool ready = joint ? session.arg_buf[0] != '\0' : session.transfer_file != nullptr;
    if (ready && takeBlock(session)) {
        session.download_bytes = 0;
        return true;
    }
    close_data_connection(session);
    (void)send_reply(session, "446 Server error\r\n");
    session.stop_thread.store(true, std::memory_order_release);
    session.kill.store(true, std::memory_order_release);
    return false;
}

namespace {

// --- downloads ---

struct Download;
bool switchToReads(FtpSession& session, Download* download);

struct Download {
    time_t start = 0;
    int64_t sent = 0;
    bool kernelCopy = false;    // sendfile from the file descriptor at `offset`
    bool tlsWantsRead = false;  // the TLS layer asked to read before it can write on
    int fileFd = -1;
    int64_t offset = 0;
};

// Plain connections move the file inside the kernel; a data TLS session needs the
// bytes in user memory. Both start where RETR left the stream (the REST offset).
bool chooseCopy(FtpSession& session, Download* download) {
    download->fileFd = descriptorOf(session.transfer_file);
    download->offset = tell(session.transfer_file);
    if (download->fileFd < 0 || download->offset < 0) return false;
    download->kernelCopy = session.tls_data_session == nullptr;
    return download->kernelCopy || switchToReads(session, download);
}

// 1: the buffer holds bytes; 0: end of file; -1: read error. Reads go to the
// descriptor at `offset`, like the kernel copy, so either may take over from the other.
int fillBuffer(FtpSession& session, Download* download) {
    // TLS encrypts what was just read: a smaller piece is still in the processor's cache
    // then, which saves a sixth of the server's time per byte.
    const size_t piece =
        session.tls_data_session != nullptr ? kTlsReadPieceBytes : kTransferBlockBytes;
    const int64_t got = readRetry(download->fileFd, session.transfer_buffer, piece);
    session.buffer_fill = got > 0 ? got : 0;
    session.buffer_pos = 0;
    if (got <= 0) return got == 0 ? 0 : -1;
    download->offset += got;
    return 1;
}

// The account's limit is kept on average since the download began: a pass that finds
// the average above it sends a sixth of the limit after a pause.
size_t limitSpeed(FtpSession& session, Download* download, size_t wanted) {
    const int64_t limit = session.speed_limit;
    if (limit < kSpeedLimitFloor) return wanted;
    const time_t now = nowSeconds();
    if (now < download->start) download->start = now;  // the clock went back
    const int64_t elapsed = now - download->start + 1;
    if (download->sent / elapsed <= limit) return wanted;
    const uint64_t began = monotonicMs();
    bool ready = false;
    (void)waitReadableOnly(session.control_fd, &ready, kSpeedPauseMs);  // only a pause
    if (monotonicMs() - began < kSpeedPauseShortMs && !session.kill.load()) {
        sleepMs(kSpeedPacingMs);
    }
    return std::min(wanted, static_cast<size_t>(limit / kSpeedLimitSlices));
}

void finishDownload(FtpSession& session, bool atEnd) {
    // Over TLS the close notify goes before the result reply, so that the client has
    // all the data when the reply says the download is over.
    const bool endTls = session.tls_control != 0 && session.tls_data_session != nullptr;
    if (atEnd) {
        linger_data_connection(session, false);
        if (endTls) tls_shutdown(session.tls_data_session);
        send_order_result(session, "226 Transfer done\r\n");
        close_data_connection(session);
        return;
    }
    session.server->disk_read_errors.fetch_add(1, std::memory_order_relaxed);
    if (settingsOf(session).Log_Level >= kLogDisk) {
        log_session_line(session, "Ftp data session[%d:%u] read fail, check your disk\r\n",
                         session.index, session.serial);
    }
    if (endTls) tls_shutdown(session.tls_data_session);
    send_order_result(session, "426 Transfer failed\r\n");
    close_data_connection(session);
}

void failDownload(FtpSession& session, std::string_view reply) {
    drop_data_connection(session);
    send_order_result(session, reply);
}

void countSent(FtpSession& session, Download* download, int sent) {
    if (!download->kernelCopy) session.buffer_pos += sent;
    session.download_bytes.fetch_add(sent, std::memory_order_relaxed);
    session.server->bytesSent.add(sent);
    download->sent += sent;
    session.last_data_time.store(nowSeconds(), std::memory_order_release);
}

// Falls back from the kernel copy to reads, which continue where sendfile ended.
bool switchToReads(FtpSession& session, Download* download) {
    download->kernelCopy = false;
    session.buffer_fill = 0;
    session.buffer_pos = 0;
    return seekRaw(download->fileFd, download->offset, SEEK_SET) == download->offset;
}

// Results of one pass of the download loop.
enum PassResult { PASS_AGAIN, PASS_FINISHED };

// A data TLS session takes the block through the library. Nothing written while the
// peer still holds its session open means the library waits for the socket.
PassResult sendOverTls(FtpSession& session, Download* download, size_t wanted) {
    bool closed = false;
    const int sent =
        tls_write_all(session.tls_data_session, session.transfer_buffer + session.buffer_pos,
                      wanted, &closed, &download->tlsWantsRead);
    if (sent > 0) {
        countSent(session, download, sent);
        return PASS_AGAIN;
    }
    if (sent == 0 && !closed) {
        yieldThread();
        return PASS_AGAIN;
    }
    failDownload(session, "426 Transfer failed\r\n");
    return PASS_FINISHED;
}

// One send of what is due; the pass ends the order when the send says so.
PassResult sendDue(FtpSession& session, Download* download, int fd) {
    size_t wanted = download->kernelCopy
                        ? kTransferBlockBytes
                        : static_cast<size_t>(session.buffer_fill - session.buffer_pos);
    wanted = limitSpeed(session, download, wanted);
    if (session.tls_data_session != nullptr) return sendOverTls(session, download, wanted);
    const int sent = download->kernelCopy
                         ? sendFileOnce(fd, download->fileFd, &download->offset, wanted)
                         : sendRetry(fd, session.transfer_buffer + session.buffer_pos, wanted, 0);
    if (sent > 0) {
        countSent(session, download, sent);
        return PASS_AGAIN;
    }
    switch (sent) {
        case kIoAgain:
            if (!sendTimedOut(session)) return PASS_AGAIN;
            failDownload(session, "426 Transfer timeout\r\n");
            return PASS_FINISHED;
        case kIoEndOfFile:
            finishDownload(session, true);
            return PASS_FINISHED;
        case kIoFileError:
            finishDownload(session, false);
            return PASS_FINISHED;
        case kIoNotSupported:
            if (switchToReads(session, download)) return PASS_AGAIN;
            finishDownload(session, false);
            return PASS_FINISHED;
        default:
            failDownload(session, "426 Transfer failed\r\n");
            return PASS_FINISHED;
    }
}

// Client input other than NOOP ends the download; the input stays for the reader,
// which answers ABOR once the order is over.
void abortDownload(FtpSession& session) {
    sleepMs(kAbortSettleMs);
    failDownload(session, "426 Transfer aborted\r\n");
}

PassResult downloadPass(FtpSession& session, Download* download) {
    if (isStopped(session)) {
        drop_data_connection(session);
        return PASS_FINISHED;
    }
    if (!download->kernelCopy && session.buffer_pos >= session.buffer_fill) {
        const int filled = fillBuffer(session, download);
        if (filled <= 0) {
            finishDownload(session, filled == 0);
            return PASS_FINISHED;
        }
    }
    if (controlAborts(session)) {
        abortDownload(session);
        return PASS_FINISHED;
    }
    const int fd = session.data_fd.load(std::memory_order_acquire);
    bool writable = false;
    const bool waited = download->tlsWantsRead ? waitReadable(fd, &writable, kStepMs)
                                               : waitWritable(fd, &writable, kStepMs);
    download->tlsWantsRead = false;
    if (!waited) {
        failDownload(session, "426 Transfer failed\r\n");
        return PASS_FINISHED;
    }
    if (writable) return sendDue(session, download, fd);
    if (!sendTimedOut(session)) return PASS_AGAIN;
    failDownload(session, "426 Transfer timeout\r\n");
    return PASS_FINISHED;
}

// --- uploads ---

struct Upload {
    int fileFd = -1;
    ZK_SplicePipe* pipe = nullptr;  // plain connections: socket to file in the kernel
    bool tlsWantsWrite = false;     // the TLS layer asked to write before it can read on
};

void countReceived(FtpSession& session, int got) {
    session.buffer_pos += got;
    session.upload_bytes.fetch_add(got, std::memory_order_relaxed);
    session.server->bytesReceived.add(got);
    session.last_data_time.store(nowSeconds(), std::memory_order_release);
}

// Writes what one receive brought. False when the disk took less.
bool storeReceived(FtpSession& session, const Upload& upload, int got) {
    countReceived(session, got);
    if (upload.pipe == nullptr) {
        return writeRetry(upload.fileFd, session.transfer_buffer, static_cast<size_t>(got)) == got;
    }
    size_t written = 0;
    return upload.pipe->toFile(upload.fileFd, static_cast<size_t>(got), session.transfer_buffer,
                               kTransferBlockBytes, &written);
}

// One receive of up to a block, into the pipe or the transfer buffer, with the result
// convention of recvOnce.
int receiveBlock(FtpSession& session, Upload* upload, int fd) {
    if (upload->pipe != nullptr) return upload->pipe->fromSocket(fd, kTransferBlockBytes);
    if (session.tls_data_session == nullptr) {
        return recvOnce(fd, session.transfer_buffer, kTransferBlockBytes, 0);
    }
    bool closed = false;
    const int got = tls_read_some(session.tls_data_session, session.transfer_buffer,
                                  kTransferBlockBytes, &closed, &upload->tlsWantsWrite);
    if (got > 0) return got;
    if (got < 0 || closed) return kIoPeerClosed;
    return kIoAgain;
}

// Waits for the data socket; with TLS, bytes the library already holds count as ready.
bool waitForData(FtpSession& session, Upload* upload, int fd, bool* ready) {
    if (session.tls_data_session != nullptr && tlsHasPending(session.tls_data_session)) {
        *ready = true;
        return true;
    }
    const bool waited =
        upload->tlsWantsWrite ? waitWritable(fd, ready, kStepMs) : waitReadable(fd, ready, kStepMs);
    upload->tlsWantsWrite = false;
    return waited;
}

void failWrite(FtpSession& session) {
    session.server->disk_write_errors.fetch_add(1, std::memory_order_relaxed);
    if (settingsOf(session).Log_Level >= kLogDisk) {
        log_session_line(session, "Ftp data session[%d:%u] write fail, check your disk\r\n",
                         session.index, session.serial);
    }
    drop_data_connection(session);
    sendUploadResult(session, "426 Upload failed:io |%lld bytes\r\n");
}

// The wait on the data socket failed: what can still be received is kept.
void finishAfterWaitError(FtpSession& session, Upload* upload, int fd) {
    const int got = receiveBlock(session, upload, fd);
    if (got > 0 && !storeReceived(session, *upload, got)) {
        session.server->disk_write_errors.fetch_add(1, std::memory_order_relaxed);
    }
    drop_data_connection(session);
    sendUploadResult(session, "226 Upload done |%lld bytes\r\n");
}

PassResult uploadPass(FtpSession& session, Upload* upload) {
    if (controlAborts(session)) {
        drop_data_connection(session);
        send_order_result(session, "426 Upload aborted\r\n");
        return PASS_FINISHED;
    }
    if (isStopped(session)) {
        drop_data_connection(session);
        return PASS_FINISHED;
    }
    const int fd = session.data_fd.load(std::memory_order_acquire);
    bool readable = false;
    if (!waitForData(session, upload, fd, &readable)) {
        finishAfterWaitError(session, upload, fd);
        return PASS_FINISHED;
    }
    if (!readable) {
        if (!recvTimedOut(session)) return PASS_AGAIN;
        drop_data_connection(session);
        send_order_result(session, "426 Upload recv timeout\r\n");
        return PASS_FINISHED;
    }
    const int got = receiveBlock(session, upload, fd);
    if (got == kIoAgain) return PASS_AGAIN;
    if (got < 0) {  // the client closed the connection: the file is complete
        drop_data_connection(session);
        sendUploadResult(session, "226 Upload done|%lld bytes\r\n");
        return PASS_FINISHED;
    }
    if (storeReceived(session, *upload, got)) return PASS_AGAIN;
    failWrite(session);
    return PASS_FINISHED;
}

}  // namespace

void run_download_order(FtpSession& session) {
    if (!open_data_connection(session) || !begin_transfer(session, false)) return;
    session.thread_idle.store(kIdleDownloading, std::memory_order_relaxed);
    Download download;
    download.start = nowSeconds();
    if (!chooseCopy(session, &download)) {
        finishDownload(session, false);
        return;
    }
    while (downloadPass(session, &download) == PASS_AGAIN) {
    }
}

void run_upload_order(FtpSession& session) {
    if (!open_data_connection(session) || !begin_transfer(session, false)) return;
    session.thread_idle.store(kIdleUploading, std::memory_order_relaxed);
    // Every received block goes to the descriptor at once (the stream holds no buffered
    // bytes), so the file has exactly what was received at every step.
    Upload upload;
    upload.fileFd = descriptorOf(session.transfer_file);
    ZK_SplicePipe pipe;
    if (session.tls_data_session == nullptr && pipe.open(kTransferBlockBytes)) upload.pipe = &pipe;
    while (uploadPass(session, &upload) == PASS_AGAIN) {
    }
}
