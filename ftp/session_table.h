// The life cycle of FTP session slots: drawing serials and nonces, waking a slot's
// session thread, reaping finished sessions, releasing a slot, and the slot work of
// the service stop. The listener fills slots (ftp_listener.h); the reader and the
// session thread move them towards closing.
// Thread contract: release_session and reap_sessions run on the family's listener, or
// on the main thread at stop once the listeners have ended. The rest may run anywhere.
#pragma once

#include <cstdint>
#include <ctime>

#include "ftp/FtpSession.h"

class ZK_DovraFtpSvr;
struct Settings;

// Slots 0 .. usableSlots()-1 of each table are ever used: User_Max, at most 63.
int usableSlots(const Settings& settings);
inline bool inTlsHandshake(const FtpSession& session) {
    const uint16_t handshake = session.tls_handshake.load(std::memory_order_acquire);
    return handshake != 0 && handshake < kTlsHandshakeDone;
}

// True when a session that has not logged in has used up its login time, counted from
// its admission: AUTH, its handshake and commands do not extend it.
bool loginTimeIsUp(const FtpSession& session, const Settings& settings, time_t now);

// A new serial for the slot: never below kFirstSerial, never the current one.
uint32_t drawSerial(ZK_DovraFtpSvr& server, const FtpSession& session);
// A new 64-bit login nonce from the clock, a server-wide counter, slot and family.
uint64_t drawNonce(ZK_DovraFtpSvr& server, const FtpSession& session);

// Sends `type` without waiting to a queue; one retry after a yield. False when both
// sends failed or there is no queue.
bool sendSessionMessage(int queueId, long type);

// Wakes the family's reader, whether it waits on its wait object or polls sockets.
void wakeReader(ZK_DovraFtpSvr& server, int family);

// Returns the slot to SESSION_FREE: stops the session's use of its thread, closes its
// descriptors, TLS sessions and file, returns its buffer, clears it, draws a new
// serial and flushes its memory log. False (slot untouched beyond kill and
// stop_thread) when the session thread did not let go of the slot within 5 s;
// the next reap tries again.
bool release_session(FtpSession& session);

// Releases the closing slots of a family whose session thread has finished; wakes
// those whose thread still runs. Returns the number released; *inUse gets the number
// of slots in use.
int reap_sessions(ZK_DovraFtpSvr& server, int family, int* inUse);

// Service stop: raise every slot's stop flags and wake its thread, serving or pooled.
void requestSessionStops(ZK_DovraFtpSvr& server);
// Service stop: returns once no slot of either table has a session thread alive,
// repeating the wake-ups while it waits.
void waitForSessionThreads(ZK_DovraFtpSvr& server);
// Service stop, after the threads are gone: release every slot of both tables.
void releaseAllSessions(ZK_DovraFtpSvr& server);
