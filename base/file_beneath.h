// The file steps of the background jobs and of the push commands, each resolved beneath
// a folder's root (see openBeneath in base/file_ops.h): information, existence, opening
// for a copy, creating its partial file, renaming it over the target and hard links.
// A link planted inside the folder that stays inside keeps working; one that leads out
// fails (errno EXDEV or ELOOP) and nothing outside is read, written or reported on.
// Not here: the opens, creates and removals the session commands already share
// (base/file_ops.h), and decisions about which names a client may use.
// Thread contract: no shared state; every function may run in any thread.
#pragma once

#include <string>

#include "base/file_ops.h"

// A name beneath a folder's root: `rel` is relative to the directory `root` ("" for
// root itself). Every use resolves it beneath root again.
struct RootedPath {
    std::string root;
    std::string rel;
};

// fileInfo of `rel` beneath `root`, links followed only while they stay inside.
[[nodiscard]] bool fileInfoBeneath(const char* root, const char* rel, FileInfo* out);
// True for a directory beneath root (an inside link to one included).
[[nodiscard]] bool isDirectoryBeneath(const char* root, const char* rel);
// The last name of `rel` exists in its folder beneath root as anything, a link of any
// target included (the name itself is not followed).
[[nodiscard]] bool pathExistsBeneath(const char* root, const char* rel);
// What probeNameBeneath found.
constexpr int kNameAbsent = 0;    // the folder is there and holds no entry of that name
constexpr int kNamePresent = 1;   // an entry of any kind, a link included (not followed)
constexpr int kNameUnknown = -1;  // the folder could not be reached or the look-up failed
// Whether the last name of `rel` exists in its folder beneath root. Unlike
// pathExistsBeneath it tells "certainly gone" apart from "could not look", which a
// caller about to delete a copy of that name needs.
[[nodiscard]] int probeNameBeneath(const char* root, const char* rel);
// openReadOnly beneath root: a regular file only, refused at once for anything else.
[[nodiscard]] int openReadOnlyBeneath(const char* root, const char* rel);
// createNewFile beneath root: fails, touching nothing, when the last name exists as
// anything (a link there is never followed).
[[nodiscard]] int createNewFileBeneath(const char* root, const char* rel);
// rename of two names beneath the same root, replacing `to` (a file or a link there is
// replaced itself, never followed). The folders of both names are reached beneath root.
[[nodiscard]] bool renameBeneath(const char* root, const char* from, const char* to);
// Gives the regular file `from` the second name `to` (a hard link), each beneath its own
// root. The file linked is the one `from` resolves to beneath its root, so an inside
// link gives its target the new name and a link that leads out fails. Fails across file
// systems, for anything but a regular file and when `to` exists.
[[nodiscard]] bool linkFileBeneath(const RootedPath& from, const RootedPath& to);
// The two parts joined by "/", or either alone when the other is empty.
std::string joinRelative(const std::string& folder, const std::string& name);
