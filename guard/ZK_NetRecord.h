// A small table of recent visitors of one kind (connections, logins, bad logins,
// transfers, map downloads) with a hit count, the time last seen and the reason of the
// last visit, for the visitor-list commands and the status snapshot. Entries not seen
// for ten days vanish; a full table gives up the entry seen longest ago. Not a
// security device: the firewall decides who is refused.
// Fixed size, allocated by prepare(); does no I/O.
// Thread contract: every public operation takes the table lock itself; different
// tables are independent. The clock is set before the table is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/ZK_Lock.h"
#include "base/socket_address.h"
#include "base/thread_annotations.h"
#include "guard/seconds_source.h"

// Why a visitor was recorded; listings print "-", "E_Pass", "Unknown", "OVF", "BadF",
// and "=" for any other value.
constexpr int32_t kVisitPlain = 0;      // an ordinary visit
constexpr int32_t kVisitWrongPass = 1;  // a failed password
constexpr int32_t kVisitRefused = 2;    // refused by network type or firewall
constexpr int32_t kVisitOverlong = 3;   // a password argument of impossible length
constexpr int32_t kVisitBadFile = 4;    // asked for a file that could not be served

constexpr int32_t kVisitorDefaultEntries = 16;
constexpr int32_t kVisitorMaxEntries = 256;
// An entry last seen longer ago than this (ten days less one second) is freed.
constexpr time_t kVisitorKeepSeconds = 863999;
// A listing adds a line only while this much room is left: more than the longest line.
constexpr size_t kVisitorLineRoomBytes = 231;

// The lines that close each visitor list; the command that lists appends them.
constexpr std::string_view kVisitorEndHttp = "200 Http vistor list\r\n";
constexpr std::string_view kVisitorEndHttpVod = "200 Http vod file vistor list\r\n";
constexpr std::string_view kVisitorEndHttpShare = "200 Http share file vistor list\r\n";
constexpr std::string_view kVisitorEndFtpConnect = "200 Ftp c-vistor list\r\n";
constexpr std::string_view kVisitorEndFtpLogin = "200 Ftp l-vistor list\r\n";
constexpr std::string_view kVisitorEndFtpBad = "200 Ftp bad vistor list\r\n";
constexpr std::string_view kVisitorEndFtpDownload = "200 ftp download ip list\r\n";
constexpr std::string_view kVisitorEndFtpUpload = "200 ftp upload ip list\r\n";

// One visitor. IPv4 keeps its host-order number in the first four bytes of `addr`.
struct VisitorEntry {
    bool in_use = false;
    bool ipv6 = false;
    int32_t reason = 0;
    uint8_t addr[16] = {};
    time_t last_seen = 0;  // wall-clock seconds
    uint64_t hits = 0;
};

class ZK_NetRecord {
public:
    // `sorted`: listings show the newest visitor first; otherwise in table order.
    explicit ZK_NetRecord(bool sorted = true) : sorted(sorted) {}
    virtual ~ZK_NetRecord() = default;
    ZK_NetRecord(const ZK_NetRecord&) = delete;
    ZK_NetRecord& operator=(const ZK_NetRecord&) = delete;

    // Replaces the wall clock; for tests. Call before prepare().
    void setClock(const SecondsSource& source) { clock = source; }

    // Frees any old entries and allocates `capacity` empty ones (16 when outside
    // 1..256). False when the entries cannot be had; the table is then not started
    // and records nothing.
    [[nodiscard]] bool prepare(int32_t capacity);
    // Frees the entries; recording and listing do nothing until the next prepare().
    void clear();

    // Counts one visit with its reason. Nothing happens before prepare().
    void record_v4(uint32_t addr4, int32_t reason);
    void record_v6(const Ipv6Addr& addr6, int32_t reason);

    // Appends lines "200-Ftp: <address> time:<hh:mm:ss y-mm-dd> [<reason>:<hits>]\r\n"
    // ("Http" unless is_ftp) into `buffer`, at most `max_lines`, while at least
    // kVisitorLineRoomBytes of `size` remain. Always terminates a non-empty buffer.
    // Returns the text length; 0 before prepare().
    int32_t list(char* buffer, size_t size, bool is_ftp, int32_t max_lines);
    // The same without the reason: "... [<hits>]\r\n".
    int32_t list_short(char* buffer, size_t size, bool is_ftp, int32_t max_lines);

    bool is_started();
    int32_t capacity();

private:
    int32_t listLines(char* buffer, size_t size, bool is_ftp, int32_t max_lines, bool withReason);
    void recordLocked(bool ipv6, const uint8_t* addr, int32_t reason) ZK_REQUIRES(lock);
    // Entry indexes in listing order; returns how many.
    int32_t orderLocked(uint16_t* order) ZK_REQUIRES(lock);

    const bool sorted;
    SecondsSource clock;

    ZK_Lock lock;
    bool started ZK_GUARDED_BY(lock) = false;
    int32_t entryCount ZK_GUARDED_BY(lock) = 0;
    std::unique_ptr<VisitorEntry[]> entries ZK_GUARDED_BY(lock);
};
