// The stop sequence of the server object: raise the stop flags, wake every sleeper,
// wait for the threads to leave on their own, then release what start created. It
// never cancels a thread.
#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/msg_queue.h"
#include "base/socket_ops.h"
#include "core/ZK_DovraFtpSvr.h"
#include "core/service_threads.h"
#include "ftp/session_table.h"

namespace {

constexpr int kVerboseLogLevel = 99;
// Lists 7, 3, 4, 1, 2, 6 and 5, counted from 1.
constexpr int kVisitorReleaseOrder[] = {6, 2, 3, 0, 1, 5, 4};

}  // namespace

bool ZK_DovraFtpSvr::stop() {
    requestThreadStops();
    closeWaitObjects();
    waitForServiceThreads();
    if (logLevelAbove(kVerboseLogLevel)) {
        logMessage("Dovraftpsvr service exit: stop main thread!\r\n");
    }
    requestSessionStops(*this);
    for (auto& table : sessionWaits) {
        for (auto& wait : table) {
            if (wait) (void)wait->signal();  // closed waits refuse; the post is a courtesy
        }
    }
    if (logLevelAbove(kVerboseLogLevel)) {
        logMessage("Dovraftpsvr service exit: success call lock callback\r\n");
    }
    waitForSessionThreads(*this);
    bbsBoard.release();  // no session is left to use it
    if (logLevelAbove(kVerboseLogLevel)) {
        logMessage("Dovraftpsvr service exit: stop data thread!\r\n");
    }
    fixedPortBroker.stop();
    if (logLevelAbove(kVerboseLogLevel)) {
        logMessage("Dovraftpsvr service exit: stop fixed data port thread!\r\n");
    }
    if (logLevelAbove(kVerboseLogLevel)) logMessage("Dovraftpsvr service exit: stop ipwall!\r\n");
    ftpWall.destroy();
    webService.stop();
    if (logLevelAbove(kVerboseLogLevel)) {
        logMessage("Dovraftpsvr service exit: stop http service thread!\r\n");
    }
    log.flushNow();
    releaseSessionResources();
    nameIndex.replace(nullptr);  // no search is left to read it
    ftpTls.reset();              // no session is left to make TLS sessions from them
    closeControlSockets();
    if (logLevelAbove(kVerboseLogLevel)) logMessage("Dovraftpsvr service exit: free memory!\r\n");
    if (settings.Log_Level >= 1) logMessage("Dovraftpsvr service exit: done!\r\n");
    log.close();
    transferPool.release();
    return true;
}

// Every thread of the service table gets its stop request, then its wake-up.
void ZK_DovraFtpSvr::requestThreadStops() {
    for (const ServiceThreadRow& row : kServiceThreads) {
        threads[row.thread].stopRequest.store(true, std::memory_order_release);
    }
    exiting.store(true, std::memory_order_release);
    for (const ServiceThreadRow& row : kServiceThreads) wakeServiceThread(row.thread);
}

void ZK_DovraFtpSvr::wakeServiceThread(ServiceThread thread) {
    const ServiceThreadRow& row = kServiceThreads[thread];
    ThreadControl& control = threads[thread];
    switch (row.wake) {
        case WAKE_BY_QUEUE:
            if (control.isRunning()) {
                (void)queueSend(control.queueId.load(), kMsgWakeOrStop, 0, 0, true);  // re-sent
            }
            return;
        case WAKE_BY_WAIT_OBJECT:
            control.wake.close();
            return;
        case WAKE_BY_SOCKET:
            if (controlSockets[row.family] >= 0) {
                (void)shutdownSocket(controlSockets[row.family], 0);  // wakes a blocked accept
            }
            return;
    }
}

void ZK_DovraFtpSvr::closeWaitObjects() {
    for (auto& table : sessionWaits) {
        for (auto& wait : table) {
            if (wait) wait->close();
        }
    }
}

// Polls the running flags, re-raising the stop requests between checks: a thread that
// was between its flag test and its wait when the first wake came sees the next one.
void ZK_DovraFtpSvr::waitForServiceThreads() {
    for (unsigned check = 1;; ++check) {
        bool anyRunning = false;
        for (const ThreadControl& control : threads) anyRunning = anyRunning || control.isRunning();
        if (!anyRunning) return;
        for (const ServiceThreadRow& row : kServiceThreads) {
            threads[row.thread].stopRequest.store(true, std::memory_order_release);
            if (row.wake == WAKE_BY_QUEUE) wakeServiceThread(row.thread);
        }
        sleepMs(check % 3);
        if (check >= 100) check = 0;
    }
}

void ZK_DovraFtpSvr::closeControlSockets() {
    for (int& sock : controlSockets) {
        if (sock >= 0) (void)closeSocket(sock);  // nothing to do about a failed close
        sock = -1;
    }
}

void ZK_DovraFtpSvr::releaseSessionResources() {
    releaseAllSessions(*this);  // flushes each session's memory log before it goes
    for (auto& table : sessionLogs) {
        for (auto& memoryLog : table) {
            if (memoryLog) memoryLog->flush();
            memoryLog.reset();
        }
    }
    for (auto& table : sessionWaits) {
        for (auto& wait : table) wait.reset();
    }
    for (int list : kVisitorReleaseOrder) visitors[list].clear();
}
