/*
 * Drives a started FTP server through real control connections and checks the file commands both
 * by the exact reply text and by what changed on disk. The FileCommands fixture builds a folder
 * tree under base, writes the share and account files, starts the server and hands out sessions
 * logged in as admin or guest, where a ".back" suffix selects backup mode and an empty name leaves
 * the client greeted but not logged in. Tests that expect refusals take a snapshot of the whole
 * tree before and after and require the two to match. Work queued by RCPY is first waited out
 * through the server's job list, so a late job cannot slip past the comparison.
 */
#include "ftp/file_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ftp_test_support.h"

namespace {

using ftp_test::ControlClient;
using ftp_test::eventually;

constexpr const char* kPassword = "files-pw";
// Replies shared by several cases: the first answers MKD and ADIR from a logged-in session outside
// backup mode, the second answers SETT and RCPY there.
constexpr std::string_view kNeedBackup =
    "552 Unknown command (need backup account, example:login with username.back)\r\n";
constexpr std::string_view kLoginBackupFirst =
    "450 Login backup mode first(append .back with username , example: admin.back)\r\n";

// A started server whose admin has the backup folder "backup" and whose guest has
// "guestbackup"; "share" is a shared folder and `pushDir` the push folder. "outside"
// belongs to nobody: no command may touch it.
class FileCommands : public ftp_test::FtpServerTest {
protected:
    void SetUp() override {
        FtpServerTest::SetUp();
        // SetUp makes only folders and sample files; the server is not started until a test calls
        // start, so a test can plant links or change pushDir first.
        for (const char* dir :
             {"backup", "backup/dir", "guestbackup", "share", "push", "outside"}) {
            ASSERT_EQ(0, mkdir((base + dir).c_str(), 0755)) << dir;
        }
        put("backup/file.txt", "backup data");
        put("backup/dir/inner.txt", "inner data");
        put("share/a.txt", "hello\n");
        put("outside/victim.txt", "outside data");
        // The default push folder, which usePushFolderOnOtherFileSystem may replace; it must be
        // settled before start writes it into the share file.
        pushDir = base + "push";
    }
    void TearDown() override {
        FtpServerTest::TearDown();
        // The /dev/shm folder lies outside base, so it is removed here after the base fixture's
        // own teardown.
        if (!foreignPushDir.empty()) std::filesystem::remove_all(foreignPushDir);
    }

    void start(const std::string& settings = "") {
        // The share file is rewritten on each start with the current pushDir; both accounts use
        // kPassword and differ in access level and backup folder.
        writeFile("config/myshare.txt",
                  "0*share*" + base + "share\n0:0:8888*push*" + pushDir + "\n");
        writeFile("config/myaccount.ini",
                  std::string("[User_admin]\nActive_Mode=1\nUser_Name=admin\nPass_Word=") +
                      kPassword + "\nAccess_Level=9\nBackup_dir=" + base +
                      "backup\n[User_guest]\nActive_Mode=1\nUser_Name=guest\nPass_Word=" +
                      kPassword + "\nAccess_Level=1\nBackup_dir=" + base + "guestbackup\n");
        // Only IPv4 is enabled; the test's own settings are appended after these two lines.
        startServer("Ipv4_Enable=1\nIpv6_Enable=0\n" + settings);
    }
    void restart(const std::string& settings) {
        (void)server->stop();
        // The old server is stopped and dropped before start writes the config files again; the
        // new server gets only the settings passed here, none from the previous start.
        server.reset();
        start(settings);
    }

    // A session logged in as `user` (with ".back" in backup mode), or null.
    std::unique_ptr<ControlClient> session(const std::string& user) {
        auto client = std::make_unique<ControlClient>();
        // Any unexpected reply to the greeting, USER or PASS yields null, which the tests catch
        // with ASSERT_TRUE.
        if (!open(*client).starts_with("220 ")) return nullptr;
        // An empty user returns the greeted client without logging in; the tests use it as the
        // session that never logged in.
        if (user.empty()) return client;
        if (!client->command("USER " + user + "\r\n").starts_with("331 ")) return nullptr;
        if (!client->command(std::string("PASS ") + kPassword + "\r\n").starts_with("230 ")) {
            return nullptr;
        }
        return client;
    }
    static std::string ask(ControlClient& client, const std::string& line) {
        return client.command(line + "\r\n");
    }

    void put(const std::string& relative, const std::string& content) {
        std::ofstream(base + relative, std::ios::binary) << content;
    }
    std::string read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as "<missing>", so a comparison with real content
        // fails instead of matching an empty file.
        if (!in) return "<missing>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool exists(const std::string& path) {
        struct stat st;
        // lstat rather than stat, so a link counts as existing even when its target is gone, and a
        // removed link shows as removed.
        return lstat(path.c_str(), &st) == 0;
    }
    static std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> out;
        // Only the folder's own entries, sorted because directory order is not fixed.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            out.push_back(entry.path().filename());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string pattern(size_t size) {
        std::string text(size, '\0');
        // Each byte is seven times its index plus one for every 251 bytes passed, kept to the low
        // eight bits, so the sequence does not simply repeat every 256 bytes and a block written
        // at the wrong offset would differ; index 251, for example, gives (1757 + 1) & 0xff = 222.
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        return text;
    }

    // Every path below the test folders (the logs aside) with its kind, size, time and
    // content: two equal pictures mean nothing on disk changed.
    std::string snapshot() const {
        std::vector<std::string> lines;
        std::vector<std::string> roots{base};
        if (!foreignPushDir.empty()) roots.push_back(foreignPushDir);
        for (const std::string& root : roots) {
            // Walks base and, when set, the /dev/shm push folder, so a file moved out to the other
            // file system also shows in the picture.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                const std::string path = entry.path();
                if (path.starts_with(base + "config")) continue;
                struct stat st;
                // lstat records a link itself rather than its target, so a link replaced, removed
                // or written through changes its line.
                if (lstat(path.c_str(), &st) != 0) continue;
                std::ostringstream line;
                // Mode in octal, size and modification time to the nanosecond, plus the content of
                // regular files: even a rewrite with the same bytes moves the time and shows.
                line << path << ' ' << std::oct << st.st_mode << std::dec << ' ' << st.st_size
                     << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
                if (S_ISREG(st.st_mode)) line << ' ' << read(path);
                lines.push_back(line.str());
            }
        }
        // Sorted because the walk order is not fixed; the joined text then compares as one string.
        std::sort(lines.begin(), lines.end());
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all;
    }

    // A push folder on another file system than the backup folder, when there is one.
    bool usePushFolderOnOtherFileSystem() {
        char pattern[] = "/dev/shm/dovra-push-XXXXXX";
        // foreignPushDir is kept even when the device check below fails, so TearDown removes the
        // folder in every case.
        if (mkdtemp(pattern) == nullptr) return false;
        foreignPushDir = pattern;
        struct stat a;
        struct stat b;
        // Equal st_dev means base and the new folder lie on one file system, which is not what the
        // callers need.
        if (stat(base.c_str(), &a) != 0 || stat(pattern, &b) != 0 || a.st_dev == b.st_dev) {
            return false;
        }
        // pushDir switches only on success; callers must run this before start, which writes
        // pushDir into the share file.
        pushDir = foreignPushDir;
        return true;
    }

    std::string pushDir;
    std::string foreignPushDir;
};

// One command line and the exact reply it must get; the replies are string literals, so the
// string_view stays valid.
struct LineCase {
    std::string line;
    std::string_view reply;
};

// Climbing out, absolute names, backslashes, reserved characters and over-long names:
// each gets its own answer, the session stays and nothing anywhere changes.
TEST_F(FileCommands, PathTricksGetTheirAnswerAndChangeNothing) {
    start("Log_Level=10\n");
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    // Standing in /dir makes ".." reach the backup root and "../.." leave it, so both a climb
    // within and a climb out are tried.
    ASSERT_TRUE(ask(*client, "CWD dir").starts_with("250 "));
    const std::string outside = base + "outside";
    // Taken after login and CWD, so only the commands below can change the picture.
    const std::string before = snapshot();
    // Each command keeps its own failure text: MKD answers 421 to path tricks but 500 once the
    // name has 510 characters, DELE and RMD switch to 502 at 608 characters, and RCPY answers 450
    // to paths it rejects while "5*../x" is still queued with 200.
    const LineCase kCases[] = {
        {"MKD ..", "421 Make directory failed\r\n"},
        {"MKD ../escape", "421 Make directory failed\r\n"},
        {"MKD ../../outside/new", "421 Make directory failed\r\n"},
        {"MKD " + outside + "/new", "421 Make directory failed\r\n"},
        {"MKD a\\..\\..\\new", "421 Make directory failed\r\n"},
        {"MKD a:b", "421 Make directory failed\r\n"},
        {"MKD 5|../new", "421 Make directory failed\r\n"},
        {"MKD /./new", "421 Make directory failed\r\n"},
        {"MKD " + std::string(300, 'n'),
         "421 Make directory failed\r\n"},  // over the system's limit
        {"MKD " + std::string(510, 'n'), "500 Bad directory name\r\n"},
        {"ADIR ..", "421 Make directory v2 failed\r\n"},
        {"ADIR ../../outside", "421 Make directory v2 failed\r\n"},
        {"DELE ../file.txt", "505 Unsafe filename\r\n"},
        {"DELE ..\\file.txt", "505 Unsafe filename\r\n"},
        {"DELE " + outside + "/victim.txt", "505 Unsafe filename\r\n"},
        {"DELE a|b", "505 Unsafe filename\r\n"},
        {"DELE a:b", "505 Unsafe filename\r\n"},
        {"DELE " + std::string(608, 'n'), "502 Bad filename\r\n"},
        {"RMD ..", "550 Failed to delete dir\r\n"},
        {"RMD .", "550 Failed to delete dir\r\n"},
        {"RMD ../../outside", "550 Failed to delete dir\r\n"},
        {"XRMD ..\\..\\outside", "550 Failed to delete dir\r\n"},
        {"RMD " + outside, "550 Failed to delete dir\r\n"},
        {"RMD " + std::string(608, 'n'), "502 Bad name\r\n"},
        {"RNAM ../file.txt|stolen.txt", "550 Failed to rename file\r\n"},
        {"RNAM inner.txt|../../outside/x.txt", "550 Failed to rename file\r\n"},
        {"RNAM inner.txt|..", "550 Failed to rename file\r\n"},
        {"RNAM inner.txt|a:b", "550 Failed to rename file\r\n"},
        {"RNAM /inner.txt|x.txt", "550 Bad filename\r\n"},
        {"SETT 0 1000*../file.txt", "502 Bad filename[3]\r\n"},
        {"SETT 0 1000*..\\..\\outside\\victim.txt", "502 Bad filename[3]\r\n"},
        {"SIZE ../../outside/victim.txt", "502 Bad filename\r\n"},
        {"SIZE ..\\..\\outside\\victim.txt", "502 Bad filename\r\n"},
        {"SIZE /./file.txt", "502 Bad filename\r\n"},
        {"SIZE " + outside + "/victim.txt", "505 File not exist\r\n"},  // below the backup root
        {"PUSH ../../outside/victim.txt", "550 Push failed\r\n"},
        {"PUSH /file.txt", "550 Bad filename or not ready\r\n"},
        {"PCUT ..\\inner.txt", "550 Push failed\r\n"},
        {"PCUT a:b", "550 Push failed\r\n"},
        {"PRMF ../outside/victim.txt", "550 Remove failed\r\n"},
        {"PRMF ../backup/file.txt", "550 Remove failed\r\n"},
        {"RCPY 0*/../outside/victim.txt", "450 Commond done!\r\n"},
        {"RCPY 0*../outside/victim.txt", "450 Commond done!\r\n"},
        {"RCPY 0*/dir/./inner.txt", "450 Commond done!\r\n"},
        {"RCPY 5*../x", "200 Commond done!\r\n"},  // queued; the job refuses the text
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        EXPECT_EQ(c.reply, ask(*client, c.line));
    }
    // NOOP shows the session survived every refusal.
    EXPECT_TRUE(ask(*client, "NOOP").starts_with("200 "));
    // Queued RCPY jobs must finish before the second snapshot, or one could still change the disk
    // after the comparison.
    EXPECT_TRUE(eventually([&] { return server->jobList().pendingCount() == 0; }));
    EXPECT_EQ(before, snapshot());
    EXPECT_EQ("outside data", read(outside + "/victim.txt"));
}

// Links planted in the served folders by someone who can write there by other means:
// those that stay inside work, those that leave get the command's usual failure and
// nothing outside changes, the links themselves included.
TEST_F(FileCommands, PlantedLinksWorkInsideAndAreRefusedOutside) {
    start();
    const std::string outside = base + "outside";
    std::filesystem::create_directories(outside + "/private");
    put("outside/private/deep.txt", "deep outside");
    // Each pair is a link target and the link's path below base; the relative targets "file.txt",
    // "dir" and "a.txt" resolve from the link's own folder and stay inside, while the absolute
    // ones point into outside.
    const std::pair<std::string, std::string> kLinks[] = {
        {outside + "/victim.txt", "backup/evil"},
        {outside, "backup/evdir"},
        {"../outside/victim.txt", "backup/dir/up_evil"},
        {outside + "/private", "backup/dir/up_evdir"},
        {outside + "/victim.txt", "push/evil"},
        {outside + "/victim.txt", "share/evil"},
        {outside, "share/evdir"},
        {"file.txt", "backup/inlink"},
        {"dir", "backup/indir"},
        {"a.txt", "share/inlink"},
    };
    for (const auto& [target, name] : kLinks) {
        // Links are planted before the server starts, as a writer with other access would leave
        // them.
        ASSERT_EQ(0, symlink(target.c_str(), (base + name).c_str())) << name;
    }
    auto client = session("admin.back");
    // client works in backup mode on the admin's backup folder; normal is the same admin outside
    // backup mode, used for paths under /share.
    auto normal = session("admin");
    ASSERT_TRUE(client && normal);
    // Taken after both logins, so only the refused commands are compared, the links themselves
    // included.
    const std::string before = snapshot();
    // RCPY answers 450 here, the reply it gives a path refused before queueing, and CWD into a
    // leaving folder answers as for a missing one.
    const LineCase kRefused[] = {
        {"DELE evil", "550 Failed to delete file\r\n"},
        {"RMD evdir", "550 Failed to delete dir\r\n"},
        {"ADIR evdir", "421 Make directory v2 failed\r\n"},
        {"RNAM evil|mine.txt", "550 Failed to rename file\r\n"},
        {"SETT 0 1000*evil", "550 Access failed\r\n"},
        {"SIZE evil", "505 File not exist\r\n"},
        {"SIZE evdir/victim.txt", "505 File not exist\r\n"},
        {"SIZE dir/up_evil", "505 File not exist\r\n"},
        {"SIZT evil", "505 File not exist\r\n"},
        {"PUSH evil", "550 Push failed\r\n"},
        {"PCUT evil", "550 Push failed\r\n"},
        {"PRMF evil", "550 Remove failed\r\n"},
        {"RCPY 0*/evil", "450 Commond done!\r\n"},
        {"RCPY 0*/evdir/victim.txt", "450 Commond done!\r\n"},
        {"CWD evdir", "450 No such directory\r\n"},
        {"CWD /evdir/private", "450 No such directory\r\n"},
    };
    for (const LineCase& c : kRefused) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*client, c.line));
    }
    // These run in normal mode, where a refused CWD gives the longer 550 text.
    const LineCase kRefusedInShare[] = {
        {"SIZE /share/evil", "505 File not exist\r\n"},
        {"SIZE /share/evdir/victim.txt", "505 File not exist\r\n"},
        {"CWD /share/evdir", "550 No such directory or acccess denied.\r\n"},
    };
    for (const LineCase& c : kRefusedInShare) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*normal, c.line));
    }
    // Waits out any queued job before comparing, as in the path test.
    EXPECT_TRUE(eventually([&] { return server->jobList().pendingCount() == 0; }));
    EXPECT_EQ(before, snapshot());
    // Links that stay inside still work: 11 is the length of "backup data", 10 of "inner data" and
    // 6 of "hello\n".
    EXPECT_EQ("213 11\r\n", ask(*client, "SIZE inlink"));
    EXPECT_EQ("213 10\r\n", ask(*client, "SIZE indir/inner.txt"));
    EXPECT_TRUE(ask(*client, "CWD indir").starts_with("250 "));
    EXPECT_EQ("200 Vdir exist\r\n", ask(*client, "EDIR"));
    EXPECT_EQ("450 Vdir not exist\r\n", ask(*client, "EDIR up_evdir"));  // no hint of outside
    EXPECT_EQ("213 6\r\n", ask(*normal, "SIZE /share/inlink"));
    // A move through an inside link gives the push folder the file itself, not a copy of
    // the link (which would point elsewhere from there), and drops only the link.
    ASSERT_TRUE(ask(*client, "CWD /").starts_with("250 "));
    EXPECT_EQ("200 Push file OK\r\n", ask(*client, "PCUT inlink"));
    EXPECT_FALSE(std::filesystem::is_symlink(pushDir + "/inlink"));
    EXPECT_EQ("backup data", read(pushDir + "/inlink"));
    EXPECT_FALSE(exists(base + "backup/inlink"));
    // The link's target keeps its content and place.
    EXPECT_EQ("backup data", read(base + "backup/file.txt"));
}

// A folder the session already stands in is swapped for a link that leaves: every
// command taken in that folder fails, because the check runs on each path, not at CWD.
TEST_F(FileCommands, AFolderSwappedForALinkAfterCwdIsRefused) {
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    ASSERT_TRUE(ask(*client, "CWD dir").starts_with("250 "));
    // The real folder is moved aside and a link to outside takes its name while the session still
    // stands in /dir.
    std::filesystem::rename(base + "backup/dir", base + "backup/was_dir");
    ASSERT_EQ(0, symlink((base + "outside").c_str(), (base + "backup/dir").c_str()));
    // Taken after the swap; outside lies under base, so the snapshot covers it directly.
    const std::string before = snapshot();
    const LineCase kCases[] = {
        {"MKD new", "421 Make directory failed\r\n"},
        {"ADIR new", "421 Make directory v2 failed\r\n"},
        {"DELE victim.txt", "550 Failed to delete file\r\n"},
        {"RNAM victim.txt|mine.txt", "550 Failed to rename file\r\n"},
        {"SIZE victim.txt", "505 File not exist\r\n"},
        {"PUSH victim.txt", "550 Push failed\r\n"},
        {"EDIR", "450 Vdir not exist\r\n"},
        {"RCPY 0*/file.txt", "450 Commond done!\r\n"},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*client, c.line));
    }
    EXPECT_EQ(before, snapshot());
}

TEST_F(FileCommands, CommandsThatWriteRefuseSessionsOutsideBackupMode) {
    start();
    auto normal = session("admin");
    // Three sessions: the admin outside backup mode, a client that never logged in, and the guest
    // in backup mode.
    auto anonymous = session("");
    auto guest = session("guest.back");
    ASSERT_TRUE(normal && anonymous && guest);
    const std::string before = snapshot();
    struct Case {
        ControlClient* client;
        const char* line;
        std::string_view reply;
    };
    // MKD and ADIR answer with the backup hint while the other writing commands say "Command
    // denied!"; before login MKD, RCPY and PRMA get "500 Login first", but SETT still gives the
    // backup hint.
    const Case kCases[] = {
        {normal.get(), "MKD x", kNeedBackup},
        {normal.get(), "ADIR x", kNeedBackup},
        {normal.get(), "DELE file.txt", "550 Command denied!\r\n"},
        {normal.get(), "RMD dir", "550 Command denied!\r\n"},
        {normal.get(), "XRMD dir", "550 Command denied!\r\n"},
        {normal.get(), "RNAM file.txt|x.txt", "550 Command denied!\r\n"},
        {normal.get(), "PUSH file.txt", "550 Command denied!\r\n"},
        {normal.get(), "PCUT file.txt", "550 Command denied!\r\n"},
        {normal.get(), "PRMF file.txt", "550 Command denied!\r\n"},
        {normal.get(), "SETT 0 1000*file.txt", kLoginBackupFirst},
        {normal.get(), "RCPY 0*/file.txt", kLoginBackupFirst},
        {anonymous.get(), "SETT 0 1000*file.txt", kLoginBackupFirst},
        {anonymous.get(), "MKD x", "500 Login first\r\n"},
        {anonymous.get(), "RCPY 0*/file.txt", "500 Login first\r\n"},
        {anonymous.get(), "PRMA", "500 Login first\r\n"},
        {guest.get(), "PRMA", "450 Login first or not ready\r\n"},
        {guest.get(), "RCPY -1*", "450 Commond done!\r\n"},  // only an administrator
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*c.client, c.line));
    }
    EXPECT_EQ(before, snapshot());
}

TEST_F(FileCommands, MkdCreatesPrivateFoldersWithAnOptionalTime) {
    start("Log_Level=10\n");
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    EXPECT_EQ("257 \"/new\"\r\n", ask(*client, "MKD new"));
    struct stat st;
    ASSERT_EQ(0, stat((base + "backup/new").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // A name that already exists fails rather than being reused.
    EXPECT_EQ("421 Make directory failed\r\n", ask(*client, "MKD new"));

    // The text before the bar is a hexadecimal time for the new folder (0x5F5E1000 is 1600000000,
    // checked below), and the spaces after the bar are dropped from the name.
    EXPECT_EQ("257 \"/timed\"\r\n", ask(*client, "MKD 5F5E1000|  timed"));
    ASSERT_EQ(0, stat((base + "backup/timed").c_str(), &st));
    EXPECT_EQ(1600000000, st.st_mtime);

    ASSERT_TRUE(ask(*client, "CWD dir").starts_with("250 "));
    // After CWD dir the reply shows the path from the backup root, and a name that looks like a
    // program is accepted as a folder name.
    EXPECT_EQ("257 \"/dir/SETUP.EXE\"\r\n", ask(*client, "MKD SETUP.EXE"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "backup/dir/SETUP.EXE"));
    // At Log_Level=10 the log holds each mkd with its full path on disk.
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("FTP4 user(")) << log;
    EXPECT_NE(std::string::npos, log.find(") mkd:" + base + "backup/new\r\n")) << log;
}

TEST_F(FileCommands, AdirAddsTheFourSubfoldersToANewOrExistingFolder) {
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    // names() sorts, which is why the four subfolders are listed in this order.
    const std::vector<std::string> kFour{"__doc__", "__media__", "__other__", "__pict__"};
    EXPECT_EQ("257 \"/fresh\"\r\n", ask(*client, "ADIR fresh"));
    EXPECT_EQ(kFour, names(base + "backup/fresh"));
    // On an existing folder ADIR still answers 257, adds the four beside what is there and leaves
    // inner.txt unchanged.
    EXPECT_EQ("257 \"/dir\"\r\n", ask(*client, "ADIR dir"));
    std::vector<std::string> withFile = kFour;
    withFile.push_back("inner.txt");
    EXPECT_EQ(withFile, names(base + "backup/dir"));
    EXPECT_EQ("inner data", read(base + "backup/dir/inner.txt"));
}

TEST_F(FileCommands, DeleRemovesOnlyRegularFiles) {
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    put("backup/PROGRAM.EXE", "x");
    const LineCase kCases[] = {
        {"DELE file.txt", "250 Success delete file\r\n"},
        {"DELE file.txt", "550 Failed to delete file\r\n"},  // already gone
        {"DELE dir", "550 Failed to delete file\r\n"},
        {"DELE PROGRAM.EXE", "250 Success delete file\r\n"},  // no extension test here
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*client, c.line));
    }
    // Only the two named files went; the file inside dir is untouched.
    EXPECT_FALSE(exists(base + "backup/file.txt"));
    EXPECT_FALSE(exists(base + "backup/PROGRAM.EXE"));
    EXPECT_EQ("inner data", read(base + "backup/dir/inner.txt"));
}

TEST_F(FileCommands, RmdRemovesATreeOrOnlyAnEmptyFolder) {
    struct Case {
        const char* settings;
        std::string_view fullReply;  // RMD of a folder with content
        bool fullRemoved;
    };
    // With Disable_LoopRmdMode=1 RMD refuses a folder with content instead of removing the whole
    // tree; an empty folder goes in both modes.
    const Case kCases[] = {
        {"", "250 Success delete dir\r\n", true},
        {"Disable_LoopRmdMode=1\n", "550 Failed to delete dir\r\n", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.settings);
        // The first pass starts the server; the second restarts it with only its own settings.
        if (server) {
            restart(c.settings);
        } else {
            start(c.settings);
        }
        // The full and empty folders are made anew on each pass, after the server is up.
        std::filesystem::create_directories(base + "backup/full/a/b");
        put("backup/full/a/b/deep.txt", "deep");
        std::filesystem::create_directories(base + "backup/empty");
        auto client = session("admin.back");
        ASSERT_TRUE(client);
        EXPECT_EQ(c.fullReply, ask(*client, "RMD full"));
        EXPECT_EQ(!c.fullRemoved, exists(base + "backup/full/a/b/deep.txt"));
        EXPECT_EQ("250 Success delete dir\r\n", ask(*client, "XRMD empty"));
        EXPECT_FALSE(exists(base + "backup/empty"));
        EXPECT_EQ("550 Failed to delete dir\r\n", ask(*client, "RMD missing"));
        // lonely lies in base beside backup, so "../lonely" from the backup root points out of the
        // served folder.
        std::filesystem::create_directories(base + "lonely");  // empty, outside the folder
        EXPECT_EQ("550 Failed to delete dir\r\n", ask(*client, "RMD ../lonely"));
        EXPECT_EQ("550 Failed to delete dir\r\n", ask(*client, "RMD ..\\lonely"));
        EXPECT_TRUE(std::filesystem::is_directory(base + "lonely"));
        EXPECT_EQ("550 Failed to delete dir\r\n", ask(*client, "RMD file.txt"));
        EXPECT_EQ("backup data", read(base + "backup/file.txt"));
        // Removed here so the second pass starts from the same tree whether or not RMD took it.
        std::filesystem::remove_all(base + "backup/full");
    }
}

TEST_F(FileCommands, RnamRenamesInTheCurrentFolderAndNeverOverwrites) {
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    ASSERT_TRUE(ask(*client, "CWD dir").starts_with("250 "));
    put("backup/dir/taken.txt", "taken");
    // The new name is trimmed of spaces on both sides, as the final listing shows; a missing bar,
    // an empty new name, a name already taken and a missing source all fail with the same text.
    const LineCase kCases[] = {
        {"RNAM inner.txt|  renamed.txt ", "250 Commond OK\r\n"},
        {"RNAM renamed.txt", "550 Failed to rename file\r\n"},  // no bar
        {"RNAM renamed.txt|", "550 Failed to rename file\r\n"},
        {"RNAM renamed.txt|taken.txt", "550 Failed to rename file\r\n"},
        {"RNAM missing.txt|other.txt", "550 Failed to rename file\r\n"},
        {"RNAM renamed.txt|NEW.BAT", "250 Commond OK\r\n"},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*client, c.line));
    }
    EXPECT_EQ((std::vector<std::string>{"NEW.BAT", "taken.txt"}), names(base + "backup/dir"));
    EXPECT_EQ("inner data", read(base + "backup/dir/NEW.BAT"));
    EXPECT_EQ("taken", read(base + "backup/dir/taken.txt"));
}

TEST_F(FileCommands, SizeSiztAndSettReportAndSetFileFacts) {
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    const std::string file = base + "backup/dir/inner.txt";
    // Before CWD, SETT with a slash in the name fails, so SETT takes a bare name in the current
    // folder.
    EXPECT_EQ("502 Bad filename[3]\r\n", ask(*client, "SETT 0 1600000000*dir/inner.txt"));
    ASSERT_TRUE(ask(*client, "CWD dir").starts_with("250 "));
    // SETT takes two numbers, a star and a name: the second number became the modification time,
    // and "0 0" left it at 1600000000, as the stat below shows. The digits in brackets tell the
    // parse failures apart.
    const LineCase kCases[] = {
        {"SETT 0 1600000000*  inner.txt", "200 0 1600000000\r\n"},
        {"SETT 0 0*inner.txt", "200 0 0\r\n"},  // nothing to change
        {"SETT 1 2*missing.txt", "550 Access failed\r\n"},
        {"SETT x*inner.txt", "505 Bad filetime[2]\r\n"},
        {"SETT 1*inner.txt", "505 Bad filetime[2]\r\n"},
        {"SETT 1 2*  ", "502 Bad filename[1]\r\n"},
        {"SETT 1 2 inner.txt", "502 Bad filename\r\n"},
        {"SIZE inner.txt", "213 10\r\n"},
        {"SIZE ./inner.txt", "213 10\r\n"},
        {"SIZE /file.txt", "213 11\r\n"},  // from the backup root
        {"SIZE \\dir\\inner.txt", "213 10\r\n"},
        {"SIZE /dir", "505 File not exist\r\n"},
        {"SIZE missing.txt", "505 File not exist\r\n"},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*client, c.line));
    }
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(1600000000, st.st_mtime);
    // SIZT answers with size, change time and modification time.
    EXPECT_EQ("201 10 " + std::to_string(st.st_ctime) + " 1600000000\r\n",
              ask(*client, "SIZT inner.txt"));

    auto normal = session("admin");
    ASSERT_TRUE(normal);
    EXPECT_EQ("213 6\r\n", ask(*normal, "SIZE /share/a.txt"));
    EXPECT_EQ("505 File not exist\r\n", ask(*normal, "SIZE a.txt"));  // the root holds folders
    // A climb out of /share in normal mode is refused by name with 502, not answered as a missing
    // file.
    EXPECT_EQ("502 Bad filename\r\n", ask(*normal, "SIZE /share/../outside/victim.txt"));
}

TEST_F(FileCommands, EdirTellsWhetherTheFolderExists) {
    start();
    auto backup = session("admin.back");
    auto normal = session("admin");
    ASSERT_TRUE(backup && normal);
    std::filesystem::create_directories(base + "backup/dir/sub");
    std::filesystem::create_directories(base + "share/films");
    struct Case {
        ControlClient* client;
        const char* line;
        std::string_view reply;
    };
    // In backup mode a name is looked up under the current folder and a file or a missing name
    // answers 450; in normal mode the argument is ignored and the current folder itself is tested.
    const Case kCases[] = {
        {backup.get(), "EDIR nothing", "200 Vdir exist\r\n"},  // the root always exists
        {backup.get(), "CWD dir", "250 \"/dir\" is current working directory.\r\n"},
        {backup.get(), "EDIR", "200 Vdir exist\r\n"},
        {backup.get(), "EDIR sub", "200 Vdir exist\r\n"},
        {backup.get(), "EDIR nothing", "450 Vdir not exist\r\n"},
        {backup.get(), "EDIR inner.txt", "450 Vdir not exist\r\n"},
        {backup.get(), "EDIR ../../outside", "200 Vdir exist\r\n"},  // dropped: asks for "/dir"
        {normal.get(), "CWD share", "250 \"/share\" is current working directory.\r\n"},
        {normal.get(), "EDIR", "200 Vdir exist\r\n"},
        {normal.get(), "EDIR anything", "200 Vdir exist\r\n"},  // not used in normal mode
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*c.client, c.line));
    }
    ASSERT_EQ("250 \"/share/films\" is current working directory.\r\n", ask(*normal, "CWD films"));
    // The folder the session stands in is removed from under it, so EDIR now reports it missing.
    std::filesystem::remove_all(base + "share/films");
    EXPECT_EQ("450 Vdir not exist\r\n", ask(*normal, "EDIR"));
}

TEST_F(FileCommands, ProtectedCommandsEndTheSessionWithoutAVerifiedToken) {
    start("Cmd_Protect=3\n");
    const std::string before = snapshot();
    for (const char* line :
         {"MKD x", "ADIR x", "DELE file.txt", "RMD dir", "XRMD dir", "RCPY 0*/file.txt"}) {
        SCOPED_TRACE(line);
        auto client = session("admin.back");
        ASSERT_TRUE(client);
        EXPECT_EQ("550 Command verify failed -3\r\n", ask(*client, line));
        std::string rest;
        EXPECT_TRUE(client->waitClosed(&rest));
    }
    // None of the refused commands changed the disk.
    EXPECT_EQ(before, snapshot());
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    EXPECT_EQ("250 Commond OK\r\n", ask(*client, "RNAM file.txt|renamed.txt"));  // not protected
}

TEST_F(FileCommands, PushCopiesPcutMovesPrmfAndPrmaRemove) {
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    put("push/old.txt", "older push");
    put("backup/move.txt", "to be moved");
    // PUSH copies and a second PUSH replaces the pushed copy; PCUT moves, so a second PCUT finds
    // no source; PRMF removes a file from the push folder, here one put there beforehand.
    const LineCase kCases[] = {
        {"PUSH file.txt", "200 Push file OK\r\n"},
        {"PUSH file.txt", "200 Push file OK\r\n"},  // the pushed copy gives way
        {"PUSH missing.txt", "550 Push failed\r\n"},
        {"PUSH dir", "550 Push failed\r\n"},
        {"PCUT move.txt", "200 Push file OK\r\n"},
        {"PCUT move.txt", "550 Push failed\r\n"},
        {"PRMF old.txt", "200 Done\r\n"},
        {"PRMF old.txt", "550 Remove failed\r\n"},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, ask(*client, c.line));
    }
    EXPECT_EQ("backup data", read(base + "backup/file.txt"));
    EXPECT_EQ("backup data", read(pushDir + "/file.txt"));
    EXPECT_FALSE(exists(base + "backup/move.txt"));
    EXPECT_EQ("to be moved", read(pushDir + "/move.txt"));
    // old.txt is gone and only the two pushed files remain.
    EXPECT_EQ((std::vector<std::string>{"file.txt", "move.txt"}), names(pushDir));

    std::filesystem::create_directories(pushDir + "/deep/er");
    put("push/deep/er/x", "x");
    // PRMA empties the push folder, nested folders included, but keeps the folder itself and the
    // backup source.
    EXPECT_EQ("200 Clean shares done\r\n", ask(*client, "PRMA"));
    EXPECT_TRUE(std::filesystem::is_directory(pushDir));
    EXPECT_TRUE(names(pushDir).empty());
    EXPECT_EQ("backup data", read(base + "backup/file.txt"));
}

TEST_F(FileCommands, PushKeepsAnExistingFileWhenAskedTo) {
    // With Push_CheckExist=1 a file already in the push folder blocks both PUSH and PCUT, and
    // neither side changes.
    start("Push_CheckExist=1\n");
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    put("push/file.txt", "already pushed");
    EXPECT_EQ("550 Push failed\r\n", ask(*client, "PUSH file.txt"));
    EXPECT_EQ("550 Push failed\r\n", ask(*client, "PCUT file.txt"));
    EXPECT_EQ("already pushed", read(pushDir + "/file.txt"));
    EXPECT_EQ("backup data", read(base + "backup/file.txt"));
}

TEST_F(FileCommands, PcutAcrossFileSystemsCopiesBeforeItRemovesTheSource) {
    if (!usePushFolderOnOtherFileSystem()) {
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    }
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    // Three times 524288 plus 5 bytes, so the content does not end on a 524288-byte boundary and a
    // copy that lost its short tail would not match.
    const std::string content = pattern(3 * 524288 + 5);
    put("backup/big.bin", content);
    EXPECT_EQ("200 Push file OK\r\n", ask(*client, "PCUT big.bin"));
    EXPECT_FALSE(exists(base + "backup/big.bin"));
    EXPECT_TRUE(content == read(pushDir + "/big.bin"));
    EXPECT_EQ((std::vector<std::string>{"big.bin"}), names(pushDir));  // no partial file
}

// Whenever the service stops, a move between file systems has either finished or not
// begun: one whole file, and no partial one.
TEST_F(FileCommands, StopDuringACrossFileSystemMoveLosesNothing) {
    if (!usePushFolderOnOtherFileSystem()) {
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    }
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    // 96 MiB, large enough that the copy is still running when the stop arrives.
    const std::string content = pattern(96u << 20);
    put("backup/huge.bin", content);
    // send does not wait for the reply, so the stop can come while PCUT is working.
    ASSERT_TRUE(client->send("PCUT huge.bin\r\n"));
    // The copy has begun once its partial file shows in the push folder.
    EXPECT_TRUE(eventually([&] { return !names(pushDir).empty(); }));
    const uint64_t began = monotonicMs();
    (void)server->stop();
    server.reset();
    // The stop must not wait for the whole copy; the bound comes from
    // test_support::promptWithinMs.
    EXPECT_LT(monotonicMs() - began, test_support::promptWithinMs(5000));
    // The source decides which outcome to check: gone means the move finished and the push folder
    // holds one whole file; still there means no file, whole or partial, may remain.
    const bool moved = !exists(base + "backup/huge.bin");
    if (moved) {
        EXPECT_TRUE(content == read(pushDir + "/huge.bin"));
        EXPECT_EQ((std::vector<std::string>{"huge.bin"}), names(pushDir));
    } else {
        EXPECT_TRUE(content == read(base + "backup/huge.bin"));
        EXPECT_TRUE(names(pushDir).empty());
    }
}

TEST_F(FileCommands, RcpyQueuesJobsThatTheDiskWorkerCompletes) {
    start();
    auto client = session("admin.back");
    ASSERT_TRUE(client);
    std::filesystem::create_directories(base + "backup/src");
    const std::string content = pattern(1 << 20);
    put("backup/src/data.bin", content);
    put("backup/dir/clip [junk].mkv", "clip");
    ASSERT_TRUE(ask(*client, "CWD dir").starts_with("250 "));
    // Lines run from /dir: a path after the star starts with a slash and is taken from the backup
    // root, and a trailing slash after a file is accepted. A 450 reply refuses the line before
    // queueing: an unlisted first number, a missing star, a path without its leading slash, a bare
    // slash or a 129-character text; "RCPY 0" with nothing more is a bad parameter.
    const LineCase kCases[] = {
        {"RCPY 0*/src", "200 Commond done!\r\n"},  // a folder: the job fails, leaving nothing
        {"RCPY 0*/src/data.bin/", "200 Commond done!\r\n"},
        {"RCPY 5*[junk]", "200 Commond done!\r\n"},
        {"RCPY 4*", "200 Commond done!\r\n"},
        {"RCPY 6*/src/data.bin", "450 Commond done!\r\n"},
        {"RCPY 0/src/data.bin", "450 Commond done!\r\n"},
        {"RCPY 0*src/data.bin", "450 Commond done!\r\n"},
        {"RCPY 0*/", "450 Commond done!\r\n"},
        {"RCPY 5*" + std::string(129, 'j'), "450 Commond done!\r\n"},
        {"RCPY 0", "502 Bad parameter\r\n"},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        EXPECT_EQ(c.reply, ask(*client, c.line));
    }
    // The jobs run in the background, so the test waits for the renamed clip, here with 10000 as
    // the limit; the copy of data.bin lands in the current folder and its source stays.
    ASSERT_TRUE(eventually([&] { return exists(base + "backup/dir/clip.mkv"); }, 10000));
    EXPECT_TRUE(content == read(base + "backup/dir/data.bin"));
    // The bracketed text and the space before it are gone from the clip's name, and the old name
    // no longer exists.
    EXPECT_EQ((std::vector<std::string>{"clip.mkv", "data.bin", "inner.txt"}),
              names(base + "backup/dir"));
    EXPECT_TRUE(content == read(base + "backup/src/data.bin"));
    EXPECT_EQ("200 Commond done!\r\n", ask(*client, "RCPY -1*"));  // an administrator
}

}  // namespace
