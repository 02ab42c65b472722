#include "ftpdata/listing_search.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftpdata/listing.h"
#include "ftpdata/listing_format.h"
#include "http/ZK_DovraHttpSvr.h"
#include "tasks/ZK_SearchNames.h"

namespace {

constexpr std::string_view kMapItemText = "*http*";
// The block of a listing without entries: the slack every estimate carries.
constexpr size_t kEmptyListingBytes = 4096;
constexpr size_t kBlockRounding = 1024;
// Bytes per line beside the name, for the Unix and the simple search lines.
constexpr size_t kUnixLineAllowance = 70;
constexpr size_t kSimpleLineAllowance = 49;
// Room kept for the cut notice while the entries are written.
constexpr size_t kNoticeReserve = 160;

struct SearchResults {
    std::shared_ptr<const ZK_SearchNames> names;  // held until the text is written
    std::vector<uint32_t> dirs;
    std::vector<uint32_t> files;
    bool cut = false;  // more entries matched than the listing takes
};

size_t returnLimit(const Settings& settings) {
    return settings.Search_MaxReturnItems > 0 ? settings.Search_MaxReturnItems
                                              : kDefaultSearchReturnItems;
}

// The entries the session may see, in index order, up to the limit; ".." (when it
// heads the listing) takes one place of it. With searching off nothing is walked.
SearchResults findEntries(FtpSession& session, std::string_view searchText, size_t taken) {
    SearchResults results;
    ZK_DovraFtpSvr& server = *session.server;
    const size_t limit = returnLimit(server.settings);
    if (server.settings.Search_Disable || limit <= taken) return results;
    results.names = server.searchIndex().current();
    if (results.names == nullptr) return results;  // no index built yet
    std::vector<uint32_t> matches;
    results.cut = results.names->collectMatches(searchText, session.access_level, limit - taken,
                                                &server.exiting, &matches);
    for (uint32_t entry : matches) {
        (results.names->isDirectory(entry) ? results.dirs : results.files).push_back(entry);
    }
    return results;
}

size_t searchBlockBytes(const SearchResults& results, ListFormat format) {
    const size_t perLine = format == LIST_SIMPLE ? kSimpleLineAllowance : kUnixLineAllowance;
    // The ".." line and the cut notice are counted as two more lines.
    size_t bytes =
        (results.dirs.size() + results.files.size() + 2) * perLine + kSearchCutNotice.size();
    for (const std::vector<uint32_t>* list : {&results.dirs, &results.files}) {
        for (uint32_t entry : *list) bytes += results.names->name(entry).size();
    }
    bytes = bytes / kBlockRounding * kBlockRounding + kEmptyListingBytes;
    return bytes < kMaxListingBytes ? bytes : kMaxListingBytes;
}

// Appends lines to the block while they leave room for the cut notice; false at the
// first one that does not.
class ZK_SearchTextWriter {
public:
    ZK_SearchTextWriter(ListFormat format, char* block, size_t capacity)
        : format(format), block(block), capacity(capacity) {}
    virtual ~ZK_SearchTextWriter() = default;

    bool add(bool isDirectory, std::string_view name, uint64_t sizeBytes, size_t reserve) {
        if (capacity - fill <= reserve) return false;
        const int length =
            formatListLine(format, isDirectory, name, static_cast<int64_t>(sizeBytes), 0,
                           block + fill, capacity - fill - reserve);
        if (length < 0) return false;
        fill += static_cast<size_t>(length);
        return true;
    }
    bool addEntries(const ZK_SearchNames& names, const std::vector<uint32_t>& entries) {
        for (uint32_t entry : entries) {
            if (!add(names.isDirectory(entry), names.name(entry), names.sizeOf(entry),
                     kNoticeReserve)) {
                return false;
            }
        }
        return true;
    }
    size_t length() const { return fill; }

private:
    ListFormat format;
    char* block;
    size_t capacity;
    size_t fill = 0;
};

}  // namespace

bool isMapItemSearch(std::string_view searchText) {
    return searchText.size() >= kMapItemText.size() &&
           compareNoCaseN(searchText.data(), kMapItemText.data(), kMapItemText.size()) == 0;
}

// Lines in the Unix fixed-date format headed by ".." after USER (unless the client
// chose the simple format), else simple lines without a time: the folders, then the
// files. Without a configured limit the listing is bounded by
// kDefaultSearchReturnItems, and a listing cut by that bound (or by the largest
// block) ends in the notice line, so a client knows it did not see every match.
bool build_search_listing(FtpSession& session, std::string_view searchText) {
    const bool parentLine = session.user_given != 0 && session.simple_list == 0;
    const ListFormat format = parentLine ? LIST_UNIX_FIXED_DATE : LIST_SIMPLE;
    const SearchResults results = findEntries(session, searchText, parentLine ? 1 : 0);
    const size_t blockBytes =
        results.names != nullptr ? searchBlockBytes(results, format) : kEmptyListingBytes;
    if (!takeListingBlock(session, blockBytes)) return false;
    ZK_SearchTextWriter writer(format, session.transfer_buffer,
                               static_cast<size_t>(session.buffer_size));
    bool complete = !parentLine || writer.add(true, "..", 0, kNoticeReserve);
    if (results.names != nullptr) {
        complete = complete && writer.addEntries(*results.names, results.dirs) &&
                   writer.addEntries(*results.names, results.files);
    }
    const bool defaultBound = session.server->settings.Search_MaxReturnItems == 0;
    if (!complete || (results.cut && defaultBound)) {
        (void)writer.add(false, kSearchCutNotice, 0, 0);  // its room was kept
    }
    session.buffer_fill = static_cast<int64_t>(writer.length());
    session.current_path[0] = '/';
    session.current_path[1] = '\0';
    session.list_mlsd = 0;
    return true;
}

// The lines of the long-time map items come from the HTTP service's map table and are
// copied in as they are; without that service the listing is empty.
bool build_map_item_listing(FtpSession& session) {
    const Settings& settings = session.server->settings;
    if (settings.Longtimemap_Disable) return false;
    if (!settings.Longtimemap_Alluser && session.admin == 0) return false;
    std::vector<std::string> lines;
    const int32_t total = session.server->httpService().maps().list_long_time_maps(&lines);
    const size_t textBytes = total > 0 ? static_cast<size_t>(total) : 0;
    if (!takeListingBlock(session, kEmptyListingBytes + textBytes)) return false;
    char* block = session.transfer_buffer;
    const size_t capacity = static_cast<size_t>(session.buffer_size);
    size_t fill = 0;
    for (const std::string& line : lines) {
        if (line.size() > capacity - fill) break;  // the block was sized for all of them
        std::memcpy(block + fill, line.data(), line.size());
        fill += line.size();
    }
    session.buffer_fill = static_cast<int64_t>(fill);
    return true;
}
