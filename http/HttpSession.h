// One slot of the HTTP session table: the connection a session thread serves, its
// progress for the status report, and the per-request state of the response.
// Plain record. The flags a listener, the session thread and stop exchange are
// atomics; everything else belongs to the thread serving the slot while `active` is
// set, and to the listener while only `reserved` is.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <openssl/ssl.h>

#include "base/ZK_WaitMutex.h"

class ZK_DovraHttpSvr;

constexpr size_t kHttpSessionHeadBytes = 16384;

// The progress codes the status report shows.
enum HttpPhase : uint16_t {
    PHASE_CONNECTED = 1,
    PHASE_HEAD_READ = 2,
    PHASE_ACCEPTED = 3,
    PHASE_BUILDING = 4,
    PHASE_HEAD_SENT = 10,
    PHASE_READING = 11,
    PHASE_CHUNK_READ = 12,
    PHASE_WAITING = 15,
    PHASE_SENDING = 16,
    PHASE_PAUSED = 17,
    PHASE_AFTER_PAUSE = 18,
};

struct HttpSession {
    ZK_DovraHttpSvr* service = nullptr;
    uint8_t ipv4 = 1;
    std::atomic<bool> reserved{false};
    std::atomic<uint16_t> step{0};
    std::atomic<uint16_t> phase{0};
    int32_t tls_want = 0;
    int32_t index = 0;
    int32_t chunk_len = 0;
    int32_t chunk_sent = 0;
    std::atomic<int32_t> map_slot{-1};
    std::atomic<uint32_t> serial{0};
    std::atomic<int> fd{-1};
    std::atomic<int64_t> start_time{0};
    int64_t last_send = 0;
    std::atomic<int64_t> bytes_sent{0};
    int file = -1;
    SSL* tls = nullptr;
    ZK_WaitMutex* wait_object = nullptr;
    char* buffer = nullptr;
    uint8_t peer_addr[16] = {};
    uint16_t peer_port = 0;
    std::atomic<uint64_t> map_key{0};
    uint32_t connections = 0;
    std::atomic<bool> active{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::atomic<bool> pooled_waiting{false};
    std::atomic<bool> exit{false};
    int64_t file_size = 0;
    std::string mime_type;
    int64_t send_timeout = 0;  // seconds without progress before a download is dropped
    char head[kHttpSessionHeadBytes] = {};
};
