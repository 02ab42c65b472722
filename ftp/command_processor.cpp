/*
 * Drives the reader side of each session: it splits each complete line out of recv_buf, logs it
 * with secrets masked, and maps the word to a code. It then asks the table's gate for a refusal
 * and, if there is none, routes the command by its group to a handler. processSessionLines repeats
 * this for one session until the session stops being eligible, needs more bytes or is killed.
 * command_processor does that for every usable slot of one family, and all those slots share the
 * family's reply buffer. post_work is how a handler hands a command to the session thread, and
 * closeSession ends a session without a reply.
 */
#include "ftp/command_processor.h"

#include <cstring>

#include "base/ZK_LockGuard.h"
#include "base/clock.h"
#include "base/text_util.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/admin_commands.h"
#include "ftp/basic_commands.h"
#include "ftp/command_line.h"
#include "ftp/command_table.h"
#include "ftp/file_commands.h"
#include "ftp/login_commands.h"
#include "ftp/map_commands.h"
#include "ftp/navigation_commands.h"
#include "ftp/reply.h"
#include "ftp/session_table.h"
#include "ftp/tls_commands.h"
#include "ftpdata/data_port_commands.h"
#include "ftpdata/listing_command.h"
#include "ftpdata/transfer_commands.h"

namespace {

// Command lines are logged only when Log_Level is above this value.
constexpr int kCommandLogLevel = 99;
constexpr size_t kCommandLogBytes = kRecvBufBytes + 8;

// Secrets and proofs stay out of the log: only the word of these commands is written.
bool carriesSecret(const char* word) {
    // Compared with the already upper-cased word, so a client typing pass in lower case is masked
    // too.
    constexpr std::string_view kSecretWords[] = {"PASS", "PAS5", "PAS6", "PASA", "AUTL"};
    const std::string_view key(word, strnlen(word, 4));
    for (std::string_view secret : kSecretWords) {
        if (key == secret) return true;
    }
    return false;
}

void logCommandLine(FtpSession& session, const CommandLine& line) {
    if (session.server->settings.Log_Level <= kCommandLogLevel) return;
    if (!carriesSecret(line.word)) {
        log_reply(session, line.text);
        return;
    }
    char masked[kCommandLogBytes];
    // For a secret-carrying command the log gets only the word followed by four asterisks; the
    // argument is never copied.
    const int length = snprintf(masked, sizeof(masked), "%s ****", line.word);
    if (length > 0) log_reply(session, std::string_view(masked, static_cast<size_t>(length)));
}

// Routes by the row's group; the gate has already passed and the code is served.
void dispatch(CommandContext& ctx, const CommandInfo& info) {
    switch (info.group) {
        case GROUP_BASIC:
            runBasicCommand(ctx);
            return;
        case GROUP_LOGIN:
            runLoginCommand(ctx);
            return;
        case GROUP_NAVIGATION:
            runNavigationCommand(ctx);
            return;
        case GROUP_FILE:
            runFileCommand(ctx);
            return;
        case GROUP_TLS:
            runTlsCommand(ctx);
            return;
        case GROUP_DATA_PORT:
            runDataPortCommand(ctx);
            return;
        case GROUP_TRANSFER:
            runTransferCommand(ctx);
            return;
        case GROUP_LISTING:
            runListCommand(ctx);
            return;
        case GROUP_MAP:
            runMapCommand(ctx);
            return;
        case GROUP_ADMIN:
            runAdminCommand(ctx);
            return;
        case GROUP_NONE:
        case GROUP_JOINT:
        case GROUP_HASH:
        case GROUP_BOARD:
            break;  // groups without a handler yet: no row of theirs is served
    }
    (void)send_reply(ctx.session, kReplyUnknownCommand);
}

void runCommandLine(ZK_DovraFtpSvr& server, FtpSession& session, const CommandLine& line,
                    char* replyArea) {
    // The count and last_code are updated before any refusal, so unknown and refused commands are
    // counted too, and last_code holds whatever command_code returned.
    const int code = command_code(line.word, server.settings);
    ++session.command_count;
    session.last_code = static_cast<uint32_t>(code);
    const CommandInfo* info = commandInfo(code);
    if (info == nullptr) {
        (void)send_reply(session, kReplyUnknownCommand);
        return;
    }
    // The gate runs before the served check. SHUT is unserved but needs login, so a client that is
    // not logged in gets the login-first text and a logged-in non-admin gets the no-right text.
    // Only an admin with NetClose_Enable reaches the unknown-command reply.
    const std::string_view refusal = gateCommand(code, session, server.settings);
    if (!refusal.empty()) {
        (void)send_reply(session, refusal);
        return;
    }
    if (!info->served) {
        (void)send_reply(session, kReplyUnknownCommand);
        return;
    }
    CommandContext ctx{server,        session,   code,         line.argument,
                       line.hasBlank, replyArea, line.consumed};
    dispatch(ctx, *info);
}

// Moves the bytes after the consumed line to the front of the receive area.
void dropLine(FtpSession& session, int consumed) {
    // Example: recv_len 10 and consumed 6 move 4 bytes to the front and put a NUL at index 4. That
    // keeps the length + 1 bytes splitCommandLine needs.
    const int left = session.recv_len - consumed;
    if (left > 0) std::memmove(session.recv_buf, session.recv_buf + consumed, left);
    session.recv_len = left > 0 ? left : 0;
    session.recv_buf[session.recv_len] = '\0';
}

bool mayProcess(const FtpSession& session) {
    // Any one of these stops the loop: a killed session, a TLS handshake in progress, a posted
    // work order, a state other than SESSION_ACTIVE, or fewer than kMinCommandBytes buffered.
    return !session.kill.load(std::memory_order_acquire) && !inTlsHandshake(session) &&
           session.work.load(std::memory_order_acquire) == WORK_NONE &&
           session.state.load(std::memory_order_acquire) == SESSION_ACTIVE &&
           session.recv_len >= kMinCommandBytes;
}

}  // namespace

void closeSession(FtpSession& session) {
    // kill and SESSION_CLOSING are both stored while session_state_lock is held.
    ZK_LockGuard guard(session.server->session_state_lock);
    session.kill.store(true, std::memory_order_release);
    session.state.store(SESSION_CLOSING, std::memory_order_release);
}

int processSessionLines(ZK_DovraFtpSvr& server, FtpSession& session, char* replyArea) {
    int lines = 0;
    while (session.in_use.load(std::memory_order_acquire) && mayProcess(session)) {
        const CommandLine line = splitCommandLine(session.recv_buf, session.recv_len);
        if (line.status == LINE_NEED_MORE) break;
        // Every found line refreshes the idle time, even a malformed one, while a run of bytes
        // with no CR LF does not.
        if (line.status != LINE_NO_END) session.last_command_time.store(nowSeconds());
        if (isLineClosing(line.status)) {
            closeSession(session);
            break;
        }
        logCommandLine(session, line);
        runCommandLine(server, session, line, replyArea);
        ++lines;
        // A killed session keeps its line in recv_buf and gets no further lines processed.
        if (session.kill.load(std::memory_order_acquire)) break;
        // The line leaves recv_buf as soon as the handler returns. A handler that posts a work
        // order therefore relies on post_work having already copied the argument into arg_buf.
        dropLine(session, line.consumed);
    }
    return lines;
}

int command_processor(ZK_DovraFtpSvr& server, int family) {
    FtpSession* table = server.sessionTable(family);
    char* replyArea = server.readerReplyBuffer(family);
    const int slots = usableSlots(server.settings);
    int lines = 0;
    // One reply area serves all slots, since they are processed one after another on the reader
    // thread.
    for (int slot = 0; slot < slots; ++slot) {
        lines += processSessionLines(server, table[slot], replyArea);
    }
    return lines;
}

bool post_work(FtpSession& session, WorkOrder order, std::string_view argument) {
    // Only WORK_COMMAND copies the argument here. An argument that does not fit arg_buf sets kill
    // and posts nothing.
    if (order == WORK_COMMAND &&
        copyBounded(session.arg_buf, sizeof(session.arg_buf), argument, false) != kCopyFitted) {
        session.kill.store(true, std::memory_order_release);
        return false;
    }
    {
        // work is stored before MSG_WORK is queued, so the order is already in place when the
        // session thread receives the message.
        ZK_LockGuard guard(session.server->work_order_lock);
        session.work.store(order, std::memory_order_release);
    }
    if (!sendSessionMessage(session.queue_id.load(std::memory_order_acquire), MSG_WORK)) {
        session.kill.store(true, std::memory_order_release);
        return false;
    }
    return true;
}
