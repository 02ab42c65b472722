/*
 * Fills a fixed buffer from DOVRA_PASSWORD or from readHiddenLine on standard input, and wipes the
 * whole buffer with OPENSSL_cleanse when it is destroyed.
 */
#include "tools/dovractl/password_input.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/terminal_input.h"

ZK_PasswordBuffer::~ZK_PasswordBuffer() { OPENSSL_cleanse(text, sizeof(text)); }

bool ZK_PasswordBuffer::read(bool allowEnvironment) {
    const char* fromEnvironment = allowEnvironment ? getenv("DOVRA_PASSWORD") : nullptr;
    int result;
    if (fromEnvironment != nullptr) {
        const size_t n = strlen(fromEnvironment);
        // A value that is too long becomes kLineTooLong; an empty variable gives 0 and so leads to
        // the no-password message below.
        result = n > kCtlPasswordChars ? kLineTooLong : static_cast<int>(n);
        if (result > 0) memcpy(text, fromEnvironment, n);
    } else {
        result = readHiddenLine(kStdinFd, "Password: ", text, sizeof(text));
    }
    if (result == kLineTooLong || result > static_cast<int>(kCtlPasswordChars)) {
        fprintf(stderr, "dovractl: the password is longer than %zu characters\n",
                kCtlPasswordChars);
        return false;
    }
    if (result <= 0) {
        fprintf(stderr, "dovractl: no password given\n");
        return false;
    }
    length = static_cast<size_t>(result);
    // Here length is at most 128 and text holds 130 chars, so the terminator always fits.
    text[length] = '\0';
    return true;
}
