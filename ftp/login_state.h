// The server-wide state of the logins: the account lock and the login counters.
// One LoginState is a member of each server object; loginStateOf finds it.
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
};

LoginState& loginStateOf(ZK_DovraFtpSvr& server);

// server_salt as announced in the 331 reply and used by the MD5 proofs.
uint64_t currentServerSalt(ZK_DovraFtpSvr& server);
// Replaces server_salt (SALT 1 by an administrator).
void replaceServerSalt(ZK_DovraFtpSvr& server, uint64_t salt);
