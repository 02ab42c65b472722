// TLS sessions on sockets, server side: making one from a context, the non-blocking
// handshake step, read, write and shutdown with the project's result conventions, the
// library's error text, and the per-thread clean-up. Every SSL_* I/O call of the
// daemon is made here.
// Thread contract: a session is used by one thread at a time (callers that share one
// serialise their calls); the functions keep no state of their own. Each call starts
// with an empty error queue of the calling thread, so the error read after a failure
// belongs to that failure.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>

// Outcomes of tlsHandshakeStep.
constexpr int kTlsDone = 1;        // the handshake has finished
constexpr int kTlsNoProgress = 0;  // the library reported neither progress nor an error
constexpr int kTlsWantRead = 2;    // call again once the socket is readable
constexpr int kTlsWantWrite = 3;   // call again once the socket is writable
constexpr int kTlsFailed = -1;     // fatal: the session cannot go on

// What the library said about a failed call, for log lines: its error code
// (SSL_get_error) and the call's return value.
struct TlsCallResult {
    int errorCode = 0;
    int returnValue = 0;
};

// A new server session from `context`, or null when the library has no memory for it.
[[nodiscard]] SSL* tlsNewSession(SSL_CTX* context);
// Binds the session to a connected socket and puts it in the accepting (server) state.
// With `readAhead` one socket read takes as many records as have arrived, which bulk
// transfers want; without it the socket keeps every record the session has not
// started, so that a wait on the socket still sees them (command connections). False
// when the library cannot bind it; the session is then still the caller's.
[[nodiscard]] bool tlsAttachServer(SSL* session, int fd, bool readAhead);
// Frees a session without a shutdown; for one whose handshake never ran. Null is fine.
void tlsFree(SSL* session);

// One call of the handshake. Never waits: a non-blocking socket gives kTlsWantRead or
// kTlsWantWrite. *result (may be null) gets the library's codes.
[[nodiscard]] int tlsHandshakeStep(SSL* session, TlsCallResult* result);

// The oldest error of the calling thread's queue as text (at most size - 1 bytes, size
// at least 1), or "unknown error" when the queue is empty; empties the queue.
void tlsErrorText(char* text, size_t size);

// True when a read would return at once although the socket may stay quiet: the
// session holds decrypted bytes a full buffer left or whole records it read ahead, or
// it has received the peer's close notify. A record that has only partly arrived does
// not count: its rest comes by the socket. May read the socket without waiting.
[[nodiscard]] bool tlsHasPending(SSL* session);
// True when the finished handshake resumed an earlier session.
[[nodiscard]] bool tlsSessionResumed(SSL* session);

// Writes until all `length` bytes are out. When the library wants to wait it is
// called again at once, at most twice in a whole call; after that the call stops and
// sets *wantRead when the library wanted to read. A close notify from the peer sets
// *closed and stops. Returns the bytes written (possibly fewer than length), or -1
// when a fatal error came before any byte was written.
[[nodiscard]] int tls_write_all(SSL* session, const char* data, size_t length, bool* closed,
                                bool* wantRead);

// Reads what one record brings, up to `length` bytes (more records may wait: see
// tlsHasPending), with the same two immediate retries. Keeping each read to a record
// keeps the caller's next step (a file write) small enough to stay in the processor's
// cache. Returns the bytes read (at least 1), 0 when nothing came (then *closed is set
// when the peer sent its close notify or closed the connection, and *wantWrite when the
// library wanted to write), or -1 on a fatal error.
[[nodiscard]] int tls_read_some(SSL* session, char* buffer, size_t length, bool* closed,
                                bool* wantWrite);

// Blocking, bounded: reads until `length` bytes are in. When the library wants to
// wait, waits up to 20 ms on `fd` for what it wants and calls again. Gives up after
// 150000 calls that brought nothing (50 x triesHint when triesHint is above 10), when
// a wait fails or when `stopFlag` (may be null) is set. The peer's close sets *closed.
// Returns the bytes read, or -1 when a fatal error came before any byte.
[[nodiscard]] int tls_read_block(int fd, SSL* session, char* buffer, size_t length, bool* closed,
                                 int triesHint, const std::atomic<bool>* stopFlag = nullptr);

// Sends the close notify: up to 5 calls, yielding the processor between them, until
// the shutdown has completed or failed. A session whose handshake never finished is
// left alone. The session stays the caller's.
void tls_shutdown(SSL* session);
// tls_shutdown, then frees the session. Null is fine.
void tls_shutdown_and_free(SSL* session);

// Releases the calling thread's library state; every thread that used TLS calls it
// before it ends or parks.
void tlsReleaseThreadState();
