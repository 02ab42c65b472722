// The FTP control readers, one per address family: read the control connection of
// every idle session of the family, run the command processor on what arrived, and
// every 120 ms move killed sessions towards closing and kill idle ones.
// Thread contract: entries for startDetachedThread with the family's ThreadControl;
// they leave when its stopRequest is set (stop closes the wake-up they sleep on).
#pragma once

#include <ctime>

class ZK_DovraFtpSvr;

void ftpReaderMainIpv4(void* control);
void ftpReaderMainIpv6(void* control);

// Moves killed sessions of the family to SESSION_CLOSING and tells their threads to
// stop. Returns the number moved.
int mark_closing_sessions(ZK_DovraFtpSvr& server, int family);

// Kills the family's sessions that waited too long for a login (Timeout_Login) or sat
// idle after one (Timeout_Noop; with Send421_OnTimeout they get "421 timeout\r\n"
// first), and those whose receive area is full. `now` in seconds since the epoch.
void check_session_timeouts(ZK_DovraFtpSvr& server, int family, time_t now);
