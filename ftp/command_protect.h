// Command protection: a client that holds the session's command key proves, for each
// protected command, that it is the party that set the key up, with a token bound to
// the command's argument, its class and a counter that advances after every use.
// The token function is pure and is shared with the client side, which must build the
// same text; verify_command is the server's check.
// Token text (hashed with SHA-512, sent as 128 lower-case hexadecimal digits):
//   kCommandTokenPrefix, argument (omitted when the command has none), protect_key,
//   then "<" class (decimal) "#" counter (lower-case hex) "#" server value (upper-case
//   hex) ">".
// Thread contract: no shared state; verify_command runs on the session's own thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/digest.h"

constexpr std::string_view kCommandTokenPrefix = "Dovra-command-token/1:";
constexpr size_t kCommandTokenChars = 128;

// Protected command classes.
constexpr int kProtectDownload = 1;  // RETR, RETM
constexpr int kProtectUpload = 2;    // STOR, APPE, STOU, STOM
constexpr int kProtectTree = 3;      // MKD, DELE, RMD, ADIR
constexpr int kProtectMap = 4;       // MAPF, MAPS, MAPX, LMPF, LMPX
constexpr int kProtectCopy = 5;      // RCPY
constexpr int kProtectSystem = 10;   // DLOG, POWR

// Writes the 128-digit token and its terminator into out (kCommandTokenChars + 1
// bytes). False only when the digest cannot be computed; out is then empty.
inline bool commandToken(std::string_view argument, std::string_view key, int commandClass,
                         uint64_t counter, uint64_t serverValue, char* out) {
    char tail[64];
    const int tailLength = snprintf(tail, sizeof(tail), "<%d#%llx#%llX>", commandClass,
                                    static_cast<unsigned long long>(counter),
                                    static_cast<unsigned long long>(serverValue));
    std::string text;
    text.reserve(kCommandTokenPrefix.size() + argument.size() + key.size() + sizeof(tail));
    text.append(kCommandTokenPrefix).append(argument).append(key);
    text.append(tail, static_cast<size_t>(tailLength));
    Sha512Bytes digest;
    out[0] = '\0';
    if (!sha512Of(text.data(), text.size(), &digest)) return false;
    const std::string hex = toHexLower(digest.data(), digest.size());
    std::memcpy(out, hex.data(), kCommandTokenChars);
    out[kCommandTokenChars] = '\0';
    return true;
}

struct FtpSession;

// Results of verify_command besides the passing 0, 3 and 100.
constexpr int kVerifyPass = 0;            // protection off
constexpr int kVerifyPassUnkeyed = 3;     // lenient mode and no key set up
constexpr int kVerifyPassToken = 100;     // the token matched
constexpr int kVerifyBackupNoKey = -2;    // strict mode in backup mode without a key
constexpr int kVerifyNoKeyRequired = -3;  // strictest mode without a key
constexpr int kVerifyNoKey = -4;          // strict mode without a key
constexpr int kVerifyNoToken = -10;
constexpr int kVerifyWrongClass = -11;
constexpr int kVerifyDigestFailed = -12;
constexpr int kVerifyMismatch = -100;

// Checks the announced token of a protected command of `commandClass` with argument
// `argument` (empty when none) against the session's key, by Cmd_Protect. On a match
// the counter advances and the token is used up. A negative result refuses the
// command: the caller closes the data connection, kills the session and replies
// "550 Command verify failed %d\r\n".
[[nodiscard]] int verify_command(FtpSession& session, std::string_view argument, int commandClass);
