// Directory listings on the session thread: which directory a LIST, NLST or MLSD order
// lists, the text it builds into the session's transfer buffer, and the sending of
// that text over the data connection with the result reply. The line formats are in
// listing_format.h; the reader side of the commands is in listing_command.h.
// Thread contract: the session thread, while it owns the session for a WORK_LIST order.
#pragma once

#include <cstddef>

struct DirectoryScan;
struct FtpSession;

// Reads one directory the way every listing sees it: subdirectories and regular files
// as the directory entries report their kind (links, devices and the rest are left
// out), without "." and "..", and without names beginning with "." when `hideDotNames`.
// The directory is `rel` opened beneath the folder `root`, so a symbolic link on the
// way cannot lead the listing out of that folder.
// False when the directory cannot be opened; `out` is then empty.
[[nodiscard]] bool scan_directory(const char* root, const char* rel, bool hideDotNames,
                                  DirectoryScan* out);

// Replaces the session's transfer buffer with a block of `sizeBytes` from the server's
// transfer pool, with buffer_size set and buffer_fill and buffer_pos cleared. The
// block is returned by close_data_connection. False when no memory could be had.
[[nodiscard]] bool takeListingBlock(FtpSession& session, size_t sizeBytes);

// Builds the listing the order asks for into transfer_buffer (buffer_fill = its length,
// buffer_pos = 0) and updates the listing flags. The argument is in arg_buf, the
// pending search in search_text. False, with nothing sent, when the path cannot be
// mapped or checked, the folder is unknown or out of reach, or no block was had.
[[nodiscard]] bool build_listing(FtpSession& session);

// The whole WORK_LIST order: the data connection, the text, its sending and the result
// reply. The caller finishes the order afterwards.
void runListingOrder(FtpSession& session);
