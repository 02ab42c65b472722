/*
 * Initialises the TLS library for the process, loading its error strings, ciphers and digests.
 */
#include "base/tls_library.h"

#include <openssl/ssl.h>

bool initTlsLibrary() {
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                                OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                            nullptr) == 1;
}
