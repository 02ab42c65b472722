/*
 * Tests building folder listings, and the whole listing order over real sockets. ListingTest makes
 * a folder tree under a temporary directory and a server object that is never started, with shares
 * added to its table directly. Each case takes a logged-in session, and build() runs build_listing
 * on one argument, then reads the text from the session's transfer buffer and frees that buffer.
 * ListingOrderTest runs runListingOrder on a detached thread. The test plays the client on a
 * socket pair for control and on a passive loopback listener for data, then checks the data text
 * and the control replies. The thread has to finish before the fixture is torn down.
 */
#include "ftpdata/listing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftpdata/listing_search.h"
#include "support/test_support.h"
#include "tasks/ZK_SearchNames.h"
#include "tasks/search_build.h"

namespace {

// Set on the shared files and folders in SetUp. Through utcDate this time gives " Jul 04 2020 ",
// and simple-mode lines show it as hex.
constexpr int64_t kJuly2020 = 1593835520;  // 0x5f000000
// This size is above 32 bits, so the expected backup line shows whether sizes are printed in full.
constexpr int64_t kFiveGiB = 5368709120;
constexpr uint32_t kLoopback = 0x7f000001;

// Formats a time the way the backup listing shows dates: " Mon DD YYYY " in UTC, with a space on
// each side and a zero-padded day. For example, kJuly2020 gives " Jul 04 2020 ".
std::string utcDate(int64_t t) {
    const time_t value = static_cast<time_t>(t);
    struct tm utc = {};
    EXPECT_NE(nullptr, gmtime_r(&value, &utc));
    char text[64];
    EXPECT_GT(strftime(text, sizeof(text), " %b %d %Y ", &utc), 0u);
    return text;
}

// Expected Unix line for a folder in a shared-folder listing. The permissions, owner, link count
// and date are the same whatever the folder's real time, so tests comparing against it show that
// these listings don't report real times.
std::string fixedDir(const std::string& name) {
    return "drw-rw-rw- 1 user group 0 May 10 2000 " + name + "\r\n";
}
// Expected Unix line for a file. Only the decimal size and the name vary; the date stays fixed
// even though SetUp gives the files kJuly2020.
std::string fixedFile(const std::string& name, int64_t size) {
    return "-rw-rw-rw- 1 user group " + std::to_string(size) + " May 10 2000 " + name + "\r\n";
}

// A server object that is never started: its shares and settings are set by the test,
// and a session of it lists real folders under a temporary directory:
//   music/       sub/ (with "Grüße 2.txt"), "song 1.mp3" (255 bytes), .hidden, link
//   secret/      (level 9)
//   empty/
//   backup/      big.iso (5 GiB, sparse)
class ListingTest : public testing::Test {
protected:
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array rather than a
    // literal.
    void SetUp() override {
        char pattern[] = "/tmp/dovra-listing-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        // The config and hidden folders are made too. The expected music listing leaves out
        // .hidden and .hiddendir, because File_HideSysRdly is on. It also leaves out all three
        // links.
        for (const char* dir :
             {"config", "music", "music/sub", "music/.hiddendir", "secret", "empty", "backup"}) {
            ASSERT_EQ(0, mkdir((base + dir).c_str(), 0755)) << dir;
        }
        writeFile("music/song 1.mp3", std::string(255, 's'));
        writeFile("music/.hidden", "x");
        writeFile("music/sub/Grüße 2.txt", "hello");
        writeFile("secret/top.txt", "t");
        // A link to a file. It appears in no expected listing.
        ASSERT_EQ(0, symlink((base + "music/song 1.mp3").c_str(), (base + "music/link").c_str()));
        // Planted folder links: one leads to a folder the session may not reach, one
        // stays in the shared folder.
        ASSERT_EQ(0, symlink("../secret", (base + "music/to_secret").c_str()));
        ASSERT_EQ(0, symlink("sub", (base + "music/in_sub").c_str()));
        // A sparse file, so the 5 GiB size costs no disk space.
        ASSERT_TRUE(truncateTo((base + "backup/big.iso").c_str(), kFiveGiB));
        // Times are set after all writes into these folders, because adding entries to a folder
        // would change its modification time again.
        for (const char* path : {"music/song 1.mp3", "music/sub/Grüße 2.txt", "backup/big.iso",
                                 "music/sub", "music"}) {
            ASSERT_TRUE(setFileTimes((base + path).c_str(), kJuly2020, kJuly2020)) << path;
        }
        // The server is never started. Its settings and share table are written directly, and each
        // case reads them through a session.
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        // Lets options such as "-la" come before a path in the argument. With this off, the option
        // text is taken as part of the path.
        server->settings.Ftp_Listextendpara = true;
        server->settings.File_HideSysRdly = true;
        // Shares keep this order in the table, and root listings show them in the same order.
        // Level 0 is reachable by the default session at level 1; "secret" needs level 9.
        addShare(0, "music");
        addShare(9, "secret");
        addShare(0, "empty");
        backupDir = base + "backup/";
    }
    // The server is destroyed before the folder tree is removed.
    void TearDown() override {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }

    void writeFile(const std::string& relative, const std::string& content) {
        std::ofstream(base + relative, std::ios::binary) << content;
    }

    // Grows the share table by one. The old entries are copied into a new array of count + 1, and
    // the new entry goes last. The stored path is the share's folder with a trailing slash, and
    // nameLength mirrors the copied name.
    void addShare(int level, const char* name) {
        ShareTable& shares = server->shares;
        // The old array is released when entries is moved into the table, so all reads from it
        // happen before that step.
        auto entries = std::make_unique<ShareEntry[]>(shares.count + 1);
        for (int i = 0; i < shares.count; ++i) entries[i] = shares.entries[i];
        ShareEntry& entry = entries[shares.count];
        entry = ShareEntry{};
        entry.level = level;
        std::snprintf(entry.name, sizeof(entry.name), "%s", name);
        entry.nameLength = static_cast<uint32_t>(std::strlen(name));
        std::snprintf(entry.path, sizeof(entry.path), "%s%s/", base.c_str(), name);
        shares.entries = std::move(entries);
        ++shares.count;
    }

    // A logged-in session after USER and PASS at access level 1.
    std::unique_ptr<FtpSession> makeSession() {
        // Every session is a fresh one at "/". Cases change its path, level and switches before
        // building.
        auto session = std::make_unique<FtpSession>();
        session->server = server.get();
        session->logged_in.store(true);
        session->user_given = 1;
        session->access_level = 1;
        std::snprintf(session->current_path, sizeof(session->current_path), "/");
        return session;
    }

    // build_listing's result and text; the session keeps its flags for inspection.
    bool build(FtpSession& session, const std::string& argument, std::string* text) {
        // The argument is copied into arg_buf, which is where build_listing reads it. The text is
        // taken from transfer_buffer up to buffer_fill, or is empty when no buffer was set. The
        // builder is expected to leave buffer_pos at 0 and never fill past buffer_size. The buffer
        // goes back to the server's block pool, and the pointer is cleared so the session no
        // longer refers to the freed block.
        std::snprintf(session.arg_buf, sizeof(session.arg_buf), "%s", argument.c_str());
        const bool built = build_listing(session);
        text->assign(session.transfer_buffer != nullptr ? session.transfer_buffer : "",
                     static_cast<size_t>(session.buffer_fill));
        EXPECT_EQ(0, session.buffer_pos);
        EXPECT_LE(session.buffer_fill, session.buffer_size);
        server->transferBlocks().free(session.transfer_buffer);
        session.transfer_buffer = nullptr;
        return built;
    }

    std::string base;
    std::string backupDir;
    std::unique_ptr<ZK_DovraFtpSvr> server;
};

// Expected text for cases where build_listing returns false. The loop compares this text against
// the result instead of the buffer.
constexpr const char* kRefused = "<refused>";

TEST_F(ListingTest, ArgumentOrCurrentFolderChoosesWhatIsListed) {
    // Shared-folder listings start with "..", then folders, then files. Root listings have no ".."
    // line.
    const std::string musicUnix = fixedDir("..") + fixedDir("sub") + fixedFile("song 1.mp3", 255);
    const std::string subUnix = fixedDir("..") + fixedFile("Grüße 2.txt", 5);
    const std::string rootUnix = fixedDir("music") + fixedDir("empty");
    struct Case {
        const char* label;
        const char* current;
        std::string argument;
        bool extendedOptions;
        std::string want;
    };
    // Observed rules: an argument starting with "/" is taken from the root, otherwise from
    // current_path. Backslashes count as slashes. A missing subfolder of a share lists as ".."
    // alone, while an unknown share is refused. Share names match only with exact letter case. Any
    // ".." step or link that leads out of the share is refused, but a link that stays inside the
    // share is followed.
    const Case kCases[] = {
        {"root without argument", "/", "", true, rootUnix},
        {"root by name", "/music", "/", true, rootUnix},
        {"a shared folder", "/", "/music", true, musicUnix},
        {"the current folder", "/music", "", true, musicUnix},
        {"a relative subfolder", "/music", "sub", true, subUnix},
        {"trailing slash", "/", "/music/sub/", true, subUnix},
        {"backslashes", "/", "\\music\\sub", true, subUnix},
        {"options before a path", "/", "-la /music/sub", true, subUnix},
        {"options alone list the current folder", "/music", "-al", true, musicUnix},
        {"options taken as a path when switched off", "/", "-la /music", false, kRefused},
        {"a missing subfolder lists as empty", "/", "/music/nothing", true, fixedDir("..")},
        {"an empty folder", "/", "/empty", true, fixedDir("..")},
        {"an unknown folder", "/", "/nope", true, kRefused},
        {"a folder above the access level", "/", "/secret", true, kRefused},
        {"letter case of the folder counts", "/", "/MUSIC", true, kRefused},
        {"parents cannot leave the folder", "/music", "../../etc", true, kRefused},
        {"parents after the folder", "/", "/music/sub/../..", true, kRefused},
        {"a link leaving the folder", "/", "/music/to_secret", true, kRefused},
        {"a link leaving the folder, relative", "/music", "to_secret", true, kRefused},
        {"a link inside the folder", "/", "/music/in_sub", true, subUnix},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Changed per case on the shared server. Each case sets it, so no earlier value carries
        // over.
        server->settings.Ftp_Listextendpara = c.extendedOptions;
        auto session = makeSession();
        std::snprintf(session->current_path, sizeof(session->current_path), "%s", c.current);
        std::string text;
        const bool built = build(*session, c.argument, &text);
        EXPECT_EQ(c.want, built ? text : std::string(kRefused));
    }
}

TEST_F(ListingTest, SessionSwitchesChooseTheFormatAndAreUsedUp) {
    struct Case {
        const char* label;
        std::string argument;
        uint8_t simple, namesOnly, mlsd, userGiven;
        std::string want;
        uint8_t namesOnlyAfter, mlsdAfter;
    };
    // The fields are, in order: simple_list, list_names_only, list_mlsd and user_given, then the
    // expected text, then the two switches expected afterwards. The NLST and MLSD switches are
    // cleared by a listing, except for MLSD at the root, which keeps list_mlsd and gets Unix lines
    // instead. Simple lines read "size-hex type-digit time-hex |name". For example, the 255-byte
    // song shows as "ff 1 5f000000", and a folder uses type 0. A user_given of 0 stands for the
    // enhanced login.
    const Case kCases[] = {
        {"NLST: file names only", "/music", 0, 1, 0, 1, "song 1.mp3\r\n", 0, 0},
        {"NLST in an empty folder sends nothing", "/empty", 0, 1, 0, 1, "", 0, 0},
        {"MLSD facts", "/music", 0, 0, 1, 1,
         "type=cdir;modify=0; sub\r\ntype=file;modify=1593835520;size=255; song 1.mp3\r\n", 0, 0},
        {"simple mode with the real times", "/music", 1, 0, 0, 0,
         "0 0 5f000000 |sub\r\nff 1 5f000000 |song 1.mp3\r\n", 0, 0},
        {"NLST of the root after USER", "/", 0, 1, 0, 1, "/music/\r\n/empty/\r\n", 0, 0},
        {"NLST of the root after an enhanced login", "/", 1, 1, 0, 0,
         "0 0 0 |music\r\n0 0 0 |empty\r\n", 0, 0},
        {"MLSD of the root keeps its flag", "/", 0, 0, 1, 1, fixedDir("music") + fixedDir("empty"),
         0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        auto session = makeSession();
        session->simple_list = c.simple;
        session->list_names_only = c.namesOnly;
        session->list_mlsd = c.mlsd;
        session->user_given = c.userGiven;
        std::string text;
        ASSERT_TRUE(build(*session, c.argument, &text));
        EXPECT_EQ(c.want, text);
        EXPECT_EQ(c.namesOnlyAfter, session->list_names_only);
        EXPECT_EQ(c.mlsdAfter, session->list_mlsd);
    }
}

TEST_F(ListingTest, RootShowsOnlyFoldersTheLevelReaches) {
    struct Case {
        const char* label;
        int level;
        std::string want;
    };
    // A share shows when its level is at most the session's level. At -5 none qualify, and the
    // listing is still built, with empty text.
    const Case kCases[] = {
        {"guest", 1, "/music/\r\n/empty/\r\n"},
        {"administrator", 9, "/music/\r\n/secret/\r\n/empty/\r\n"},
        {"below every folder", -5, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        auto session = makeSession();
        session->access_level = c.level;
        session->list_names_only = 1;
        std::string text;
        ASSERT_TRUE(build(*session, "/", &text));
        EXPECT_EQ(c.want, text);
    }
}

// In backup mode, paths resolve below backup_dir instead of the share table, and every ".." step
// is refused. Lines use real dates and the "rwx---rwx" permissions. The ".." line carries today's
// UTC date, and files carry their own modification date.
TEST_F(ListingTest, BackupModeListsBelowTheBackupFolderWithRealDates) {
    struct Case {
        const char* label;
        const char* argument;
        bool built;
    };
    const Case kCases[] = {
        {"the backup root", "", true},
        {"by its name", "/", true},
        {"a parent step is refused", "/../music", false},
        {"a relative parent step is refused", "..", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        auto session = makeSession();
        session->backup_mode = 1;
        // The session keeps only the pointer, so backupDir must outlive it; it is a fixture
        // member.
        session->backup_dir = backupDir.c_str();
        // Captured before building. If the UTC date changes during the build, the ".." line's date
        // can't be predicted, and the comparison is skipped.
        const std::string before = utcDate(nowSeconds());
        std::string text;
        ASSERT_EQ(c.built, build(*session, c.argument, &text));
        if (!c.built || before != utcDate(nowSeconds())) continue;  // midnight passed
        EXPECT_EQ("drwx---rwx 0 user group 0  " + before + "..\r\n" +
                      "-rwx---rwx 0 user group 5368709120  " + utcDate(kJuly2020) + "big.iso\r\n",
                  text);
    }
}

// A search_text with a fresh search_time turns the next listing into a search result. The index is
// empty in this test, so only ".." comes back. Afterwards the session is reset to "/", and the
// search text, its time and the MLSD switch are all cleared.
TEST_F(ListingTest, PendingSearchIsUsedOnceAndLeavesTheSessionAtTheRoot) {
    auto session = makeSession();
    std::snprintf(session->current_path, sizeof(session->current_path), "/music");
    std::snprintf(session->search_text, sizeof(session->search_text), "song");
    session->search_time = nowSeconds();
    session->list_mlsd = 1;
    std::string text;
    ASSERT_TRUE(build(*session, "/music", &text));
    EXPECT_EQ(fixedDir(".."), text);
    EXPECT_STREQ("/", session->current_path);
    EXPECT_STREQ("", session->search_text);
    EXPECT_EQ(0, session->search_time);
    EXPECT_EQ(0, session->list_mlsd);
    // The text is gone: the next listing is the folder asked for.
    ASSERT_TRUE(build(*session, "/music/sub", &text));
    EXPECT_EQ(fixedDir("..") + fixedFile("Grüße 2.txt", 5), text);
}

// The index of the test folders, as the search pool thread builds it.
void indexShares(ZK_DovraFtpSvr& server, bool secondLevel) {
    // The index is built synchronously on the test thread, then swapped into the server with
    // replace, which is how the listing reads it.
    auto names = std::make_shared<ZK_SearchNames>();
    SearchBuildPlan plan;
    plan.secondLevel = secondLevel;
    ASSERT_EQ(SEARCH_BUILD_DONE, build_search_index(server.shares, plan, names.get()));
    server.searchIndex().replace(std::move(names));
}

// Expected simple-mode line for a search hit: the size in hex, 0 for a folder and 1 for a file,
// and a time of 0.
std::string simpleLine(const std::string& name, int64_t size, bool isDir) {
    char line[600];
    std::snprintf(line, sizeof(line), "%llx %d 0 |%s\r\n", static_cast<unsigned long long>(size),
                  isDir ? 0 : 1, name.c_str());
    return line;
}

TEST_F(ListingTest, SearchListsIndexedNamesTheSessionMayReach) {
    writeFile("music/sub/song 2.ogg", "12");
    writeFile("secret/song secret", "123");
    ASSERT_EQ(0, mkdir((base + "music/sub/songs").c_str(), 0755));
    ASSERT_EQ(0, mkdir((base + "music/sub/songs/song deep").c_str(), 0755));
    // The deeper folder "song deep" is not in any expected result of this index.
    indexShares(*server, true);
    struct Case {
        const char* label;
        const char* text;
        uint8_t userGiven, simple;
        int32_t level;
        bool searchOff;
        std::string want;
    };
    // Results list folders before files. Only Unix-style output (user_given without simple_list)
    // adds a ".." line first. Matching is a case-sensitive substring of the full path, so "song s"
    // matches only the level-9 "/secret/song secret". With searching disabled, the result is ".."
    // alone.
    const Case kCases[] = {
        {"after USER: '..', folders, then files, in Unix lines", "song", 1, 0, 1, false,
         fixedDir("..") + fixedDir("/music/sub/songs/") + fixedFile("/music/song 1.mp3", 255) +
             fixedFile("/music/sub/song 2.ogg", 2)},
        {"an enhanced login gets simple lines without '..'", "song", 0, 0, 1, false,
         simpleLine("/music/sub/songs/", 0, true) + simpleLine("/music/song 1.mp3", 255, false) +
             simpleLine("/music/sub/song 2.ogg", 2, false)},
        {"the simple switch wins over USER", "ogg", 1, 1, 1, false,
         simpleLine("/music/sub/song 2.ogg", 2, false)},
        {"a high level reaches the secret folder", "song s", 0, 0, 9, false,
         simpleLine("/secret/song secret", 3, false)},
        {"letter case counts", "SONG", 0, 0, 9, false, ""},
        {"searching off walks nothing", "song", 1, 0, 9, true, fixedDir("..")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        server->settings.Search_Disable = c.searchOff;
        auto session = makeSession();
        session->user_given = c.userGiven;
        session->simple_list = c.simple;
        session->access_level = c.level;
        std::snprintf(session->search_text, sizeof(session->search_text), "%s", c.text);
        std::string text;
        ASSERT_TRUE(build(*session, "", &text));
        EXPECT_EQ(c.want, text);
    }
}

// Without a configured limit a listing stops at kDefaultSearchReturnItems and says so
// in its last line; a configured limit counts ".." and cuts silently.
TEST_F(ListingTest, SearchListingIsBoundedAndSaysWhenItWasCut) {
    // Replaces the index with count names "/music/hitN" in one folder; each append is expected to
    // succeed.
    auto fill = [&](size_t count) {
        auto names = std::make_shared<ZK_SearchNames>();
        names->beginFolder(0);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(SEARCH_APPENDED, names->append("/music/hit" + std::to_string(i), i));
        }
        server->searchIndex().replace(std::move(names));
    };
    // The last line of a cut listing, formatted as a zero-size file named kSearchCutNotice.
    const std::string notice = fixedFile(std::string(kSearchCutNotice), 0);
    struct Case {
        const char* label;
        size_t indexed;
        uint32_t configured;
        size_t wantLines;  // ".." included
        bool wantNotice;
    };
    // With the default bound N, N-1 matches fit beside "..". With N matches, the last is dropped,
    // and the notice makes the text N+1 lines. A configured limit of 200 over 500 matches gives
    // 199 hits plus "..", with no notice.
    const Case kCases[] = {
        {"every match fits the default bound", kDefaultSearchReturnItems - 1, 0,
         kDefaultSearchReturnItems, false},
        {"one match over the default bound", kDefaultSearchReturnItems, 0,
         kDefaultSearchReturnItems, true},
        {"far over the default bound", kDefaultSearchReturnItems * 3, 0, kDefaultSearchReturnItems,
         true},
        {"a configured limit counts '..'", 500, 200, 200, false},
        {"a configured limit above the matches", 100, 200, 101, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        server->settings.Search_MaxReturnItems = c.configured;
        fill(c.indexed);
        auto session = makeSession();
        std::snprintf(session->search_text, sizeof(session->search_text), "hit");
        std::string text;
        ASSERT_TRUE(build(*session, "", &text));
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        const bool endsInNotice =
            text.size() >= notice.size() &&
            text.compare(text.size() - notice.size(), notice.size(), notice) == 0;
        EXPECT_EQ(c.wantNotice, endsInNotice);
        EXPECT_EQ(c.wantLines + (c.wantNotice ? 1 : 0), lines);
        // rfind at position 0 returning 0 means the text starts with "..".
        EXPECT_EQ(0u, text.rfind(fixedDir(".."), 0));
    }
}

TEST_F(ListingTest, MapItemListingFollowsTheLongTimeMapRights) {
    struct Case {
        const char* label;
        const char* text;
        bool disabled, allUsers;
        uint8_t admin;
        bool built;
    };
    // Map listings are refused when disabled, or when limited to administrators and the session is
    // not admin. The search text is cleared in every case, whether or not a listing was built.
    const Case kCases[] = {
        {"switched off", "*http*", true, true, 1, false},
        {"administrators only, guest asks", "*HTTP*", false, false, 0, false},
        {"administrators only, admin asks", "*Http*", false, false, 1, true},
        {"for every user", "*http*x", false, true, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        server->settings.Longtimemap_Disable = c.disabled;
        server->settings.Longtimemap_Alluser = c.allUsers;
        auto session = makeSession();
        session->admin = c.admin;
        std::snprintf(session->search_text, sizeof(session->search_text), "%s", c.text);
        std::string text;
        EXPECT_EQ(c.built, build(*session, "", &text));
        EXPECT_STREQ("", session->search_text);
    }
}

// ---- the whole order over real sockets ----

// One WORK_LIST order run on its own thread against a passive listener on loopback;
// the test plays the client on the listener and on the control socket pair.
class ListingOrderTest : public ListingTest {
protected:
    // The control connection is a Unix socket pair: serverControl goes to the session, and
    // clientControl stays with the test. The listener is bound to an ephemeral loopback port,
    // which is written to dataPort. It is handed to the session as data_fd in passive mode, with
    // WORK_LIST as the pending work.
    void SetUp() override {
        ListingTest::SetUp();
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        serverControl.reset(pair[0]);
        clientControl.reset(pair[1]);
        const int listener = tcpSocket4(true);
        ASSERT_GE(listener, 0);
        (void)setSendBuffer(listener, 73728);  // as the daemon's passive listeners have it
        ASSERT_TRUE(bind4Any(listener, "127.0.0.1", &dataPort));
        ASSERT_TRUE(listenOn(listener, 2));
        session = makeSession();
        session->control_fd = serverControl.get();
        session->setPeerAddr4(kLoopback);
        session->data_mode = DATA_PASSIVE;
        session->data_port = dataPort;
        session->data_fd.store(listener);
        session->work.store(WORK_LIST);
    }
    // The order thread is detached and still uses this fixture's session. So teardown asks it to
    // stop and waits for finished before the session and server are destroyed.
    void TearDown() override {
        if (started) {
            session->stop_thread.store(true);
            EXPECT_TRUE(test_support::eventually([&] { return finished.load(); }, 10000));
        }
        ListingTest::TearDown();
    }

    // Trampoline for startDetachedThread, which passes a void pointer. finished is set only after
    // runListingOrder has returned.
    static void runOrder(void* arg) {
        auto* self = static_cast<ListingOrderTest*>(arg);
        runListingOrder(*self->session);
        self->finished.store(true);
    }
    void startOrder(const std::string& argument) {
        // The argument has to be in arg_buf before the thread starts, since the order reads it
        // from there.
        std::snprintf(session->arg_buf, sizeof(session->arg_buf), "%s", argument.c_str());
        ASSERT_TRUE(startDetachedThread(&ListingOrderTest::runOrder, this));
        started = true;
    }
    bool waitFinished() {
        return test_support::eventually([&] { return finished.load(); }, 15000);
    }

    // The client's data connection; a small receive buffer lets the server's sending
    // stall as soon as the client stops reading.
    void connectData() {
        data.reset(tcpSocket4(true));
        ASSERT_TRUE(data.isValid());
        (void)setRecvBuffer(data.get(), 4096);
        (void)setRecvTimeout(data.get(), 10);  // a server that never closes fails the test
        ASSERT_EQ(0, connect4(data.get(), "127.0.0.1", dataPort));
    }
    // Everything until the server closes the data connection (or the deadline).
    std::string readDataToEnd() {
        std::string text;
        // Stops at the first negative result from recvOnce, or after 10 seconds.
        const uint64_t deadline = monotonicMs() + 10000;
        while (monotonicMs() < deadline) {
            char buf[65536];
            const int got = recvOnce(data.get(), buf, sizeof(buf), 0);
            if (got > 0) text.append(buf, static_cast<size_t>(got));
            if (got < 0) break;
        }
        return text;
    }
    // Polls with a zero wait, so it returns only replies that have already arrived. Tests call it
    // after waitFinished, when every reply has been sent.
    std::string controlText() {
        std::string text;
        bool ready = true;
        while (waitReadable(clientControl.get(), &ready, 0) && ready) {
            char buf[4096];
            const int got = recvOnce(clientControl.get(), buf, sizeof(buf), 0);
            if (got <= 0) break;
            text.append(buf, static_cast<size_t>(got));
        }
        return text;
    }
    // A folder whose listing is far bigger than every socket buffer on the way.
    void fillBigFolder() {
        // 6000 files, each with a name of at least 181 characters. Each listing line is then over
        // 200 bytes, and the whole text is over a megabyte.
        ASSERT_EQ(0, mkdir((base + "music/many").c_str(), 0755));
        for (int i = 0; i < 6000; ++i) {
            writeFile("music/many/" + std::to_string(i) + std::string(180, 'n'), "");
        }
    }

    ZK_Fd serverControl, clientControl, data;
    uint16_t dataPort = 0;
    std::unique_ptr<FtpSession> session;
    std::atomic<bool> finished{false};
    bool started = false;
};

// The first control reply of every order, sent before any data, even when the path is later
// refused.
constexpr const char* kStart = "150 start pasv or fixed connect 1 [Clear]\r\n";

TEST_F(ListingOrderTest, FolderTextArrivesBeforeTheDoneReply) {
    startOrder("/music");
    connectData();
    EXPECT_EQ(fixedDir("..") + fixedDir("sub") + fixedFile("song 1.mp3", 255), readDataToEnd());
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(std::string(kStart) + "226 Transfer done\r\n", controlText());
    // After the order ends, the data socket is closed, and the transfer buffer has been returned.
    EXPECT_EQ(-1, session->data_fd.load());
    EXPECT_EQ(nullptr, session->transfer_buffer);
    EXPECT_FALSE(session->kill.load());
}

TEST_F(ListingOrderTest, RefusedPathClosesTheDataConnectionWithoutText) {
    startOrder("/secret");
    connectData();
    EXPECT_EQ("", readDataToEnd());
    ASSERT_TRUE(waitFinished());
    // A refused path sends no data text: the data connection just closes, and the failure reply
    // follows the 150.
    EXPECT_EQ(std::string(kStart) + "446 Server error or bad parameters\r\n", controlText());
    EXPECT_EQ(-1, session->data_fd.load());
    EXPECT_FALSE(session->kill.load());
}

TEST_F(ListingOrderTest, BigFolderArrivesWhole) {
    fillBigFolder();
    startOrder("/music/many");
    connectData();
    const std::string text = readDataToEnd();
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(std::string(kStart) + "226 Transfer done\r\n", controlText());
    size_t lines = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    // 6000 file lines plus the ".." line, so no line is lost in the stream.
    EXPECT_EQ(6001u, lines);
    EXPECT_TRUE(text.starts_with(fixedDir("..")));
}

TEST_F(ListingOrderTest, ControlInputWhileSendingAbortsTheListing) {
    fillBigFolder();
    startOrder("/music/many");
    connectData();
    char first[1024];
    // At least one byte has arrived, so the NOOP lands while the sending is under way.
    ASSERT_GT(recvOnce(data.get(), first, sizeof(first), 0), 0);  // the sending has begun
    ASSERT_TRUE(sendAll(clientControl.get(), "NOOP\r\n", 6, 2, nullptr));
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(std::string(kStart) + "426 List aborted\r\n", controlText());
    EXPECT_EQ(-1, session->data_fd.load());
    // The line stays for the reader.
    char peek[8];
    // The order stops on seeing control input but leaves it unread. All six bytes of "NOOP\r\n"
    // are still in the server's control socket for the command reader.
    EXPECT_EQ(6, recvOnce(serverControl.get(), peek, sizeof(peek), MSG_PEEK));
}

TEST_F(ListingOrderTest, ClientThatStopsReadingTimesOut) {
    // The client never reads after connecting. Its small receive buffer fills, the server's send
    // stalls, and the one-unit send timeout ends the order with "List timeout".
    server->settings.Timeout_Ftpdatasndtimeout = 1;
    fillBigFolder();
    startOrder("/music/many");
    connectData();
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(std::string(kStart) + "426 List timeout\r\n", controlText());
    EXPECT_FALSE(session->kill.load());
}

TEST_F(ListingOrderTest, ClientThatClosesTheDataConnectionFailsTheListing) {
    fillBigFolder();
    startOrder("/music/many");
    connectData();
    char first[1024];
    ASSERT_GT(recvOnce(data.get(), first, sizeof(first), 0), 0);
    (void)setLinger(data.get(), true, 0);  // a reset, so the server's next send fails
    data.reset();
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(std::string(kStart) + "426 List failed\r\n", controlText());
}

// The stop request ends the order with no final reply. Only the 150 is on the control connection.
TEST_F(ListingOrderTest, StopRequestEndsTheListingWithoutAReply) {
    fillBigFolder();
    startOrder("/music/many");
    connectData();
    char first[1024];
    ASSERT_GT(recvOnce(data.get(), first, sizeof(first), 0), 0);
    session->stop_thread.store(true);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(kStart, controlText());
    EXPECT_EQ(-1, session->data_fd.load());
}

}  // namespace
