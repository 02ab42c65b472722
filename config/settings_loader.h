// Reads "config/set.ini" into the settings record: every key's default, the values used
// without a file, the corrections of out-of-range values, the checks of paths and texts,
// and the values derived from them. A missing file, key or value never fails the load;
// the record always ends complete and within its ranges.
// Thread contract: fills a record the caller owns; no shared state. Reads the disk, so
// never call it under a lock.
#pragma once

#include <string>

#include "config/Settings.h"  // also declares applyBuiltInSettings

// Applies the built-in values, then, when `path` is a readable regular file, reads every
// key and applies the corrections. `baseDir` is the configuration base directory with
// its final "/": it replaces "?InstallDir?" in the TLS file paths. True when the file
// was read.
bool loadSettings(const std::string& path, const std::string& baseDir, Settings* out);

// The same, with the base directory taken as the folder that holds the file's folder
// ("/opt/dovra/" for "/opt/dovra/config/set.ini").
bool loadSettings(const std::string& path, Settings* out);
