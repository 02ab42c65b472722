// One-shot SHA-256 and SHA-512 through OpenSSL (login proofs, command protection) and
// the lower-case hexadecimal form in which those values travel.
// No shared state; callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Bytes = std::array<uint8_t, 32>;
using Sha512Bytes = std::array<uint8_t, 64>;

// False only when the crypto library cannot compute the digest; *out is then zeroed.
[[nodiscard]] bool sha256Of(const void* data, size_t length, Sha256Bytes* out);
[[nodiscard]] bool sha512Of(const void* data, size_t length, Sha512Bytes* out);

// Two lower-case digits per byte.
std::string toHexLower(const void* bytes, size_t length);
