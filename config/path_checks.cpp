/*
 * Pure text checks for configured paths and client-supplied names. Each test rejects parent or
 * empty path components, control bytes and characters reserved in file names, and can also reject
 * percent-encoded separators. file_name_ok can additionally refuse executable or INI extensions.
 */
#include "config/path_checks.h"

#include <initializer_list>

#include "base/text_util.h"

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
        if (text.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

// A control byte in a name would be echoed into replies (257 "name") and log lines,
// where a CR or LF starts a line of the client's making; no honest name needs one.
bool hasControlByte(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

bool path_is_safe(std::string_view path, bool decode_check) {
    // These patterns need a slash next to the dots or slashes, so names such as "a..b" or "a.b/c"
    // pass this test.
    if (containsAny(path, {"../", "/..", "//", "/./"})) return false;
    if (hasControlByte(path)) return false;
    if (decode_check && containsAny(path, {"%5c", "%5C", "%2f", "%2F"})) return false;
    return path.find_first_of("\"*:<>?\\|") == std::string_view::npos;
}

bool name_is_safe(std::string_view name) {
    if (name.size() < 2) return false;
    if (containsAny(name, {"../", "/..", "\\"})) return false;
    if (hasControlByte(name)) return false;
    // Index 1 is checked on its own so that "C:..." fails. The search below then starts at index
    // 2, so the first character is not tested for reserved characters.
    if (name[1] == ':') return false;
    return name.find_first_of("*:<>?|", 2) == std::string_view::npos;
}

namespace {

constexpr size_t kMaxFileNameChars = 1499;
constexpr size_t kMinExtensionCheckChars = 5;

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && compareNoCaseN(text.data() + text.size() - suffix.size(),
                                                          suffix.data(), suffix.size()) == 0;
}

bool hasExecutableExtension(std::string_view name) {
    for (std::string_view extension : {".exe", ".dll", ".com", ".bat", ".ini"}) {
        if (endsWithNoCase(name, extension)) return true;
    }
    return false;
}

}  // namespace

bool file_name_ok(std::string_view name, bool check_extension, bool decode_check) {
    if (name.empty() || hasControlByte(name)) return false;
    if (decode_check && containsAny(name, {"%5c", "%5C", "%2f", "%2F"})) return false;
    if (name.find_first_of("\"*/:<>?\\|") != std::string_view::npos) return false;
    if (name.size() > kMaxFileNameChars || name == ".") return false;
    // A one-character name that reaches this point is neither "." nor a reserved character, so it
    // passes without the dot and extension checks.
    if (name.size() == 1) return true;
    if (name.starts_with("..") || name.ends_with("..")) return false;
    // Because of the length floor, a bare ".exe" (4 characters) passes while "a.exe" (5
    // characters) fails.
    if (check_extension && name.size() >= kMinExtensionCheckChars && hasExecutableExtension(name)) {
        return false;
    }
    return true;
}
