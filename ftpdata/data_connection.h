// Making a session's data connection: the active connect, the passive accept (only
// from the control peer's address) and the broker's fixed-port hand-over, the 150
// reply before it, and the end of the order after it. Releasing the connection is the
// session record's own helper (ftp/session_release.h).
// Thread contract: open_data_connection and linger_data_connection run only on the
// session thread while it owns the session (an order runs); the reader-side checks run
// on the family's reader while the session is idle.
#pragma once

struct FtpSession;

// What a command that needs a data connection does with it; selects the replies and
// the clean-up of the prerequisite checks below.
enum DataUse {
    DATA_USE_LIST,      // LIST, NLST, MLSD: a refusal changes nothing
    DATA_USE_DOWNLOAD,  // RETR, RETM: a refusal also forgets the data port
    DATA_USE_UPLOAD,    // STOR, APPE, STOU, STOM
    DATA_USE_REST,      // REST with a non-zero offset
};

// Reader side, before a transfer command issues its order: a data connection has been
// prepared (PORT/EPRT port, an open passive listener, or a fixed-port registration
// the broker still holds). Otherwise replies "500 Socket not ready" ("450 Socket not
// ready" for REST, "550 Check failed" when a fixed registration vanished) after the
// clean-up of `use`, and gives false. Listings and downloads also close a transfer
// file an earlier order left open.
[[nodiscard]] bool data_connection_prepared(FtpSession& session, DataUse use);

// Reader side: false, after "426 Transfer aborted!" and the clean-up of `use`, when
// the receive area holds bytes beyond the current line (`lineBytes` long, CR LF
// included): input behind a transfer command would abort that transfer at once.
[[nodiscard]] bool no_pipelined_input(FtpSession& session, int lineBytes, DataUse use);

// Makes the data connection for the order in `session.work` (WORK_LIST, WORK_DOWNLOAD
// or WORK_UPLOAD) in the session's data mode, after the 150 reply (unless skip_150).
// true: data_fd is connected and the caller moves its data, then replies.
// false: nothing may be sent; the failure reply ("425 Connect failed", "460 Connect
// aborted!") is already out, or the session ends (a 150 that could not be sent, a
// stop request). Either way the caller just returns: the session thread finishes the
// order (removes the broker registration, clears fixed_key, resets work).
[[nodiscard]] bool open_data_connection(FtpSession& session);

// The end of every LIST, download and upload order, whatever its outcome: the fixed-port
// registration is used up (the broker entry is removed, fixed_key emptied, client_value
// cleared, and in fixed mode tls_data too). The session thread calls it before it
// resets `work`.
void finish_data_order(FtpSession& session);

// What the client did on the control connection, looked at without waiting.
enum ControlInput {
    CONTROL_QUIET,   // nothing arrived
    CONTROL_INPUT,   // bytes (or the end of the connection) wait to be read
    CONTROL_FAILED,  // the wait on the control socket failed
};
[[nodiscard]] ControlInput poll_control_input(FtpSession& session);

// Waits, bounded, until the kernel has sent what is queued on data_fd, so that a 226
// reply does not overtake the data on the client's side. `listing` selects the short
// form the listings use. Returns early on control input, an error on the socket or
// stop_thread.
void linger_data_connection(FtpSession& session, bool listing);
