#include "ftpdata/listing_search.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftpdata/listing.h"
#include "ftpdata/listing_format.h"
#include "http/ZK_DovraHttpSvr.h"

namespace {

constexpr std::string_view kMapItemText = "*http*";
// The block of a listing without entries: the slack every estimate carries.
constexpr size_t kEmptyListingBytes = 4096;

}  // namespace

bool isMapItemSearch(std::string_view searchText) {
    return searchText.size() >= kMapItemText.size() &&
           compareNoCaseN(searchText.data(), kMapItemText.data(), kMapItemText.size()) == 0;
}

// The walk over the search index joins here when the index is built; it adds the
// taken directories and files after the ".." line, counted against
// Search_MaxReturnItems. Without an index the listing holds the ".." line alone, as it
// does when searching is switched off.
bool build_search_listing(FtpSession& session, std::string_view searchText) {
    (void)searchText;  // matched against the index entries once there is an index
    if (!takeListingBlock(session, kEmptyListingBytes)) return false;
    int length = 0;
    if (session.user_given != 0 && session.simple_list == 0) {
        length = formatListLine(LIST_UNIX_FIXED_DATE, true, "..", 0, 0, session.transfer_buffer,
                                static_cast<size_t>(session.buffer_size));
    }
    session.buffer_fill = length > 0 ? length : 0;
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
