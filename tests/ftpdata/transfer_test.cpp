/*
 * Drives the FTP data path end to end against a server started per test by the TransferServer
 * fixture. Each test places files under the base folder, logs a ControlClient in and runs
 * downloads or uploads over passive or active data links. Results are checked on three sides at
 * once: the reply lines on the control connection, the exact bytes that cross the data link or
 * land on disk, and the server's counters for bytes sent, bytes received, disk write errors and
 * slots in use. Downloads read from the share folder. Uploads write to the backup folder and need
 * a login name ending in .back. Most tests walk a table of cases, each under its own SCOPED_TRACE
 * label.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/ZK_Fd.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "ftpdata/transfer_fixture.h"

namespace {

using transfer_test::ControlClient;
using transfer_test::patternBytes;

// 3 MiB plus 17 bytes, so the total is not a round multiple of one MiB.
constexpr size_t kBigBytes = 3 * 1048576 + 17;

// Adds to the shared transfer fixture a wait for the IPv4 slot count to reach zero. Tests call it
// after a client leaves, because the release is not immediate when the connections close.
class Transfers : public transfer_test::TransferServer {
protected:
    // Waits until the server has let go of every IPv4 slot.
    bool slotsReleased() {
        // Polls through transfer_test::eventually with a limit of 10000. False means a slot was
        // still held when the limit ran out.
        return transfer_test::eventually([&] { return slotsInUse(kFamilyIpv4) == 0; }, 10000);
    }
};

// Runs one download per data mode, each over a fresh control session that has changed into the
// share folder. The file name holds a space and a non-ASCII character, and it must reach the file
// exactly as given.
TEST_F(Transfers, DownloadIsByteExactInEveryModeAndCounted) {
    startWith();
    const std::string bytes = patternBytes(kBigBytes);
    putFile("share/big file é.bin", bytes);
    struct Case {
        const char* label;
        Mode mode;
        const char* start;
    };
    // The expected 150 line differs only by direction: "connect 1" for the passive modes and
    // "connect 0" for PORT and EPRT.
    const Case kCases[] = {
        {"PASV", Mode::kPasv, "150 start pasv or fixed connect 1 [Clear]\r\n"},
        {"EPSV", Mode::kEpsv, "150 start pasv or fixed connect 1 [Clear]\r\n"},
        {"PORT", Mode::kPort, "150 start port connect 0 [Clear]\r\n"},
        {"EPRT", Mode::kEprt, "150 start port connect 0 [Clear]\r\n"},
    };
    // bytesSent keeps growing for the whole life of the server. Each case therefore checks the
    // growth against a running baseline, which is moved on after every download.
    int64_t sentBefore = server->bytesSent.get();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ControlClient client;
        login(client);
        ASSERT_EQ("250 \"/share\" is current working directory.\r\n",
                  client.command("CWD share\r\n"));
        const Transfer got = retrieve(client, c.mode, "big file é.bin");
        EXPECT_EQ(c.start, got.start);
        EXPECT_EQ(bytes.size(), got.bytes.size());
        // Using EXPECT_TRUE on == keeps a mismatch from printing both multi-MiB strings.
        EXPECT_TRUE(got.bytes == bytes);
        EXPECT_EQ("226 Transfer done\r\n", got.result);
        EXPECT_EQ(sentBefore + static_cast<int64_t>(bytes.size()), server->bytesSent.get());
        sentBefore = server->bytesSent.get();
    }
}

// A REST offset applies to the single RETR that follows it. The next download without REST gets
// the whole file again.
TEST_F(Transfers, RestartOffsetAppliesToTheNextDownloadOnly) {
    startWith();
    const std::string bytes = patternBytes(3000);
    putFile("share/three.bin", bytes);
    ControlClient client;
    login(client);
    // The link is prepared before REST is sent. The retrieve that takes this link then finds both
    // a ready data connection and the pending offset.
    DataLink link;
    ASSERT_TRUE(prepare(client, Mode::kPasv, &link));
    EXPECT_EQ("350 Reset at 1000\r\n", client.command("REST 1000\r\n"));
    Transfer got = retrieve(client, link, "RETR /share/three.bin\r\n");
    // An offset of 1000 into 3000 bytes leaves bytes 1000 to 2999, which is 2000 bytes.
    EXPECT_TRUE(got.bytes == bytes.substr(1000));
    EXPECT_EQ("226 Transfer done\r\n", got.result);
    got = retrieve(client, Mode::kEpsv, "/share/three.bin");
    EXPECT_TRUE(got.bytes == bytes);
    // An offset beyond the end sends nothing and still succeeds.
    ASSERT_TRUE(prepare(client, Mode::kPasv, &link));
    // The reply echoes 5000 unchanged, even though it lies past the 3000-byte end.
    EXPECT_EQ("350 Reset at 5000\r\n", client.command("REST 5000\r\n"));
    got = retrieve(client, link, "RETR /share/three.bin\r\n");
    EXPECT_EQ("", got.bytes);
    EXPECT_EQ("226 Transfer done\r\n", got.result);
}

TEST_F(Transfers, EmptyFileOpensTheConnectionAndSendsNothing) {
    startWith();
    putFile("share/empty", "");
    ControlClient client;
    login(client);
    const Transfer got = retrieve(client, Mode::kPasv, "/share/empty");
    EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n", got.start);
    EXPECT_EQ("", got.bytes);
    EXPECT_EQ("226 Transfer done\r\n", got.result);
}

// Every refused name gets a fresh session with a passive link already open. The refusal therefore
// comes from the name check and not from a missing data connection.
TEST_F(Transfers, DownloadRefusalsNeverLeaveTheShare) {
    startWith();
    // Placed in the base folder, one level above share, so an escape would find a real file to
    // read.
    putFile("secret.txt", "outside the share");
    ASSERT_EQ(0, mkdir((base + "share/dir").c_str(), 0755));
    struct Case {
        const char* label;
        const char* name;
        const char* reply;
    };
    // Names that climb out with "..", using either kind of slash, get 502. Names that simply lead
    // nowhere get 505: a missing file, a folder, the root, "*", an unknown folder, and a
    // percent-encoded slash, which is taken literally.
    const Case kCases[] = {
        {"missing file", "/share/none.bin", "505 File not exist\r\n"},
        {"a folder", "/share/dir", "505 File not exist\r\n"},
        {"the root", "/", "505 File not exist\r\n"},
        {"parent steps", "/share/../secret.txt", "502 Bad filename\r\n"},
        {"relative parent", "../secret.txt", "502 Bad filename\r\n"},
        {"backslashes", "\\share\\..\\secret.txt", "502 Bad filename\r\n"},
        {"encoded slash is a plain name", "..%2fsecret.txt", "505 File not exist\r\n"},
        {"a joint transfer of the root", "*", "505 File not exist\r\n"},
        {"unknown folder", "/nothing/secret.txt", "505 File not exist\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ControlClient client;
        login(client);
        // A nonzero port in the PASV reply shows the passive listener is up before RETR is tried.
        ASSERT_NE(0, transfer_test::pasvPort(client.command("PASV\r\n")));
        EXPECT_EQ(c.reply, client.command(std::string("RETR ") + c.name + "\r\n"));
    }
}

TEST_F(Transfers, SpeedLimitedDownloadIsStillComplete) {
    startWith();
    const std::string bytes = patternBytes(400000);
    putFile("share/limited.bin", bytes);
    ControlClient client;
    // The "slow" login must still receive every byte and end with the same 226 reply as an
    // ordinary one.
    login(client, "slow");
    const Transfer got = retrieve(client, Mode::kPasv, "/share/limited.bin");
    EXPECT_TRUE(got.bytes == bytes);
    EXPECT_EQ("226 Transfer done\r\n", got.result);
}

// Sends RETR and NOOP in a single write. With more control input already queued behind the
// transfer command, the transfer is refused with 426, and the NOOP is still answered after that.
TEST_F(Transfers, InputBehindTheTransferCommandRefusesIt) {
    startWith();
    putFile("share/a.bin", "abc");
    ControlClient client;
    login(client);
    ASSERT_NE(0, transfer_test::pasvPort(client.command("PASV\r\n")));
    ASSERT_TRUE(client.send("RETR /share/a.bin\r\nNOOP\r\n"));
    EXPECT_EQ("426 Transfer aborted!\r\n", client.readReply());
    // rfind returning 0 means the reply begins with the prefix. Whatever follows the "(" is not
    // checked.
    EXPECT_EQ(0u, client.readReply().rfind("200 Command OK("));
}

// The client stops reading, so the download waits for room while it sends a line.
TEST_F(Transfers, ControlInputDuringADownload) {
    struct Case {
        const char* label;
        const char* settings;
        const char* line;
        bool continues;        // the download goes on after the answer
        const char* answer;    // the session thread's answer (prefix)
        const char* followUp;  // the reader's answer to the same line afterwards, or ""
    };
    // With Transnoop_Disable=1, a NOOP during a download ends the transfer just as ABOR does. The
    // reader still answers that NOOP afterwards with 200, where ABOR gets 226 Transmit aborted.
    const Case kCases[] = {
        {"NOOP is answered", "", "NOOP\r\n", true, "200 Command OK(", ""},
        {"ABOR ends it", "", "ABOR\r\n", false, "426 Transfer aborted\r\n",
         "226 Transmit aborted!\r\n"},
        {"NOOP ends it when switched off", "Transnoop_Disable=1\n", "NOOP\r\n", false,
         "426 Transfer aborted\r\n", "200 Command OK("},
    };
    // 16 MiB, so the download cannot finish on its own while the client is not reading.
    const std::string bytes = patternBytes(16 * 1048576);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case starts its own server because the settings differ. The stop and reset at the
        // end of the loop body let the next startWith build a fresh server.
        startWith(c.settings);
        putFile("share/big.bin", bytes);
        ControlClient client;
        login(client);
        DataLink link;
        ASSERT_TRUE(prepare(client, Mode::kPasv, &link));
        EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n",
                  client.command("RETR /share/big.bin\r\n"));
        // The first bytes show that the connection is made and the download runs.
        const std::string first = readExactly(link.socket(), 1024);
        ASSERT_EQ(1024u, first.size());
        const std::string answer = client.command(c.line);
        // rfind with position 0 only matches at the very start, so this is a starts-with test.
        EXPECT_EQ(0u, answer.rfind(c.answer, 0)) << answer;
        if (c.continues) {
            EXPECT_TRUE(first + readAll(link.socket()) == bytes);
            EXPECT_EQ("226 Transfer done\r\n", client.readReply());
        } else {
            EXPECT_EQ(0u, client.readReply().rfind(c.followUp, 0));
            // Receiving less than the whole file shows the transfer was cut short.
            EXPECT_LT(readAll(link.socket()).size(), bytes.size());
        }
        server->stop();
        server.reset();
    }
}

// Closing the client's end of the data link after the first bytes makes the server report 426
// Transfer failed. The control session stays usable, as the NOOP afterwards shows.
TEST_F(Transfers, ClientClosingTheDataConnectionMidDownloadKeepsTheSession) {
    startWith();
    putFile("share/big.bin", patternBytes(16 * 1048576));
    ControlClient client;
    login(client);
    DataLink link;
    ASSERT_TRUE(prepare(client, Mode::kPasv, &link));
    EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n",
              client.command("RETR /share/big.bin\r\n"));
    char some[4096];
    ASSERT_GT(recvOnce(link.socket(), some, sizeof(some), 0), 0);
    // Dropping the data socket while the server is still sending.
    link.data.reset();
    EXPECT_EQ("426 Transfer failed\r\n", client.readReply());
    EXPECT_EQ(0u, client.command("NOOP\r\n").rfind("200 Command OK("));
}

// Both ControlClient and DataLink go out of scope in the middle of a transfer, closing both
// connections. The slot must come free after an abandoned download and after an abandoned upload
// alike.
TEST_F(Transfers, ClientVanishingMidTransferReleasesTheSlot) {
    startWith();
    putFile("share/big.bin", patternBytes(16 * 1048576));
    // Baseline for the received counter, taken before the abandoned upload.
    const int64_t receivedBefore = server->bytesReceived.get();
    {
        ControlClient client;
        login(client);
        DataLink link;
        ASSERT_TRUE(prepare(client, Mode::kPasv, &link));
        EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n",
                  client.command("RETR /share/big.bin\r\n"));
    }
    EXPECT_TRUE(slotsReleased());
    {
        ControlClient client;
        login(client, "user.back");
        DataLink link;
        ASSERT_TRUE(prepare(client, Mode::kPasv, &link));
        EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n",
                  client.command("STOR gone.bin\r\n"));
        const std::string part = patternBytes(1048576);
        // One MiB goes out, and the scope then ends without the upload ever being finished.
        ASSERT_TRUE(sendAll(link.socket(), part.data(), part.size(), 10, nullptr));
    }
    EXPECT_TRUE(slotsReleased());
    // Every byte the server took in is on disk, no more and no less. (Bytes still in the
    // socket when the client's departure ended the upload are not taken in.)
    const std::string stored = fileBytes("backup/gone.bin");
    EXPECT_EQ(server->bytesReceived.get() - receivedBefore, static_cast<int64_t>(stored.size()));
    // The stored bytes must be a prefix of what was sent, with nothing reordered or filled in.
    EXPECT_TRUE(stored == patternBytes(1048576).substr(0, stored.size()));
}

// Each upload goes into backup/ under its own name. The 226 reply carries the byte count,
// including 0 for an empty upload.
TEST_F(Transfers, UploadStoresExactlyWhatArrived) {
    startWith();
    struct Case {
        const char* label;
        const char* name;
        size_t size;
    };
    const Case kCases[] = {
        {"a few MiB", "big upload é.bin", kBigBytes},
        {"ten bytes, then the client closes", "ten.bin", 10},
        {"nothing", "empty.bin", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const int64_t receivedBefore = server->bytesReceived.get();
        const std::string bytes = patternBytes(c.size, static_cast<uint32_t>(c.size));
        ControlClient client;
        login(client, "user.back");
        const Transfer got = store(client, std::string("STOR ") + c.name + "\r\n", bytes);
        EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n", got.start);
        EXPECT_EQ("226 Upload done|" + std::to_string(c.size) + " bytes\r\n", got.result);
        EXPECT_TRUE(fileBytes(std::string("backup/") + c.name) == bytes);
        // bytesReceived grows by exactly the upload's size, 0 included.
        EXPECT_EQ(receivedBefore + static_cast<int64_t>(c.size), server->bytesReceived.get());
    }
}

// Stands in for a full disk: while it lives, this process may not write a file past
// `limitBytes`, and such a write fails (EFBIG) instead of raising SIGXFSZ. Uploads go to
// regular files only, so a device such as /dev/full cannot play the part.
class FileSizeLimit {
public:
    // Ignores SIGXFSZ first, so a write past the limit returns an error instead of ending the
    // process. It then lowers only the soft RLIMIT_FSIZE and keeps the hard limit. active stays
    // false if either rlimit call fails; the signal change is still undone by restore.
    explicit FileSizeLimit(rlim_t limitBytes) {
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        active = getrlimit(RLIMIT_FSIZE, &previous) == 0;
        // The fields are the soft limit, then the hard limit.
        const struct rlimit limited = {limitBytes, previous.rlim_max};
        active = active && setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { restore(); }
    // Undoes both changes at most once. Clearing active and previousHandler makes a second call,
    // or the destructor after an explicit restore, do nothing.
    void restore() {
        if (active) (void)setrlimit(RLIMIT_FSIZE, &previous);
        active = false;
        if (previousHandler != SIG_ERR) (void)signal(SIGXFSZ, previousHandler);
        previousHandler = SIG_ERR;
    }
    bool isActive() const { return active; }

private:
    struct rlimit previous = {};
    bool active = false;
    // SIG_ERR, the value signal returns on failure, marks that there is no handler to put back.
    sighandler_t previousHandler = SIG_ERR;
};

// The file holds exactly the 40000 bytes that fit under the limit. The reply's count may be
// higher, because it counts bytes received and not bytes written.
TEST_F(Transfers, FullDiskEndsTheUploadWithTheBytesReceived) {
    startWith();
    const uint64_t errorsBefore = server->disk_write_errors.load();
    ControlClient client;
    login(client, "user.back");
    FileSizeLimit diskFull(40000);  // a fifth of the upload fits
    ASSERT_TRUE(diskFull.isActive());
    const Transfer got = store(client, "STOR full.bin\r\n", patternBytes(200000));
    // Lifted right after the transfer, so the test's own file reads and the server's later log
    // writes are not limited.
    diskFull.restore();
    EXPECT_EQ("150 start pasv or fixed connect 1 [Clear]\r\n", got.start);
    unsigned long long counted = 0;
    // sscanf returns 1 only when the fixed text matches up to the number and the number parses.
    // Any text after "bytes" is not checked.
    ASSERT_EQ(1, std::sscanf(got.result.c_str(), "426 Upload failed:io |%llu bytes", &counted))
        << got.result;
    EXPECT_GE(counted, 40000u);
    EXPECT_LE(counted, 200000u);
    EXPECT_EQ(40000u, fileBytes("backup/full.bin").size());  // everything up to the limit
    // Exactly one disk write error is counted for the whole failed upload.
    EXPECT_EQ(errorsBefore + 1, server->disk_write_errors.load());
    EXPECT_EQ(0u, client.command("NOOP\r\n").rfind("200 Command OK("));
    client.close();
    ASSERT_TRUE(slotsReleased());  // the session's log lines reach the file at its end
    EXPECT_NE(std::string::npos, logText().find("] write fail, check your disk\r\n"));
}

// APPE adds to the end of an existing file. STOU stores under the given name when it is free.
// Otherwise it stores under a new name ending in _log.txt and leaves the original untouched.
TEST_F(Transfers, AppendAndUniqueNames) {
    startWith();
    putFile("backup/log.txt", "one;");
    ControlClient client;
    login(client, "user.back");
    EXPECT_EQ("226 Upload done|4 bytes\r\n", store(client, "APPE log.txt\r\n", "two;").result);
    EXPECT_EQ("one;two;", fileBytes("backup/log.txt"));
    EXPECT_EQ("226 Upload done|3 bytes\r\n", store(client, "STOU fresh.txt\r\n", "new").result);
    EXPECT_EQ("new", fileBytes("backup/fresh.txt"));
    EXPECT_EQ("226 Upload done|5 bytes\r\n", store(client, "STOU log.txt\r\n", "other").result);
    EXPECT_EQ("one;two;", fileBytes("backup/log.txt"));
    std::vector<std::string> names;
    ASSERT_TRUE(listDirectory((base + "backup").c_str(), nullptr, &names, nullptr, false));
    int uniques = 0;
    for (const std::string& name : names) {
        // Any name other than log.txt that ends in _log.txt is the unique copy. Exactly one must
        // exist, and it must hold the second STOU's bytes.
        if (name != "log.txt" && name.ends_with("_log.txt")) {
            ++uniques;
            EXPECT_EQ("other", fileBytes("backup/" + name));
        }
    }
    EXPECT_EQ(1, uniques);
}

// Uploads need a .back login. A name with a folder part is refused with 500 unless it is an
// absolute path under the backup root. Parent steps are refused with either slash, and an empty
// name gets 502. A missing folder, or a target that is itself a folder, gets the "check folder"
// reply.
TEST_F(Transfers, UploadRefusalsNeverLeaveTheBackupFolder) {
    startWith();
    ASSERT_EQ(0, mkdir((base + "backup/sub").c_str(), 0755));
    struct Case {
        const char* label;
        const char* user;
        const char* line;
        const char* reply;
    };
    const Case kCases[] = {
        {"not in backup mode", "user", "STOR x.bin",
         "450 Login backup mode first(append .back with username , example: admin.back)\r\n"},
        {"relative path", "user.back", "STOR sub/x.bin", "500 Bad filename\r\n"},
        {"parent name", "user.back", "STOR ../x.bin", "500 Bad filename\r\n"},
        {"parent folder", "user.back", "STOR /sub/../../x.bin", "500 Bad filename\r\n"},
        {"backslash parent", "user.back", "STOR \\..\\x.bin", "500 Bad filename\r\n"},
        {"unique name with a path", "user.back", "STOU /sub/x.bin", "500 Bad filename\r\n"},
        {"no name", "user.back", "STOR", "502 Bad filename\r\n"},
        {"missing folder", "user.back", "STOR /none/x.bin", "500 Upload failed [check folder]\r\n"},
        {"a folder", "user.back", "STOR /sub", "500 Upload failed [check folder]\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ControlClient client;
        login(client, c.user);
        ASSERT_NE(0, transfer_test::pasvPort(client.command("PASV\r\n")));
        EXPECT_EQ(c.reply, client.command(std::string(c.line) + "\r\n"));
    }
    // No refused case may have left an x.bin in the base folder or in the backup root.
    EXPECT_FALSE(fileExists("x.bin"));
    EXPECT_FALSE(fileExists("backup/x.bin"));
    // A path from the backup root into an existing folder is fine.
    ControlClient client;
    login(client, "user.back");
    EXPECT_EQ("226 Upload done|2 bytes\r\n", store(client, "STOR /sub/ok.bin\r\n", "ok").result);
    EXPECT_EQ("ok", fileBytes("backup/sub/ok.bin"));
}

// Links planted in the share and the backup folder by someone who can write there by
// other means: uploads and downloads follow those that stay inside and refuse, with the
// usual replies, those that lead out; nothing outside is read or written.
TEST_F(Transfers, PlantedLinksCarryTransfersOnlyInsideTheirFolder) {
    // Four links lead out of their folder, by absolute path or through "../", and must be refused.
    // Three lead to a file or folder inside their own folder. full.bin points at a device.
    startWith();
    ASSERT_EQ(0, mkdir((base + "outdir").c_str(), 0755));
    ASSERT_EQ(0, mkdir((base + "backup/sub").c_str(), 0755));
    putFile("outside.txt", "outside");
    putFile("outdir/secret.txt", "secret");
    putFile("share/a.txt", "shared");
    putFile("backup/own.txt", "own");
    const std::pair<std::string, std::string> kLinks[] = {
        {base + "outside.txt", "backup/evil"}, {base + "outdir", "backup/evdir"},
        {base + "outside.txt", "share/evil"},  {"../outdir", "share/evdir"},
        {"own.txt", "backup/inlink"},          {"sub", "backup/indir"},
        {"/dev/full", "backup/full.bin"},      {"a.txt", "share/inlink"},
    };
    for (const auto& [target, name] : kLinks) {
        // symlink takes the target first and the link path second. A relative target such as
        // "own.txt" resolves against the folder holding the link.
        ASSERT_EQ(0, symlink(target.c_str(), (base + name).c_str())) << name;
    }
    struct Case {
        const char* user;
        const char* line;  // a refused command
        const char* reply;
    };
    constexpr const char* kNoUpload = "500 Upload failed [check folder]\r\n";
    constexpr const char* kNoFile = "505 File not exist\r\n";
    const Case kRefused[] = {
        {"user.back", "STOR evil", kNoUpload},
        {"user.back", "APPE evil", kNoUpload},
        {"user.back", "STOU evil", kNoUpload},
        {"user.back", "STOR /evdir/planted.txt", kNoUpload},
        {"user.back", "STOR full.bin", kNoUpload},  // a device reached through a link
        {"user.back", "RETR evil", kNoFile},
        {"user.back", "RETR /evdir/secret.txt", kNoFile},
        {"user", "RETR /share/evil", kNoFile},
        {"user", "RETR /share/evdir/secret.txt", kNoFile},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.line);
        ControlClient client;
        login(client, c.user);
        ASSERT_NE(0, transfer_test::pasvPort(client.command("PASV\r\n")));
        EXPECT_EQ(c.reply, client.command(std::string(c.line) + "\r\n"));
    }
    // The outside file must be unchanged, and nothing may have been created through the outgoing
    // folder link.
    EXPECT_EQ("outside", fileBytes("outside.txt"));
    EXPECT_FALSE(fileExists("outdir/planted.txt"));

    ControlClient back;
    login(back, "user.back");
    EXPECT_EQ("226 Upload done|3 bytes\r\n", store(back, "STOR inlink\r\n", "new").result);
    // own.txt now holds the new bytes, so the upload wrote through the link into its target.
    EXPECT_EQ("new", fileBytes("backup/own.txt"));
    EXPECT_EQ("226 Upload done|2 bytes\r\n", store(back, "STOR /indir/x.bin\r\n", "xx").result);
    EXPECT_EQ("xx", fileBytes("backup/sub/x.bin"));
    // The backup login may also download, reading the file through the same link.
    EXPECT_EQ("new", retrieve(back, Mode::kPasv, "inlink").bytes);
    ControlClient normal;
    login(normal);
    EXPECT_EQ("shared", retrieve(normal, Mode::kPasv, "/share/inlink").bytes);
}

}  // namespace
