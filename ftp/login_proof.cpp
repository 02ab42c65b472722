/*
 * Builds each login proof by formatting the secret with session numbers into a wiped work buffer,
 * hashing it, hex-encoding the digest and marking or prefixing characters, so the two sides agree
 * only when they hold the same secret and values. makeProof produces the text, and proofMatches
 * rebuilds it on the server and compares it in constant time after lower-casing what was received.
 * proofSecret and accountSha256Value derive the secret that feeds them. The AUTL, login-key and
 * USIG functions follow the same format-then-hash path. A format that does not fit, or a digest
 * that fails, makes the whole result false.
 */
#include "ftp/login_proof.h"

#include <openssl/crypto.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/digest.h"
#include "base/md5.h"

namespace {

// The fixed texts of every proof. Clients hold the same ones (they link this file);
// each proof has its own so that one proof can never stand in for another.
constexpr const char* kAccountSaltText = "#Dovra.Account.Sha256#";
// The conversions in each format must match the argument list at its one call, in order and width:
// %.*s takes an int length and then a pointer, and %llx or %llu take unsigned long long, which is
// why 64-bit values are cast at every call.
constexpr const char* kM1First = "%08x:m1:%.*s:m1:%llx";
constexpr const char* kM1Second = "%.*s/m1/%u";
constexpr const char* kM2First = "%llu<m2>%.*s<m2>%u";
constexpr const char* kM2Second = "%llu<m2>%.*s";
constexpr const char* kM3First = "%x%.*s%x";
constexpr const char* kM3Second = "%.*s~m3~%x";
constexpr const char* kShaClientSalt256 = "%llx|cs256|";
constexpr const char* kShaClientSalt512 = "%llx|cs512|";
constexpr const char* kShaFirst256 = "S256[%X|%.*s|%llx]";
constexpr const char* kShaFirst512 = "S512[%X|%.*s|%llx]";
constexpr const char* kShaSecond256 = "%.*s<%llX>%x";
constexpr const char* kShaSecond512 = "%.*s{%llX}%x";
constexpr const char* kEnhancedText = "EFTP<%x|%llx|%llx|%.*s>";
constexpr const char* kLoginKeyText = "K<%llx|%.*s|%x>";
constexpr const char* kSignText = "USIG<%llx|%x|%llx|%x>";

// kM3Prefix goes in front of the M3 proof; the two SHA prefixes replace the first two digits of
// h2, which keeps the lengths that the header states.
constexpr char kM3Prefix[] = "5_";
constexpr char kSha256Prefix[] = "=_";
constexpr char kSha512Prefix[] = "++";

// Room for any proof text: the secret, a 128-digit digest and the numbers around them.
constexpr size_t kWorkTextBytes = 512;

// A buffer that holds secret-derived text; wiped when it goes out of scope, on every path.
class ZK_WipedText {
public:
    ZK_WipedText() = default;
    // Wipes the whole array, not only the first `length` bytes, because a longer earlier text may
    // still lie past a shorter later one in the same buffer.
    virtual ~ZK_WipedText() { OPENSSL_cleanse(text, sizeof(text)); }
    ZK_WipedText(const ZK_WipedText&) = delete;
    ZK_WipedText& operator=(const ZK_WipedText&) = delete;
    std::string_view view() const { return {text, length}; }

    // Not always NUL-terminated, since lowerInto writes no terminator, so read it through view()
    // or with its length.
    char text[kWorkTextBytes];
    size_t length = 0;
};

// snprintf into a ZK_WipedText; false when the text did not fit.
template <typename... Args>
bool formatWork(ZK_WipedText* work, const char* format, Args... args) {
    // snprintf returns the length the whole text needed; a value at or past the buffer size means
    // the text was cut, and hashing a cut text would give a proof the other side never computes.
    const int n = snprintf(work->text, sizeof(work->text), format, args...);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(work->text)) return false;
    work->length = static_cast<size_t>(n);
    return true;
}

// Appends to a ZK_WipedText already holding a prefix.
template <typename... Args>
bool appendWork(ZK_WipedText* work, const char* format, Args... args) {
    // Writes after `length`, so on a fresh buffer it behaves like formatWork; makeShaForm relies
    // on this to put the optional client salt in front.
    const size_t room = sizeof(work->text) - work->length;
    const int n = snprintf(work->text + work->length, room, format, args...);
    if (n < 0 || static_cast<size_t>(n) >= room) return false;
    work->length += static_cast<size_t>(n);
    return true;
}

// Secrets are capped at 128 bytes and digests at 128 digits, so the cast to int cannot overflow.
int lengthArg(std::string_view text) { return static_cast<int>(text.size()); }

bool isUsableSecret(std::string_view secret) {
    // %.*s stops at a NUL byte even within its precision, so a secret holding one would be hashed
    // short; such secrets are refused instead.
    return !secret.empty() && secret.size() <= kProofSecretMaxBytes &&
           secret.find('\0') == std::string_view::npos;
}

void hexInto(const uint8_t* bytes, size_t count, char* out) {
    // Writes lower-case digits, two per byte with the high nibble first and no NUL: byte 0xA7
    // becomes "a7".
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
}

void md5HexOf(std::string_view text, char out[2 * kMd5Bytes + 1]) {
    uint8_t digest[kMd5Bytes];
    md5Of(text.data(), text.size(), digest);
    hexInto(digest, kMd5Bytes, out);
    out[2 * kMd5Bytes] = '\0';
    OPENSSL_cleanse(digest, sizeof(digest));
}

template <size_t N>
bool shaHexOf(std::string_view text, char out[2 * N + 1]) {
    std::array<uint8_t, N> digest;
    bool done;
    if constexpr (N == 32) {
        done = sha256Of(text.data(), text.size(), &digest);
    } else {
        done = sha512Of(text.data(), text.size(), &digest);
    }
    hexInto(digest.data(), N, out);
    out[2 * N] = '\0';
    OPENSSL_cleanse(digest.data(), N);
    return done;
}

void setText(ProofText* out, std::string_view prefix, std::string_view body) {
    // There is no bounds check here: the longest text set is 2 + 126 = 128 characters, or a secret
    // of at most 128 bytes, and either one plus the NUL fits kProofTextBytes exactly.
    memcpy(out->text, prefix.data(), prefix.size());
    memcpy(out->text + prefix.size(), body.data(), body.size());
    out->length = prefix.size() + body.size();
    out->text[out->length] = '\0';
}

// M1 and M5: the first digest salted with the serial (or serial + 123) in hexadecimal and
// server_salt, the second with the serial in decimal; both marked at position 1.
bool makeMd5FirstForm(std::string_view secret, uint32_t firstSerial, const ProofValues& v,
                      ProofText* out) {
    ZK_WipedText work;
    char d1[33];
    if (!formatWork(&work, kM1First, firstSerial, lengthArg(secret), secret.data(),
                    static_cast<unsigned long long>(v.serverSalt))) {
        return false;
    }
    md5HexOf(work.view(), d1);
    // The second digit becomes "_" before d1 is hashed again, so the second text is salted with
    // the marked digest and not with the plain hex.
    d1[1] = '_';
    // Reuses the work buffer, because formatWork starts from the beginning and the first text is
    // no longer needed.
    if (!formatWork(&work, kM1Second, 32, d1, v.serial)) return false;
    char d2[33];
    md5HexOf(work.view(), d2);
    d2[1] = '_';
    setText(out, "", {d2, 32});
    OPENSSL_cleanse(d1, sizeof(d1));
    return true;
}

bool makeMd5SecondForm(std::string_view secret, const ProofValues& v, ProofText* out) {
    const auto salt = static_cast<unsigned long long>(v.serverSalt);
    ZK_WipedText work;
    char d1[33];
    if (!formatWork(&work, kM2First, salt, lengthArg(secret), secret.data(), v.serial)) {
        return false;
    }
    md5HexOf(work.view(), d1);
    // The mark sits at index 2, one place later than in M1, so M1 and M2 proofs of the same length
    // differ in where their "_" sits.
    d1[2] = '_';
    if (!formatWork(&work, kM2Second, salt, 32, d1)) return false;
    char d2[33];
    md5HexOf(work.view(), d2);
    d2[2] = '_';
    setText(out, "", {d2, 32});
    OPENSSL_cleanse(d1, sizeof(d1));
    return true;
}

bool makeMd5ThirdForm(std::string_view secret, const ProofValues& v, ProofText* out) {
    ZK_WipedText work;
    char d1[33];
    if (!formatWork(&work, kM3First, v.serial, lengthArg(secret), secret.data(), v.serial)) {
        return false;
    }
    md5HexOf(work.view(), d1);
    // M3 marks its first digest with "@" at index 0 and leaves the final digest unmarked, adding
    // "5_" in front to give 34 characters.
    d1[0] = '@';
    if (!formatWork(&work, kM3Second, 32, d1, v.serial)) return false;
    char d2[33];
    md5HexOf(work.view(), d2);
    setText(out, kM3Prefix, {d2, 32});
    OPENSSL_cleanse(d1, sizeof(d1));
    return true;
}

// S and X share their structure: h1 over the client salt (when given), the serial in
// upper-case hexadecimal, the secret and the nonce; h2 over hex(h1), the nonce in upper
// case and the serial. The first two digits of h2 give way to the form's marker.
template <size_t N>
bool makeShaForm(std::string_view secret, const ProofValues& v, ProofText* out) {
    constexpr bool kWide = N == 64;
    ZK_WipedText work;
    // A clientSalt of 0 adds nothing, so a client salt of zero cannot be told apart from no salt.
    if (v.clientSalt != 0 && !appendWork(&work, kWide ? kShaClientSalt512 : kShaClientSalt256,
                                         static_cast<unsigned long long>(v.clientSalt))) {
        return false;
    }
    if (!appendWork(&work, kWide ? kShaFirst512 : kShaFirst256, v.serial, lengthArg(secret),
                    secret.data(), static_cast<unsigned long long>(v.nonce))) {
        return false;
    }
    char h1[2 * N + 1];
    char h2[2 * N + 1];
    bool done = shaHexOf<N>(work.view(), h1);
    // Once a step fails the later steps are skipped, though h1 is still wiped below; the precision
    // 2*N passes exactly the 64 or 128 digits of h1.
    done = done && formatWork(&work, kWide ? kShaSecond512 : kShaSecond256, static_cast<int>(2 * N),
                              h1, static_cast<unsigned long long>(v.nonce), v.serial);
    done = done && shaHexOf<N>(work.view(), h2);
    OPENSSL_cleanse(h1, sizeof(h1));
    if (!done) return false;
    // Skipping two digits of h2 lets the two-character marker keep the length: 2 + 62 = 64 for
    // SHA-256 and 2 + 126 = 128 for SHA-512.
    setText(out, kWide ? kSha512Prefix : kSha256Prefix, {h2 + 2, 2 * N - 2});
    return true;
}

// Lower-cases ASCII letters only: the digits of a proof, never its markers.
void lowerInto(std::string_view in, char* out) {
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// Equal length and equal bytes after lower-casing `received`; constant time in the bytes.
bool equalLowered(std::string_view expected, std::string_view received) {
    // Length is tested first, so timing can show only the length, and the 512 limit keeps
    // lowerInto within its buffer. Only `received` is lowered, because every expected text is
    // lower-case hex plus markers that contain no letters.
    if (expected.size() != received.size() || received.size() > kWorkTextBytes) return false;
    ZK_WipedText lowered;
    lowerInto(received, lowered.text);
    return CRYPTO_memcmp(expected.data(), lowered.text, expected.size()) == 0;
}

bool sha256Halves(std::string_view secret, uint32_t serial, uint64_t connectTime,
                  uint64_t codeServer, uint64_t halves[2]) {
    ZK_WipedText work;
    if (!formatWork(&work, kEnhancedText, serial, static_cast<unsigned long long>(connectTime),
                    static_cast<unsigned long long>(codeServer), lengthArg(secret),
                    secret.data())) {
        return false;
    }
    Sha256Bytes digest;
    const bool done = sha256Of(work.text, work.length, &digest);
    for (int half = 0; half < 2; ++half) {
        uint64_t value = 0;
        // Read big-endian: digest bytes 01 02 … 08 give halves[0] = 0x0102030405060708. Only the
        // first 16 of the 32 digest bytes are used.
        for (int i = 0; i < 8; ++i) value = (value << 8) | digest[half * 8 + i];
        halves[half] = value;
    }
    OPENSSL_cleanse(digest.data(), digest.size());
    return done;
}

}  // namespace

bool accountSha256Value(std::string_view password, ProofText* out) {
    if (!isUsableSecret(password)) return false;
    ZK_WipedText work;
    // The password comes first, followed by the fixed salt text.
    if (!formatWork(&work, "%.*s%s", lengthArg(password), password.data(), kAccountSaltText)) {
        return false;
    }
    char hex[65];
    if (!shaHexOf<32>(work.view(), hex)) return false;
    setText(out, "", {hex, 64});
    return true;
}

bool proofSecret(std::string_view password, bool accountSha256, ProofText* out) {
    if (accountSha256) return accountSha256Value(password, out);
    if (!isUsableSecret(password)) return false;
    // Without Account_Sha256 the secret is the password itself, at most 128 bytes, copied into
    // out.
    setText(out, "", password);
    return true;
}

bool makeProof(ProofKind kind, std::string_view secret, const ProofValues& values, ProofText* out) {
    if (!isUsableSecret(secret)) return false;
    switch (kind) {
        case PROOF_MD5_M1:
            return makeMd5FirstForm(secret, values.serial, values, out);
        case PROOF_MD5_M2:
            return makeMd5SecondForm(secret, values, out);
        case PROOF_MD5_M3:
            return makeMd5ThirdForm(secret, values, out);
        case PROOF_MD5_M5:
            // M5 is M1 with serial + 123 in its first text only; the sum wraps modulo 2^32 for
            // serials near the top.
            return makeMd5FirstForm(secret, values.serial + kPas5SerialOffset, values, out);
        case PROOF_SHA256:
            return makeShaForm<32>(secret, values, out);
        case PROOF_SHA512:
            return makeShaForm<64>(secret, values, out);
    }
    // Reached only for a kind outside the enumeration.
    return false;
}

bool proofMatches(ProofKind kind, std::string_view secret, const ProofValues& values,
                  std::string_view received) {
    ProofText expected;
    if (!makeProof(kind, secret, values, &expected)) return false;
    const bool match = equalLowered(expected.view(), received);
    OPENSSL_cleanse(expected.text, sizeof(expected.text));
    return match;
}

bool plainPasswordMatches(std::string_view stored, bool accountSha256, std::string_view received) {
    if (!accountSha256) {
        // An empty stored password matches nothing, not even an empty one; the length test comes
        // before the constant-time compare, so only the length can show in timing.
        return !stored.empty() && stored.size() == received.size() &&
               CRYPTO_memcmp(stored.data(), received.data(), stored.size()) == 0;
    }
    // The stored value must be the 64-digit text. It is passed to equalLowered as `received`, so
    // stored upper-case digits still match.
    if (stored.size() != kAccountSha256Chars) return false;
    ProofText value;
    if (!accountSha256Value(received, &value)) return false;
    const bool match = equalLowered(value.view(), stored);
    OPENSSL_cleanse(value.text, sizeof(value.text));
    return match;
}

bool makeEnhancedProof(std::string_view secret, uint32_t serial, uint64_t connectTime,
                       uint64_t codeServer, ProofText* out) {
    uint64_t halves[2];
    if (!isUsableSecret(secret) || !sha256Halves(secret, serial, connectTime, codeServer, halves)) {
        return false;
    }
    // %016llx pads each half to 16 lower-case digits, so the text is always 32 characters even
    // when a half has leading zeros.
    snprintf(out->text, sizeof(out->text), "%016llx%016llx",
             static_cast<unsigned long long>(halves[0]),
             static_cast<unsigned long long>(halves[1]));
    out->length = kEnhancedProofChars;
    return true;
}

bool parseEnhancedProof(std::string_view text, uint64_t halves[2]) {
    if (text.size() != kEnhancedProofChars) return false;
    for (int half = 0; half < 2; ++half) {
        const char* first = text.data() + half * 16;
        const char* last = first + 16;
        uint64_t value = 0;
        // from_chars in base 16 accepts either letter case but no sign and no "0x"; requiring ptr
        // == last rejects any other character among the 16, and 16 digits always fit in 64 bits.
        const auto result = std::from_chars(first, last, value, 16);
        if (result.ec != std::errc() || result.ptr != last) return false;
        halves[half] = value;
    }
    return true;
}

bool enhancedProofMatches(std::string_view secret, uint32_t serial, uint64_t connectTime,
                          uint64_t codeServer, const uint64_t halves[2]) {
    uint64_t expected[2];
    if (!isUsableSecret(secret) ||
        !sha256Halves(secret, serial, connectTime, codeServer, expected)) {
        return false;
    }
    // Compares all 16 bytes of both halves at once, in constant time.
    const bool match = CRYPTO_memcmp(expected, halves, sizeof(expected)) == 0;
    OPENSSL_cleanse(expected, sizeof(expected));
    return match;
}

bool makeLoginKey(std::string_view stored, bool accountSha256, uint64_t nonce, uint32_t serial,
                  ProofText* out) {
    ProofText k1;
    // A stored Account_Sha256 value of 64 characters is used as k1 after lower-casing. Any other
    // stored text, including one of another length with accountSha256 on, is turned into k1 by
    // accountSha256Value.
    if (accountSha256 && stored.size() == kAccountSha256Chars) {
        lowerInto(stored, k1.text);
        k1.length = stored.size();
    } else if (!accountSha256Value(stored, &k1)) {
        return false;
    }
    ZK_WipedText work;
    const bool formatted = formatWork(&work, kLoginKeyText, static_cast<unsigned long long>(nonce),
                                      lengthArg(k1.view()), k1.text, serial);
    // k1 is wiped straight after formatting, so it is gone on the failure path as well as before
    // the digest.
    OPENSSL_cleanse(k1.text, sizeof(k1.text));
    char hex[65];
    if (!formatted || !shaHexOf<32>(work.view(), hex)) return false;
    // Keeps the first 36 of the 64 digits.
    setText(out, "", {hex, kLoginKeyChars});
    return true;
}

bool signAnswer(uint64_t a, uint32_t b, uint64_t codeSign, uint32_t salt, uint32_t* answer) {
    ZK_WipedText work;
    Sha256Bytes digest;
    if (!formatWork(&work, kSignText, static_cast<unsigned long long>(a), b,
                    static_cast<unsigned long long>(codeSign), salt) ||
        !sha256Of(work.text, work.length, &digest)) {
        return false;
    }
    *answer = (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) |
              (uint32_t{digest[2]} << 8) | digest[3];
    return true;
}
