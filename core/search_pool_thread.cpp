#include "core/search_pool_thread.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "base/clock.h"
#include "core/ZK_DovraFtpSvr.h"
#include "tasks/ZK_SearchNames.h"
#include "tasks/search_build.h"

namespace {

constexpr uint32_t kWaitCycleMs = 10000;
// After each wait, so that a wait object that returns at once cannot make a busy loop.
constexpr uint32_t kAfterWaitMs = 50;
constexpr int64_t kShortestTenthPeriodSec = 14400;
constexpr uint32_t kDefaultRebuildCycles = 8640;
constexpr int kCutLogLevel = 0;

void logIndexCut(ZK_DovraFtpSvr& server, size_t entries) {
    if (server.settings.Log_Level <= kCutLogLevel) return;
    char line[160];
    const int length = snprintf(line, sizeof(line),
                                "Warning: search index is full at %zu names, the rest of the "
                                "shared folders is not searchable\r\n",
                                entries);
    if (length > 0) {
        (void)server.mainLog().write(line, static_cast<size_t>(length), true, false, true);
    }
}

// One build beside the index in use; a complete build takes its place at once. A stop
// during the build leaves the build unfinished and the index as it was.
void rebuildIndex(ZK_DovraFtpSvr& server, ThreadControl& control) {
    auto fresh = std::make_shared<ZK_SearchNames>();
    SearchBuildPlan plan;
    plan.secondLevel = server.settings.Search_Level > 0;
    plan.hideDotNames = server.settings.File_HideSysRdly;
    plan.stop = &control.stopRequest;
    const uint64_t startedMs = monotonicMs();
    const SearchBuildOutcome outcome = build_search_index(server.shares, plan, fresh.get());
    if (outcome == SEARCH_BUILD_STOPPED) return;
    if (outcome == SEARCH_BUILD_CUT) logIndexCut(server, fresh->entryCount());
    server.searchIndex().setBuildSeconds(static_cast<int64_t>((monotonicMs() - startedMs) / 1000));
    server.searchIndex().replace(std::move(fresh));
}

}  // namespace

uint32_t searchRebuildCycles(int64_t refreshSeconds) {
    if (refreshSeconds < kShortestTenthPeriodSec) return kDefaultRebuildCycles;
    return static_cast<uint32_t>(refreshSeconds / 10);
}

void searchPoolMain(void* arg) {
    ThreadControl& control = *static_cast<ThreadControl*>(arg);
    ZK_DovraFtpSvr& server = *control.server;
    control.running.store(true, std::memory_order_release);
    const uint32_t cyclesPerBuild = searchRebuildCycles(server.settings.Timeout_PoolRefresh);
    control.reported.store(true, std::memory_order_release);
    control.rebuildRequest.store(true, std::memory_order_release);  // the first index at once
    uint32_t cycles = 0;
    while (!control.isStopping()) {
        // Taken before the build: a request that arrives during it asks for one more.
        if (control.rebuildRequest.exchange(false, std::memory_order_acq_rel)) {
            rebuildIndex(server, control);
            cycles = 0;
            continue;
        }
        (void)control.wake.waitMs(kWaitCycleMs);  // a time-out is the usual way out
        if (control.isStopping()) break;
        sleepMs(kAfterWaitMs);
        if (++cycles >= cyclesPerBuild) {
            control.rebuildRequest.store(true, std::memory_order_release);
            cycles = 0;
        }
    }
    control.running.store(false, std::memory_order_release);
}
