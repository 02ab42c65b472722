/*
 * Builds the text that the SMTP client sends after DATA, and parses the server's reply lines.
 * composeMessage writes the headers (with an MD5-based proof value made by proofValue), then the
 * body with dot-stuffing and CR LF line ends, then the closing ".". All of it goes through a
 * bounded Writer into the caller's buffer, and any overflow makes the whole result -1. scanReply
 * finds the end of one complete reply in the received bytes and returns its code.
 */
#include "mail/smtp_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/digest.h"
#include "base/md5.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends with the bounds check; false once the text does not fit.
class Writer {
public:
    Writer(char* out, size_t size) : out(out), size(size) {}
    bool put(std::string_view text) {
        // One byte is kept for the terminator: with size 10 and used 5, a 4-byte text fits (the
        // NUL goes at index 9) but a 5-byte text fails. After one failure every later put does
        // nothing.
        if (failed || text.size() + used >= size) return failed = true, false;
        std::memcpy(out + used, text.data(), text.size());
        used += text.size();
        out[used] = '\0';
        return true;
    }
    bool putf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[1200];
        va_list args;
        va_start(args, format);
        const int length = vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        // Output that was cut to fit `line` counts as a failure, just like an overflow of `out`.
        if (length < 0 || static_cast<size_t>(length) >= sizeof(line)) return failed = true, false;
        return put(std::string_view(line, static_cast<size_t>(length)));
    }
    bool ok() const { return !failed; }
    size_t length() const { return used; }

private:
    char* out;
    size_t size;
    size_t used = 0;
    bool failed = false;
};

// DATA ends at a line holding a lone ".", so a body line starting with "." gets a
// second one (the receiver removes it); a bare CR or LF becomes CR LF.
void putBody(Writer& writer, std::string_view body) {
    bool lineStart = true;
    for (size_t i = 0; i < body.size() && writer.ok(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one line break, so ".x\nend" becomes "..x\r\nend\r\n".
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
            writer.put("\r\n");
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') writer.put(".");
        writer.put(std::string_view(&c, 1));
        lineStart = false;
    }
    // The last line always ends in CR LF, so the "." that ends DATA starts a line of its own.
    if (!lineStart) writer.put("\r\n");
}

}  // namespace

int scanReply(std::string_view received, ReplyScan* out) {
    size_t start = 0;
    while (start < received.size()) {
        // Lines of a multiline reply such as "250-a" are skipped; only a line with a space after
        // its three digits ends the reply, and `consumed` covers every line before it as well.
        const size_t end = received.find("\r\n", start);
        // A line without its CR LF yet means more bytes are needed.
        if (end == std::string_view::npos) return kReplyIncomplete;
        const std::string_view line = received.substr(start, end - start);
        if (line.size() < kReplyLineMin || line.size() > kReplyLineMax) return kReplyBadLine;
        if (isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) && line[3] == ' ') {
            out->lineStart = start;
            out->lineLength = line.size();
            out->consumed = end + 2;
            // For example, "354 go" gives 354.
            out->code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            return kReplyFound;
        }
        start = end + 2;
    }
    return kReplyIncomplete;
}

void proofValue(std::string_view address, std::string_view encode, int64_t seconds, uint32_t ms,
                char* out) {
    char text[400];
    const int length = snprintf(text, sizeof(text), "%.*s|%.*s|%" PRId64 "|%" PRIu32,
                                static_cast<int>(address.size()), address.data(),
                                static_cast<int>(encode.size()), encode.data(), seconds, ms);
    // snprintf returns the length it wanted, so the hashed length is clamped to what `text` holds.
    const size_t used = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof(text) - 1);
    uint8_t digest[kMd5Bytes];
    md5Of(text, used, digest);
    const std::string hex = toHexLower(digest, sizeof(digest));
    // Only the first kProofChars characters of the lowercase hex digest are kept.
    std::memcpy(out, hex.data(), kProofChars);
    out[kProofChars] = '\0';
}

bool isPrintableText(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

int composeMessage(const MessageFields& fields, std::string_view body, time_t now, uint32_t ms,
                   char* out, size_t size) {
    if (size == 0) return -1;
    out[0] = '\0';
    Writer writer(out, size);
    const auto text = [](std::string_view value) { return static_cast<int>(value.size()); };
    if (fields.from.empty()) {
        writer.put("From: <Dovra server>\r\n");
    } else {
        writer.putf("From: <%.*s>\r\n", text(fields.from), fields.from.data());
    }
    if (fields.sendTo.empty()) {
        writer.put("To: <All>\r\n");
    } else {
        writer.putf("To: <%.*s>\r\n", text(fields.sendTo), fields.sendTo.data());
    }
    char proof[kProofChars + 1];
    proofValue(fields.addressText, fields.encodeString, static_cast<int64_t>(now), ms, proof);
    writer.putf("X-dovra-ipv6: \"%.*s %s %lld %u %.*s\"\r\nX-dovra-device: 0\r\n",
                text(fields.addressText), fields.addressText.data(), proof,
                static_cast<long long>(now), ms, text(fields.portText), fields.portText.data());
    // A subject containing any byte outside printable ASCII is replaced by the default one; either
    // way the time in seconds is appended.
    const std::string_view subject = isPrintableText(fields.subject) ? fields.subject : "";
    if (subject.empty()) {
        writer.putf("Subject: Dovra server ip address email=%lld\r\n\r\n",
                    static_cast<long long>(now));
    } else {
        writer.putf("Subject: %.*s%lld\r\n\r\n", text(subject), subject.data(),
                    static_cast<long long>(now));
    }
    putBody(writer, body);
    writer.put(".\r\n");
    // The returned length leaves out the terminating NUL.
    return writer.ok() ? static_cast<int>(writer.length()) : -1;
}
