/*
 * Holds pending background jobs in arrival order behind one lock. push refuses a job once
 * kMaxPendingJobs are waiting, and takeOldest removes from the front, so jobs run first in, first
 * out.
 */
#include "core/ZK_JobList.h"

#include <utility>

#include "base/ZK_LockGuard.h"

bool ZK_JobList::push(BackgroundJob job) {
    ZK_LockGuard guard(lock);
    if (jobs.size() >= kMaxPendingJobs) return false;
    jobs.push_back(std::move(job));
    return true;
}

std::optional<BackgroundJob> ZK_JobList::takeOldest() {
    ZK_LockGuard guard(lock);
    if (jobs.empty()) return std::nullopt;
    BackgroundJob job = std::move(jobs.front());
    jobs.pop_front();
    return job;
}

size_t ZK_JobList::pendingCount() {
    ZK_LockGuard guard(lock);
    return jobs.size();
}

void ZK_JobList::clear() {
    ZK_LockGuard guard(lock);
    jobs.clear();
}
