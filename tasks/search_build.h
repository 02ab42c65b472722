// Builds the search index from the shared folders: the names of each folder's top
// level and, when asked, of its top-level subfolders, read beneath the folder's root
// so that no symbolic link (followed or listed) takes the walk out of it.
// Thread contract: reads the share table without a lock (it does not change while the
// service runs) and takes no lock; it blocks on the file system for as long as the
// walk takes, so it runs on the search pool thread or a test, never on a reader.
#pragma once

#include <atomic>
#include <cstdint>

struct ShareTable;
class ZK_SearchNames;

struct SearchBuildPlan {
    bool secondLevel = false;                 // also the contents of each top-level subfolder
    bool hideDotNames = true;                 // leave out names beginning with "."
    const std::atomic<bool>* stop = nullptr;  // may be null; set: the build gives up
};

// How a build ended.
enum SearchBuildOutcome : int {
    SEARCH_BUILD_DONE = 0,
    SEARCH_BUILD_CUT = 1,      // complete up to the index's size bound, the rest left out
    SEARCH_BUILD_STOPPED = 2,  // the stop flag was raised: the build is unfinished
};

// Fills `out`, which must be fresh, in this order: shared folders in table order;
// within each, its top-level files, then its top-level folders ("/share/dir/"); then,
// with secondLevel, for each top-level folder in turn its files and its folders. A
// folder that cannot be read adds nothing; a name over kMaxSearchNameChars is left
// out. The build is sealed when done.
SearchBuildOutcome build_search_index(const ShareTable& shares, const SearchBuildPlan& plan,
                                      ZK_SearchNames* out);
