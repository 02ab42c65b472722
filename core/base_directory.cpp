/*
 * Picks the configuration base directory. The executable's directory wins when it holds a known
 * config file or a readable config folder; otherwise the fallback wins if its config folder passes
 * the stricter access check.
 */
#include "core/base_directory.h"

#include "base/file_ops.h"

namespace {

constexpr const char* kConfigMarkers[] = {"config/myshare.txt", "config/set.ini",
                                          "config/myaccount.ini"};

// base is joined to each marker without a separator, so it must already end in "/".
bool holdsConfiguration(const std::string& base) {
    for (const char* marker : kConfigMarkers) {
        if (canAccess((base + marker).c_str(), true, false)) return true;
    }
    return isReadableDirectory((base + "config/").c_str());
}

}  // namespace

std::string chooseBaseDirectory(const std::string& executableDir, const std::string& fallback) {
    if (holdsConfiguration(executableDir)) return executableDir;
    if (canAccess((fallback + "config/").c_str(), true, true)) return fallback;
    return executableDir;
}

std::string findBaseDirectory() {
    std::string executableDir;
    executableDirectory(&executableDir);
    return chooseBaseDirectory(executableDir, "/etc/Dovra/");
}
