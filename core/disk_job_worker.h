// The disk job worker: a service thread that runs background file jobs one or two at a
// time when woken through its private message queue.
#pragma once

#include "core/ThreadControl.h"
#include "tasks/ZK_JobList.h"

// Thread entry. Started by the server's start sequence with the address of its
// ThreadControl; woken by queue message 1034 (work) or 1025 (stop); polls stopRequest;
// owns its message queue and removes it when it leaves.
void diskJobWorkerMain(void* control);

// Runs one job beneath its root. An empty root fails; equal paths
// succeed at once for kinds up to 3; nothing runs while a stop is requested.
[[nodiscard]] bool runBackgroundJob(const BackgroundJob& job, const ThreadControl& control);
