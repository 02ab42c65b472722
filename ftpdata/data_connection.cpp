#include "ftpdata/data_connection.h"

#include <openssl/ssl.h>

#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/thread_start.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"

namespace {

constexpr int kTlsShutdownTries = 5;

// A peer that never answers the close notify must not hold the caller: a few tries,
// then the session is freed regardless.
void shutdownAndFree(SSL* tls) {
    for (int attempt = 0; attempt < kTlsShutdownTries; ++attempt) {
        if (SSL_shutdown(tls) != 0) break;
        yieldThread();
    }
    SSL_free(tls);
}

}  // namespace

void close_data_connection(FtpSession& session) {
    if (session.tls_data_session != nullptr) {
        shutdownAndFree(session.tls_data_session);
        session.tls_data_session = nullptr;
    }
    session.data_tls_state = 0;
    const int dataFd = session.data_fd.exchange(-1, std::memory_order_acq_rel);
    if (dataFd >= 0) (void)closeSocket(dataFd);  // the session owned it; nothing to undo
    if (session.transfer_file != nullptr) {
        (void)closeFile(session.transfer_file);  // reads need no flush; uploads report earlier
        session.transfer_file = nullptr;
    }
    if (session.transfer_buffer != nullptr) {
        session.server->transferBlocks().free(session.transfer_buffer);
        session.transfer_buffer = nullptr;
    }
    session.buffer_size = 0;
    session.buffer_fill = 0;
    session.buffer_pos = 0;
}

void free_control_tls(FtpSession& session) {
    if (session.tls_control_session == nullptr) return;
    shutdownAndFree(session.tls_control_session);
    session.tls_control_session = nullptr;
}
