// Process entry of dovraftpsvr: answers the version and stop requests, or runs the
// daemon from detaching to an orderly stop. The service itself lives in the server
// object; this file only acquires the process-wide resources around it.
#include <signal.h>
#include <stdio.h>
#include <strings.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/ZK_NamedSemaphore.h"
#include "base/ZK_PidFile.h"
#include "base/clock.h"
#include "base/errno_text.h"
#include "base/file_ops.h"
#include "base/process_ops.h"
#include "base/system_log.h"
#include "base/thread_start.h"
#include "base/time_format.h"
#include "core/ZK_DovraFtpSvr.h"
#include "core/version.h"

namespace {

constexpr char kSyslogIdent[] = "Dovraftpsvr";
constexpr char kSemaphoreName[] = "/DovraFtp_Mutex_Svr";
constexpr char kPidFilePath[] = "/var/run/Dovraftpsvr.pid";
constexpr unsigned kSemaphoreMode = 0644;
// Not world-writable: a pid file any local user can rewrite lets them aim an
// administrator's kill at another process.
constexpr unsigned kPidFileMode = 0644;
constexpr int kExitOk = 0;
constexpr int kExitFailure = 255;

constexpr std::array<int, 10> kIgnoredSignals = {SIGINT,  SIGHUP,  SIGQUIT, SIGPIPE, SIGTTOU,
                                                 SIGTTIN, SIGCHLD, SIGUSR1, SIGUSR2, SIGFPE};

enum class Request { kRunDaemon, kStop, kVersion };

struct RequestWord {
    const char* word;
    Request request;
};
constexpr RequestWord kRequestWords[] = {
    {"stop", Request::kStop},         {"-stop", Request::kStop},
    {"version", Request::kVersion},   {"-version", Request::kVersion},
    {"--version", Request::kVersion},
};

Request requestOf(int argc, char** argv) {
    if (argc < 2) return Request::kRunDaemon;
    for (const RequestWord& entry : kRequestWords) {
        if (strcasecmp(argv[1], entry.word) == 0) return entry.request;
    }
    return Request::kRunDaemon;
}

int printVersion() {
    printf("Dovra service:%d.%02d [release:%d]\n", kVersionMajor, kVersionMinor, kVersionRelease);
    return kExitOk;
}

// Posts the daemon's semaphore and removes its name; does not wait for the daemon.
int runStopClient() {
    ZK_NamedSemaphore semaphore;
    if (!semaphore.openExisting(kSemaphoreName)) return kExitFailure;
    if (semaphore.post()) yieldThread();
    semaphore.close();
    (void)ZK_NamedSemaphore::unlinkName(kSemaphoreName);  // a racing daemon may have done it
    return kExitOk;
}

void onTerminate(int signal) {
    if (signal == SIGTERM) (void)ZK_NamedSemaphore::postByName(kSemaphoreName);
}

// Appends the start failure line to "config/xlog.txt" below the base directory.
void writeStartFailureLine(const std::string& baseDirectory, int errorCode) {
    const std::string path = (baseDirectory.empty() ? "./" : baseDirectory) + "config/xlog.txt";
    char now[64];
    formatNow(now, false, ' ', sizeof(now));
    char line[160];
    const int length = snprintf(line, sizeof(line),
                                "\r\n%s [--Service start failed--] error=%d \r\n", now, errorCode);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(line)) return;
    // Nothing more to do if the line is lost: the system log still says why.
    (void)appendToFile(path.c_str(), std::string_view(line, static_cast<size_t>(length)));
}

// Everything the daemon holds between its start steps and its exit.
struct DaemonResources {
    int reportFd = -1;
    std::unique_ptr<ZK_DovraFtpSvr> server;
    ZK_NamedSemaphore stopSemaphore;
    ZK_PidFile pidFile;
};

[[noreturn]] void exitDaemon(DaemonResources& daemon, int status) {
    reportStartResult(daemon.reportFd, static_cast<unsigned char>(status));
    daemon.reportFd = -1;
    daemon.server.reset();
    systemLogClose();
    exitNow(status);
}

bool setUpSignals() {
    ignoreSignals(kIgnoredSignals);
    int err = 0;
    const int result = installSignalHandler(SIGTERM, onTerminate, &err);
    if (result == kSignalMaskFailed) systemLogInfo("Failed: sig unknown fail![%d]", err);
    if (result == kSigactionFailed) systemLogInfo("Failed: sigaction fail! [%d]", err);
    return result == kSignalsOk;
}

void releaseInstance(DaemonResources& daemon) {
    daemon.stopSemaphore.close();
    (void)ZK_NamedSemaphore::unlinkName(kSemaphoreName);  // a stop client may have done it
    daemon.pidFile.remove();
}

[[noreturn]] void failStart(DaemonResources& daemon, int errorCode) {
    writeStartFailureLine(daemon.server->baseDirectory(), errorCode);
    daemon.server->stop();
    releaseInstance(daemon);
    systemLogInfo("Failed:failed to start service core [please run under root account]");
    if (!daemon.server->lastError().empty()) {
        systemLogInfo("%s", std::string(daemon.server->lastError()).c_str());
    }
    exitDaemon(daemon, kExitFailure);
}

// Blocks until a stop client or SIGTERM posts the semaphore (or a signal interrupts
// the wait), then stops the service and releases the instance.
[[noreturn]] void runUntilStopped(DaemonResources& daemon) {
    reportStartResult(daemon.reportFd, kExitOk);
    daemon.reportFd = -1;
    (void)daemon.stopSemaphore.wait();  // any return means stop
    daemon.server->stop();
    releaseInstance(daemon);
    exitDaemon(daemon, kExitOk);
}

[[noreturn]] void runDaemon() {
    DaemonResources daemon;
    int err = 0;
    if (!detachWithStartReport(&daemon.reportFd, &err)) {
        systemLogInfo("Failed: call daemon failed! [%s]", errnoText(err).c_str());
        exitDaemon(daemon, kExitFailure);
    }
    if (!setUpSignals()) exitDaemon(daemon, kExitFailure);
    daemon.server = std::make_unique<ZK_DovraFtpSvr>();
    if (!daemon.stopSemaphore.createExclusive(kSemaphoreName, kSemaphoreMode)) {
        systemLogInfo("Failed:Opne global mutex lock fail, try dovraftpsvr -stop before again ");
        exitDaemon(daemon, kExitFailure);
    }
    if (!daemon.pidFile.write(kPidFilePath, kPidFileMode)) {
        daemon.stopSemaphore.close();
        (void)ZK_NamedSemaphore::unlinkName(kSemaphoreName);
        systemLogInfo("Failed:write pid file failed ");
        exitDaemon(daemon, kExitFailure);
    }
    int errorCode = 0;
    if (!daemon.server->start(&errorCode)) failStart(daemon, errorCode);
    systemLogInfo("Success start dovraftpsvr service");
    runUntilStopped(daemon);
}

}  // namespace

int main(int argc, char** argv) {
    systemLogOpen(kSyslogIdent);
    const Request request = requestOf(argc, argv);
    if (request == Request::kRunDaemon) runDaemon();
    const int status = request == Request::kStop ? runStopClient() : printVersion();
    systemLogClose();
    return status;
}
