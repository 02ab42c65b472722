// The search index in service: the build that searches read, and its replacement by
// a newer build without disturbing a search under way. A search takes the current
// build (one shared reference, taken under the index lock) and reads it without any
// lock; a replacement puts the new build in place under the lock at once, and the
// old build is freed by whichever of the builder and the last of its searches lets go
// of it last. So a search always sees one complete build, the builder never waits
// for searches, and a steady stream of searches cannot hold a new build back.
// Thread contract: every operation may run on any thread; the lock is held only to
// copy or exchange the reference, never while a build is read or freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/ZK_Lock.h"
#include "base/thread_annotations.h"
#include "tasks/ZK_SearchNames.h"

class ZK_SearchIndex {
public:
    ZK_SearchIndex() = default;
    virtual ~ZK_SearchIndex() = default;
    ZK_SearchIndex(const ZK_SearchIndex&) = delete;
    ZK_SearchIndex& operator=(const ZK_SearchIndex&) = delete;

    // The build searches read now; null until the first build is in place. The caller
    // reads it for as long as it holds the reference.
    std::shared_ptr<const ZK_SearchNames> current() const;
    // Puts `fresh` in place of the current build (null empties the index).
    void replace(std::shared_ptr<const ZK_SearchNames> fresh);

    // Duration of the last complete build in whole seconds; only reported.
    int64_t buildSeconds() const { return lastBuildSeconds.load(std::memory_order_relaxed); }
    void setBuildSeconds(int64_t seconds) {
        lastBuildSeconds.store(seconds > 0 ? seconds : 0, std::memory_order_relaxed);
    }

private:
    mutable ZK_Lock lock;
    std::shared_ptr<const ZK_SearchNames> names ZK_GUARDED_BY(lock);
    std::atomic<int64_t> lastBuildSeconds{0};
};
