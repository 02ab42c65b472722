/*
 * Computes one-shot SHA-256 and SHA-512 digests with EVP_Digest through one template sized by the
 * output array, and renders bytes as lower-case hexadecimal.
 */
#include "base/digest.h"

#include <openssl/evp.h>

namespace {

template <size_t N>
bool digestOf(const EVP_MD* md, const void* data, size_t length, std::array<uint8_t, N>* out) {
    unsigned int written = 0;
    // EVP_Digest must not see a null pointer even for an empty message.
    static constexpr uint8_t kEmpty = 0;
    const void* in = data != nullptr ? data : &kEmpty;
    // Success needs both a return of 1 and exactly N bytes written, so a digest of any other
    // length counts as failure and leaves the array zeroed.
    if (EVP_Digest(in, length, out->data(), &written, md, nullptr) == 1 && written == N) {
        return true;
    }
    out->fill(0);
    return false;
}

}  // namespace

bool sha256Of(const void* data, size_t length, Sha256Bytes* out) {
    return digestOf(EVP_sha256(), data, length, out);
}

bool sha512Of(const void* data, size_t length, Sha512Bytes* out) {
    return digestOf(EVP_sha512(), data, length, out);
}

std::string toHexLower(const void* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* in = static_cast<const uint8_t*>(bytes);
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        // The high nibble comes first: the byte 0xA7 gives "a7".
        text[2 * i] = kDigits[in[i] >> 4];
        text[2 * i + 1] = kDigits[in[i] & 15];
    }
    return text;
}
