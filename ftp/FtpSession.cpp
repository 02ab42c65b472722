/*
 * Puts a session slot back to a known state. reset drops the thread and queue links, identity and
 * resource pointers, then calls clearSession, which clears only what one session leaves behind, so
 * a slot's thread can serve the next session. Neither function closes or frees anything:
 * descriptors, TLS sessions, files and buffers must already be released by the caller.
 */
#include "ftp/FtpSession.h"

#include <cstring>

#include "base/ZK_LockGuard.h"

void FtpSession::reset() {
    thread_done.store(false);
    thread_running.store(false);
    stop_thread.store(false);
    pooled.store(false);
    pool_stop.store(false);
    queue_id.store(0);
    pool_queue_id.store(0);
    kill.store(false);
    in_use.store(false);
    state.store(SESSION_FREE);
    work.store(WORK_NONE);
    ipv6 = 0;
    index = 0;
    // Serials start at kFirstSerial rather than 0, matching the field's initializer.
    serial = kFirstSerial;
    session_log = nullptr;
    data_wakeup = nullptr;
    server = nullptr;
    control_fd = -1;
    data_fd.store(-1);
    transfer_buffer = nullptr;
    {
        ZK_LockGuard guard(tls_lock);  // only for a slot no thread serves; keeps the rule
        tls_control_session = nullptr;
    }
    tls_data_session = nullptr;
    transfer_file = nullptr;
    // Last, so the session fields are listed once; clearSession touches none of the links set
    // above.
    clearSession();
}

void FtpSession::clearSession() {
    user_given = 0;
    peer_on_lan = 0;
    logged_in.store(false);
    simple_list = 0;
    admin = 0;
    time_output = 0;
    // 1, not 0, matching the field's initializer, so a cleared slot and a new one start alike.
    type_image = 1;
    tls_control = 0;
    web_option = 0;
    admin_only = 0;
    // The "before login" and "at connect" values are not zero, so these two are set explicitly.
    account_kind = kAccountKindNone;
    last_code = kNoCommand;
    backup_mode = 0;
    tls_handshake.store(0);
    thread_idle.store(0);
    peer_port = 0;
    command_count = 0;
    recv_len = 0;
    connect_time = 0;
    accepted_time = 0;
    last_command_time.store(0);
    last_noop_time.store(0);
    last_data_time.store(0);
    nonce = 0;
    std::memset(peer_addr, 0, sizeof(peer_addr));

    protect_state = 0;
    protect_class = 0;
    protect_counter = 0;
    protect_server_value = 0;
    // Text fields are emptied by their terminator alone, since their views stop at the first zero
    // byte.
    protect_key[0] = '\0';
    protect_token[0] = '\0';

    user_name[0] = '\0';
    // The password may have been a secret: leave no copy in the slot.
    std::memset(password, 0, sizeof(password));
    current_path[0] = '\0';
    recv_buf[0] = '\0';
    arg_buf[0] = '\0';
    session_map[0] = '\0';
    reply_buf[0] = '\0';

    client_salt = 0;
    access_level = 0;
    upload_right = 0;
    speed_limit = 0;
    resp_code[0] = '\0';
    backup_dir = nullptr;
    login_key[0] = '\0';

    data_mode = DATA_ACTIVE;
    data_port = 0;
    data_abort.store(false);
    skip_150 = 0;
    tls_data = 0;
    data_tls_state = 0;
    fixed_mode = 0;
    fixed_key[0] = '\0';
    client_value = 0;
    restart_offset = 0;

    upload_flag = 0;
    buffer_size = 0;
    buffer_fill = 0;
    buffer_pos = 0;
    upload_bytes = 0;
    download_bytes = 0;

    list_mlsd = 0;
    list_names_only = 0;
    search_text[0] = '\0';
    search_time = 0;

    joint_server_key = 0;
    joint_client_key = 0;
    joint_check = 0;
    hash_mode = 0;
}

uint32_t FtpSession::peerAddr4() const {
    uint32_t addr = 0;
    // memcpy reads the four bytes without depending on the alignment of peer_addr.
    std::memcpy(&addr, peer_addr, sizeof(addr));
    return addr;
}

void FtpSession::setPeerAddr4(uint32_t addr) {
    // Zeroes all 16 bytes first, so none of an earlier IPv6 address survives past the first four.
    std::memset(peer_addr, 0, sizeof(peer_addr));
    std::memcpy(peer_addr, &addr, sizeof(addr));
}
