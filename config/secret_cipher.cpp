/*
 * Seals short secrets with AES-256-GCM. encipherSecret draws a random nonce, encrypts under a
 * fixed associated text, and lays out the nonce, ciphertext and tag in one buffer that
 * hexWordsEncode turns into text. decipherSecret reverses these steps and returns the plaintext
 * only after the tag verifies. startCipher holds the setup shared by both directions, and
 * parseCipherKey reads a key from hex text.
 */
#include "config/secret_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "base/hex_words.h"
#include "base/os_random.h"

namespace {

// Binds every value to this format: a value of another format or version fails its tag.
constexpr std::string_view kAssociatedText = "dovraftpsvr secret value 1";

constexpr CipherKey kBuiltInKey = {
    0x3c, 0x9e, 0x51, 0x07, 0xd4, 0x6a, 0x88, 0x2f, 0xb1, 0x45, 0xe7, 0x13, 0x70, 0xca, 0x29, 0x5d,
    0x96, 0x0b, 0xf8, 0x34, 0x6e, 0xa2, 0x1c, 0xd9, 0x47, 0x83, 0xbe, 0x05, 0x62, 0xfd, 0x1a, 0xc0,
};

using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const unsigned char* asBytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

// A usable secret is non-empty, at most kSecretMaxChars bytes long and free of NUL bytes; both
// directions apply this same rule.
bool isPasswordText(std::string_view text) {
    return !text.empty() && text.size() <= kSecretMaxChars &&
           text.find('\0') == std::string_view::npos;
}

// Starts an AES-256-GCM context for one direction with the key, nonce and associated text.
CipherCtxPtr startCipher(bool encrypt, const CipherKey& key, const uint8_t* nonce) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return ctx;
    int unused = 0;
    // Initialisation runs in two steps because the GCM nonce length has to be set after the cipher
    // is chosen and before the key and nonce are loaded. The update with a null output feeds in
    // the associated text.
    const bool ok =
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kCipherNonceBytes, nullptr) == 1 &&
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce, encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), nullptr, &unused, asBytes(kAssociatedText.data()),
                         static_cast<int>(kAssociatedText.size())) == 1;
    // If any step fails, the context is freed and an empty pointer is returned, which the callers
    // treat as failure.
    if (!ok) ctx.reset();
    return ctx;
}

}  // namespace

const CipherKey& builtInCipherKey() { return kBuiltInKey; }

// Needs exactly two hex digits per key byte, in either case. The key is written only after every
// pair has parsed, so a bad string leaves *key unchanged.
bool parseCipherKey(std::string_view hex, CipherKey* key) {
    if (hex.size() != 2 * kCipherKeyBytes) return false;
    CipherKey parsed;
    for (size_t i = 0; i < kCipherKeyBytes; ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        parsed[i] = static_cast<uint8_t>(high << 4 | low);
    }
    *key = parsed;
    return true;
}

bool encipherSecret(const CipherKey& key, std::string_view plain, std::string* text) {
    text->clear();
    if (!isPasswordText(plain)) return false;
    // The buffer is sized for the longest allowed secret. The tag goes right after a body as long
    // as the plaintext, since GCM output is as long as its input.
    uint8_t sealed[kCipherNonceBytes + kSecretMaxChars + kCipherTagBytes];
    uint8_t* const nonce = sealed;
    uint8_t* const body = sealed + kCipherNonceBytes;
    uint8_t* const tag = body + plain.size();
    // A fresh random nonce on each call means that enciphering the same password twice gives
    // different text.
    if (!osRandomBytes(nonce, kCipherNonceBytes)) return false;
    CipherCtxPtr ctx = startCipher(true, key, nonce);
    int bodyLen = 0;
    int tailLen = 0;
    if (!ctx ||
        EVP_CipherUpdate(ctx.get(), body, &bodyLen, asBytes(plain.data()),
                         static_cast<int>(plain.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), body + bodyLen, &tailLen) != 1 ||
        static_cast<size_t>(bodyLen + tailLen) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kCipherTagBytes, tag) != 1) {
        return false;
    }
    const size_t sealedLen = kCipherNonceBytes + plain.size() + kCipherTagBytes;
    char hex[kSecretMaxTextChars + 1];
    const size_t hexLen = hexWordsEncode(sealed, sealedLen, hex, sizeof hex);
    if (hexLen == 0) return false;
    text->assign(hex, hexLen);
    return true;
}

bool decipherSecret(const CipherKey& key, std::string_view text, std::string* plain) {
    plain->clear();
    // The lower bound is twice the byte count of a nonce, one body byte and a tag.
    constexpr size_t kMinTextChars = 2 * (kCipherNonceBytes + 1 + kCipherTagBytes);
    if (text.size() < kMinTextChars || text.size() > kSecretMaxTextChars) return false;
    uint8_t sealed[kSecretMaxTextChars / 2 + 1];
    const size_t sealedLen = hexWordsDecode(text.data(), text.size(), sealed, sizeof sealed);
    if (sealedLen == 0) return false;
    const size_t bodyLen = sealedLen - kCipherNonceBytes - kCipherTagBytes;
    uint8_t* const body = sealed + kCipherNonceBytes;
    uint8_t* const tag = body + bodyLen;
    char opened[kSecretMaxChars];
    int openedLen = 0;
    int tailLen = 0;
    // The decoded buffer starts with the nonce, in the layout that encipherSecret writes.
    CipherCtxPtr ctx = startCipher(false, key, sealed);
    // The tag check happens in the final step: nothing is returned before it passed.
    const bool ok =
        ctx &&
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(opened), &openedLen, body,
                         static_cast<int>(bodyLen)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kCipherTagBytes, tag) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(opened) + openedLen,
                           &tailLen) == 1;
    // A failed decryption exposes no bytes: the view stays empty unless every step, the tag check
    // included, succeeded.
    const std::string_view result(opened, ok ? static_cast<size_t>(openedLen + tailLen) : 0);
    const bool accepted = ok && isPasswordText(result);
    if (accepted) plain->assign(result);
    // The plaintext buffer is wiped on every path, success or failure, before it goes out of
    // scope.
    OPENSSL_cleanse(opened, sizeof opened);
    return accepted;
}
