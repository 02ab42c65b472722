/*
 * Tests of the report file the server writes at start, and of its status line, snapshot files and
 * process statistics parser. SetUp makes a temporary base directory with config, music and films
 * folders. start() then writes set.ini, myshare.txt and myaccount.ini under config and starts the
 * server, so it must run after SetUp and once per server. The tests read config/report.txt and
 * check which texts appear or are absent, that neither password appears, and that the file mode is
 * 0600. TearDown stops any server still held and removes the directory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process_stats.h"
#include "core/ZK_DovraFtpSvr.h"
#include "support/test_support.h"

namespace {

using test_support::freePort;
using test_support::readFileText;

// Distinctive texts, so that any copy of them in a report or snapshot is found by a plain search.
constexpr const char* kAdminPassword = "Adm1n-secret-pw";
constexpr const char* kGuestPassword = "guest-secret-pw";

class ServerReport : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-report-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base = std::string(pattern) + "/";
        for (const char* dir : {"config", "music", "films"}) {
            ASSERT_EQ(0, mkdir((base + dir).c_str(), 0755));
        }
    }
    void TearDown() override {
        // The pointer may already be null when a test stopped and reset the server itself, so stop
        // is only called on a live one.
        if (server) (void)server->stop();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }

    // `header` opens set.ini, so that its letter case can vary; the ports are added.
    void start(const std::string& header, const std::string& settings, const std::string& shares,
               const std::string& accounts) {
        // Both families and log level 1 are enabled before the case's own settings. Every port is
        // one freePort just found free, so tests never collide with each other or with a running
        // service.
        std::ofstream(base + "config/set.ini")
            << header << "\nIpv4_Enable=1\nIpv6_Enable=1\nLog_Level=1\n"
            << settings << "Port_Service=" << freePort(false)
            << "\nPort_Serviceipv6=" << freePort(true)
            << "\nPort_FixDataConnect=" << freePort(false)
            << "\nPort_FixDataConnectIPV6=" << freePort(true)
            << "\nHttp_serviceport=" << freePort(false) << "\n";
        std::ofstream(base + "config/myshare.txt") << shares;
        std::ofstream(base + "config/myaccount.ini") << accounts;
        server = std::make_unique<ZK_DovraFtpSvr>(base);
        int errorCode = 0;
        // On failure the server's lastError text is printed with the assertion.
        ASSERT_TRUE(server->start(&errorCode)) << server->lastError();
    }

    std::string reportPath() const { return base + "config/report.txt"; }

    std::string base;
    std::unique_ptr<ZK_DovraFtpSvr> server;
};

// The report lines of the first case expect exactly these values: admin at level 9 with upload,
// and guest at level 1 with a speed limit of 300000 and no upload.
std::string standardAccounts() {
    return std::string("[User_admin]\nActive_Mode=1\nUser_Name=boss\nPass_Word=") + kAdminPassword +
           "\nAccess_Level=9\nAccess_upload=1\n" +
           "[User_guest]\nActive_Mode=1\nUser_Name=visitor\nPass_Word=" + kGuestPassword +
           "\nAccess_Level=1\nAccess_speedlimit=300000\n";
}

// Gives 0 when stat fails, so a missing file fails a 0600 check instead of passing it. Only the
// permission bits are kept.
uint32_t permissionsOf(const std::string& path) {
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

}  // namespace

// What the three configuration files hold shows up in the report written at start; the
// passwords never do, and only the owner may read the file.
TEST_F(ServerReport, ReportAtStartListsConfigurationAccountsAndFoldersButNoPassword) {
    struct Case {
        const char* name;
        std::string header;
        std::string settings;
        std::string shares;  // "@" stands for the base directory
        std::string accounts;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // In the quirky case the line starting with ';' is ignored. "code_sign=  777" is read as 777,
    // and the later Code_Sign=888 is not, so the first occurrence wins. "Code_Shake =5", with a
    // blank before '=', leaves the shake code at 0. Lower-case section and key names and indented
    // keys are accepted. "3:4*films" is reported as [3:4], while "1*music" becomes [1:0].
    const std::vector<Case> cases = {
        {"two accounts and two folders",
         "[DovraSvrSet]",
         "Code_Sign=4242\nCode_Shake=99\n",
         "1*music*@music\n3:4*films*@films\n",
         standardAccounts(),
         {"Dovra server report [version: 3.80 release:1 build:1025]\r\n------------------\r\n"
          "        Config\r\n",
          "Shake code:99 sign code:4242  Ftp raw text login:",
          "Account admin : download:9 upload:1 speedlimit:0 backmode:No name:boss\r\n",
          "Account guest : download:1 upload:0 speedlimit:300000 backmode:No name:visitor\r\n",
          "        Ftp folders\r\nMap dir [1:0]: music | @music/\r\nMap dir [3:4]: films | "
          "@films/\r\n",
          "Config path:@\r\n", "End of report\r\n********\r\nCRC="},
         {"Warning: no ftp folders found", "Info: File map by everyone"}},
        {"no folders and notices",
         "[DovraSvrSet]",
         "Longtimemap_Alluser=1\nPortMode_Disable=1\nInternethttp_Disable=1\n",
         "",
         standardAccounts(),
         {"        Ftp folders\r\nWarning: no ftp folders found\r\nConfig path:",
          "Warning: Port connect mode is disabled\r\n", "Info: File map by everyone is enabled\r\n",
          "Warning: internet http is disabled\r\n"},
         {"Map dir ["}},
        {"quirky INI forms",
         "[dovrasvrset]",
         ";Code_Sign=1\ncode_sign=  777\nCode_Sign=888\nCode_Shake =5\n",
         "2*music*@music\n",
         std::string("[user_admin]\n  Active_Mode=1\n  user_name=chief\nPass_Word=") +
             kAdminPassword + "\nAccess_Level=7\n",
         {"Shake code:0 sign code:777  ", "name:chief\r\n", "Map dir [2:0]: music | @music/\r\n"},
         {"sign code:888", "sign code:1 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces every '@' with the base path, for example "@music" into "<base>music". The
        // search resumes after the inserted text, so characters of the base are never rescanned.
        auto withBase = [&](std::string text) {
            for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
                text.replace(at, 1, base);
                at += base.size();
            }
            return text;
        };
        // The share list gets the real base before it is written. Present texts are substituted
        // before searching; absent texts are searched as written.
        start(c.header, c.settings, withBase(c.shares), c.accounts);
        const std::string report = readFileText(reportPath());
        for (const std::string& text : c.present) {
            EXPECT_NE(std::string::npos, report.find(withBase(text))) << text << "\n" << report;
        }
        for (const std::string& text : c.absent) {
            EXPECT_EQ(std::string::npos, report.find(text)) << text;
        }
        EXPECT_EQ(std::string::npos, report.find(kAdminPassword));
        EXPECT_EQ(std::string::npos, report.find(kGuestPassword));
        // Each case's report, freshly written at start, must be readable by its owner only.
        EXPECT_EQ(0600u, permissionsOf(reportPath()));
        (void)server->stop();
        server.reset();
    }
}

TEST_F(ServerReport, ReportDisableWritesNoReportAndAnOldReportBecomesOwnerOnly) {
    // With Report_Disable=1 the start succeeds but no report file exists at all.
    start("[DovraSvrSet]", "Report_Disable=1\n", "", standardAccounts());
    EXPECT_FALSE(std::filesystem::exists(reportPath()));
    (void)server->stop();
    server.reset();

    // A report left readable by everyone is made owner-only when it is written again.
    std::ofstream(reportPath()) << "old";
    // The old file is first made readable by everyone, so a later mode of 0600 proves the rewrite
    // narrowed it.
    ASSERT_EQ(0, chmod(reportPath().c_str(), 0644));
    start("[DovraSvrSet]", "", "", standardAccounts());
    EXPECT_EQ(0600u, permissionsOf(reportPath()));
    // Position 0 shows the old "old" text was replaced, not appended to.
    EXPECT_EQ(0u, readFileText(reportPath()).find("Dovra server report"));
}

TEST_F(ServerReport, ReportListsTheFirst120FoldersOnly) {
    std::string shares;
    // 130 folders are shared, indices 0 to 129. f119 is the 120th and must be listed; f120, the
    // 121st, must not.
    for (int i = 0; i < 130; ++i) {
        const std::string dir = base + "d" + std::to_string(i);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        shares += "1*f" + std::to_string(i) + "*" + dir + "\n";
    }
    start("[DovraSvrSet]", "", shares, standardAccounts());
    const std::string report = readFileText(reportPath());
    EXPECT_NE(std::string::npos, report.find("Map dir [1:0]: f119 | "));
    EXPECT_EQ(std::string::npos, report.find("Map dir [1:0]: f120 | "));
}

TEST_F(ServerReport, StatusLineFitsAndSnapshotsAreOwnerOnlyWithDistinctNames) {
    start("[DovraSvrSet]", "Iprecord_Enable=1\nCode_Sign=4242\nUser_Max=20\n",
          "1*music*" + base + "music\n", standardAccounts());
    // The buffer is kServerStatusBytes long; the returned length must stay below its size minus
    // one.
    char line[kServerStatusBytes];
    const int length = server->statusLine(line, sizeof(line));
    ASSERT_GT(length, 0);
    ASSERT_LT(length, static_cast<int>(kServerStatusBytes) - 1);
    const std::string status(line, static_cast<size_t>(length));
    // The "(20)" in the expected prefix comes from User_Max=20 in the settings above.
    EXPECT_EQ(0u, status.find("200 3.80(x)[1025 -] ftp session 0:0(20)_0:0, http session 0:0 "
                              "(45),fw:1[0:0]:"))
        << status;
    EXPECT_NE(std::string::npos, status.find(" ShareDir:1 "));
    // The first CRLF lies at the very end, so the status is one line ending in CRLF.
    EXPECT_EQ(status.size() - 2, status.find("\r\n"));

    ASSERT_TRUE(server->writeSnapshot());
    // Two snapshots written back to back must land in two distinct files; the count below checks
    // that.
    ASSERT_TRUE(server->writeSnapshot());
    std::vector<std::string> snapshots;
    for (const auto& entry : std::filesystem::directory_iterator(base + "config")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("Snap_")) snapshots.push_back(entry.path().string());
    }
    ASSERT_EQ(2u, snapshots.size());
    for (const std::string& path : snapshots) {
        SCOPED_TRACE(path);
        EXPECT_EQ(0600u, permissionsOf(path));
        const std::string text = readFileText(path);
        EXPECT_NE(std::string::npos, text.find("200 3.80(x)[1025 -] ftp session"));
        EXPECT_EQ(std::string::npos, text.find(kAdminPassword));
        const std::string name = std::filesystem::path(path).filename().string();
        // Snapshot names must hold no blanks, colons, hyphens, bars or percent signs.
        EXPECT_EQ(std::string::npos, name.find_first_of(" :-|%"));
    }
}

TEST(ProcessStats, ParsesTheStatFieldsAfterTheCommandName) {
    // Field 2 may hold blanks and parentheses; fields 23 and 24 follow its last ')'.
    std::string text = "123 (a (b) c) S";
    // Fields 4 to 22 hold their own numbers. That places 987654321 in field 23 (virtual size) and
    // 4321 in field 24 (resident pages); the trailing 99 and 100 must be ignored.
    for (int field = 4; field <= 22; ++field) text += " " + std::to_string(field);
    text += " 987654321 4321 99 100\n";
    int64_t vsize = 0;
    int64_t pages = 0;
    ASSERT_TRUE(parseProcessStat(text.c_str(), &vsize, &pages));
    EXPECT_EQ(987654321, vsize);
    EXPECT_EQ(4321, pages);
    // Too few fields after the name, or no parenthesis at all, make the parse fail.
    EXPECT_FALSE(parseProcessStat("123 (x) S 1 2 3", &vsize, &pages));
    EXPECT_FALSE(parseProcessStat("no parenthesis", &vsize, &pages));

    ProcessStats stats;
    // Reads the running test process itself, so both sizes must be positive.
    ASSERT_TRUE(processStats(&stats));
    EXPECT_GT(stats.virtualBytes, 0);
    EXPECT_GT(stats.residentBytes, 0);
}
