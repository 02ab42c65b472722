#include "core/disk_job_worker.h"

#include "base/clock.h"
#include "base/msg_queue.h"
#include "base/thread_start.h"
#include "core/ZK_DovraFtpSvr.h"
#include "tasks/file_jobs.h"

namespace {

constexpr int kQueueMode = 0600;
constexpr uint32_t kQueueBytes = 4096;

// A private queue: only the worker's control block names it, so no key can collide with
// another daemon or a stale queue.
bool createWorkerQueue(int* queueId) { return queueCreatePrivate(kQueueMode, queueId); }

// A worker without a server (tests) copies without counting disk errors.
DiskErrorCounters serverCounters(const ThreadControl& control) {
    if (control.server == nullptr) return {};
    return DiskErrorCounters{&control.server->disk_read_errors, &control.server->disk_write_errors};
}

bool runJobKind(const BackgroundJob& job, const ThreadControl& control) {
    switch (job.kind) {
        case kJobCopyFile:
            return copy_file(RootedPath{job.root, job.source},
                             RootedPath{job.root, job.destination}, &control.stopRequest,
                             serverCounters(control));
        case kJobStripNames:
            return strip_names(RootedPath{job.root, job.source}, job.destination,
                               &control.stopRequest) > 0;
        default:
            return true;  // kinds 1 to 4 carry no work
    }
}

void runOneQueuedJob(ThreadControl& control) {
    std::optional<BackgroundJob> job = control.server->jobList().takeOldest();
    if (!job) return;
    if (runBackgroundJob(*job, control)) control.jobsDone.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool runBackgroundJob(const BackgroundJob& job, const ThreadControl& control) {
    // An empty name is left to the job: a strip's folder may be the root itself, while
    // a copy refuses it.
    if (job.root.empty()) return false;
    if (job.kind <= 3 && job.source == job.destination) return true;
    if (control.isStopping()) return false;
    return runJobKind(job, control);
}

void diskJobWorkerMain(void* arg) {
    ThreadControl& control = *static_cast<ThreadControl*>(arg);
    int queueId = -1;
    if (!createWorkerQueue(&queueId)) {
        control.reported.store(true, std::memory_order_release);
        return;
    }
    (void)queueSetBytes(queueId, kQueueBytes);  // the default limit also works
    control.queueId.store(queueId, std::memory_order_release);
    control.running.store(true, std::memory_order_release);
    control.reported.store(true, std::memory_order_release);
    QueueMessage message{};
    while (!control.isStopping()) {
        if (!queueReceive(queueId, &message)) break;
        if (message.code != kMsgWorkPending) continue;
        runOneQueuedJob(control);
        if (!control.isStopping()) runOneQueuedJob(control);
    }
    control.queueId.store(-1, std::memory_order_release);
    (void)queueRemove(queueId);  // nothing else uses the queue
    control.running.store(false, std::memory_order_release);
}
