// The texts of the fixed data port: the identification line a client sends after it
// connects, the status line the broker may answer with, the address form of the log
// lines, and the one way broker code writes a formatted log line.
// Pure functions over caller buffers, except logFormatted, which appends to a log.
// Thread contract: no shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/socket_address.h"

class ZK_Log;

// Identification line, exactly 43 bytes:
//   offset  0, 8 bytes: FTP session index as 8 hexadecimal digits ("%08x")
//   offset  8, 1 byte:  a space
//   offset  9, 32 bytes: the key the FTP command handed out, letter case ignored
//   offset 41, 2 bytes: CR LF
constexpr size_t kIdentLineBytes = 43;
constexpr size_t kIdentIndexDigits = 8;
constexpr size_t kIdentKeyOffset = 9;
constexpr size_t kBrokerKeyChars = 32;
// Status line "200 %04x\r\n" (plain) or "234 %04x\r\n" (TLS follows), with the code
// the session registered.
constexpr size_t kStatusLineBytes = 10;
// Room for any address text of the log lines, "[<address>]:<port>" with terminator.
constexpr size_t kBrokerAddressTextBytes = kAddressTextBytes + 8;

// What a received identification line says. Nothing in it is trusted yet: the caller
// still checks the index range and compares the key against its wait entry.
struct IdentLine {
    bool endsInCrLf = false;
    bool indexParsed = false;  // the first eight bytes are hexadecimal digits
    uint32_t index = 0;
    char key[kBrokerKeyChars + 1] = {};  // the 32 raw bytes, terminated
};

// Reads the first `length` bytes of `line`, which should be kIdentLineBytes. A shorter
// line parses as far as its bytes go.
IdentLine parseIdentLine(const char* line, size_t length);

// True when the first 32 bytes of a and b are equal apart from ASCII letter case.
bool keysEqualNoCase(const char* a, const char* b);

// Writes the status line and its terminator into out (kStatusLineBytes + 1 bytes).
void formatStatusLine(bool tls, uint16_t code, char* out);

// The 16-byte address form the broker keeps: IPv4 as its host-order number in the
// first four bytes, the rest zero; IPv6 as the address itself.
Ipv6Addr brokerAddr4(uint32_t addr);

// "[%u.%u.%u.%u]:%u" (most significant byte first) or "[<IPv6 text>]:%u".
void formatBrokerAddress(bool ipv6, const Ipv6Addr& addr, uint16_t port, char* buf, size_t size);

// Copies `length` bytes into out (length + 1 bytes) with every control byte shown as a
// space, so a hostile line can neither break a log line nor cut it short.
void copyPrintable(const char* src, size_t length, char* out);

// Formats one log line and appends it with the time stamp. Lines longer than 1 KiB
// are cut; the broker's lines are far shorter.
void logFormatted(ZK_Log& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
