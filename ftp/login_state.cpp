/*
 * Forwards to the server: returns its loginState member and reads or replaces its salt.
 */
#include "ftp/login_state.h"

#include "core/ZK_DovraFtpSvr.h"

LoginState& loginStateOf(ZK_DovraFtpSvr& server) { return server.loginState; }

uint64_t currentServerSalt(ZK_DovraFtpSvr& server) { return server.serverSalt(); }

void replaceServerSalt(ZK_DovraFtpSvr& server, uint64_t salt) { server.replaceSalt(salt); }
