/*
 * Tests copy_tree, which mirrors a source folder into a destination under three options: checking
 * times, skipping hidden names, and deleting what the source lost. It counts finished files,
 * copied bytes and errors in a BackupCounters. The fixture builds a fresh temporary folder per
 * test and describes results as maps from relative path to content, so whole trees compare in one
 * expectation. The cases cover the up-to-date check, sync deletion, links out of the trees, files
 * that grow or stop mid-copy and a full destination. They also cover how pathsOverlap and
 * refuseOverlappingPairs keep backup pairs apart.
 */
#include "tasks/backup_mirror.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
// A fixed modification time given to every file put() writes unless a case passes another. A later
// time in a case is then the only difference a time check can see.
constexpr int64_t kOldTime = 1500000000;

// A fresh folder per test holding "src", "dst" and "outside" (which no mirror may touch),
// with helpers that write, read and list files by their path below that folder.
class BackupMirror : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/dovra-backup-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
        putDir("src");
        putDir("dst");
        putDir("outside");
        put("outside/secret.txt", "outside data");
    }
    void TearDown() override {
        // The tmpfs of the full-destination test is detached first. MNT_DETACH lets it go even
        // while busy, and remove_all then removes the plain folder beneath.
        if (mounted) (void)umount2(at("dst").c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    void putDir(const std::string& relative) { fs::create_directories(at(relative)); }
    void put(const std::string& relative, const std::string& content, int64_t mtime = kOldTime) {
        std::ofstream(at(relative), std::ios::binary) << content;
        setTime(relative, mtime);
    }
    void setTime(const std::string& relative, int64_t mtime) {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        // Both access and modification times are set to `mtime`, and the mirror's copies are
        // expected to carry the modification time over.
        ASSERT_EQ(0, utimensat(AT_FDCWD, at(relative).c_str(), times, 0)) << relative;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        if (!in) return "<missing>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Every path below `relative` (links as links) with its content or a kind mark.
    std::map<std::string, std::string> tree(const std::string& relative) const {
        std::map<std::string, std::string> out;
        // recursive_directory_iterator does not enter a linked folder by default, so a link is
        // listed with its target and never walked into.
        for (const auto& entry : fs::recursive_directory_iterator(at(relative))) {
            const std::string name = fs::relative(entry.path(), at(relative));
            if (entry.is_symlink()) {
                out[name] = "<link " + fs::read_symlink(entry.path()).string() + ">";
            } else if (entry.is_directory()) {
                out[name] = "<dir>";
            } else {
                out[name] = read(relative + "/" + name);
            }
        }
        return out;
    }
    // Names in a folder that look like a copy's partial file.
    std::vector<std::string> partials(const std::string& relative) const {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(at(relative))) {
            const std::string name = entry.path().filename();
            // Only names longer than the suffix count, so a file named just ".part" is not taken
            // for a partial.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
                out.push_back(name);
            }
        }
        return out;
    }
    // Options are given in the order: compare times, skip hidden names, delete what the source
    // lost. The counters accumulate across all runs of one test.
    bool mirror(const BackupOptions& options, const std::atomic<bool>* stop = nullptr) {
        return copy_tree(at("src"), at("dst"), options, stop, &counters);
    }
    static std::string pattern(size_t size, int seed) {
        std::string text(size, '\0');
        // A cycle of byte values that repeats every 256 bytes, shifted by `seed`; for i = 1 and
        // seed 1 the byte is 132.
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed) & 0xff);
        return text;
    }
    int64_t errors() const { return counters.errors.load(); }

    std::string root;
    BackupCounters counters;
    bool mounted = false;
};

using Tree = std::map<std::string, std::string>;

TEST_F(BackupMirror, CopiesNestedFoldersAndLeavesHiddenNamesAloneWhenAsked) {
    struct Case {
        const char* label;
        bool skipHidden;
        Tree want;
    };
    const Tree visible = {{"a.txt", "alpha"},          {"sub", "<dir>"},
                          {"sub/b.txt", "beta"},       {"sub/deep", "<dir>"},
                          {"sub/deep/c.bin", "gamma"}, {"empty", "<dir>"}};
    Tree all = visible;
    all[".hidden"] = "h";
    all[".hdir"] = "<dir>";
    all[".hdir/x"] = "x";
    all["sub/.h2"] = "h2";
    const Case kCases[] = {
        {"hidden names skipped", true, visible},
        {"hidden names copied", false, all},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(at("src"));
        fs::remove_all(at("dst"));
        putDir("src/sub/deep");
        putDir("src/empty");
        putDir("src/.hdir");
        putDir("dst");
        put("src/a.txt", "alpha");
        put("src/sub/b.txt", "beta");
        put("src/sub/deep/c.bin", "gamma");
        put("src/.hidden", "h");
        put("src/.hdir/x", "x");
        put("src/sub/.h2", "h2");
        // Files and bytes are reset between cases but errors are not, so an error in the first
        // case also fails the second.
        counters.files_done = 0;
        counters.bytes_copied = 0;
        EXPECT_TRUE(mirror({true, c.skipHidden, false}));
        EXPECT_EQ(c.want, tree("dst"));
        EXPECT_EQ(0, errors());
        const int64_t files = c.skipHidden ? 3 : 6;
        EXPECT_EQ(files, counters.files_done.load());
        // alpha, beta and gamma make 5 + 4 + 5 = 14 bytes; adding h, x and h2 gives 18.
        EXPECT_EQ(c.skipHidden ? 14 : 18, counters.bytes_copied.load());
        struct stat st;
        ASSERT_EQ(0, stat(at("dst/sub/deep").c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 0777);  // made for the owner alone
        ASSERT_EQ(0, stat(at("dst/sub/b.txt").c_str(), &st));
        EXPECT_EQ(kOldTime, st.st_mtime);  // the copy keeps the source's time
        // A second run finds everything up to date and copies nothing.
        EXPECT_TRUE(mirror({true, c.skipHidden, false}));
        // files_done grows again while bytes_copied stays, so an up-to-date file counts as done
        // without copying a byte.
        EXPECT_EQ(files * 2, counters.files_done.load());
        EXPECT_EQ(c.skipHidden ? 14 : 18, counters.bytes_copied.load());
    }
}

TEST_F(BackupMirror, ChangedFileIsCopiedBySizeOrByTimeWhenTimesAreChecked) {
    struct Case {
        const char* label;
        const char* next;
        int64_t nextTime;
        bool checkTime;
        const char* want;
    };
    // "old" and "NEW" are both three bytes, so the first two cases differ only in time: a time
    // change alone is copied only when times are checked. "longer" changes the size while keeping
    // the time.
    const Case kCases[] = {
        {"same size, new time, times checked", "NEW", kOldTime + 60, true, "NEW"},
        {"same size, new time, times not checked", "NEW", kOldTime + 60, false, "old"},
        {"new size, same time", "longer", kOldTime, false, "longer"},
        {"nothing changed", "old", kOldTime, true, "old"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        put("src/f.txt", "old");
        fs::remove_all(at("dst"));
        putDir("dst");
        ASSERT_TRUE(mirror({c.checkTime, true, false}));
        put("src/f.txt", c.next, c.nextTime);
        ASSERT_TRUE(mirror({c.checkTime, true, false}));
        EXPECT_EQ(c.want, read("dst/f.txt"));
        EXPECT_EQ(0, errors());
    }
}

TEST_F(BackupMirror, SyncModeDeletesOnlyWhatIsProvenGoneFromTheSource) {
    struct Case {
        const char* label;
        bool sync;
        bool skipHidden;
        Tree want;
    };
    // Without sync every entry the source lost stays, "swap" keeps its old content "s", and
    // "linked.txt" keeps "old" because a link in the source is neither copied nor taken as gone.
    const Tree kept = {{"keep.txt", "k"},     {"gone.txt", "g"},   {"gonedir", "<dir>"},
                       {"gonedir/x", "x"},    {".dsthidden", "d"}, {"swap", "s"},
                       {"linked.txt", "old"}, {"dir", "<dir>"},    {"dir/inner.txt", "i"}};
    const Case kCases[] = {
        {"sync off keeps everything", false, true, kept},
        {"sync on deletes the gone entries, hidden ones stay",
         true,
         true,
         {{"keep.txt", "k"},
          {".dsthidden", "d"},
          {"swap", "<dir>"},
          {"swap/n", "n"},
          {"linked.txt", "old"},
          {"dir", "<dir>"},
          {"dir/inner.txt", "i"}}},
        {"sync on with hidden names deletes hidden extras too",
         true,
         false,
         {{"keep.txt", "k"},
          {"swap", "<dir>"},
          {"swap/n", "n"},
          {"linked.txt", "old"},
          {"dir", "<dir>"},
          {"dir/inner.txt", "i"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(at("src"));
        fs::remove_all(at("dst"));
        putDir("src/dir");
        putDir("src/gonedir");
        putDir("dst");
        put("src/keep.txt", "k");
        put("src/gone.txt", "g");
        put("src/gonedir/x", "x");
        put("src/swap", "s");
        put("src/dir/inner.txt", "i");
        ASSERT_TRUE(mirror({true, c.skipHidden, c.sync}));
        // These two are written only into the destination, after the first run, so no source ever
        // holds them. Sync deletes the hidden one only when hidden names are not skipped.
        put("dst/.dsthidden", "d");
        put("dst/linked.txt", "old");
        // The source loses a file and a folder, a file becomes a folder, and a name
        // becomes a link (which the mirror neither copies nor takes as gone).
        fs::remove(at("src/gone.txt"));
        fs::remove_all(at("src/gonedir"));
        fs::remove(at("src/swap"));
        putDir("src/swap");
        put("src/swap/n", "n");
        fs::create_symlink(at("outside/secret.txt"), at("src/linked.txt"));
        EXPECT_TRUE(mirror({true, c.skipHidden, c.sync}));
        EXPECT_EQ(c.want, tree("dst"));
        // Without sync the folder "swap" cannot replace the old file of its name.
        EXPECT_EQ(c.sync ? 0 : 1, errors());
        // Errors are reset here because the sync-off case expects exactly one.
        counters.errors = 0;
    }
}

TEST_F(BackupMirror, MissingOrEmptySourceDeletesNothing) {
    put("src/a.txt", "a");
    ASSERT_TRUE(mirror({true, true, true}));
    const Tree before = tree("dst");
    fs::remove(at("src/a.txt"));  // the source root lists empty: an unmounted disk, say
    // With sync on, the run still succeeds but deletes nothing, so an empty source root is not
    // taken as every file gone.
    EXPECT_TRUE(mirror({true, true, true}));
    EXPECT_EQ(before, tree("dst"));
    fs::remove_all(at("src"));  // the source is gone altogether
    // A source that does not exist fails the run with one error and again deletes nothing.
    EXPECT_FALSE(mirror({true, true, true}));
    EXPECT_EQ(before, tree("dst"));
    EXPECT_EQ(1, errors());
}

TEST_F(BackupMirror, MissingDestinationCountsOneErrorAndCopiesNothing) {
    put("src/a.txt", "a");
    // Default options; a missing destination fails the run with one error and is not created by
    // it.
    EXPECT_FALSE(copy_tree(at("src"), at("nowhere"), {}, nullptr, &counters));
    EXPECT_EQ(1, errors());
    EXPECT_FALSE(fs::exists(at("nowhere")));
}

TEST_F(BackupMirror, NeverFollowsALinkOutOfEitherTree) {
    put("src/a.txt", "a");
    putDir("src/sub");
    put("src/sub/b.txt", "b");
    fs::create_symlink(at("outside"), at("src/outlink"));
    fs::create_symlink(at("outside/secret.txt"), at("src/secret.txt"));
    // The destination holds links where the source has a folder and a file.
    fs::create_symlink(at("outside"), at("dst/sub"));
    fs::create_symlink(at("outside/secret.txt"), at("dst/a.txt"));
    const Tree outsideBefore = tree("outside");
    (void)mirror({true, true, true});
    EXPECT_EQ(outsideBefore, tree("outside"));
    EXPECT_EQ("a", read("dst/a.txt"));  // the link was replaced, not written through
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("dst/a.txt"))));
    // Neither link in the source is copied, whether it points at a folder or at a file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("dst/outlink"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("dst/secret.txt"))));
}

TEST_F(BackupMirror, FileGrowingDuringTheCopyIsCopiedWholeAtTheNextRun) {
    // 8 MiB (8 << 20) of data, so the writer's appends can land while the copy is still reading
    // the file.
    const std::string start = pattern(8 << 20, 1);
    put("src/grow.bin", start);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Appends until the mirror is over; bounded in case it never ends.
        for (int i = 0; i < 20000 && !done.load(); ++i) {
            std::ofstream(at("src/grow.bin"), std::ios::binary | std::ios::app) << "more";
        }
    });
    const bool ran = mirror({true, true, false});
    done = true;
    writer.join();
    EXPECT_TRUE(ran);
    const std::string copied = read("dst/grow.bin");
    const std::string now = read("src/grow.bin");
    // The copy may have any length from the start size up, but it must equal the source's first
    // bytes of that length.
    ASSERT_GE(copied.size(), start.size());
    EXPECT_EQ(now.substr(0, copied.size()), copied);  // a consistent prefix, never garbage
    EXPECT_TRUE(partials("dst").empty());
    // The grown source differs in size from the copy, so the next run replaces it with the whole
    // final content.
    EXPECT_TRUE(mirror({true, true, false}));
    EXPECT_EQ(now, read("dst/grow.bin"));
}

TEST_F(BackupMirror, StopDuringALongCopyLeavesThePreviousBackupAndNoPartialFile) {
    put("src/big.bin", "previous");
    ASSERT_TRUE(mirror({true, true, false}));
    // 128 MiB with a newer time, so this run replaces the backup with a copy long enough to be
    // stopped partway.
    put("src/big.bin", pattern(128 << 20, 2), kOldTime + 5);
    std::atomic<bool> stop{false};
    std::atomic<bool> sawPartial{false};
    std::thread watcher([&] {
        // Raises stop as soon as the copy's partial file holds data; bounded to 60 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : partials("dst")) {
                struct stat st;
                // Only a partial file that already holds data proves the copy is under way, so an
                // empty one does not raise stop.
                if (stat(at("dst/" + name).c_str(), &st) == 0 && st.st_size > 0) {
                    sawPartial = true;
                    stop = true;
                }
            }
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const bool finished = mirror({true, true, false}, &stop);
    const auto took = std::chrono::steady_clock::now() - started;
    stop = true;
    watcher.join();
    ASSERT_TRUE(sawPartial) << "the copy ended before the watcher saw it";
    // A stopped run returns false, keeps the old file's content, leaves no partial file and must
    // return within 30 s.
    EXPECT_FALSE(finished);
    EXPECT_EQ("previous", read("dst/big.bin"));
    EXPECT_TRUE(partials("dst").empty());
    EXPECT_LT(took, std::chrono::seconds(30));
}

// Needs root for a small tmpfs as the destination; skipped otherwise.
TEST_F(BackupMirror, FullDestinationKeepsThePreviousBackupWhole) {
    // Mounting needs root; a 1 MiB tmpfs gives a destination that a second large file can fill.
    if (geteuid() != 0 || mount("tmpfs", at("dst").c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
        GTEST_SKIP() << "no tmpfs: needs root";
    }
    mounted = true;
    const std::string previous = pattern(400 << 10, 3);
    put("src/big.bin", previous);
    put("src/small.txt", "s1");
    ASSERT_TRUE(mirror({true, true, false}));
    ASSERT_EQ(previous, read("dst/big.bin"));
    // The new version does not fit beside the old one: the copy must fail cleanly.
    put("src/big.bin", pattern(800 << 10, 4), kOldTime + 5);
    put("src/small.txt", "s2", kOldTime + 5);
    const Tree outsideBefore = tree("outside");
    // An 800 KiB partial beside the 400 KiB old copy needs 1200 KiB, more than the 1 MiB tmpfs
    // holds. That file fails with one error while the run still returns true and goes on to
    // small.txt.
    EXPECT_TRUE(mirror({true, true, false}));
    EXPECT_EQ(1, errors());
    EXPECT_EQ(previous, read("dst/big.bin"));
    EXPECT_EQ("s2", read("dst/small.txt"));  // the rest of the run goes on
    EXPECT_TRUE(partials("dst").empty());
    EXPECT_EQ(outsideBefore, tree("outside"));
}

TEST(BackupPairs, OverlapIsAPathPrefixAtAComponentBoundary) {
    struct Case {
        const char* a;
        const char* b;
        bool overlap;
    };
    // "/data" and "/database" share text but not a component, so they do not overlap; "/" overlaps
    // every path, and a trailing slash changes nothing.
    const Case kCases[] = {
        {"/data", "/data", true},        {"/data", "/data/backup", true},
        {"/data/backup", "/data", true}, {"/data/", "/data/x", true},
        {"/data", "/database", false},   {"/data1", "/data2", false},
        {"/", "/anything", true},        {"/a/b", "/a/c", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(c.overlap, pathsOverlap(c.a, c.b));
    }
}

TEST_F(BackupMirror, OverlappingPairsAreRefusedWithALine) {
    putDir("src2");
    putDir("dst2");
    putDir("src/inner");
    // alias is a link to src, so the pairs that name it must be compared after links are resolved.
    fs::create_symlink(at("src"), at("alias"));
    struct Case {
        const char* label;
        std::array<const char*, 4> paths;  // source 1, destination 1, source 2, destination 2
        bool keepFirst;
        bool keepSecond;
    };
    const Case kCases[] = {
        {"separate pairs", {"src", "dst", "src2", "dst2"}, true, true},
        {"destination inside its source", {"src", "src/inner", "", ""}, false, false},
        {"source inside its destination", {"src/inner", "src", "", ""}, false, false},
        {"same folder through a link", {"src", "alias", "", ""}, false, false},
        {"second writes into the first's source",
         {"src", "dst", "src2", "alias/inner"},
         true,
         false},
        {"second reads the first's destination", {"src", "dst", "dst", "dst2"}, true, false},
        {"both write into one destination", {"src", "dst", "src2", "dst"}, true, false},
        {"missing folder", {"src", "nowhere", "src2", "dst2"}, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // An empty path leaves that pair unset instead of naming a folder under the root.
        auto path = [&](int i) { return c.paths[i][0] == '\0' ? std::string() : at(c.paths[i]); };
        std::array<BackupPair, 2> pairs = {BackupPair{path(0), path(1)},
                                           BackupPair{path(2), path(3)}};
        std::vector<std::string> lines;
        refuseOverlappingPairs(&pairs, &lines);
        EXPECT_EQ(c.keepFirst, pairs[0].isSet());
        EXPECT_EQ(c.keepSecond, pairs[1].isSet());
        // A refused first pair gives one line; the second gives one only when it was set and
        // refused. For example, "destination inside its source" has an empty second pair, so one
        // line in all.
        const size_t refused = (c.keepFirst ? 0 : 1) + (!c.keepSecond && c.paths[2][0] ? 1 : 0);
        EXPECT_EQ(refused, lines.size());
        for (const std::string& line : lines) {
            EXPECT_EQ(0u, line.find("Warning: backup pair ")) << line;
            EXPECT_EQ("\r\n", line.substr(line.size() - 2));
        }
        if (c.keepFirst) {
            // A kept pair's source comes back in canonical form, with links resolved.
            EXPECT_EQ(fs::canonical(at("src")).string(), pairs[0].source);
        }
    }
}

}  // namespace
