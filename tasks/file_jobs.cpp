#include "tasks/file_jobs.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/file_beneath.h"
#include "base/file_ops.h"
#include "base/os_random.h"
#include "base/text_util.h"
#include "config/path_checks.h"

namespace {

constexpr int kTempNameTries = 4;
// The hidden partial name adds at most 16 characters to this much of the target's
// name, which keeps it below the system's 255-byte name limit.
constexpr size_t kMaxTempBaseChars = 200;
constexpr size_t kMaxExtensionChars = 9;  // the dot included

bool isStopped(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_acquire);
}

void countError(std::atomic<uint64_t>* counter) {
    if (counter != nullptr) counter->fetch_add(1, std::memory_order_relaxed);
}

bool sameSizeAndTime(const FileInfo& source, const RootedPath& target) {
    FileInfo existing;
    return fileInfoBeneath(target.root.c_str(), target.rel.c_str(), &existing) &&
           modeIsRegular(existing.mode) && existing.sizeBytes == source.sizeBytes &&
           existing.mtimeSec == source.mtimeSec;
}

// Creates the hidden partial file beside `target`; its name, relative to the target's
// root, goes to *partialRel.
int createPartialFile(const RootedPath& target, std::string* partialRel) {
    const std::string& rel = target.rel;
    const size_t slash = rel.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    if (nameAt == rel.size()) return -1;
    const std::string_view name = std::string_view(rel).substr(nameAt).substr(0, kMaxTempBaseChars);
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        uint32_t tag = 0;
        if (!osRandomBytes(&tag, sizeof(tag))) tag = nowMs32() + static_cast<uint32_t>(attempt);
        char suffix[24];
        (void)snprintf(suffix, sizeof(suffix), ".%08" PRIx32 ".part", tag);  // always fits
        *partialRel = rel.substr(0, nameAt);
        *partialRel += '.';
        partialRel->append(name);
        *partialRel += suffix;
        const int fd = createNewFileBeneath(target.root.c_str(), partialRel->c_str());
        if (fd >= 0) return fd;
    }
    return -1;
}

// Moves sizeBytes bytes from one descriptor to the other in blocks.
bool copyData(int from, int to, int64_t sizeBytes, char* buffer, const std::atomic<bool>* stop,
              const DiskErrorCounters& counters) {
    int64_t left = sizeBytes;
    while (left > 0) {
        if (isStopped(stop)) return false;
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, kCopyBlockBytes));
        const int64_t got = readRetry(from, buffer, want);
        if (got <= 0) {
            countError(counters.readErrors);
            return false;
        }
        if (writeRetry(to, buffer, static_cast<size_t>(got)) != got) {
            countError(counters.writeErrors);
            return false;
        }
        left -= got;
    }
    return true;
}

// Fills the partial file from the open source and makes it durable; the caller renames
// it.
bool fillPartialFile(const ZK_Fd& in, const FileInfo& info, ZK_Fd& out,
                     const std::atomic<bool>* stop, const DiskErrorCounters& counters) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlockBytes]);
    if (!buffer) return false;
    if (!copyData(in.get(), out.get(), info.sizeBytes, buffer.get(), stop, counters)) {
        return false;
    }
    if (!syncFd(out.get()) || !closeRaw(out.release())) {
        countError(counters.writeErrors);
        return false;
    }
    return !isStopped(stop);
}

// The name rule of strip_names on a base name: the text removed wherever it occurs,
// then doubled blanks and dots made single.
std::string removeText(std::string base, std::string_view text) {
    for (size_t at = base.find(text); at != std::string::npos; at = base.find(text)) {
        base.erase(at, text.size());
    }
    for (;;) {
        size_t at = base.find("  ");
        if (at == std::string::npos) at = base.find("..");
        if (at == std::string::npos) return base;
        base.erase(at, 1);
    }
}

// Renames one entry of the folder `folder` beneath `root` by the name rule; true when
// renamed.
bool renameStripped(const char* root, const std::string& folder, const std::string& name,
                    std::string_view text, bool splitExtension, bool trimBlanks) {
    const std::string next = strippedName(name, text, splitExtension, trimBlanks);
    if (next.empty()) return false;
    return renameNoReplaceBeneath(root, joinRelative(folder, name).c_str(),
                                  joinRelative(folder, next).c_str());
}

// The folder's subfolders and regular files, hidden names left out; false when it cannot
// be listed beneath its root.
bool listBeneath(const char* root, const std::string& folder, std::vector<std::string>* dirs,
                 std::vector<std::string>* files) {
    return listDirectoryTimesBeneath(root, folder.c_str(), dirs, files, nullptr, nullptr, true);
}

// The entries of one first-level subfolder: files and folders alike, extensions kept,
// no trimming, nothing deeper.
int stripSecondLevel(const char* root, const std::string& folder, std::string_view text,
                     const std::atomic<bool>* stop) {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    if (!listBeneath(root, folder, &dirs, &files)) return 0;
    files.insert(files.end(), dirs.begin(), dirs.end());
    int renamed = 0;
    for (const std::string& name : files) {
        if (isStopped(stop)) break;
        if (renameStripped(root, folder, name, text, true, false)) ++renamed;
    }
    return renamed;
}

}  // namespace

std::string tidyRealPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

bool copy_file(const RootedPath& source, const RootedPath& target, const std::atomic<bool>* stop,
               const DiskErrorCounters& counters) {
    if (source.rel.empty() || target.rel.empty()) return false;
    // Only a regular file is copied: opening a pipe or a device could block for ever.
    const ZK_Fd in(openReadOnlyBeneath(source.root.c_str(), source.rel.c_str()));
    FileInfo info;
    if (!in.isValid() || !fileInfoFd(in.get(), &info)) return false;
    if (sameSizeAndTime(info, target)) return true;
    const char* root = target.root.c_str();
    std::string partial;
    ZK_Fd out(createPartialFile(target, &partial));
    if (!out.isValid()) return false;
    if (!fillPartialFile(in, info, out, stop, counters)) {
        out.reset();
        (void)unlinkBeneath(root, partial.c_str());  // ours alone; nothing else to undo
        return false;
    }
    if (info.mtimeSec > 0) {
        // A copy without the original's time still holds the data; later jobs just
        // copy it again.
        (void)setFileTimesBeneath(root, partial.c_str(), info.mtimeSec, 0);
    }
    if (!renameBeneath(root, partial.c_str(), target.rel.c_str())) {
        (void)unlinkBeneath(root, partial.c_str());  // the target keeps what it had
        return false;
    }
    return true;
}

std::string strippedName(std::string_view name, std::string_view text, bool splitExtension,
                         bool trimBlanks) {
    std::string_view base = name;
    std::string_view extension;
    const size_t dot = name.rfind('.');
    if (splitExtension && dot != std::string_view::npos &&
        name.size() - dot <= kMaxExtensionChars) {
        base = name.substr(0, dot);
        extension = name.substr(dot);
    }
    if (text.empty() || text.size() >= base.size() || base.find(text) == std::string_view::npos) {
        return {};
    }
    std::string result = removeText(std::string(base), text);
    if (trimBlanks) trimString(result);
    if (result.empty()) return {};
    result.append(extension);
    // Tidying may leave "." alone, which names the folder itself.
    if (result == "." || result == name) return {};
    return result;
}

int strip_names(const RootedPath& folder, std::string_view text, const std::atomic<bool>* stop) {
    if (text.empty() || !file_name_ok(text, false, false)) return 0;
    const char* root = folder.root.c_str();
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    if (!listBeneath(root, folder.rel, &dirs, &files)) return 0;
    int renamed = 0;
    for (const std::string& name : files) {
        if (isStopped(stop)) return renamed;
        if (renameStripped(root, folder.rel, name, text, true, true)) ++renamed;
    }
    for (const std::string& name : dirs) {
        if (isStopped(stop)) return renamed;
        renamed += stripSecondLevel(root, joinRelative(folder.rel, name), text, stop);
        if (renameStripped(root, folder.rel, name, text, false, true)) ++renamed;
    }
    return renamed;
}
