// The client side of the logins: reads what the server announces (the 331 reply of
// USER, the MKEY reply) and answers with a plain password or one of the proofs of
// ftp/login_proof.h, so that a proof made here is the one the server checks.
// Thread contract: no shared state; the client object belongs to the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/ZK_FtpClient.h"

// How the password is proven.
enum LoginMethod {
    LOGIN_PASS_SHA256,  // PASS with the "=_" SHA-256 proof: the default
    LOGIN_PASS_PLAIN,   // PASS with the password itself
    LOGIN_PASS_M1,      // PASS with an MD5 proof
    LOGIN_PASS_M2,
    LOGIN_PASS_M3,
    LOGIN_PAS5,  // PAS5 with the MD5 proof
    LOGIN_PAS6,  // PAS6 with the SHA-256 proof
    LOGIN_PASA,  // PASA with options and the SHA-512 proof
};

// The fields after the bar of the 331 reply, in order.
struct LoginAnnouncement {
    uint32_t serial = 0;
    uint32_t slot = 0;
    uint32_t relay = 0;
    uint64_t serverSalt = 0;
    int32_t version = 0;
    int32_t backup = 0;  // 1: the name selected backup mode
    bool accountSha256 = false;
    int32_t hashMode = 0;
    uint64_t nonce = 0;
    uint64_t codeShake = 0;
    uint32_t cmdProtect = 0;
};

// The fields of the MKEY reply.
struct SessionAnnouncement {
    int32_t status = 0;  // 211 without TLS on the family, 220 with it
    uint32_t serial = 0;
    uint64_t connectTime = 0;
    uint32_t slot = 0;
    bool accountSha256 = false;
    uint64_t nonce = 0;
    uint64_t codeShake = 0;
    int32_t version = 0;
};

// The nine option values that lead a PASA argument.
struct PasaOptions {
    uint64_t first = 0;
    uint64_t second = 0;  // the second and third are kept for data connections
    uint64_t third = 0;
    uint32_t fourth = 0;
    int32_t web = 0;       // not 0: the HTTP option
    int32_t response = 1;  // 0: replies of the fixed data port switched off
    uint32_t fixedMode = 0;
    int32_t eighth = 0;
    int32_t skip150 = 0;
};

struct LoginRequest {
    std::string_view user;
    std::string_view password;
    LoginMethod method = LOGIN_PASS_SHA256;
    uint64_t clientSalt = 0;  // not 0: announced with SHAK before USER
    PasaOptions pasa;
};

// Reads the 331 reply of USER; false when it is not one.
[[nodiscard]] bool parseLoginAnnouncement(std::string_view reply, LoginAnnouncement* out);
// Reads the MKEY reply; false when it is not one.
[[nodiscard]] bool parseSessionAnnouncement(std::string_view reply, SessionAnnouncement* out);

// The PASA argument: the options, a bar and the proof.
std::string pasaArgument(const PasaOptions& options, std::string_view proof);

// The AUTL argument: the name, the proof, and blanks between them so that the argument
// is as long as the server requires (words may be separated by any number of blanks).
std::string enhancedLoginArgument(std::string_view user, std::string_view proof);

// USER, then the password or proof of the request's method. Returns the code of the
// last reply (230 on success; the USER reply's code when that was not 331), or a
// kClient* code. *reply holds the last reply; *announced (may be null) the 331 values.
[[nodiscard]] int loginTo(ZK_FtpClient& client, const LoginRequest& request,
                          LoginAnnouncement* announced, FtpReply* reply);

// MKEY, then AUTL with the enhanced proof under the server's Code_Server. Returns the
// AUTL reply's code (231 on success) or a kClient* code.
[[nodiscard]] int loginEnhanced(ZK_FtpClient& client, std::string_view user,
                                std::string_view password, uint64_t codeServer, FtpReply* reply);
