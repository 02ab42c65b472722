// The session record's own release helpers: ending the data connection and the control
// connection's TLS session. Every path that lets go of a session's descriptors, TLS
// sessions, transfer file or pooled buffer goes through these, so nothing is released
// twice or left behind.
// Thread contract: called by whichever thread owns the session (its reader while it is
// idle, its session thread while an order runs, the listener when it releases the
// slot); free_control_tls takes the session's tls_lock itself.
#pragma once

struct FtpSession;

// Ends the data TLS session (up to 5 shutdown tries), closes data_fd and the transfer
// file, returns the transfer buffer to the server's pool and clears the buffer
// counters. Safe to call when nothing is open.
void close_data_connection(FtpSession& session);

// Shuts down and frees the control connection's TLS session, if any.
void free_control_tls(FtpSession& session);

// Takes the session's last ordinary map (`session_map`) out of the HTTP map table and
// empties the field. Nothing happens when the field is empty; a map that has expired
// meanwhile is simply not found.
void remove_session_map(FtpSession& session);
