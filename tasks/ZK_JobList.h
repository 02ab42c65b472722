// The background file jobs of the disk job worker: at most 256 pending entries of
// (kind, folder root, source, destination), taken oldest first.
// Thread contract: every public operation takes the job lock itself; the lock is never
// held across the queue send or the job's file work. Any thread may enqueue.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/ZK_Lock.h"
#include "base/thread_annotations.h"

// Job kinds: 0 copies a file, 5 strips a text from names; 1 to 4 are accepted and do
// nothing.
constexpr uint32_t kJobCopyFile = 0;
constexpr uint32_t kJobStripNames = 5;
constexpr size_t kMaxPendingJobs = 256;

// The paths of a job are relative to `root`, the folder the command checked them in, and
// the job resolves them beneath it again: a link planted after the check cannot lead the
// job out of that folder. A copy names two files; a strip names a folder ("" for root
// itself) and, as its destination, the text to remove.
struct BackgroundJob {
    uint32_t kind = 0;
    std::string root;
    std::string source;
    std::string destination;
};

struct ThreadControl;

class ZK_JobList {
public:
    ZK_JobList() = default;
    virtual ~ZK_JobList() = default;
    ZK_JobList(const ZK_JobList&) = delete;
    ZK_JobList& operator=(const ZK_JobList&) = delete;

    // Queues a job for the disk job worker and wakes it (message 1034, sent without
    // blocking, once more when that fails); false when the worker is not running or
    // 256 jobs are pending.
    [[nodiscard]] bool enqueue(uint32_t kind, std::string_view root, std::string_view source,
                               std::string_view destination, const ThreadControl& worker)
        ZK_EXCLUDES(lock);
    // Appends a job; false when 256 are pending.
    [[nodiscard]] bool push(BackgroundJob job) ZK_EXCLUDES(lock);
    // Removes and returns the oldest job, if any.
    std::optional<BackgroundJob> takeOldest() ZK_EXCLUDES(lock);
    size_t pendingCount() ZK_EXCLUDES(lock);
    void clear() ZK_EXCLUDES(lock);

private:
    ZK_Lock lock;
    std::deque<BackgroundJob> jobs ZK_GUARDED_BY(lock);
};
