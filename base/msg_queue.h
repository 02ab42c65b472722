// System V message queues: the wake-up channel of session threads and the disk job
// worker. A message carries its code as type and a 16-byte payload.
// No shared state; callable from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>

constexpr long kMsgWakeOrStop = 1025;   // wake up and check for stop
constexpr long kMsgWorkPending = 1034;  // new work or pending job

struct QueueMessage {
    long type;  // equals code
    int64_t code;
    int32_t value1;
    int32_t value2;
};

// Up to 2,000 msgget attempts walking the key as documented in the .cpp.
[[nodiscard]] bool queueCreate(key_t key, int flags, int* out);
[[nodiscard]] bool queueCreatePrivate(int flags, int* out);
// For bytes above 1,023 sets the queue's byte limit; true on success.
bool queueSetBytes(int id, uint32_t bytes);
bool queueRemove(int id);
// noWait makes a full queue fail at once instead of blocking.
bool queueSend(int id, long code, int32_t value1, int32_t value2, bool noWait);
// Block for the first message of any type / of `type`. False on error (queue removed).
bool queueReceive(int id, QueueMessage* msg);
bool queueReceiveType(int id, long type, QueueMessage* msg);
