// Owns one TLS client context for outgoing connections (the report mail). By default
// it checks the server's certificate chain against the system's trusted authorities
// and, when given, a CA file of the owner's; the host name is checked per session
// (tls_client.h). Not the sessions.
// Thread contract: create and reset on one thread while no session is being made from
// the context; sessions made from it may then be used on any one thread each.
#pragma once

#include <openssl/types.h>

struct TlsClientOptions {
    // Off only for a server whose certificate no authority vouches for: the password
    // then goes to whoever answers on the server's address.
    bool verifyPeer = true;
    const char* caFile = "";  // PEM authorities trusted besides the system's; empty: none
};

// Why create failed.
constexpr int kTlsClientNoMemory = -1;   // the library could not make the context
constexpr int kTlsClientBadCaFile = -2;  // caFile given but not readable PEM authorities

class ZK_TlsClientContext {
public:
    ZK_TlsClientContext() = default;
    virtual ~ZK_TlsClientContext() { reset(); }
    ZK_TlsClientContext(const ZK_TlsClientContext&) = delete;
    ZK_TlsClientContext& operator=(const ZK_TlsClientContext&) = delete;

    // TLS 1.2 or newer, partial writes, chain depth 5. Replaces any context held
    // before. 0, or a kTlsClient code (the context is then none).
    [[nodiscard]] int create(const TlsClientOptions& options);
    void reset();
    SSL_CTX* get() const { return context; }

private:
    SSL_CTX* context = nullptr;
};
