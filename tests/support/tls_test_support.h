// Test helpers for TLS: a self-signed certificate and key written by the test itself,
// and a blocking TLS client on an already connected socket, the way FTPS clients use
// one on their control and data connections.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/socket_ops.h"

namespace tls_test {

// Bytes of every value in a varying order, to compare transfers with.
inline std::string patternText(size_t size, uint32_t seed = 11) {
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Writes an EC P-256 key and a self-signed certificate for "localhost" as PEM files.
// With a pass phrase the key is written encrypted. False when anything failed.
inline bool writeCertificatePair(const std::string& keyPath, const std::string& certPath,
                                 const std::string& passPhrase = "") {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) return false;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;
    FILE* keyFile = std::fopen(keyPath.c_str(), "w");
    if (keyFile == nullptr) return false;
    const EVP_CIPHER* cipher = passPhrase.empty() ? nullptr : EVP_aes_256_cbc();
    auto* phrase = reinterpret_cast<unsigned char*>(const_cast<char*>(passPhrase.data()));
    const bool keyWritten =
        PEM_write_PrivateKey(keyFile, key.get(), cipher, phrase,
                             static_cast<int>(passPhrase.size()), nullptr, nullptr) == 1;
    std::fclose(keyFile);
    FILE* certFile = std::fopen(certPath.c_str(), "w");
    if (certFile == nullptr) return false;
    const bool certWritten = PEM_write_X509(certFile, cert.get()) == 1;
    std::fclose(certFile);
    return keyWritten && certWritten;
}

// A TLS client on a connected socket. The socket is switched to blocking with a
// receive and send time-out, so that every call returns within a few seconds.
class TlsClient {
public:
    explicit TlsClient(int maxVersion = 0) : ctx(SSL_CTX_new(TLS_client_method())) {
        if (ctx == nullptr) return;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
        if (maxVersion != 0) SSL_CTX_set_max_proto_version(ctx, maxVersion);
    }
    ~TlsClient() {
        if (ssl != nullptr) SSL_free(ssl);
        if (ctx != nullptr) SSL_CTX_free(ctx);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Runs the whole handshake on `fd`, offering `resume` (may be null) for resumption.
    bool handshake(int fd, SSL_SESSION* resume = nullptr, int timeoutSeconds = 5) {
        if (ctx == nullptr || !setBlocking(fd, true)) return false;
        (void)setRecvTimeout(fd, timeoutSeconds);
        (void)setSendTimeout(fd, timeoutSeconds);
        ssl = SSL_new(ctx);
        if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) return false;
        if (resume != nullptr) SSL_set_session(ssl, resume);
        return SSL_connect(ssl) == 1;
    }
    bool write(std::string_view text) {
        size_t done = 0;
        while (done < text.size()) {
            size_t written = 0;
            if (SSL_write_ex(ssl, text.data() + done, text.size() - done, &written) != 1) {
                return false;
            }
            done += written;
        }
        return true;
    }
    // One reply of the control connection: reads until the text ends in a final
    // "ddd " line, the peer closes, or a read times out.
    std::string readReply() {
        std::string text;
        while (!isComplete(text)) {
            if (!readSome(&text)) break;
        }
        return text;
    }
    std::string command(std::string_view line) {
        if (!write(line)) return "<write failed>";
        return readReply();
    }
    // Everything until the peer ends the data (close notify or closed socket).
    std::string readAll() {
        std::string bytes;
        while (readSome(&bytes)) {
        }
        return bytes;
    }
    // True when the peer's close notify has arrived.
    bool peerClosed() const {
        return ssl != nullptr && (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
    }
    void shutdown() {
        if (ssl != nullptr) (void)SSL_shutdown(ssl);
    }
    bool resumed() const { return ssl != nullptr && SSL_session_reused(ssl) == 1; }
    // The session to offer on the next connection; owned by this client.
    SSL_SESSION* session() const { return ssl == nullptr ? nullptr : SSL_get0_session(ssl); }

private:
    static bool isComplete(const std::string& text) {
        if (text.size() < 6 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
        const size_t start = text.rfind("\r\n", text.size() - 3);
        const std::string last = start == std::string::npos ? text : text.substr(start + 2);
        return last.size() >= 6 && last[3] == ' ';
    }
    bool readSome(std::string* out) {
        char buf[16384];
        size_t got = 0;
        if (ssl == nullptr || SSL_read_ex(ssl, buf, sizeof(buf), &got) != 1) return false;
        out->append(buf, got);
        return true;
    }

    SSL_CTX* ctx;
    SSL* ssl = nullptr;
};

}  // namespace tls_test
