/*
 * Sends one mail per send_mail call, in a fixed order of steps. First it composes the whole
 * message into a heap buffer, checks the settings (building the TLS context when needed) and
 * starts a non-blocking connect. It then runs the optional TLS handshake and the SMTP dialogue:
 * greeting, EHLO, AUTH LOGIN, MAIL FROM, RCPT TO, DATA, the message and QUIT. Every failure goes
 * through fail, which records the code and closes everything, so each step only returns false and
 * its caller passes that on. Every wait is cut into short slices that recheck the stop flag and a
 * per-phase deadline. Reply bytes collect in `reply` and `received`, and readReply takes one
 * complete reply off the front, keeping the rest for the next one.
 */
#include "mail/ZK_SmtpClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/ZK_Base64.h"
#include "base/clock.h"
#include "base/socket_address.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/text_util.h"
#include "base/tls_client.h"
#include "base/tls_io.h"
#include "config/Settings.h"
#include "mail/smtp_text.h"

namespace {

// The connect wait slice: the stop flag and the deadline are checked at least this often while
// connecting.
constexpr uint32_t kConnectStepMs = 200;
constexpr uint32_t kIoStepMs = 100;
constexpr int kSendBufferBytes = 16384;
constexpr int kRecvBufferBytes = 8192;
// Holds a command line such as "RCPT TO:<...>\r\n"; the address fields are under 255 bytes, so
// these lines fit.
constexpr size_t kCommandBytes = 600;

bool inRange(int code, int low, int high) { return code >= low && code <= high; }

// Milliseconds left before `deadline` (monotonic), never more than one step.
uint32_t stepUntil(uint64_t deadline, uint32_t step) {
    // For example, with 150 ms left and a step of 200 this gives 150; once the deadline has passed
    // it gives 0, which callers treat as a timeout.
    const uint64_t now = monotonicMs();
    if (now >= deadline) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(step, deadline - now));
}

void copyField(char* out, size_t size, const char* value) {
    // When copyBounded reports a nonzero result the field is left empty, so checkFields sees it as
    // unset and does not use a shortened value.
    if (copyBounded(out, size, value, true) != 0) out[0] = '\0';  // a cut value is wrong
}

}  // namespace

void ZK_SmtpClient::configure(const Settings& settings) {
    ipv6 = settings.Ipv6_Sendmail;
    tls = settings.Tls_Sendmail;
    enabled = settings.Enable_Sendmail;
    verify_peer = settings.Cert_Verify;
    allow_plain_login = settings.Mail_PlainLogin;
    port = settings.Server_port;
    interval = settings.Timer_Seconds;
    copyField(username, sizeof(username), settings.Mail_username);
    copyField(password, sizeof(password), settings.Mail_password);
    copyField(send_to, sizeof(send_to), settings.Mail_sendto);
    copyField(from, sizeof(from), settings.Mail_from);
    copyField(cc, sizeof(cc), settings.Mail_cc);
    copyField(cc1, sizeof(cc1), settings.Mail_cc1);
    copyField(cc2, sizeof(cc2), settings.Mail_cc2);
    copyField(subject, sizeof(subject), settings.Mail_subject);
    copyField(server, sizeof(server), settings.Server_addr);
    copyField(encode_string, sizeof(encode_string), settings.Encode_string);
    copyField(ca_file, sizeof(ca_file), settings.Mail_CaFile);
    // The defaults are restored on each call, so an earlier setting does not stay; a positive
    // Mail_TimeoutSeconds of 30 sets all four phases to 30000 ms.
    timeouts = SmtpTimeouts{};
    if (settings.Mail_TimeoutSeconds > 0) {
        const uint32_t cap = static_cast<uint32_t>(settings.Mail_TimeoutSeconds) * 1000;
        timeouts = SmtpTimeouts{cap, cap, cap, cap};
    }
}

// Every failure path ends here, so the socket, the TLS session and the message buffer are released
// before false reaches the caller.
bool ZK_SmtpClient::fail(int code) {
    error = code;
    close();
    return false;
}

bool ZK_SmtpClient::stopping() const {
    // With no stop flag set, the waits end only by their deadlines.
    return stop_flag != nullptr && stop_flag->load(std::memory_order_acquire);
}

bool ZK_SmtpClient::send_mail(std::string_view body) {
    // Closing first drops any socket, session or buffered reply bytes left by an earlier call, so
    // they cannot mix into this one.
    close();
    error = 0;
    last_line[0] = '\0';
    verify_failure = "";
    start_time = nowSeconds();
    last_activity = start_time;
    if (body.size() > kSmtpBodyMax) return fail(kSmtpBodyTooLong);
    // nothrow turns a failed allocation into kSmtpNoMemory instead of an exception.
    message.reset(new (std::nothrow) char[kSmtpMessageBytes]);
    if (!message) return fail(kSmtpNoMemory);
    // address_text and port_text must already be filled by the caller; they go into the message
    // headers.
    const MessageFields fields{from, send_to, subject, address_text, port_text, encode_string};
    const int length =
        composeMessage(fields, body, start_time, nowMs32(), message.get(), kSmtpMessageBytes);
    // A negative length means the composed message did not fit kSmtpMessageBytes; it is reported
    // as a body that is too long.
    if (length < 0) return fail(kSmtpBodyTooLong);
    messageLength = static_cast<size_t>(length);
    // The settings are checked, and the TLS context built, before any socket exists, so a bad
    // setting costs no connection.
    if (!checkFields() || !connectServer() || !waitConnected()) return false;
    if (tls && !startTls()) return false;
    if (!runDialogue()) return false;
    // Closing on success also wipes and frees the message buffer.
    close();
    return true;
}

bool ZK_SmtpClient::checkFields() {
    if (from[0] == '\0') return fail(kSmtpNoFrom);
    if (username[0] == '\0') return fail(kSmtpNoUser);
    if (password[0] == '\0') return fail(kSmtpNoPassword);
    if (send_to[0] == '\0') return fail(kSmtpNoRecipient);
    if (port == 0) return fail(kSmtpNoPort);
    if (server[0] == '\0') return fail(kSmtpNoServer);
    // Checked before any byte goes out, so a refused setting costs no connection.
    if (!tls && !allow_plain_login) return fail(kSmtpPlainLoginRefused);
    if (tls) {
        // Building the TLS context here makes an unreadable CA file fail before any connection is
        // made.
        const int made = tlsContext.create(TlsClientOptions{verify_peer, ca_file});
        if (made == kTlsClientBadCaFile) return fail(kSmtpTlsCaFile);
        if (made != 0) return fail(kSmtpTlsSetup);
    }
    return true;
}

// Resolves the server in the chosen family and starts a non-blocking connect.
bool ZK_SmtpClient::connectServer() {
    uint32_t address4 = 0;
    Ipv6Addr address6{};
    const int found = resolveFamily(server, &address4, &address6, port, !ipv6);
    // Each family's check fails the call when the resolver gives no usable address of the family
    // asked for.
    if (ipv6 && (found < 0 || (found & kResolveIpv6) == 0 || found == kResolveIpv4)) {
        return fail(kSmtpResolve6);
    }
    if (!ipv6 && (found < 0 || found == kResolveNone || found == kResolveIpv6)) {
        return fail(kSmtpResolve4);
    }
    fd = ipv6 ? tcpSocket6(true) : tcpSocket4(true);
    if (fd < 0) return fail(kSmtpNoSocket);
    // Non-blocking mode lets every later wait be sliced so that the stop flag is polled.
    if (!setBlocking(fd, false)) return fail(kSmtpNoSocket);
    (void)setOobInline(fd, true);  // the options only tune the connection
    (void)setSendBuffer(fd, kSendBufferBytes);
    (void)setRecvBuffer(fd, kRecvBufferBytes);
    (void)setReuseAddr(fd, true);
    (void)setNoDelay(fd, true);
    const bool started =
        ipv6 ? startConnect6Addr(fd, address6, port) : startConnect4Addr(fd, address4, port);
    // waitConnected then waits for the connect to complete.
    return started ? true : fail(kSmtpConnectFailed);
}

bool ZK_SmtpClient::waitConnected() {
    const uint64_t deadline = monotonicMs() + timeouts.connectMs;
    for (;;) {
        if (stopping()) return fail(kSmtpStopped);
        const uint32_t step = stepUntil(deadline, kConnectStepMs);
        if (step == 0) return fail(kSmtpConnectTimeout);
        bool ready = false;
        if (!waitWritable(fd, &ready, static_cast<int>(step))) return fail(kSmtpConnectWait);
        // Not yet writable: the loop goes round again to recheck the stop flag and the deadline.
        if (!ready) continue;
        // Writability only shows that the connect finished; the pending socket error tells whether
        // it succeeded.
        return pendingSocketError(fd) == 0 ? true : fail(kSmtpConnectFailed);
    }
}

// Implicit TLS: the handshake comes before the greeting.
bool ZK_SmtpClient::startTls() {
    session = tlsNewClientSession(tlsContext.get(), fd, server);
    if (session == nullptr) return fail(kSmtpTlsSetup);
    const uint64_t deadline = monotonicMs() + timeouts.handshakeMs;
    for (;;) {
        if (stopping()) return fail(kSmtpStopped);
        // The deadline is checked before each handshake step, not only after a wait.
        if (monotonicMs() >= deadline) return fail(kSmtpTlsTimeout);
        // Each step finishes, fails, or asks for the socket to become writable or readable; each
        // wait is at most kIoStepMs, so the stop flag is checked again soon.
        const int step = tlsHandshakeStep(session, nullptr);
        if (step == kTlsDone) return true;
        bool ready = false;
        if (step == kTlsWantWrite) {
            if (!waitWritable(fd, &ready, kIoStepMs)) return fail(kSmtpTlsWaitWrite);
        } else if (step == kTlsWantRead) {
            if (!waitReadable(fd, &ready, kIoStepMs)) return fail(kSmtpTlsWaitRead);
        } else if (step == kTlsFailed) {
            // The verification reason is kept for the log line written after the failure.
            verify_failure = tlsVerifyFailureText(session);
            return fail(kSmtpTlsHandshake);
        }
    }
}

bool ZK_SmtpClient::runDialogue() {
    // The greeting must arrive before EHLO; a missing one is reported as kSmtpNoGreeting.
    if (readReply(kSmtpNoGreeting) < 0) return false;
    const int hello = command("EHLO Dovra_server\r\n");
    if (hello < 0) return false;
    if (!inRange(hello, 200, 299)) return fail(kSmtpRefused);
    if (!login() || !addressMail()) return false;
    const int data = command("DATA\r\n");
    if (data < 0) return false;
    // Both 2xx and 3xx are accepted here, which covers a 354 "go ahead" answer.
    if (!inRange(data, 200, 399)) return fail(kSmtpDataRefused);
    if (!sendMessage()) return false;
    // The server answers the message's end; QUIT follows whatever it said.
    (void)readReply(kSmtpNoReply);
    if (error != 0) return false;
    // A failed QUIT has already closed the connection through fail; clearing `error` lets
    // send_mail report the delivered mail as a success.
    if (command("QUIT\r\n") < 0) error = 0;  // the mail is delivered; a lost QUIT is fine
    return true;
}

bool ZK_SmtpClient::login() {
    const int start = command("AUTH LOGIN\r\n");
    if (start < 0) return false;
    // 334 is the server's prompt for the next AUTH LOGIN value; any other code ends the login.
    if (start != 334) return fail(kSmtpRefused);
    ZK_Base64 encoder;
    char line[kCommandBytes];
    (void)encoder.encodeText(username);
    snprintf(line, sizeof(line), "%s\r\n", encoder.encodedData());
    const int user = command(line);
    if (user < 0) return false;
    if (user != 334) return fail(kSmtpRefused);
    (void)encoder.encodeText(password);
    snprintf(line, sizeof(line), "%s\r\n", encoder.encodedData());
    const int pass = command(line);
    // The line and the encoder buffer held the encoded password, so both are cleared before any
    // return.
    std::memset(line, 0, sizeof(line));
    (void)encoder.encodeText("");  // the encoded password leaves memory
    if (pass < 0) return false;
    return inRange(pass, 200, 299) ? true : fail(kSmtpLoginRefused);
}

bool ZK_SmtpClient::addressMail() {
    char line[kCommandBytes];
    snprintf(line, sizeof(line), "MAIL FROM:<%s>\r\n", from);
    const int sender = command(line);
    if (sender < 0) return false;
    if (!inRange(sender, 200, 399)) return fail(kSmtpFromRefused);
    snprintf(line, sizeof(line), "RCPT TO:<%s>\r\n", send_to);
    const int recipient = command(line);
    if (recipient < 0) return false;
    if (!inRange(recipient, 200, 399)) return fail(kSmtpRcptRefused);
    // Copies are a courtesy: a refused one does not stop the mail.
    for (const char* copy : {cc, cc1, cc2}) {
        if (copy[0] == '\0') continue;
        snprintf(line, sizeof(line), "RCPT TO:<%s>\r\n", copy);
        if (command(line) < 0) return false;
    }
    return true;
}

int ZK_SmtpClient::sendSome(const char* data, size_t length) {
    // With a TLS session the bytes go through it; a closed session counts as a failure.
    if (session != nullptr) {
        bool closed = false;
        bool wantRead = false;
        const int sent = tls_write_all(session, data, length, &closed, &wantRead);
        return closed ? -1 : sent;
    }
    const int sent = sendOnce(fd, data, length, 0);
    // kIoAgain means the socket is full; 0 tells the caller to wait until it is writable and try
    // again.
    return sent == kIoAgain ? 0 : (sent < 0 ? -1 : sent);
}

bool ZK_SmtpClient::sendMessage() {
    // The whole message shares a single dataMs deadline, whatever its size.
    const uint64_t deadline = monotonicMs() + timeouts.dataMs;
    size_t done = 0;
    while (done < messageLength) {
        if (stopping()) return fail(kSmtpDataStopped);
        if (monotonicMs() >= deadline) return fail(kSmtpDataTimeout);
        const int sent = sendSome(message.get() + done, messageLength - done);
        if (sent < 0) return fail(session != nullptr ? kSmtpDataTlsWrite : kSmtpSendPlain);
        done += static_cast<size_t>(sent);
        // Once everything has been sent the loop ends without waiting for writability again.
        if (done >= messageLength) break;
        bool ready = false;
        if (!waitWritable(fd, &ready, kIoStepMs)) return fail(kSmtpDataWait);
    }
    last_activity = nowSeconds();
    return true;
}

bool ZK_SmtpClient::sendCommand(std::string_view line) {
    // Sending a command uses replyMs, and readReply then starts a fresh replyMs deadline of its
    // own.
    const uint64_t deadline = monotonicMs() + timeouts.replyMs;
    size_t done = 0;
    const int failure = session != nullptr ? kSmtpSendTls : kSmtpSendPlain;
    while (done < line.size()) {
        if (stopping()) return fail(kSmtpStopped);
        if (monotonicMs() >= deadline) return fail(failure);
        const int sent = sendSome(line.data() + done, line.size() - done);
        if (sent < 0) return fail(failure);
        done += static_cast<size_t>(sent);
        bool ready = false;
        // It waits only while bytes remain, and a failed wait fails the command.
        if (done < line.size() && !waitWritable(fd, &ready, kIoStepMs)) return fail(failure);
    }
    return true;
}

int ZK_SmtpClient::command(std::string_view line) {
    // -1 means sendCommand failed and has already set `error` and closed the connection.
    if (!sendCommand(line)) return -1;
    return readReply(kSmtpNoReply);
}

// Bytes received into the reply buffer: the count (at least 1), 0 when nothing came
// yet, -1 when the peer closed or the connection failed.
int ZK_SmtpClient::receiveSome() {
    // New bytes are appended after those already buffered; readReply stops before the buffer is
    // full, so `room` is at least 1 here.
    char* into = reply + received;
    const size_t room = kSmtpReplyBytes - received;
    if (session != nullptr) {
        bool closed = false;
        bool wantWrite = false;
        const int got = tls_read_some(session, into, room, &closed, &wantWrite);
        if (got > 0) return got;
        // 0 bytes on a session that is still open means nothing has arrived yet.
        return got < 0 || closed ? -1 : 0;
    }
    const int got = recvOnce(fd, into, room, 0);
    if (got > 0) return got;
    return got == kIoAgain ? 0 : -1;
}

int ZK_SmtpClient::readReply(int missing) {
    const uint64_t deadline = monotonicMs() + timeouts.replyMs;
    for (;;) {
        ReplyScan scan;
        // The buffered bytes are scanned before any read, since an earlier read may already hold
        // the whole reply.
        const int found = scanReply(std::string_view(reply, received), &scan);
        if (found == kReplyBadLine) return failReply(missing, -2);
        if (found == kReplyFound) {
            // A line longer than last_line is cut to kSmtpLastLineBytes - 1 bytes.
            const size_t length = std::min(scan.lineLength, sizeof(last_line) - 1);
            std::memcpy(last_line, reply + scan.lineStart, length);
            last_line[length] = '\0';
            // Bytes after the reply move to the front and stay for the next readReply.
            std::memmove(reply, reply + scan.consumed, received - scan.consumed);
            received -= scan.consumed;
            reply[received] = '\0';
            last_activity = nowSeconds();
            return scan.code;
        }
        // A full buffer with no complete reply ends the read.
        if (received >= kSmtpReplyBytes) return failReply(missing, -15);
        if (stopping()) return failReply(kSmtpStopped, -1);
        // A TLS session can hold decrypted bytes the socket does not show as readable, so the wait
        // is skipped when it has some.
        if (session == nullptr || !tlsHasPending(session)) {
            const uint32_t step = stepUntil(deadline, kIoStepMs);
            if (step == 0) return failReply(kSmtpReplyTimeout, -17);
            bool ready = false;
            if (!waitReadable(fd, &ready, static_cast<int>(step))) return failReply(missing, -10);
            // Nothing readable yet: the loop goes back to scanning, the stop check and the
            // deadline.
            if (!ready) continue;
        }
        const int got = receiveSome();
        if (got < 0) return failReply(missing, -20);
        received += static_cast<size_t>(got);
        // `reply` has one byte more than kSmtpReplyBytes, so this terminator always fits.
        reply[received] = '\0';
    }
}

void ZK_SmtpClient::close() {
    // TLS is shut down before the socket is closed, since the shutdown still writes to it.
    if (session != nullptr) tls_shutdown_and_free(session);
    session = nullptr;
    tlsContext.reset();
    if (fd >= 0) (void)closeSocket(fd);  // nothing to do about a failed close
    fd = -1;
    // The message is zeroed before it is freed so that the sent text does not stay in freed
    // memory.
    if (message) std::memset(message.get(), 0, kSmtpMessageBytes);
    message.reset();
    messageLength = 0;
    // Every field is reset to its empty value, so close can be called again and again, and it is
    // called on every path.
    received = 0;
    reply[0] = '\0';
}
