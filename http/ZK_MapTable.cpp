/*
 * Keeps a fixed array of file maps behind one lock, each entry pairing a file path with the
 * numbers of its URL, its owner address and its ageing state. Adding and serving both do their
 * disk work outside the lock: add_map checks and measures the file first and only then places the
 * entry, while find_map picks the file under the lock, opens it unlocked and then checks again
 * under the lock that the entry has not changed. expire_maps adds idle ticks to every entry on
 * each pass and removes entries that pass a threshold. Every removal moves the key's high half on,
 * so an old URL stops matching at once. start must succeed before any slot is walked; stop frees
 * the array, after which every locked walk sees zero slots.
 */
#include "http/ZK_MapTable.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/digest.h"
#include "base/file_ops.h"
#include "base/os_random.h"
#include "base/socket_address.h"
#include "base/text_util.h"
#include "base/thread_start.h"
#include "http/map_keys.h"
#include "http/map_link.h"
#include "http/mime_types.h"
#include "log/ZK_MemLog.h"

namespace {

// Path length bounds in bytes, checked in prepareMap for both the file and any subtitle found for
// it.
constexpr size_t kMinPathChars = 3;
constexpr size_t kMaxPathChars = 1009;
constexpr size_t kMinSubtitlePathChars = 2;
// A subtitle found smaller than this is ignored, and the map is still made without it.
constexpr int64_t kMinAttachedSubtitleBytes = 1025;
// Caps the hit counter of long-time maps so the uint16_t stops instead of wrapping.
constexpr uint16_t kMaxHits = 10000;
constexpr uint16_t kMaxIdleTicks = 0xffff;
constexpr int kLogAddLevel = 10;

// Downloads of this size range get an extra minute of send time-out (class 1); a
// RealMedia file of that size gets two.
constexpr int64_t kSizeClassMinBytes = 83886080;
// Size class range, inclusive: 83886080 is 80 MiB and 293601280 is 280 MiB.
constexpr int64_t kSizeClassMaxBytes = 293601280;
// Small files expire after the small threshold.
constexpr int64_t kSmallFileMaxBytes = 2097152;
// Idle-tick limits of the expiry pass. Relaxed is used normally, crowded when ordinary maps exceed
// n/2 + 5, and no-delay when map delay is disabled. Small files get big/2 + 5, so 118 gives 64, 37
// gives 23 and 76 gives 43.
constexpr uint16_t kThresholdRelaxed = 118;
constexpr uint16_t kThresholdCrowded = 37;
constexpr uint16_t kThresholdNoDelay = 76;
// Once a long-time map is older than longTimeSeconds, it gains this many ticks per pass. This only
// happens when longTimeSeconds exceeds kLongTimeMinSeconds.
constexpr uint16_t kLongTimeAgeTicks = 4;
constexpr int64_t kLongTimeMinSeconds = 1000;

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareNoCaseN(a.data(), b.data(), a.size()) == 0;
}

// `path` below the folder `root`, as a name relative to it ("" for root itself is
// refused: only files are mapped). False when the path does not lie in the folder.
bool relativeBelowRoot(std::string_view root, std::string_view path, std::string* rel) {
    while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
    if (root.empty()) return false;
    // Example: root "/srv/" is trimmed to "/srv". Path "/srv/a/b.mp4" leaves "/a/b.mp4" and gives
    // "a/b.mp4", while "/srvx/a" is refused because "x" follows the prefix and not "/".
    if (root != "/") {
        if (!path.starts_with(root) || path.size() == root.size()) return false;
        path.remove_prefix(root.size());
        if (!path.starts_with('/')) return false;
    }
    while (path.starts_with('/')) path.remove_prefix(1);
    // With root "/" and path "//", stripping leaves nothing, so a folder is refused.
    if (path.empty()) return false;
    rel->assign(path);
    return true;
}

// Opens a mapped file for reading: beneath its root when it has one, else by its full
// path without following a link in its last name. Regular files only. -1 on failure.
int openMappedFile(const std::string& root, const std::string& path, int64_t* sizeBytes) {
    if (root.empty()) return openReadOnlyNoFollow(path.c_str(), sizeBytes);
    std::string rel;
    // A path outside the root fails here, before anything is opened.
    if (!relativeBelowRoot(root, path, &rel)) return -1;
    return openReadOnlyBeneath(root.c_str(), rel.c_str(), sizeBytes);
}

// The size a newly mapped file has now; 0 when it cannot be opened.
int64_t measureMappedFile(const std::string& root, const std::string& path) {
    int64_t sizeBytes = 0;
    const int fd = openMappedFile(root, path, &sizeBytes);
    // A file that cannot be opened still maps, with size 0: its size class is 0, and expiry treats
    // it as a big file.
    if (fd < 0) return 0;
    (void)closeRaw(fd);  // opened only to measure; nothing was written
    return sizeBytes;
}

// Compares the entry's owner with the client. IPv4 compares 4 bytes. IPv6 always compares the
// first 8 bytes and, with prefix64, stops there, so any host in the same /64 matches. A family
// mismatch never matches.
bool ownerMatches(const MapEntry& e, const MapAddress& client, bool prefix64) {
    if ((e.owner_ipv4 != 0) != client.ipv4) return false;
    if (client.ipv4) return std::memcmp(e.owner_addr, client.addr, 4) == 0;
    if (std::memcmp(e.owner_addr, client.addr, 8) != 0) return false;
    return prefix64 || std::memcmp(e.owner_addr + 8, client.addr + 8, 8) == 0;
}

// Exact address comparison with no prefix rule; used for counting and for owner-checked removal.
bool sameClient(const MapEntry& e, const MapAddress& client) {
    if ((e.owner_ipv4 != 0) != client.ipv4) return false;
    return std::memcmp(e.owner_addr, client.addr, client.ipv4 ? 4 : 16) == 0;
}

std::string addressText(const MapAddress& address) {
    char text[kAddressTextBytes];
    if (address.ipv4) {
        // ipv4Number is printed most significant byte first.
        const uint32_t v = address.ipv4Number();
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (v >> 24) & 0xff, (v >> 16) & 0xff,
                      (v >> 8) & 0xff, v & 0xff);
        return text;
    }
    Ipv6Addr address6;
    std::memcpy(address6.data(), address.addr, address6.size());
    // "?" when the IPv6 text cannot be made; the log line is still written.
    if (formatAddress6(address6, text, sizeof(text)) < 0) return "?";
    return text;
}

// "<label>: <addr:slot[:code]> key tag id = path [mark]\r\n". The path is a file name
// from disk: its control bytes are escaped so it cannot forge log lines.
void appendAddLine(std::string* out, std::string_view label, const std::string& address,
                   int32_t slot, const char* code, const MapEntry& e, std::string_view path,
                   std::string_view mark) {
    // snprintf cuts an overlong label or address at 159 characters instead of overflowing.
    char head[160];
    std::snprintf(head, sizeof(head), "%.*s: <%s:%d", static_cast<int>(label.size()), label.data(),
                  address.c_str(), slot);
    out->append(head);
    if (code != nullptr) out->append(":").append(code);
    char numbers[80];
    std::snprintf(numbers, sizeof(numbers), "> %" PRIx64 " %" PRIx64 " %" PRIx64 " = ", e.key,
                  e.tag, e.id);
    out->append(numbers);
    appendEscapedControls(path, out);
    out->append(" [").append(mark).append("]\r\n");
}

// The file name of a listed map: after the last "/", control bytes shown as "?" so
// a name cannot break the reply line it is sent in. False when the path has no "/"
// or ends in one.
bool listedName(std::string_view path, std::string* name) {
    // Example: "/m/a\tb.mp4" gives "a?b.mp4", while "/m/" and "name" are refused.
    const size_t slash = path.rfind('/');
    if (slash == path.npos || slash + 1 == path.size()) return false;
    name->assign(path.substr(slash + 1));
    for (char& c : *name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return true;
}

// Example: a 100 MiB file with ext "RMVB" gives 2 (the prefix compare ignores case), with "mp4"
// gives 1, and a 50 MiB file gives 0.
int32_t sizeClassOf(int64_t fileSize, std::string_view ext) {
    if (fileSize < kSizeClassMinBytes || fileSize > kSizeClassMaxBytes) return 0;
    return ext.size() >= 2 && equalsNoCase(ext.substr(0, 2), "rm") ? 2 : 1;
}

// Views the entry's fixed char arrays up to their first NUL, so they compare like strings.
std::string_view textOf(const char* field) { return std::string_view(field); }

}  // namespace

// What add_map computes before taking the lock. ext points into the request's path, so the request
// must outlive it, as it does inside add_map.
struct ZK_MapTable::PreparedMap {
    std::string root;
    int64_t fileSize = 0;
    std::string_view ext;  // points into the request's path
    std::string_view mime;
    bool hasSubtitle = false;
    std::string subtitlePath;
    int64_t subtitleSize = 0;
    uint64_t random[2] = {};
};

// Copies made under the lock so that the file can be opened after the lock is released.
struct ZK_MapTable::ChosenFile {
    std::string root;
    std::string path;
    std::string mime;
    uint64_t key = 0;
    int32_t sizeClass = 0;
    bool longTime = false;
};

bool ZK_MapTable::start(const MapTableConfig& config) {
    // Example: items 0 or negative gives one slot, and anything above kMapTableMaxItems is cut to
    // it.
    const int count = std::clamp(config.items, 1, kMapTableMaxItems);
    // Allocated and seeded before the lock is taken; on failure the previous table stays
    // untouched.
    std::unique_ptr<MapEntry[]> table(new (std::nothrow) MapEntry[count]);
    if (!table) return false;
    seedMapNumbers(table.get(), count, currentThreadId(), nowMs32());
    settings = config;
    settings.items = count;
    ZK_LockGuard guard(lock);
    entries = std::move(table);
    // Gives a seed from 3 to 102, which renewMapNumbers uses and updates.
    seed = static_cast<uint8_t>(3 + nowMs32() % 100);
    add_counter.store(0, std::memory_order_relaxed);
    no_active_map.store(true, std::memory_order_relaxed);
    // items is published last, after the array and counters are in place.
    items.store(count, std::memory_order_release);
    return true;
}

void ZK_MapTable::stop() {
    ZK_LockGuard guard(lock);
    // Zero items first, so slotsLocked reports 0 for the freed array.
    items.store(0, std::memory_order_release);
    entries.reset();
}

// 0 when no array is present, so loops over slots do nothing before start or after stop.
int32_t ZK_MapTable::slotsLocked() { return entries ? items.load(std::memory_order_relaxed) : 0; }

// --- Adding ---

int32_t ZK_MapTable::add_map(const AddMapRequest& request, AddMapResult* out) {
    AddMapResult ignored;
    // The caller may pass no result; a local one absorbs the writes.
    if (out == nullptr) out = &ignored;
    *out = AddMapResult();
    if (!isStarted()) return kMapAddFailed;
    if (request.wantSubtitle) subtitle_requests.fetch_add(1, std::memory_order_relaxed);
    add_counter.fetch_add(1, std::memory_order_relaxed);
    PreparedMap prepared;
    // File measuring and the subtitle search touch the disk, so they run before the lock.
    if (!prepareMap(request, &prepared)) return kMapAddFailed;
    std::string logText;
    int32_t slot;
    {
        ZK_LockGuard guard(lock);
        slot = placeMapLocked(request, prepared, out, &logText);
    }
    // The log is written after unlocking, so a slow log never holds the table.
    if (!logText.empty()) writeLog(logText);
    return slot;
}

bool ZK_MapTable::prepareMap(const AddMapRequest& request, PreparedMap* prepared) {
    const std::string_view path = request.path;
    if (path.size() < kMinPathChars || path.size() > kMaxPathChars) return false;
    // A NUL would cut the path when it is copied into the entry's char array; the root must fit
    // its field too.
    if (path.find('\0') != path.npos || request.root.size() >= kMapPathBytes) return false;
    std::string rel;
    // rel is discarded here: this only refuses a path outside the root.
    if (!request.root.empty() && !relativeBelowRoot(request.root, path, &rel)) return false;
    // Without fresh random bits the URL would follow from the clock: refuse instead.
    if (!osRandomBytes(prepared->random, sizeof(prepared->random))) return false;
    prepared->root.assign(request.root);
    // The size at add time; find_map reports the size it finds when it opens the file.
    prepared->fileSize = measureMappedFile(prepared->root, std::string(path));
    prepared->ext = mapExtension(path);
    prepared->mime = mime_type_for(prepared->ext, settings.mimeLevel);
    // Long-time maps never get a subtitle.
    if (request.longTime || !request.wantSubtitle) return true;
    const SubtitleOptions options{settings.subtitleSearch, settings.subtitleScan};
    std::string found;
    int64_t size = 0;
    if (!find_subtitle(path, options, true, &found, &size)) return true;
    if (size < kMinAttachedSubtitleBytes || found.size() < kMinSubtitlePathChars ||
        found.size() > kMaxPathChars) {
        return true;
    }
    // A subtitle outside the root is dropped, and the map is still made.
    if (!request.root.empty() && !relativeBelowRoot(request.root, found, &rel)) return true;
    prepared->hasSubtitle = true;
    prepared->subtitlePath = std::move(found);
    prepared->subtitleSize = size;
    return true;
}

int32_t ZK_MapTable::placeMapLocked(const AddMapRequest& request, PreparedMap& prepared,
                                    AddMapResult* out, std::string* logText) {
    const int32_t n = slotsLocked();
    if (n <= 0) return kMapAddFailed;
    // Example with 68 slots: a client already owning 34 maps, long-time ones included, is refused.
    if (!request.longTime && countLocked(MAPS_OF_CLIENT, &request.owner) >= n / 2) {
        return kMapAddClientFull;
    }
    if (request.longTime && countLocked(MAPS_ORDINARY, nullptr) >= n / 3) {
        return kMapAddLongTimeFull;
    }
    // Cleared before placement succeeds; the next expiry pass sets the true value again.
    no_active_map.store(false, std::memory_order_relaxed);
    if (request.longTime) {
        // Reuse comes first, so a repeated long-time map needs no free slot.
        const int32_t reused = reuseLongTimeLocked(request, out, logText);
        if (reused >= 0) return reused;
    }
    int32_t slot = 0;
    while (slot < n && entries[slot].in_use != 0) ++slot;
    if (slot == n) return kMapAddFailed;
    fillEntryLocked(slot, request, prepared);
    MapEntry& e = entries[slot];
    // in_use is still 0 at this point, so a failed code leaves the slot free even though
    // fillEntryLocked has renewed its numbers.
    if (!request.longTime && request.wantCode && !request.codeText.empty() &&
        !setAccessCodeLocked(e, request.codeText)) {
        return kMapAddFailed;
    }
    if (e.has_subtitle != 0) {
        subtitle_maps.fetch_add(1, std::memory_order_relaxed);
        out->subtitleUrl = formatMapLink(e.id, e.key, e.tag, textOf(e.subtitle_ext));
        // "!" tells the caller that a subtitle exists but its link could not be formatted.
        if (out->subtitleUrl.empty()) out->subtitleUrl = "!";
    }
    // Marked in use only after every step that can fail.
    e.in_use = 1;
    out->slot = slot;
    out->key = e.key;
    out->id = e.id;
    if (settings.logLevel >= kLogAddLevel && settings.log != nullptr) {
        const std::string address = addressText(request.owner);
        const char* code = e.access_code[0] != '\0' ? e.access_code : "-";
        appendAddLine(logText, "Http map", address, slot, code, e, textOf(e.path),
                      e.long_time != 0 ? "long" : "-");
        if (e.has_subtitle != 0) {
            appendAddLine(logText, "Http map-sub", address, slot, code, e, textOf(e.subtitle_path),
                          "sub-title");
        }
    }
    return slot;
}

// A long-time map of the same file and tag is handed out again, so a link published
// twice stays one link. Paths compare exactly: on this file system "A" and "a" are two
// files.
int32_t ZK_MapTable::reuseLongTimeLocked(const AddMapRequest& request, AddMapResult* out,
                                         std::string* logText) {
    const int32_t n = slotsLocked();
    for (int32_t slot = 0; slot < n; ++slot) {
        MapEntry& e = entries[slot];
        // Owner is not compared: whoever adds the same path and tag gets the existing link.
        if (e.in_use == 0 || e.long_time == 0 || e.tag != request.tag) continue;
        if (textOf(e.path) != request.path) continue;
        // Refreshes ticks but not long_since, so an aged map keeps gaining the long-time ticks.
        e.idle_ticks = 0;
        e.touched = static_cast<int64_t>(nowSeconds());
        out->slot = slot;
        out->key = e.key;
        out->id = e.id;
        if (settings.logLevel >= kLogAddLevel && settings.log != nullptr) {
            appendAddLine(logText, "Http map", addressText(request.owner), slot, nullptr, e,
                          textOf(e.path), "long+");
        }
        return slot;
    }
    return -1;
}

void ZK_MapTable::fillEntryLocked(int32_t slot, const AddMapRequest& request,
                                  PreparedMap& prepared) {
    MapEntry& e = entries[slot];
    MapKeyInputs inputs;
    inputs.slot = slot;
    inputs.clockMs = nowMs32();
    inputs.counter = add_counter.load(std::memory_order_relaxed);
    inputs.threadId = currentThreadId();
    inputs.random[0] = prepared.random[0];
    inputs.random[1] = prepared.random[1];
    // New key and id from the slot, clock, counter, thread and the random bits drawn before the
    // lock; the seed advances.
    renewMapNumbers(&e, inputs, &seed);
    const int64_t now = static_cast<int64_t>(nowSeconds());
    // -1 means no session has served this map yet, so expiry adds a tick on every pass.
    e.session_slot = -1;
    std::memcpy(e.owner_addr, request.owner.addr, sizeof(e.owner_addr));
    e.owner_ipv4 = request.owner.ipv4 ? 1 : 0;
    e.tag = request.tag;
    e.idle_ticks = 0;
    e.hits = 0;
    e.touched = now;
    // The lengths were checked before: none of these copies is cut.
    (void)copyBounded(e.path, sizeof(e.path), request.path, false);
    (void)copyBounded(e.root, sizeof(e.root), prepared.root, false);
    (void)copyBounded(e.ext, sizeof(e.ext), prepared.ext, false);
    (void)copyBounded(e.mime_type, sizeof(e.mime_type), prepared.mime, false);
    // Cleared here; add_map sets it afterwards only when a code was asked for.
    e.access_code[0] = '\0';
    e.long_time = request.longTime ? 1 : 0;
    e.long_since = request.longTime ? now : 0;
    e.file_size = prepared.fileSize;
    e.size_class = sizeClassOf(prepared.fileSize, prepared.ext);
    e.has_subtitle = prepared.hasSubtitle ? 1 : 0;
    e.subtitle_size = prepared.hasSubtitle ? prepared.subtitleSize : 0;
    (void)copyBounded(e.subtitle_path, sizeof(e.subtitle_path), prepared.subtitlePath, false);
    (void)copyBounded(e.subtitle_ext, sizeof(e.subtitle_ext),
                      prepared.hasSubtitle ? mapExtension(prepared.subtitlePath) : "", false);
}

// The code a request must show: the first 10 hexadecimal digits of the SHA-256 of
// "<key>_<code text>_<tag>", so it changes with every map and says nothing of the text.
bool ZK_MapTable::setAccessCodeLocked(MapEntry& e, std::string_view codeText) {
    char keyText[20];
    char tagText[20];
    // 20 bytes hold the at most 16 hex digits of a uint64_t plus the terminator.
    std::snprintf(keyText, sizeof(keyText), "%" PRIx64, e.key);
    std::snprintf(tagText, sizeof(tagText), "%" PRIx64, e.tag);
    std::string material(keyText);
    material.append("_").append(codeText).append("_").append(tagText);
    Sha256Bytes digest;
    if (!sha256Of(material.data(), material.size(), &digest)) return false;
    const std::string hex = toHexLower(digest.data(), digest.size());
    // False when the code would not fit, which makes add_map fail.
    return copyBounded(e.access_code, sizeof(e.access_code), hex.substr(0, kMapCodeChars), false) ==
           kCopyFitted;
}

void ZK_MapTable::writeLog(const std::string& lines) {
    size_t start = 0;
    while (start < lines.size()) {
        // One write per "\r\n"-ended line; a trailing part without one is written as it is.
        size_t end = lines.find("\r\n", start);
        end = end == lines.npos ? lines.size() : end + 2;
        (void)settings.log->write(lines.data() + start, end - start, true, false);  // best effort
        start = end;
    }
}

// --- Serving ---

bool ZK_MapTable::find_map(const MapLookup& lookup, MapServe* out) {
    const int32_t slot = mapSlotOfId(lookup.id);
    // A slot past the table's capacity is refused before any lock is taken.
    if (slot >= capacity()) return false;
    ChosenFile chosen;
    {
        ZK_LockGuard guard(lock);
        if (slot >= slotsLocked() || !chooseFileLocked(lookup, slot, &chosen)) return false;
    }
    // Opened without the lock: a slow disk must not hold every other request.
    int64_t sizeBytes = 0;
    const int fd = openMappedFile(chosen.root, chosen.path, &sizeBytes);
    if (fd < 0) return false;
    bool stillMapped;
    {
        ZK_LockGuard guard(lock);
        // Second check under the lock: the map may have been removed or replaced while the file
        // was opened.
        stillMapped = slot < slotsLocked() && recordServeLocked(lookup, slot);
    }
    if (!stillMapped) {      // removed while the file was opened
        (void)closeRaw(fd);  // only read from
        return false;
    }
    out->fd = fd;
    out->fileSize = sizeBytes;
    out->mimeType = std::move(chosen.mime);
    out->slot = slot;
    out->key = chosen.key;
    out->sizeClass = chosen.sizeClass;
    out->longTime = chosen.longTime;
    return true;
}

bool ZK_MapTable::chooseFileLocked(const MapLookup& lookup, int32_t slot, ChosenFile* chosen) {
    const MapEntry& e = entries[slot];
    // The tag, the key and the id's bits above the low 16 must all match the request.
    if (e.in_use == 0 || e.tag != lookup.tag || e.key != lookup.key) return false;
    if ((e.id >> 16) != (lookup.id >> 16)) return false;
    // Long-time maps skip the code and owner checks, so anyone with the URL is served.
    if (e.long_time == 0) {
        const std::string_view code = textOf(e.access_code);
        // The access code compares without case, and an entry with no code skips this check.
        if (!code.empty() && !equalsNoCase(code, lookup.code)) return false;
        if (!ownerMatches(e, lookup.client, settings.prefix64)) return false;
    }
    const std::string_view ext = textOf(e.ext);
    if (equalsNoCase(ext, lookup.ext)) {
        chosen->path.assign(e.path);
        chosen->mime.assign(e.mime_type);
    } else if (e.has_subtitle != 0 && equalsNoCase(textOf(e.subtitle_ext), lookup.ext)) {
        chosen->path.assign(e.subtitle_path);
    } else {
        return false;
    }
    chosen->root.assign(e.root);
    chosen->key = e.key;
    chosen->sizeClass = e.size_class;
    chosen->longTime = e.long_time != 0;
    return true;
}

// The map is still the one chosen (a removal changes its key): mark it used.
bool ZK_MapTable::recordServeLocked(const MapLookup& lookup, int32_t slot) {
    MapEntry& e = entries[slot];
    if (e.in_use == 0 || e.key != lookup.key || e.tag != lookup.tag) return false;
    if ((e.id >> 16) != (lookup.id >> 16)) return false;
    e.touched = static_cast<int64_t>(nowSeconds());
    if (e.long_time != 0) {
        // Long-time maps only count hits: they keep their ticks, so serving them does not delay
        // their expiry.
        if (e.hits < kMaxHits) ++e.hits;
        return true;
    }
    // Remembers the serving session so that expiry can ask whether it still sends this key.
    e.session_slot = lookup.sessionSlot;
    e.idle_ticks = 0;
    return true;
}

void ZK_MapTable::touch_map(int32_t slot) {
    ZK_LockGuard guard(lock);
    if (slot < 0 || slot >= slotsLocked()) return;
    MapEntry& e = entries[slot];
    // Only ordinary maps are refreshed; long-time ones age the same either way.
    if (e.in_use == 0 || e.long_time != 0) return;
    e.touched = static_cast<int64_t>(nowSeconds());
    e.idle_ticks = 0;
}

// --- Expiry ---

int32_t ZK_MapTable::expire_maps(bool tryOnly, ZK_MapSessionView& sessions) {
    if (!isStarted()) return 0;
    const int64_t now = static_cast<int64_t>(nowSeconds());
    add_counter.fetch_add(1, std::memory_order_relaxed);
    // tryOnly skips the whole pass when the lock is busy instead of waiting.
    if (tryOnly) {
        if (!lock.tryLock()) return 0;
    } else {
        lock.lock();
    }
    const int32_t removed = expireLocked(now, sessions);
    lock.unlock();
    return removed;
}

int32_t ZK_MapTable::expireLocked(int64_t now, ZK_MapSessionView& sessions) {
    const int32_t n = slotsLocked();
    uint16_t big = kThresholdNoDelay;
    if (!settings.disableMapDelay) {
        big =
            countLocked(MAPS_ORDINARY, nullptr) > n / 2 + 5 ? kThresholdCrowded : kThresholdRelaxed;
    }
    const uint16_t small = static_cast<uint16_t>(big / 2 + 5);
    const bool longAges = settings.longTimeSeconds > kLongTimeMinSeconds;
    bool anyInUse = false;
    int32_t removed = 0;
    for (int32_t slot = 0; slot < n; ++slot) {
        MapEntry& e = entries[slot];
        if (e.in_use == 0) continue;
        anyInUse = true;
        uint16_t gain = 0;
        if (e.long_time == 0) {
            // An ordinary map gains a tick unless the session recorded in it still serves its key.
            gain = e.session_slot >= 0 && sessions.sessionServesKey(e.session_slot, e.key) ? 0 : 1;
        } else if (longAges && now - e.long_since >= settings.longTimeSeconds) {
            gain = kLongTimeAgeTicks;
        }
        e.idle_ticks =
            static_cast<uint16_t>(std::min<uint32_t>(e.idle_ticks + gain, kMaxIdleTicks));
        // Small means 1 to 2097152 bytes (2 MiB); size 0 counts as big.
        const bool smallFile = e.file_size >= 1 && e.file_size <= kSmallFileMaxBytes;
        // Example, relaxed: an unserved ordinary big file reaches 119 ticks on its 119th pass and
        // is removed; a small file goes on its 65th pass.
        if (e.idle_ticks <= (smallFile ? small : big)) continue;
        if (e.long_time == 0) {
            MapAddress owner;
            owner.ipv4 = e.owner_ipv4 != 0;
            std::memcpy(owner.addr, e.owner_addr, sizeof(owner.addr));
            // Before an ordinary map is removed, a session still sending its file adopts it and
            // resets its ticks.
            const int32_t serving = sessions.findServingSession(owner, slot, e.key);
            if (serving >= 0) {  // a long download keeps its map
                e.session_slot = serving;
                e.idle_ticks = 0;
                continue;
            }
        }
        // An odd amount that differs by slot; the manual removal paths add 1.
        removeLocked(slot, 2 * static_cast<uint32_t>(slot) + 3);
        ++removed;
    }
    // True only when the pass found no slot in use.
    no_active_map.store(!anyInUse, std::memory_order_relaxed);
    return removed;
}

// --- Removing ---

// Frees the slot and moves its key on, so the old URL stops matching at once, long
// before the slot is mapped again.
void ZK_MapTable::removeLocked(int32_t slot, uint32_t keyHighAdd) {
    MapEntry& e = entries[slot];
    uint32_t high = static_cast<uint32_t>(e.key >> 32) + keyHighAdd;
    // Example: a high half of 0xffffffff plus 1 wraps to 0 and is made 1.
    if (high == 0) high = 1;
    e.key = (static_cast<uint64_t>(high) << 32) | (e.key & 0xffffffffULL);
    e.access_code[0] = '\0';
    e.mime_type[0] = '\0';
    e.idle_ticks = 0;
    e.has_subtitle = 0;
    e.long_time = 0;
    e.file_size = 0;
    e.hits = 0;
    // Path, root and owner stay in the entry; in_use 0 hides them from every lookup.
    e.in_use = 0;
}

int32_t ZK_MapTable::remove_map_by_url(std::string_view text, const MapAddress* owner) {
    MapLinkNumbers link;
    // Link text that does not parse removes nothing.
    if (!parseMapLink(text, &link)) return 0;
    ZK_LockGuard guard(lock);
    const int32_t n = slotsLocked();
    for (int32_t slot = 0; slot < n; ++slot) {
        const MapEntry& e = entries[slot];
        // Only ordinary maps, and only one whose key, tag and id all equal the link's.
        if (e.in_use == 0 || e.long_time != 0) continue;
        if (e.key != link.key || e.tag != link.tag || e.id != link.id) continue;
        if (owner != nullptr && !sameClient(e, *owner)) continue;
        removeLocked(slot, 1);
        // slot + 1, so 0 means nothing was removed, even for slot 0.
        return slot + 1;
    }
    return 0;
}

// Exact path match; every matching entry goes, long-time ones included.
bool ZK_MapTable::remove_map_by_path(std::string_view path) {
    if (path.size() >= kMapPathBytes) return false;
    ZK_LockGuard guard(lock);
    const int32_t n = slotsLocked();
    bool removed = false;
    for (int32_t slot = 0; slot < n; ++slot) {
        if (entries[slot].in_use == 0 || textOf(entries[slot].path) != path) continue;
        removeLocked(slot, 1);
        removed = true;
    }
    return removed;
}

void ZK_MapTable::remove_long_time_maps() {
    ZK_LockGuard guard(lock);
    const int32_t n = slotsLocked();
    for (int32_t slot = 0; slot < n; ++slot) {
        if (entries[slot].in_use != 0 && entries[slot].long_time != 0) removeLocked(slot, 1);
    }
}

// --- Listing and counting ---

int32_t ZK_MapTable::next_long_time_map(int32_t from, std::string* line) {
    line->clear();
    ZK_LockGuard guard(lock);
    const int32_t n = slotsLocked();
    std::string name;
    // A negative start counts as 0; the caller resumes from the returned slot plus 1 on its own.
    for (int32_t slot = std::max(from, 0); slot < n; ++slot) {
        const MapEntry& e = entries[slot];
        if (e.in_use == 0 || e.long_time == 0 || !listedName(textOf(e.path), &name)) continue;
        // Line form: "200 <slot>*<link> |<name>\r\n"; the return value is its length, or -1 when
        // no map is left.
        line->assign("200 ").append(std::to_string(slot)).append("*");
        line->append(formatMapLink(e.id, e.key, e.tag, textOf(e.ext)));
        line->append(" |").append(name).append("\r\n");
        return static_cast<int32_t>(line->size());
    }
    return -1;
}

// Appends to *lines without clearing it, and returns the total bytes of the lines added by this
// call.
int32_t ZK_MapTable::list_long_time_maps(std::vector<std::string>* lines) {
    ZK_LockGuard guard(lock);
    const int32_t n = slotsLocked();
    int32_t total = 0;
    std::string name;
    for (int32_t slot = 0; slot < n; ++slot) {
        const MapEntry& e = entries[slot];
        if (e.in_use == 0 || e.long_time == 0 || !listedName(textOf(e.path), &name)) continue;
        std::string line = formatMapLink(e.id, e.key, e.tag, textOf(e.ext));
        line.append(" |").append(name).append("\r\n");
        total += static_cast<int32_t>(line.size());
        lines->push_back(std::move(line));
    }
    return total;
}

// MAPS_OF_CLIENT dereferences client, so it must then be non-null.
int32_t ZK_MapTable::countLocked(MapCountKind kind, const MapAddress* client) {
    const int32_t n = slotsLocked();
    int32_t count = 0;
    for (int32_t slot = 0; slot < n; ++slot) {
        const MapEntry& e = entries[slot];
        if (e.in_use == 0) continue;
        switch (kind) {
            case MAPS_ALL:
                ++count;
                break;
            case MAPS_LONG_TIME:
                count += e.long_time != 0 ? 1 : 0;
                break;
            case MAPS_ORDINARY:
                count += e.long_time == 0 ? 1 : 0;
                break;
            case MAPS_OF_CLIENT:
                count += sameClient(e, *client) ? 1 : 0;
                break;
        }
    }
    return count;
}

int32_t ZK_MapTable::maps_in_use() {
    ZK_LockGuard guard(lock);
    return countLocked(MAPS_ALL, nullptr);
}

int32_t ZK_MapTable::long_time_maps_in_use() {
    ZK_LockGuard guard(lock);
    return countLocked(MAPS_LONG_TIME, nullptr);
}

int32_t ZK_MapTable::ordinary_maps_in_use() {
    ZK_LockGuard guard(lock);
    return countLocked(MAPS_ORDINARY, nullptr);
}

int32_t ZK_MapTable::maps_of_client(const MapAddress& client) {
    ZK_LockGuard guard(lock);
    return countLocked(MAPS_OF_CLIENT, &client);
}
