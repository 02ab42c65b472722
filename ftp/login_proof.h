// The login proofs of the dialect, computed the same way by the server, which checks
// them, and by the client library, which makes them: the MD5 proofs of PASS and PAS5,
// the SHA-256 proof of PASS ("=_" form) and PAS6, the SHA-512 proof of PASA, the
// enhanced proof of AUTL, the USIG answer, the session login key and the Account_Sha256
// value of a password. The fixed texts that salt each proof are defined once, in the
// source file; changing one breaks every client, so they never change.
// Pure functions: no server, no session, no I/O, nothing logged. A "secret" is what the
// server stores for the account: the password itself, or with Account_Sha256 its
// accountSha256Value. Intermediate texts that hold a secret are wiped before return.
// Thread contract: no shared state; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t kProofSecretMaxBytes = 128;  // the longest stored password
constexpr size_t kAccountSha256Chars = 64;    // lower-case hexadecimal SHA-256
constexpr size_t kLoginKeyChars = 36;         // the part of a SHA-256 text kept as key
constexpr size_t kMd5ProofChars = 32;         // M1, M2 and M5
constexpr size_t kMd5PassProofChars = 34;     // M3: "5_" and 32 digits
constexpr size_t kSha256ProofChars = 64;      // S: "=_" and 62 digits
constexpr size_t kSha512ProofChars = 128;     // X: "++" and 126 digits
constexpr size_t kEnhancedProofChars = 32;    // E: two 64-bit values in hexadecimal
constexpr size_t kProofTextBytes = 129;       // room for the longest text and its NUL
constexpr uint32_t kPas5SerialOffset = 123;   // M5 puts serial + this in its first text

// The proof forms. Each names the check the server runs on it.
enum ProofKind {
    PROOF_MD5_M1,  // PASS, 32 characters, "_" second
    PROOF_MD5_M2,  // PASS, 32 characters, "_" third
    PROOF_MD5_M3,  // PASS, 34 characters starting "5_"
    PROOF_MD5_M5,  // PAS5, 32 characters, "_" second
    PROOF_SHA256,  // PASS "=_" form and PAS6, 64 characters
    PROOF_SHA512,  // PASA, 128 characters starting "++"
};

// What a session announces (331, MKEY) and what the client adds (SHAK, MKEY, URND).
struct ProofValues {
    uint32_t serial = 0;      // the session serial
    uint64_t serverSalt = 0;  // server_salt of the 331 reply (M1, M2, M5)
    uint64_t nonce = 0;       // the session nonce of the 331 reply (S, X)
    uint64_t clientSalt = 0;  // 0: none; mixed into S and X only
};

// A proof or key as text, NUL-terminated.
struct ProofText {
    char text[kProofTextBytes] = {};
    size_t length = 0;
    std::string_view view() const { return {text, length}; }
};

// The value of Pass_Word256 for a password: SHA-256 of the password and a fixed salt
// text, 64 lower-case digits. False for an empty or over-long password, or a failed
// digest.
[[nodiscard]] bool accountSha256Value(std::string_view password, ProofText* out);

// The secret a client proves for `password`: the password itself, or its
// accountSha256Value when the server announced Account_Sha256.
[[nodiscard]] bool proofSecret(std::string_view password, bool accountSha256, ProofText* out);

// Client side: the proof of `kind` for the secret and the session values. False for an
// empty or over-long secret or a failed digest.
[[nodiscard]] bool makeProof(ProofKind kind, std::string_view secret, const ProofValues& values,
                             ProofText* out);

// Server side: true when `received` is the proof of `kind` for the secret. Letter case
// of the digits does not matter; the comparison takes constant time for a given length.
[[nodiscard]] bool proofMatches(ProofKind kind, std::string_view secret, const ProofValues& values,
                                std::string_view received);

// The plain PASS check: with `accountSha256` off the password must equal the stored one
// byte for byte; with it on, its accountSha256Value must equal the stored value
// (64 digits, either case). Constant time for a given length.
[[nodiscard]] bool plainPasswordMatches(std::string_view stored, bool accountSha256,
                                        std::string_view received);

// AUTL: a 128-bit value mixed from the secret, the serial, the session's connect time
// and Code_Server, written as 32 lower-case digits.
[[nodiscard]] bool makeEnhancedProof(std::string_view secret, uint32_t serial, uint64_t connectTime,
                                     uint64_t codeServer, ProofText* out);
// Reads exactly 32 hexadecimal digits as two 64-bit values.
[[nodiscard]] bool parseEnhancedProof(std::string_view text, uint64_t halves[2]);
// Both halves must equal those of the expected value.
[[nodiscard]] bool enhancedProofMatches(std::string_view secret, uint32_t serial,
                                        uint64_t connectTime, uint64_t codeServer,
                                        const uint64_t halves[2]);

// The session login key: the first 36 digits of a SHA-256 over the nonce, k1 and the
// serial, where k1 is the stored value itself when it is an Account_Sha256 value of 64
// characters, else the accountSha256Value of the stored password.
[[nodiscard]] bool makeLoginKey(std::string_view stored, bool accountSha256, uint64_t nonce,
                                uint32_t serial, ProofText* out);

// USIG: the 32-bit answer to a client's values a and b under Code_Sign and the
// server's salt. The client repeats the computation with the salt of the reply.
// False only when the digest fails.
[[nodiscard]] bool signAnswer(uint64_t a, uint32_t b, uint64_t codeSign, uint32_t salt,
                              uint32_t* answer);
