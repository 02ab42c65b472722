// The two loops that move file bytes over an established data connection: downloads
// (file to socket, under the account's speed limit) and uploads (socket to file). Both
// answer a NOOP that arrives meanwhile, stop on any other client input, time out a
// stalled peer, and send the one result reply of the order.
// Thread contract: run only on the session's own thread for a WORK_DOWNLOAD or
// WORK_UPLOAD order; the transfer file and buffer belong to that order.
#pragma once

#include <cstddef>
#include <string_view>

struct FtpSession;

// The size of a transfer block: one file read or one receive.
constexpr size_t kTransferBlockBytes = 524288;

// The first step of a transfer order once its data connection is up: the order's
// 524288-byte block from the server's pool (any old one returned). A plain transfer
// needs its open transfer_file; a joint one (`joint`) closes a left-over file and needs
// its base in arg_buf. Without them the client would wait for ever: "446 Server error",
// the session ends, and false.
[[nodiscard]] bool begin_transfer(FtpSession& session, bool joint);

// The result reply of an order; a client that cannot take it is gone, so the session
// ends. Sets the last command and data times.
void send_order_result(FtpSession& session, std::string_view text);

// Ends the data connection at once (TLS close notify first, then the socket is shut
// down and closed): the peer sees the end of the stream even while it still sends.
void drop_data_connection(FtpSession& session);

// WORK_DOWNLOAD: data connection, then the file prepared by RETR.
void run_download_order(FtpSession& session);
// WORK_UPLOAD: data connection, then the file prepared by STOR, APPE or STOU.
void run_upload_order(FtpSession& session);
