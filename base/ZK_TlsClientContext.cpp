/*
 * Builds the TLS client context step by step and stores it only after every step succeeds. Each
 * failure frees the partial context, and because create first calls reset, get then returns null.
 * verifyPeer decides whether chains are checked and whether trusted authorities are loaded.
 */
#include "base/ZK_TlsClientContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

constexpr int kVerifyDepth = 5;

}  // namespace

int ZK_TlsClientContext::create(const TlsClientOptions& options) {
    reset();
    // Empties the library's error queue, so errors read after a failure belong to this call.
    ERR_clear_error();
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) return kTlsClientNoMemory;
    SSL_CTX_set_mode(made, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(made, SSL_OP_NO_COMPRESSION);
    if (SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(made);
        return kTlsClientNoMemory;
    }
    SSL_CTX_set_verify(made, options.verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_verify_depth(made, kVerifyDepth);
    if (options.verifyPeer) {
        // A machine without a system store still verifies against the owner's CA file;
        // without either every certificate fails, which is the safe outcome.
        (void)SSL_CTX_set_default_verify_paths(made);
        // Discards errors from a missing system store, which is allowed to fail.
        ERR_clear_error();
        // A null caFile is treated the same as an empty one.
        const char* caFile = options.caFile != nullptr ? options.caFile : "";
        if (caFile[0] != '\0' && SSL_CTX_load_verify_locations(made, caFile, nullptr) != 1) {
            SSL_CTX_free(made);
            return kTlsClientBadCaFile;
        }
    }
    context = made;
    return 0;
}

void ZK_TlsClientContext::reset() {
    if (context != nullptr) SSL_CTX_free(context);
    context = nullptr;
}
