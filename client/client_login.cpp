/*
 * Carries out the two client logins over a ZK_FtpClient. loginTo may first announce a client salt
 * with SHAK, then sends USER and reads the values after the bar of the 331 reply. It builds the
 * proof for the chosen method, sends it in that method's password command and wipes the line
 * afterwards. loginEnhanced sends MKEY, reads its reply, builds the enhanced proof and sends AUTL
 * with a padded argument.
 */
#include "client/client_login.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cstdio>

#include "ftp/login_proof.h"

namespace {

constexpr size_t kEnhancedArgumentMinChars = 67;  // the server refuses 66 and fewer

// Reads blank-separated numbers from a reply, one field at a time.
class ZK_FieldReader {
public:
    explicit ZK_FieldReader(std::string_view text) : rest(text) {}
    virtual ~ZK_FieldReader() = default;

    // The next field in base 16 or 10; false when it is missing or not a number.
    template <typename T>
    bool next(T* value, int base) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), *value, base);
        if (result.ec != std::errc()) return false;
        rest.remove_prefix(static_cast<size_t>(result.ptr - rest.data()));
        // A field must end at the text's end, a blank, the bar or CR. In base 10, "12ab" stops at
        // 'a' and is refused rather than read as 12.
        return rest.empty() || rest.front() == ' ' || rest.front() == '|' || rest.front() == '\r';
    }
    // Skips blanks and one expected character.
    bool skip(char c) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty() || rest.front() != c) return false;
        rest.remove_prefix(1);
        return true;
    }
    // Only CR LF may remain after the last field.
    bool atLineEnd() const { return rest == "\r\n"; }

private:
    std::string_view rest;
};

// The secret and session values for a proof over the 331 announcement.
bool proofFor(LoginMethod method, std::string_view password, const LoginAnnouncement& a,
              uint64_t clientSalt, ProofText* proof) {
    // Indexed by the LoginMethod value, so the entries must follow the enum's order: LOGIN_PASS_M1
    // (2) gives PROOF_MD5_M1, LOGIN_PAS5 (5) gives PROOF_MD5_M5 and LOGIN_PASA (7) gives
    // PROOF_SHA512. Entry 1, for the plain method, goes unused because loginTo makes no proof for
    // it.
    static constexpr ProofKind kKinds[] = {
        PROOF_SHA256, PROOF_SHA256, PROOF_MD5_M1, PROOF_MD5_M2,
        PROOF_MD5_M3, PROOF_MD5_M5, PROOF_SHA256, PROOF_SHA512,
    };
    ProofText secret;
    if (!proofSecret(password, a.accountSha256, &secret)) return false;
    const ProofValues values = {a.serial, a.serverSalt, a.nonce, clientSalt};
    const bool made = makeProof(kKinds[method], secret.view(), values, proof);
    OPENSSL_cleanse(secret.text, sizeof(secret.text));
    return made;
}

// The command that carries the password or proof of a method.
std::string passwordLine(LoginMethod method, std::string_view password, const PasaOptions& pasa,
                         std::string_view proof) {
    // The four PASS methods that carry a proof share the line after the switch; only
    // LOGIN_PASS_PLAIN sends the password itself.
    switch (method) {
        case LOGIN_PASS_PLAIN:
            return "PASS " + std::string(password);
        case LOGIN_PAS5:
            return "PAS5 " + std::string(proof);
        case LOGIN_PAS6:
            return "PAS6 " + std::string(proof);
        case LOGIN_PASA:
            return "PASA " + pasaArgument(pasa, proof);
        case LOGIN_PASS_SHA256:
        case LOGIN_PASS_M1:
        case LOGIN_PASS_M2:
        case LOGIN_PASS_M3:
            break;
    }
    return "PASS " + std::string(proof);
}

// Sends a line that holds a secret and wipes the copy.
int commandWithSecret(ZK_FtpClient& client, std::string* line, FtpReply* reply) {
    const int code = client.command(*line, reply);
    OPENSSL_cleanse(line->data(), line->size());
    return code;
}

}  // namespace

// "331 ... password|serial slot relay salt version backup sha256 mode nonce shake protect"
bool parseLoginAnnouncement(std::string_view reply, LoginAnnouncement* out) {
    const size_t bar = reply.find('|');
    if (!reply.starts_with("331 ") || bar == std::string_view::npos) return false;
    ZK_FieldReader fields(reply.substr(bar + 1));
    LoginAnnouncement a;
    int32_t sha = 0;
    // The eleven fields must come in this order. Serial, slot, relay, server salt, nonce, shake
    // and protect are hex, and the rest are decimal; && stops at the first bad field, and *out is
    // written only once all have passed.
    const bool read = fields.next(&a.serial, 16) && fields.next(&a.slot, 16) &&
                      fields.next(&a.relay, 16) && fields.next(&a.serverSalt, 16) &&
                      fields.next(&a.version, 10) && fields.next(&a.backup, 10) &&
                      fields.next(&sha, 10) && fields.next(&a.hashMode, 10) &&
                      fields.next(&a.nonce, 16) && fields.next(&a.codeShake, 16) &&
                      fields.next(&a.cmdProtect, 16) && fields.atLineEnd();
    if (!read) return false;
    a.accountSha256 = sha != 0;
    *out = a;
    return true;
}

// "status serial connect_time slot sha256 nonce shake |version"
bool parseSessionAnnouncement(std::string_view reply, SessionAnnouncement* out) {
    // There is no bar before the fields here: the status code itself is the first field, and only
    // the version follows a bar.
    ZK_FieldReader fields(reply);
    SessionAnnouncement s;
    int32_t sha = 0;
    const bool read = fields.next(&s.status, 10) && fields.next(&s.serial, 16) &&
                      fields.next(&s.connectTime, 16) && fields.next(&s.slot, 16) &&
                      fields.next(&sha, 10) && fields.next(&s.nonce, 16) &&
                      fields.next(&s.codeShake, 16) && fields.skip('|') &&
                      fields.next(&s.version, 10) && fields.atLineEnd();
    // A well-formed line with any status other than 211 or 220 is still refused.
    if (!read || (s.status != 211 && s.status != 220)) return false;
    s.accountSha256 = sha != 0;
    *out = s;
    return true;
}

std::string pasaArgument(const PasaOptions& o, std::string_view proof) {
    // 256 bytes hold far more than three 16-digit hex values and six 32-bit ones. With default
    // options the head is "0 0 0 0 0 1 0 0 0|".
    char head[256];
    snprintf(head, sizeof(head), "%llx %llx %llx %x %d %d %x %d %d|",
             static_cast<unsigned long long>(o.first), static_cast<unsigned long long>(o.second),
             static_cast<unsigned long long>(o.third), o.fourth, o.web, o.response, o.fixedMode,
             o.eighth, o.skip150);
    return std::string(head) + std::string(proof);
}

std::string enhancedLoginArgument(std::string_view user, std::string_view proof) {
    std::string argument(user);
    const size_t used = user.size() + proof.size();
    // At least one blank always separates the name and the proof. Example: a 3-character name and
    // a 44-character proof use 47 characters, so 20 blanks bring the argument to 67. At 66 used,
    // 66 + 1 reaches 67 and one blank suffices.
    const size_t blanks =
        used + 1 >= kEnhancedArgumentMinChars ? 1 : kEnhancedArgumentMinChars - used;
    argument.append(blanks, ' ');
    argument += proof;
    return argument;
}

int loginTo(ZK_FtpClient& client, const LoginRequest& request, LoginAnnouncement* announced,
            FtpReply* reply) {
    // A zero salt sends no SHAK; any SHAK reply other than 200 ends the login with that code.
    if (request.clientSalt != 0) {
        char line[40];
        snprintf(line, sizeof(line), "SHAK %llx",
                 static_cast<unsigned long long>(request.clientSalt));
        const int code = client.command(line, reply);
        if (code != 200) return code;
    }
    const int userCode = client.command("USER " + std::string(request.user), reply);
    if (userCode != 331) return userCode;
    LoginAnnouncement a;
    if (!parseLoginAnnouncement(reply->text, &a)) return kClientBadReply;
    if (announced != nullptr) *announced = a;
    ProofText proof;
    if (request.method != LOGIN_PASS_PLAIN &&
        !proofFor(request.method, request.password, a, request.clientSalt, &proof)) {
        return kClientFailed;
    }
    std::string line = passwordLine(request.method, request.password, request.pasa, proof.view());
    return commandWithSecret(client, &line, reply);
}

int loginEnhanced(ZK_FtpClient& client, std::string_view user, std::string_view password,
                  uint64_t codeServer, FtpReply* reply) {
    const int keyCode = client.command("MKEY", reply);
    // Only a negative code stops here; any other reply goes to the parser, which refuses a status
    // other than 211 or 220.
    if (keyCode < 0) return keyCode;
    SessionAnnouncement s;
    if (!parseSessionAnnouncement(reply->text, &s)) return kClientBadReply;
    ProofText secret;
    ProofText proof;
    // && skips the enhanced proof when no secret can be made, and the secret is wiped on either
    // outcome before `made` is checked.
    const bool made = proofSecret(password, s.accountSha256, &secret) &&
                      makeEnhancedProof(secret.view(), s.serial, s.connectTime, codeServer, &proof);
    OPENSSL_cleanse(secret.text, sizeof(secret.text));
    if (!made) return kClientFailed;
    return client.command("AUTL " + enhancedLoginArgument(user, proof.view()), reply);
}
