// Owns one TLS server context: one per service and address family, made from a PEM
// certificate and key at start and only read afterwards. Not the sessions (tls_io.h).
// Thread contract: create and reset on the starting thread, while no session is being
// made from the context; between those, any number of threads may make sessions from
// it at once.
#pragma once

#include <openssl/types.h>

#include <string_view>

struct TlsServerOptions {
    const char* certificateFile = "";  // PEM; the certificate, optionally followed by its chain
    const char* privateKeyFile = "";   // PEM
    const char* keyPassPhrase = "";    // empty: the key is not encrypted
    // Client-started renegotiation is always refused; this also refuses renegotiation
    // started by the server.
    bool noRenegotiation = false;
    // Names the service in cached sessions: a session is resumed only on a context with
    // the same name. 1 to 32 bytes.
    std::string_view sessionContext;
};

// Why create failed.
constexpr int kTlsContextNoMemory = -1;  // the library could not make the context
constexpr int kTlsContextBadCertificate = -2;
constexpr int kTlsContextBadKey = -3;       // unreadable, wrong pass phrase or not PEM
constexpr int kTlsContextKeyMismatch = -4;  // key and certificate do not belong together
constexpr int kTlsContextBadName = -5;      // sessionContext empty or longer than 32 bytes
constexpr int kTlsContextNoCiphers = -6;    // the library offers none of the allowed suites

class ZK_TlsContext {
public:
    ZK_TlsContext() = default;
    virtual ~ZK_TlsContext() { reset(); }
    ZK_TlsContext(const ZK_TlsContext&) = delete;
    ZK_TlsContext& operator=(const ZK_TlsContext&) = delete;

    // Makes a server context for TLS 1.2 (ECDHE key exchange with AEAD ciphers only)
    // and TLS 1.3 (the library's suites), refusing client renegotiation, in
    // partial-write mode, without peer verification, with a session cache and session
    // tickets so that a client may resume its control connection's session on its data
    // connections. Replaces any context held before. The pass phrase is used while the
    // key loads and is not kept. 0, or one of the kTlsContext codes (the context is
    // then none and the library's error queue holds the details).
    [[nodiscard]] int create(const TlsServerOptions& options);
    // Frees the context. Sessions made from it hold their own reference and may
    // outlive it.
    void reset();
    // The context, or null.
    SSL_CTX* get() const { return context; }

private:
    SSL_CTX* context = nullptr;
};
