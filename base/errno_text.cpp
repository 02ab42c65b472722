#include "base/errno_text.h"

#include <cstring>

namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may or may not
// be our buffer), the XSI one fills the buffer and returns a status. Overloads pick
// the right reading for whichever the C library declared.
[[maybe_unused]] const char* textFrom(const char* gnuResult, const char* /*buf*/) {
    return gnuResult;
}

[[maybe_unused]] const char* textFrom(int xsiResult, const char* buf) {
    return xsiResult == 0 ? buf : nullptr;
}

}  // namespace

std::string errnoText(int err) {
    char buf[256] = {};
    const char* text = textFrom(strerror_r(err, buf, sizeof(buf)), buf);
    if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(err);
    return text;
}
