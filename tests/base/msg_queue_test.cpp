#include "base/msg_queue.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "eventually.h"

namespace {

constexpr int kExclusive = IPC_CREAT | IPC_EXCL | 0600;

// Remembers every queue a test makes and removes them all at the end, whatever
// assertion ended the test.
class MsgQueue : public testing::Test {
protected:
    void TearDown() override {
        for (int id : created) (void)msgctl(id, IPC_RMID, nullptr);
    }

    int track(int id) {
        if (id >= 0) created.push_back(id);
        return id;
    }
    // For a queue the test removed itself: an id can be reused by another program's
    // queue, which the final sweep must not touch.
    void forget(int id) { std::erase(created, id); }
    bool removeNow(int id) {
        forget(id);
        return msgctl(id, IPC_RMID, nullptr) == 0;
    }
    int makePrivate() {
        int id = -1;
        EXPECT_TRUE(queueCreatePrivate(kExclusive, &id));
        return track(id);
    }
    // Takes `key` with a queue of its own; -1 when someone else holds it.
    int occupy(key_t key) { return track(msgget(key, kExclusive)); }
    static bool isFree(key_t key) { return msgget(key, 0) < 0 && errno == ENOENT; }
    static key_t keyOf(int id) {
        struct msqid_ds attrs = {};
        if (msgctl(id, IPC_STAT, &attrs) != 0) return -1;
        return attrs.msg_perm.__key;
    }
    // A key below which `span` keys are free, derived from the pid so parallel runs
    // of this program do not meet.
    static key_t freeKeyRun(int span) {
        for (key_t base = 0x5A000000 + (getpid() & 0xFFFFF) * 8;; base += 64) {
            bool allFree = true;
            for (int i = 0; i < span && allFree; ++i) allFree = isFree(base + i);
            if (allFree) return base;
        }
    }

    std::vector<int> created;
};

TEST_F(MsgQueue, SendThenReceiveRoundTrip) {
    const int id = makePrivate();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(queueSend(id, kMsgWakeOrStop, 7, -3, false));
    QueueMessage msg = {};
    ASSERT_TRUE(queueReceive(id, &msg));
    EXPECT_EQ(kMsgWakeOrStop, msg.type);
    EXPECT_EQ(kMsgWakeOrStop, msg.code);
    EXPECT_EQ(7, msg.value1);
    EXPECT_EQ(-3, msg.value2);
}

TEST_F(MsgQueue, ReceiveTypeSkipsOtherCodes) {
    const int id = makePrivate();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(queueSend(id, kMsgWakeOrStop, 1, 0, false));
    ASSERT_TRUE(queueSend(id, kMsgWorkPending, 2, 0, false));
    QueueMessage msg = {};
    ASSERT_TRUE(queueReceiveType(id, kMsgWorkPending, &msg));
    EXPECT_EQ(kMsgWorkPending, msg.code);
    EXPECT_EQ(2, msg.value1);
    ASSERT_TRUE(queueReceive(id, &msg));
    EXPECT_EQ(kMsgWakeOrStop, msg.code);
    EXPECT_EQ(1, msg.value1);
}

TEST_F(MsgQueue, CreateSkipsATakenKey) {
    const key_t first = freeKeyRun(2);
    ASSERT_GE(occupy(first), 0);
    int id = -1;
    ASSERT_TRUE(queueCreate(first, kExclusive, &id));
    track(id);
    EXPECT_EQ(first + 1, keyOf(id));
}

// A walk past the largest key turns negative and restarts at 1; a walk onto key 0
// (the private key) moves to the attempt number instead.
TEST_F(MsgQueue, CreateKeyWalkNeverUsesNegativeOrPrivateKeys) {
    const key_t kStarts[] = {INT_MAX, -1};
    for (key_t start : kStarts) {
        SCOPED_TRACE(testing::Message() << "walk from key " << start);
        if (!isFree(1)) GTEST_SKIP() << "key 1 is in use on this machine";
        const int blocker = occupy(start);
        if (blocker < 0) GTEST_SKIP() << "start key is in use on this machine";
        int id = -1;
        ASSERT_TRUE(queueCreate(start, kExclusive, &id));
        track(id);
        EXPECT_EQ(1, keyOf(id));
        EXPECT_TRUE(removeNow(id));  // frees key 1 for the next walk
        EXPECT_TRUE(removeNow(blocker));
    }
}

// Without IPC_CREAT the walk stops at the first key that exists, which shows which
// keys it visits: one by one for the first thousand attempts (from 0), then attempt
// 1000 adds 10 x 1000 + 1, so the key after start + 1000 is start + 11001.
TEST_F(MsgQueue, CreateWalkTakesLongStridesAfterAThousandKeys) {
    const key_t start = freeKeyRun(1002);
    ASSERT_TRUE(isFree(start + 11001));
    const int skipped = occupy(start + 1001);
    const int reached = occupy(start + 11001);
    ASSERT_GE(skipped, 0);
    ASSERT_GE(reached, 0);
    int id = -1;
    ASSERT_TRUE(queueCreate(start, 0600, &id));
    EXPECT_EQ(reached, id);
}

TEST_F(MsgQueue, CreateGivesUpAfterItsAttempts) {
    // Without IPC_CREAT every missing key fails, so the whole walk runs out.
    int id = -7;
    EXPECT_FALSE(queueCreate(freeKeyRun(1), 0600, &id));
    EXPECT_EQ(-7, id);
}

TEST_F(MsgQueue, ByteLimitBoundsAQueueAndNoWaitSendFailsWhenFull) {
    const int id = makePrivate();
    ASSERT_GE(id, 0);
    EXPECT_FALSE(queueSetBytes(id, 1023));
    ASSERT_TRUE(queueSetBytes(id, 1024));
    struct msqid_ds attrs = {};
    ASSERT_EQ(0, msgctl(id, IPC_STAT, &attrs));
    EXPECT_EQ(1024u, attrs.msg_qbytes);
    // Each message carries 16 bytes of payload, so 64 fill the queue.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(queueSend(id, kMsgWorkPending, i, 0, true)) << i;
    EXPECT_FALSE(queueSend(id, kMsgWorkPending, 64, 0, true));
}

TEST_F(MsgQueue, BlockedReceiveFailsWhenTheQueueIsRemoved) {
    const int id = makePrivate();
    ASSERT_GE(id, 0);
    std::atomic<int> result{-1};
    std::thread receiver([&] {
        QueueMessage msg = {};
        result.store(queueReceive(id, &msg) ? 1 : 0);
    });
    // Let the receiver block; removing first would also fail its receive, just sooner.
    EXPECT_FALSE(eventually([&] { return result.load() != -1; }, 100));
    forget(id);
    EXPECT_TRUE(queueRemove(id));
    EXPECT_TRUE(eventually([&] { return result.load() != -1; }));
    receiver.join();
    EXPECT_EQ(0, result.load());
    EXPECT_FALSE(queueSend(id, kMsgWakeOrStop, 0, 0, true));
}

}  // namespace
