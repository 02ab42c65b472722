/*
 * Checks that errnoText gives strerror's text for common codes, and that the text for an
 * unrecognised code still contains the number.
 */
#include "base/errno_text.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

TEST(ErrnoText, MatchesTheSystemText) {
    const int kCodes[] = {ENOENT, EACCES, EPIPE, EINTR};
    for (int code : kCodes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(std::string(strerror(code)), errnoText(code));
    }
}

TEST(ErrnoText, UnknownCodeStillNamesTheNumber) {
    const std::string text = errnoText(98765);
    EXPECT_NE(std::string::npos, text.find("98765"));
}

}  // namespace
