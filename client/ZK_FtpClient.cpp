/*
 * Runs the control side of an FTP client over one socket. connectTo opens it and reads the
 * greeting, and command sends one line with sendLine and reads the answer with readReply. Incoming
 * bytes collect in a fixed buffer; readLine cuts one LF-terminated line off its front and
 * receiveMore refills it, each receive waiting at most timeoutMs. close empties the buffer
 * together with the socket, so a reconnect never sees bytes of the old connection.
 */
#include "client/ZK_FtpClient.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"

namespace {

constexpr int kSendRounds = 5;  // about six seconds for a stalled peer to take a line

// "ddd" followed by a blank, a hyphen or the end of the line; the code, or -1.
int replyCodeOf(std::string_view line) {
    // The code must be three digits in 100..599, and a fourth byte, if present, must be a blank,
    // hyphen, CR or LF: "250 OK" gives 250, while "2500" and "099 x" give -1.
    if (line.size() < 3) return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        code = code * 10 + (line[i] - '0');
    }
    if (code < 100 || code > 599) return -1;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-' && line[3] != '\r' && line[3] != '\n') {
        return -1;
    }
    return code;
}

bool opensContinuation(std::string_view line) { return line.size() > 3 && line[3] == '-'; }

// The line that ends a multi-line reply repeats the code followed by a blank.
bool closesReply(std::string_view line, std::string_view code) {
    return line.size() > 3 && line.substr(0, 3) == code && line[3] == ' ';
}

}  // namespace

int ZK_FtpClient::connectTo(bool ipv6, const char* host, uint16_t port, FtpReply* greeting) {
    // Any earlier connection is dropped first, so an instance holds one connection at a time.
    close();
    socket.reset(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
    if (!socket.isValid()) return kClientFailed;
    const int connected =
        ipv6 ? connect6(socket.get(), host, port) : connect4(socket.get(), host, port);
    if (connected != 0) {
        close();
        return kClientFailed;
    }
    const int code = readReply(greeting);
    // Only a failure closes the connection; a greeting with a 4xx or 5xx code leaves it open and
    // returns that code.
    if (code < 0) close();
    return code;
}

bool ZK_FtpClient::sendLine(std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos) return false;
    std::string whole(line);
    whole += "\r\n";
    const bool sent = sendRaw(whole);
    OPENSSL_cleanse(whole.data(), whole.size());  // the line may carry a password
    return sent;
}

bool ZK_FtpClient::sendRaw(std::string_view bytes) {
    if (!socket.isValid()) return false;
    return sendAll(socket.get(), bytes.data(), bytes.size(), kSendRounds, nullptr);
}

int ZK_FtpClient::command(std::string_view line, FtpReply* reply) {
    if (!sendLine(line)) return kClientFailed;
    return readReply(reply);
}

int ZK_FtpClient::readReply(FtpReply* reply) {
    // Each error path returns before code is set, so a failed read leaves reply->code at 0.
    reply->code = 0;
    reply->text.clear();
    std::string line;
    int result = readLine(&line);
    if (result < 0) return result;
    const int code = replyCodeOf(line);
    if (code < 0) return kClientBadReply;
    reply->text = line;
    if (opensContinuation(line)) {
        // The first line's three digits mark the end; the lines between them may hold anything,
        // other codes included.
        const std::string codeText = line.substr(0, 3);
        do {
            result = readLine(&line);
            if (result < 0) return result;
            reply->text += line;
            // The limit counts every line so far, the first one included; more than 65536 bytes is
            // refused.
            if (reply->text.size() > kClientReplyBytes) return kClientBadReply;
        } while (!closesReply(line, codeText));
    }
    reply->code = code;
    return code;
}

int ZK_FtpClient::readLine(std::string* line) {
    for (;;) {
        // A line ends at LF, and a CR before it stays in the line.
        const void* end = memchr(buffer, '\n', held);
        if (end != nullptr) {
            const size_t length = static_cast<const char*>(end) - buffer + 1;
            line->assign(buffer, length);
            // The remainder moves to the front, so the next search starts at buffer[0].
            memmove(buffer, buffer + length, held - length);
            held -= length;
            return static_cast<int>(length);
        }
        // A full buffer without an LF means a line longer than 4096 bytes, which is refused rather
        // than grown.
        if (held == sizeof(buffer)) return kClientBadReply;
        const int received = receiveMore();
        if (received < 0) return received;
    }
}

// Blocks up to the timeout for at least one byte.
int ZK_FtpClient::receiveMore() {
    if (!socket.isValid()) return kClientFailed;
    bool ready = false;
    if (!waitReadable(socket.get(), &ready, timeoutMs)) return kClientFailed;
    if (!ready) return kClientTimeout;
    // Reads into the free tail only, and held grows by what arrived.
    const int n = recvOnce(socket.get(), buffer + held, sizeof(buffer) - held, 0);
    if (n == kIoPeerClosed) return kClientClosed;
    if (n < 0) return kClientFailed;
    held += static_cast<size_t>(n);
    return n;
}

// A server that keeps talking must not hold the caller past the deadline either.
bool ZK_FtpClient::waitClosed() {
    const uint64_t deadline = monotonicMs() + static_cast<uint64_t>(timeoutMs);
    while (monotonicMs() <= deadline) {
        // Whatever still arrives is dropped by resetting held, so the buffer never fills while
        // waiting.
        held = 0;
        const int received = receiveMore();
        // A failed receive counts as closed, like an orderly close; a quiet wait means the server
        // has not closed.
        if (received == kClientClosed || received == kClientFailed) return true;
        if (received == kClientTimeout) return false;
    }
    return false;
}

void ZK_FtpClient::close() {
    socket.reset();
    held = 0;
}
