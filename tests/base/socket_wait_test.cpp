/*
 * Tests the readiness waits, sendAll and the two line readers against socketpairs and loopback
 * TCP. The kWaits and kReaders tables hold the functions with matching signatures, so one loop
 * applies the same checks to each variant. elapsedMs times a call with monotonicMs; tests use it
 * to check that timeouts are kept, with each upper bound passed through
 * test_support::promptWithinMs. Other threads act as writers, slow readers or raisers of a stop
 * flag, and each is joined before its test ends.
 */
#include "base/socket_wait.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/socket_ops.h"
#include "eventually.h"
#include "socket_test_support.h"

namespace {

using socket_test::kClosedFd;
using socket_test::makeUnixPair;
using socket_test::ZK_LoopbackTcp;

using WaitFn = bool (*)(int, bool*, int);
// Pairs a wait function with its name for SCOPED_TRACE.
struct NamedWait {
    const char* name;
    WaitFn wait;
};
// Every wait takes a descriptor, a readiness output and a timeout in milliseconds, and returns
// false on a wait error.
const NamedWait kWaits[] = {
    {"waitReadable", waitReadable},
    {"waitWritable", waitWritable},
    {"waitAny", waitAny},
    {"waitReadableOnly", waitReadableOnly},
    {"waitWritableOnly", waitWritableOnly},
    {"waitExceptOnly", waitExceptOnly},
    {"waitReadOrWrite", waitReadOrWrite},
};

using ReadFn = int (*)(int, char*, size_t, int, std::string_view, const std::atomic<bool>*);
struct NamedRead {
    const char* name;
    ReadFn read;
};
// Both readers take a descriptor, a buffer and its size, a round count, a terminator and an
// optional stop flag, and return a byte count or one of the kRead codes.
const NamedRead kReaders[] = {
    {"readUntil", readUntil},
    {"readUntilBytewise", readUntilBytewise},
};

template <typename Fn>
uint64_t elapsedMs(Fn fn) {
    // monotonicMs does not go backwards, so the unsigned difference cannot wrap.
    const uint64_t start = monotonicMs();
    fn();
    return monotonicMs() - start;
}

// The byte at `offset` of a long test stream: no short period, so a lost or repeated
// block shows.
char streamByte(size_t offset) { return static_cast<char>((offset * 7 + offset / 251) % 256); }

TEST(SocketWait, EachWaitReportsItsOwnReadiness) {
    struct Case {
        const char* label;
        WaitFn wait;
        bool quietReady;    // nothing received yet
        bool pendingReady;  // a byte waiting to be read
    };
    const Case kCases[] = {
        {"waitReadable", waitReadable, false, true},
        {"waitWritable", waitWritable, true, true},
        {"waitAny", waitAny, true, true},
        {"waitReadableOnly", waitReadableOnly, false, true},
        {"waitWritableOnly", waitWritableOnly, true, true},
        {"waitExceptOnly", waitExceptOnly, false, false},
        {"waitReadOrWrite", waitReadOrWrite, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_Fd a, b;
        makeUnixPair(a, b);
        // ready starts at the opposite of the expected value, so a wait that never writes it fails
        // the check.
        bool ready = !c.quietReady;
        EXPECT_TRUE(c.wait(b.get(), &ready, 0));
        EXPECT_EQ(c.quietReady, ready);
        ASSERT_EQ(1, sendOnce(a.get(), "x", 1, 0));
        ready = !c.pendingReady;
        EXPECT_TRUE(c.wait(b.get(), &ready, 0));
        EXPECT_EQ(c.pendingReady, ready);
    }
}

TEST(SocketWait, ZeroOrNegativeTimeoutLooksOnceAndReturns) {
    ZK_Fd a, b;
    makeUnixPair(a, b);
    // A negative timeout is handled like 0: one look, no waiting.
    for (const int timeoutMs : {0, -5}) {
        SCOPED_TRACE(timeoutMs);
        bool ready = true;
        bool ok = false;
        const uint64_t took = elapsedMs([&] { ok = waitReadable(b.get(), &ready, timeoutMs); });
        EXPECT_TRUE(ok);
        EXPECT_FALSE(ready);
        EXPECT_LT(took, test_support::promptWithinMs(50));
    }
}

TEST(SocketWait, QuietSocketWaitsTheWholeTimeout) {
    ZK_Fd a, b;
    makeUnixPair(a, b);
    bool ready = true;
    bool ok = false;
    const uint64_t took = elapsedMs([&] { ok = waitReadable(b.get(), &ready, 150); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(ready);
    // Up to 10 ms early is tolerated for timer rounding.
    EXPECT_GE(took, 140u);
    EXPECT_LT(took, test_support::promptWithinMs(1000));
}

TEST(SocketWait, HangUpCountsAsReadableAndWritable) {
    for (const NamedWait& w : kWaits) {
        SCOPED_TRACE(w.name);
        // A hang-up is not urgent data, so the exception-only wait is left out.
        if (w.wait == waitExceptOnly) continue;  // watches urgent data only
        ZK_Fd a, b;
        makeUnixPair(a, b);
        a.reset();
        bool ready = false;
        EXPECT_TRUE(w.wait(b.get(), &ready, 1000));
        EXPECT_TRUE(ready);
    }
}

// Urgent data without SO_OOBINLINE is only an exception: not a byte to read.
TEST(SocketWait, UrgentDataAloneIsAnExceptionNotInput) {
    ZK_LoopbackTcp tcp;
    ASSERT_TRUE(tcp.server.isValid());
    ASSERT_EQ(1, sendOnce(tcp.client.get(), "!", 1, MSG_OOB));
    bool ready = false;
    ASSERT_TRUE(waitExceptOnly(tcp.server.get(), &ready, 2000));
    ASSERT_TRUE(ready);
    // With only urgent data pending, waitReadable returns false and leaves ready false, while
    // waitReadableOnly succeeds and reports not ready.
    EXPECT_FALSE(waitReadable(tcp.server.get(), &ready, 0));
    EXPECT_FALSE(ready);
    EXPECT_TRUE(waitReadableOnly(tcp.server.get(), &ready, 0));
    EXPECT_FALSE(ready);
}

TEST(SocketWait, DescriptorThatIsNotOpenIsAWaitError) {
    for (const NamedWait& w : kWaits) {
        SCOPED_TRACE(w.name);
        bool ready = true;
        // On a descriptor that is not open, every wait returns false and clears ready.
        EXPECT_FALSE(w.wait(kClosedFd, &ready, 0));
        EXPECT_FALSE(ready);
    }
}

// A daemon with many sessions has descriptors beyond what select could watch.
TEST(SocketWait, WatchesDescriptorsBeyondFdSetSize) {
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // FD_SETSIZE is the size of a select set; a descriptor 100 above it cannot be placed in one.
    const int high = FD_SETSIZE + 100;
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) GTEST_SKIP() << "descriptor limit too low";
    ZK_Fd a, b;
    makeUnixPair(a, b);
    // dup2 puts a second copy of the read end at the high number, and highFd owns that copy.
    ASSERT_EQ(high, dup2(b.get(), high));
    const ZK_Fd highFd(high);
    ASSERT_EQ(1, sendOnce(a.get(), "x", 1, 0));
    bool ready = false;
    EXPECT_TRUE(waitReadable(highFd.get(), &ready, 1000));
    EXPECT_TRUE(ready);
}

TEST(SocketSendAll, DeliversSeveralMegabytesToASlowReader) {
    ZK_LoopbackTcp tcp;
    ASSERT_TRUE(tcp.server.isValid());
    // Small buffers make the sender wait for the reader many times.
    ASSERT_TRUE(setSendBuffer(tcp.client.get(), 20480));
    ASSERT_TRUE(setRecvBuffer(tcp.server.get(), 16384));
    constexpr size_t kBytes = 4u << 20;
    std::vector<char> data(kBytes);
    // streamByte adds offset/251 to offset*7, for example offset 251 gives (1757 + 1) % 256 = 222,
    // so the pattern does not repeat every 256 bytes.
    for (size_t i = 0; i < kBytes; ++i) data[i] = streamByte(i);

    size_t received = 0;
    // firstBad staying at kBytes means no byte differed.
    size_t firstBad = kBytes;
    std::thread reader([&] {
        char buf[8192];
        int reads = 0;
        for (;;) {
            bool ready = false;
            // The reader stops after five quiet seconds, a failed wait, or a negative receive code
            // once the client closes.
            if (!waitReadable(tcp.server.get(), &ready, 5000) || !ready) return;
            const int n = recvOnce(tcp.server.get(), buf, sizeof buf, 0);
            if (n < 0) return;
            for (int i = 0; i < n && firstBad == kBytes; ++i) {
                if (buf[i] != streamByte(received + i)) firstBad = received + i;
            }
            received += static_cast<size_t>(n);
            // Sleeping 1 ms every fourth read keeps the reader slower than the sender.
            if (++reads % 4 == 0) sleepMs(1);
        }
    });
    int err = -1;
    // 600 rounds give the sender room for the many times it waits on the full buffers; err is set
    // to 0 on success.
    const bool sent = sendAll(tcp.client.get(), data.data(), data.size(), 600, nullptr, &err);
    tcp.client.reset();  // lets the reader see the end
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(0, err);
    EXPECT_EQ(kBytes, received);
    EXPECT_EQ(kBytes, firstBad);
}

TEST(SocketSendAll, GivesUpWhenStoppedOrOutOfRounds) {
    struct Case {
        const char* label;
        int rounds;
        bool stopBefore;
        int stopAfterMs;  // raised by another thread; 0: never
        uint64_t minMs, maxMs;
    };
    // A flag set beforehand ends the call within 200 ms, a flag raised after 300 ms ends it after
    // at least 250 ms, and a rounds value of 0 still gives up, after between 300 ms and 3 s.
    const Case kCases[] = {
        {"stop flag already set", 100, true, 0, 0, 200},
        {"stop flag raised meanwhile", 100, false, 300, 250, 1500},
        {"rounds 0: ten waits", 0, false, 0, 300, 3000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_Fd a, b;  // b never reads, so a fills up
        makeUnixPair(a, b);
        // 8 MiB is far more than a socketpair buffers, so sendAll must wait once the peer stops
        // reading.
        const std::vector<char> data(8u << 20, 'z');
        std::atomic<bool> stop{c.stopBefore};
        std::thread raiser([&] {
            if (c.stopAfterMs == 0) return;
            sleepMs(static_cast<uint32_t>(c.stopAfterMs));
            stop.store(true);
        });
        bool sent = true;
        const uint64_t took =
            elapsedMs([&] { sent = sendAll(a.get(), data.data(), data.size(), c.rounds, &stop); });
        raiser.join();
        EXPECT_FALSE(sent);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, test_support::promptWithinMs(c.maxMs));
        if (c.stopBefore) {
            // With the flag set beforehand, not one byte may reach the peer.
            EXPECT_TRUE(noPendingData(b.get())) << "sent despite the stop flag";
        }
    }
}

TEST(SocketSendAll, FailsWithTheErrorWhenThePeerHasGone) {
    ZK_Fd a, b;
    makeUnixPair(a, b);
    b.reset();
    int err = 0;
    EXPECT_FALSE(sendAll(a.get(), "data", 4, 10, nullptr, &err));
    EXPECT_EQ(EPIPE, err);
    // A zero-length send succeeds even though the peer is gone.
    EXPECT_TRUE(sendAll(a.get(), "", 0, 10, nullptr, &err)) << "nothing to send is done";
}

TEST(SocketReadUntil, FindsATerminatorSplitAcrossSends) {
    // The carriage return and the line feed arrive in different pieces, so the terminator is split
    // between receives.
    const char* kPieces[] = {"US", "ER anna\r", "\n"};
    for (const NamedRead& r : kReaders) {
        SCOPED_TRACE(r.name);
        ZK_Fd a, b;
        makeUnixPair(a, b);
        std::thread writer([&] {
            for (const char* piece : kPieces) {
                (void)sendOnce(a.get(), piece, std::strlen(piece), 0);
                sleepMs(30);  // separate arrivals, so each piece is its own receive
            }
        });
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        const int n = r.read(b.get(), buf, sizeof buf, 20, "\r\n", nullptr);
        writer.join();
        EXPECT_EQ(11, n);
        // The buffer was filled with '#', so STREQ passing shows the reader wrote the terminating
        // NUL itself.
        EXPECT_STREQ("USER anna\r\n", buf);
    }
}

TEST(SocketReadUntil, OnlyBytewiseLeavesTheNextLineInTheSocket) {
    struct Case {
        const char* label;
        ReadFn read;
        const char* rest;  // what a later receive still finds
    };
    const Case kCases[] = {
        {"readUntil drops what came with the line", readUntil, ""},
        {"readUntilBytewise stops at the terminator", readUntilBytewise, "PASS b\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_Fd a, b;
        makeUnixPair(a, b);
        const std::string_view sent = "USER a\r\nPASS b\r\n";
        ASSERT_EQ(static_cast<int>(sent.size()), sendOnce(a.get(), sent.data(), sent.size(), 0));
        char buf[64];
        // Both readers return the first line, 8 bytes, when both lines arrive in one send.
        ASSERT_EQ(8, c.read(b.get(), buf, sizeof buf, 10, "\r\n", nullptr));
        EXPECT_STREQ("USER a\r\n", buf);
        char rest[64] = {};
        // MSG_DONTWAIT keeps an empty socket from blocking, and the size minus one keeps a NUL at
        // the end of rest.
        const int n = recvOnce(b.get(), rest, sizeof rest - 1, MSG_DONTWAIT);
        EXPECT_STREQ(c.rest, n > 0 ? rest : "");
    }
}

TEST(SocketReadUntil, EndsWithItsCodes) {
    struct Case {
        const char* label;
        const char* sent;
        bool closeAfter;
        size_t size;
        int rounds;
        bool stop;
        int want;
        const char* held;  // the buffer afterwards
    };
    // The size includes the NUL: "0123456\r\n" needs 10 and fits, "01234567\r\n" needs 11 and
    // gives kReadFull with nine bytes kept, and a size of 2 leaves no room for a two-byte
    // terminator plus its end.
    const Case kCases[] = {
        {"terminator fills the buffer exactly", "0123456\r\n", false, 10, 10, false, 9,
         "0123456\r\n"},
        {"one byte over: full", "01234567\r\n", false, 10, 10, false, kReadFull, "01234567\r"},
        {"no terminator in a 10-byte buffer", "0123456789ABC", false, 10, 10, false, kReadFull,
         "012345678"},
        {"stop flag set", "ab", false, 10, 10, true, kReadStopped, ""},
        {"peer closed before the terminator", "abc", true, 10, 10, false, kReadFailed, "abc"},
        {"quiet peer, out of rounds", "", false, 10, 0, false, kReadFailed, ""},
        {"no room for terminator and end", "ab\r\n", false, 2, 10, false, kReadBadArgs, nullptr},
    };
    for (const NamedRead& r : kReaders) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << r.name << ": " << c.label);
            ZK_Fd a, b;
            makeUnixPair(a, b);
            const size_t len = std::strlen(c.sent);
            if (len > 0) {
                ASSERT_EQ(static_cast<int>(len), sendOnce(a.get(), c.sent, len, 0));
            }
            if (c.closeAfter) a.reset();
            std::atomic<bool> stop{c.stop};
            char buf[16];
            // A null held value skips the buffer check, as in the bad-arguments row.
            std::memset(buf, '#', sizeof buf);
            EXPECT_EQ(c.want, r.read(b.get(), buf, c.size, c.rounds, "\r\n", &stop));
            if (c.held != nullptr) {
                EXPECT_STREQ(c.held, buf);
            }
        }
    }
}

TEST(SocketReadUntil, RefusesBadArgumentsAndReportsWaitFailure) {
    for (const NamedRead& r : kReaders) {
        SCOPED_TRACE(r.name);
        ZK_Fd a, b;
        makeUnixPair(a, b);
        char buf[16];
        // A null buffer, a zero size and an empty terminator are refused before any wait; a
        // descriptor that is not open gives kReadWaitFailed.
        EXPECT_EQ(kReadBadArgs, r.read(b.get(), nullptr, sizeof buf, 10, "\r\n", nullptr));
        EXPECT_EQ(kReadBadArgs, r.read(b.get(), buf, 0, 10, "\r\n", nullptr));
        EXPECT_EQ(kReadBadArgs, r.read(b.get(), buf, sizeof buf, 10, "", nullptr));
        EXPECT_EQ(kReadWaitFailed, r.read(kClosedFd, buf, sizeof buf, 10, "\r\n", nullptr));
    }
}

}  // namespace
