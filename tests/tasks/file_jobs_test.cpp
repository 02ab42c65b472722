/*
 * Runs copy_file and strip_names against real files in a fresh temporary folder per test, giving
 * each job its names as a RootedPath of folder and relative name. The copy tests check the
 * delivered bytes, the modification time and the target folder's listing. They also check that
 * each failure case leaves the old target and no partial file, and that a size-limited child
 * process counts exactly one write error. strippedName's text rules are checked case by case, then
 * strip_names over two folder levels. PlantedLinks adds symbolic links to a served folder and
 * checks that no job reads, writes or renames anything in the outside folder.
 */
#include "tasks/file_jobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Default modification time for every written file, so a test can tell the source's time from a
// target's time set as an offset from it.
constexpr int64_t kOldTime = 1500000000;

// A fresh folder per test with helpers that write, read and list files by relative name.
class FileJobs : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/dovra-jobs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(root, ignored);
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    // A name beneath the test folder, as the jobs take it.
    RootedPath in(const std::string& relative) const { return RootedPath{root, relative}; }
    void putDir(const std::string& relative) { std::filesystem::create_directories(at(relative)); }
    void put(const std::string& relative, const std::string& content, int64_t mtime = kOldTime) {
        // The temporary stream is closed at the end of this statement, before setTime runs, so the
        // write cannot move the time set next.
        std::ofstream(at(relative), std::ios::binary) << content;
        setTime(relative, mtime);
    }
    void setTime(const std::string& relative, int64_t mtime) {
        // Sets access and modification time to the same whole second, with zero nanoseconds.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, at(relative).c_str(), times, 0)) << relative;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        // A marker no test writes as content, so a missing file fails an equality check with a
        // readable value.
        if (!in) return "<missing>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int64_t mtimeOf(const std::string& relative) const {
        struct stat st;
        // -1 means the file could not be stat'ed.
        return stat(at(relative).c_str(), &st) == 0 ? st.st_mtime : -1;
    }
    // Every name in the folder, hidden ones included, sorted.
    std::vector<std::string> names(const std::string& relative) const {
        std::vector<std::string> out;
        // directory_iterator leaves out "." and "..", so only real entries are listed; it throws
        // if the folder does not exist.
        for (const auto& entry : std::filesystem::directory_iterator(at(relative))) {
            out.push_back(entry.path().filename());
        }
        // Sorting makes the listing independent of the order the file system returns entries in.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string pattern(size_t size) {
        std::string text(size, '\0');
        // Bytes vary with position, so a block written at the wrong offset or twice changes the
        // content and fails the comparison.
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        return text;
    }

    std::string root;
    std::atomic<uint64_t> readErrors{0};
    std::atomic<uint64_t> writeErrors{0};
    // counters points at the two atomics above, so whatever copy_file counts through it can be
    // read back from readErrors and writeErrors.
    DiskErrorCounters counters{&readErrors, &writeErrors};
};

using Names = std::vector<std::string>;

TEST_F(FileJobs, CopyDeliversEveryBlockAndTheTimeWithoutLeftovers) {
    // Three full blocks plus 17 bytes, so the last read is shorter than a block.
    const std::string content = pattern(3 * kCopyBlockBytes + 17);  // a short last block
    putDir("src");
    putDir("dst");
    put("src/data.bin", content);
    put("src/empty", "");
    // The existing target has other bytes, another length and a later time, so leftover bytes or a
    // kept target time would fail the checks below.
    put("dst/data.bin", "an older, shorter copy", kOldTime + 50);

    EXPECT_TRUE(copy_file(in("src/data.bin"), in("dst/data.bin"), nullptr, counters));
    EXPECT_TRUE(copy_file(in("src/empty"), in("dst/empty"), nullptr, counters));
    EXPECT_TRUE(content == read("dst/data.bin"));
    EXPECT_EQ(kOldTime, mtimeOf("dst/data.bin"));
    EXPECT_EQ("", read("dst/empty"));
    // Only the two targets are present: no temporary file is left beside them.
    EXPECT_EQ((Names{"data.bin", "empty"}), names("dst"));
    EXPECT_EQ(0u, readErrors.load() + writeErrors.load());
}

TEST_F(FileJobs, TargetWithTheSourcesSizeAndTimeCountsAsCopied) {
    putDir("dst");
    put("source", "abc");
    put("dst/same", "xyz");  // same size and time, other bytes: taken as the copy
    EXPECT_TRUE(copy_file(in("source"), in("dst/same"), nullptr, counters));
    EXPECT_EQ("xyz", read("dst/same"));

    // A one-second difference in time alone is enough for the job to copy again.
    setTime("dst/same", kOldTime + 1);
    EXPECT_TRUE(copy_file(in("source"), in("dst/same"), nullptr, counters));
    EXPECT_EQ("abc", read("dst/same"));
}

TEST_F(FileJobs, FailedCopyDeletesOnlyItsPartialFile) {
    putDir("src");
    putDir("dst");
    const std::string content = pattern(2 * kCopyBlockBytes);
    put("src/data.bin", content);
    put("dst/old.bin", "old target");
    // Opening a named pipe for reading waits for a writer, so this case expects copy_file to
    // refuse it and return instead of hanging the test.
    mkfifo(at("src/pipe").c_str(), 0600);
    struct Case {
        const char* label;
        const char* source;
        const char* target;
        bool stop;
    };
    const Case kCases[] = {
        {"missing source", "src/none", "dst/old.bin", false},
        {"a folder is no file", "src", "dst/old.bin", false},
        {"a pipe would block the worker", "src/pipe", "dst/old.bin", false},
        {"missing target folder", "src/data.bin", "nowhere/old.bin", false},
        {"stop requested", "src/data.bin", "dst/old.bin", true},
        {"empty source name", "", "dst/old.bin", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A fresh flag per case, already set when the case asks for a stop before the copy starts.
        std::atomic<bool> stop{c.stop};
        EXPECT_FALSE(copy_file(in(c.source), in(c.target), &stop, counters));
        // After every failure the target folder holds just the old file with its old bytes, and
        // the source is untouched.
        EXPECT_EQ((Names{"old.bin"}), names("dst"));
        EXPECT_EQ("old target", read("dst/old.bin"));
        EXPECT_TRUE(content == read("src/data.bin"));
    }
}

// A full disk, played by a file size limit in a child process: the failed write is
// counted and the old target survives whole.
TEST_F(FileJobs, FullDiskCountsAWriteErrorAndKeepsTheOldTarget) {
    putDir("dst");
    put("big", pattern(3 * kCopyBlockBytes));
    put("dst/old.bin", "old target");
    // The copy runs in a child so the size limit and the ignored signal stay out of the test
    // process; the counters then change only in the child's memory, so the verdict comes back as
    // the exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // Caps any file the child writes at one block, while the source is three blocks.
        const rlimit limit{kCopyBlockBytes, kCopyBlockBytes};
        // Exit code 3 marks a failed setup, apart from the outcomes below.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        const bool copied = copy_file(in("big"), in("dst/old.bin"), nullptr, counters);
        // 0 only when the copy failed with one write error and no read error; 1 means the copy
        // claimed success, 2 means the counts were off. _exit skips atexit handlers and static
        // destructors, leaving the folder and gtest's state to the parent.
        _exit(copied ? 1 : (writeErrors.load() == 1 && readErrors.load() == 0 ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ((Names{"old.bin"}), names("dst"));
    EXPECT_EQ("old target", read("dst/old.bin"));
}

TEST(StrippedName, RemovesTheTextAndTidiesWhatItLeaves) {
    struct Case {
        const char* name;
        const char* text;
        bool split;
        bool trim;
        const char* want;  // "" when the name stays
    };
    // The cases show the text removed from the base name only, an ending as long as "extension10"
    // counted as part of the base, and the name kept when nothing, or only ".", would remain.
    const Case kCases[] = {
        {"movie [junk].mkv", "[junk]", true, true, "movie.mkv"},
        {"movie [junk].mkv", "[junk]", true, false, "movie .mkv"},
        {"a  [x] b.txt", "[x]", true, true, "a b.txt"},              // blanks made single
        {"a..junk..b", "junk", false, true, "a.b"},                  // dots made single
        {"x [junk] x [junk].txt", "[junk]", true, true, "x x.txt"},  // every occurrence
        {"song.junk", "junk", true, true, ""},                       // only in the extension
        {"clip.extension10", "ext", true, true, "clip.ension10"},    // too long to be one
        {"[junk]", "[junk]", true, true, ""},                        // the text is the whole base
        {"junkjunk.txt", "junk", true, true, ""},                    // nothing would be left
        {"ab.", "ab", false, true, ""},                              // "." names the folder
        {"other.txt", "junk", true, true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.name << " - " << c.text);
        EXPECT_EQ(c.want, strippedName(c.name, c.text, c.split, c.trim));
    }
}

TEST_F(FileJobs, StripNamesRenamesTwoLevelsAndNeverReplaces) {
    putDir("f/sub [junk]/deep [junk]");
    put("f/a [junk].txt", "a");
    put("f/.[junk]hidden", "h");
    put("f/b [junk].txt", "b-junk");
    put("f/b.txt", "b");
    put("f/sub [junk]/c [junk].txt", "c");
    put("f/sub [junk]/deep [junk]/d [junk].txt", "d");

    // An empty text, a text holding a slash, a stop flag already set and a missing folder each
    // rename nothing and return 0.
    EXPECT_EQ(0, strip_names(in("f"), "", nullptr));
    EXPECT_EQ(0, strip_names(in("f"), "a/b", nullptr));  // not a plain name
    std::atomic<bool> stop{true};
    EXPECT_EQ(0, strip_names(in("f"), "[junk]", &stop));
    EXPECT_EQ(0, strip_names(in("missing"), "[junk]", nullptr));
    EXPECT_EQ((Names{".[junk]hidden", "a [junk].txt", "b [junk].txt", "b.txt", "sub [junk]"}),
              names("f"));

    // A trailing slash on the folder is accepted. Four renames: "a [junk].txt", "sub [junk]", and
    // inside it "c [junk].txt" and "deep [junk]". The hidden name, the one that would collide with
    // b.txt and the third-level file all stay.
    EXPECT_EQ(4, strip_names(in("f/"), "[junk]", nullptr));
    EXPECT_EQ((Names{".[junk]hidden", "a.txt", "b [junk].txt", "b.txt", "sub"}), names("f"));
    // b.txt keeps its own bytes, so an existing name is never overwritten by a rename.
    EXPECT_EQ("b", read("f/b.txt"));
    EXPECT_EQ("b-junk", read("f/b [junk].txt"));
    // Second-level names lose the text but keep the blank before it.
    EXPECT_EQ((Names{"c .txt", "deep "}), names("f/sub"));
    EXPECT_EQ((Names{"d [junk].txt"}), names("f/sub/deep "));
}

// A served folder "served" with links planted by someone who writes there by other
// means, and an "outside" folder no job may read, write or rename in.
class PlantedLinks : public FileJobs {
protected:
    void SetUp() override {
        FileJobs::SetUp();
        putDir("served/sub");
        putDir("served/f");
        putDir("outside");
        put("served/file.txt", "inside");
        put("served/f/a [junk].txt", "a");
        put("outside/secret.txt", "secret");
        put("outside/b [junk].txt", "b");
        // Two links reach the outside file, one absolute and one relative that climbs out, and two
        // absolute links reach the outside folder; the last two links point inside the served
        // folder.
        plant(at("outside/secret.txt"), "served/out_link");
        plant("../../outside/secret.txt", "served/sub/up_out");
        plant(at("outside"), "served/out_dir");
        plant(at("outside"), "served/f/out_dir");
        plant("file.txt", "served/in_link");
        plant("sub", "served/in_dir");
        // Listing taken after planting, to compare against after each job.
        outsideBefore = names("outside");
    }
    void plant(const std::string& target, const std::string& relative) {
        ASSERT_EQ(0, symlink(target.c_str(), at(relative).c_str())) << relative;
    }
    RootedPath served(const std::string& relative) const {
        // Names relative to the served folder, which acts as the root.
        return RootedPath{at("served"), relative};
    }
    void expectOutsideUntouched() {
        EXPECT_EQ(outsideBefore, names("outside"));
        EXPECT_EQ("secret", read("outside/secret.txt"));
        EXPECT_EQ("b", read("outside/b [junk].txt"));
    }
    Names outsideBefore;
};

TEST_F(PlantedLinks, CopyReadsAndWritesOnlyInsideTheFolder) {
    struct Case {
        const char* source;
        const char* target;
    };
    const Case kRefused[] = {
        {"out_link", "sub/got1"},               // reads a file elsewhere
        {"sub/up_out", "sub/got2"},             // the same, by a relative link
        {"out_dir/secret.txt", "sub/got3"},     // through a folder elsewhere
        {"../outside/secret.txt", "sub/got4"},  // climbing out
        {"file.txt", "out_dir/stolen.txt"},     // writes into a folder elsewhere
        {"file.txt", "in_dir/../../outside/stolen.txt"},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_FALSE(copy_file(served(c.source), served(c.target), nullptr, counters));
    }
    // sub holds only its planted link, so no refused copy left a target or partial file.
    EXPECT_EQ((Names{"up_out"}), names("served/sub"));  // nothing copied, no partial file
    expectOutsideUntouched();

    // Links that stay inside the folder are followed, for the source and for the target folder
    // alike.
    EXPECT_TRUE(copy_file(served("in_link"), served("in_dir/copy.txt"), nullptr, counters));
    EXPECT_EQ("inside", read("served/sub/copy.txt"));
    // A link as the target is replaced by the copy, never written through.
    EXPECT_TRUE(copy_file(served("file.txt"), served("out_link"), nullptr, counters));
    EXPECT_EQ("inside", read("served/out_link"));
    EXPECT_FALSE(std::filesystem::is_symlink(at("served/out_link")));
    expectOutsideUntouched();
    EXPECT_EQ(0u, readErrors.load() + writeErrors.load());
}

// Between two roots, as a push uses it: each side stays in its own folder.
TEST_F(PlantedLinks, CopyBetweenTwoFoldersKeepsEachSideInside) {
    putDir("push");
    plant(at("outside"), "push/away");
    const RootedPath pushed{at("push"), "file.txt"};
    // The source link leads outside its own root, so the copy is refused even though the target
    // root differs.
    EXPECT_FALSE(copy_file(served("out_link"), pushed, nullptr, counters));
    EXPECT_FALSE(
        copy_file(served("file.txt"), RootedPath{at("push"), "away/file.txt"}, nullptr, counters));
    expectOutsideUntouched();
    // push holds only the planted link: no partial file was left.
    EXPECT_EQ((Names{"away"}), names("push"));
    EXPECT_TRUE(copy_file(served("file.txt"), pushed, nullptr, counters));
    EXPECT_EQ("inside", read("push/file.txt"));
}

TEST_F(PlantedLinks, StripNamesRenamesOnlyInsideTheFolder) {
    // Neither a linked folder nor a climbing name lets strip_names rename "b [junk].txt" in the
    // outside folder.
    EXPECT_EQ(0, strip_names(served("out_dir"), "[junk]", nullptr));
    EXPECT_EQ(0, strip_names(served("../outside"), "[junk]", nullptr));
    expectOutsideUntouched();
    // Links are neither followed nor renamed; the real entry is.
    EXPECT_EQ(1, strip_names(served("f"), "[junk]", nullptr));
    // The link out_dir in f is not entered, so the outside file behind it keeps its name.
    EXPECT_EQ((Names{"a.txt", "out_dir"}), names("served/f"));
    expectOutsideUntouched();
}

}  // namespace
