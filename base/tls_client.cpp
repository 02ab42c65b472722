/*
 * Makes a client TLS session bound to a connected socket in the connecting state, with the
 * expected server identity set before any handshake, and gives the verification result as text.
 * tlsNewClientSession clears the thread's error queue, then expectIdentity chooses an address
 * check or a name check through isNumericAddress.
 */
#include "base/tls_client.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace {

bool isNumericAddress(const char* host) {
    unsigned char buffer[16];
    // A parse as either family counts; the 16-byte buffer holds an IPv6 address and is thrown
    // away.
    return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

// The expected identity goes into the session's verification parameters, so the
// library refuses a certificate for another name during the handshake itself.
bool expectIdentity(SSL* session, const char* host) {
    if (isNumericAddress(host)) {
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host) == 1;
    }
    SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name(session, host) == 1 && SSL_set1_host(session, host) == 1;
}

}  // namespace

SSL* tlsNewClientSession(SSL_CTX* context, int fd, const char* host) {
    ERR_clear_error();
    if (context == nullptr || host == nullptr || host[0] == '\0') return nullptr;
    SSL* session = SSL_new(context);
    if (session == nullptr) return nullptr;
    if (SSL_set_fd(session, fd) != 1 || !expectIdentity(session, host)) {
        // Freed here on any binding failure, so a null result leaves the caller nothing to
        // release.
        SSL_free(session);
        return nullptr;
    }
    SSL_set_connect_state(session);
    return session;
}

const char* tlsVerifyFailureText(SSL* session) {
    if (session == nullptr) return "";
    const long result = SSL_get_verify_result(session);
    return result == X509_V_OK ? "" : X509_verify_cert_error_string(result);
}
