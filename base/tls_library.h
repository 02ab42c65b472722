// One-time initialisation of the TLS library for the whole process.
#pragma once

// Loads the error strings, ciphers and digests. True on success.
[[nodiscard]] bool initTlsLibrary();
