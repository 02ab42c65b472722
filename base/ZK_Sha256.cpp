/*
 * Feeds bytes into one OpenSSL SHA-256 context and tracks whether it can still be used. The
 * healthy flag turns false after any failed call and after each finish, and only reset turns it
 * true again.
 */
#include "base/ZK_Sha256.h"

#include <openssl/evp.h>

ZK_Sha256::ZK_Sha256() : context(EVP_MD_CTX_new()), healthy(false) {
    if (context != nullptr) healthy = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
}

ZK_Sha256::~ZK_Sha256() { EVP_MD_CTX_free(context); }

bool ZK_Sha256::update(const void* data, size_t length) {
    if (!healthy) return false;
    // Empty input changes nothing and skips the library call.
    if (length == 0) return true;
    healthy = EVP_DigestUpdate(context, data, length) == 1;
    return healthy;
}

bool ZK_Sha256::finish(Sha256Bytes* out) {
    unsigned int written = 0;
    if (healthy && EVP_DigestFinal_ex(context, out->data(), &written) == 1 &&
        written == out->size()) {
        healthy = false;  // finished: only reset starts another digest
        return true;
    }
    healthy = false;
    // A failed finish leaves zeros, never part of a digest.
    out->fill(0);
    return false;
}

std::string ZK_Sha256::finishHex() {
    Sha256Bytes bytes{};
    if (!finish(&bytes)) return {};
    return toHexLower(bytes.data(), bytes.size());
}

bool ZK_Sha256::reset() {
    healthy = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    return healthy;
}
