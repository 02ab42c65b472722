// Ending a session's data side: the data TLS session, the data socket, the transfer
// file and the transfer buffer. Making data connections joins this file with the
// transfer commands.
// Thread contract: called by whichever thread owns the session (its reader while it is
// idle, its session thread while an order runs, the listener when it releases it).
#pragma once

struct FtpSession;

// Ends the data TLS session (up to 5 shutdown tries), closes data_fd and the transfer
// file, returns the transfer buffer to the server's pool and clears the buffer
// counters. Safe to call when nothing is open.
void close_data_connection(FtpSession& session);

// Shuts down and frees the control connection's TLS session, if any.
void free_control_tls(FtpSession& session);
