// The server's table of service threads: one row per thread with its entry, the text
// that fails the start when it cannot be created, and how stop wakes it. Start and stop
// both walk this table, so a new service is one row here (and its wanted-switch in the
// server object), not an edit of every list.
// Thread contract: constant data.
#pragma once

#include <string_view>

#include "core/ZK_DovraFtpSvr.h"

// How stop wakes a thread after raising its stopRequest.
enum ThreadWake : uint8_t {
    WAKE_BY_QUEUE,        // message 1025 to the private queue in its control block
    WAKE_BY_WAIT_OBJECT,  // its control block's wait object is closed
    WAKE_BY_SOCKET,       // the family's listening control socket is shut down
};

struct ServiceThreadRow {
    ServiceThread thread;
    void (*entry)(void*);  // null while the service is not part of the server
    std::string_view startFailure;
    ThreadWake wake;
    int family;           // for WAKE_BY_SOCKET: whose socket; else -1
    bool startedAtStart;  // false: started on demand (startOnDemand)
};

// One row per ServiceThread, in start order: kServiceThreads[t].thread == t.
extern const ServiceThreadRow kServiceThreads[THREAD_COUNT];
