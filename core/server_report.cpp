// The server report written at start, the status line of the FTP status commands and
// the snapshot file. Every text is built in memory first, so a file that cannot be
// written leaves the previous one as it was.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "base/clock.h"
#include "base/file_ops.h"
#include "base/md5.h"
#include "base/process_stats.h"
#include "base/text_util.h"
#include "base/thread_start.h"
#include "base/time_format.h"
#include "core/ZK_DovraFtpSvr.h"
#include "core/version.h"
#include "ftp/admin_info_commands.h"

namespace {

constexpr size_t kLineBytes = 4096;
// The report lists at most this many shares; appendShareLines stops here even when shares.count is
// larger.
constexpr int kReportShareLimit = 120;
// Target size of a snapshot. It is reserved up front, a quarter of it goes to the FTP session
// lines, and visitor tables stop being added once one more full list could pass it.
constexpr size_t kSnapshotBytes = 62464;
// Buffer size for the HTTP status text and for each visitor table list in a snapshot.
constexpr size_t kSnapshotListBytes = 32768;
// The most entries any one visitor table adds to a snapshot.
constexpr int kSnapshotListEntries = 128;
// Names writeSnapshot tries before giving up: the plain name, then _2 through _100, which makes
// 100 names in all.
constexpr int kSnapshotNameTries = 100;
// Mixed into the check line so that an edited report no longer matches its digest.
constexpr const char* kReportCheckText = "dovraftpsvr-report";

// The format attribute lets GCC and Clang check each call's arguments against its printf-style
// format, which is argument 2 after the string pointer.
void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // A negative result is an encoding error and zero means nothing to add; either leaves out
    // unchanged.
    if (length <= 0) return;
    // vsnprintf reports the full length even when it truncated, so the append is capped at the
    // characters actually stored. For example, a 5000-character result adds 4095.
    out->append(line, std::min(static_cast<size_t>(length), sizeof(line) - 1));
}

// The Yes/No and Enable/Disable words used throughout the report lines.
const char* yesNo(bool value) { return value ? "Yes" : "No"; }
const char* enableDisable(bool value) { return value ? "Enable" : "Disable"; }

long long ll(int64_t value) { return static_cast<long long>(value); }
long long llu(uint64_t value) { return static_cast<long long>(value); }

// Turns each byte into two lowercase hex digits, high nibble first, so 0x3f becomes "3f"; count
// bytes give 2 * count characters.
std::string hexOf(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// The report's account lines in their fixed order.
struct AccountLine {
    // The label printed after "Account" on the report line.
    const char* word;
    // Matched against AccountEntry::accountNumber to find the slot.
    int32_t kind;
};
// Exactly these eight kinds are printed, in this order; the memory account is handled separately
// at the end of appendAccountLines.
constexpr AccountLine kReportAccounts[] = {
    {"guest", ACCOUNT_GUEST},   {"temp", ACCOUNT_TEMP},       {"child", ACCOUNT_CHILD},
    {"parent", ACCOUNT_PARENT}, {"friend", ACCOUNT_FRIEND},   {"admin", ACCOUNT_ADMIN},
    {"proxy", ACCOUNT_PROXY},   {"monitor", ACCOUNT_MONITOR},
};

// Searches every slot linearly for the first entry whose accountNumber equals kind. A kind absent
// from the table gives nullptr, and the caller then skips that line.
const AccountEntry* accountOfKind(const AccountTable& table, int32_t kind) {
    for (const AccountEntry& entry : table.slots) {
        if (entry.accountNumber == kind) return &entry;
    }
    return nullptr;
}

// Writes `text` to a file that only its owner may read: it holds Code_Sign and the
// account names.
bool writeOwnerOnly(const std::string& path, const std::string& text) {
    // If preparing the owner-only file fails, nothing is opened or written.
    if (!makeOwnerOnlyFile(path.c_str())) return false;
    FILE* file = openFile(path.c_str(), "wb");
    if (file == nullptr) return false;
    // Success needs every byte written, counted as items of size 1.
    const bool written = writeItems(text.data(), 1, text.size(), file) == text.size();
    // The file is closed even after a short write; the result is true only when both the write and
    // the close succeed.
    return closeFile(file) && written;
}

// A time text with every character that does not belong in a file name made "_".
std::string fileNameTime(time_t now) {
    char text[64];
    formatTime(now, text, false, ' ', sizeof(text));
    std::string name(text);
    for (char& c : name) {
        // Each character in this set becomes "_", so a text such as "a b:c" becomes "a_b_c".
        if (c == '|' || c == '\n' || c == '\r' || c == ' ' || c == '%' || c == '-' || c == ':') {
            c = '_';
        }
    }
    return name;
}

}  // namespace

// Builds the whole report as one string in a fixed order: version header, config lines, firewall
// lines, notices, accounts, shares, config path, then the dated end and the check line.
std::string ZK_DovraFtpSvr::composeReport() {
    const Settings& s = settings;
    std::string out;
    appendf(&out,
            "Dovra server report [version: %d.%02d release:%d build:%u]\r\n------------------\r\n",
            kVersionMajor, kVersionMinor, kVersionRelease, kVersionBuild);
    out += "        Config\r\n";
    appendf(&out, "Ftp service : ipv4:%s ipv6:%s Http service : ipv4:%s ipv6:%s [%d-%d]\r\n",
            yesNo(s.Ipv4_Enable), yesNo(s.Ipv6_Enable), yesNo(s.Ipv4_Enable), yesNo(s.Ipv6_Enable),
            380, 1);
    appendf(&out,
            "Ftp: Ipv4 ftp port=%u [TLS:%d Net type:%d] ,Ipv6 ftp port=%u [TLS:%d Net type:%d]\r\n",
            s.Port_Service, s.Ftpssl_Ipv4, s.Nettype_Ipv4, s.Port_Serviceipv6, s.Ftpssl_Ipv6,
            s.Nettype_Ipv6);
    appendf(&out,
            "Http: Ipv4 port=%u [TLS:%d Net type:%d] ,Ipv6 port=%u [TLS:%d Net type:%d] "
            "protect:%s\r\n",
            s.Http_serviceport, s.Http_ipv4ssl ? 1 : 0, s.Nettype_Ipv4, s.Http_serviceportipv6,
            s.Http_ipv6ssl ? 1 : 0, s.Nettype_Ipv6, yesNo(s.HttpProtect_Enable));
    appendf(&out,
            "Search option:%s search level:%d max return:%d Fix port data connect mode:%s\r\n",
            yesNo(!s.Search_Disable), static_cast<int>(s.Search_Level),
            static_cast<int>(s.Search_MaxReturnItems), "Yes");
    appendf(&out, "Shake code:%llu sign code:%llu  Ftp raw text login:%d\r\n",
            static_cast<unsigned long long>(s.Code_Shake),
            static_cast<unsigned long long>(s.Code_Sign), static_cast<int>(s.Password_Norawtext));
    appendf(&out, "Max user:%u:%u ,Basic data port:%u Timer shutdown:%d\r\n",
            static_cast<unsigned>(s.User_Max), static_cast<unsigned>(httpSessionLimit()),
            s.Port_DataBasic, s.Timer_Shutdown);
    appendf(&out, "Thread pool: ftp ipv4:%d ipv6:%d http:%d Sub-title:[%d:%d]\r\n",
            s.ThreadPool_FtpIpv4, s.ThreadPool_FtpIpv6, s.ThreadPool_Http, s.Media_Subtitle ? 1 : 0,
            s.Subtitle_MultiSearch ? 1 : 0);
    appendf(&out, "Noop timeout seconds:%lld , Socket snd timeout=%d\r\n", ll(s.Timeout_Noop),
            static_cast<int>(s.Socket_Sendtimeoutsecs));
    appendf(&out,
            "Log level:%d:%d net close:%s ftp upload:%s memory account:%s Disk stand-by for "
            "linux:%s\r\n",
            s.Log_Level, s.Log_Level, yesNo(s.NetClose_Enable), "No",
            yesNo(accounts && accounts->memoryAccountsEnabled), "No");
    appendf(&out, "Disable auth prompt:%s disable noop bypass:%s\r\n",
            yesNo(s.AuthTlsPrompt_Disable), yesNo(s.Transnoop_Disable));
    // The firewall, notice, account and share sections are written by their own members into the
    // same string, in the order called here.
    appendFirewallLines(&out);
    appendf(&out, "Extend disk read mode: asio:%s proxy:%s (%d)\r\n", "No",
            enableDisable(s.Proxy_Enable), 0);
    appendf(&out,
            "Auto remove old map url:%s ,remove url on quit:%s,auto remove on disconnect:%s "
            "smart close:%s list para compatible:%s\r\n",
            yesNo(!s.Disable_Autodelmapfile), yesNo(s.Removemap_OnQuit),
            yesNo(s.Autoumap_OnDisconnect), yesNo(s.Net_SmartClose), yesNo(s.Ftp_Listextendpara));
    appendf(&out,
            "Joint crc:%s Sus:%d:%d Win sleep:%d Internet_notextpass:%d Joint_transfer:%d Mime "
            "type:%d\r\n",
            enableDisable(s.Joint_Eccmode), s.Media_Subtitle ? 1 : 0,
            s.Subtitle_MultiSearch ? 1 : 0, static_cast<int>(s.Enable_WinSleepMode),
            static_cast<int>(s.Password_Norawtext), static_cast<int>(s.Joint_Transfer),
            static_cast<int>(s.Http_Mimetype));
    appendf(&out, "Ip record:%s mode=%s tls_noregno=%s backup:%s command protect:%d\r\n",
            yesNo(s.Iprecord_Enable), s.Record_ConnectOnly ? "Connect" : "Access",
            yesNo(s.TLS_NoRenegotiation), yesNo(s.Enable_backup), s.Cmd_Protect);
    appendf(&out, "Global memory pool small:%d middle:%d big:%d large:%d\r\n",
            s.GlobalMemPool_Small, s.GlobalMemPool_Middle, s.GlobalMemPool_Big,
            s.GlobalMemPool_Large);
    appendNotices(&out);
    appendf(&out, "Ftp upnp:%s http upnp:%s\r\n", yesNo(s.Upnp_Enable), yesNo(s.Upnp_Enable));
    appendAccountLines(&out);
    appendShareLines(&out);
    // The path goes through escapeControls, like every share and account name in the report.
    out += "Config path:" + escapeControls(configBase) + "\r\n";
    // Must stay last: its check line hashes all text before it, so anything appended afterwards
    // would not be covered.
    appendReportEnd(&out);
    return out;
}

// Writes one line for the FTP firewall and one for the HTTP service's firewall. The ipv4/ipv6,
// list size and keep-time fields come from the shared settings, so the two lines differ only in
// name and Active/Stopped state.
void ZK_DovraFtpSvr::appendFirewallLines(std::string* out) {
    const Settings& s = settings;
    ZK_IPFireWall* walls[] = {&ftpWall, &webService.firewall()};
    const char* names[] = {"ftp", "http"};
    // The bound 2 matches the two entries of walls and names.
    for (int i = 0; i < 2; ++i) {
        appendf(out, "Ip firewall mode(%s):%s ipv4:%s ipv6:%s listnum:%u keep seconds:%d\r\n",
                names[i], walls[i]->is_started() ? "Active" : "Stopped",
                enableDisable(!s.Ipwall_Disableipv4), enableDisable(!s.Ipwall_Disableipv6),
                s.Ipwall_Listnum, static_cast<int>(s.Ipwall_Maxrecordsec));
    }
}

// Adds one warning or info line for each setting that is on, in a fixed order, plus the push
// directory when its name is not empty; with none set, nothing is added.
void ZK_DovraFtpSvr::appendNotices(std::string* out) {
    const Settings& s = settings;
    if (s.PortMode_Disable) *out += "Warning: Port connect mode is disabled\r\n";
    // The debug warning also needs logging at level 1 or above.
    if (s.DebugMode_Enable && s.Log_Level >= 1) {
        *out += "Warning: Debugmode is enabled for log\r\n";
    }
    if (s.Longtimemap_Disable) *out += "Info: Long time http map is diabled\r\n";
    if (s.Account_Sha256) *out += "Info: Service account in sha256 protect mode!\r\n";
    if (s.Ftpmd5_Disable) *out += "Info: Enhanced md5 pass is disabled\r\n";
    if (s.Longtimemap_Disable) *out += "Warning: Long time file map is disabled\r\n";
    if (s.Longtimemap_Alluser) *out += "Info: File map by everyone is enabled\r\n";
    if (s.Internethttp_Disable) *out += "Warning: internet http is disabled\r\n";
    // An empty specialDir, whose first character is '\0', adds no line.
    if (shares.specialDir[0] != '\0') {
        *out += "Open push dir(share dir): " + escapeControls(shares.specialDir) + "\r\n";
    }
}

// Names and rights only: the stored passwords never leave the account table.
void ZK_DovraFtpSvr::appendAccountLines(std::string* out) {
    *out += "        Account\r\n";
    // Without an account table, only the section heading is written.
    if (!accounts) return;
    for (const AccountLine& line : kReportAccounts) {
        const AccountEntry* entry = accountOfKind(*accounts, line.kind);
        // A kind missing from the table is skipped, so the section may list fewer than eight
        // accounts.
        if (entry == nullptr) continue;
        // backmode is Yes when the entry has a non-empty backupDir; only names, levels and limits
        // are read from the entry.
        appendf(out, "Account %s : download:%d upload:%d speedlimit:%d backmode:%s name:%s\r\n",
                line.word, entry->accessLevel, entry->accessUpload, entry->speedLimit,
                yesNo(entry->backupDir[0] != '\0'), escapeControls(entry->userName).c_str());
    }
    // The memory account line appears only when memory accounts are enabled and a slot of that
    // kind exists; it shows the alive time instead of a name.
    if (!accounts->memoryAccountsEnabled) return;
    const AccountEntry* memory = accountOfKind(*accounts, ACCOUNT_MEMORY);
    if (memory == nullptr) return;
    appendf(out, "Account memory : download:%d upload:%d speedlimit:%d alive time=%d\r\n",
            memory->accessLevel, memory->accessUpload, memory->speedLimit,
            static_cast<int>(accounts->memoryAliveSeconds));
}

void ZK_DovraFtpSvr::appendShareLines(std::string* out) {
    *out += "        Ftp folders\r\n";
    // A null entries pointer, or a count of zero or less, gives a single warning line instead of
    // folder lines.
    if (!shares.entries || shares.count <= 0) {
        *out += "Warning: no ftp folders found\r\n";
        return;
    }
    // For example, 150 shares print the first 120, while 30 shares print all 30.
    const int32_t count = std::min<int32_t>(shares.count, kReportShareLimit);
    for (int32_t i = 0; i < count; ++i) {
        const ShareEntry& entry = shares.entries[i];
        appendf(out, "Map dir [%d:%d]: %s | %s\r\n", entry.level, entry.level2,
                escapeControls(entry.name).c_str(), escapeControls(entry.path).c_str());
    }
}

// The closing lines and the check line: a digest over the text, with every line end
// made "--", so that a copy that lost or changed its line ends is noticed.
void ZK_DovraFtpSvr::appendReportEnd(std::string* out) {
    // The end block is a dashed rule, the formatted time, the same time as raw seconds in hex, and
    // the end marker, all covered by the digest.
    const time_t now = nowSeconds();
    char when[64];
    formatTime(now, when, true, ' ', sizeof(when));
    appendf(out, "------------------\r\n%s\r\n%llx\r\n", when, llu(static_cast<uint64_t>(now)));
    *out += "End of report\r\n********\r\n";
    std::string folded;
    // In the hashed copy each CR LF pair becomes "--" while a lone CR or LF is kept, so "a\r\nb"
    // is hashed as "a--b".
    for (size_t i = 0; i < out->size(); ++i) {
        if ((*out)[i] == '\r' && i + 1 < out->size() && (*out)[i + 1] == '\n') {
            folded += "--";
            ++i;
        } else {
            folded += (*out)[i];
        }
    }
    // The fixed text goes only into the hashed copy, never into the report itself.
    folded += kReportCheckText;
    uint8_t digest[kMd5Bytes];
    md5Of(folded.data(), folded.size(), digest);
    // The check line is the 32-bit millisecond clock, zero-padded to eight hex digits, followed by
    // the 32 hex digits of the MD5; the clock part is not covered by the digest.
    appendf(out, "CRC=%08x%s\r\n", nowMs32(), hexOf(digest, kMd5Bytes).c_str());
}

// A null path selects config/report.txt below configBase. The result is writeOwnerOnly's, which is
// false on any prepare, open, write or close failure.
bool ZK_DovraFtpSvr::writeReport(const char* path) {
    const std::string text = composeReport();
    const std::string target =
        path != nullptr ? std::string(path) : configBase + "config/report.txt";
    return writeOwnerOnly(target, text);
}

namespace {

// Counts the slots whose in_use flag is set, across all kFtpSlots; a null table counts 0.
int sessionsInUse(FtpSession* table) {
    if (table == nullptr) return 0;
    int count = 0;
    for (int slot = 0; slot < kFtpSlots; ++slot) {
        if (table[slot].in_use.load(std::memory_order_acquire)) ++count;
    }
    return count;
}

// Formats a pool's hit and miss counts as "(hits:misses)", for example "(12:3)".
std::string blockPoolText(const ZK_MemXPool& pool) {
    char text[64];
    snprintf(text, sizeof(text), "(%llu:%llu)", static_cast<unsigned long long>(pool.hits()),
             static_cast<unsigned long long>(pool.misses()));
    return text;
}

}  // namespace

// Fills buffer with one reply line that starts with "200 " and ends in CR LF. It returns
// snprintf's length, which exceeds size - 1 when the line was cut, or 0 for a null or empty buffer
// or an encoding error; callers must clamp it.
int ZK_DovraFtpSvr::statusLine(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const Settings& s = settings;
    const time_t now = nowSeconds();
    // A clock reading at or before startTime gives an uptime of 0 rather than a negative one.
    const int64_t upSeconds = now > startTime ? now - startTime : 0;
    ProcessStats process;
    (void)processStats(&process);  // unreadable figures stay 0
    // cpuMs divided by 10 times the uptime seconds is the CPU share in percent. For example, 5000
    // ms of CPU in 100 s gives 5000 / 1000 = 5%; with zero uptime it stays 0.
    double cpuShare = upSeconds > 0 ? static_cast<double>(process.cpuMs) / (10.0 * upSeconds) : 0;
    // Clamped to the range 0 through 100.
    cpuShare = std::min(std::max(cpuShare, 0.0), 100.0);
    char poolText[256];
    (void)globalPool.stats(poolText, sizeof(poolText));
    char started[64];
    formatTime(startTime, started, false, ' ', sizeof(started));
    ZK_IPFireWall& webWall = webService.firewall();
    ZK_MapTable& maps = webService.maps();
    const ZK_MemXPool& webPool = webService.blockPool();
    // Each conversion in the format takes one argument below, in the same order. The fields are
    // positional, so adding or moving one means changing both lists together.
    const int length = snprintf(
        buffer, size,
        "200 %u.%02u(x)[%u %s] ftp session %d:%d(%u)_%lld:%lld, http session %d:%d (%d),"
        "fw:%d[%d:%d]:%u:%u:%u map items:%d:%d Ftp %lld:%lld Http 0:%lld CPE:%lld disk "
        "warning[%lld:%lld:%lld] [ip time:%d hours] Econn session:%d:%lld:%lld Debug:%d "
        "Hash(%lld %lld) Log:%d(%d:%d:%d:%d MB) Port:%d Mem:%lld :%lld :%lld CPU:%lld.%03d "
        "[%lld.%03d] (%lld: %.4f%%) Pool:%s Record:%s %d Sub:[%d:%d] DOS[%d:%d] Sus:%d Joint "
        "crc:%d (error=%u) Maxio:%u ShareDir:%d Joint:%d  Backup:%d %d %lld %d Io:%d %u Mime:%d "
        "Protect:%d Fmp:%d:%d %s Hmp:%d:%d %s Global:%s Start:%s %d:%d\r\n",
        static_cast<unsigned>(kVersionMajor), static_cast<unsigned>(kVersionMinor), kVersionBuild,
        "-", sessionsInUse(sessionTable(kFamilyIpv4)), sessionsInUse(sessionTable(kFamilyIpv6)),
        static_cast<unsigned>(s.User_Max), llu(ftpCounters.accepted[kFamilyIpv4].load()),
        llu(ftpCounters.accepted[kFamilyIpv6].load()), webService.activeSessions(),
        webService.reservedSessions(), httpSessionLimit(), ftpWall.is_started() ? 1 : 0,
        ftpWall.blocked_count(false), ftpWall.blocked_count(true), ftpWall.max_failures(),
        static_cast<unsigned>(webWall.blocked_count(false)),
        static_cast<unsigned>(webWall.blocked_count(true)), maps.maps_in_use(),
        maps.long_time_maps_in_use(), llu(static_cast<uint64_t>(bytesReceived.get())),
        llu(static_cast<uint64_t>(bytesSent.get())), llu(webService.bodyBytesSent()),
        ll(fixedPortBroker.handover_count()), llu(disk_read_errors.load()),
        llu(disk_write_errors.load()), 0LL, static_cast<int>(upSeconds / 3600),
        fixedPortBroker.pending_count(false, true), ll(fixedPortBroker.accepted_count(false)),
        ll(fixedPortBroker.accepted_count(true)), s.DebugMode_Enable ? 1 : 0,
        llu(ftpCounters.quickDigests.load()), llu(ftpCounters.fullDigests.load()), s.Log_Level,
        static_cast<int>(log.fileSizeMB()), static_cast<int>(webService.log_file_mb()),
        static_cast<int>(fixedPortBroker.log_file_mb()), 0, static_cast<int>(s.Port_DataBasic),
        ll(process.freeMemoryBytes), ll(process.virtualBytes), ll(process.residentBytes),
        ll(process.cpuMs / 1000), static_cast<int>(process.cpuMs % 1000),
        ll(process.clockMs / 1000), static_cast<int>(process.clockMs % 1000), ll(upSeconds),
        cpuShare, poolText, yesNo(s.Iprecord_Enable), s.Record_ConnectOnly ? 1 : 0,
        static_cast<int>(maps.subtitleRequests()), static_cast<int>(maps.subtitleMaps()),
        ftpWall.is_full(false) || ftpWall.is_full(true) ? 1 : 0,
        webWall.is_full(false) || webWall.is_full(true) ? 1 : 0, s.Media_Subtitle ? 1 : 0,
        s.Joint_Eccmode ? 1 : 0, static_cast<unsigned>(ftpCounters.jointChecksumErrors.load()), 0u,
        shares.count, s.Joint_Transfer ? 1 : 0, s.Enable_backup ? 1 : 0,
        backupState.backup_counter.load(), ll(backupState.counters.files_done.load()),
        backupState.busy.load() ? 1 : 0, 0, static_cast<unsigned>(ftpCounters.heartbeat.load()),
        static_cast<int>(s.Http_Mimetype), s.Cmd_Protect,
        static_cast<int>(transferPool.blockCount()), static_cast<int>(transferPool.usedCount()),
        blockPoolText(transferPool).c_str(), static_cast<int>(webPool.blockCount()),
        static_cast<int>(webPool.usedCount()), blockPoolText(webPool).c_str(), poolText, started,
        threads[THREAD_LISTENER_IPV4].isRunning() ? 1 : 0,
        threads[THREAD_LISTENER_IPV6].isRunning() ? 1 : 0);
    return length > 0 ? length : 0;
}

// The FTP session lines of the information report, then the HTTP service's status
// report, which lists its sessions.
void ZK_DovraFtpSvr::appendSessionListing(std::string* out) {
    // The FTP session lines may use up to a quarter of kSnapshotBytes.
    appendSessionLines(*this, out, kSnapshotBytes / 4);
    // The HTTP status text needs a kSnapshotListBytes heap buffer, allocated without throwing; if
    // it cannot be had, the HTTP part is left out and only the FTP lines remain.
    std::unique_ptr<char[]> text(new (std::nothrow) char[kSnapshotListBytes]);
    if (!text) return;
    // Only a positive used count is appended.
    const int32_t used = webService.status(text.get(), kSnapshotListBytes);
    if (used > 0) out->append(text.get(), static_cast<size_t>(used));
}

// Sessions, status and, with visitor recording on, the visitor tables, each bounded.
std::string ZK_DovraFtpSvr::composeSnapshot() {
    std::string out;
    // Reserved once so that appending the sections does not keep reallocating.
    out.reserve(kSnapshotBytes);
    appendSessionListing(&out);
    char line[kServerStatusBytes];
    const int length = statusLine(line, sizeof(line));
    // statusLine may report more than it stored, so the append is capped at sizeof(line) - 1; a
    // result of 0 appends nothing.
    out.append(line, std::min(static_cast<size_t>(length), sizeof(line) - 1));
    // With visitor recording off, the snapshot ends after the status line.
    if (!settings.Iprecord_Enable) return out;
    std::unique_ptr<char[]> list(new (std::nothrow) char[kSnapshotListBytes]);
    if (!list) return out;
    for (ZK_NetRecord& record : visitors) {
        // A table is added only while a full list would still fit under kSnapshotBytes. At 30,000
        // characters, 30,000 + 32,768 = 62,768 exceeds 62,464, so that table and the rest are
        // skipped.
        if (out.size() + kSnapshotListBytes > kSnapshotBytes) break;
        const int32_t used =
            record.list(list.get(), kSnapshotListBytes, true, kSnapshotListEntries);
        if (used > 0) out.append(list.get(), static_cast<size_t>(used));
    }
    return out;
}

// Two snapshots of one thread within a millisecond would share a name; the later one
// then gets a number instead of replacing the earlier.
bool ZK_DovraFtpSvr::writeSnapshot() {
    // The name is config/Snap_ followed by the time with unsafe characters made "_", then
    // nowMs32() modulo 1000 and the thread id.
    const std::string text = composeSnapshot();
    char stem[64];
    snprintf(stem, sizeof(stem), "_%u_%u", nowMs32() % 1000,
             static_cast<unsigned>(currentThreadId()));
    const std::string prefix = configBase + "config/Snap_" + fileNameTime(nowSeconds()) + stem;
    std::string path = prefix + ".txt";
    // While the candidate name is taken, the next number is tried; if .txt and _2.txt exist, the
    // snapshot goes to _3.txt.
    for (int number = 2; canAccess(path.c_str(), false, false); ++number) {
        // Once _100 is found taken, the write is abandoned and false is returned, so no existing
        // snapshot is replaced.
        if (number > kSnapshotNameTries) return false;
        path = prefix + "_" + std::to_string(number) + ".txt";
    }
    return writeOwnerOnly(path, text);
}
