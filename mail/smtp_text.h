// The texts of one SMTP exchange that need no socket: finding the final line of a
// server reply in received bytes, and composing the mail (headers, the check value the
// receiving service verifies, the body with its lines made safe for DATA).
// Thread contract: no state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

// Outcomes of scanReply besides a found final line (which is 1).
constexpr int kReplyFound = 1;
constexpr int kReplyIncomplete = 0;  // no final line yet: read more
constexpr int kReplyBadLine = -2;    // a complete line shorter than 4 or longer than 997

// Longest reply line accepted, CR LF not counted.
constexpr size_t kReplyLineMax = 997;
constexpr size_t kReplyLineMin = 4;

struct ReplyScan {
    size_t lineStart = 0;   // offset of the final line
    size_t lineLength = 0;  // without CR LF
    size_t consumed = 0;    // bytes up to and including the final line's CR LF
    int code = 0;           // the three digits of the final line
};

// A reply is lines ending in CR LF; "ddd-" lines continue it and the first "ddd "
// line ends it. Lines of any other form are skipped. Looks only at complete lines.
[[nodiscard]] int scanReply(std::string_view received, ReplyScan* out);

// What the message's headers carry.
struct MessageFields {
    std::string_view from;
    std::string_view sendTo;
    std::string_view subject;
    std::string_view addressText;   // the primary address of the report
    std::string_view portText;      // the FTP IPv6 port in decimal
    std::string_view encodeString;  // the secret text mixed into the check value
};

constexpr size_t kProofChars = 28;
// The check value of the X-dovra-ipv6 header: the first 28 lower-case hexadecimal
// digits of MD5 over "address|encode|seconds|milliseconds". The receiving service
// recomputes it with the same text. `out` holds kProofChars + 1 bytes.
void proofValue(std::string_view address, std::string_view encode, int64_t seconds, uint32_t ms,
                char* out);

// True when every byte is printable ASCII (blank included).
[[nodiscard]] bool isPrintableText(std::string_view text);

// The whole message as sent after DATA, ending in CR LF "." CR LF: From, To,
// X-dovra-ipv6, X-dovra-device and Subject headers (defaults for empty fields; a subject
// with a byte that is not printable counts as empty), a blank line and the body with
// bare line ends made CR LF and a leading "." of a line doubled. The length, or -1
// when it does not fit in `size` bytes (a terminator included).
[[nodiscard]] int composeMessage(const MessageFields& fields, std::string_view body, time_t now,
                                 uint32_t ms, char* out, size_t size);
