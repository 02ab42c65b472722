/*
 * Runs the joint transfer on the session thread. run_joint_order opens the data connection, maps
 * the joint base again and calls run_joint_transfer, then sends 226 for a result of 1, or 426 with
 * the code. run_joint_transfer loops over request lines taken from the shared transfer buffer.
 * handleRequest checks the word's mode rule, decodes the line with the session's keys and
 * dispatches to the FILE, MDIR, READ, OPEN, DELD or DELF handler; each answers with a coded reply
 * line that echoes the request id and carries a fresh counter. READ then streams the file as DATA
 * frames ending in DEOF, and OPEN writes such frames from the client into the file. All socket
 * work goes through receiveOnce and sendAllBytes, which pass the TLS want-read and want-write
 * flags between calls in JointRun.
 */
#include "ftpdata/joint_transfer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/file_beneath.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/joint_codes.h"
#include "ftp/reply.h"
#include "ftp/session_log.h"
#include "ftp/session_release.h"
#include "ftpdata/data_connection.h"
#include "ftpdata/joint_commands.h"
#include "ftpdata/transfer_engine.h"

namespace {

// Results of the protocol (the 426 reply carries them).
constexpr int kJointDone = 1;
constexpr int kGoOn = 0;  // a request was answered: take the next
constexpr int kKilled = -101;
constexpr int kLineTooLong = -6;
constexpr int kShortLine = -7;
constexpr int kUnknownWord = -1000;
constexpr int kReadOutsideRetm = -4004;
constexpr int kOpenOutsideStom = -4005;
constexpr int kDeleteOutsideBackup = -4555;
constexpr int kReplyFailedTls = -21;
constexpr int kReplyFailedPlain = -22;
constexpr int kReceiveFailed = -531;
constexpr int kDataWaitFailed = -2001;
constexpr int kTlsClosed = -2003;
constexpr int kDataSilent = -2801;
constexpr int kDataReadError = -2802;
constexpr int kControlInput = -10000;
constexpr int kControlPollFailed = -10001;
constexpr int kSendControlFailed = -7102;
constexpr int kSendControlInput = -7103;
constexpr int kSendWaitFailed = -7201;
constexpr int kSendTlsClosed = -7204;
constexpr int kSendError = -7205;
constexpr int kSendTimeout = -7301;

constexpr size_t kMinLineBytes = 6;  // shorter than this, no line is looked for
constexpr int kRequestWaitMs = 1000;
constexpr int kStepMs = 500;
// Silence counts only after 66 s without data; from then on, the third empty wait ends the
// transfer.
constexpr int64_t kSilentSeconds = 66;
constexpr int kSilentWaits = 3;
// The number of empty receives in a row allowed while a file frame is awaited.
constexpr int kEmptyReadLimit = 100;
// At most 36 waits of 500 ms, 18 s in all, for the send queue to drain.
constexpr int kDrainWaits = 36;
constexpr size_t kHeaderRoom = 256;  // a frame header goes before its block
// These four values feed nextCounter.
constexpr uint32_t kCounterSpread = 100;
constexpr uint32_t kCounterStep = 17;
constexpr uint32_t kCounterLow = 99;
constexpr uint32_t kCounterLift = 108;
constexpr int kLogStart = 10;
constexpr int kLogLines = 100;
constexpr mode_t kNewFolderMode = 0700;

// thread_idle while a joint transfer runs.
constexpr int16_t kIdleJoint = 41;

// How a send of protocol bytes ended.
enum SendOutcome {
    SEND_OK,
    SEND_STOPPED,
    SEND_CONTROL_FAILED,
    SEND_CONTROL_INPUT,
    SEND_WAIT_FAILED,
    SEND_TLS_CLOSED,
    SEND_ERROR,
    SEND_TIMEOUT,
};

// How one receive ended, besides a count of bytes.
constexpr int kRecvNothing = 0;
constexpr int kRecvWaitFailed = -1;
constexpr int kRecvClosed = -2;
constexpr int kRecvError = -3;

// State of one joint transfer, shared by every helper below. The buffer is used in two ways. READ
// puts file data at buffer + kHeaderRoom, with its frame header just before it. Request lines and
// received frames always start at buffer[0], and held counts the bytes there.
struct JointRun {
    FtpSession& session;
    const RootedPath& base;
    bool upload;
    bool checksums;  // Joint_Eccmode and the client asked for them
    JointKeys keys;
    char* buffer;     // the order's transfer block
    // Never more than kTransferBlockBytes, since receiveOnce reads at most the remaining room.
    size_t held = 0;  // bytes received and not yet handled
    uint64_t id = 0;  // of the last request
    // Taken from each request, then advanced by nextCounter for its reply.
    uint32_t counter = 0;
    uint64_t frameFirst = 0;
    uint32_t frameSecond = 0;
    // Set by a TLS read that needs the socket writable. The next receive waits for writability
    // once, then the flag is cleared; tlsWantsRead works the same way for sends.
    bool tlsWantsWrite = false;  // before the next read
    bool tlsWantsRead = false;   // before the next write
    // Renewed by every received byte, with silentWaits reset at the same time; both feed
    // silentTooLong.
    int64_t lastDataSec = 0;
    int silentWaits = 0;
};

// Either the stop request or the kill flag ends the send and receive loops below.
bool isStopped(const FtpSession& session) {
    return session.stop_thread.load(std::memory_order_acquire) ||
           session.kill.load(std::memory_order_acquire);
}

const char* modeName(const JointRun& run) { return run.upload ? "Stom" : "Retm"; }

// Request and reply lines at the highest log levels.
void logLine(JointRun& run, std::string_view text) {
    if (run.session.server->settings.Log_Level < kLogLines) return;
    // Lines that already end in CR LF are logged as they are; other lines get CR LF appended.
    const bool ended = text.ends_with("\r\n");
    log_session_line(
        run.session,
        ended ? "Ftp<joint transfer> [%d:%u:%s]: %.*s" : "Ftp<joint transfer> [%d:%u:%s]: %.*s\r\n",
        run.session.index, run.session.serial, modeName(run), static_cast<int>(text.size()),
        text.data());
}

// --- the data socket ---

// One receive into the free part of the buffer, after a wait of up to waitMs.
int receiveOnce(JointRun& run, int waitMs) {
    FtpSession& session = run.session;
    const int fd = session.data_fd.load(std::memory_order_acquire);
    SSL* tls = session.tls_data_session;
    // Bytes already decrypted inside TLS are read without a wait, because the socket may show
    // nothing readable for them.
    bool ready = tls != nullptr && tlsHasPending(tls);
    if (!ready) {
        // The wait honours a want-write left by the previous TLS read, then clears it whether or
        // not the wait succeeded.
        const bool waited =
            run.tlsWantsWrite ? waitWritable(fd, &ready, waitMs) : waitReadable(fd, &ready, waitMs);
        run.tlsWantsWrite = false;
        if (!waited) return kRecvWaitFailed;
        if (!ready) return kRecvNothing;
    }
    const size_t room = kTransferBlockBytes - run.held;
    int got;
    if (tls == nullptr) {
        got = recvOnce(fd, run.buffer + run.held, room, 0);
        // On a plain socket, a peer close, a would-block and any other error each map to one
        // receive result. A TLS read of 0 bytes counts as a close only when the TLS layer reports
        // one.
        if (got == kIoPeerClosed) return kRecvClosed;
        if (got == kIoAgain) return kRecvNothing;
        if (got < 0) return kRecvError;
    } else {
        bool closed = false;
        got = tls_read_some(tls, run.buffer + run.held, room, &closed, &run.tlsWantsWrite);
        if (got < 0) return kRecvError;
        if (got == 0) return closed ? kRecvClosed : kRecvNothing;
    }
    // Only real data renews the silence clock.
    run.held += static_cast<size_t>(got);
    run.lastDataSec = nowSeconds();
    run.silentWaits = 0;
    return got;
}

// A wait that brought nothing: true once the peer has been silent for too long.
bool silentTooLong(JointRun& run) {
    // With lastDataSec at 100, empty waits before second 166 never count. From 166 on each empty
    // wait counts, and the third returns true.
    if (nowSeconds() - run.lastDataSec < kSilentSeconds) return false;
    return ++run.silentWaits >= kSilentWaits;
}

// Sends all bytes, bounded: every wait is 500 ms, and more than three waits past the
// send timeout without progress end it. `watchControl` (file blocks) ends it on control
// input after the second idle wait.
SendOutcome sendAllBytes(JointRun& run, const char* data, size_t length, bool watchControl) {
    FtpSession& session = run.session;
    const int fd = session.data_fd.load(std::memory_order_acquire);
    const int64_t timeoutSec = session.server->settings.Timeout_Ftpdatasndtimeout;
    int64_t progressSec = nowSeconds();
    int idleWaits = 0;
    int lateWaits = 0;
    size_t done = 0;
    while (done < length) {
        if (isStopped(session)) return SEND_STOPPED;
        // Control input is polled only after two idle waits in a row, about 1 s. From then on it
        // is polled before each further wait until data moves again.
        if (watchControl && idleWaits >= 2) {
            const ControlInput input = poll_control_input(session);
            if (input == CONTROL_FAILED) return SEND_CONTROL_FAILED;
            if (input == CONTROL_INPUT) return SEND_CONTROL_INPUT;
        }
        bool ready = false;
        // A TLS write that must read first leaves tlsWantsRead set, so the next wait is for
        // readability.
        const bool waited = run.tlsWantsRead ? waitReadable(fd, &ready, kStepMs)
                                             : waitWritable(fd, &ready, kStepMs);
        run.tlsWantsRead = false;
        if (!waited) return SEND_WAIT_FAILED;
        if (!ready) {
            ++idleWaits;
            // lateWaits counts only idle waits made once timeoutSec has passed without progress.
            // With a 30 s timeout, the fourth such wait ends the send. Progress resets idleWaits
            // and progressSec but not lateWaits.
            if (nowSeconds() - progressSec >= timeoutSec && ++lateWaits > 3) return SEND_TIMEOUT;
            continue;
        }
        int sent;
        if (session.tls_data_session != nullptr) {
            bool closed = false;
            sent = tls_write_all(session.tls_data_session, data + done, length - done, &closed,
                                 &run.tlsWantsRead);
            if (sent <= 0 && closed) return SEND_TLS_CLOSED;
            if (sent < 0) return SEND_ERROR;
            // A TLS write that made no progress and saw no close yields the thread before waiting
            // again.
            if (sent == 0) yieldThread();
        } else {
            sent = sendRetry(fd, data + done, length - done, 0);
            if (sent < 0) return SEND_ERROR;
        }
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            progressSec = nowSeconds();
            idleWaits = 0;
        }
    }
    return SEND_OK;
}

// A reply line: -21 (TLS, after its close notify) or -22 when it cannot go out whole.
int sendReply(JointRun& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
int sendReply(JointRun& run, const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Output that is empty or would not fit the 160-byte buffer is never sent and returns the
    // plain failure code, even on TLS.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(text)) return kReplyFailedPlain;
    const std::string_view body(text, static_cast<size_t>(length));
    // The log shows the plain body; the wire carries the line coded by joint_line with the run's
    // keys.
    logLine(run, body);
    const std::string line = joint_line(run.keys, body);
    if (sendAllBytes(run, line.data(), line.size(), false) == SEND_OK) return kGoOn;
    // Only a failed TLS send gets a close notify. Every failure code ends the transfer in
    // run_joint_transfer.
    if (run.session.tls_data_session == nullptr) return kReplyFailedPlain;
    tls_shutdown(run.session.tls_data_session);
    return kReplyFailedTls;
}

// The counter of the next reply; the client treats it as opaque.
uint32_t nextCounter(JointRun& run, bool fileReply) {
    // Example: a counter of 500 and a clock remainder of 42 give 500 + 42 + 17 = 559. A counter of
    // 0 with remainder 10 gives 27, which is at most 99 and becomes 135. FILE replies add the
    // session index on top, and the sum wraps in 32 bits.
    uint32_t next = run.counter + nowMs32() % kCounterSpread + kCounterStep;
    if (next <= kCounterLow) next += kCounterLift;
    if (fileReply) next += static_cast<uint32_t>(run.session.index);
    run.counter = next;
    return next;
}

void advanceFrameCounters(JointRun& run, size_t bytes) {
    // frameFirst grows by the block size plus 1 to 256. frameSecond takes one linear congruential
    // step plus the size. sendFrame calls this after building the header, so each header carries
    // the values from before its own step.
    run.frameFirst += bytes + (nowMs32() & 0xff) + 1;
    run.frameSecond = run.frameSecond * 1103515245u + 12345u + static_cast<uint32_t>(bytes);
}

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

std::string pathOf(const JointRun& run, std::string_view name) {
    // Request names are joined to the base's relative part, and every file call below pairs the
    // result with base.root.
    return joinRelative(run.base.rel, std::string(name));
}

// --- sending a file (READ) ---

int mapSendOutcome(SendOutcome outcome) {
    // Each send outcome has its own 426 code, and SEND_STOPPED becomes kKilled.
    switch (outcome) {
        case SEND_OK:
            return kGoOn;
        case SEND_STOPPED:
            return kKilled;
        case SEND_CONTROL_FAILED:
            return kSendControlFailed;
        case SEND_CONTROL_INPUT:
            return kSendControlInput;
        case SEND_WAIT_FAILED:
            return kSendWaitFailed;
        case SEND_TLS_CLOSED:
            return kSendTlsClosed;
        case SEND_ERROR:
            return kSendError;
        case SEND_TIMEOUT:
            return kSendTimeout;
    }
    // Reached only for a value outside the enum, which counts as a send error.
    return kSendError;
}

// The frame header right before the block at buffer + kHeaderRoom, sent with it.
int sendFrame(JointRun& run, size_t blockBytes, uint64_t checksum, bool last) {
    char text[128];
    // DEOF carries the two counters and two zeros. DATA adds the block length in decimal and its
    // checksum in hex, which is 0 when checksums are off.
    const int length =
        last
            ? snprintf(text, sizeof(text), "DEOF %llx %x 0 0", ull(run.frameFirst), run.frameSecond)
            : snprintf(text, sizeof(text), "DATA %llx %x %d %llx", ull(run.frameFirst),
                       run.frameSecond, static_cast<int>(blockBytes), ull(checksum));
    const std::string header =
        joint_line(run.keys, std::string_view(text, static_cast<size_t>(length)));
    // The coded header is copied so that it ends exactly at buffer + kHeaderRoom, where the block
    // begins. Header and block then go out in one bounded send that also watches the control
    // connection.
    char* start = run.buffer + kHeaderRoom - header.size();
    std::memcpy(start, header.data(), header.size());
    advanceFrameCounters(run, blockBytes);
    return mapSendOutcome(sendAllBytes(run, start, header.size() + blockBytes, true));
}

// After the last frame: a bounded wait until the client has taken the bytes, so a
// following reply cannot be mixed up with a stalled tail.
void drainSendQueue(JointRun& run) {
    const int fd = run.session.data_fd.load(std::memory_order_acquire);
    // Ends when the kernel send queue is empty, when a wait fails, or when the socket turns
    // readable because the client has sent something. Otherwise it gives up after 36 waits.
    for (int i = 0; i < kDrainWaits && !run.session.stop_thread.load(); ++i) {
        if (sendQueueBytes(fd) <= 0) return;
        bool ready = false;
        if (!waitReadableOnly(fd, &ready, kStepMs) || ready) return;
    }
}

// 1 at the end of the file, 0 after a read error (the client sees no DEOF and the
// protocol goes on), or a negative code that ends the transfer.
int sendFile(JointRun& run, int fileFd) {
    for (;;) {
        if (isStopped(run.session)) return kKilled;
        // Each pass reads up to one send block behind the header room. A read of 0 bytes is the
        // end of the file and goes out as DEOF.
        const int64_t got = readRetry(fileFd, run.buffer + kHeaderRoom, kJointSendBlockBytes);
        // A read error sends nothing more. The 0 makes handleRead return kGoOn, so the next
        // request is served.
        if (got < 0) return 0;
        const size_t bytes = static_cast<size_t>(got);
        const uint64_t checksum =
            run.checksums && bytes > 0 ? joint_checksum(run.buffer + kHeaderRoom, bytes) : 0;
        const int sent = sendFrame(run, bytes, checksum, bytes == 0);
        if (sent != kGoOn) return sent;
        if (bytes == 0) {
            drainSendQueue(run);
            return 1;
        }
        // The byte counters grow only for data frames that went out whole.
        run.session.server->bytesSent.add(static_cast<int64_t>(bytes));
        run.session.download_bytes.fetch_add(static_cast<int64_t>(bytes),
                                             std::memory_order_relaxed);
    }
}

int handleRead(JointRun& run, const JointRequest& request) {
    const std::string rel = pathOf(run, request.name);
    FILE* file = openTransferFileBeneath(run.base.root.c_str(), rel.c_str(), kTransferRead,
                                         std::max<int64_t>(request.third, 0));
    // The 200 or 500 reply echoes the request id and goes out before any data. When the file could
    // not be opened, the request ends here with the reply's result.
    const int replied = sendReply(run, "%03d %llx %x 0", file != nullptr ? 200 : 500, ull(run.id),
                                  nextCounter(run, false));
    if (replied != kGoOn || file == nullptr) {
        (void)closeFile(file);  // read only: nothing to flush
        return replied;
    }
    run.session.transfer_file = file;  // released with the order if the session ends here
    const int sent = sendFile(run, descriptorOf(file));
    run.session.transfer_file = nullptr;
    (void)closeFile(file);
    // Only negative codes from sendFile end the transfer; 1 and 0 both go on.
    return sent < 0 ? sent : kGoOn;
}

// --- receiving a file (OPEN) ---

// Drops the first `bytes` of the held bytes.
void consume(JointRun& run, size_t bytes) {
    // Requires bytes to be at most held. The remaining bytes move to the buffer start, where the
    // next header or request is looked for.
    run.held -= bytes;
    if (run.held > 0) std::memmove(run.buffer, run.buffer + bytes, run.held);
}

// Receives until at least `wanted` bytes are held. False on any failure of the rules
// for receiving a file.
bool receiveAtLeast(JointRun& run, size_t wanted) {
    int idleWaits = 0;
    int emptyReads = 0;
    while (run.held < wanted) {
        if (isStopped(run.session)) return false;
        // After the first empty wait, any control input or a failed poll ends the receive.
        if (idleWaits >= 1 && poll_control_input(run.session) != CONTROL_QUIET) return false;
        const int got = receiveOnce(run, kStepMs);
        if (got > 0) {
            idleWaits = 0;
            emptyReads = 0;
            continue;
        }
        // A closed or failed data socket is dropped here before the failure is returned.
        if (got == kRecvClosed || got == kRecvError) {
            drop_data_connection(run.session);
            return false;
        }
        // A failed wait ends the receive at once. So do 100 empty results in a row, or silence
        // past the limit.
        if (got == kRecvWaitFailed || ++emptyReads >= kEmptyReadLimit) return false;
        ++idleWaits;
        if (silentTooLong(run)) return false;
    }
    return true;
}

// The next frame header: its length with CR LF through *lineBytes.
bool receiveFrameHeader(JointRun& run, JointFrame* frame, size_t* lineBytes) {
    for (;;) {
        // Only the first kJointLineLimit held bytes are searched for CR LF.
        const size_t scan = std::min(run.held, kJointLineLimit);
        const std::string_view window(run.buffer, scan);
        const size_t end = window.find("\r\n");
        if (end != std::string_view::npos) {
            std::string_view text;
            *lineBytes = end + 2;
            // The header must pass the keyed line check with the frame space and parse as a frame;
            // if either fails, the receive fails.
            return check_joint_line(window.substr(0, end), run.keys, kJointFrameSpace, &text) &&
                   parse_joint_frame(text, frame);
        }
        // With no CR LF yet, a full window fails; otherwise at least one more byte is awaited.
        if (run.held >= kJointLineLimit || !receiveAtLeast(run, run.held + 1)) return false;
    }
}

bool storeBlock(JointRun& run, int fileFd, const JointFrame& frame, size_t lineBytes) {
    const size_t length = static_cast<size_t>(frame.length);
    // The whole header and block must be held before anything is written.
    if (!receiveAtLeast(run, lineBytes + length)) return false;
    const char* block = run.buffer + lineBytes;
    // A frame checksum of 0 is never checked, even with checksums on. A mismatch is counted and
    // logged and fails the file.
    if (run.checksums && frame.checksum != 0) {
        const uint64_t computed = joint_checksum(block, length);
        if (computed != frame.checksum) {
            run.session.server->ftpCounters.jointChecksumErrors.fetch_add(1);
            log_session_line(run.session, "Joint crc error found: data [%u]:%llx current=%llx\r\n",
                             static_cast<unsigned>(length), ull(frame.checksum), ull(computed));
            return false;
        }
    }
    // A short write counts as a disk error and fails the receive.
    if (writeRetry(fileFd, block, length) != static_cast<int64_t>(length)) {
        run.session.server->disk_write_errors.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    run.session.server->bytesReceived.add(static_cast<int64_t>(length));
    run.session.upload_bytes.fetch_add(static_cast<int64_t>(length), std::memory_order_relaxed);
    // Header and block are dropped together, so the next frame starts at buffer[0].
    consume(run, lineBytes + length);
    return true;
}

// Frames until DEOF; the bytes after it stay held for the next request.
bool receiveFile(JointRun& run, int fileFd, const std::string& rel) {
    for (;;) {
        JointFrame frame;
        size_t lineBytes = 0;
        if (!receiveFrameHeader(run, &frame, &lineBytes)) return false;
        if (frame.isData) {
            if (!storeBlock(run, fileFd, frame, lineBytes)) return false;
            continue;
        }
        // DEOF: its line is dropped and the file is closed through session.transfer_file, which
        // handleOpen set to this same FILE.
        consume(run, lineBytes);
        const bool closed = closeFile(run.session.transfer_file);
        run.session.transfer_file = nullptr;
        // The DEOF time is applied only after a good close and only when positive. Failing to set
        // it does not change the result.
        if (closed && frame.mtimeSec > 0) {
            (void)setFileTimesBeneath(run.base.root.c_str(), rel.c_str(), frame.mtimeSec, 0);
        }
        return closed;
    }
}

int handleOpen(JointRun& run, const JointRequest& request) {
    const std::string rel = pathOf(run, request.name);
    FILE* file = openTransferFileBeneath(run.base.root.c_str(), rel.c_str(),
                                         request.third == 1 ? kTransferAppend : kTransferWrite, 0);
    const int replied = sendReply(run, "%03d %llx %x 0", file != nullptr ? 200 : 500, ull(run.id),
                                  nextCounter(run, false));
    if (replied != kGoOn || file == nullptr) {
        (void)closeFile(file);  // empty or untouched: what stays on disk is what arrived
        return replied;
    }
    run.session.transfer_file = file;
    const bool received = receiveFile(run, descriptorOf(file), rel);
    // A DEOF has already cleared transfer_file, so this branch runs only after a failed receive.
    if (run.session.transfer_file != nullptr) {  // a failed receive: keep what arrived
        (void)closeFile(run.session.transfer_file);
        run.session.transfer_file = nullptr;
    }
    return received ? kGoOn : kReceiveFailed;
}

// --- the other words ---

int handleFile(JointRun& run, const JointRequest& request) {
    FileInfo info;
    const std::string rel = pathOf(run, request.name);
    const bool exists = fileInfoBeneath(run.base.root.c_str(), rel.c_str(), &info);
    // FILE reports an existence flag, then size and modification time, both 0 for a missing name.
    // This is the reply whose counter adds the session index.
    return sendReply(run, "200 %llx %x %d %lld %lld", ull(run.id), nextCounter(run, true),
                     exists ? 1 : 0, exists ? static_cast<long long>(info.sizeBytes) : 0LL,
                     exists ? static_cast<long long>(info.mtimeSec) : 0LL);
}

int handleMakeDir(JointRun& run, const JointRequest& request) {
    const std::string rel = pathOf(run, request.name);
    const char* root = run.base.root.c_str();
    // Only uploads create folders; downloads just report. The time from third is set only on a
    // folder this call created, and only when third is positive.
    if (run.upload && !isDirectoryBeneath(root, rel.c_str()) &&
        makeDirBeneath(root, rel.c_str(), kNewFolderMode) && request.third > 0) {
        (void)setFileTimesBeneath(root, rel.c_str(), request.third, 0);
    }
    // The reply reports whether a directory exists afterwards, 1 or 0.
    const bool exists = isDirectoryBeneath(root, rel.c_str());
    return sendReply(run, "200 %llx %x %d", ull(run.id), nextCounter(run, false), exists ? 1 : 0);
}

int handleDeleteDir(JointRun& run, const JointRequest& request) {
    const std::string rel = pathOf(run, request.name);
    const char* root = run.base.root.c_str();
    // A name that is no directory reports 1; only a failed tree delete reports 0. The delete also
    // receives the session's kill flag.
    int result = 1;
    if (isDirectoryBeneath(root, rel.c_str())) {
        result = deleteTreeBeneath(root, rel.c_str(), &run.session.kill) ? 1 : 0;
    }
    return sendReply(run, "200 %llx %x %d", ull(run.id), nextCounter(run, false), result);
}

int handleDeleteFile(JointRun& run, const JointRequest& request) {
    const std::string rel = pathOf(run, request.name);
    const char* root = run.base.root.c_str();
    FileInfo info;
    int result = 1;
    // Only regular files are unlinked. A missing name or any other type reports 1.
    if (fileInfoBeneath(root, rel.c_str(), &info) && modeIsRegular(info.mode)) {
        result = unlinkBeneath(root, rel.c_str()) ? 1 : 0;
    }
    return sendReply(run, "200 %llx %x %d", ull(run.id), nextCounter(run, false), result);
}

// The word's mode rule, before its line is checked.
int modeRule(const JointRun& run, JointWord word) {
    // Checked before the line is decoded: READ only in RETM, OPEN only in STOM, and both deletes
    // only in backup sessions.
    if (word == JOINT_READ && run.upload) return kReadOutsideRetm;
    if (word == JOINT_OPEN && !run.upload) return kOpenOutsideStom;
    if ((word == JOINT_DELD || word == JOINT_DELF) && run.session.backup_mode == 0) {
        return kDeleteOutsideBackup;
    }
    return kGoOn;
}

int handleRequest(JointRun& run, std::string_view line) {
    logLine(run, line);
    // A line under 6 bytes ends the transfer with -7.
    if (line.size() < kMinLineBytes) return kShortLine;
    const JointWord word = joint_word(line);
    if (word == JOINT_NONE) return kUnknownWord;
    // EXIT is answered without decoding and returns 1, which run_joint_order reports as 226.
    if (word == JOINT_EXIT) {
        const int replied = sendReply(run, "200 %llx %x 0", ull(run.id), nextCounter(run, false));
        return replied == kGoOn ? kJointDone : replied;
    }
    const int rule = modeRule(run, word);
    if (rule != kGoOn) return rule;
    JointRequest request;
    const int parsed = parse_joint_request(line, run.keys, &request);
    // Any nonzero decode result becomes the transfer's result unchanged.
    if (parsed != 0) return parsed;
    // The request's id and counter become the run's. The reply therefore echoes the id, and the
    // counter continues from the client's value.
    run.id = request.id;
    run.counter = request.counter;
    switch (word) {
        case JOINT_FILE:
            return handleFile(run, request);
        case JOINT_MDIR:
            return handleMakeDir(run, request);
        case JOINT_READ:
            return handleRead(run, request);
        case JOINT_OPEN:
            return handleOpen(run, request);
        case JOINT_DELD:
            return handleDeleteDir(run, request);
        case JOINT_DELF:
            return handleDeleteFile(run, request);
        case JOINT_EXIT:
        case JOINT_NONE:
            break;
    }
    // Reached only for EXIT and NONE, which were handled above.
    return kUnknownWord;
}

// Waits for more request bytes: any control input ends the transfer, and so does a
// client silent for longer than the limit.
int receiveRequestBytes(JointRun& run) {
    // Between requests, any control input ends the transfer, without the idle waits a send allows
    // first.
    const ControlInput input = poll_control_input(run.session);
    if (input == CONTROL_FAILED) return kControlPollFailed;
    if (input == CONTROL_INPUT) return kControlInput;
    const int got = receiveOnce(run, kRequestWaitMs);
    if (got > 0) return kGoOn;
    switch (got) {
        case kRecvWaitFailed:
            return kDataWaitFailed;
        case kRecvClosed:
            // A plain socket's close ends with -2802. A TLS close sends a close notify first and
            // ends with -2003.
            if (run.session.tls_data_session == nullptr) return kDataReadError;
            tls_shutdown(run.session.tls_data_session);
            return kTlsClosed;
        case kRecvError:
            return kDataReadError;
        default:
            // A wait that brought nothing, or a TLS read without data, goes on unless the client
            // has been silent too long.
            return silentTooLong(run) ? kDataSilent : kGoOn;
    }
}

// Takes the next whole request line out of the held bytes; bytes behind a request line
// are dropped, since the client waits for each reply (only frames run ahead).
int serveHeldLine(JointRun& run, bool* served) {
    *served = false;
    // With fewer than 6 bytes held, more are awaited without looking for a line.
    if (run.held < kMinLineBytes) return kGoOn;
    const size_t scan = std::min(run.held, kJointLineLimit);
    const size_t end = std::string_view(run.buffer, scan).find("\r\n");
    // With no CR LF in the window, a full window means the line is too long (-6); otherwise more
    // bytes are awaited.
    if (end == std::string_view::npos) return run.held >= kJointLineLimit ? kLineTooLong : kGoOn;
    const std::string line(run.buffer, end);
    run.held = 0;
    *served = true;
    // OPEN keeps the bytes that follow its file: they are the next request.
    return handleRequest(run, line);
}

uint64_t initialId(const FtpSession& session) {
    // A starting id from the clock, with the session index in the bits from 40 up; each request's
    // id replaces it.
    return (nowMs64() * 2654435761ULL) ^ (static_cast<uint64_t>(session.index) << 40);
}

}  // namespace

int run_joint_transfer(FtpSession& session, const RootedPath& base, bool upload) {
    const Settings& settings = session.server->settings;
    // The initialisers follow JointRun's field order. Checksums need both the Joint_Eccmode
    // setting and the client's request in JKEY, and both keys come from JKEY.
    JointRun run{session,
                 base,
                 upload,
                 settings.Joint_Eccmode && session.joint_check != 0,
                 JointKeys{session.joint_client_key, session.joint_server_key},
                 session.transfer_buffer};
    run.id = initialId(session);
    // Example: session index 2 starts the counter at 111 * 2 + 301 = 523.
    run.counter = 111u * static_cast<uint32_t>(session.index) + 301u;
    run.frameFirst = nowMs64() ^ static_cast<uint64_t>(session.index);
    run.frameSecond = nowMs32() + static_cast<uint32_t>(session.index);
    run.lastDataSec = nowSeconds();
    for (;;) {
        // Only the kill flag is checked here; a stop request is seen inside the file send and
        // receive loops.
        if (session.kill.load(std::memory_order_acquire)) return kKilled;
        bool served = false;
        // Held lines are served before any new receive, so bytes that OPEN left behind a file are
        // handled first.
        const int result = serveHeldLine(run, &served);
        if (result != kGoOn) return result;
        if (served) continue;
        const int received = receiveRequestBytes(run);
        if (received != kGoOn) return received;
    }
}

void run_joint_order(FtpSession& session, bool upload) {
    // Without a data connection or a started transfer, the order ends here and this function sends
    // no reply.
    if (!open_data_connection(session) || !begin_transfer(session, true)) return;
    session.thread_idle.store(kIdleJoint, std::memory_order_relaxed);
    const Settings& settings = session.server->settings;
    if (settings.Log_Level >= kLogStart) {
        log_session_line(session, "----Joint tansfer start :%s----\r\n", upload ? "STOM" : "RETM");
    }
    RootedPath base;
    std::string realPath;
    // The base is mapped again here. If that fails, the result is -2802 and no request is read.
    const int result = resolve_joint_base(session, &base, &realPath)
                           ? run_joint_transfer(session, base, upload)
                           : kDataReadError;
    // A close notify goes out on a TLS data connection only when the control connection uses TLS
    // too.
    if (session.tls_control != 0 && session.tls_data_session != nullptr) {
        tls_shutdown(session.tls_data_session);
    }
    char text[64];
    // A result of 1, from EXIT, gives 226. Every other end gives 426 with its code, such as "426
    // Transfer done(retm:-1000)" after an unknown word.
    if (result >= 1) {
        snprintf(text, sizeof(text), "226 Transfer done(%s)\r\n", upload ? "stom" : "retm");
    } else {
        snprintf(text, sizeof(text),
                 upload ? "426 Transfer done(stom :%d)\r\n" : "426 Transfer done(retm:%d)\r\n",
                 result);
    }
    // The result line goes out through send_order_result before the data connection is closed.
    send_order_result(session, text);
    close_data_connection(session);
}
