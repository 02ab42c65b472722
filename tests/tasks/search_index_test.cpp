/*
 * Checks the name search index: ZK_SearchNames takes names grouped by folder, each folder with a
 * level, is sealed, then answers substring searches under a level ceiling with an optional limit
 * and stop flag. build_search_index fills one from a ShareTable read off disk, and ZK_SearchIndex
 * hands out the current build as a shared pointer that another thread may replace. Helpers turn
 * entries into comparable Entry values and build share tables from name, folder and level. A
 * generated tree is compared against a std::filesystem walk with the same rules, and a threaded
 * test checks that every search sees one whole build.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "config/shares.h"
#include "support/test_support.h"
#include "tasks/ZK_SearchIndex.h"
#include "tasks/ZK_SearchNames.h"
#include "tasks/search_build.h"

namespace {

namespace fs = std::filesystem;

// One index entry as a test compares it.
struct Entry {
    std::string name;
    uint64_t size;
    int32_t level;
    // Ordering uses name and size only, enough to sort listings before comparing, while equality
    // also checks the level.
    bool operator<(const Entry& o) const { return std::tie(name, size) < std::tie(o.name, o.size); }
    bool operator==(const Entry& o) const {
        return name == o.name && size == o.size && level == o.level;
    }
};

// gtest finds PrintTo by argument lookup and uses it to show failing Entry values readably.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << '"' << e.name << "\" " << e.size << " @" << e.level;
}

// Keeps index order, so an unsorted comparison also checks the order entries were added in.
std::vector<Entry> allEntries(const ZK_SearchNames& names) {
    std::vector<Entry> out;
    for (size_t i = 0; i < names.entryCount(); ++i) {
        out.push_back({std::string(names.name(i)), names.sizeOf(i), names.levelOf(i)});
    }
    return out;
}

std::vector<std::string> matchNames(const ZK_SearchNames& names, std::string_view text,
                                    int32_t level, size_t limit = SIZE_MAX, bool* more = nullptr) {
    std::vector<uint32_t> hits;
    // The limit test shows this returns true when matches beyond the limit were left out; that
    // result is passed back through more.
    const bool cut = names.collectMatches(text, level, limit, nullptr, &hits);
    if (more != nullptr) *more = cut;
    std::vector<std::string> out;
    for (uint32_t entry : hits) out.emplace_back(names.name(entry));
    return out;
}

struct ShareSpec {
    std::string name;
    std::string dir;  // without the final "/"
    int32_t level;
};

ShareTable makeShares(const std::vector<ShareSpec>& specs) {
    ShareTable table;
    table.entries = std::make_unique<ShareEntry[]>(specs.size());
    table.count = static_cast<int32_t>(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        ShareEntry& entry = table.entries[i];
        entry.level = specs[i].level;
        // snprintf copies into the fixed name buffer and always ends it with a NUL.
        std::snprintf(entry.name, sizeof(entry.name), "%s", specs[i].name.c_str());
        entry.nameLength = static_cast<uint32_t>(specs[i].name.size());
        // The stored folder path gets the trailing slash that ShareSpec leaves off.
        std::snprintf(entry.path, sizeof(entry.path), "%s/", specs[i].dir.c_str());
    }
    return table;
}

// A fresh folder per test, removed afterwards.
class SearchTree : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-search-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string at(const std::string& rel) const { return root + "/" + rel; }
    void dir(const std::string& rel) { fs::create_directories(at(rel)); }
    void file(const std::string& rel, size_t size) {
        std::ofstream(at(rel), std::ios::binary) << std::string(size, 'x');
    }
    std::shared_ptr<ZK_SearchNames> build(const ShareTable& shares, bool secondLevel,
                                          bool hide = true, SearchBuildOutcome* outcome = nullptr) {
        auto names = std::make_shared<ZK_SearchNames>();
        SearchBuildPlan plan;
        plan.secondLevel = secondLevel;
        plan.hideDotNames = hide;
        // Built into a shared_ptr so the same result can be handed to ZK_SearchIndex::replace.
        const SearchBuildOutcome got = build_search_index(shares, plan, names.get());
        if (outcome != nullptr) *outcome = got;
        return names;
    }
    std::string root;
};

TEST(SearchNames, KeepsEntriesWithTheirFolderLevelAndKind) {
    ZK_SearchNames names;
    // The level given here applies to every name appended until the next beginFolder.
    names.beginFolder(3);
    EXPECT_EQ(SEARCH_APPENDED, names.append("/a/file.txt", 12));
    EXPECT_EQ(SEARCH_APPENDED, names.append("/a/dir/", 0));
    names.beginFolder(1);  // a folder that adds nothing
    names.beginFolder(7);
    EXPECT_EQ(SEARCH_APPENDED, names.append("/b/x", 5));
    // Exactly kMaxSearchNameChars characters, one slash plus the rest; one more character is
    // refused and not stored, as the expected list of four shows.
    const std::string longest = "/" + std::string(kMaxSearchNameChars - 1, 'n');
    EXPECT_EQ(SEARCH_APPENDED, names.append(longest, 1));
    EXPECT_EQ(SEARCH_NAME_TOO_LONG, names.append(longest + "n", 1));
    // Sealed before any entry is read back.
    names.seal();
    const std::vector<Entry> want = {
        {"/a/file.txt", 12, 3}, {"/a/dir/", 0, 3}, {"/b/x", 5, 7}, {longest, 1, 7}};
    EXPECT_EQ(want, allEntries(names));
    // The trailing slash marks the second entry as a folder.
    EXPECT_FALSE(names.isDirectory(0));
    EXPECT_TRUE(names.isDirectory(1));
}

TEST(SearchNames, MatchesBySubstringWithinOneNameAndLevel) {
    ZK_SearchNames names;
    names.beginFolder(1);
    for (const char* name : {"/low/abc", "/low/xab/", "/low/cab", "/low/ABC"}) {
        ASSERT_EQ(SEARCH_APPENDED, names.append(name, 1));
    }
    names.beginFolder(5);
    for (const char* name : {"/high/abc", "/high/abab"}) {
        ASSERT_EQ(SEARCH_APPENDED, names.append(name, 1));
    }
    struct Case {
        const char* label;
        std::string text;
        int32_t level;
        std::vector<std::string> want;
    };
    // The level acts as a ceiling: an entry matches when its folder level is at most the given
    // one, so 4 hides level 5, 5 reaches it, and 0 reaches nothing since the lowest folder is at
    // 1.
    const Case kCases[] = {
        {"letter case counts", "abc", 9, {"/low/abc", "/high/abc"}},
        {"a name holding the text twice is taken once",
         "ab",
         9,
         {"/low/abc", "/low/xab/", "/low/cab", "/high/abc", "/high/abab"}},
        {"a higher folder stays hidden", "ab", 4, {"/low/abc", "/low/xab/", "/low/cab"}},
        {"exactly the folder's level reaches it", "abab", 5, {"/high/abab"}},
        {"no match across two names", "abc/low", 9, {}},
        {"the separator is no text", std::string("abc\0/", 5), 9, {}},
        {"the slash of a folder name matches", "xab/", 9, {"/low/xab/"}},
        {"below every level nothing", "a", 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, matchNames(names, c.text, c.level));
    }
}

TEST(SearchNames, LimitSaysWhetherMoreMatched) {
    ZK_SearchNames names;
    names.beginFolder(0);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(SEARCH_APPENDED, names.append("/s/n" + std::to_string(i), 1));
    struct Case {
        size_t limit;
        size_t want;
        bool more;
    };
    for (const Case& c :
         {Case{0, 0, true}, Case{4, 4, true}, Case{5, 5, false}, Case{9, 5, false}}) {
        SCOPED_TRACE(c.limit);
        bool more = false;
        EXPECT_EQ(c.want, matchNames(names, "/n", 0, c.limit, &more).size());
        EXPECT_EQ(c.more, more);
    }
}

TEST(SearchNames, StopFlagEndsTheSearch) {
    ZK_SearchNames names;
    names.beginFolder(0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(SEARCH_APPENDED, names.append("/s/n", 1));
    // Set before the search, so it returns false and collects nothing although all 100 names
    // match.
    const std::atomic<bool> stop{true};
    std::vector<uint32_t> hits;
    EXPECT_FALSE(names.collectMatches("n", 0, SIZE_MAX, &stop, &hits));
    EXPECT_TRUE(hits.empty());
}

TEST_F(SearchTree, BuildsTwoLevelsInFolderOrder) {
    dir("one/sub/deeper/deepest");
    dir("one/.hiddendir");
    file("one/top.txt", 3);
    file("one/.dotfile", 1);
    file("one/sub/inner.bin", 7);
    file("one/sub/deeper/too-deep.txt", 1);
    dir("two");
    file("two/t", 2);
    const ShareTable shares = makeShares({{"One", at("one"), 2}, {"Two", at("two"), 6}});
    const std::vector<Entry> top = {{"/One/top.txt", 3, 2}, {"/One/sub/", 0, 2}, {"/Two/t", 2, 6}};
    // Unsorted, so it also fixes the order: without the second level only direct entries, folders
    // with a slash and size 0, dot names left out.
    EXPECT_EQ(top, allEntries(*build(shares, false)));

    const std::vector<Entry> deep = {{"/One/top.txt", 3, 2},
                                     {"/One/sub/", 0, 2},
                                     {"/One/sub/inner.bin", 7, 2},
                                     {"/One/sub/deeper/", 0, 2},
                                     {"/Two/t", 2, 6}};
    // The second level adds the contents of each first-level folder, listing deeper/ itself but
    // nothing inside it.
    EXPECT_EQ(deep, allEntries(*build(shares, true)));

    std::vector<Entry> shown = allEntries(*build(shares, false, false));
    // Sorted here because the comparison is only about which dot names show.
    std::sort(shown.begin(), shown.end());
    const std::vector<Entry> withDots = {{"/One/.dotfile", 1, 2},
                                         {"/One/.hiddendir/", 0, 2},
                                         {"/One/sub/", 0, 2},
                                         {"/One/top.txt", 3, 2},
                                         {"/Two/t", 2, 6}};
    EXPECT_EQ(withDots, shown);
}

TEST_F(SearchTree, LinksUnreadableFoldersAndLongNamesAddNothing) {
    dir("outside/secret");
    file("outside/secret/leak.txt", 1);
    dir("share/real");
    file("share/real/kept.txt", 1);
    ASSERT_EQ(0, symlink(at("outside/secret").c_str(), at("share/linkdir").c_str()));
    ASSERT_EQ(0, symlink(at("outside/secret/leak.txt").c_str(), at("share/link.txt").c_str()));
    // A folder name that fits, holding a file whose whole virtual name does not.
    const std::string longDir(250, 'd');
    dir("share/" + longDir);
    // The full virtual name "/S/" plus 250 letters, a slash and 250 more passes the limit, so only
    // this file is dropped while its sibling and folder stay.
    file("share/" + longDir + "/" + std::string(250, 'f'), 1);
    file("share/" + longDir + "/short", 1);
    const ShareTable shares = makeShares(
        {{"S", at("share"), 0}, {"Gone", at("missing"), 0}, {"Empty", at("outside/secret/x"), 0}});
    // Starts as STOPPED so a DONE result must come from the build.
    SearchBuildOutcome outcome = SEARCH_BUILD_STOPPED;
    std::vector<Entry> got = allEntries(*build(shares, true, true, &outcome));
    EXPECT_EQ(SEARCH_BUILD_DONE, outcome);
    std::sort(got.begin(), got.end());
    const std::vector<Entry> want = {{"/S/" + longDir + "/", 0, 0},
                                     {"/S/" + longDir + "/short", 1, 0},
                                     {"/S/real/", 0, 0},
                                     {"/S/real/kept.txt", 1, 0}};
    EXPECT_EQ(want, got);
}

TEST_F(SearchTree, EmptyShareTableGivesAnEmptyIndex) {
    // A default table has no entries.
    const ShareTable none;
    const auto names = build(none, true);
    EXPECT_EQ(0u, names->entryCount());
    EXPECT_TRUE(matchNames(*names, "a", 100).empty());
}

TEST_F(SearchTree, StopFlagLeavesTheBuildUnfinished) {
    dir("s/a");
    const ShareTable shares = makeShares({{"S", at("s"), 0}});
    const std::atomic<bool> stop{true};
    ZK_SearchNames names;
    SearchBuildPlan plan;
    plan.secondLevel = true;
    plan.stop = &stop;
    EXPECT_EQ(SEARCH_BUILD_STOPPED, build_search_index(shares, plan, &names));
}

// A generated tree of a few thousand names over two shares and three levels; the index
// must answer exactly what a plain walk of the same tree with the same rules finds.
class GeneratedTree : public SearchTree {
protected:
    void generate(uint32_t seed, int filesPerDir) {
        std::mt19937 random(seed);
        // A blank and a two-byte character among the syllables give names with spaces and
        // non-ASCII bytes.
        const char* syllables[] = {"ka", "lo", "mi", "nu", "re", "so", "ta", "ve", " ", "é"};
        auto draw = [&](int parts) {
            std::string name;
            for (int i = 0; i < parts; ++i) name += syllables[random() % 10];
            return name + std::to_string(random() % 1000);
        };
        for (const std::string share : {"alpha", "beta"}) {
            dir(share);
            for (int d = 0; d < 6; ++d) {
                const std::string sub = share + "/" + draw(2);
                dir(sub + "/" + draw(2));  // third level: never indexed
                file(sub + "/" + draw(1) + "/deep", 1);
                // Sizes from 0 to 49, so some files are empty.
                for (int f = 0; f < filesPerDir; ++f) file(sub + "/" + draw(3), random() % 50);
            }
            for (int f = 0; f < filesPerDir; ++f) file(share + "/" + draw(3), random() % 50);
        }
        shares = makeShares({{"Alpha", at("alpha"), 1}, {"Beta", at("beta"), 4}});
    }
    // Every name two levels deep, with the folder's level, by std::filesystem.
    std::vector<Entry> bruteForce() const {
        std::vector<Entry> out;
        for (int s = 0; s < shares.count; ++s) {
            const ShareEntry& share = shares.entries[s];
            const std::string prefix = std::string("/") + share.name + "/";
            fs::path base(share.path);
            // recursive_directory_iterator with disable_recursion_pending at depth 1 or more keeps
            // the walk to the share's own entries and those of its direct subfolders.
            for (fs::recursive_directory_iterator it(base), end; it != end; ++it) {
                const std::string rel = fs::relative(it->path(), base).string();
                if (it.depth() >= 1) it.disable_recursion_pending();
                // Links are skipped, matching what the build does with them.
                if (it->is_symlink()) continue;
                const bool isDir = it->is_directory();
                const std::string name = prefix + rel + (isDir ? "/" : "");
                // Names over the limit are dropped, as the build does.
                if (name.size() > kMaxSearchNameChars) continue;
                out.push_back({name, isDir ? 0 : it->file_size(), share.level});
            }
        }
        return out;
    }
    ShareTable shares;
};

TEST_F(GeneratedTree, SearchEqualsAScanOfTheTree) {
    // A fixed seed makes the tree the same on every run.
    generate(20240611, 200);
    const auto names = build(shares, true);
    std::vector<Entry> all = allEntries(*names);
    std::vector<Entry> scanned = bruteForce();
    // Guards that the tree is large enough for the comparison to mean something.
    ASSERT_GT(scanned.size(), 2000u);
    std::sort(all.begin(), all.end());
    std::sort(scanned.begin(), scanned.end());
    ASSERT_EQ(scanned, all);
    // The texts include a blank, a non-ASCII character, a share name with its slash, a text no
    // name holds and "/", which every name holds.
    for (const char* text : {"ka", "lo mi", "é", "Alpha/", "/deep", "99", "zz", "/"}) {
        for (int32_t level : {0, 1, 3, 4}) {
            SCOPED_TRACE(std::string(text) + " at level " + std::to_string(level));
            std::vector<std::string> want;
            for (const Entry& e : scanned) {
                // The same ceiling rule the index applies: level at most the searched one.
                if (e.level <= level && e.name.find(text) != std::string::npos)
                    want.push_back(e.name);
            }
            std::vector<std::string> got = matchNames(*names, text, level);
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(want, got);
        }
    }
}

// Searches run on several threads while another builds new indexes from disk and
// swaps them in. Two trees are indexed in turn; every search must see one complete
// build, never a mix of two or a build being freed (ThreadSanitizer runs this too).
TEST_F(GeneratedTree, SearchesDuringRebuildsSeeOneCompleteBuild) {
    generate(7, 60);
    const ShareTable first = makeShares({{"Alpha", at("alpha"), 1}});
    const ShareTable second = makeShares({{"Alpha", at("alpha"), 1}, {"Beta", at("beta"), 4}});
    // The two builds must differ in entry count, so the number of hits tells which build a search
    // saw.
    const std::set<size_t> counts = {build(first, true)->entryCount(),
                                     build(second, true)->entryCount()};
    ASSERT_EQ(2u, counts.size());
    ZK_SearchIndex index;
    std::atomic<bool> done{false};
    std::atomic<int> searches{0};
    std::atomic<int> badSearches{0};
    auto reader = [&] {
        while (!done.load()) {
            const std::shared_ptr<const ZK_SearchNames> names = index.current();
            // Before the first replace there is no build to search.
            if (names == nullptr) continue;
            std::vector<uint32_t> hits;
            (void)names->collectMatches("", 9, SIZE_MAX, nullptr, &hits);
            // Every entry read back, so a build freed under the search would be caught.
            size_t bytes = 0;
            for (uint32_t entry : hits) bytes += names->name(entry).size();
            // Bad when the count fits neither build, a mix of the two, or when no bytes were read.
            if (counts.count(hits.size()) == 0 || bytes == 0) badSearches.fetch_add(1);
            searches.fetch_add(1);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    // Fewer rebuilds under sanitizers, which run slower.
    const int kBuilds = test_support::kSanitizedBuild ? 6 : 20;
    for (int i = 0; i < kBuilds; ++i) {
        index.replace(build(i % 2 == 0 ? first : second, true));
        // Each rebuild records its loop index, so the last one must remain.
        index.setBuildSeconds(i);
    }
    // Readers must manage more searches than three per rebuild before they are told to stop.
    ASSERT_TRUE(test_support::eventually([&] { return searches.load() > 3 * kBuilds; }));
    done.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(0, badSearches.load());
    EXPECT_EQ(kBuilds - 1, index.buildSeconds());
    // Replacing with null leaves no current build.
    index.replace(nullptr);
    EXPECT_EQ(nullptr, index.current());
}

}  // namespace
