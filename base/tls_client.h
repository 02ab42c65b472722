// The client side of a TLS session on a connected socket: binding it in the connecting
// state with the name the certificate must carry, and the verification outcome as
// text. Handshake, read, write and shutdown are the shared calls of tls_io.h.
// Thread contract: a session is used by one thread at a time; no state of its own.
#pragma once

#include <openssl/types.h>

#include <cstddef>

// A new session from a client context, bound to `fd` in the connecting state. The
// certificate must name `host`: a numeric address is checked against the certificate's
// addresses, a name against its names (and is sent as the server name). Null when the
// library cannot make or bind it.
[[nodiscard]] SSL* tlsNewClientSession(SSL_CTX* context, int fd, const char* host);

// After a failed handshake: why the server's certificate was refused, or "" when the
// certificate was not the reason. Constant text of the library.
const char* tlsVerifyFailureText(SSL* session);
