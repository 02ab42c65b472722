// The HTTP session threads: one per connection, the first ThreadPool_Http slots kept
// parked between connections. A thread takes its slot's connection, finishes the TLS
// handshake, reads the request head within the head time-out and hands it to the
// request handling, then releases the slot.
#include <cstring>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "base/tls_io.h"
#include "http/HttpSession.h"
#include "http/ZK_DovraHttpSvr.h"

namespace {

constexpr size_t kTransferBufferBytes = 524288;
constexpr int kHandshakeWaitMs = 120;
constexpr uint64_t kHandshakeLimitMs = 40000;
constexpr int kHeadWaitMs = 200;
constexpr int kDumpHeadLevel = 100;

// Where the head ends: the first empty line, or npos.
size_t headEnd(const char* head, size_t length) {
    const std::string_view text(head, length);
    return text.find("\r\n\r\n");
}

}  // namespace

void ZK_DovraHttpSvr::sessionEntry(void* arg) {
    HttpSession& session = *static_cast<HttpSession*>(arg);
    session.service->runSession(session);
}

// A thread that is not kept for the pool never touches its slot after releasing it:
// stop may free the table as soon as no slot is active or parked.
void ZK_DovraHttpSvr::runSession(HttpSession& session) {
    while (serveConnection(session) && waitForNextConnection(session)) {
    }
}

void ZK_DovraHttpSvr::beginConnection(HttpSession& session) {
    session.active.store(true, std::memory_order_release);
    session.started.store(true, std::memory_order_release);
    session.send_timeout = config.sendTimeoutSec;
    session.start_time.store(nowSeconds(), std::memory_order_relaxed);
    ++session.connections;
    session.phase.store(PHASE_CONNECTED, std::memory_order_relaxed);
    session.chunk_len = 0;
    session.chunk_sent = 0;
    session.map_slot.store(-1, std::memory_order_relaxed);
    session.step.store(0, std::memory_order_relaxed);
    session.tls_want = 3;
    session.mime_type.clear();
    session.file_size = 0;
}

// Serves the slot's connection and frees the slot; true when the thread stays parked
// for the slot's next connection.
bool ZK_DovraHttpSvr::serveConnection(HttpSession& session) {
    beginConnection(session);
    const int fd = session.fd.load(std::memory_order_acquire);
    (void)setBlocking(fd, false);  // every wait below is bounded; a send never blocks
    session.buffer = static_cast<char*>(pool.alloc(kTransferBufferBytes));
    const int family = session.ipv4 != 0 ? 4 : 6;
    if (session.buffer == nullptr) {
        logf(1, "<Warning!>Http data thread out of memory: [i=%d ipv%d unicode=%u]\r\n",
             session.index, family, session.serial.load());
    } else if (shakeHands(session)) {
        size_t length = 0;
        if (readHead(session, &length)) {
            session.step.store(1, std::memory_order_relaxed);
            handle_request(session, length);
        }
    }
    logf(10, "Http [%d:%u] thread exit now\r\n", session.index, session.serial.load());
    tlsReleaseThreadState();
    // Marked before the slot is freed, so a listener that reserves it at once wakes
    // this thread instead of starting a second one on the same slot.
    const bool poolable = session.index < config.threadPool && session.wait_object != nullptr &&
                          !session.exit.load(std::memory_order_acquire) &&
                          session.buffer != nullptr;
    if (poolable) session.pooled_waiting.store(true, std::memory_order_release);
    release_http_session(session, true);
    return poolable;
}

// A parked thread waits for the listener's next connection; false when it must end.
// Nothing of the slot is touched after the flags that let stop go on are cleared.
bool ZK_DovraHttpSvr::waitForNextConnection(HttpSession& session) {
    for (;;) {
        (void)session.wait_object->wait();
        if (session.exit.load(std::memory_order_acquire)) {
            session.pooled_waiting.store(false, std::memory_order_release);
            return false;
        }
        // The listener clears the mark before it posts: anything else is a stale post.
        if (!session.pooled_waiting.load(std::memory_order_acquire)) return true;
    }
}

bool ZK_DovraHttpSvr::shakeHands(HttpSession& session) {
    const int family = session.ipv4 != 0 ? 0 : 1;
    SSL_CTX* context = tlsContexts[family].get();
    if (context == nullptr) return true;
    const int fd = session.fd.load(std::memory_order_acquire);
    const int version = family == 0 ? 4 : 6;
    const uint32_t serial = session.serial.load();
    session.tls = tlsNewSession(context);
    if (session.tls == nullptr) {
        logf(10, "Http ssl: failed to create ssl [i=%d ipv%d unicode=%u]\r\n", session.index,
             version, serial);
        return false;
    }
    if (!tlsAttachServer(session.tls, fd, true)) {
        logf(10, "Http ssl: set fd failed [i=%d ipv%d unicode=%u]\r\n", session.index, version,
             serial);
        return false;
    }
    const uint64_t begun = monotonicMs();
    while (!session.stop.load(std::memory_order_acquire)) {
        TlsCallResult result;
        const int step = tlsHandshakeStep(session.tls, &result);
        if (step == kTlsDone) {
            logf(11, "Http ssl: shakehand success done [i=%d ipv%d unicode=%u]\r\n", session.index,
                 version, serial);
            return true;
        }
        if (step == kTlsFailed) {
            logf(10, "Http ssl: shakecode failed <%d> [i=%d ipv%d unicode=%u]\r\n",
                 result.errorCode, session.index, version, serial);
            return false;
        }
        if (monotonicMs() - begun > kHandshakeLimitMs) {
            logf(10, "Http ssl: ssl timeout [i=%d ipv%d unicode=%u]\r\n", session.index, version,
                 serial);
            return false;
        }
        bool ready = false;
        const bool writing = step == kTlsWantWrite;
        session.tls_want = writing ? 2 : 3;
        const bool waited = writing ? waitWritable(fd, &ready, kHandshakeWaitMs)
                                    : waitReadable(fd, &ready, kHandshakeWaitMs);
        if (!waited) {
            logf(10,
                 writing ? "Http ssl: failed write socket [i=%d ipv%d unicode=%u]\r\n"
                         : "Http ssl: failed read socket [i=%d ipv%d unicode=%u]\r\n",
                 session.index, version, serial);
            return false;
        }
    }
    return false;
}

// Reads until the empty line that ends the head. A head that never completes within
// the head time-out, or that does not fit the receive area, counts as a failure of the
// client: slow or endless heads are how a peer would hold slots.
bool ZK_DovraHttpSvr::readHead(HttpSession& session, size_t* length) {
    const int fd = session.fd.load(std::memory_order_acquire);
    const int version = session.ipv4 != 0 ? 4 : 6;
    const uint32_t serial = session.serial.load();
    size_t used = 0;
    for (;;) {
        if (session.stop.load(std::memory_order_acquire)) {
            logf(10, "Http : failed to read http head [i=%d ipv%d unicode=%u]\r\n", session.index,
                 version, serial);
            return false;
        }
        const bool late = nowSeconds() - session.start_time.load() > config.headTimeoutSec;
        bool ready = session.tls != nullptr && tlsHasPending(session.tls);
        if (!ready && !waitReadable(fd, &ready, kHeadWaitMs)) return false;
        if (!ready) {
            if (!late) continue;
            if (used == 0) return false;  // said nothing at all: just gone
            logf(10, "Http : receive http data timeout [i=%d ipv%d unicode=%u]\r\n", session.index,
                 version, serial);
            shutdownConnection(session);
            countFailure(session);
            return false;
        }
        const int got = readSome(session, used, late);
        if (got < 0) return false;
        used += static_cast<size_t>(got);
        session.head[used] = '\0';
        const size_t end = headEnd(session.head, used);
        if (end != std::string_view::npos) {
            *length = end;
            session.head[end] = '\0';
            break;
        }
        if (used >= kHttpSessionHeadBytes - 1 || (late && got > 0)) {
            logf(10, "Http : receive http data timeout [i=%d ipv%d unicode=%u]\r\n", session.index,
                 version, serial);
            shutdownConnection(session);
            countFailure(session);
            return false;
        }
    }
    if (config.logLevel >= kDumpHeadLevel) {
        logf(kDumpHeadLevel, "Http [%d:%u] head:\r\n", session.index, serial);
        logLine(kDumpHeadLevel, session.head);
    }
    return true;
}

// One read into the free part of the head area: the count (0 when nothing came yet),
// or -1 when the connection ends.
int ZK_DovraHttpSvr::readSome(HttpSession& session, size_t used, bool late) {
    const int fd = session.fd.load(std::memory_order_acquire);
    const int version = session.ipv4 != 0 ? 4 : 6;
    const uint32_t serial = session.serial.load();
    char* area = session.head + used;
    const size_t room = kHttpSessionHeadBytes - 1 - used;
    if (session.tls != nullptr) {
        bool closed = false, wantWrite = false;
        const int got = tls_read_some(session.tls, area, room, &closed, &wantWrite);
        if (got > 0) return got;
        if (got < 0) return -1;
        if (closed) {
            logf(10, "Http ssl: read data closed by remote [i=%d ipv%d unicode=%u]\r\n",
                 session.index, version, serial);
            tls_shutdown(session.tls);
            return -1;
        }
        if (!late) return 0;
        logf(10, "Http ssl: read http data timeout [i=%d ipv%d unicode=%u]\r\n", session.index,
             version, serial);
        return -1;
    }
    const int got = recvOnce(fd, area, room, 0);
    if (got > 0) return got;
    if (got != kIoAgain) return -1;  // closed by the peer or a receive error
    if (!late) return 0;
    logf(10, "Http : receive http head timeout [i=%d ipv%d unicode=%u]\r\n", session.index, version,
         serial);
    shutdownConnection(session);
    countFailure(session);
    return -1;
}

void ZK_DovraHttpSvr::shutdownConnection(HttpSession& session) {
    const int fd = session.fd.load(std::memory_order_acquire);
    if (fd >= 0) (void)shutdownSocket(fd, 0);
}

void ZK_DovraHttpSvr::release_http_session(HttpSession& session, bool returnBuffer) {
    if (session.file >= 0) (void)closeRaw(session.file);
    session.file = -1;
    tlsFree(session.tls);
    session.tls = nullptr;
    const int fd = session.fd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) {
        (void)shutdownSocket(fd, 0);
        (void)closeSocket(fd);
    }
    session.map_key.store(0, std::memory_order_relaxed);
    session.step.store(0, std::memory_order_relaxed);
    session.phase.store(0, std::memory_order_relaxed);
    session.map_slot.store(-1, std::memory_order_relaxed);
    if (returnBuffer && session.buffer != nullptr) {
        pool.free(session.buffer);
        session.buffer = nullptr;
    }
    {
        ZK_LockGuard guard(sessionLock);
        session.reserved.store(false, std::memory_order_release);
    }
    // Last touch of the service by a thread that is not parked: once no slot is active,
    // stop may destroy everything, the session lock included.
    session.active.store(false, std::memory_order_release);
}
