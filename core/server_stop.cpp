// The stop sequence of the server object: raise the stop flags, wake every sleeper,
// wait for the threads to leave on their own, then release what start created. It
// never cancels a thread.
#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/msg_queue.h"
#include "base/socket_ops.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/session_table.h"

namespace {

// Threads whose loops stop must see finish before the session records are touched.
constexpr ServiceThread kServiceThreadsToAwait[] = {
    THREAD_READER_IPV4, THREAD_READER_IPV6,  THREAD_LISTENER_IPV4, THREAD_LISTENER_IPV6,
    THREAD_SEARCH_POOL, THREAD_TIMER_BACKUP, THREAD_MAIL_SENDER,   THREAD_DISK_JOBS,
};
constexpr ServiceThread kThreadsStoppedByFlag[] = {
    THREAD_READER_IPV4, THREAD_READER_IPV6, THREAD_LISTENER_IPV4, THREAD_LISTENER_IPV6,
    THREAD_SEARCH_POOL, THREAD_MAIL_SENDER, THREAD_TIMER_BACKUP,
};
constexpr int kVerboseLogLevel = 99;
// Lists 7, 3, 4, 1, 2, 6 and 5, counted from 1.
constexpr int kVisitorReleaseOrder[] = {6, 2, 3, 0, 1, 5, 4};

}  // namespace

bool ZK_DovraFtpSvr::stop() {
    requestThreadStops();
    for (int sock : controlSockets) {
        if (sock >= 0) (void)shutdownSocket(sock, 0);  // wakes a blocked accept
    }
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
    if (logLevelAbove(kVerboseLogLevel)) {
        logMessage("Dovraftpsvr service exit: stop data thread!\r\n");
    }
    fixedPortBroker.stop();
    if (logLevelAbove(kVerboseLogLevel)) {
        logMessage("Dovraftpsvr service exit: stop fixed data port thread!\r\n");
    }
    if (logLevelAbove(kVerboseLogLevel)) logMessage("Dovraftpsvr service exit: stop ipwall!\r\n");
    ftpWall.destroy();
    log.flushNow();
    releaseSessionResources();
    ftp_tls_ctx_v4.reset();  // no session is left to make TLS sessions from them
    ftp_tls_ctx_v6.reset();
    closeControlSockets();
    if (logLevelAbove(kVerboseLogLevel)) logMessage("Dovraftpsvr service exit: free memory!\r\n");
    {
        ZK_LockGuard guard(transferCounterLock);
        transferCount = 0;
    }
    if (settings.Log_Level >= 1) logMessage("Dovraftpsvr service exit: done!\r\n");
    log.close();
    transferPool.release();
    return true;
}

void ZK_DovraFtpSvr::requestThreadStops() {
    ThreadControl& worker = threads[THREAD_DISK_JOBS];
    worker.stopRequest.store(true, std::memory_order_release);
    if (worker.isRunning()) {
        (void)queueSend(worker.queueId.load(), kMsgWakeOrStop, 0, 0, true);  // polled below
    }
    for (ServiceThread thread : kThreadsStoppedByFlag) {
        threads[thread].stopRequest.store(true, std::memory_order_release);
    }
    exiting.store(true, std::memory_order_release);
}

void ZK_DovraFtpSvr::closeWaitObjects() {
    for (ZK_WaitMutex& wait : serviceWaits) wait.close();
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
        for (ServiceThread thread : kServiceThreadsToAwait) {
            anyRunning = anyRunning || threads[thread].isRunning();
        }
        if (!anyRunning) return;
        for (ServiceThread thread : kServiceThreadsToAwait) {
            threads[thread].stopRequest.store(true, std::memory_order_release);
        }
        ThreadControl& worker = threads[THREAD_DISK_JOBS];
        if (worker.isRunning()) (void)queueSend(worker.queueId.load(), kMsgWakeOrStop, 0, 0, true);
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
