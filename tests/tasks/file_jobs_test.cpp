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

constexpr int64_t kOldTime = 1500000000;

// A fresh folder per test with helpers that write, read and list files by relative name.
class FileJobs : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-jobs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    void putDir(const std::string& relative) { std::filesystem::create_directories(at(relative)); }
    void put(const std::string& relative, const std::string& content, int64_t mtime = kOldTime) {
        std::ofstream(at(relative), std::ios::binary) << content;
        setTime(relative, mtime);
    }
    void setTime(const std::string& relative, int64_t mtime) {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, at(relative).c_str(), times, 0)) << relative;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        if (!in) return "<missing>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int64_t mtimeOf(const std::string& relative) const {
        struct stat st;
        return stat(at(relative).c_str(), &st) == 0 ? st.st_mtime : -1;
    }
    // Every name in the folder, hidden ones included, sorted.
    std::vector<std::string> names(const std::string& relative) const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(at(relative))) {
            out.push_back(entry.path().filename());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string pattern(size_t size) {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        return text;
    }

    std::string root;
    std::atomic<uint64_t> readErrors{0};
    std::atomic<uint64_t> writeErrors{0};
    DiskErrorCounters counters{&readErrors, &writeErrors};
};

using Names = std::vector<std::string>;

TEST_F(FileJobs, CopyDeliversEveryBlockAndTheTimeWithoutLeftovers) {
    const std::string content = pattern(3 * kCopyBlockBytes + 17);  // a short last block
    putDir("src");
    putDir("dst");
    put("src/data.bin", content);
    put("src/empty", "");
    put("dst/data.bin", "an older, shorter copy", kOldTime + 50);

    EXPECT_TRUE(copy_file(at("src/data.bin"), at("dst/data.bin"), nullptr, counters));
    EXPECT_TRUE(copy_file(at("src/empty"), at("dst/empty"), nullptr, counters));
    EXPECT_TRUE(content == read("dst/data.bin"));
    EXPECT_EQ(kOldTime, mtimeOf("dst/data.bin"));
    EXPECT_EQ("", read("dst/empty"));
    EXPECT_EQ((Names{"data.bin", "empty"}), names("dst"));
    EXPECT_EQ(0u, readErrors.load() + writeErrors.load());
}

TEST_F(FileJobs, TargetWithTheSourcesSizeAndTimeCountsAsCopied) {
    putDir("dst");
    put("source", "abc");
    put("dst/same", "xyz");  // same size and time, other bytes: taken as the copy
    EXPECT_TRUE(copy_file(at("source"), at("dst/same"), nullptr, counters));
    EXPECT_EQ("xyz", read("dst/same"));

    setTime("dst/same", kOldTime + 1);
    EXPECT_TRUE(copy_file(at("source"), at("dst/same"), nullptr, counters));
    EXPECT_EQ("abc", read("dst/same"));
}

TEST_F(FileJobs, FailedCopyDeletesOnlyItsPartialFile) {
    putDir("src");
    putDir("dst");
    const std::string content = pattern(2 * kCopyBlockBytes);
    put("src/data.bin", content);
    put("dst/old.bin", "old target");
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
        {"empty source path", "", "dst/old.bin", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::atomic<bool> stop{c.stop};
        const std::string source = c.source[0] == '\0' ? std::string() : at(c.source);
        EXPECT_FALSE(copy_file(source, at(c.target), &stop, counters));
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
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kCopyBlockBytes, kCopyBlockBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        const bool copied = copy_file(at("big"), at("dst/old.bin"), nullptr, counters);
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

    EXPECT_EQ(0, strip_names(at("f"), "", nullptr));
    EXPECT_EQ(0, strip_names(at("f"), "a/b", nullptr));  // not a plain name
    std::atomic<bool> stop{true};
    EXPECT_EQ(0, strip_names(at("f"), "[junk]", &stop));
    EXPECT_EQ(0, strip_names(at("missing"), "[junk]", nullptr));
    EXPECT_EQ((Names{".[junk]hidden", "a [junk].txt", "b [junk].txt", "b.txt", "sub [junk]"}),
              names("f"));

    EXPECT_EQ(4, strip_names(at("f") + "\\", "[junk]", nullptr));
    EXPECT_EQ((Names{".[junk]hidden", "a.txt", "b [junk].txt", "b.txt", "sub"}), names("f"));
    EXPECT_EQ("b", read("f/b.txt"));
    EXPECT_EQ("b-junk", read("f/b [junk].txt"));
    EXPECT_EQ((Names{"c .txt", "deep "}), names("f/sub"));
    EXPECT_EQ((Names{"d [junk].txt"}), names("f/sub/deep "));
}

}  // namespace
