/*
 * Walks each shared folder in table order and appends its entry names to the search index as
 * virtual paths: "/share/name", "/share/dir/name", with a trailing "/" for folders.
 * build_search_index opens each share in the index at the share's level, then runs one
 * ZK_FolderWalk on it. The walk lists the share's top directory beneath its root and adds files,
 * then folders; with secondLevel it lists and adds each top-level subfolder the same way. A full
 * index makes the walk return false, which ends the build as cut; a raised stop flag ends it as
 * stopped, before the index is sealed.
 */
#include "tasks/search_build.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.h"
#include "config/shares.h"
#include "tasks/ZK_SearchNames.h"

namespace {

// One directory read: subfolder names, file names and their sizes, index-aligned.
struct FolderContents {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::vector<int64_t> sizes;
};

class ZK_FolderWalk {
public:
    ZK_FolderWalk(const ShareEntry& share, const SearchBuildPlan& plan, ZK_SearchNames* out)
        : share(share), plan(plan), out(out) {}
    virtual ~ZK_FolderWalk() = default;

    // Adds the share's entries; false once the index refuses more.
    bool run() {
        FolderContents top;
        if (!read("", &top)) return true;  // an unreadable folder adds nothing
        if (!addContents(std::string(), top)) return false;
        if (!plan.secondLevel) return true;
        FolderContents inner;
        for (const std::string& dir : top.dirs) {
            // The stop flag is checked only between subfolders; run still returns true, and the
            // caller learns of the stop through isStopping.
            if (isStopping()) return true;
            // Also a folder whose own name was too long: its entries may still fit.
            if (!read(dir.c_str(), &inner)) continue;
            // The prefix "dir/" makes each entry read "/share/dir/name".
            if (!addContents(dir + "/", inner)) return false;
        }
        return true;
    }

    bool isStopping() const {
        // A null stop pointer means the walk is never cut short.
        return plan.stop != nullptr && plan.stop->load(std::memory_order_relaxed);
    }

private:
    bool read(const char* rel, FolderContents* contents) const {
        // An empty rel lists the share's root itself; every entry is resolved beneath share.path,
        // modification times are not asked for, and plan.hideDotNames decides whether dot names
        // are dropped.
        return listDirectoryTimesBeneath(share.path, rel, &contents->dirs, &contents->files,
                                         &contents->sizes, nullptr, plan.hideDotNames);
    }

    // Files, then folders, of the directory at `prefix` ("" or "dir/") below the share.
    bool addContents(const std::string& prefix, const FolderContents& contents) {
        for (size_t i = 0; i < contents.files.size(); ++i) {
            // A zero or negative listed size is stored as 0, so the unsigned cast cannot wrap: -1
            // becomes 0, not 2^64-1.
            const uint64_t size =
                contents.sizes[i] > 0 ? static_cast<uint64_t>(contents.sizes[i]) : 0;
            if (!add(prefix, contents.files[i], false, size)) return false;
        }
        for (const std::string& dir : contents.dirs) {
            if (!add(prefix, dir, true, 0)) return false;
        }
        return true;
    }

    bool add(const std::string& prefix, const std::string& name, bool isDir, uint64_t size) {
        virtualName.assign("/");
        // share.name is a fixed array, and strnlen bounds the copy to its size even when no zero
        // byte ends it.
        virtualName.append(share.name, strnlen(share.name, sizeof(share.name)));
        virtualName.push_back('/');
        virtualName.append(prefix);
        virtualName.append(name);
        if (isDir) virtualName.push_back('/');
        // Only SEARCH_INDEX_FULL stops the walk; any other result of append lets it go on.
        return out->append(virtualName, size) != SEARCH_INDEX_FULL;
    }

    const ShareEntry& share;
    const SearchBuildPlan& plan;
    ZK_SearchNames* out;
    std::string virtualName;  // reused for every entry of the share
};

}  // namespace

SearchBuildOutcome build_search_index(const ShareTable& shares, const SearchBuildPlan& plan,
                                      ZK_SearchNames* out) {
    SearchBuildOutcome outcome = SEARCH_BUILD_DONE;
    // A null entries pointer adds no share, but the index is still sealed.
    for (int32_t i = 0; i < shares.count && shares.entries != nullptr; ++i) {
        const ShareEntry& share = shares.entries[i];
        // Each share's level is given to the index before any of its names are appended.
        out->beginFolder(share.level);
        ZK_FolderWalk walk(share, plan, out);
        if (!walk.run()) {
            // A cut build still falls through to seal what was already added.
            outcome = SEARCH_BUILD_CUT;
            break;
        }
        // A stop returns before seal() is reached, so the index is left unsealed.
        if (walk.isStopping()) return SEARCH_BUILD_STOPPED;
    }
    out->seal();
    return outcome;
}
