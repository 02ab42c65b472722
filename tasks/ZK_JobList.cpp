/*
 * Holds pending disk jobs in a bounded FIFO under one lock and wakes the worker by message after
 * queuing one.
 */
#include "tasks/ZK_JobList.h"

#include <utility>

#include "base/ZK_LockGuard.h"
#include "base/msg_queue.h"
#include "core/ThreadControl.h"

namespace {

constexpr int kJobWakeTries = 2;

}  // namespace

bool ZK_JobList::enqueue(uint32_t kind, std::string_view root, std::string_view source,
                         std::string_view destination, const ThreadControl& worker) {
    // A stopped worker would never take the job, so nothing is queued.
    if (!worker.isRunning()) return false;
    if (!push(BackgroundJob{kind, std::string(root), std::string(source),
                            std::string(destination)})) {
        return false;
    }
    const int queueId = worker.queueId.load(std::memory_order_acquire);
    // The job stays queued and true is returned even when both wake-up sends fail.
    for (int i = 0; i < kJobWakeTries; ++i) {
        if (queueSend(queueId, kMsgWorkPending, 0, 0, true)) break;
    }
    return true;
}

bool ZK_JobList::push(BackgroundJob job) {
    ZK_LockGuard guard(lock);
    // The cap of 256 bounds what commands can pile up ahead of the worker.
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
