// Answering one HTTP request: the look-up of the map, the response head, the body in
// 512 KiB chunks with the speed limit and send time-outs, and the close. Every path
// ends the connection: the service serves one request per connection.
#include <cstring>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/socket_transfer.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "base/tls_io.h"
#include "http/HttpSession.h"
#include "http/ZK_DovraHttpSvr.h"
#include "http/http_request.h"

namespace {

constexpr int32_t kChunkBytes = 524288;
constexpr int kSendWaitMs = 310;
constexpr int64_t kSpeedLimitFloor = 99999;
constexpr int32_t kThrottledPieceBytes = 16666;
constexpr int kThrottlePauses = 3;
constexpr int kThrottlePauseMs = 166;
constexpr int64_t kSizeClassExtraSec = 60;
constexpr int64_t kMemoryTestLifetimeSec = 60;
constexpr int64_t kLongCloseBytes = 52428801;
constexpr int kDumpLevel = 100;
constexpr int kSendFailureLevel = 101;
constexpr int kDrainStepMs = 5;

}  // namespace

// What one send needs beyond the bytes: whether they are body bytes, and how a
// stalled peer is judged.
struct ZK_DovraHttpSvr::SendPlan {
    bool body = false;
    bool memoryMode = false;
    int32_t mapSlot = -1;
    int64_t timeoutSec = 0;
    uint64_t transferStartMs = 0;
    int64_t bodySent = 0;
    // Plain connections send a disk file straight from the page cache (no copy through
    // the session buffer); fileOffset is where the next byte comes from.
    bool fromFile = false;
    int64_t fileOffset = 0;
};

void ZK_DovraHttpSvr::handle_request(HttpSession& session, size_t headLength) {
    session.phase.store(PHASE_HEAD_READ, std::memory_order_relaxed);
    session.map_slot.store(-1, std::memory_order_relaxed);
    std::vector<std::string> lines;
    const bool split = split_head(std::string_view(session.head, headLength), &lines);
    const RequestTarget target =
        split ? parseRequestTarget(lines[0], memoryTestUrl()) : RequestTarget();
    if (target.kind == TARGET_SILENT) {
        countFailure(session);
        if (session.tls != nullptr) tls_shutdown(session.tls);
        shutdownConnection(session);
        return;
    }
    Answer answer;
    if (!prepareAnswer(session, target, lines, &answer)) {
        countFailure(session);
        (void)sendText(session, badRequestResponse());
        if (session.tls != nullptr) tls_shutdown(session.tls);
        return;
    }
    session.phase.store(PHASE_ACCEPTED, std::memory_order_relaxed);
    if (config.recordVisitors && !config.recordLoginIp) {
        recordVisit(session.ipv4 != 0 ? VISITORS_CONNECT_V4 : VISITORS_CONNECT_V6,
                    clientOf(session));
    }
    if (target.kind == TARGET_PROBE) {
        const std::string text = probeResponse();
        (void)sendText(session, text);
        logLine(kDumpLevel, text.c_str());
        if (session.tls != nullptr) tls_shutdown(session.tls);
        return;
    }
    session.phase.store(PHASE_BUILDING, std::memory_order_relaxed);
    sendAnswer(session, answer);
}

// Looks the target up and computes the range; false answers 400.
bool ZK_DovraHttpSvr::prepareAnswer(HttpSession& session, const RequestTarget& target,
                                    const std::vector<std::string>& lines, Answer* answer) {
    if (target.kind == TARGET_PROBE) return true;
    if (target.kind != TARGET_MAP && target.kind != TARGET_MEMORY) return false;
    if (!lookUp(session, target, answer)) return false;
    answer->range = parseRange(lines, answer->totalSize);
    return answer->range.kind != RANGE_BAD;
}

bool ZK_DovraHttpSvr::lookUp(HttpSession& session, const RequestTarget& target, Answer* answer) {
    if (target.kind == TARGET_MEMORY && takeMemoryTest(session)) {
        answer->memoryMode = true;
        answer->totalSize = kMemoryTestBytes;
        session.mime_type.clear();
        return true;
    }
    MapLookup lookup;
    lookup.id = target.id;
    lookup.key = target.key;
    lookup.tag = target.tag;
    lookup.ext = target.ext;
    lookup.code = target.code;
    lookup.client = clientOf(session);
    lookup.sessionSlot = session.index;
    MapServe serve;
    if (!mapTable.find_map(lookup, &serve)) return false;
    session.file = serve.fd;
    session.file_size = serve.fileSize;
    session.mime_type = serve.mimeType;
    session.map_slot.store(serve.slot, std::memory_order_relaxed);
    session.map_key.store(serve.key, std::memory_order_relaxed);
    answer->totalSize = serve.fileSize;
    answer->sizeClass = serve.sizeClass;
    if (config.recordVisitors && !config.recordConnectOnly) {
        recordVisit(serve.longTime ? VISITORS_LONG_MAPS : VISITORS_MAPS, lookup.client);
    }
    return true;
}

// The memory test is served once, to the address that asked for it within a minute.
bool ZK_DovraHttpSvr::takeMemoryTest(const HttpSession& session) {
    const int64_t registered = memtestTime.load(std::memory_order_acquire);
    if (registered == 0 || nowSeconds() - registered >= kMemoryTestLifetimeSec + 1) return false;
    if (memtestIpv4.load(std::memory_order_relaxed) != (session.ipv4 != 0)) return false;
    ZK_LockGuard guard(memtestLock);
    const size_t compared = session.ipv4 != 0 ? 4 : 16;
    if (std::memcmp(memtestAddr, session.peer_addr, compared) != 0) return false;
    std::memset(memtestAddr, 0, sizeof(memtestAddr));
    memtestTime.store(0, std::memory_order_release);
    return true;
}

void ZK_DovraHttpSvr::sendAnswer(HttpSession& session, const Answer& answer) {
    const std::string_view type = session.mime_type.empty() || answer.memoryMode
                                      ? std::string_view("application/octet-stream")
                                      : std::string_view(session.mime_type);
    const ByteRange& range = answer.range;
    std::string head;
    int64_t start = 0;
    int64_t length = answer.totalSize;
    if (range.kind == RANGE_UNSATISFIED) {
        head = unsatisfiedRangeResponse(range.start, answer.totalSize);
    } else if (range.kind == RANGE_PARTIAL) {
        start = range.start;
        length = range.length;
        head = partialResponse(type, start, length, answer.totalSize, config.shakeCode);
    } else {
        head = wholeResponse(type, answer.totalSize, config.shakeCode);
    }
    if (!answer.memoryMode && range.kind != RANGE_UNSATISFIED &&
        seekRaw(session.file, start, SEEK_SET) != start) {
        return;  // the file cannot be positioned: end without an answer
    }
    logf(kDumpLevel, "Http [%d:%u mode:%d] response:%s\r\n%s", session.index, session.serial.load(),
         0, answer.memoryMode ? "(memory mode)" : "(disk mode)", head.c_str());
    resetFailures(session);
    if (!sendText(session, head)) return;
    if (range.kind == RANGE_UNSATISFIED) {
        yieldThread();
        return;
    }
    session.phase.store(PHASE_HEAD_SENT, std::memory_order_relaxed);
    logf(kDumpLevel,
         "Http [%d:%u mode:%d] success send response, will enter file transfer[%lld]\r\n",
         session.index, session.serial.load(), 0, static_cast<long long>(length));
    SendPlan plan;
    plan.body = true;
    plan.memoryMode = answer.memoryMode;
    plan.mapSlot = session.map_slot.load(std::memory_order_relaxed);
    plan.timeoutSec =
        session.send_timeout + (answer.memoryMode ? 0 : answer.sizeClass * kSizeClassExtraSec);
    plan.transferStartMs = monotonicMs();
    plan.fromFile = !answer.memoryMode && session.tls == nullptr;
    plan.fileOffset = start;
    if (!sendBody(session, length, plan)) return;
    closeAfterBody(session, answer.totalSize, answer.memoryMode);
    logf(kDumpLevel, "Http [%d:%u] end of file [%lld]\r\n", session.index, session.serial.load(),
         static_cast<long long>(length));
}

bool ZK_DovraHttpSvr::sendText(HttpSession& session, const std::string& text) {
    SendPlan plan;
    plan.timeoutSec = session.send_timeout;
    session.last_send = nowSeconds();
    return sendBytes(session, text.data(), static_cast<int32_t>(text.size()), plan);
}

bool ZK_DovraHttpSvr::sendBody(HttpSession& session, int64_t length, SendPlan& plan) {
    if (plan.memoryMode) std::memset(session.buffer, 0, kChunkBytes);
    int64_t remaining = length;
    while (remaining > 0 && !session.stop.load(std::memory_order_acquire)) {
        const int32_t chunk =
            remaining > kChunkBytes ? kChunkBytes : static_cast<int32_t>(remaining);
        session.phase.store(PHASE_READING, std::memory_order_relaxed);
        const bool copied = !plan.memoryMode && !plan.fromFile;
        if (copied && !readChunk(session, chunk)) return false;
        session.chunk_len = chunk;
        session.chunk_sent = 0;
        session.phase.store(PHASE_CHUNK_READ, std::memory_order_relaxed);
        session.last_send = nowSeconds();
        if (!sendBytes(session, session.buffer, chunk, plan)) return false;
        remaining -= chunk;
    }
    return remaining == 0;
}

bool ZK_DovraHttpSvr::readChunk(HttpSession& session, int32_t chunk) {
    int64_t got = 0;
    while (got < chunk) {
        const int64_t step =
            readRetry(session.file, session.buffer + got, static_cast<size_t>(chunk - got));
        if (step <= 0) break;
        got += step;
    }
    if (got == chunk) return true;
    logf(10, "Http [%d:%u] file read error [%lld:%lld] %s (Check your disk mode:%d)\r\n",
         session.index, session.serial.load(), static_cast<long long>(got < 0 ? 0 : got),
         static_cast<long long>(chunk), session.file >= 0 ? ".." : "null", 0);
    readErrors.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// Sends `length` bytes, waiting for room in 310 ms steps. A peer that takes nothing for
// the send time-out is dropped; a broken download keeps its map alive.
bool ZK_DovraHttpSvr::sendBytes(HttpSession& session, const char* data, int32_t length,
                                SendPlan& plan) {
    const int fd = session.fd.load(std::memory_order_acquire);
    int32_t sent = 0;
    bool wantRead = false;
    while (sent < length) {
        if (session.stop.load(std::memory_order_acquire)) return false;
        session.phase.store(PHASE_WAITING, std::memory_order_relaxed);
        bool ready = false;
        const bool waited = wantRead ? waitReadable(fd, &ready, kSendWaitMs)
                                     : waitWritable(fd, &ready, kSendWaitMs);
        if (!waited) return false;
        const int64_t now = nowSeconds();
        if (now < session.last_send) session.last_send = now;  // the clock went back
        if (!ready) {
            if (now - session.last_send < plan.timeoutSec) continue;
            sendFailed(session, plan, "Http [%d:%u] data send time out , disconnect\r\n");
            return false;
        }
        session.phase.store(PHASE_SENDING, std::memory_order_relaxed);
        const int32_t piece = throttledPiece(plan, length - sent);
        const bool throttled = piece < length - sent;
        const int result = sendPiece(session, data + sent, piece, plan, &wantRead);
        if (result < 0) return false;
        if (result > 0) {
            sent += result;
            noteProgress(session, plan, result);
        }
        if (throttled) pauseForLimit(session, plan);
    }
    return true;
}

// One send of at most `length` bytes: the count (0 when the socket took nothing), or
// -1 when the connection ends (logged here).
int ZK_DovraHttpSvr::sendPiece(HttpSession& session, const char* data, int32_t length,
                               SendPlan& plan, bool* wantRead) {
    const int fd = session.fd.load(std::memory_order_acquire);
    *wantRead = false;
    if (plan.fromFile) return sendFromFile(session, length, plan);
    if (session.tls != nullptr) {
        bool closed = false;
        const int written =
            tls_write_all(session.tls, data, static_cast<size_t>(length), &closed, wantRead);
        if (closed) {
            tls_shutdown(session.tls);
            sendFailed(session, plan, "Http [%d:%u] ssl send failed , disconnect\r\n");
            return -1;
        }
        if (written < 0) {
            logf(kSendFailureLevel, "Http [%d:%u] data send failed , disconnect\r\n", session.index,
                 session.serial.load());
            return -1;
        }
        return written;
    }
    int err = 0;
    const int written = sendOnce(fd, data, static_cast<size_t>(length), 0, &err);
    if (written > 0) return written;
    if (written != kIoAgain) {
        sendFailed(session, plan, "Http [%d:%u] connection breaked\r\n");
        return -1;
    }
    if (nowSeconds() - session.last_send < plan.timeoutSec) return 0;
    sendFailed(session, plan, "Http [%d:%u] data send time out 2, disconnect\r\n");
    return -1;
}

// sendPiece for a plain connection serving a disk file: the kernel moves the bytes.
int ZK_DovraHttpSvr::sendFromFile(HttpSession& session, int32_t length, SendPlan& plan) {
    const int fd = session.fd.load(std::memory_order_acquire);
    int err = 0;
    const int written =
        sendFileOnce(fd, session.file, &plan.fileOffset, static_cast<size_t>(length), &err);
    if (written > 0) return written;
    if (written == kIoEndOfFile || written == kIoFileError || written == kIoNotSupported) {
        // The file shrank or cannot be read: the same end as a short read of a chunk.
        logf(10, "Http [%d:%u] file read error [%lld:%lld] %s (Check your disk mode:%d)\r\n",
             session.index, session.serial.load(), 0LL, static_cast<long long>(length), "..", 0);
        readErrors.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    if (written != kIoAgain) {
        sendFailed(session, plan, "Http [%d:%u] connection breaked\r\n");
        return -1;
    }
    if (nowSeconds() - session.last_send < plan.timeoutSec) return 0;
    sendFailed(session, plan, "Http [%d:%u] data send time out 2, disconnect\r\n");
    return -1;
}

// A download that broke keeps its map alive, so the player can resume.
void ZK_DovraHttpSvr::sendFailed(HttpSession& session, const SendPlan& plan, const char* format) {
    if (plan.body && !plan.memoryMode) mapTable.touch_map(plan.mapSlot);
    logf(kSendFailureLevel, format, session.index, session.serial.load());
}

void ZK_DovraHttpSvr::noteProgress(HttpSession& session, SendPlan& plan, int32_t bytes) {
    session.last_send = nowSeconds();
    session.chunk_sent += bytes;
    if (!plan.body) return;
    plan.bodySent += bytes;
    session.bytes_sent.fetch_add(bytes, std::memory_order_relaxed);
    bytesSent.add(bytes);
}

// Above the speed limit an attempt sends only a small piece.
int32_t ZK_DovraHttpSvr::throttledPiece(const SendPlan& plan, int32_t remaining) const {
    if (!plan.body || config.speedLimit <= kSpeedLimitFloor) return remaining;
    const int64_t elapsedSec = static_cast<int64_t>((monotonicMs() - plan.transferStartMs) / 1000);
    const int64_t rate = plan.bodySent / (elapsedSec + 1);
    if (rate <= config.speedLimit) return remaining;
    return remaining > kThrottledPieceBytes ? kThrottledPieceBytes : remaining;
}

void ZK_DovraHttpSvr::pauseForLimit(HttpSession& session, const SendPlan& plan) {
    if (!plan.body || config.speedLimit <= kSpeedLimitFloor) return;
    const int fd = session.fd.load(std::memory_order_acquire);
    for (int pause = 0; pause < kThrottlePauses; ++pause) {
        session.phase.store(PHASE_PAUSED, std::memory_order_relaxed);
        bool flagged = false;
        if (!waitExceptOnly(fd, &flagged, kThrottlePauseMs) || flagged) break;
        session.phase.store(PHASE_AFTER_PAUSE, std::memory_order_relaxed);
    }
}

// Gives a big file's last bytes time to leave before the close, so the close does not
// cut them off; then the TLS close notify.
void ZK_DovraHttpSvr::closeAfterBody(HttpSession& session, int64_t totalSize, bool memoryMode) {
    const int fd = session.fd.load(std::memory_order_acquire);
    if (!memoryMode) {
        const int rounds = totalSize >= kLongCloseBytes ? 3 * config.delayBeforeClose : 0;
        const int periodMs = (rounds % 10) * 20 + 300;
        for (int round = 0; round <= rounds; ++round) {
            // Nothing unread from the client: the close sends a FIN behind the data
            // instead of a reset, so the bytes still queued reach the client anyway.
            if (config.smartClose && (sendQueueBytes(fd) <= 0 || noPendingData(fd))) break;
            bool writable = false;
            if (!waitWritable(fd, &writable, 0) || !writable) break;
            if (session.stop.load(std::memory_order_acquire)) break;
            if (!drainPeriod(session, fd, periodMs)) break;
        }
    }
    if (session.tls != nullptr) tls_shutdown(session.tls);
}

// One period of the close delay, in short steps: with Net_SmartClose it ends as soon as
// the send queue is empty, so a client that has read everything is not kept waiting for
// the whole period. False when waiting should stop (a flagged or failed wait).
bool ZK_DovraHttpSvr::drainPeriod(HttpSession& session, int fd, int periodMs) {
    for (int waited = 0; waited < periodMs; waited += kDrainStepMs) {
        if (config.smartClose && sendQueueBytes(fd) <= 0) return false;
        if (session.stop.load(std::memory_order_acquire)) return false;
        bool flagged = false;
        if (!waitExceptOnly(fd, &flagged, kDrainStepMs) || flagged) return false;
    }
    return true;
}

void ZK_DovraHttpSvr::countFailure(const HttpSession& session) {
    const MapAddress client = clientOf(session);
    if (client.ipv4) {
        (void)wall.add_failure(client.ipv4Number());
    } else {
        (void)wall.add_failure(toIpv6(client));
    }
}

void ZK_DovraHttpSvr::resetFailures(const HttpSession& session) {
    const MapAddress client = clientOf(session);
    if (client.ipv4) {
        wall.reset_failures(client.ipv4Number());
    } else {
        wall.reset_failures(toIpv6(client));
    }
}
