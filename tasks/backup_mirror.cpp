#include "tasks/backup_mirror.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/file_beneath.h"
#include "base/file_ops.h"
#include "tasks/file_jobs.h"

namespace {

constexpr uint32_t kOwnerOnlyFolder = 0700;

// One folder's listing: regular files with size and time, and subfolders, with name
// look-ups that stay fast in a folder of many thousand entries.
struct FolderListing {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::vector<int64_t> sizes;
    std::vector<int64_t> mtimes;
    std::unordered_map<std::string_view, size_t> fileAt;
    std::unordered_set<std::string_view> dirNames;

    // Builds the look-ups once the vectors are final (they point into them).
    void index() {
        for (size_t i = 0; i < files.size(); ++i) fileAt.emplace(files[i], i);
        for (const std::string& name : dirs) dirNames.insert(name);
    }
    bool isEmpty() const { return dirs.empty() && files.empty(); }
    // The index of the file `name`, or -1.
    int fileIndex(const std::string& name) const {
        const auto it = fileAt.find(name);
        return it == fileAt.end() ? -1 : static_cast<int>(it->second);
    }
    bool hasDir(const std::string& name) const { return dirNames.count(name) != 0; }
};

// The walk of one pair: both roots and what the whole walk shares.
class ZK_TreeMirror {
public:
    ZK_TreeMirror(const std::string& source, const std::string& destination,
                  const BackupOptions& options, const std::atomic<bool>* stop,
                  BackupCounters* counters)
        : sourceRoot(source),
          destRoot(destination),
          opts(options),
          stopFlag(stop),
          count(counters) {}
    virtual ~ZK_TreeMirror() = default;
    ZK_TreeMirror(const ZK_TreeMirror&) = delete;
    ZK_TreeMirror& operator=(const ZK_TreeMirror&) = delete;

    bool stopped() const {
        return stopFlag != nullptr && stopFlag->load(std::memory_order_acquire);
    }
    void countError() { count->errors.fetch_add(1, std::memory_order_relaxed); }

    // Mirrors the folder `rel` (relative to both roots); false when it gave up early.
    bool mirrorFolder(const std::string& rel, int depth) {
        if (stopped()) return false;
        if (!isDirectoryBeneath(destRoot.c_str(), rel.c_str())) {
            countError();
            return false;
        }
        FolderListing source;
        FolderListing dest;
        if (!list(sourceRoot, rel, &source) || !list(destRoot, rel, &dest)) {
            countError();
            return false;
        }
        // A source root that lists empty looks more like a disk that is not mounted than
        // like a tree its owner emptied on purpose: keep the backup.
        if (opts.syncMode && !(rel.empty() && source.isEmpty())) deleteExtras(rel, source, dest);
        for (size_t i = 0; i < source.files.size() && !stopped(); ++i) {
            mirrorFile(rel, source, i, dest);
        }
        for (const std::string& name : source.dirs) {
            if (stopped()) return false;
            mirrorSubfolder(rel, name, dest, depth);
        }
        return !stopped();
    }

private:
    bool list(const std::string& root, const std::string& rel, FolderListing* out) const {
        if (!listDirectoryTimesBeneath(root.c_str(), rel.c_str(), &out->dirs, &out->files,
                                       &out->sizes, &out->mtimes, opts.skipHidden)) {
            return false;
        }
        out->index();
        return true;
    }

    // True when the source certainly has no entry `name` in the folder `rel` that the
    // destination's copy could stand for. `otherKind`: the source listed `name` as the
    // other kind (a folder where the destination has a file, or the reverse), which
    // proves the copy stale too.
    bool provenGone(const std::string& rel, const std::string& name, bool otherKind) const {
        if (otherKind) return true;
        return probeNameBeneath(sourceRoot.c_str(), joinRelative(rel, name).c_str()) == kNameAbsent;
    }

    void deleteExtras(const std::string& rel, const FolderListing& source,
                      const FolderListing& dest) {
        for (const std::string& name : dest.files) {
            if (stopped()) return;
            if (source.fileIndex(name) >= 0 || !provenGone(rel, name, source.hasDir(name))) {
                continue;
            }
            if (!unlinkBeneath(destRoot.c_str(), joinRelative(rel, name).c_str())) countError();
        }
        for (const std::string& name : dest.dirs) {
            if (stopped()) return;
            if (source.hasDir(name) || !provenGone(rel, name, source.fileIndex(name) >= 0)) {
                continue;
            }
            if (!deleteTreeBeneath(destRoot.c_str(), joinRelative(rel, name).c_str(), stopFlag)) {
                countError();
            }
        }
    }

    void mirrorFile(const std::string& rel, const FolderListing& source, size_t i,
                    const FolderListing& dest) {
        const std::string& name = source.files[i];
        const int there = dest.fileIndex(name);
        if (there >= 0 && dest.sizes[there] == source.sizes[i] &&
            (!opts.checkTime || dest.mtimes[there] == source.mtimes[i])) {
            count->files_done.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const std::string path = joinRelative(rel, name);
        if (!copy_file(RootedPath{sourceRoot, path}, RootedPath{destRoot, path}, stopFlag, {})) {
            countError();
            return;
        }
        count->files_done.fetch_add(1, std::memory_order_relaxed);
        count->bytes_copied.fetch_add(source.sizes[i], std::memory_order_relaxed);
    }

    void mirrorSubfolder(const std::string& rel, const std::string& name, const FolderListing& dest,
                         int depth) {
        const std::string path = joinRelative(rel, name);
        if (depth + 1 > kMaxMirrorDepth) {
            countError();
            return;
        }
        if (!dest.hasDir(name) &&
            !makeDirBeneath(destRoot.c_str(), path.c_str(), kOwnerOnlyFolder)) {
            countError();
            return;
        }
        (void)mirrorFolder(path, depth + 1);  // its failures are counted inside
    }

    const std::string& sourceRoot;
    const std::string& destRoot;
    const BackupOptions& opts;
    const std::atomic<bool>* stopFlag;
    BackupCounters* count;
};

std::string refusalLine(const char* format, int pair) {
    char line[160];
    (void)snprintf(line, sizeof(line), format, pair);  // the formats are short
    return line;
}

// Resolves both paths of a set pair in place; false when either cannot be resolved.
bool resolvePair(BackupPair* pair) {
    std::string source;
    std::string destination;
    if (!resolveRealPath(pair->source.c_str(), &source) ||
        !resolveRealPath(pair->destination.c_str(), &destination)) {
        return false;
    }
    pair->source = std::move(source);
    pair->destination = std::move(destination);
    return true;
}

void refusePair(BackupPair* pair, const char* format, int number,
                std::vector<std::string>* complaints) {
    *pair = BackupPair{};
    complaints->push_back(refusalLine(format, number));
}

}  // namespace

bool copy_tree(const std::string& source, const std::string& destination,
               const BackupOptions& options, const std::atomic<bool>* stop,
               BackupCounters* counters) {
    ZK_TreeMirror mirror(source, destination, options, stop, counters);
    if (source.size() < 2 || destination.size() < 2) {
        mirror.countError();
        return false;
    }
    return mirror.mirrorFolder("", 0);
}

bool pathsOverlap(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.back() == '/') a.remove_suffix(1);
    while (b.size() > 1 && b.back() == '/') b.remove_suffix(1);
    const std::string_view shorter = a.size() <= b.size() ? a : b;
    const std::string_view longer = a.size() <= b.size() ? b : a;
    if (longer.substr(0, shorter.size()) != shorter) return false;
    // "/" contains everything; otherwise the longer must continue with a separator.
    return longer.size() == shorter.size() || shorter == "/" || longer[shorter.size()] == '/';
}

void refuseOverlappingPairs(std::array<BackupPair, 2>* pairs,
                            std::vector<std::string>* complaints) {
    for (int i = 0; i < 2; ++i) {
        BackupPair& pair = (*pairs)[i];
        if (!pair.isSet()) continue;
        if (!resolvePair(&pair)) {
            refusePair(&pair, "Warning: backup pair %d refused: a folder cannot be resolved\r\n",
                       i + 1, complaints);
        } else if (pathsOverlap(pair.source, pair.destination)) {
            refusePair(&pair, "Warning: backup pair %d refused: source and destination overlap\r\n",
                       i + 1, complaints);
        }
    }
    const BackupPair& first = (*pairs)[0];
    BackupPair& second = (*pairs)[1];
    if (!first.isSet() || !second.isSet()) return;
    if (pathsOverlap(first.destination, second.destination) ||
        pathsOverlap(first.source, second.destination) ||
        pathsOverlap(second.source, first.destination)) {
        refusePair(&second, "Warning: backup pair %d refused: it overlaps backup pair 1\r\n", 2,
                   complaints);
    }
}
