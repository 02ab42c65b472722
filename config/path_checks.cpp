#include "config/path_checks.h"

#include <initializer_list>

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
        if (text.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

bool path_is_safe(std::string_view path, bool decode_check) {
    if (containsAny(path, {"../", "/..", "//", "/./"})) return false;
    if (decode_check && containsAny(path, {"%5c", "%5C", "%2f", "%2F"})) return false;
    return path.find_first_of("\"*:<>?\\|") == std::string_view::npos;
}

bool name_is_safe(std::string_view name) {
    if (name.size() < 2) return false;
    if (containsAny(name, {"../", "/..", "\\"})) return false;
    if (name[1] == ':') return false;
    return name.find_first_of("*:<>?|", 2) == std::string_view::npos;
}
