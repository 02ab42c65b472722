#include "core/periodic_duties.h"

#include <cstdint>

#include "base/clock.h"
#include "core/ZK_DovraFtpSvr.h"

namespace {

constexpr uint32_t kTickMs = 500;
constexpr uint64_t kLogFlushEveryMs = 15000;
constexpr uint64_t kHousekeepingEveryMs = 20000;
// The map table's idle thresholds count these passes.
constexpr uint64_t kMapExpiryEveryMs = 10000;
constexpr uint64_t kHttpLogFlushEveryMs = 18000;

struct DutyClock {
    uint64_t lastFlushMs;
    uint64_t lastHousekeepingMs;
    uint64_t lastMapExpiryMs;
    uint64_t lastHttpFlushMs;
};

void runHttpDuties(ZK_DovraFtpSvr& server, DutyClock& clock, uint64_t now) {
    if (now - clock.lastMapExpiryMs >= kMapExpiryEveryMs) {
        server.httpService().expireMaps();
        clock.lastMapExpiryMs = now;
    }
    if (now - clock.lastHttpFlushMs >= kHttpLogFlushEveryMs) {
        server.httpService().flushLog();
        clock.lastHttpFlushMs = now;
    }
}

// The sender reports its own failures in the log; the next trigger tries again.
void startReportThread(ZK_DovraFtpSvr& server) {
    if (!server.startOnDemand(THREAD_MAIL_SENDER)) return;
    if (server.settings.Log_Level >= 1) {
        (void)server.mainLog().write("<Mail> : success start mail thread\r\n", 0, true, false,
                                     false);  // a log never fails us
    }
}

void runDueDuties(ZK_DovraFtpSvr& server, DutyClock& clock) {
    const uint64_t now = monotonicMs();
    if (server.addressReportRequested()) {
        bool requested = false;
        server.checkAddressReport(&requested);
        if (requested) startReportThread(server);
    }
    runHttpDuties(server, clock, now);
    if (now - clock.lastFlushMs >= kLogFlushEveryMs) {
        (void)server.mainLog().flushIfDue();  // a log that cannot write keeps its buffer
        clock.lastFlushMs = now;
    }
    if (now - clock.lastHousekeepingMs < kHousekeepingEveryMs) return;
    bool startReport = false;
    server.housekeeping(&startReport);
    if (startReport) startReportThread(server);
    clock.lastHousekeepingMs = now;
}

}  // namespace

void periodicDutiesMain(void* arg) {
    ThreadControl& control = *static_cast<ThreadControl*>(arg);
    ZK_DovraFtpSvr& server = *control.server;
    const uint64_t start = monotonicMs();
    DutyClock clock{start, start, start, start};
    control.running.store(true, std::memory_order_release);
    control.reported.store(true, std::memory_order_release);
    while (!control.isStopping()) {
        // A closed wait object returns at once; the sleep keeps that from spinning.
        if (control.wake.waitMs(kTickMs)) sleepMs(1);
        if (control.isStopping()) break;
        runDueDuties(server, clock);
    }
    control.running.store(false, std::memory_order_release);
}
