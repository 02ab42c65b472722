// The start sequence of the server object: one call per step, in the fixed order the
// service has always used, each followed by its failure check.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/ZK_Fd.h"
#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/default_pool.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/thread_start.h"
#include "base/tls_library.h"
#include "config/settings_loader.h"
#include "core/ZK_DovraFtpSvr.h"
#include "core/service_threads.h"
#include "core/version.h"

namespace {

constexpr size_t kMainLogBufferBytes = 2097152;
constexpr int kMinFlushPeriodSeconds = 60;
constexpr int kDefaultUserMax = 32;
constexpr int kHttpSessionsUserMaxLimit = 64;
constexpr int kHttpSessionsForManyUsers = 70;

}  // namespace

bool ZK_DovraFtpSvr::start(int* errorCode) {
    if (!prepareWorkBuffers(errorCode)) return false;
    if (!sessionTables[kFamilyIpv4] || !sessionTables[kFamilyIpv6]) {
        *errorCode = kStartErrorNoSessionTable;
        return false;
    }
    resetSessionTables();
    startTime = nowSeconds();
    drawServerSalt();
    (void)loadSettings(configBase + "config/set.ini", configBase,
                       &settings);  // missing file: built-ins
    adjustSettings();
    loadConfiguration();
    if (settings.Timeout_LogFlush >= kMinFlushPeriodSeconds) {
        log.setFlushPeriod(settings.Timeout_LogFlush);
    }
    if (!openMainLog()) return false;
    logConfigurationWarnings();
    prepareBackupPairs();
    if (!createSessionLogs()) return failStart("Error: service failed to malloc memory logs\r\n");
    if (!createSessionWaits()) {
        return failStart("Error: service failed to malloc mutex lock\r\n");
    }
    createPools();
    startGuards();
    prepareTls();
    if (!startBroker()) return false;
    composeWelcomeLine();
    if (settings.Ipv4_Enable && !openControlSocket(kFamilyIpv4)) return false;
    if (settings.Ipv6_Enable && !openControlSocket(kFamilyIpv6)) return false;
    if (!createFtpTlsContexts()) return false;
    if (!startServiceThreads()) return false;
    if (!startHttpService()) return false;
    if (!settings.Report_Disable && !writeReport(nullptr)) {
        logMessage("Warning: failed to write the server report\r\n");
    }
    log.flushNow();  // the owner sees the start in the file at once, not minutes later
    return true;
}

int ZK_DovraFtpSvr::httpSessionLimit() const {
    if (settings.User_Max > kHttpSessionsUserMaxLimit) return kHttpSessionsForManyUsers;
    if (settings.Ipv4_Enable && settings.Ipv6_Enable) return settings.User_Max * 2 + 5;
    return settings.User_Max + 12;
}

bool ZK_DovraFtpSvr::prepareWorkBuffers(int* errorCode) {
    for (std::unique_ptr<char[]>& buffer : commandBuffers) {
        if (!buffer) buffer.reset(new (std::nothrow) char[kCommandBufferBytes]);
        if (!buffer) {
            *errorCode = kStartErrorNoWorkBuffer;
            return false;
        }
        buffer[0] = '\0';
        buffer[kCommandBufferBytes - 1] = '\0';
    }
    return true;
}

void ZK_DovraFtpSvr::adjustSettings() {
    if (settings.User_Max == 0) settings.User_Max = kDefaultUserMax;
    const int poolLimit = settings.User_Max / 3 + 1;
    if (settings.ThreadPool_FtpIpv4 >= settings.User_Max / 2) {
        settings.ThreadPool_FtpIpv4 = poolLimit;
    }
    if (settings.ThreadPool_FtpIpv6 >= settings.User_Max / 2) {
        settings.ThreadPool_FtpIpv6 = poolLimit;
    }
    // The fixed data connection service is always on, which replaces port-20 mode.
    settings.Port20_Mode = 0;
}

// Missing or broken files leave empty tables; none of them can fail the start.
void ZK_DovraFtpSvr::loadConfiguration() {
    (void)loadShares(configBase + "config/myshare.txt", &shares);
    (void)loadAccounts(configBase + "config/myaccount.ini", settings, accounts.get());
    (void)loadProxies(configBase + "config/myproxy.ini", proxies.get());
    prepareMail();
    backupState.last_run.store(readBackupTime(backupTimePath(), nowSeconds()));
}

void ZK_DovraFtpSvr::prepareBackupPairs() {
    backupPairs[0] = BackupPair{settings.Backup_source_1, settings.Backup_dest_1};
    backupPairs[1] = BackupPair{settings.Backup_source_2, settings.Backup_dest_2};
    if (!settings.Enable_backup) return;
    std::vector<std::string> complaints;
    refuseOverlappingPairs(&backupPairs, &complaints);
    for (const std::string& line : complaints) logMessage(line);
}

// The SMTP client takes its settings and the report its saved state; nothing here can
// fail the start.
void ZK_DovraFtpSvr::prepareMail() {
    mailClient.configure(settings);
    report.configure(settings.Ipv6_AntiDhcpv6, settings.Removelongmap_Onipchange,
                     settings.Timer_Seconds, AddressSource{});
    report.loadState(configBase + "config/sendmail.txt", nowSeconds());
}

// Secrets that could not be deciphered are worth a line once the log is open.
void ZK_DovraFtpSvr::logConfigurationWarnings() {
    if (settings.cipherKeyInvalid) {
        logMessage(
            "Warning: Config_CipherKey is not 64 hexadecimal digits, the built-in key is used\r\n");
    }
    if (settings.mailPasswordInvalid) {
        logMessage("Warning: Mail_spassword cannot be deciphered\r\n");
    }
    // Values under the built-in key still load (existing files rely on them), but the
    // key ships with the program: a copy of the file is as good as the password.
    if (settings.mailPasswordBuiltInKey) {
        logMessage(
            "Warning: Mail_spassword is enciphered with the built-in key, which gives no "
            "protection: run dovractl newkey and encipher it again\r\n");
    }
    logMailWarnings();
    for (const AccountEntry& account : accounts->slots) {
        if (!account.secretInvalid && !account.secretBuiltInKey) continue;
        char line[200];
        snprintf(line, sizeof(line),
                 account.secretInvalid
                     ? "Warning: SPass_Word of account slot %d cannot be deciphered\r\n"
                     : "Warning: SPass_Word of account slot %d is enciphered with the built-in "
                       "key, which gives no protection: run dovractl newkey and encipher it "
                       "again\r\n",
                 account.accountNumber);
        logMessage(line);
    }
}

// The owner hears once at start what the mail settings let through or keep out.
void ZK_DovraFtpSvr::logMailWarnings() {
    if (!settings.Enable_Sendmail) return;
    if (settings.Tls_Sendmail && !settings.Cert_Verify) {
        logMessage(
            "Warning: Cert_Verify=0, the mail server's certificate is not verified and the mail "
            "password goes to whoever answers on its address\r\n");
    }
    if (!settings.Tls_Sendmail && !settings.Mail_PlainLogin) {
        logMessage(
            "Warning: Tls_Sendmail=0, the report mail is not sent: the login would go in the "
            "clear (Mail_PlainLogin=1 allows it)\r\n");
    }
    if (!settings.Tls_Sendmail && settings.Mail_PlainLogin) {
        logMessage("Warning: Mail_PlainLogin=1, the mail password is sent without TLS\r\n");
    }
}

// With Log_Level 0 no log file is opened at all.
bool ZK_DovraFtpSvr::openMainLog() {
    logDir = configBase;
    if (settings.Log_Level < 1) return true;
    logDir = settings.Log_Path[0] != '\0' ? std::string(settings.Log_Path) : configBase;
    if (settings.DebugMode_Enable) log.setDebug();
    if (!log.open((logDir + "config/xlog.txt").c_str(), false, kMainLogBufferBytes)) {
        return true;  // the service runs without its log rather than not at all
    }
    logMessage("Dovraftpsvr service starting\r\n");
    return true;
}

bool ZK_DovraFtpSvr::createSessionLogs() {
    const int slots = std::min(settings.User_Max, kFtpSlots);
    for (auto& table : sessionLogs) {
        for (int slot = 0; slot < slots; ++slot) {
            if (!table[slot]) table[slot].reset(new (std::nothrow) ZK_MemLog());
            if (!table[slot] || !table[slot]->attach(&log, 0, 1)) return false;
        }
    }
    return true;
}

bool ZK_DovraFtpSvr::createSessionWaits() {
    const int slots = std::min(settings.User_Max, kFtpSlots);
    for (auto& table : sessionWaits) {
        for (int slot = 0; slot < slots; ++slot) {
            if (!table[slot]) table[slot].reset(new (std::nothrow) ZK_WaitMutex());
            if (!table[slot]) return false;
            (void)table[slot]->open(1);  // open ends the process itself when it cannot
        }
    }
    return true;
}

void ZK_DovraFtpSvr::createPools() {
    if (!globalPool.create(settings.GlobalMemPool_Small, settings.GlobalMemPool_Middle,
                           settings.GlobalMemPool_Big, settings.GlobalMemPool_Large, false)) {
        logMessage("Waring: service failed to start global memory pool\r\n");
    }
    setDefaultPool(&globalPool);  // an unready pool falls back to the heap
    int blocks = static_cast<int>(settings.Ftpmempool_blocks);
    if (blocks < 1) return;
    const int threadPools = settings.ThreadPool_FtpIpv4 + settings.ThreadPool_FtpIpv6 + 1;
    if (blocks < threadPools) blocks = threadPools;
    if (blocks >= 33 && blocks > settings.User_Max * 2) blocks = settings.User_Max * 2 + 1;
    (void)transferPool.create(blocks, 0);  // transfers fall back to the heap without it
}

void ZK_DovraFtpSvr::startGuards() {
    FirewallConfig wall;
    wall.ipv4_enabled = !settings.Ipwall_Disableipv4;
    wall.ipv6_enabled = !settings.Ipwall_Disableipv6;
    wall.prefix64 = settings.Ipwall_Prefix6Block;
    wall.max_failures = settings.Ipwall_Maxtrytimes;
    wall.list_size = settings.Ipwall_Listnum;
    wall.record_seconds = settings.Ipwall_Maxrecordsec;
    wall.sweep_seconds = settings.Ipwall_Loopgapsec;
    if (!ftpWall.start(wall)) {
        logMessage("Warning: ip firewall failed to start, every address is admitted\r\n");
    }
    if (settings.BBS_Enable) (void)bbsBoard.prepare();  // fixed rings: cannot fail
    if (!settings.Iprecord_Enable) return;
    for (ZK_NetRecord& list : visitors) {
        if (!list.prepare(kVisitorListEntries))
            logMessage("Warning: ip records failed to start\r\n");
    }
}

// The broker is always on: it serves the fixed data port of every enabled family.
bool ZK_DovraFtpSvr::startBroker() {
    BrokerConfig config;
    config.ipv4_enabled = settings.Ipv4_Enable;
    config.ipv6_enabled = settings.Ipv6_Enable;
    config.port_v4 = settings.Port_FixDataConnect;
    config.port_v6 = settings.Port_FixDataConnectIPV6;
    config.connect_timeout = settings.Timeout_Fixdataconnect;
    config.wait_timeout = settings.Timeout_Fixdatawait;
    config.log_enabled = settings.FixDataLog_Enable && settings.Log_Level >= 1;
    config.debug_log = settings.DebugMode_Enable && settings.Log_Level >= 1;
    config.send_timeout = static_cast<int32_t>(settings.Socket_Sendtimeoutsecs);
    config.log_flush_seconds = settings.Timeout_LogFlush;
    config.log_directory = logDir;
    config.port_mapping =
        settings.Upnp_Enable && (settings.Nettype_Ipv4 != 1 || settings.LocalUpnp_Enable);
    if (!config.ipv4_enabled && !config.ipv6_enabled) return true;  // refused below, with its text
    if (fixedPortBroker.start(config)) return true;
    char text[96];
    snprintf(text, sizeof(text), "Error: failed to start fix data connect service:%d(%d)\r\n", -401,
             fixedPortBroker.start_error());
    return failStart(text);
}

void ZK_DovraFtpSvr::prepareTls() {
    const bool ftpTls = (settings.Ftpssl_Ipv4 >= 1 && settings.Ipv4_Enable) ||
                        (settings.Ftpssl_Ipv6 >= 1 && settings.Ipv6_Enable);
    const bool httpTls = (settings.Http_ipv4ssl && settings.Ipv4_Enable) ||
                         (settings.Http_ipv6ssl && settings.Ipv6_Enable);
    if (!ftpTls && !httpTls && !settings.Tls_Sendmail) return;
    if (!tlsInitialised) tlsInitialised = initTlsLibrary();
    if (!ftpTls && !httpTls) return;
    if (!canAccess(settings.TLS_certificatefile, true, false) ||
        !canAccess(settings.TLS_privatekeyfile, true, false)) {
        logMessage("Waring: service failed to find certificate file for TLS\r\n");
    }
}

namespace {

constexpr int kTlsRequired = 2;

}  // namespace

// One context per family that offers FTPS. A family that cannot have one runs without
// FTPS, unless its setting requires TLS: then the service does not start.
bool ZK_DovraFtpSvr::createFtpTlsContexts() {
    const TlsContextPlan plan = {
        {settings.Ftpssl_Ipv4, settings.Ftpssl_Ipv6},
        {settings.Ipv4_Enable, settings.Ipv6_Enable},
        {"SSL_Error: SSL_Ipv4  , init ctx failed\r\n",
         "SSL_Error: SSL_Ipv6  , init ctx failed\r\n"},
        {"Error: SSL_Ipv4 ,init ctx failed\r\n", "Error: SSL_Ipv6 ,init ctx failed\r\n"},
        "dovraftpsvr-ftp",
    };
    return createTlsContexts(&ftpTls, plan);
}

bool ZK_DovraFtpSvr::createTlsContexts(ServiceTlsContexts* contexts, const TlsContextPlan& plan) {
    contexts->reset();
    TlsServerOptions options;
    options.certificateFile = settings.TLS_certificatefile;
    options.privateKeyFile = settings.TLS_privatekeyfile;
    options.keyPassPhrase = settings.TLS_privatekeypass;
    options.noRenegotiation = settings.TLS_NoRenegotiation;
    options.sessionContext = plan.sessionContext;
    for (int family = 0; family < kFamilies; ++family) {
        if (plan.level[family] < 1 || !plan.familyOn[family]) continue;
        if (contexts->family[family].create(options) == 0) continue;
        logMessage(plan.initFailed[family]);
        if (plan.level[family] != kTlsRequired) continue;
        setLastError(plan.startFailed[family]);
        return false;
    }
    return true;
}

void ZK_DovraFtpSvr::composeWelcomeLine() {
    snprintf(welcomeLine.data(), welcomeLine.size(),
             "220 Dovra service %d.%02d.%d[x] Private file server, authorised users only "
             "|%llx\r\n",
             kVersionMajor, kVersionMinor, kVersionRelease,
             static_cast<unsigned long long>(settings.Code_Shake));
}

namespace {

constexpr int kControlSendBufferBytes = 20480;
constexpr int kControlRecvBufferBytes = 16384;
// Room for a burst of simultaneous connects: the listener greets and starts a thread for
// each, and a connect the kernel drops waits a whole second for its retry.
constexpr int kControlListenBacklog = 128;

constexpr ListenSocketTexts kControlSocketTexts[kFamilies] = {
    {"Error: failed to create ipv4 socket\r\n",
     "Error: failed to bind ipv4 socket,check user account.\r\n",
     "Error: ipv4 socket listen failed\r\n"},
    {"Error: failed to create ipv6 socket\r\n",
     "Error: failed to bind ipv6 socket,check user account\r\n",
     "Error: ipv6 socket listen failed\r\n"},
};

}  // namespace

bool ZK_DovraFtpSvr::openControlSocket(int family) {
    const uint16_t port = family == kFamilyIpv6 ? settings.Port_Serviceipv6 : settings.Port_Service;
    controlSockets[family] =
        openListeningSocket(family, port, kControlListenBacklog, kControlSocketTexts[family]);
    return controlSockets[family] >= 0;
}

// A listening socket: non-blocking, inline out-of-band data, small buffers and
// no-delay, bound to the family's any-address on `port`. The caller keeps the socket
// only on success; a failure closes it here.
int ZK_DovraFtpSvr::openListeningSocket(int family, uint16_t port, int backlog,
                                        const ListenSocketTexts& texts) {
    const bool ipv6 = family == kFamilyIpv6;
    ZK_Fd sock(ipv6 ? tcpSocket6(true) : tcpSocket4(true));
    if (!sock.isValid()) {
        (void)failStart(texts.createFailed);
        return -1;
    }
    if (!setBlocking(sock.get(), false)) return -1;
    (void)setOobInline(sock.get(), true);  // the options only tune the socket
    (void)setSendBuffer(sock.get(), kControlSendBufferBytes);
    (void)setRecvBuffer(sock.get(), kControlRecvBufferBytes);
    (void)setNoDelay(sock.get(), true);
    const bool bound = ipv6 ? bind6(sock.get(), nullptr, port) : bind4(sock.get(), nullptr, port);
    const char* failure = !bound                           ? texts.bindFailed
                          : !listenOn(sock.get(), backlog) ? texts.listenFailed
                                                           : nullptr;
    if (failure != nullptr) {
        (void)failStart(failure);
        return -1;
    }
    return sock.release();
}

bool ZK_DovraFtpSvr::wantsThread(ServiceThread thread) const {
    switch (thread) {
        case THREAD_SEARCH_POOL:
            return !settings.Search_Disable;
        case THREAD_READER_IPV4:
        case THREAD_LISTENER_IPV4:
            return settings.Ipv4_Enable;
        case THREAD_READER_IPV6:
        case THREAD_LISTENER_IPV6:
            return settings.Ipv6_Enable;
        case THREAD_TIMER_BACKUP:
            return settings.Enable_backup && (backupPairs[0].isSet() || backupPairs[1].isSet());
        case THREAD_DISK_JOBS:
        case THREAD_PERIODIC:
        case THREAD_MAIL_SENDER:
            return true;
        case THREAD_COUNT:
            break;
    }
    return false;
}

// Creates the thread of the row and waits until it reports; its wait object is opened
// first, since a previous stop closed it.
bool ZK_DovraFtpSvr::startThread(ServiceThread thread) {
    const ServiceThreadRow& row = kServiceThreads[thread];
    ThreadControl& control = threads[thread];
    control.reset();
    (void)control.wake.open(1);
    if (!startDetachedThread(row.entry, &control)) return failStart(row.startFailure);
    while (!control.reported.load(std::memory_order_acquire) && !control.isRunning()) {
        sleepMs(0);
    }
    return true;
}

// The threads of the service table in their order; a service that is not part of the
// server (no entry) is skipped like one its settings switch off.
bool ZK_DovraFtpSvr::startServiceThreads() {
    for (const ServiceThreadRow& row : kServiceThreads) {
        const bool wanted = row.startedAtStart && row.entry != nullptr && wantsThread(row.thread);
        if (wanted && !startThread(row.thread)) return false;
        // The FTP rows are all behind us: a server with no family serves nothing.
        if (row.thread == THREAD_LISTENER_IPV6 && !settings.Ipv4_Enable && !settings.Ipv6_Enable) {
            return failStart("Error: bad setting found , ipv4 and ipv4 are disabled\r\n");
        }
    }
    return true;
}

// The HTTP service follows the FTP families; its session count comes from User_Max.
bool ZK_DovraFtpSvr::startHttpService() {
    if (!settings.Ipv4_Enable && !settings.Ipv6_Enable) return true;
    HttpStartPlan plan;
    plan.sessions = httpSessionLimit();
    plan.logDirectory = logDir;
    plan.debugLog = settings.DebugMode_Enable;
    int code = 0;
    if (webService.start(settings, plan, &code)) return true;
    webService.stop();
    char text[96];
    snprintf(text, sizeof(text), "Error: failed to start web service:%d(%d)\r\n", code,
             webService.start_error());
    return failStart(text);
}

bool ZK_DovraFtpSvr::startOnDemand(ServiceThread thread) {
    if (thread < 0 || thread >= THREAD_COUNT) return false;
    const ServiceThreadRow& row = kServiceThreads[thread];
    if (row.entry == nullptr || exiting.load(std::memory_order_acquire)) return false;
    if (threads[thread].isRunning()) return false;
    return startThread(thread);
}
