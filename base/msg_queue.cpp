#include "base/msg_queue.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace {

constexpr int kCreateAttempts = 2000;
// After this many failed keys the walk takes long strides to leave a crowded range.
constexpr int kStrideFromAttempt = 1000;
constexpr int kStrideFactor = 10;
constexpr uint32_t kMinQueueBytes = 1024;

// The payload after the type: what msgsnd and msgrcv count as the message size.
constexpr size_t kPayloadBytes = sizeof(QueueMessage) - sizeof(long);
static_assert(kPayloadBytes == 16, "the wire payload is code, value1, value2");

// The key to try after attempt `attempt` (counted from 0) failed with `key`. Computed
// in 64 bits and wrapped like the 32-bit key, so a walk past the top turns negative
// (and restarts at 1) instead of overflowing. Key 0 is the private key, which would
// create a fresh queue nobody else can name, so it is never tried.
key_t nextKey(key_t key, int attempt) {
    int64_t next = static_cast<int64_t>(key) + 1;
    if (attempt >= kStrideFromAttempt) next += static_cast<int64_t>(kStrideFactor) * attempt;
    const key_t wrapped = static_cast<key_t>(static_cast<uint32_t>(next));
    if (wrapped < 0) return 1;
    if (wrapped == 0) return attempt + 1;
    return wrapped;
}

}  // namespace

bool queueCreate(key_t key, int flags, int* out) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const int id = msgget(key, flags);
        if (id >= 0) {
            if (out != nullptr) *out = id;
            return true;
        }
        key = nextKey(key, attempt);
    }
    return false;
}

bool queueCreatePrivate(int flags, int* out) {
    const int id = msgget(IPC_PRIVATE, flags);
    if (id < 0) return false;
    if (out != nullptr) *out = id;
    return true;
}

bool queueSetBytes(int id, uint32_t bytes) {
    if (bytes < kMinQueueBytes) return false;
    struct msqid_ds attrs = {};
    if (msgctl(id, IPC_STAT, &attrs) != 0) return false;
    attrs.msg_qbytes = bytes;
    return msgctl(id, IPC_SET, &attrs) == 0;
}

bool queueRemove(int id) { return msgctl(id, IPC_RMID, nullptr) == 0; }

bool queueSend(int id, long code, int32_t value1, int32_t value2, bool noWait) {
    const QueueMessage msg = {code, code, value1, value2};
    const int flags = noWait ? IPC_NOWAIT : 0;
    int rc;
    do {
        rc = msgsnd(id, &msg, kPayloadBytes, flags);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool queueReceiveType(int id, long type, QueueMessage* msg) {
    if (msg == nullptr) return false;
    ssize_t got;
    do {
        got = msgrcv(id, msg, kPayloadBytes, type, 0);
    } while (got < 0 && errno == EINTR);
    // EIDRM (the queue was removed) and every other failure end the receiver's loop.
    return got >= 0;
}

bool queueReceive(int id, QueueMessage* msg) { return queueReceiveType(id, 0, msg); }
