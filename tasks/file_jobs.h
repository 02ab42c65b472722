// The two file operations behind the background jobs: copying one file and stripping a
// text from the names in a folder. The disk job worker runs them for queued jobs; the
// push commands use the same copy inside a session.
// Not here: queueing, the job list, deciding which job runs.
// Thread contract: no shared state besides the error counters, which are relaxed
// atomics; each call blocks its thread for as long as the disk work takes and polls the
// caller's stop flag between blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_beneath.h"

constexpr size_t kCopyBlockBytes = 524288;

// The server's disk error counters a copy adds to; either may be null.
struct DiskErrorCounters {
    std::atomic<uint64_t>* readErrors = nullptr;
    std::atomic<uint64_t>* writeErrors = nullptr;
};

// A real path as the file commands and jobs build it: every backslash becomes "/" and
// every run of "/" a single one.
std::string tidyRealPath(std::string_view path);

// Copies the file `source` to `target` (a file name, not a folder). Each is resolved
// beneath its own root for every step, so a link planted in either folder reaches only
// what lies inside that folder. A target that already has the source's size and
// modification time counts as copied. Otherwise the data goes to a new hidden file in the
// target's folder, which is flushed to the disk, given the source's modification time
// and renamed over the target only when complete, so an existing target is either
// replaced whole or left as it was (a link there is replaced itself, never followed). A
// read that ends early counts one read error, a failed write one write error. Any
// failure, `stop` included, deletes that partial file and nothing else. True when the
// target holds the copy.
[[nodiscard]] bool copy_file(const RootedPath& source, const RootedPath& target,
                             const std::atomic<bool>* stop, const DiskErrorCounters& counters);

// Removes `text` from the names of the entries of `folder` and of its subfolders one
// level down (names starting with "." are left alone), tidies the doubled blanks and
// dots this leaves, and renames each changed entry in place. The folders are listed and
// the entries renamed beneath the folder's root; links are neither listed nor followed.
// A name already taken is never replaced: that entry keeps its name. Nothing happens for
// an empty text or one that is not a plain file name. Returns the number of entries
// renamed.
[[nodiscard]] int strip_names(const RootedPath& folder, std::string_view text,
                              const std::atomic<bool>* stop);

// The name `name` would get from strip_names, or "" when it stays as it is. With
// `splitExtension` a last "." part of at most 9 characters is kept apart and never
// changed; with `trimBlanks` blanks and control characters around the result go too.
std::string strippedName(std::string_view name, std::string_view text, bool splitExtension,
                         bool trimBlanks);
