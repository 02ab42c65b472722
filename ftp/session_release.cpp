#include "ftp/session_release.h"

#include <cstring>
#include <string_view>

#include "base/ZK_LockGuard.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/tls_io.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "http/ZK_DovraHttpSvr.h"

void close_data_connection(FtpSession& session) {
    if (session.tls_data_session != nullptr) {
        tls_shutdown_and_free(session.tls_data_session);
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
    SSL* tls;
    {
        ZK_LockGuard guard(session.tls_lock);  // no reply may be half-way through it
        tls = session.tls_control_session;
        session.tls_control_session = nullptr;
    }
    tls_shutdown_and_free(tls);
}

void remove_session_map(FtpSession& session) {
    if (session.session_map[0] == '\0') return;
    const std::string_view link(session.session_map,
                                strnlen(session.session_map, sizeof(session.session_map)));
    // Any owner: the field only ever holds a map this session made.
    (void)session.server->httpService().maps().remove_map_by_url(link, nullptr);
    session.session_map[0] = '\0';
}
