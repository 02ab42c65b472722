// A small blocking client of the control connection: connects over IPv4 or IPv6,
// sends command lines and reads whole replies (multi-line ones included). The login
// flows are in client/client_login.h. Used by the companion tool and by the tests that
// drive a server the way a client does. Not a transfer client: no data connections.
// Every wait is bounded by the timeout given at construction.
// Thread contract: one thread uses an instance at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ZK_Fd.h"

// Results besides a reply code (100..599).
constexpr int kClientFailed = -1;    // no connection, or a send or receive failed
constexpr int kClientTimeout = -2;   // nothing complete arrived in time
constexpr int kClientClosed = -3;    // the server closed the connection
constexpr int kClientBadReply = -4;  // not a reply, or longer than a reply may be

constexpr int kDefaultClientTimeoutMs = 10000;
constexpr size_t kClientLineBytes = 4096;    // the longest reply line taken
constexpr size_t kClientReplyBytes = 65536;  // the longest multi-line reply taken

// One reply: its code and its exact text, every line with its CR LF.
struct FtpReply {
    int code = 0;
    std::string text;
};

class ZK_FtpClient {
public:
    explicit ZK_FtpClient(int timeoutMs = kDefaultClientTimeoutMs) : timeoutMs(timeoutMs) {}
    virtual ~ZK_FtpClient() = default;
    ZK_FtpClient(const ZK_FtpClient&) = delete;
    ZK_FtpClient& operator=(const ZK_FtpClient&) = delete;

    // Connects to a numeric address or name of the family and reads the greeting.
    // Returns the greeting's code, or a kClient* code (the connection is then closed).
    [[nodiscard]] int connectTo(bool ipv6, const char* host, uint16_t port, FtpReply* greeting);

    // Sends `line` and CR LF. Refuses a line that holds CR or LF itself, so one call is
    // one command.
    [[nodiscard]] bool sendLine(std::string_view line);
    // Sends the bytes exactly as given.
    [[nodiscard]] bool sendRaw(std::string_view bytes);
    // Reads the next whole reply. Returns its code or a kClient* code.
    [[nodiscard]] int readReply(FtpReply* reply);
    // sendLine, then readReply.
    [[nodiscard]] int command(std::string_view line, FtpReply* reply);
    // Waits up to the timeout for the server to close the connection, dropping
    // whatever it still sends. True when it closed.
    [[nodiscard]] bool waitClosed();

    void close();
    bool isOpen() const { return socket.isValid(); }

private:
    // Moves the next line (through its LF) from the buffer into *line, receiving as
    // needed. Returns the line length or a kClient* code.
    int readLine(std::string* line);
    int receiveMore();

    int timeoutMs;
    ZK_Fd socket;
    char buffer[kClientLineBytes];
    size_t held = 0;
};
