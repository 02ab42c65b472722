// The two listings a pending search text selects instead of a folder: the search
// listing over the shared names, and the long-time HTTP map items (the text "*http*").
// The search listing reads the server's search index and never the disk.
// Thread contract: the session thread, while it runs a WORK_LIST order.
#pragma once

#include <cstddef>
#include <string_view>

struct FtpSession;

// The most entries a search listing holds when Search_MaxReturnItems sets no limit:
// one common letter would otherwise put the whole index into one listing.
constexpr size_t kDefaultSearchReturnItems = 10000;
// The name of the last line of a listing that did not take every match. It cannot be
// a virtual path (those begin with "/"), so a client can tell it from an entry.
constexpr std::string_view kSearchCutNotice = "... (more results, search was cut)";

// True when `searchText` names the map-item listing: its first six characters are
// "*http*" in any letter case.
bool isMapItemSearch(std::string_view searchText);

// The search listing for `searchText` into the session's transfer buffer: the index
// entries whose names hold the text and whose shared folder the session's access
// level reaches. Afterwards the current directory is "/" and list_mlsd is clear.
// False when no block was had.
[[nodiscard]] bool build_search_listing(FtpSession& session, std::string_view searchText);

// The map-item listing. False when long-time maps are switched off, when they are for
// administrators only and the session has no such right, or when no block was had.
[[nodiscard]] bool build_map_item_listing(FtpSession& session);
