/*
 * Reads and writes the texts of the fixed data port. parseIdentLine splits an identification line
 * into index, key and ending without trusting any of them, keysEqualNoCase compares keys with
 * letter case ignored, and the format functions write the status line and log addresses into
 * caller buffers. logFormatted formats into a 1024-byte stack buffer and hands the result to the
 * given log; no function keeps state between calls.
 */
#include "broker/broker_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/text_util.h"
#include "log/ZK_Log.h"

namespace {

constexpr size_t kLogLineBytes = 1024;

// Returns -1 for any byte that is not a hexadecimal digit, so the parse loop can stop there.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds only ASCII A..Z; every other byte, including those above 0x7f, is compared as it is.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

IdentLine parseIdentLine(const char* line, size_t length) {
    IdentLine out;
    if (line == nullptr) return out;
    // Exactly eight digits: a sign, blanks or a "0x" prefix are refused, since the
    // client prints the index with "%08x" and anything else is not a client of ours.
    if (length >= kIdentIndexDigits) {
        // Eight hexadecimal digits fill exactly 32 bits, so the shift loses nothing: "0000002a"
        // gives 42.
        uint32_t value = 0;
        size_t i = 0;
        for (; i < kIdentIndexDigits; ++i) {
            const int digit = hexValue(line[i]);
            if (digit < 0) break;
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
        // The index counts only when all eight digits were read; "0000002g" gives indexParsed
        // false and index 0.
        out.indexParsed = (i == kIdentIndexDigits);
        out.index = out.indexParsed ? value : 0;
    }
    // The key bytes are copied unchecked and cut to what the line holds: a length of 20 gives 11
    // key bytes.
    if (length > kIdentKeyOffset) {
        const size_t keyBytes =
            length - kIdentKeyOffset < kBrokerKeyChars ? length - kIdentKeyOffset : kBrokerKeyChars;
        std::memcpy(out.key, line + kIdentKeyOffset, keyBytes);
        out.key[keyBytes] = '\0';
    }
    // CR LF is looked for at offsets 41 and 42 only; the separator byte at offset 8 is not
    // examined.
    out.endsInCrLf = length >= kIdentLineBytes && line[kIdentLineBytes - 2] == '\r' &&
                     line[kIdentLineBytes - 1] == '\n';
    return out;
}

bool keysEqualNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    // Reads 32 bytes through each pointer, whatever NUL bytes they contain.
    for (size_t i = 0; i < kBrokerKeyChars; ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    }
    return true;
}

void formatStatusLine(bool tls, uint16_t code, char* out) {
    // The code appears as four lowercase hex digits, so 0x1a gives "200 001a\r\n", exactly 10
    // bytes.
    std::snprintf(out, kStatusLineBytes + 1, "%d %04x\r\n", tls ? 234 : 200,
                  static_cast<unsigned>(code));
}

Ipv6Addr brokerAddr4(uint32_t addr) {
    Ipv6Addr out{};
    // The number's bytes are stored in host order, and formatBrokerAddress reads them back the
    // same way.
    std::memcpy(out.data(), &addr, sizeof(addr));
    return out;
}

void formatBrokerAddress(bool ipv6, const Ipv6Addr& addr, uint16_t port, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return;
    if (!ipv6) {
        uint32_t a = 0;
        std::memcpy(&a, addr.data(), sizeof(a));
        std::snprintf(buf, size, "[%u.%u.%u.%u]:%u", (a >> 24) & 255u, (a >> 16) & 255u,
                      (a >> 8) & 255u, a & 255u, static_cast<unsigned>(port));
        return;
    }
    char text[kAddressTextBytes];
    if (!addressToText(addr, text, sizeof(text))) (void)copyBounded(text, sizeof(text), "?", false);
    std::snprintf(buf, size, "[%s]:%u", text, static_cast<unsigned>(port));
}

void copyPrintable(const char* src, size_t length, char* out) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        // Bytes below 0x20 and DEL become spaces; bytes above 0x7f are kept.
        out[i] = (c < 0x20 || c == 0x7f) ? ' ' : src[i];
    }
    out[length] = '\0';
}

void logFormatted(ZK_Log& log, const char* format, ...) {
    char line[kLogLineBytes];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length of the whole text, so a 1500-character line is cut to 1023
    // bytes here.
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // An encoding error or an empty line writes nothing.
    if (n <= 0) return;
    const size_t length =
        static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
    (void)log.write(line, length, true, false, false);  // a log never fails its caller
}
