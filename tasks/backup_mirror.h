// The disk side of the timed backup: mirroring one folder tree onto a backup folder, and
// the check that keeps the configured folder pairs from overlapping.
// Not here: when a backup runs, the thread, the time file (tasks/timer_backup.h).
// Thread contract: no shared state besides the counters, which are relaxed atomics; a
// mirror blocks its thread for as long as the disk work takes and polls the caller's
// stop flag between files and between blocks of a file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Folders nested deeper than this below a source are counted as one error and left out,
// so a hostile tree cannot exhaust the thread's stack.
constexpr int kMaxMirrorDepth = 96;

struct BackupOptions {
    bool checkTime = true;   // a file of the same size but another modification time is copied
    bool skipHidden = true;  // names beginning with "." are neither copied nor deleted
    bool syncMode = false;   // destination entries gone from the source are deleted
};

// Accumulated over every run until the server restarts; only reported.
struct BackupCounters {
    std::atomic<int64_t> files_done{0};    // files copied or found up to date
    std::atomic<int64_t> bytes_copied{0};  // bytes of the files copied
    std::atomic<int64_t> errors{0};        // failed copies, listings, creations, deletions
};

// Mirrors the folder `source` onto the existing folder `destination`: every regular file
// of the source whose namesake in the destination differs in size (or, with checkTime,
// in modification time) is copied, every missing subfolder is created (owner-only) and
// mirrored in turn. Each file goes to a hidden partial name in its destination folder
// and is renamed over the old copy only when complete, so a failed or stopped copy
// leaves the previous backup whole. Both trees are walked beneath their roots: a
// symbolic link is never listed, copied or followed, and nothing outside the two roots
// is read or changed. With syncMode a destination entry is deleted only when the source
// folder is proven to hold no entry of that name (or holds one of the other kind); a
// source that cannot be listed, or a source root that lists empty, deletes nothing.
// Returns false when the call gave up early (stop, a missing destination, an unlistable
// source); the errors are counted either way.
[[nodiscard]] bool copy_tree(const std::string& source, const std::string& destination,
                             const BackupOptions& options, const std::atomic<bool>* stop,
                             BackupCounters* counters);

// One configured pair; an empty field means the pair is not set.
struct BackupPair {
    std::string source;
    std::string destination;
    bool isSet() const { return !source.empty() && !destination.empty(); }
};

// True when one resolved absolute path is the other or lies inside it.
[[nodiscard]] bool pathsOverlap(std::string_view a, std::string_view b);

// Replaces the paths of each set pair by their resolved real paths and empties every
// pair that must not run: a path that cannot be resolved, a source and destination
// that overlap, and a second pair whose folders overlap the first pair's destination or
// whose destination overlaps the first pair's folders (a sync of one would delete the
// other's files, a copy would copy the backup into itself). Each refusal adds a log line
// (ending in CR LF) to `complaints`.
void refuseOverlappingPairs(std::array<BackupPair, 2>* pairs, std::vector<std::string>* complaints);
