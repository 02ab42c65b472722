// The two loops that move file bytes over an established data connection: downloads
// (file to socket, under the account's speed limit) and uploads (socket to file). Both
// answer a NOOP that arrives meanwhile, stop on any other client input, time out a
// stalled peer, and send the one result reply of the order.
// Thread contract: run only on the session's own thread for a WORK_DOWNLOAD or
// WORK_UPLOAD order; the transfer file and buffer belong to that order.
#pragma once

#include <cstddef>

struct FtpSession;

// The size of a transfer block: one file read or one receive.
constexpr size_t kTransferBlockBytes = 524288;

// WORK_DOWNLOAD: data connection, then the file prepared by RETR.
void run_download_order(FtpSession& session);
// WORK_UPLOAD: data connection, then the file prepared by STOR, APPE or STOU.
void run_upload_order(FtpSession& session);
