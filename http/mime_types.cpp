#include "http/mime_types.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/file_ops.h"

namespace {

struct MimeRow {
    std::string_view ext;
    std::string_view type;
    int level;  // the lowest Http_Mimetype that sends this type
};

constexpr MimeRow kMimeTable[] = {
    {"md", "text/plain", 1},
    {"txt", "text/plain", 1},
    {"png", "image/png", 2},
    {"jpg", "image/jpeg", 2},
    {"jpeg", "image/jpeg", 2},
    {"bmp", "image/bmp", 2},
    {"webp", "image/webp", 2},
    {"pdf", "application/pdf", 3},
    {"ppt", "application/vnd.ms-powerpoint", 4},
    {"doc", "application/msword", 4},
    {"ics", "text/calendar", 4},
    {"xls", "application/vnd.ms-excel", 4},
    {"xlm", "text/xml", 4},
    {"htm", "text/html", 4},
    {"html", "text/html", 4},
    {"wps", "application/kswps", 4},
    {"dps", "application/ksdps", 4},
    {"mp3", "audio/mpeg", 5},
    {"mp4", "video/mp4", 5},
    {"aac", "audio/aac", 5},
    {"oga", "audio/ogg", 5},
    {"ogv", "video/ogg", 5},
    {"3gp", "video/3gpp", 5},
    {"wav", "audio/wav", 5},
    {"avi", "video/x-msvideo", 5},
    {"weba", "audio/webm", 5},
    {"webm", "video/webm", 5},
    {"mpeg", "video/mpeg", 5},
    {"flac", "audio/flac", 5},
};

constexpr std::string_view kVideoExtensions[] = {
    "ts",   "wm",   "rm",   "avi",  "mkv",  "mp4",  "mpg",  "mtv",  "vob",
    "mod",  "264",  "265",  "avc",  "wmv",  "3gp",  "mpeg", "h264", "hevc",
    "x264", "h265", "x265", "webm", "divx", "rmvb", "3gpp", "mk3d", "mpeg4",
};

// Tried in this order within each folder.
constexpr std::string_view kSubtitleExtensions[] = {".srt", ".ass", ".ssa"};
// Folders beside the video where players keep subtitles, after the video's own.
constexpr std::string_view kSubtitleFolders[] = {"/", "/Subs/", "/sub/"};

constexpr size_t kVideoExtMinChars = 2;
constexpr size_t kVideoExtMaxChars = 6;
constexpr size_t kSubtitlePathMaxChars = 1999;
// The named candidates must be bigger than 1 KiB and below 64 MiB; the folder scan
// takes 1 KiB up to 64 MiB inclusive.
constexpr int64_t kNamedSubtitleMinBytes = 1025;
constexpr int64_t kNamedSubtitleMaxBytes = 67108863;
constexpr int64_t kScannedSubtitleMinBytes = 1024;
constexpr int64_t kScannedSubtitleMaxBytes = 67108864;
// A folder holding more files than this is not searched further.
constexpr size_t kScanMaxEntries = 10239;

char lowerAsciiChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAsciiChar(a[i]) != lowerAsciiChar(b[i])) return false;
    }
    return true;
}

// The text after the last "." of `path`, or nothing when there is no ".".
bool lastDotSuffix(std::string_view path, std::string_view* suffix) {
    const size_t dot = path.rfind('.');
    if (dot == path.npos) return false;
    *suffix = path.substr(dot + 1);
    return true;
}

// The candidate exists as a regular file of an acceptable size.
bool subtitleSizeFits(const std::string& path, int64_t minBytes, int64_t maxBytes,
                      int64_t* sizeBytes) {
    int64_t size = 0;
    if (pathType(path.c_str(), &size) != kPathRegularFile) return false;
    if (size < minBytes || size > maxBytes) return false;
    *sizeBytes = size;
    return true;
}

// Where the video lies: its folder and the base of its name (up to the last ".").
struct VideoParts {
    std::string_view folder;
    std::string_view base;
};

bool splitVideoPath(std::string_view path, VideoParts* parts) {
    const size_t sep = path.find_last_of("/\\");
    // A separator at the very start leaves no folder worth searching.
    if (sep == path.npos || sep <= 1) return false;
    const std::string_view name = path.substr(sep + 1);
    const size_t dot = name.rfind('.');
    if (dot == name.npos || dot == 0) return false;
    parts->folder = path.substr(0, sep);
    parts->base = name.substr(0, dot);
    return true;
}

bool findNamedSubtitle(const VideoParts& parts, std::string* subtitlePath, int64_t* sizeBytes) {
    for (const std::string_view folder : kSubtitleFolders) {
        for (const std::string_view ext : kSubtitleExtensions) {
            std::string candidate(parts.folder);
            candidate.append(folder).append(parts.base).append(ext);
            if (subtitleSizeFits(candidate, kNamedSubtitleMinBytes, kNamedSubtitleMaxBytes,
                                 sizeBytes)) {
                *subtitlePath = std::move(candidate);
                return true;
            }
        }
    }
    return false;
}

// Any subtitle whose name extends the video's base (letter case significant), such as
// "Movie.en.srt" beside "Movie.mkv", in the order the folder lists them.
bool scanFolderForSubtitle(const VideoParts& parts, std::string* subtitlePath, int64_t* sizeBytes) {
    const std::string folder(parts.folder);
    std::vector<std::string> files;
    std::vector<int64_t> sizes;
    if (!listDirectory(folder.c_str(), nullptr, &files, &sizes, true)) return false;
    const size_t count = std::min(files.size(), kScanMaxEntries);
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = files[i];
        if (name.size() <= parts.base.size() || !name.starts_with(parts.base)) continue;
        if (sizes[i] < kScannedSubtitleMinBytes || sizes[i] > kScannedSubtitleMaxBytes) continue;
        if (!is_subtitle_name(name)) continue;
        *subtitlePath = folder + "/" + name;
        *sizeBytes = sizes[i];
        return true;
    }
    return false;
}

}  // namespace

std::string_view mime_type_for(std::string_view ext, int level) {
    if (ext.empty() || level <= 0) return {};
    for (const MimeRow& row : kMimeTable) {
        if (equalsNoCase(row.ext, ext)) return level >= row.level ? row.type : std::string_view();
    }
    return {};
}

bool is_video_path(std::string_view path) {
    std::string_view ext;
    if (!lastDotSuffix(path, &ext)) return false;
    if (ext.size() < kVideoExtMinChars || ext.size() > kVideoExtMaxChars) return false;
    if (ext.find_first_of("/\\") != ext.npos) return false;
    for (const std::string_view video : kVideoExtensions) {
        if (equalsNoCase(video, ext)) return true;
    }
    return false;
}

bool is_subtitle_name(std::string_view name) {
    std::string_view ext;
    if (!lastDotSuffix(name, &ext) || ext.size() != 3) return false;
    for (const std::string_view subtitle : kSubtitleExtensions) {
        if (equalsNoCase(subtitle.substr(1), ext)) return true;
    }
    return false;
}

bool find_subtitle(std::string_view videoPath, const SubtitleOptions& options, bool allowScan,
                   std::string* subtitlePath, int64_t* sizeBytes) {
    if (!options.enabled || videoPath.empty() || videoPath.size() > kSubtitlePathMaxChars) {
        return false;
    }
    if (!is_video_path(videoPath)) return false;
    VideoParts parts;
    if (!splitVideoPath(videoPath, &parts)) return false;
    if (findNamedSubtitle(parts, subtitlePath, sizeBytes)) return true;
    if (!allowScan || !options.folderScan) return false;
    return scanFolderForSubtitle(parts, subtitlePath, sizeBytes);
}
