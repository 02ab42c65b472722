#include "tasks/ZK_SearchNames.h"

#include <algorithm>
#include <cstring>

ZK_SearchNames::ZK_SearchNames() { starts.push_back(0); }

void ZK_SearchNames::beginFolder(int32_t level) {
    const uint32_t first = static_cast<uint32_t>(entryCount());
    // A folder that added nothing leaves an empty run; the new one takes its place.
    if (!runs.empty() && runs.back().firstEntry == first) {
        runs.back().level = level;
        return;
    }
    runs.push_back(FolderRun{first, level});
}

SearchAppend ZK_SearchNames::append(std::string_view name, uint64_t sizeBytes) {
    if (name.size() > kMaxSearchNameChars) return SEARCH_NAME_TOO_LONG;
    if (entryCount() >= kMaxSearchEntries || text.size() + name.size() + 1 > kMaxSearchTextBytes) {
        return SEARCH_INDEX_FULL;
    }
    if (runs.empty()) beginFolder(0);
    text.insert(text.end(), name.begin(), name.end());
    text.push_back('\0');
    starts.push_back(static_cast<uint32_t>(text.size()));
    sizes.push_back(sizeBytes);
    return SEARCH_APPENDED;
}

void ZK_SearchNames::seal() {
    text.shrink_to_fit();
    starts.shrink_to_fit();
    sizes.shrink_to_fit();
    runs.shrink_to_fit();
}

std::string_view ZK_SearchNames::name(size_t entry) const {
    // Without its NUL.
    return std::string_view(text.data() + starts[entry], starts[entry + 1] - starts[entry] - 1);
}

bool ZK_SearchNames::isDirectory(size_t entry) const {
    const std::string_view entryName = name(entry);
    return !entryName.empty() && entryName.back() == '/';
}

int32_t ZK_SearchNames::levelOf(size_t entry) const {
    // The last run that begins at or before the entry.
    const auto after =
        std::upper_bound(runs.begin(), runs.end(), entry,
                         [](size_t e, const FolderRun& run) { return e < run.firstEntry; });
    return after == runs.begin() ? 0 : (after - 1)->level;
}

size_t ZK_SearchNames::memoryBytes() const {
    return text.capacity() + starts.capacity() * sizeof(uint32_t) +
           sizes.capacity() * sizeof(uint64_t) + runs.capacity() * sizeof(FolderRun);
}

size_t ZK_SearchNames::runEnd(size_t run) const {
    return run + 1 < runs.size() ? runs[run + 1].firstEntry : entryCount();
}

bool ZK_SearchNames::collectMatches(std::string_view needle, int32_t maxLevel, size_t limit,
                                    const std::atomic<bool>* stop,
                                    std::vector<uint32_t>* out) const {
    // A NUL separates the names, so a text holding one could match across two of them.
    if (needle.find('\0') != std::string_view::npos) return false;
    const size_t wanted = out->size() + limit;
    for (size_t run = 0; run < runs.size(); ++run) {
        if (runs[run].level > maxLevel) continue;  // the whole folder is out of reach
        const RunOutcome outcome =
            collectInRun(needle, runs[run].firstEntry, runEnd(run), wanted, stop, out);
        if (outcome == RUN_MORE) return true;
        if (outcome == RUN_STOPPED) return false;
    }
    return false;
}

// One substring scan over the run's text. A hit's entry is the last one that starts
// at or before it; the scan then goes on at the next entry, so a name is taken once
// however often it holds the text.
ZK_SearchNames::RunOutcome ZK_SearchNames::collectInRun(std::string_view needle, size_t first,
                                                        size_t end, size_t wanted,
                                                        const std::atomic<bool>* stop,
                                                        std::vector<uint32_t>* out) const {
    const char* base = text.data();
    size_t pos = starts[first];
    const size_t endPos = starts[end];
    const auto startsEnd = starts.begin() + static_cast<std::ptrdiff_t>(end) + 1;
    while (pos < endPos) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return RUN_STOPPED;
        const void* hit = memmem(base + pos, endPos - pos, needle.data(), needle.size());
        if (hit == nullptr) return RUN_DONE;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
        const size_t entry =
            static_cast<size_t>(std::upper_bound(starts.begin(), startsEnd, at) - starts.begin()) -
            1;
        if (out->size() >= wanted) return RUN_MORE;
        out->push_back(static_cast<uint32_t>(entry));
        pos = starts[entry + 1];
    }
    return RUN_DONE;
}
