/*
 * Checks a protected command's token according to Cmd_Protect. A mode of 0 or below passes
 * everything. Otherwise checkKeyState settles sessions without a ready key, and for a keyed
 * session the token must be present, match the session's class and equal the recomputed digest.
 */
#include "ftp/command_protect.h"

#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"

namespace {

// Returns 1 as a go-on signal when a key is set and protect_state is at least 1. Otherwise mode 1
// passes, while mode 2 and higher give a refusal code.
int checkKeyState(const FtpSession& session, int mode) {
    const bool hasKey = session.protect_key[0] != '\0';
    const bool keyReady = session.protect_state >= 1;
    switch (mode) {
        case 1:
            return hasKey && keyReady ? 1 : kVerifyPassUnkeyed;
        case 2:
            if (hasKey && keyReady) return 1;
            return session.backup_mode != 0 ? kVerifyBackupNoKey : kVerifyNoKey;
        default:
            return hasKey && keyReady ? 1 : kVerifyNoKeyRequired;
    }
}

}  // namespace

int verify_command(FtpSession& session, std::string_view argument, int commandClass) {
    const int mode = session.server->settings.Cmd_Protect;
    if (mode <= 0) return kVerifyPass;
    const int keyState = checkKeyState(session, mode);
    if (keyState != 1) return keyState;
    if (session.protect_token[0] == '\0') return kVerifyNoToken;
    if (commandClass != session.protect_class) return kVerifyWrongClass;
    char expected[kCommandTokenChars + 1];
    if (!commandToken(argument, session.protect_key, commandClass, session.protect_counter,
                      session.protect_server_value, expected)) {
        return kVerifyDigestFailed;
    }
    if (std::strlen(session.protect_token) != kCommandTokenChars ||
        compareNoCaseN(expected, session.protect_token, kCommandTokenChars) != 0) {
        return kVerifyMismatch;
    }
    // Advancing the counter and clearing the token make each token single-use, so sending the same
    // command again without a new token gives kVerifyNoToken.
    ++session.protect_counter;
    session.protect_token[0] = '\0';
    return kVerifyPassToken;
}
