// The configuration base directory: the directory that holds "config/".
#pragma once

#include <string>

// The executable's directory when it holds any configuration; otherwise "/etc/Dovra/"
// when "/etc/Dovra/config/" is readable and writable; otherwise the executable's
// directory. Always ends in "/".
std::string findBaseDirectory();

// The same rule for a given executable directory and fallback directory.
std::string chooseBaseDirectory(const std::string& executableDir, const std::string& fallback);
