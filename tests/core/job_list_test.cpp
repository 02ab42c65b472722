/*
 * Tests for the bounded job list and for how a single background job decides its outcome. The
 * first test fills a ZK_JobList up to kMaxPendingJobs and expects one more push to be refused. It
 * then expects the jobs to come back oldest first, and a push to be accepted again once the list
 * is empty. The second test runs a table of jobs through runBackgroundJob, each with a fresh
 * ThreadControl whose stop flag is set by the case.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ThreadControl.h"
#include "core/disk_job_worker.h"
#include "tasks/ZK_JobList.h"

TEST(JobList, KeepsOrderAndRefusesThe257thJob) {
    ZK_JobList jobs;
    for (size_t i = 0; i < kMaxPendingJobs; ++i) {
        ASSERT_TRUE(jobs.push({1, "/root", "src" + std::to_string(i), "dst"}));
    }
    // Refused because the list already holds kMaxPendingJobs; the count below shows the refused
    // job was not added.
    EXPECT_FALSE(jobs.push({1, "/root", "one-too-many", "dst"}));
    EXPECT_EQ(kMaxPendingJobs, jobs.pendingCount());
    for (size_t i = 0; i < kMaxPendingJobs; ++i) {
        std::optional<BackgroundJob> job = jobs.takeOldest();
        ASSERT_TRUE(job.has_value());
        EXPECT_EQ("src" + std::to_string(i), job->source);
    }
    EXPECT_FALSE(jobs.takeOldest().has_value());
    // Accepted again after draining, so the limit counts pending jobs only, not every push ever
    // made.
    EXPECT_TRUE(jobs.push({1, "/root", "again", "dst"}));
}

TEST(BackgroundJob, OutcomeFollowsPathsKindAndStop) {
    struct Case {
        const char* label;
        BackgroundJob job;
        bool stopping;
        bool want;
    };
    const Case kCases[] = {
        {"empty root fails", {1, "", "a", "b"}, false, false},
        // An existing root: only the missing name or text makes these fail.
        {"a copy without a source name fails", {0, "/tmp", "", "b"}, false, false},
        {"a strip without a text fails", {5, "/tmp", "", ""}, false, false},
        {"same paths succeed without work", {0, "/r", "a", "a"}, false, true},
        {"same paths succeed even while stopping", {3, "/r", "a", "a"}, true, true},
        {"same paths of kind 5 are real work", {5, "/nonexistent-root", "a", "a"}, false, false},
        {"kinds 1 to 4 carry no work", {4, "/r", "", ""}, false, true},
        {"nothing runs while stopping", {2, "/r", "a", "b"}, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ThreadControl control;
        // The stop flag is set before the call, so the job sees it from the start. The table
        // expects equal paths to succeed even so, except for kind 5.
        control.stopRequest.store(c.stopping);
        EXPECT_EQ(c.want, runBackgroundJob(c.job, control));
    }
}
