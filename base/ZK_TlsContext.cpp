#include "base/ZK_TlsContext.h"

#include <openssl/ssl.h>

#include <cstring>

namespace {

// Cached sessions live long enough for a control connection that idles between
// transfers; the cache is bounded so that a flood of handshakes cannot grow it.
constexpr long kSessionLifetimeSeconds = 4 * 3600;
constexpr long kSessionCacheEntries = 2048;
constexpr size_t kMaxSessionContextBytes = SSL_MAX_SID_CTX_LENGTH;
constexpr size_t kReadAheadBytes = 65536;
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// TLS 1.2 suites: ephemeral ECDH key exchange (a stolen server key does not open
// recorded sessions) with an AEAD cipher only; no CBC suites, no plain RSA key exchange.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Hands the pass phrase to the key loader. The library passes `userdata` through
// unchanged; it points to a std::string_view on the caller's stack.
int passPhraseCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
    const auto* phrase = static_cast<const std::string_view*>(userdata);
    if (phrase == nullptr || phrase->empty() || size <= 0 ||
        phrase->size() >= static_cast<size_t>(size)) {
        return 0;
    }
    std::memcpy(buffer, phrase->data(), phrase->size());
    return static_cast<int>(phrase->size());
}

bool isEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Partial writes let a large block go out as far as the socket takes it; the moving
// buffer mode lets a retry after a wait pass the same bytes from another address.
void setModes(SSL_CTX* context, bool noRenegotiation) {
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    uint64_t options = SSL_OP_NO_COMPRESSION;
    // Many clients end a data connection by closing the socket without the close
    // notify; that is the end of the data, not an error.
    options |= SSL_OP_IGNORE_UNEXPECTED_EOF;
    // A client's renegotiation (TLS 1.2) is never allowed: each one costs the server a
    // full handshake on a thread that serves other sessions too, before any login. The
    // library refuses it by default; the owner's setting also refuses renegotiation
    // started by this side, which the daemon never does anyway.
    if (noRenegotiation) options |= SSL_OP_NO_RENEGOTIATION;
    SSL_CTX_set_options(context, options);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
}

// Versions below TLS 1.2 and suites without forward secrecy or without an AEAD cipher
// are refused whatever the system's policy file allows. False when the library knows
// none of the suites (the context is then unusable).
[[nodiscard]] bool restrictStrength(SSL_CTX* context) {
    return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(context, kTls12Ciphers) == 1;
}

// Bulk transfers decide the speed of a file server. A session that reads ahead takes
// several records per socket read into a buffer of this size. AES-128-GCM is the
// fastest suite where the processor has AES instructions; a client that puts ChaCha20
// first (no such instructions) keeps it.
void tuneForTransfers(SSL_CTX* context) {
    SSL_CTX_set_default_read_buffer_len(context, kReadAheadBytes);
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
    (void)SSL_CTX_set_ciphersuites(context, kTls13Suites);  // on failure the defaults stay
}

// Clients reuse the control connection's session on each data connection, and some
// refuse a data connection that does not resume it: keep sessions in the server cache
// (TLS 1.2 session ids) and issue tickets (TLS 1.3 and TLS 1.2 clients that ask).
bool enableResumption(SSL_CTX* context, std::string_view name) {
    if (name.empty() || name.size() > kMaxSessionContextBytes) return false;
    if (SSL_CTX_set_session_id_context(context, reinterpret_cast<const unsigned char*>(name.data()),
                                       static_cast<unsigned int>(name.size())) != 1) {
        return false;
    }
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(context, kSessionCacheEntries);
    SSL_CTX_set_timeout(context, kSessionLifetimeSeconds);
    return true;
}

int loadKeyPair(SSL_CTX* context, const TlsServerOptions& options) {
    if (SSL_CTX_use_certificate_chain_file(context, options.certificateFile) != 1) {
        return kTlsContextBadCertificate;
    }
    // The callback is set even without a phrase: the library's default would ask on
    // the terminal, and a daemon must fail instead of waiting for an answer.
    std::string_view phrase = isEmpty(options.keyPassPhrase)
                                  ? std::string_view()
                                  : std::string_view(options.keyPassPhrase);
    SSL_CTX_set_default_passwd_cb(context, passPhraseCallback);
    SSL_CTX_set_default_passwd_cb_userdata(context, &phrase);
    const int loaded =
        SSL_CTX_use_PrivateKey_file(context, options.privateKeyFile, SSL_FILETYPE_PEM);
    // The phrase lives on this stack frame: the context must not keep a pointer to it.
    SSL_CTX_set_default_passwd_cb(context, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    if (loaded != 1) return kTlsContextBadKey;
    if (SSL_CTX_check_private_key(context) != 1) return kTlsContextKeyMismatch;
    return 0;
}

}  // namespace

int ZK_TlsContext::create(const TlsServerOptions& options) {
    reset();
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    if (made == nullptr) return kTlsContextNoMemory;
    setModes(made, options.noRenegotiation);
    if (!restrictStrength(made)) {
        SSL_CTX_free(made);
        return kTlsContextNoCiphers;
    }
    tuneForTransfers(made);
    int result = enableResumption(made, options.sessionContext) ? 0 : kTlsContextBadName;
    if (result == 0) {
        result = isEmpty(options.certificateFile)  ? kTlsContextBadCertificate
                 : isEmpty(options.privateKeyFile) ? kTlsContextBadKey
                                                   : loadKeyPair(made, options);
    }
    if (result != 0) {
        SSL_CTX_free(made);
        return result;
    }
    context = made;
    return 0;
}

void ZK_TlsContext::reset() {
    if (context != nullptr) SSL_CTX_free(context);
    context = nullptr;
}
