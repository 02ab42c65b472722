/*
 * Tests moving bytes inside the kernel: sendFileOnce from a file offset to a TCP socket, peekOnce
 * on a socket, and ZK_SplicePipe carrying socket data through a pipe into files. The
 * KernelTransfer fixture creates a temporary directory for each test in SetUp and deletes it in
 * TearDown. readable writes a file and opens it for reading, and receive collects what the other
 * end sent. Every transfer runs over a ZK_LoopbackTcp connection, and spliceThrough drives the
 * pipe one piece at a time.
 */
#include "base/socket_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "base/ZK_Fd.h"
#include "base/ZK_SplicePipe.h"
#include "base/file_ops.h"
#include "base/socket_ops.h"
#include "base/socket_test_support.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"
#include "support/test_support.h"

namespace {

using socket_test::ZK_LoopbackTcp;

class KernelTransfer : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array; dir
        // then copies the created name.
        char pattern[] = "/tmp/dovra-transfer-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
    }
    // The directory path is single-quoted for the shell, and a failing removal is ignored.
    void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }

    // A file holding `bytes`, opened for reading.
    int readable(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before openRaw runs.
        std::ofstream(path, std::ios::binary) << bytes;
        return openRaw(path.c_str(), O_RDONLY, true, false);
    }
    // Reads what the other end sent until `count` bytes or a quiet second.
    static std::string receive(int fd, size_t count) {
        std::string bytes;
        char buf[65536];
        while (bytes.size() < count) {
            bool ready = false;
            // A failed wait or a second with nothing arriving ends the loop, and the caller gets
            // whatever had arrived.
            if (!waitReadable(fd, &ready, 1000) || !ready) break;
            const int got = recvOnce(fd, buf, sizeof(buf), 0);
            // Zero and the negative status codes also end the loop.
            if (got <= 0) break;
            bytes.append(buf, static_cast<size_t>(got));
        }
        return bytes;
    }

    std::string dir;
};

TEST_F(KernelTransfer, SendFileMovesTheFileFromTheOffsetAndReportsItsEnd) {
    ZK_LoopbackTcp tcp;
    // The file is 100000 bytes; starting at offset 1000 leaves 99000 to send, which takes at least
    // two calls of at most 65536 bytes each.
    const std::string bytes = std::string(70000, 'a') + std::string(30000, 'b');
    ZK_Fd file(readable("f.bin", bytes));
    int64_t offset = 1000;
    std::string sent;
    // The call limit keeps the test from looping forever if the offset stops advancing.
    for (int call = 0; call < 100 && offset < static_cast<int64_t>(bytes.size()); ++call) {
        const int moved = sendFileOnce(tcp.server.get(), file.get(), &offset, 65536);
        ASSERT_GT(moved, 0);
        sent += receive(tcp.client.get(), static_cast<size_t>(moved));
    }
    EXPECT_TRUE(sent == bytes.substr(1000));
    // At an offset equal to the file size, the call reports kIoEndOfFile rather than 0.
    EXPECT_EQ(kIoEndOfFile, sendFileOnce(tcp.server.get(), file.get(), &offset, 65536));
    offset = 500000;  // beyond the end
    EXPECT_EQ(kIoEndOfFile, sendFileOnce(tcp.server.get(), file.get(), &offset, 65536));
    // The file position is not used: a plain read still starts at the beginning.
    char first = 0;
    EXPECT_EQ(1, readRetry(file.get(), &first, 1));
    EXPECT_EQ('a', first);
}

TEST_F(KernelTransfer, SendFileToAClosedPeerIsASocketError) {
    blockSigpipe();  // as every service thread does; sendfile has no MSG_NOSIGNAL
    ZK_LoopbackTcp tcp;
    ZK_Fd file(readable("f.bin", std::string(4 * 1048576, 'x')));
    tcp.client.reset();
    int64_t offset = 0;
    int result = 0;
    // The first calls can still succeed into socket buffers before the closed peer makes itself
    // known, so sending repeats until a negative code comes back, up to 1000 calls.
    for (int call = 0; call < 1000; ++call) {
        result = sendFileOnce(tcp.server.get(), file.get(), &offset, 1048576);
        if (result < 0) break;
    }
    EXPECT_EQ(kIoError, result);
}

TEST_F(KernelTransfer, PeekLeavesTheBytesForTheNextReceive) {
    ZK_LoopbackTcp tcp;
    char buf[16] = {};
    // The accepted socket is blocking, yet peekOnce on an empty socket returns kIoAgain at once
    // instead of waiting.
    EXPECT_EQ(kIoAgain, peekOnce(tcp.server.get(), buf, sizeof(buf)));
    ASSERT_TRUE(sendAll(tcp.client.get(), "NOOP\r\n", 6, 5, nullptr));
    bool ready = false;
    ASSERT_TRUE(waitReadable(tcp.server.get(), &ready, 2000));
    EXPECT_EQ(6, peekOnce(tcp.server.get(), buf, sizeof(buf)));
    // The peek left all six bytes in place, so the receive returns the same six.
    EXPECT_EQ(6, recvOnce(tcp.server.get(), buf, sizeof(buf), 0));
    EXPECT_EQ("NOOP\r\n", std::string(buf, 6));
    tcp.client.reset();
    ASSERT_TRUE(waitReadable(tcp.server.get(), &ready, 2000));
    EXPECT_EQ(kIoPeerClosed, peekOnce(tcp.server.get(), buf, sizeof(buf)));
}

// Sends `bytes` in pieces small enough for the loopback buffers and moves what arrives
// through the pipe into `fileFd` after each piece; the count that reached the file, or
// -1 after a failed write.
int64_t spliceThrough(ZK_SplicePipe& pipe, ZK_LoopbackTcp& tcp, const std::string& bytes,
                      int fileFd) {
    // A 16 KiB piece fits the loopback buffers, so sendAll finishes before anything reads from the
    // server.
    constexpr size_t kPiece = 16384;
    char spare[4096];
    int64_t total = 0;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const size_t piece = std::min(kPiece, bytes.size() - at);
        if (!sendAll(tcp.client.get(), bytes.data() + at, piece, 5, nullptr)) return -1;
        // One piece can arrive over several socket reads; the loop keeps going until total reaches
        // the running count at+piece, for example 10000 and then 6384 for a first piece of 16384.
        for (;;) {
            bool ready = false;
            if (!waitReadable(tcp.server.get(), &ready, 1000) || !ready) return -1;
            const int got = pipe.fromSocket(tcp.server.get(), 1 << 20);
            if (got <= 0) return -1;
            size_t written = 0;
            // toFile is given exactly the count that fromSocket placed in the pipe, together with
            // the spare buffer it can fall back on.
            if (!pipe.toFile(fileFd, static_cast<size_t>(got), spare, sizeof(spare), &written)) {
                return -1;
            }
            total += static_cast<int64_t>(written);
            if (total >= static_cast<int64_t>(at + piece)) break;
        }
    }
    return total;
}

TEST_F(KernelTransfer, SplicePipeStoresWhatArrivesInEveryKindOfFile) {
    struct Case {
        const char* label;
        bool append;  // splice refuses files in append mode: the spare buffer carries them
    };
    const Case kCases[] = {{"plain file", false}, {"append mode", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/" + c.label;
        // The file is seeded with "head;", which append mode keeps and O_TRUNC removes, as the
        // final comparison expects.
        std::ofstream(path, std::ios::binary) << "head;";
        ZK_Fd file(openRaw(path.c_str(), O_WRONLY | (c.append ? O_APPEND : O_TRUNC), false, true));
        ASSERT_TRUE(file.isValid());
        ZK_LoopbackTcp tcp;
        ZK_SplicePipe pipe;
        ASSERT_TRUE(pipe.open(524288));
        EXPECT_GE(pipe.capacity(), 4096u);
        // 1048583 bytes make 64 full pieces plus a last piece of 7; a marker every 997 bytes shows
        // any misplaced block.
        std::string bytes(1048576 + 7, 'z');
        for (size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>(i);
        ASSERT_TRUE(setBlocking(tcp.server.get(), false));
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), spliceThrough(pipe, tcp, bytes, file.get()));
        tcp.client.reset();
        bool ready = false;
        ASSERT_TRUE(waitReadable(tcp.server.get(), &ready, 2000));
        // After the client closes, the splice read reports kIoPeerClosed like a plain receive.
        EXPECT_EQ(kIoPeerClosed, pipe.fromSocket(tcp.server.get(), 65536));
        EXPECT_EQ((c.append ? "head;" : "") + bytes, test_support::readFileText(path));
    }
}

TEST_F(KernelTransfer, SplicePipeIntoAFullDeviceFailsAndStaysUsable) {
    // Every write to /dev/full fails, so toFile's failure path runs.
    ZK_Fd full(openRaw("/dev/full", O_WRONLY, false, true));
    ASSERT_TRUE(full.isValid());
    ZK_LoopbackTcp tcp;
    ZK_SplicePipe pipe;
    ASSERT_TRUE(pipe.open(65536));
    ASSERT_TRUE(setBlocking(tcp.server.get(), false));
    ASSERT_TRUE(sendAll(tcp.client.get(), "0123456789", 10, 5, nullptr));
    bool ready = false;
    ASSERT_TRUE(waitReadable(tcp.server.get(), &ready, 2000));
    ASSERT_EQ(10, pipe.fromSocket(tcp.server.get(), 65536));
    char spare[64];
    size_t written = 99;
    EXPECT_FALSE(pipe.toFile(full.get(), 10, spare, sizeof(spare), &written));
    // written is set to 0 on failure, overwriting its start value of 99.
    EXPECT_EQ(0u, written);
    // The pipe was emptied: the next block goes through on its own.
    const std::string path = dir + "/after.bin";
    ZK_Fd file(openRaw(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, false, true));
    ASSERT_TRUE(sendAll(tcp.client.get(), "abc", 3, 5, nullptr));
    ASSERT_TRUE(waitReadable(tcp.server.get(), &ready, 2000));
    ASSERT_EQ(3, pipe.fromSocket(tcp.server.get(), 65536));
    EXPECT_TRUE(pipe.toFile(file.get(), 3, spare, sizeof(spare), &written));
    EXPECT_EQ("abc", test_support::readFileText(path));
}

}  // namespace
