// KILL from an administrator's second session while the first one transfers: the
// transfer ends, the slot is released, and files are left as the transfer left them.
#include <gtest/gtest.h>

#include <string>

#include "base/ZK_Fd.h"
#include "base/socket_ops.h"
#include "ftpdata/transfer_fixture.h"

namespace {

using transfer_test::ControlClient;
using transfer_test::patternBytes;

class AdminKill : public transfer_test::TransferServer {
protected:
    // The IPv4 slot whose session thread is running a transfer order; -1 when none.
    int transferringSlot() {
        for (int slot = 0; slot < kFtpSlots; ++slot) {
            const FtpSession& session = server->sessionTable(kFamilyIpv4)[slot];
            const uint32_t work = session.work.load();
            if (session.in_use.load() && (work == WORK_DOWNLOAD || work == WORK_UPLOAD)) {
                return slot;
            }
        }
        return -1;
    }
    // Kills the transferring slot from `admin` and waits for its release.
    void killTransfer(ControlClient& admin) {
        int slot = -1;
        ASSERT_TRUE(
            transfer_test::eventually([&] { return (slot = transferringSlot()) >= 0; }, 5000));
        // The session list marks the order pending while it runs.
        const std::string list = admin.command("FSLS\r\n");
        EXPECT_NE(
            std::string::npos,
            list.find("200-Ipv4(" + std::to_string(slot) + ":" +
                      std::to_string(server->sessionTable(kFamilyIpv4)[slot].serial) + ") N P - N"))
            << list;
        const std::string line = "KILL " + std::to_string(slot) + " 0\r\n";
        EXPECT_EQ("200 Command OK [Yes]\r\n", admin.command(line));
        EXPECT_TRUE(transfer_test::eventually([&] { return slotsInUse(kFamilyIpv4) == 1; }, 10000));
        EXPECT_EQ(-1, transferringSlot());
        EXPECT_EQ("200 Command OK [No]\r\n", admin.command(line));
    }
};

TEST_F(AdminKill, DownloadThroughASlowReaderEndsAndLeavesTheFile) {
    startWith();
    const std::string bytes = patternBytes(16 * 1048576);
    putFile("share/big.bin", bytes);
    ControlClient admin;
    login(admin);
    ControlClient client;
    login(client);
    DataLink link;
    ASSERT_TRUE(prepare(client, Mode::kPasv, &link));
    EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n",
              client.command("RETR /share/big.bin\r\n"));
    // Read a little, then nothing: the server is stuck in a send when the kill comes.
    ASSERT_EQ(1024u, readExactly(link.socket(), 1024).size());
    killTransfer(admin);
    EXPECT_LT(readAll(link.socket()).size(), bytes.size());
    EXPECT_TRUE(fileBytes("share/big.bin") == bytes);
    EXPECT_TRUE(admin.command("NOOP\r\n").starts_with("200 "));
}

TEST_F(AdminKill, UploadKilledMidWayKeepsWhatArrived) {
    startWith();
    const int64_t receivedBefore = server->bytesReceived.get();
    ControlClient admin;
    login(admin);
    ControlClient client;
    login(client, "user.back");
    DataLink link;
    ASSERT_TRUE(prepare(client, Mode::kPasv, &link));
    EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n", client.command("STOR part.bin\r\n"));
    const std::string part = patternBytes(1048576);
    ASSERT_TRUE(sendAll(link.socket(), part.data(), part.size(), 10, nullptr));
    // The data connection stays open: the upload waits for more when it is killed.
    ASSERT_TRUE(transfer_test::eventually(
        [&] { return server->bytesReceived.get() - receivedBefore >= 65536; }, 5000));
    killTransfer(admin);
    const std::string stored = fileBytes("backup/part.bin");
    EXPECT_EQ(server->bytesReceived.get() - receivedBefore, static_cast<int64_t>(stored.size()));
    EXPECT_GT(stored.size(), 0u);
    EXPECT_TRUE(stored == part.substr(0, stored.size()));
}

}  // namespace
