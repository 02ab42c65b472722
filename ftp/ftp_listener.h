// The FTP listeners, one per address family: accept control connections, admit them
// by network type and firewall, fill a free slot, greet the peer and hand the slot to
// its session thread; between bursts they reap finished sessions. The IPv4 listener
// (or the IPv6 one when IPv4 is off) also runs the server's periodic housekeeping.
// Thread contract: entries for startDetachedThread with the family's ThreadControl;
// they leave when its stopRequest is set (stop also shuts the listening socket down).
#pragma once

#include <cstdint>

class ZK_DovraFtpSvr;
struct FtpSession;

void ftpListenerMainIpv4(void* control);
void ftpListenerMainIpv6(void* control);

// The admission rule of Nettype_Ipv4 / Nettype_Ipv6 for a peer of address class
// `addressClass` (0 or below: private or loopback).
bool networkTypeAdmits(int nettype, int addressClass);

// How long the listener may go without reaping, in ms, for reaping pressure P.
uint32_t reapIntervalMs(int pressure);
