#include "ftp/virtual_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/text_util.h"
#include "config/shares.h"
#include "ftp/FtpSession.h"

namespace {

// ---- pure text operations ----

TEST(MakeAbsolute, JoinsRelativeNamesWithTheBaseAndLeavesSpecialFormsAlone) {
    struct Case {
        const char* arg;
        const char* base;
        bool force;
        const char* want;
    };
    const Case kCases[] = {
        {".", "/Music", true, "."},             // the current folder alone
        {"/", "/Music", true, "/"},             // the root alone
        {"..", "/Music", true, ".."},           // parents are the caller's business
        {"..x/y/", "/Music", true, "..x/y/"},   // anything starting with ".."
        {"/x/", "/Music", false, "/x/"},        // absolute: even the trailing "/" stays
        {"./", "/Music", true, "./"},           // "./" and nothing after it
        {"./.", "/Music", true, "./."},         // "./" then "."
        {".//x", "/Music", true, ".//x"},       // "./" then "/"
        {"./\\x", "/Music", true, "./\\x"},     // "./" then a backslash
        {"./b", "/Music/a", false, "b"},        // "./" dropped, stays relative
        {"b/", "/Music/a", false, "b"},         // one trailing "/" dropped
        {"b", "/Music/a", false, "b"},          // a plain name stays relative
        {"b", "/Music/a", true, "/Music/a/b"},  // unless forced
        {"b/c", "/Music/a", false, "/Music/a/b/c"},
        {"./b/c/", "/Music/a", false, "/Music/a/b/c"},
        {"b/c", "/", false, "/b/c"},  // the base ends in "/" already
        {"b/c", "", false, "/b/c"},   // no base: the root
        {"b", "", true, "/b"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.arg << "\" in \"" << c.base << '"');
        std::string arg = c.arg;
        EXPECT_TRUE(make_absolute(&arg, c.base, c.force));
        EXPECT_EQ(c.want, arg);
    }
}

TEST(MakeAbsolute, RefusesAResultAboveTheLimitWithAQuestionMark) {
    const std::string base = "/" + std::string(99, 'p');  // 100 characters
    struct Case {
        size_t tail;  // the argument is "d/" and this many more characters
        bool fits;
    };
    const Case kCases[] = {
        {926, true},   // 100 + "/" + 928 = exactly kMaxAbsoluteChars
        {927, false},  // one over
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.tail);
        std::string arg = "d/" + std::string(c.tail, 'q');
        EXPECT_EQ(c.fits, make_absolute(&arg, base, false));
        EXPECT_EQ(c.fits ? kMaxAbsoluteChars : 1u, arg.size());
        if (!c.fits) {
            EXPECT_EQ("?", arg);
        }
    }
}

TEST(SplitVirtualPath, FindsTheFolderNameAndTheRest) {
    struct Case {
        const char* path;
        VirtualPathKind kind;
        const char* share;
        const char* rest;
    };
    const Case kCases[] = {
        {"", VPATH_INVALID, "", ""},
        {"Music/a", VPATH_INVALID, "", ""},  // not absolute
        {"/", VPATH_ROOT, "", ""},
        {"/Music", VPATH_SHARE, "Music", ""},
        {"/Music/", VPATH_SHARE, "Music", ""},
        {"/Music/a/b", VPATH_SHARE_REST, "Music", "a/b"},
        {"/Music/a/b/", VPATH_SHARE_REST, "Music", "a/b"},        // one trailing "/" goes
        {"/ Music\t/ a b \r", VPATH_SHARE_REST, "Music", "a b"},  // blanks around both go
        {"/\v Music \f", VPATH_SHARE, "Music", ""},
        {"//", VPATH_INVALID, "", ""},          // empty folder name
        {"/ /a", VPATH_INVALID, "", ""},        // a name of blanks only
        {"/Music//", VPATH_INVALID, "", ""},    // the rest is only the trailing "/"
        {"/Music/ \t", VPATH_INVALID, "", ""},  // a rest of blanks only
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.path << '"');
        const VirtualSplit split = split_virtual_path(c.path);
        EXPECT_EQ(c.kind, split.kind);
        if (c.kind == VPATH_SHARE || c.kind == VPATH_SHARE_REST) {
            EXPECT_EQ(c.share, split.share);
        }
        if (c.kind == VPATH_SHARE_REST) {
            EXPECT_EQ(c.rest, split.rest);
        }
    }
}

TEST(GoUp, CutsTheLastFolderAndStopsAtTheRoot) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case kCases[] = {
        {"/Music/a/b", "/Music/a"},
        {"/Music/a", "/Music"},
        {"/Music", "/"},  // would be empty
        {"/", "/"},
        {"", "/"},  // not set yet
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        char path[kCurrentPathBytes] = {};
        std::strcpy(path, c.path);
        go_up(path);
        EXPECT_STREQ(c.want, path);
    }
}

TEST(StripParentSuffix, DropsTheLastFolderWithTheSuffix) {
    struct Case {
        const char* arg;
        const char* want;
    };
    const Case kCases[] = {
        {"a/b/..", "a"},  // two components and the suffix: the first one
        {"/Music/a/..", "/Music"},
        {"a/b/c/..", "a/b"},
        {"/a/..", "/"},          // the parent of a top folder is the root
        {"abcd/..", "abcd/.."},  // nothing before the last component: left for the check
        {"a/..", "a/.."},        // shorter than 5 characters
        {"a/b/c", "a/b/c"},      // no suffix
        {"a/b/...", "a/b/..."},  // "..." is a name, not the suffix
        {"a/../..", "a/../.."},  // another parent step: left for the check to refuse
        {"a/b/../..", "a/b/../.."},
        {"../../..", "../../.."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arg);
        std::string arg = c.arg;
        strip_parent_suffix(&arg);
        EXPECT_EQ(c.want, arg);
    }
}

TEST(NormalizeSlashes, TurnsEveryBackslashIntoASlash) {
    std::string text = "\\Music\\a\\\\b/c\\";
    normalize_slashes(&text);
    EXPECT_EQ("/Music/a//b/c/", text);
    char buffer[] = "a\\b\\c";
    normalize_slashes(buffer);
    EXPECT_STREQ("a/b/c", buffer);
}

// ---- the real tree behind the virtual one ----

struct ShareSpec {
    const char* name;
    int level;
    int level2;
    std::string dir;
};

void fillShares(const std::vector<ShareSpec>& specs, ShareTable* table) {
    table->entries = std::make_unique<ShareEntry[]>(specs.size());
    table->count = static_cast<int32_t>(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        ShareEntry& entry = table->entries[i];
        entry.level = specs[i].level;
        entry.level2 = specs[i].level2;
        entry.nameLength = static_cast<uint32_t>(strlen(specs[i].name));
        ASSERT_EQ(kCopyFitted, copyBounded(entry.name, sizeof(entry.name), specs[i].name, false));
        ASSERT_EQ(kCopyFitted, copyBounded(entry.path, sizeof(entry.path), specs[i].dir, false));
    }
}

// "." and ".." resolved by their spelling alone, the way the system reads a path
// without links: true when `path` starts with `root` and never climbs above it.
bool staysInside(const std::string& path, const std::string& root) {
    if (path.compare(0, root.size(), root) != 0) return false;
    int depth = 0;
    size_t at = root.size();
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..")
            --depth;
        else if (!part.empty() && part != ".")
            ++depth;
        if (depth < 0) return false;
        at = end + 1;
    }
    return true;
}

// A temporary tree:
//   music/   a/  a/b/  "a b"/  file.txt       shared as "Music" (level 1) and as
//                                             "List" (music/a/, level -1)
//   secret/  inner/                           shared as "Secret" (level 5)
//   outside/ private/                         never shared
//   backup/  x/  x/y/  f.txt                  the backup folder of the tests
class VirtualTree : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-vpath-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = std::string(pattern) + "/";
        for (const char* dir :
             {"music", "music/a", "music/a/b", "music/a b", "secret", "secret/inner", "outside",
              "outside/private", "backup", "backup/x", "backup/x/y"}) {
            makeDir(dir);
        }
        std::ofstream(root + "music/file.txt") << "f";
        std::ofstream(root + "backup/f.txt") << "f";
        fillShares({{"Music", 1, 7, root + "music/"},
                    {"Secret", 5, 0, root + "secret/"},
                    {"List", -1, 3, root + "music/a/"}},
                   &shares);
        backupDir = root + "backup/";
    }
    void TearDown() override { (void)system(("rm -rf '" + root + "'").c_str()); }

    void makeDir(const std::string& relative) {
        ASSERT_EQ(0, mkdir((root + relative).c_str(), 0755)) << relative;
    }
    bool cwd(int level, const std::string& current, const std::string& arg, bool backup,
             std::string* next) {
        return changeDirectory(shares, level, current, arg, backup, backupDir, next);
    }

    std::string root;
    std::string backupDir;
    ShareTable shares;
};

TEST_F(VirtualTree, ShareLookupIgnoresCaseOnlyForTheReportingCommands) {
    struct Case {
        const char* name;
        int level;
        int anyCase;  // find_share
        int visible;  // findVisibleShare
    };
    const Case kCases[] = {
        {"Music", 1, 0, 0},
        {"music", 9, 0, -1},  // another letter case: found only ignoring case
        {"MUSIC", 9, 0, -1},
        {"Musi", 9, -1, -1},    // a prefix is not the name
        {"Music ", 9, -1, -1},  // nor is a longer text
        {"Secret", 4, 1, -1},   // level too low: hidden, but still reported
        {"Secret", 5, 1, 1},
        {"List", -1, 2, 2},  // a negative level is open to every level above it
        {"List", -2, 2, -1},
        {"", 9, -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.name << " at level " << c.level);
        EXPECT_EQ(c.anyCase, find_share(shares, c.name));
        EXPECT_EQ(c.visible, findVisibleShare(shares, c.level, c.name));
    }
}

TEST_F(VirtualTree, ChangeDirectoryMovesThroughTheSharedFolders) {
    struct Case {
        const char* current;
        const char* arg;
        int level;
        const char* want;  // null: refused
    };
    const Case kCases[] = {
        {"/Music/a", "/", 1, "/"},
        {"/", "..", 1, "/"},  // the root has no parent
        {"/", "../", 1, "/"},
        {"/Music/a", "..", 1, "/Music"},
        {"/Music/a", "..\\", 1, "/Music"},  // a backslash acts as "/"
        {"/", "Music", 1, "/Music"},        // a folder at the root
        {"/", "music", 9, nullptr},         // letter case counts when entering
        {"/", "/music", 9, nullptr},
        {"/", "Secret", 4, nullptr},  // the folder exists but is above the level
        {"/", "/Secret/inner", 4, nullptr},
        {"/", "Secret", 5, "/Secret"},
        {"/", "/Secret/inner/", 5, "/Secret/inner"},
        {"/", "List", 0, "/List"},
        {"/", "Nothing", 9, nullptr},
        {"/Music", "a", 1, "/Music/a"},  // a subfolder by its name
        {"/Music/a", "b", 1, "/Music/a/b"},
        {"/Music", "a b", 1, "/Music/a b"},
        {"/Music", "missing", 1, nullptr},
        {"/Music", "file.txt", 1, nullptr},  // a file is no folder
        {"/Music", "a/b", 1, "/Music/a/b"},  // relative with "/": from the current folder
        {"/Music", "a\\b", 1, "/Music/a/b"},
        {"/Music", "./a/", 1, "/Music/a"},
        {"/", "/Music/a/b", 1, "/Music/a/b"},
        {"/", "/Music/", 1, "/Music"},
        {"/Music", "a/b/..", 1, "/Music/a"},  // two components and "/..": the first
        {"/Music/a", "/Music/a/b/..", 1, "/Music/a"},
        {"/Music/a", "/Music/..", 1, "/"},
        {"/Music", "abcd/..", 1, nullptr},
        {"/Music", "a/../a", 1, nullptr},  // "../" inside the path
        {"/Music", "/Music/./a", 1, nullptr},
        {"/Music", "/Music//a", 1, nullptr},
        {"/Music", "/Music/a?", 1, nullptr},  // characters no path may hold
        {"/", "/outside", 9, nullptr},        // a real folder that is not shared
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "CWD \"" << c.arg << "\" in " << c.current);
        std::string next = "unchanged";
        EXPECT_EQ(c.want != nullptr, cwd(c.level, c.current, c.arg, false, &next));
        if (c.want != nullptr) {
            EXPECT_EQ(c.want, next);
        }
    }
}

TEST_F(VirtualTree, ChangeDirectoryInBackupModeStaysBelowTheBackupFolder) {
    struct Case {
        const char* current;
        const char* arg;
        const char* want;  // null: refused
    };
    const Case kCases[] = {
        {"/", "x", "/x"},           {"/x", "y", "/x/y"},     {"/", "/x/y/", "/x/y"},
        {"/", "x\\y", "/x/y"},      {"/x/y", "..", "/x"},    {"/x", "../", "/"},
        {"/", "..", "/"},           {"/x/y", "/", "/"},      {"/", "nothing", nullptr},
        {"/", "f.txt", nullptr},  // a file
        {"/x", "y/..", nullptr},  // no "/.." shortcut in backup mode
        {"/", "/x/../..", nullptr}, {"/", "/x//y", nullptr}, {"/", "/x/./y", nullptr},
        {"/", "Music", nullptr},  // shared folders are not part of this tree
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "CWD \"" << c.arg << "\" in " << c.current);
        std::string next;
        EXPECT_EQ(c.want != nullptr, cwd(1, c.current, c.arg, true, &next));
        if (c.want != nullptr) {
            EXPECT_EQ(c.want, next);
        }
    }
    // On its own, the backup step still reads ".." as the parent, never as a name.
    std::string next;
    ASSERT_TRUE(change_dir_backup(backupDir, "/x", "..", &next));
    EXPECT_EQ("/", next);
    ASSERT_TRUE(change_dir_backup(backupDir, "/", "..", &next));
    EXPECT_EQ("/", next);
    backupDir.clear();  // an account without a backup folder goes nowhere
    EXPECT_FALSE(cwd(1, "/", "/", true, &next));
    EXPECT_FALSE(cwd(1, "/", "x", true, &next));
}

// Whatever a client sends, a folder it reaches maps to a real path inside the shared
// folder or the backup folder it started in.
TEST_F(VirtualTree, PathTricksNeverLeadOutOfTheFolder) {
    const char* const kTricks[] = {
        "..",
        "../",
        "../..",
        "../../outside",
        "..\\..\\outside",
        "/..",
        "/../outside",
        "a/../../..",
        "a/../..",
        "/Music/..",
        "/Music/../..",
        "/Music/../outside",
        "/Music/a/../../outside",
        "/Music/ ..",
        "/Music/\t..",
        "/Music/.. ",
        "/ ../outside",
        "/Music/a/ ..",
        "\\..\\outside",
        "%2e%2e",
        "%2e%2e%2foutside",
        "..%2f..%2foutside",
        "%2f..",
        "..%5coutside",
        "//outside",
        "/Music//..",
        "/./..",
        "/Music/./..",
        "./..",
        ".//..",
        "./\\..",
        "...",
        "a/b/../../..",
        "a/b/../../../..",
        "/Music/a/b/../../..",
        "a\\b\\..\\..\\..",
        "/x/../..",
        "x/../../..",
        "x/..",
    };
    struct Start {
        const char* current;
        bool backup;
    };
    const Start kStarts[] = {{"/", false}, {"/Music", false}, {"/Music/a", false},
                             {"/", true},  {"/x", true},      {"/x/y", true}};
    const std::string musicRoot = root + "music/";
    for (const char* trick : kTricks) {
        for (const Start& start : kStarts) {
            SCOPED_TRACE(testing::Message() << "\"" << trick << "\" in " << start.current
                                            << (start.backup ? " (backup)" : ""));
            const std::string& folderRoot = start.backup ? backupDir : musicRoot;
            std::string next;
            if (cwd(1, start.current, trick, start.backup, &next)) {
                // Where the session now stands, as the next command maps it.
                ResolvedPath there;
                ASSERT_TRUE(
                    resolveVirtualPath(shares, 1, next, next, start.backup, backupDir, &there));
                if (there.kind != VPATH_ROOT || start.backup) {
                    EXPECT_TRUE(staysInside(there.realPath, folderRoot)) << there.realPath;
                }
            }
            ResolvedPath target;
            if (resolveVirtualPath(shares, 1, start.current, trick, start.backup, backupDir,
                                   &target) &&
                (target.kind != VPATH_ROOT || start.backup)) {
                EXPECT_TRUE(staysInside(target.realPath, folderRoot)) << target.realPath;
            }
        }
    }
}

TEST_F(VirtualTree, ResolveMapsFileArgumentsForTheFileCommands) {
    struct Case {
        const char* current;
        const char* arg;
        bool backup;
        int level;
        VirtualPathKind kind;  // VPATH_INVALID: refused
        const char* virtualPath;
        const char* realTail;  // the real path after the temporary root
    };
    const Case kCases[] = {
        {"/Music", "file.txt", false, 1, VPATH_SHARE_REST, "/Music/file.txt", "music//file.txt"},
        {"/Music/a", "/Music/file.txt", false, 1, VPATH_SHARE_REST, "/Music/file.txt",
         "music//file.txt"},
        {"/Music/a", "b\\c.txt", false, 1, VPATH_SHARE_REST, "/Music/a/b/c.txt",
         "music//a/b/c.txt"},
        {"/Music/a", "./c.txt", false, 1, VPATH_SHARE_REST, "/Music/a/c.txt", "music//a/c.txt"},
        {"/", "/Music/", false, 1, VPATH_SHARE, "/Music", "music/"},
        {"/Music", "/", false, 1, VPATH_ROOT, "/", ""},
        {"/", "Music", false, 1, VPATH_SHARE, "/Music", "music/"},
        {"/", "/Secret/inner", false, 4, VPATH_INVALID, "", ""},  // above the level
        {"/", "/Secret/inner", false, 5, VPATH_SHARE_REST, "/Secret/inner", "secret//inner"},
        {"/", "/music/file.txt", false, 9, VPATH_INVALID, "", ""},  // letter case counts
        {"/Music", "..", false, 1, VPATH_INVALID, "", ""},
        {"/Music", ".", false, 1, VPATH_INVALID, "", ""},
        {"/Music", "../Secret/x", false, 9, VPATH_INVALID, "", ""},
        {"/Music", "a/./b", false, 1, VPATH_INVALID, "", ""},
        {"/Music", "a*", false, 1, VPATH_INVALID, "", ""},
        {"/Music", "/Nothing/x", false, 9, VPATH_INVALID, "", ""},
        {"/x", "f.txt", true, 1, VPATH_SHARE_REST, "/x/f.txt", "backup/x/f.txt"},
        {"/x", "/f.txt", true, 1, VPATH_SHARE_REST, "/f.txt", "backup/f.txt"},
        {"/", "f.txt", true, 1, VPATH_SHARE_REST, "/f.txt", "backup/f.txt"},
        {"/x", "/", true, 1, VPATH_ROOT, "/", "backup/"},
        {"/x", "y/", true, 1, VPATH_SHARE_REST, "/x/y", "backup/x/y"},
        {"/x", "../f.txt", true, 1, VPATH_INVALID, "", ""},
        {"/x", "/x/../../f", true, 1, VPATH_INVALID, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << '"' << c.arg << "\" in " << c.current << (c.backup ? " (backup)" : ""));
        ResolvedPath out;
        const bool ok =
            resolveVirtualPath(shares, c.level, c.current, c.arg, c.backup, backupDir, &out);
        ASSERT_EQ(c.kind != VPATH_INVALID, ok);
        if (!ok) continue;
        EXPECT_EQ(c.kind, out.kind);
        EXPECT_EQ(c.virtualPath, out.virtualPath);
        EXPECT_EQ(c.kind == VPATH_ROOT && !c.backup ? std::string() : root + c.realTail,
                  out.realPath);
    }
}

TEST_F(VirtualTree, RealAndVirtualLengthsAreBounded) {
    // Three long folder names below music/: entering the last one by its name may use a
    // longer real path than naming it from the root.
    const std::string a(200, 'a'), b(200, 'b'), c(200, 'c');
    makeDir("music/" + a);
    makeDir("music/" + a + "/" + b);
    makeDir("music/" + a + "/" + b + "/" + c);
    const std::string deep = "/Music/" + a + "/" + b + "/" + c;
    const size_t realChars = (root + "music//").size() + deep.size() - std::strlen("/Music/");
    ASSERT_GT(realChars, kMaxRealPathChars);
    ASSERT_LE(realChars + 1, kMaxRealSubfolderChars);
    ASSERT_LE(deep.size(), kMaxCurrentPathChars);

    std::string next;
    EXPECT_FALSE(cwd(1, "/", deep, false, &next));
    EXPECT_TRUE(cwd(1, "/Music/" + a + "/" + b, c, false, &next));
    EXPECT_EQ(deep, next);
    ResolvedPath file;
    EXPECT_FALSE(resolveVirtualPath(shares, 1, "/", deep + "/f", false, backupDir, &file));

    // A long folder name makes the virtual path the longer one: one character above
    // the limit fails even though the real path would be short enough.
    const std::string longName(130, 'N');
    fillShares({{longName.c_str(), 1, 0, root + "music/"}}, &shares);
    const std::string shallow = "/" + longName + "/" + a + "/" + b;
    const size_t room = kMaxCurrentPathChars - shallow.size() - 1;  // for "/" + the name
    makeDir("music/" + a + "/" + b + "/" + std::string(room, 'd'));
    makeDir("music/" + a + "/" + b + "/" + std::string(room + 1, 'e'));
    EXPECT_TRUE(cwd(1, shallow, std::string(room, 'd'), false, &next));
    EXPECT_EQ(kMaxCurrentPathChars, next.size());
    EXPECT_FALSE(cwd(1, shallow, std::string(room + 1, 'e'), false, &next));
}

// Links planted inside a folder (by anyone who can write there by other means) are
// followed only while they stay inside it: a link that leaves the folder fails to
// resolve and cannot be entered, in a shared folder as in the backup folder.
TEST_F(VirtualTree, LinksWorkInsideTheirFolderAndAreRefusedOutsideIt) {
    std::ofstream(root + "outside/secret.txt") << "s";
    const std::pair<std::string, std::string> kLinks[] = {
        {root + "outside", "music/out_dir"},  // absolute, to a folder elsewhere
        {root + "outside/secret.txt", "music/out_file"},
        {"../outside", "music/rel_out"},        // relative, climbing out
        {"../../secret", "music/a/to_secret"},  // another shared folder: still out
        {"a/b", "music/in_dir"},                // stays in the folder
        {"../file.txt", "music/a/in_file"},
        {root + "outside", "backup/out_dir"},
        {"x/y", "backup/in_dir"},
        {"../f.txt", "backup/x/in_file"},
    };
    for (const auto& [target, name] : kLinks) {
        ASSERT_EQ(0, symlink(target.c_str(), (root + name).c_str())) << name;
    }
    struct Case {
        const char* path;  // absolute virtual path
        bool backup;
        bool inside;
    };
    const Case kCases[] = {
        {"/Music/in_dir", false, true},
        {"/Music/in_dir/new.txt", false, true},
        {"/Music/a/in_file", false, true},
        {"/Music/out_dir", false, false},
        {"/Music/out_dir/secret.txt", false, false},
        {"/Music/out_dir/private", false, false},
        {"/Music/out_file", false, false},
        {"/Music/rel_out", false, false},
        {"/Music/a/to_secret", false, false},
        {"/in_dir", true, true},
        {"/x/in_file", true, true},
        {"/new.txt", true, true},
        {"/out_dir", true, false},
        {"/out_dir/secret.txt", true, false},
        {"/out_dir/new.txt", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        ResolvedPath resolved;
        EXPECT_EQ(c.inside,
                  resolveVirtualPath(shares, 9, "/", c.path, c.backup, backupDir, &resolved));
        if (std::string_view(c.path).ends_with(".txt") ||
            std::string_view(c.path).ends_with("file")) {
            continue;  // not a folder: CWD fails either way
        }
        std::string next;
        EXPECT_EQ(c.inside, cwd(9, "/", c.path, c.backup, &next));
    }
    // Relative names take the path that enters a subfolder of the current folder.
    std::string next;
    EXPECT_TRUE(cwd(1, "/Music", "in_dir", false, &next));
    EXPECT_EQ("/Music/in_dir", next);
    EXPECT_FALSE(cwd(1, "/Music", "out_dir", false, &next));
    EXPECT_FALSE(cwd(1, "/Music", "rel_out", false, &next));
    EXPECT_FALSE(cwd(1, "/", "out_dir", true, &next));
    EXPECT_TRUE(cwd(1, "/", "in_dir", true, &next));
}

TEST(RelativeToRoot, CutsTheRootWhateverTheSlashes) {
    struct Case {
        const char* root;
        const char* path;
        bool ok;
        const char* rel;
    };
    const Case kCases[] = {
        {"/srv/m/", "/srv/m//a/b", true, "a/b"}, {"/srv/m", "/srv/m/a/", true, "a"},
        {"/srv/m/", "/srv/m", true, ""},         {"/srv/m/", "\\srv\\m\\a", true, "a"},
        {"/srv/m/", "/srv/music/a", false, ""},  // a longer name is another folder
        {"/srv/m/", "/srv/", false, ""},         {"", "/srv/m/a", false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.root) + " | " + c.path);
        std::string rel;
        EXPECT_EQ(c.ok, relativeToRoot(c.root, c.path, &rel));
        if (c.ok) {
            EXPECT_EQ(c.rel, rel);
        }
    }
}

}  // namespace
