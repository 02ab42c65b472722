#include "base/tls_io.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstdio>

#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"

namespace {

constexpr int kImmediateRetries = 2;
constexpr int kBlockWaitMs = 20;
constexpr long kBlockDefaultFailedReads = 150000;
constexpr int kBlockHintFloor = 10;
constexpr long kBlockReadsPerHint = 50;
constexpr int kShutdownTries = 5;
// One call moves at most this much, so that byte counts always fit an int.
constexpr size_t kMaxCallBytes = INT_MAX / 2;
constexpr size_t kCorkFromBytes = 65536;

bool isWant(int code) { return code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE; }

size_t clampCall(size_t length) { return length < kMaxCallBytes ? length : kMaxCallBytes; }

int writeAll(SSL* session, const char* data, size_t length, bool* closed, bool* wantRead) {
    size_t done = 0;
    int retries = 0;
    while (done < length) {
        ERR_clear_error();
        size_t written = 0;
        const int ret = SSL_write_ex(session, data + done, clampCall(length - done), &written);
        if (ret == 1) {
            done += written;
            continue;
        }
        const int code = SSL_get_error(session, ret);
        if (isWant(code) || code == SSL_ERROR_NONE) {
            if (++retries <= kImmediateRetries) continue;
            if (code == SSL_ERROR_WANT_READ) *wantRead = true;
            break;
        }
        if (code == SSL_ERROR_ZERO_RETURN) {
            *closed = true;
            break;
        }
        return done > 0 ? static_cast<int>(done) : -1;
    }
    return static_cast<int>(done);
}

}  // namespace

SSL* tlsNewSession(SSL_CTX* context) {
    if (context == nullptr) return nullptr;
    ERR_clear_error();
    return SSL_new(context);
}

bool tlsAttachServer(SSL* session, int fd, bool readAhead) {
    ERR_clear_error();
    if (session == nullptr || SSL_set_fd(session, fd) != 1) return false;
    SSL_set_read_ahead(session, readAhead ? 1 : 0);
    SSL_set_accept_state(session);
    return true;
}

void tlsFree(SSL* session) {
    if (session != nullptr) SSL_free(session);
}

int tlsHandshakeStep(SSL* session, TlsCallResult* result) {
    ERR_clear_error();
    const int ret = SSL_do_handshake(session);
    const int code = ret == 1 ? SSL_ERROR_NONE : SSL_get_error(session, ret);
    if (result != nullptr) {
        result->errorCode = code;
        result->returnValue = ret;
    }
    if (ret == 1) return kTlsDone;
    switch (code) {
        case SSL_ERROR_WANT_READ:
            return kTlsWantRead;
        case SSL_ERROR_WANT_WRITE:
            return kTlsWantWrite;
        case SSL_ERROR_NONE:
            return kTlsNoProgress;
        default:
            return kTlsFailed;
    }
}

void tlsErrorText(char* text, size_t size) {
    if (size == 0) return;
    const unsigned long error = ERR_get_error();
    if (error == 0) {
        snprintf(text, size, "unknown error");
    } else {
        ERR_error_string_n(error, text, size);
    }
    ERR_clear_error();
}

bool tlsHasPending(SSL* session) {
    if (session == nullptr) return false;
    // A read that returned data together with the close notify left the close to be
    // reported by the next read; the socket may never wake for it.
    if ((SSL_get_shutdown(session) & SSL_RECEIVED_SHUTDOWN) != 0) return true;
    if (SSL_has_pending(session) != 1) return false;
    if (SSL_pending(session) > 0) return true;
    // Buffered bytes that are not decrypted yet: a whole record, the close notify, or
    // only part of a record. A peek tells them apart without taking any data.
    ERR_clear_error();
    char probe;
    size_t got = 0;
    const int ret = SSL_peek_ex(session, &probe, 1, &got);
    if (ret == 1) return true;
    const bool waits = isWant(SSL_get_error(session, ret));
    ERR_clear_error();  // a failure is for the next read to report
    return !waits;
}

bool tlsSessionResumed(SSL* session) { return session != nullptr && SSL_session_reused(session); }

// Each TLS record is one socket write of at most 16 KiB. For a large block the socket
// is corked meanwhile, so that the kernel sends and delivers full segments instead of
// one per record; uncorking at the end sends the rest at once.
int tls_write_all(SSL* session, const char* data, size_t length, bool* closed, bool* wantRead) {
    const int fd = length >= kCorkFromBytes ? SSL_get_fd(session) : -1;
    if (fd >= 0) (void)setCork(fd, true);  // without it the data still goes, in more segments
    const int written = writeAll(session, data, length, closed, wantRead);
    if (fd >= 0) (void)setCork(fd, false);
    return written;
}

int tls_read_some(SSL* session, char* buffer, size_t length, bool* closed, bool* wantWrite) {
    for (int attempt = 0; attempt <= kImmediateRetries; ++attempt) {
        ERR_clear_error();
        size_t got = 0;
        const int ret = SSL_read_ex(session, buffer, clampCall(length), &got);
        if (ret == 1) return static_cast<int>(got);
        const int code = SSL_get_error(session, ret);
        if (code == SSL_ERROR_ZERO_RETURN) {
            *closed = true;
            return 0;
        }
        if (!isWant(code) && code != SSL_ERROR_NONE) return -1;
        if (attempt == kImmediateRetries && code == SSL_ERROR_WANT_WRITE) *wantWrite = true;
    }
    return 0;
}

int tls_read_block(int fd, SSL* session, char* buffer, size_t length, bool* closed, int triesHint,
                   const std::atomic<bool>* stopFlag) {
    const long maxFailedReads =
        triesHint > kBlockHintFloor ? kBlockReadsPerHint * triesHint : kBlockDefaultFailedReads;
    size_t done = 0;
    long failedReads = 0;
    while (done < length && failedReads < maxFailedReads) {
        if (stopFlag != nullptr && stopFlag->load(std::memory_order_acquire)) break;
        ERR_clear_error();
        size_t got = 0;
        const int ret = SSL_read_ex(session, buffer + done, clampCall(length - done), &got);
        if (ret == 1) {
            done += got;
            continue;
        }
        ++failedReads;
        const int code = SSL_get_error(session, ret);
        if (code == SSL_ERROR_ZERO_RETURN) {
            *closed = true;
            break;
        }
        if (!isWant(code)) return done > 0 ? static_cast<int>(done) : -1;
        bool ready = false;
        const bool waited = code == SSL_ERROR_WANT_READ ? waitReadable(fd, &ready, kBlockWaitMs)
                                                        : waitWritable(fd, &ready, kBlockWaitMs);
        if (!waited) break;
    }
    return static_cast<int>(done);
}

void tls_shutdown(SSL* session) {
    if (session == nullptr || !SSL_is_init_finished(session)) return;
    for (int attempt = 0; attempt < kShutdownTries; ++attempt) {
        ERR_clear_error();
        const int ret = SSL_shutdown(session);
        if (ret == 1) break;
        if (ret < 0 && !isWant(SSL_get_error(session, ret))) break;
        yieldThread();
    }
    ERR_clear_error();  // a peer that left early is no news to the next caller
}

void tls_shutdown_and_free(SSL* session) {
    if (session == nullptr) return;
    tls_shutdown(session);
    SSL_free(session);
}

void tlsReleaseThreadState() { OPENSSL_thread_stop(); }
