#include "mail/report_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"

namespace {

constexpr int kResultLogLevel = 2;
constexpr size_t kLogLineBytes = 1200;

// An attempt's outcome is rare and is what the owner looks for: it goes to the file at
// once rather than with the next periodic flush.
void logLine(ZK_DovraFtpSvr& server, const char* text) {
    (void)server.mainLog().write(text, 0, true, false, false);  // a log never fails us
    server.mainLog().flushNow();
}

// The reply line as it may go into the log: up to the first byte that is not
// printable, "-" when nothing is left.
void printablePrefix(const char* line, char* out, size_t size) {
    size_t length = 0;
    while (line[length] >= 0x20 && line[length] <= 0x7e && length + 1 < size) ++length;
    std::memcpy(out, line, length);
    out[length] = '\0';
    if (length == 0) std::memcpy(out, "-", 2);
}

void logFailure(ZK_DovraFtpSvr& server, const ZK_SmtpClient& client) {
    if (server.settings.Log_Level < kResultLogLevel) return;
    char line[kLogLineBytes];
    char reply[kSmtpLastLineBytes];
    if (client.last_line[0] != '\0') {
        printablePrefix(client.last_line, reply, sizeof(reply));
        snprintf(line, sizeof(line), "Send mail: failed to send mail,error=%d [%s]\r\n",
                 client.error, reply);
    } else {
        snprintf(line, sizeof(line), "Send mail: failed to send mail,error=%d\r\n", client.error);
    }
    logLine(server, line);
    if (client.verify_failure[0] != '\0') {
        snprintf(line, sizeof(line), "Send mail: server certificate refused [%s]\r\n",
                 client.verify_failure);
        logLine(server, line);
    }
    if (client.error == kSmtpPlainLoginRefused) {
        logLine(server,
                "Send mail: the login would go without TLS; set Tls_Sendmail=1, or "
                "Mail_PlainLogin=1 to allow it\r\n");
    }
}

ReportFacts reportFacts(ZK_DovraFtpSvr& server) {
    const Settings& s = server.settings;
    ReportFacts facts;
    facts.ftpPort4 = s.Port_Service;
    facts.ftpPort6 = s.Port_Serviceipv6;
    facts.httpPort4 = s.Http_serviceport;
    facts.httpPort6 = s.Http_serviceportipv6;
    facts.wallFull4 = server.firewall().is_full(false);
    facts.wallFull6 = server.firewall().is_full(true);
    facts.serverToken = server.serverToken();
    facts.threadMark = monotonicMs();
    return facts;
}

bool sendOnce(ZK_DovraFtpSvr& server) {
    ZK_SmtpClient& client = server.smtpClient();
    ZK_AddressReport& report = server.addressReport();
    char text[kReportMax + 1];
    char primary[kAddress6TextBytes];
    const size_t length = report.buildReport(reportFacts(server), nowSeconds(), text, primary);
    (void)copyBounded(client.address_text, sizeof(client.address_text), primary, true);
    snprintf(client.port_text, sizeof(client.port_text), "%u", server.settings.Port_Serviceipv6);
    if (!client.send_mail(std::string_view(text, length))) {
        logFailure(server, client);
        client.close();
        return false;
    }
    const time_t now = nowSeconds();
    if (!report.saveState(server.baseDirectory() + "config/sendmail.txt", now)) {
        logLine(server, "Send mail: failed to write config/sendmail.txt\r\n");
    }
    report.setLastMailTime(now);
    if (server.settings.Log_Level >= kResultLogLevel) {
        char line[96];
        snprintf(line, sizeof(line), "Send mail: success to send mail [%d]\r\n",
                 report.checkCount());
        logLine(server, line);
    }
    client.close();
    return true;
}

// Waits up to waitMs in slices; true when woken early (a post or a request), false
// when the time passed or stop came.
bool waitForRetry(ThreadControl& control, ZK_AddressReport& report, uint32_t waitMs) {
    const uint64_t deadline = monotonicMs() + waitMs;
    while (!control.isStopping()) {
        const uint64_t now = monotonicMs();
        if (now >= deadline) return false;
        const uint32_t slice =
            static_cast<uint32_t>(std::min<uint64_t>(kRetrySliceMs, deadline - now));
        if (control.wake.waitMs(slice)) {
            if (control.wake.isClosed()) return false;
            return true;
        }
        if (report.takeRequest()) return true;
    }
    return false;
}

}  // namespace

uint32_t reportRetryWaitMs(int attempt, int64_t fixedSeconds) {
    if (fixedSeconds > 0) return static_cast<uint32_t>(fixedSeconds) * 1000;
    if (attempt >= kReportAttempts) return kAfterLastFailureMs;
    return (kRetryBaseSlices + static_cast<uint32_t>(attempt)) * kRetrySliceMs;
}

void mailSenderMain(void* arg) {
    ThreadControl& control = *static_cast<ThreadControl*>(arg);
    ZK_DovraFtpSvr& server = *control.server;
    server.smtpClient().stop_flag = &control.stopRequest;
    control.running.store(true, std::memory_order_release);
    control.reported.store(true, std::memory_order_release);
    for (int attempt = 1; attempt <= kReportAttempts && !control.isStopping(); ++attempt) {
        if (sendOnce(server)) break;
        // Woken early or not, the next attempt follows; after the last one the thread
        // still waits, so a failing server is not tried again at once.
        const uint32_t waitMs = reportRetryWaitMs(attempt, server.settings.Mail_RetrySeconds);
        (void)waitForRetry(control, server.addressReport(), waitMs);
    }
    control.running.store(false, std::memory_order_release);
}
