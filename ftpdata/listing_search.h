// The two listings a pending search text selects instead of a folder: the search
// listing over the shared names, and the long-time HTTP map items (the text "*http*").
// The search index and the map table are not part of this build yet; until they are,
// the search listing walks an empty index and the map-item listing holds no lines.
// Thread contract: the session thread, while it runs a WORK_LIST order.
#pragma once

#include <string_view>

struct FtpSession;

// True when `searchText` names the map-item listing: its first six characters are
// "*http*" in any letter case.
bool isMapItemSearch(std::string_view searchText);

// The search listing for `searchText` into the session's transfer buffer; afterwards
// the current directory is "/" and list_mlsd is clear. False when no block was had.
[[nodiscard]] bool build_search_listing(FtpSession& session, std::string_view searchText);

// The map-item listing. False when long-time maps are switched off, when they are for
// administrators only and the session has no such right, or when no block was had.
[[nodiscard]] bool build_map_item_listing(FtpSession& session);
