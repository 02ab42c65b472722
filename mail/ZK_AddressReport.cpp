/*
 * Decides when to mail a report of the server's reachable addresses, and builds its text. On each
 * tick reportTick compares the last mail time with the interval and asks addressChanged whether
 * the host's IPv6 list holds a global address not yet remembered; with anti-DHCP, probeChanged
 * instead compares the routing table's chosen source address on every kProbeEveryChecks-th check.
 * The remembered addresses, the primary address and the last mail time are shared under stateLock,
 * and loadState and saveState persist them. buildReport lists the IPv4 and IPv6 addresses, takes
 * the primary from choosePrimary and appends check lines mixed by MD5, cut at kReportMax.
 */
#include "mail/ZK_AddressReport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/md5.h"
#include "base/time_format.h"

namespace {

// Passed to routeAddress6 by every default probe.
constexpr uint16_t kProbePort = 2800;
// IPv4 lines are appended only while the text is shorter than this.
constexpr size_t kIpv4LinesBelow = 1800;
// Past this length the IPv6 list stops, and the advice, date and check lines are skipped.
constexpr size_t kEndEarlyAbove = 2099;
// Past this length buildReport returns at once, without even the closing block.
constexpr size_t kCutAbove = 3099;
constexpr size_t kAdviceAtMost = 1999;
constexpr int kManyIpv6 = 2;
// Line buffer for reading the state file.
constexpr size_t kStateLineBytes = 128;

// 175 characters: what the mail is, for whoever finds it in a mailbox.
constexpr std::string_view kClosingNotice =
    "This mail is an automatic address report of your Dovra file server. It lists the "
    "addresses and ports the server can be reached at now; no reply is needed. Sent by the "
    "service.";
// Keeps the stated length in step with the text.
static_assert(kClosingNotice.size() == 175);
constexpr std::string_view kStars = "****************************************\r\n";

// The probe installed when none is configured, so probeChanged and choosePrimary can call
// source.probe6 without a null check.
bool probeDefault(Ipv6Addr* out) { return routeAddress6(out, kProbePort); }

// An all-zero address marks an empty slot in known_addrs and "no primary".
bool isZero(const Ipv6Addr& addr) {
    for (uint8_t byte : addr) {
        if (byte != 0) return false;
    }
    return true;
}

// Appends a formatted line while it fits; the report is cut, never overrun.
void appendf(char* text, size_t* length, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void appendf(char* text, size_t* length, const char* format, ...) {
    // Once the text is full, later lines are ignored.
    if (*length >= kReportMax) return;
    va_list args;
    va_start(args, format);
    // text must hold kReportMax + 1 bytes; vsnprintf cuts the line and still ends it with a zero
    // byte.
    const int wrote = vsnprintf(text + *length, kReportMax + 1 - *length, format, args);
    va_end(args);
    // vsnprintf returns the uncut length, so the min keeps length at kReportMax: with 10 bytes
    // left and a 30-byte line, length becomes kReportMax and the next call returns at the first
    // check.
    if (wrote < 0) return;
    *length = std::min(*length + static_cast<size_t>(wrote), kReportMax);
}

// Two 64-bit values mixed from the clock, the thread and the server, for one check
// line of the receiving service.
void mixPair(uint64_t a, uint64_t b, uint64_t c, uint64_t* x, uint64_t* y) {
    // The three words are hashed as one 24-byte block.
    const uint64_t words[3] = {a, b, c};
    uint8_t digest[kMd5Bytes];
    md5Of(words, sizeof(words), digest);
    // The first 8 digest bytes become x and the next 8 become y, in memory byte order.
    std::memcpy(x, digest, sizeof(*x));
    std::memcpy(y, digest + sizeof(*x), sizeof(*y));
}

}  // namespace

// Only addresses that pass here become primary or are listed as [internet].
bool isGlobalAddress6(const Ipv6Addr& addr) {
    return classify6(addr) > 0 && !isUnpublishable6(addr);
}

ZK_AddressReport::ZK_AddressReport() { source.probe6 = probeDefault; }

void ZK_AddressReport::configure(bool antiDhcpOn, bool removeOnChange, int64_t intervalSeconds,
                                 const AddressSource& from) {
    antiDhcp = antiDhcpOn;
    removeLongMaps = removeOnChange;
    interval = intervalSeconds;
    source = from;
    // configure replaces the whole source, so a null probe falls back to the default.
    if (source.probe6 == nullptr) source.probe6 = probeDefault;
}

// "config/sendmail.txt": the time of the last report, then one line "%llx %llx" per
// remembered address (its two 8-byte halves as they lie in memory).
void ZK_AddressReport::loadState(const std::string& path, time_t now) {
    // Without a readable stored time, the last mail is taken as interval plus kReportFirstDelay
    // before now.
    time_t last = now - static_cast<time_t>(interval) - kReportFirstDelay;
    Ipv6Addr known[kKnownAddresses] = {};
    FILE* file = openFile(path.c_str(), "r");
    if (file != nullptr) {
        char line[kStateLineBytes];
        long long saved = 0;
        // A stored time that is not positive or lies after now is ignored.
        if (fgets(line, sizeof(line), file) != nullptr && sscanf(line, "%lld", &saved) == 1 &&
            saved > 0 && saved <= now) {
            last = static_cast<time_t>(saved);
        }
        // The first malformed line ends the reading; later slots stay zero.
        for (int i = 0; i < kKnownAddresses && fgets(line, sizeof(line), file) != nullptr; ++i) {
            unsigned long long halves[2];
            if (sscanf(line, "%llx %llx", &halves[0], &halves[1]) != 2) break;
            // The bytes go back exactly as saveState wrote them.
            std::memcpy(known[i].data(), halves, sizeof(halves));
        }
        (void)closeFile(file);  // read only: nothing is lost
    }
    ZK_LockGuard guard(stateLock);
    last_mail_time = last;
    std::memcpy(known_addrs, known, sizeof(known));
    // With anti-DHCP the first remembered address becomes primary, so the first probe compares
    // against it.
    primary_addr = antiDhcp ? known[0] : Ipv6Addr{};
}

bool ZK_AddressReport::saveState(const std::string& path, time_t now) {
    Ipv6Addr known[kKnownAddresses];
    {
        ZK_LockGuard guard(stateLock);
        std::memcpy(known, known_addrs, sizeof(known));
    }
    // Written beside the file and renamed over it, so a failed write keeps the old one.
    const std::string temporary = path + ".tmp";
    FILE* file = openFile(temporary.c_str(), "w");
    if (file == nullptr) return false;
    bool ok = fprintf(file, "%lld\n", static_cast<long long>(now)) > 0;
    for (const Ipv6Addr& addr : known) {
        // Empty slots are skipped, so loadState reads the addresses back into the leading slots.
        if (isZero(addr)) continue;
        unsigned long long halves[2];
        std::memcpy(halves, addr.data(), sizeof(halves));
        ok = ok && fprintf(file, "%llx %llx\n", halves[0], halves[1]) > 0;
    }
    // closeFile runs before the && test, so the file is closed even after a failed write.
    ok = closeFile(file) && ok;
    return ok && renamePath(temporary.c_str(), path.c_str());
}

void ZK_AddressReport::setLastMailTime(time_t t) {
    ZK_LockGuard guard(stateLock);
    last_mail_time = t;
}

time_t ZK_AddressReport::lastMailTime() {
    ZK_LockGuard guard(stateLock);
    return last_mail_time;
}

// out must hold kKnownAddresses entries; the count of non-zero ones is returned.
int ZK_AddressReport::knownAddresses(Ipv6Addr* out) {
    ZK_LockGuard guard(stateLock);
    int count = 0;
    for (const Ipv6Addr& addr : known_addrs) {
        if (!isZero(addr)) out[count++] = addr;
    }
    return count;
}

Ipv6Addr ZK_AddressReport::primaryAddress() {
    ZK_LockGuard guard(stateLock);
    return primary_addr;
}

ReportDecision ZK_AddressReport::reportTick(time_t now) {
    ReportDecision decision;
    time_t last = lastMailTime();
    // A last mail time more than kReportFutureSlack ahead is pulled back and stored, so the
    // interval counts from there.
    if (last > now + kReportFutureSlack) {
        last = now + kReportFutureSlack;
        setLastMailTime(last);
    }
    // A request reports at once and stores the current list without comparing.
    if (takeRequest()) {
        setLastMailTime(now);
        (void)addressChanged(true);
        decision.start = true;
        return decision;
    }
    // Within the interval, a report starts only after kReportQuietSeconds and only when a new
    // global address appears.
    if (now - last < interval) {
        if (now - last < kReportQuietSeconds || !addressChanged(false)) return decision;
        setLastMailTime(now);
        // probeChanged may return true without storing the list, so with anti-DHCP it is stored
        // here.
        if (antiDhcp) (void)addressChanged(true);
        decision.start = true;
        // Only reports started by an address change carry removeLongMaps.
        decision.removeLongMaps = removeLongMaps;
        return decision;
    }
    (void)addressChanged(true);
    setLastMailTime(now);
    decision.start = true;
    return decision;
}

// Every tenth check asks the routing table which address it would send from: with
// privacy addresses the host's list changes often, the route's choice rarely.
bool ZK_AddressReport::probeChanged() {
    // The first call gives 1, so the probe runs on the kProbeEveryChecks-th call and every
    // kProbeEveryChecks calls after it.
    const int count = (checkCounter.load(std::memory_order_relaxed) + 1) % kProbeEveryChecks;
    checkCounter.store(count, std::memory_order_relaxed);
    if (count != 0) return false;
    Ipv6Addr probed{};
    // A failed probe or a non-global result counts as no change.
    if (!source.probe6(&probed) || !isGlobalAddress6(probed)) return false;
    ZK_LockGuard guard(stateLock);
    if (probed == primary_addr) return false;
    primary_addr = probed;
    return true;
}

bool ZK_AddressReport::isKnownLocked(const Ipv6Addr& addr) {
    for (const Ipv6Addr& known : known_addrs) {
        if (known == addr) return true;
    }
    return false;
}

bool ZK_AddressReport::addressChanged(bool storeOnly) {
    if (antiDhcp && !storeOnly && probeChanged()) return true;
    LocalAddresses6 list{};
    // Addresses beyond kKnownAddresses are neither compared nor stored.
    const int count = std::min(source.list6(list), kKnownAddresses);
    ZK_LockGuard guard(stateLock);
    bool changed = false;
    if (!storeOnly) {
        // The first global address not yet remembered becomes primary, and the search stops there.
        for (int i = 0; i < count && !changed; ++i) {
            if (!isGlobalAddress6(list[i]) || isKnownLocked(list[i])) continue;
            primary_addr = list[i];
            changed = true;
        }
        // With no new address the known list stays as it was.
        if (!changed) return false;
    }
    // The whole list replaces known_addrs, local addresses included; 3 addresses fill slots 0 to 2
    // and zero the rest.
    for (int i = 0; i < kKnownAddresses; ++i) known_addrs[i] = i < count ? list[i] : Ipv6Addr{};
    return changed;
}

Ipv6Addr ZK_AddressReport::choosePrimary(const LocalAddresses6& list, int count) {
    {
        ZK_LockGuard guard(stateLock);
        const Ipv6Addr chosen = primary_addr;
        if (!isZero(chosen)) {
            // A remembered choice is used once when the host still has it; the route's
            // choice (anti-DHCP) stays, since the next probe compares with it.
            for (int i = 0; i < count && !antiDhcp; ++i) {
                // Without anti-DHCP a primary the host still has is cleared, so the next report
                // chooses afresh; one the host lacks stays.
                if (list[i] == chosen) primary_addr = Ipv6Addr{};
            }
            return chosen;
        }
    }
    Ipv6Addr probed{};
    // With anti-DHCP and no primary, the route's choice is preferred.
    if (antiDhcp && source.probe6(&probed) && isGlobalAddress6(probed)) return probed;
    for (int i = 0; i < count; ++i) {
        if (isGlobalAddress6(list[i])) return list[i];
    }
    // Last resort: the route's choice even without anti-DHCP; an all-zero result becomes "0" in
    // buildReport.
    if (source.probe6(&probed) && isGlobalAddress6(probed)) return probed;
    return Ipv6Addr{};
}

size_t ZK_AddressReport::buildReport(const ReportFacts& facts, time_t now, char* text,
                                     char* primary) {
    LocalAddresses4 list4{};
    LocalAddresses6 list6{};
    const int count4 = std::min(source.list4(list4), kMaxLocalAddresses);
    const int count6 = std::min(source.list6(list6), kMaxLocalAddresses);
    const Ipv6Addr chosen = choosePrimary(list6, count6);
    // primary must hold kAddress6TextBytes.
    if (isZero(chosen) || formatAddress6(chosen, primary, kAddress6TextBytes) < 0) {
        std::memcpy(primary, "0", 2);
    }
    const uint32_t ms = nowMs32();
    size_t length = 0;
    text[0] = '\0';
    // The value printed after the milliseconds is always 0.
    appendf(text, &length,
            "Dovra report(%u : %llx):\r\nFtp port [ipv4:ipv6]=%u:%u http port [ipv4:ipv6]=%u:%u "
            "(%s:%s)\r\n",
            ms, 0ULL, facts.ftpPort4, facts.ftpPort6, facts.httpPort4, facts.httpPort6,
            facts.wallFull4 ? "Ipwall warning4" : "--", facts.wallFull6 ? "Ipwall warning6" : "--");
    // Each address is printed top byte first: 0xC0A80001 gives 192.168.0.1.
    for (int i = 0; i < count4 && length < kIpv4LinesBelow; ++i) {
        const uint32_t a = list4[i];
        appendf(text, &length, "Ipv4 :%u.%u.%u.%u\r\n", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                a & 255);
    }
    for (int i = 0; i < count6; ++i) {
        char address[kAddress6TextBytes];
        if (formatAddress6(list6[i], address, sizeof(address)) < 0) continue;
        appendf(text, &length,
                isGlobalAddress6(list6[i]) ? "Ipv6 [internet] :%s\r\n" : "Ipv6 [local] :%s\r\n",
                address);
        if (length > kCutAbove) return length;
        if (length > kEndEarlyAbove) break;
    }
    // Reached only when the IPv6 list ended at or below kEndEarlyAbove.
    if (length <= kEndEarlyAbove) {
        if (length <= kAdviceAtMost && count6 > kManyIpv6) {
            appendf(text, &length,
                    "Information: it seems you have enabled random ipv6 address in server, "
                    "suggest to disable it\r\n");
        }
        char when[64];
        formatTime(now, when, false, ' ', sizeof(when));
        appendf(text, &length, "Date time: %s\r\n", when);
        uint64_t x, y;
        // The lines are chained: Security-IP mixes in Verify-Key's x, and Ip-token mixes in
        // Security-IP's y.
        mixPair(static_cast<uint64_t>(now), facts.threadMark, facts.serverToken, &x, &y);
        appendf(text, &length, "Verify-Key: %llx:%llx\r\n", (unsigned long long)x,
                (unsigned long long)y);
        mixPair(ms, facts.serverToken, x, &x, &y);
        appendf(text, &length, "Security-IP: %llx:%llx\r\n", (unsigned long long)x,
                (unsigned long long)y);
        appendf(text, &length, "Data-id: %llu-%llu :%u\r\n", (unsigned long long)now,
                (unsigned long long)(x % 1000000007ULL), ms % 500);
        mixPair(y, facts.threadMark, ms, &x, &y);
        appendf(text, &length, "Ip-token: %llx:%llx\r\n", (unsigned long long)x,
                (unsigned long long)y);
    }
    // The closing block follows every report not cut at kCutAbove; appendf shortens it when the
    // text is nearly full.
    appendf(text, &length, "%s%s\r\n%s", kStars.data(), kClosingNotice.data(), kStars.data());
    return length;
}
