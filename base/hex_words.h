// The hexadecimal word form of enciphered configuration values: each complete 4-byte
// group is one 32-bit word in the machine's byte order written as 8 digits, each byte
// left over as 2 digits. Text read from a file is checked digit by digit here.
// No shared state; output buffers and their capacities belong to the caller.
#pragma once

#include <cstddef>

constexpr size_t kHexWordsMaxBytes = 1000;

// Encodes 1..1,000 bytes as lower-case digits and a terminator. Returns the text length
// (2 x length); 0 when the length is outside 1..1,000 or outSize cannot hold the text
// and its terminator.
size_t hexWordsEncode(const void* data, size_t length, char* out, size_t outSize);

// The inverse. Returns the byte count (length / 2) and zero-terminates the bytes; 0 for
// an odd length, a group with a character that is not a hexadecimal digit, or an
// outSize below the byte count plus the terminator.
size_t hexWordsDecode(const char* text, size_t length, void* out, size_t outSize);
