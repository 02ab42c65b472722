// Bytes from the kernel's random source, for seeds, salts and keys that must not be
// guessable from the clock or the process id.
// No shared state; callable from any thread. May block briefly on the file fallback.
#pragma once

#include <cstddef>

// Fills n bytes from getrandom (without waiting for the entropy pool at early boot),
// else from /dev/urandom. False when neither gave all n bytes; the buffer content is
// then unspecified.
[[nodiscard]] bool osRandomBytes(void* out, size_t n);
