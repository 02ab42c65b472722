// TLS on the control connection once AUTH has been accepted: the reply writer that
// send_reply uses, the command reader, the handshake step the reader runs when the
// socket of a handshaking session turns readable, and the sweep that finishes or
// times out handshakes the client left hanging.
// Thread contract: control_tls_send runs on the thread that owns the session (its
// reader, or its session thread during a work order); the others run on the family's
// reader. Every library call on tls_control_session is made under the session's
// tls_lock, so the two threads never meet inside the library.
#pragma once

#include <cstdint>
#include <string_view>

#include "ftp/FtpSession.h"

class ZK_DovraFtpSvr;

// tls_handshake once the control handshake failed (written as -1 in the log texts).
constexpr uint16_t kTlsHandshakeFailed = 65535;
// A control handshake not done this many seconds after AUTH ends the session.
constexpr int64_t kControlHandshakeSeconds = 40;

// Writes the whole text through the control TLS session. False when there is no TLS
// session or not every byte went out; the caller then ends the session.
[[nodiscard]] bool control_tls_send(FtpSession& session, std::string_view text);

// Appends what the control TLS session delivers to recv_buf (at most up to
// kRecvLimit bytes). True when bytes arrived. Sets `kill` when the session has no TLS
// session, the peer closed it, or the read or the socket failed.
[[nodiscard]] bool control_tls_receive(FtpSession& session);

// True when the control TLS session of an established session holds decrypted or
// buffered input that the socket's readiness no longer shows.
[[nodiscard]] bool control_tls_pending(FtpSession& session);

// Advances the control handshake of a session whose socket is readable (only for
// tls_handshake 1). Finishes it (kTlsHandshakeDone), leaves it waiting for the next
// readable event, or fails it and kills the session.
void tls_handshake_step(FtpSession& session);

// Run by the family's reader with its housekeeping while the family has a TLS context:
// for each session still in its control handshake, tries the handshake again, ends the
// session when its socket failed or kControlHandshakeSeconds have passed since AUTH,
// and marks the handshake failed for a session killed meanwhile, so that it is reaped.
void tls_handshake_sweep(ZK_DovraFtpSvr& server, int family);
