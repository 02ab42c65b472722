// The names of one build of the search index: each entry's virtual name
// ("/share/name", "/share/dir/", "/share/dir/name"), its size, and the access level
// of the shared folder it lies in; a name ending in "/" is a folder. All names sit in
// one block of text, each ended by a NUL, so that a search is one fast substring scan
// per shared folder rather than one test per name, and an entry costs its name plus
// twelve bytes. A build is filled once and then only read.
// Thread contract: beginFolder, append and seal belong to the one thread that builds,
// before the build is shared; after that the const operations may run on any number of
// threads at once without a lock, since nothing changes any more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The longest virtual name an index keeps; longer names are left out.
constexpr size_t kMaxSearchNameChars = 499;
// Bounds one build, so a tree of many millions of names cannot take the memory of
// the whole machine; what lies beyond is not indexed.
constexpr uint32_t kMaxSearchEntries = 8000000;
constexpr uint64_t kMaxSearchTextBytes = 2000000000;

// What append made of an entry.
enum SearchAppend : int {
    SEARCH_APPENDED = 0,
    SEARCH_NAME_TOO_LONG = 1,  // left out; later names may still fit
    SEARCH_INDEX_FULL = 2,     // left out, and so will every later one be
};

class ZK_SearchNames {
public:
    ZK_SearchNames();
    virtual ~ZK_SearchNames() = default;
    ZK_SearchNames(const ZK_SearchNames&) = delete;
    ZK_SearchNames& operator=(const ZK_SearchNames&) = delete;

    // Entries appended from now on lie in a shared folder of access `level`.
    void beginFolder(int32_t level);
    // Appends one entry; a folder's name ends in "/" (and its size is 0).
    SearchAppend append(std::string_view name, uint64_t sizeBytes);
    // Gives back the spare room of the growing arrays once the build is complete.
    void seal();

    size_t entryCount() const { return sizes.size(); }
    std::string_view name(size_t entry) const;
    uint64_t sizeOf(size_t entry) const { return sizes[entry]; }
    bool isDirectory(size_t entry) const;
    int32_t levelOf(size_t entry) const;
    // Heap bytes held by this build.
    size_t memoryBytes() const;

    // The entries, in index order, whose folder level is not above `maxLevel` and whose
    // name holds `text` (bytes compared exactly, letter case included; an empty text
    // holds in every name), appended to `out` until it has `limit` more. Returns true
    // when the search stopped at the limit with at least one more entry matching. Ends
    // early, with what it found so far, once `stop` (may be null) is set.
    bool collectMatches(std::string_view text, int32_t maxLevel, size_t limit,
                        const std::atomic<bool>* stop, std::vector<uint32_t>* out) const;

private:
    // The entries of one shared folder: from `firstEntry` up to the next run's first.
    struct FolderRun {
        uint32_t firstEntry;
        int32_t level;
    };
    // How the search of one run ended.
    enum RunOutcome : int { RUN_DONE, RUN_MORE, RUN_STOPPED };
    size_t runEnd(size_t run) const;
    // collectMatches within the entries [first, end), while `out` holds fewer than
    // `wanted` entries.
    RunOutcome collectInRun(std::string_view needle, size_t first, size_t end, size_t wanted,
                            const std::atomic<bool>* stop, std::vector<uint32_t>* out) const;

    std::vector<char> text;        // every name followed by a NUL
    std::vector<uint32_t> starts;  // entry i's name begins at starts[i]; one more at the end
    std::vector<uint64_t> sizes;
    std::vector<FolderRun> runs;
};
