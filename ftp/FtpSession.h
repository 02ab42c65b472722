// One FTP session slot: the record a listener fills when it admits a control
// connection, the reader and command processor use while the session is idle, and the
// session thread uses while it runs a work order. Each address family has a fixed
// table of kFtpSlots records owned by the server object; records are never moved or
// freed while the service runs.
//
// Thread contract (who may write what):
// - `in_use`, `kill`, `state` change under the server's session_state_lock, except
//   that any thread may set `kill` alone. `work` changes under work_order_lock.
// - The listener writes every other field only while `in_use` is false.
// - While `work` is WORK_NONE the family's reader owns the session fields; while it is
//   anything else the session thread owns them until it resets `work`.
// - Fields that another thread polls without holding the slot are atomics.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/ZK_Lock.h"
#include "base/thread_annotations.h"

class ZK_DovraFtpSvr;
class ZK_MemLog;
class ZK_WaitMutex;

// Values of FtpSession::state.
enum SessionState : uint32_t {
    SESSION_FREE = 0,
    SESSION_ACTIVE = 1,
    SESSION_CLOSING = 2,
};

// Values of FtpSession::work: what the session thread must do next.
enum WorkOrder : uint32_t {
    WORK_NONE = 0,
    WORK_LIST = 1,      // LIST, NLST, MLSD
    WORK_DOWNLOAD = 2,  // RETR, RETM
    WORK_UPLOAD = 3,    // STOR, APPE, STOU, STOM
    WORK_HASH = 4,      // Q256, F256
    WORK_BOARD = 5,     // GBBS, ABBS, DBBS
    WORK_COMMAND = 6,   // the command of last_code with its argument in arg_buf
    WORK_SKIP = 7,      // a wake-up the session thread ignores
};

// Message types on a session thread's private queue.
enum SessionMessage : long {
    MSG_WORK = 1025,         // a new work order, or a stop request
    MSG_NEW_SESSION = 1034,  // a pooled thread's next session
};

// Values of FtpSession::data_mode.
enum DataMode : int16_t {
    DATA_FIXED = -1,   // the client connects to the broker's fixed data port
    DATA_ACTIVE = 0,   // the server connects to the client
    DATA_PASSIVE = 1,  // the server listens
};

constexpr uint32_t kAccountKindNone = 10;  // account_kind before login
constexpr uint32_t kNoCommand = 131;       // last_code at connect; also "unknown word"
constexpr uint32_t kFirstSerial = 15001;   // serials are never below this
constexpr uint16_t kTlsHandshakeDone = 100;

// Capacities of the text fields, terminator included.
constexpr size_t kUserNameBytes = 65;
constexpr size_t kPasswordBytes = 129;
constexpr size_t kCurrentPathBytes = 714;
constexpr size_t kRecvBufBytes = 1301;
constexpr int kRecvLimit = 1300;  // bytes recv_buf may hold besides the terminator
constexpr size_t kArgBufBytes = 1029;
constexpr size_t kSessionMapBytes = 89;
constexpr size_t kReplyBufBytes = 3201;
constexpr size_t kProtectTextBytes = 129;
constexpr size_t kRespCodeBytes = 65;
constexpr size_t kLoginKeyBytes = 37;
constexpr size_t kFixedKeyBytes = 33;
constexpr size_t kSearchTextBytes = 65;

struct FtpSession {
    FtpSession() { reset(); }
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Returns the record to its never-used state, thread and queue links included.
    // Only for a slot no thread serves (construction, service stop).
    void reset();
    // Clears everything one session leaves behind and the admission fields, but keeps
    // the links to the slot's thread (`thread_running`, `pooled`, `pool_queue_id`,
    // `pool_stop`), its identity (`server`, `index`, `ipv6`), its `session_log` and
    // `data_wakeup`, and `in_use`/`kill`/`state`/`work`, which change under their locks.
    // The caller owns the descriptors, TLS sessions, file and buffer it clears here:
    // they must already be closed and returned.
    void clearSession();

    // The argument of the pending WORK_COMMAND order, as the processor copied it.
    std::string_view argument() const { return {arg_buf, strnlen(arg_buf, sizeof(arg_buf))}; }
    // The current virtual folder.
    std::string_view currentPath() const {
        return {current_path, strnlen(current_path, sizeof(current_path))};
    }
    // 0 for the IPv4 table, 1 for the IPv6 table (kFamilyIpv4, kFamilyIpv6).
    int family() const { return ipv6 != 0 ? 1 : 0; }

    // The IPv4 peer address (host order) stored in the first four bytes of peer_addr.
    uint32_t peerAddr4() const;
    void setPeerAddr4(uint32_t addr);

    // --- session thread and its links ---
    std::atomic<bool> thread_done{false};     // the session thread finished starting
    std::atomic<bool> thread_running{false};  // the session thread serves this slot
    std::atomic<bool> stop_thread{false};     // the thread must finish the session
    std::atomic<bool> pooled{false};          // the thread outlives its session
    std::atomic<bool> pool_stop{false};       // a pooled thread must end (service stop)
    std::atomic<int32_t> queue_id{0};         // the thread's System V queue; 0 = none
    std::atomic<int32_t> pool_queue_id{0};    // the queue a pooled thread waits on
    ZK_DovraFtpSvr* server = nullptr;

    // --- slot state (see the thread contract above) ---
    std::atomic<bool> kill{false};  // one-way until release
    std::atomic<bool> in_use{false};
    std::atomic<uint32_t> state{SESSION_FREE};
    std::atomic<uint32_t> work{WORK_NONE};

    // --- session flags ---
    uint8_t user_given = 0;  // USER accepted, or a plain password login
    uint8_t ipv6 = 0;        // fixed per table
    uint8_t peer_on_lan = 0;
    std::atomic<bool> logged_in{false};  // the reader's timeouts read it during orders
    uint8_t simple_list = 0;
    uint8_t admin = 0;
    uint8_t time_output = 0;
    uint8_t type_image = 1;
    uint8_t tls_control = 0;
    // Ordinary maps of this session ask for the access code made from login_key.
    uint8_t web_option = 0;
    // Took the family's last free slot: it is kept for an administrator's login.
    uint8_t admin_only = 0;
    uint32_t account_kind = kAccountKindNone;
    uint32_t last_code = kNoCommand;
    uint16_t backup_mode = 0;
    // 0 none, 1..99 control handshake running, kTlsHandshakeDone and above done.
    std::atomic<uint16_t> tls_handshake{0};
    std::atomic<int16_t> thread_idle{0};  // progress marker of the session thread
    uint16_t peer_port = 0;
    uint32_t command_count = 0;
    uint32_t serial = kFirstSerial;
    int32_t index = 0;
    int32_t recv_len = 0;

    // --- descriptors and times (seconds since the epoch) ---
    int32_t control_fd = -1;
    std::atomic<int32_t> data_fd{-1};  // release may shut it down from the listener
    // AUTH restarts connect_time, which clients read back for their proofs; the login
    // time counts from accepted_time, when the listener admitted the peer.
    int64_t connect_time = 0;
    int64_t accepted_time = 0;
    std::atomic<int64_t> last_command_time{0};
    std::atomic<int64_t> last_noop_time{0};  // also the start of a control handshake
    std::atomic<int64_t> last_data_time{0};
    uint64_t nonce = 0;
    uint8_t peer_addr[16] = {};  // IPv4 in the first four bytes (host order), or IPv6

    // --- owned resources; released by close_data_connection and release_session ---
    char* transfer_buffer = nullptr;  // from the server's big-block pool
    SSL* tls_data_session = nullptr;
    // Held around every library call on tls_control_session: the reader reads and
    // answers on it while the session thread may send the reply of a work order, and the
    // library allows one thread per session at a time. The calls never wait.
    ZK_Lock tls_lock;
    SSL* tls_control_session ZK_GUARDED_BY(tls_lock) = nullptr;
    std::FILE* transfer_file = nullptr;
    ZK_MemLog* session_log = nullptr;     // the slot's memory log, or none
    ZK_WaitMutex* data_wakeup = nullptr;  // posted by the broker for a fixed-port link

    // --- command protection ---
    int32_t protect_state = 0;
    int32_t protect_class = 0;
    uint64_t protect_counter = 0;
    uint64_t protect_server_value = 0;
    char protect_key[kProtectTextBytes] = {};
    char protect_token[kProtectTextBytes] = {};

    // --- texts ---
    char user_name[kUserNameBytes] = {};
    char password[kPasswordBytes] = {};  // kept until the session thread checked it
    char current_path[kCurrentPathBytes] = {};
    char recv_buf[kRecvBufBytes] = {};
    char arg_buf[kArgBufBytes] = {};
    char session_map[kSessionMapBytes] = {};
    char reply_buf[kReplyBufBytes] = {};  // the session thread's reply area

    // --- login results ---
    uint64_t client_salt = 0;
    int32_t access_level = 0;
    int32_t upload_right = 0;
    int32_t speed_limit = 0;  // bytes per second; below 100000 no limit
    char resp_code[kRespCodeBytes] = {};
    const char* backup_dir = nullptr;  // the account's backup folder, backup mode only
    char login_key[kLoginKeyBytes] = {};

    // --- data connection ---
    int16_t data_mode = DATA_ACTIVE;
    uint16_t data_port = 0;
    std::atomic<bool> data_abort{false};
    uint8_t skip_150 = 0;
    uint8_t tls_data = 0;
    uint8_t data_tls_state = 0;
    uint8_t fixed_mode = 0;
    char fixed_key[kFixedKeyBytes] = {};
    uint16_t client_value = 0;
    int64_t restart_offset = 0;

    // --- transfer ---
    uint8_t upload_flag = 0;
    int64_t buffer_size = 0;
    int64_t buffer_fill = 0;
    int64_t buffer_pos = 0;
    // Written by the session thread, read by the session lists of the reader.
    std::atomic<int64_t> upload_bytes{0};
    std::atomic<int64_t> download_bytes{0};

    // --- listings ---
    uint8_t list_mlsd = 0;
    uint8_t list_names_only = 0;
    char search_text[kSearchTextBytes] = {};
    int64_t search_time = 0;

    // --- joint transfer ---
    uint64_t joint_server_key = 0;
    uint64_t joint_client_key = 0;
    uint8_t joint_check = 0;

    // --- file digests ---
    uint8_t hash_mode = 0;  // 1: quick (Q256), 2: full (F256), for the open transfer_file
};
