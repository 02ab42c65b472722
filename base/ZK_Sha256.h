// A SHA-256 digest fed in pieces, through OpenSSL's message-digest interface: for
// digests of whole files and of texts assembled from several parts.
// Thread contract: one thread uses an instance at a time.
#pragma once

#include <cstddef>
#include <string>

#include "base/digest.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

class ZK_Sha256 {
public:
    ZK_Sha256();
    virtual ~ZK_Sha256();
    ZK_Sha256(const ZK_Sha256&) = delete;
    ZK_Sha256& operator=(const ZK_Sha256&) = delete;

    // False once the library failed (no context, or a failed step); every later call
    // then fails too, so one check after finish is enough.
    [[nodiscard]] bool update(const void* data, size_t length);
    // The digest; the instance may then be reused after reset.
    [[nodiscard]] bool finish(Sha256Bytes* out);
    // The digest as 64 lower-case hexadecimal digits; "" on failure.
    std::string finishHex();
    // Starts a new digest.
    [[nodiscard]] bool reset();

private:
    EVP_MD_CTX* context;
    bool healthy;
};
