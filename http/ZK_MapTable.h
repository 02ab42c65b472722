// The HTTP map table: the only way a file becomes reachable over HTTP. An FTP map
// command adds the file's path under three unguessable numbers; a request names the
// numbers and is served only when they match a live entry (and, for an ordinary map,
// comes from the owner's address with the right access code). Ordinary maps expire
// when nobody uses them; long-time maps live until their configured age.
// Keys and ids mix 64 bits from the operating system's random source with the clock
// and counters, so one URL says nothing about the next.
// Does no network I/O; find_map opens the mapped file, add_map reads file sizes and
// runs the subtitle search.
// Thread contract: start() and stop() run while no other thread uses the table. Every
// other operation may run in any thread: the map lock serialises add, find, expiry,
// removal, listing, the counters and touch_map. It is held for memory work only: the
// disk work of add_map (size, subtitle search) and find_map (the open) runs outside
// it. The lock is a leaf: no other lock is taken while it is held, except inside the
// MapSessionView calls of expire_maps, which must not call back here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ZK_Lock.h"
#include "base/thread_annotations.h"
#include "http/map_entry.h"

class ZK_MemLog;

// Slots are encoded in id bits 0-15 modulo 1000; the service never asks for more.
constexpr int kMapTableMaxItems = 272;

// add_map results besides a slot (>= 0).
constexpr int32_t kMapAddFailed = -1;        // bad path or table full
constexpr int32_t kMapAddClientFull = -2;    // the client holds too many maps
constexpr int32_t kMapAddLongTimeFull = -3;  // too many ordinary maps for a long-time one

struct MapTableConfig {
    int items = 0;                 // table size after normalisation (1..272)
    int mimeLevel = 5;             // Http_Mimetype
    bool subtitleSearch = false;   // Media_Subtitle
    bool subtitleScan = false;     // Subtitle_MultiSearch
    bool disableMapDelay = false;  // Http_Disablemapdelay
    int64_t longTimeSeconds = 0;   // Longtimemap_Seconds; <= 1000: long maps never age
    bool prefix64 = false;         // Http_Prefix64
    int logLevel = 0;              // Log_Level: add_map logs at 10 and above
    ZK_MemLog* log = nullptr;      // the service's memory log; may be null
};

struct AddMapRequest {
    std::string_view path;  // full real path of the file
    std::string_view root;  // folder the path lies in and must stay beneath
    MapAddress owner;
    uint64_t tag = 0;
    bool longTime = false;
    std::string_view codeText;  // the session's login key
    bool wantCode = false;      // the session's web option
    bool wantSubtitle = false;  // MAPS
};

struct AddMapResult {
    int32_t slot = -1;
    uint64_t key = 0;
    uint64_t id = 0;
    std::string subtitleUrl;  // set only when a subtitle was attached ("!" on error)
};

// A request's look-up: the three numbers of the URL, the extension of the requested
// name, the code that followed "_" in the first segment (empty when none), the
// client's address and the HTTP session slot asking.
struct MapLookup {
    uint64_t id = 0;
    uint64_t key = 0;
    uint64_t tag = 0;
    std::string_view ext;
    std::string_view code;
    MapAddress client;
    int32_t sessionSlot = -1;
};

// What a successful look-up hands the request: the opened file (owned by the caller,
// to close with closeRaw), its current size, the type to send (empty means
// "application/octet-stream"), and the map's slot, key and size class.
struct MapServe {
    int fd = -1;
    int64_t fileSize = 0;
    std::string mimeType;
    int32_t slot = -1;
    uint64_t key = 0;
    int32_t sizeClass = 0;
    bool longTime = false;
};

// What the expiry pass asks the HTTP service about its sessions.
class ZK_MapSessionView {
public:
    virtual ~ZK_MapSessionView() = default;
    // The session slot is active and its current map key equals `key`.
    virtual bool sessionServesKey(int32_t sessionSlot, uint64_t key) = 0;
    // An active, not stopping session of the owner's family from the owner's full
    // address serves map `mapSlot` with `key`: its slot, else -1.
    virtual int32_t findServingSession(const MapAddress& owner, int32_t mapSlot, uint64_t key) = 0;
};

class ZK_MapTable {
public:
    ZK_MapTable() = default;
    virtual ~ZK_MapTable() = default;
    ZK_MapTable(const ZK_MapTable&) = delete;
    ZK_MapTable& operator=(const ZK_MapTable&) = delete;

    // Allocates and seeds the table; false when memory is short (config.items is
    // clamped to 1..kMapTableMaxItems).
    [[nodiscard]] bool start(const MapTableConfig& config);
    // Frees the table; every operation then returns at once (0, -1 or false).
    void stop();
    bool isStarted() const { return items.load(std::memory_order_acquire) > 0; }
    int capacity() const { return items.load(std::memory_order_acquire); }

    int32_t add_map(const AddMapRequest& request, AddMapResult* out);
    [[nodiscard]] bool find_map(const MapLookup& lookup, MapServe* out);
    // Removes maps idle beyond their threshold; the number removed. With tryOnly the
    // pass is skipped (0) when the lock is busy.
    int32_t expire_maps(bool tryOnly, ZK_MapSessionView& sessions);
    // Slot + 1 of the removed ordinary map, or 0. `owner` null: any owner.
    int32_t remove_map_by_url(std::string_view text, const MapAddress* owner);
    // True when at least one map of exactly this path was removed.
    bool remove_map_by_path(std::string_view path);
    void remove_long_time_maps();
    // "200 %d*...\r\n" for the first long-time map at slot >= from; its length, or -1.
    int32_t next_long_time_map(int32_t from, std::string* line);
    // Appends one "id/fx_key_tag.ext |name\r\n" line per long-time map; total length.
    int32_t list_long_time_maps(std::vector<std::string>* lines);
    // Keeps an ordinary map alive after a broken download.
    void touch_map(int32_t slot);

    int32_t maps_in_use();
    int32_t long_time_maps_in_use();
    int32_t ordinary_maps_in_use();
    int32_t maps_of_client(const MapAddress& client);
    // 1 from start until the first add; recomputed by every expiry pass.
    bool noActiveMap() const { return no_active_map.load(std::memory_order_relaxed); }
    uint64_t subtitleRequests() const { return subtitle_requests.load(std::memory_order_relaxed); }
    uint64_t subtitleMaps() const { return subtitle_maps.load(std::memory_order_relaxed); }

private:
    struct PreparedMap;
    struct ChosenFile;
    enum MapCountKind { MAPS_ALL, MAPS_LONG_TIME, MAPS_ORDINARY, MAPS_OF_CLIENT };

    // The disk work of an add, done before the lock is taken: the file's size and
    // type, its subtitle, and fresh random bits. False refuses the map.
    [[nodiscard]] bool prepareMap(const AddMapRequest& request, PreparedMap* prepared);
    int32_t placeMapLocked(const AddMapRequest& request, PreparedMap& prepared, AddMapResult* out,
                           std::string* logText) ZK_REQUIRES(lock);
    int32_t reuseLongTimeLocked(const AddMapRequest& request, AddMapResult* out,
                                std::string* logText) ZK_REQUIRES(lock);
    void fillEntryLocked(int32_t slot, const AddMapRequest& request, PreparedMap& prepared)
        ZK_REQUIRES(lock);
    [[nodiscard]] bool setAccessCodeLocked(MapEntry& entry, std::string_view codeText)
        ZK_REQUIRES(lock);
    [[nodiscard]] bool chooseFileLocked(const MapLookup& lookup, int32_t slot, ChosenFile* chosen)
        ZK_REQUIRES(lock);
    [[nodiscard]] bool recordServeLocked(const MapLookup& lookup, int32_t slot) ZK_REQUIRES(lock);
    int32_t expireLocked(int64_t now, ZK_MapSessionView& sessions) ZK_REQUIRES(lock);
    int32_t countLocked(MapCountKind kind, const MapAddress* client) ZK_REQUIRES(lock);
    void removeLocked(int32_t slot, uint32_t keyHighAdd) ZK_REQUIRES(lock);
    int32_t slotsLocked() ZK_REQUIRES(lock);
    void writeLog(const std::string& lines);

    ZK_Lock lock;
    std::unique_ptr<MapEntry[]> entries ZK_GUARDED_BY(lock);
    // Written under the lock; read without it only by isStarted() and capacity().
    std::atomic<int> items{0};
    MapTableConfig settings;  // written by start() alone
    std::atomic<uint32_t> add_counter{0};
    uint8_t seed ZK_GUARDED_BY(lock) = 3;
    std::atomic<bool> no_active_map{true};
    std::atomic<uint64_t> subtitle_requests{0};
    std::atomic<uint64_t> subtitle_maps{0};
};
