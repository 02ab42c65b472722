// TLS on a data connection: the server side of the handshake a client starts once the
// data socket is connected (PROT P, or a CONS registration). The transfer loops move
// their bytes through base/tls_io.h.
// Thread contract: the session thread, while it runs the order that made the data
// connection.
#pragma once

struct FtpSession;

// The data handshake of a data connection may take this long before it is given up.
constexpr int kDataHandshakeSeconds = 66;

// Negotiates TLS on data_fd with the family's context and keeps the session in
// tls_data_session. Waits in steps of at most 120 ms for what the library wants, until
// the handshake is done, fails, or kDataHandshakeSeconds pass, and gives up at once
// when data_abort, kill or stop_thread is set. True when done. On false the data TLS
// session is freed, data_fd shut down and closed, and the failure logged; the caller
// sends the failure reply.
[[nodiscard]] bool negotiate_data_tls(FtpSession& session);
