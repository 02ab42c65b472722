// The server-wide state of the logins: the account lock, the login counters and the
// current server_salt as the login commands announce and check it.
// One LoginState belongs to each server object; loginStateOf finds it.
// Thread contract: `accountLock` guards the account table of the server (names,
// passwords and the run-time fields of every entry); it is a leaf, held for copying
// only, never across I/O or a digest. The counters are only reported: relaxed atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ZK_Lock.h"

class ZK_DovraFtpSvr;

struct LoginState {
    ZK_Lock accountLock;
    std::atomic<uint64_t> loginsDone[2] = {0, 0};    // per family, IPv4 first
    std::atomic<uint64_t> loginsFailed[2] = {0, 0};  // per family
    // SALT 1 replaces the salt the server drew; the replacement holds only while the
    // server's own value is still `saltBase`, so a salt the server draws later wins.
    std::atomic<uint64_t> redrawnSalt{0};
    std::atomic<uint64_t> saltBase{0};
};

LoginState& loginStateOf(ZK_DovraFtpSvr& server);

// server_salt as announced in the 331 reply and used by the MD5 proofs.
uint64_t currentServerSalt(ZK_DovraFtpSvr& server);
// Replaces server_salt (SALT 1 by an administrator).
void replaceServerSalt(ZK_DovraFtpSvr& server, uint64_t salt);
