#include "ftp/login_state.h"

#include "core/ZK_DovraFtpSvr.h"

// The process serves with one server object, so one state serves it. Tests that run
// servers one after another meet the same counters; the salt follows each server's
// own draw (see saltBase).
LoginState& loginStateOf(ZK_DovraFtpSvr& server) {
    (void)server;
    static LoginState state;
    return state;
}

uint64_t currentServerSalt(ZK_DovraFtpSvr& server) {
    const uint64_t drawn = server.serverSalt();
    LoginState& state = loginStateOf(server);
    const uint64_t redrawn = state.redrawnSalt.load(std::memory_order_acquire);
    if (redrawn != 0 && state.saltBase.load(std::memory_order_acquire) == drawn) return redrawn;
    return drawn;
}

void replaceServerSalt(ZK_DovraFtpSvr& server, uint64_t salt) {
    LoginState& state = loginStateOf(server);
    state.saltBase.store(server.serverSalt(), std::memory_order_release);
    state.redrawnSalt.store(salt, std::memory_order_release);
}
