/*
 * Drives the FTP client against a scripted loopback server that serves one connection from a
 * detached thread. The server sends fixed chunks with pauses so replies arrive split at awkward
 * points. The tests check reply parsing, refusal of malformed or overlong replies, the time-out on
 * a silent server, the line checks on commands and detection of the close. Each server is declared
 * before its client, so the client is destroyed first and the server destructor's wait for done
 * can end.
 */
#include "client/ZK_FtpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/ZK_Fd.h"
#include "base/clock.h"
#include "base/eventually.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/thread_start.h"

namespace {

// A one-connection loopback server that sends its chunks with short pauses, so the
// client sees replies cut at arbitrary points, then either closes or collects what the
// client sends until the client closes.
class ZK_ScriptedServer {
public:
    // bind4Any writes the chosen port into port, which the tests then connect to. The thread
    // starts last, once the listener is listening.
    ZK_ScriptedServer(std::vector<std::string> chunks, bool closeAfter)
        : chunks(std::move(chunks)), closeAfter(closeAfter) {
        listener.reset(tcpSocket4(true));
        EXPECT_TRUE(bind4Any(listener.get(), "127.0.0.1", &port));
        EXPECT_TRUE(listenOn(listener.get(), 2));
        EXPECT_TRUE(startDetachedThread(&ZK_ScriptedServer::serve, this));
    }
    // Without this wait the detached thread could still use members after destruction; eventually
    // bounds how long it waits.
    virtual ~ZK_ScriptedServer() {
        EXPECT_TRUE(eventually([this] { return done.load(); }));
    }

    uint16_t port = 0;
    std::atomic<bool> done{false};
    // Only the serving thread writes this, and it stores done after it finishes collecting.
    std::string received;  // read by the test only after done

private:
    // Accepts exactly one connection and sends each chunk followed by a 15 ms pause, so the pieces
    // tend to arrive as separate receives. It then either closes at once or, when closeAfter is
    // false, collects until the client closes. done is set only after the socket is closed.
    static void serve(void* arg) {
        auto* self = static_cast<ZK_ScriptedServer*>(arg);
        ZK_Fd peer(acceptConnection(self->listener.get()));
        for (const std::string& chunk : self->chunks) {
            (void)sendAll(peer.get(), chunk.data(), chunk.size(), 2, nullptr);
            sleepMs(15);
        }
        if (!self->closeAfter) self->collect(peer.get());
        peer.reset();
        self->done.store(true);
    }
    // Appends what arrives until recvOnce returns a negative value or 5 seconds pass.
    void collect(int sock) {
        char buf[512];
        const uint64_t deadline = monotonicMs() + 5000;
        while (monotonicMs() < deadline) {
            bool ready = false;
            if (!waitReadable(sock, &ready, 100)) return;
            if (!ready) continue;
            const int n = recvOnce(sock, buf, sizeof(buf), 0);
            if (n < 0) return;
            received.append(buf, static_cast<size_t>(n));
        }
    }

    ZK_Fd listener;
    std::vector<std::string> chunks;
    bool closeAfter;
};

// The greeting is cut inside a word, and the multi-line reply is cut at byte 30, in mid-line. Its
// "211-not the end" line shows that only "211 " followed by a blank ends the reply. The last chunk
// holds two replies that are read one per call. After the server closes, the next read gives
// kClientClosed.
TEST(FtpClient, ReadsSingleAndMultiLineRepliesHoweverTheyAreCut) {
    const std::string feat =
        "211-Extensions supported\r\n UTF8\r\n211-not the end\r\n SIZE\r\n211 End\r\n";
    ZK_ScriptedServer server({"220 Welc", "ome\r\n" + feat.substr(0, 30), feat.substr(30),
                              "200 Type set to I\r\n500 Bad parameters\r\n"},
                             true);
    ZK_FtpClient client(3000);
    FtpReply reply;
    ASSERT_EQ(220, client.connectTo(false, "127.0.0.1", server.port, &reply));
    EXPECT_EQ("220 Welcome\r\n", reply.text);
    EXPECT_EQ(211, client.readReply(&reply));
    EXPECT_EQ(feat, reply.text);
    EXPECT_EQ(200, client.readReply(&reply));
    EXPECT_EQ("200 Type set to I\r\n", reply.text);
    EXPECT_EQ(500, client.readReply(&reply));
    EXPECT_EQ(kClientClosed, client.readReply(&reply));
}

// Each text fails the greeting read in connectTo. A malformed code gives kClientBadReply, and a
// close before a complete reply gives kClientClosed. In both cases the client ends up closed.
TEST(FtpClient, ReportsWhatIsNotAReply) {
    struct Case {
        const char* label;
        const char* text;
        int result;
    };
    const Case kCases[] = {
        {"words instead of a code", "hello there\r\n", kClientBadReply},
        {"code below 100", "099 low\r\n", kClientBadReply},
        {"code above 599", "600 high\r\n", kClientBadReply},
        {"letter after the code", "200x\r\n", kClientBadReply},
        {"multi-line reply cut by the close", "211-start\r\n more\r\n", kClientClosed},
        {"line cut by the close", "220 half", kClientClosed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_ScriptedServer server({c.text}, true);
        ZK_FtpClient client(3000);
        FtpReply reply;
        EXPECT_EQ(c.result, client.connectTo(false, "127.0.0.1", server.port, &reply));
        EXPECT_FALSE(client.isOpen());
    }
}

// With 200 ms allowed and a silent server, the time-out must come well within the scaled two
// seconds. The second greeting is kClientLineBytes plus 4 bytes with no line end; it is refused as
// a bad reply rather than waited on.
TEST(FtpClient, SilentServerTimesOutAndOverlongLineIsRefused) {
    {
        ZK_ScriptedServer server({}, false);
        ZK_FtpClient client(200);
        FtpReply reply;
        const uint64_t start = monotonicMs();
        EXPECT_EQ(kClientTimeout, client.connectTo(false, "127.0.0.1", server.port, &reply));
        EXPECT_LT(monotonicMs() - start, test_support::promptWithinMs(2000));
    }
    ZK_ScriptedServer server({"220 " + std::string(kClientLineBytes, 'x')}, false);
    ZK_FtpClient client(3000);
    FtpReply reply;
    EXPECT_EQ(kClientBadReply, client.connectTo(false, "127.0.0.1", server.port, &reply));
}

// sendLine adds CR LF itself and sends nothing for text that already holds a line break, so the
// server receives only NOOP and SYST. The inner scope closes the client, which ends the server's
// collect. waitClosed then sees a server that hangs up right after its greeting.
TEST(FtpClient, SendsOneLinePerCommandAndSeesTheClose) {
    ZK_ScriptedServer server({"220 Hi\r\n"}, false);
    {
        ZK_FtpClient client(3000);
        FtpReply reply;
        ASSERT_EQ(220, client.connectTo(false, "127.0.0.1", server.port, &reply));
        EXPECT_TRUE(client.sendLine("NOOP"));
        EXPECT_FALSE(client.sendLine("USER a\r\nPASS b"));
        EXPECT_FALSE(client.sendLine("NOOP\n"));
        EXPECT_TRUE(client.sendRaw("SYST\r\n"));
    }
    ASSERT_TRUE(eventually([&] { return server.done.load(); }));
    EXPECT_EQ("NOOP\r\nSYST\r\n", server.received);

    ZK_ScriptedServer closing({"220 Bye\r\n"}, true);
    ZK_FtpClient client(3000);
    FtpReply reply;
    ASSERT_EQ(220, client.connectTo(false, "127.0.0.1", closing.port, &reply));
    EXPECT_TRUE(client.waitClosed());
}

}  // namespace
