#include "ftp/board_commands.h"

#include <string_view>

#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/reply.h"
#include "tasks/ZK_BBSBoard.h"

namespace {

constexpr std::string_view kReplyDone = "200 Command done\r\n";
constexpr std::string_view kReplyCleared = "200 BBS cleared\r\n";
constexpr std::string_view kReplyEmptyList = "200 .\r\n";
constexpr size_t kListBytes = 4816;
// Shorter than this, a listing is no listing at all (a refusal code).
constexpr int32_t kMinListBytes = 6;

void listBoard(FtpSession& session) {
    char text[kListBytes];
    const int32_t length = session.server->board().list(text, sizeof(text));
    if (length < kMinListBytes) {
        (void)send_reply(session, kReplyEmptyList);
        return;
    }
    (void)send_reply(session, std::string_view(text, static_cast<size_t>(length)));
}

}  // namespace

void runBoardCommand(CommandContext& ctx) {
    // A message the board would refuse is not carried over: ABBS answers the same either
    // way, and the work order's argument area stays within its size.
    std::string_view argument = ctx.argument;
    if (ctx.code != CMD_ABBS || argument.size() > kBoardTextMax) argument = {};
    (void)post_work(ctx.session, WORK_BOARD, argument);  // a failed post kills
}

void runBoardWork(FtpSession& session) {
    ZK_BBSBoard& board = session.server->board();
    switch (session.last_code) {
        case CMD_GBBS:
            listBoard(session);
            return;
        case CMD_ABBS:
            // An empty argument adds nothing; the answer is the same.
            (void)board.add(session.admin != 0, std::string_view(session.arg_buf));
            (void)send_reply(session, kReplyDone);
            return;
        case CMD_DBBS:
            board.clear();
            (void)send_reply(session, kReplyCleared);
            return;
        default:
            (void)send_reply(session, kReplyUnknownCommand);
            return;
    }
}
