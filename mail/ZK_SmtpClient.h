// Sends one plain-text mail per call to the configured SMTP server with AUTH LOGIN,
// over plain TCP or over TLS from the first byte (no STARTTLS). The server's
// certificate and name are verified unless the owner switched that off, and the login
// is never sent in the clear unless the owner allowed it.
// Thread contract: one thread at a time (the report thread); the stop flag is the
// caller's and may be raised from any thread. Every wait is bounded and polls it.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/ZK_TlsClientContext.h"

struct Settings;

// Failure codes left in `error` (0 after success).
constexpr int kSmtpBodyTooLong = -1010;
constexpr int kSmtpNoMemory = -1011;
constexpr int kSmtpNoServer = -10001;
constexpr int kSmtpResolve6 = -10003;
constexpr int kSmtpResolve4 = -10004;
constexpr int kSmtpNoSocket = -10005;
constexpr int kSmtpNoGreeting = -10016;
constexpr int kSmtpReplyTimeout = -10017;
constexpr int kSmtpConnectWait = -10021;
constexpr int kSmtpConnectFailed = -10022;
constexpr int kSmtpConnectTimeout = -10025;
constexpr int kSmtpSendTls = -10031;
constexpr int kSmtpSendPlain = -10032;
constexpr int kSmtpNoReply = -10033;
constexpr int kSmtpRefused = -10034;  // EHLO or the AUTH LOGIN steps
constexpr int kSmtpLoginRefused = -10050;
constexpr int kSmtpFromRefused = -10053;
constexpr int kSmtpRcptRefused = -10055;
constexpr int kSmtpDataRefused = -10056;
constexpr int kSmtpDataTlsWrite = -10061;
constexpr int kSmtpDataWait = -10062;
constexpr int kSmtpDataStopped = -10066;
constexpr int kSmtpDataTimeout = -10075;
constexpr int kSmtpTlsSetup = -11001;
constexpr int kSmtpTlsHandshake = -11003;
constexpr int kSmtpTlsTimeout = -11005;
constexpr int kSmtpTlsWaitWrite = -11006;
constexpr int kSmtpTlsWaitRead = -11007;
constexpr int kSmtpTlsCaFile = -11008;          // Mail_CaFile is not readable PEM
constexpr int kSmtpPlainLoginRefused = -11009;  // AUTH LOGIN without TLS not allowed
constexpr int kSmtpStopped = -10099;            // the stop flag ended the call
constexpr int kSmtpNoFrom = -12001;
constexpr int kSmtpNoUser = -12002;
constexpr int kSmtpNoPassword = -12003;
constexpr int kSmtpNoRecipient = -12004;
constexpr int kSmtpNoPort = -12005;

constexpr size_t kSmtpBodyMax = 3999;
constexpr size_t kSmtpMessageBytes = 6144;
constexpr size_t kSmtpReplyBytes = 2000;
constexpr size_t kSmtpLastLineBytes = 1000;

// How long each phase may take. The defaults are the service's; tests shorten them.
struct SmtpTimeouts {
    uint32_t connectMs = 120000;
    uint32_t handshakeMs = 55000;
    uint32_t replyMs = 65000;
    uint32_t dataMs = 100000;
};

class ZK_SmtpClient {
public:
    ZK_SmtpClient() = default;
    virtual ~ZK_SmtpClient() { close(); }
    ZK_SmtpClient(const ZK_SmtpClient&) = delete;
    ZK_SmtpClient& operator=(const ZK_SmtpClient&) = delete;

    // Copies the mail settings in; before any send.
    void configure(const Settings& settings);
    // Composes, connects, runs the dialogue and closes. On failure `error` holds the
    // code and `last_line` the last reply line (may be empty). Blocks up to the sum of
    // the timeouts; the stop flag ends it within 200 ms.
    [[nodiscard]] bool send_mail(std::string_view body);
    // Shuts TLS down, frees the session and the message, closes the socket, empties
    // the reply buffers.
    void close();

    bool ipv6 = false;
    bool tls = false;
    bool enabled = false;
    bool verify_peer = true;
    bool allow_plain_login = false;  // AUTH LOGIN over plain TCP only when set
    uint16_t port = 25;
    int64_t interval = 86400;
    char username[130] = "";
    char password[130] = "";
    char send_to[255] = "";
    char from[255] = "";
    char address_text[81] = "";
    char port_text[16] = "";
    char cc[255] = "";
    char cc1[255] = "";
    char cc2[255] = "";
    char subject[255] = "";
    char server[500] = "";
    char encode_string[130] = "";
    char ca_file[453] = "";
    SmtpTimeouts timeouts;
    int error = 0;
    time_t start_time = 0;
    time_t last_activity = 0;
    const std::atomic<bool>* stop_flag = nullptr;
    char last_line[kSmtpLastLineBytes] = "";
    // Why the server's certificate was refused, after kSmtpTlsHandshake; else "".
    const char* verify_failure = "";

private:
    bool fail(int code);
    // fail(code) for the reply reader, which answers with its own small codes.
    int failReply(int code, int result) {
        (void)fail(code);
        return result;
    }
    bool stopping() const;
    bool checkFields();
    bool connectServer();
    bool waitConnected();
    bool startTls();
    bool runDialogue();
    bool login();
    bool addressMail();
    bool sendMessage();
    // Sends one command line; false with kSmtpSendTls / kSmtpSendPlain.
    bool sendCommand(std::string_view line);
    // Sends and reads the reply; the reply code, or -1 after a failure (error set).
    int command(std::string_view line);
    // Reads one reply; its code, or a negative value with `error` set to `missing`
    // unless a more precise code applies.
    int readReply(int missing);
    int receiveSome();
    // One send of at most `length` bytes: the bytes taken, 0 when the socket is full,
    // -1 on a failure.
    int sendSome(const char* data, size_t length);

    int fd = -1;
    ZK_TlsClientContext tlsContext;
    SSL* session = nullptr;
    std::unique_ptr<char[]> message;
    size_t messageLength = 0;
    char reply[kSmtpReplyBytes + 1] = "";
    size_t received = 0;
};
