// The Content-Type of a mapped file, graded by Http_Mimetype, and the search for a
// subtitle file beside a video, so a media player finds it under the video's URL.
// Thread contract: no shared state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Longest type text the table holds.
constexpr size_t kMimeTypeMaxChars = 36;

// The type for an extension (no dot, any letter case) at the given Http_Mimetype level;
// empty when the level is 0, the extension is empty or unknown, or its level is higher.
std::string_view mime_type_for(std::string_view ext, int level);

// The path ends in a video extension (2 to 6 characters after the last ".").
bool is_video_path(std::string_view path);
// The name ends in ".srt", ".ass" or ".ssa" (any letter case).
bool is_subtitle_name(std::string_view name);

struct SubtitleOptions {
    bool enabled = false;     // Media_Subtitle
    bool folderScan = false;  // Subtitle_MultiSearch
};

// Looks for a subtitle of `videoPath`: base.srt/.ass/.ssa in the video's folder, then in
// its "Subs" and "sub" folders, then (allowScan and folderScan) any subtitle name in
// the folder that starts with the base. False when none qualifies.
[[nodiscard]] bool find_subtitle(std::string_view videoPath, const SubtitleOptions& options,
                                 bool allowScan, std::string* subtitlePath, int64_t* sizeBytes);
