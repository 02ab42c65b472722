// Where the tool takes a password from: the DOVRA_PASSWORD environment variable when
// allowed and set, else one line of standard input, typed without echo on a terminal.
// The buffer wipes itself, so a password does not outlive its use in memory.
// Thread contract: single-threaded tool.
#pragma once

#include <cstddef>
#include <string_view>

constexpr size_t kCtlPasswordChars = 128;  // the longest password the server stores

class ZK_PasswordBuffer {
public:
    ZK_PasswordBuffer() = default;
    virtual ~ZK_PasswordBuffer();
    ZK_PasswordBuffer(const ZK_PasswordBuffer&) = delete;
    ZK_PasswordBuffer& operator=(const ZK_PasswordBuffer&) = delete;

    // Reads the password; false (with a message on standard error) when none came, it
    // was empty, or it is longer than kCtlPasswordChars.
    [[nodiscard]] bool read(bool allowEnvironment);
    std::string_view view() const { return {text, length}; }

private:
    char text[kCtlPasswordChars + 2] = {};
    size_t length = 0;
};
