/*
 * Checks that the map commands stay usable after the HTTP map service has been stopped under a
 * live FTP session. SetUp creates a share holding one file and a single admin account, then starts
 * the server with the IPv4 service only, Removemap_OnQuit and a free HTTP port. The test logs in,
 * maps the file while the service is still running, stops the service, and then sends each map
 * command and finally QUIT, expecting a refusal or a harmless answer from each.
 */
#include "ftp/map_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ftp_test_support.h"

namespace {

using ftp_test::ControlClient;

// The same password is written into the account file and sent by `admin()`.
constexpr const char* kPassword = "maps-pw";

// A running server whose HTTP service can be stopped under its FTP sessions: the map
// commands must then refuse instead of reaching a table that is gone.
class MapCommands : public ftp_test::FtpServerTest {
protected:
    void SetUp() override {
        FtpServerTest::SetUp();
        ASSERT_EQ(0, mkdir((base + "share").c_str(), 0755));
        writeFile("share/a.mp4", "video");
        writeFile("config/myshare.txt", "0*share*" + base + "share\n");
        writeFile("config/myaccount.ini",
                  std::string("[User_admin]\nActive_Mode=1\nUser_Name=admin\nPass_Word=") +
                      kPassword + "\nAccess_Level=9\n");
        // Removemap_OnQuit=1 makes QUIT deal with the session's maps, which is what the last case
        // in the test exercises.
        startServer("Ipv4_Enable=1\nIpv6_Enable=0\nRemovemap_OnQuit=1\nHttp_serviceport=" +
                    std::to_string(test_support::freePort(false)) + "\n");
    }

    // Returns nullptr at the first unexpected reply, so the caller's ASSERT_NE stops the test
    // before any map command is sent.
    std::unique_ptr<ControlClient> admin() {
        auto client = std::make_unique<ControlClient>();
        if (!open(*client).starts_with("220 ")) return nullptr;
        if (!client->command("USER admin\r\n").starts_with("331 ")) return nullptr;
        if (!client->command(std::string("PASS ") + kPassword + "\r\n").starts_with("230 ")) {
            return nullptr;
        }
        return client;
    }
};

TEST_F(MapCommands, RefuseWhileTheHttpServiceIsStopped) {
    auto client = admin();
    ASSERT_NE(nullptr, client);
    // This mapping succeeds while the service is running, so the session holds a map that the
    // table drops once the service stops.
    ASSERT_TRUE(client->command("MAPF /share/a.mp4\r\n").starts_with("200 "));
    server->httpService().stop();
    struct Case {
        const char* line;
        const char* want;
    };
    // The expected answer differs from command to command: RMAP with no argument gets 500, with an
    // argument it gets 200 with a count of 0, and GLMP ends at once with "500 End".
    const Case kCases[] = {
        {"MAPF /share/a.mp4", "550 Http map service not ready!\r\n"},
        {"MAPX /share/a.mp4", "550 Http map service not ready!\r\n"},
        {"LMPF /share/a.mp4", "550 Http map service not ready!\r\n"},
        {"UMAP *", "550 Http map service not ready!\r\n"},
        {"RMAP", "500 Http map not ready\r\n"},
        {"RMAP 1/fx_2_3.mp4", "200 Command done(0)\r\n"},
        {"GLMP 0", "500 End\r\n"},
        // The session's last map is gone with the table; QUIT must not trip over it.
        {"QUIT", "200 Command OK\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.want, client->command(std::string(c.line) + "\r\n"));
    }
}

}  // namespace
