/*
 * Handed-over commands pass two stages: runMapCommand on the reader refuses early and posts the
 * argument, slash-normalised for the create commands, and runMapWork on the session thread
 * resolves it against the shares and acts on the HTTP service's map table. Both stages branch on
 * the same command code, ctx.code on the reader and session.last_code later. Creating a map may
 * drop the session's previous one, then resolves the file, clears the peer from the HTTP firewall,
 * adds the map and answers with the link, which MAPF, MAPX and MAPS may remember in session_map.
 */
#include "ftp/map_commands.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/ZK_Base64.h"
#include "base/file_ops.h"
#include "base/text_util.h"
#include "config/path_checks.h"
#include "core/ZK_DovraFtpSvr.h"
#include "ftp/FtpSession.h"
#include "ftp/command_codes.h"
#include "ftp/command_processor.h"
#include "ftp/command_protect.h"
#include "ftp/file_commands_support.h"
#include "ftp/map_tag.h"
#include "ftp/reply.h"
#include "ftp/session_release.h"
#include "ftp/virtual_path.h"
#include "http/ZK_DovraHttpSvr.h"
#include "http/map_link.h"

namespace {

// Longest path argument a map command takes (arg_buf holds it with its terminator).
constexpr size_t kMaxMapArgumentChars = 1028;

constexpr std::string_view kReplyMapDisabled = "550 Http map service disabled!\r\n";
constexpr std::string_view kReplyMapNotReady = "550 Http map service not ready!\r\n";
constexpr std::string_view kReplyMapNeedArgument = "400 Http map ready,need parameters\r\n";
constexpr std::string_view kReplyBadFilename = "502 Bad filename\r\n";
constexpr std::string_view kReplyFileNotExist = "505 File not exist\r\n";
constexpr std::string_view kReplyMapFailed = "400 Http map failed\r\n";
constexpr std::string_view kReplyNoItems = "500 No items found\r\n";
constexpr std::string_view kReplyListDenied = "500 Access denied\r\n";
constexpr std::string_view kReplyListNeedArgument = "550 Bad parameters\r\n";
constexpr std::string_view kReplyOutOfRange = "500 Out of range\r\n";
constexpr std::string_view kReplyListEnd = "500 End\r\n";
constexpr std::string_view kReplyUmapDenied = "500 Access denied!\r\n";
constexpr std::string_view kReplyUmapNeedArgument = "400 Umap need parameters\r\n";
constexpr std::string_view kReplyUmapAllDone = "200 Remove all long time map items done\r\n";
constexpr std::string_view kReplyRmapNeedArgument = "400 Rmap need parameters\r\n";
constexpr std::string_view kReplyRmapNotReady = "500 Http map not ready\r\n";

const Settings& settingsOf(const FtpSession& session) { return session.server->settings; }

// LMPF and LMPX are the long-time kinds; the backup refusal, the tag salt and what the session
// remembers all branch on this.
bool isLongTime(int code) { return code == CMD_LMPF || code == CMD_LMPX; }

// Most map requests are refused as not ready until the HTTP service has started; RMAP only uses
// this to pick its refusal text.
bool mapService(const FtpSession& session) { return session.server->httpService().isStarted(); }

// Internethttp_Disable keeps links away from clients on public addresses.
bool publicPeerRefused(const FtpSession& session) {
    return settingsOf(session).Internethttp_Disable && session.peer_on_lan == 0;
}

// Admins always pass, others only under Longtimemap_Alluser; UMAP still demands admin later, so
// for a non-admin this only changes which refusal is sent.
bool mayUseLongTimeMaps(const FtpSession& session) {
    return session.admin != 0 || settingsOf(session).Longtimemap_Alluser;
}

bool argumentFits(std::string_view argument) {
    return !argument.empty() && argument.size() <= kMaxMapArgumentChars;
}

// The data connection is closed before the refusal goes out; used where the argument itself is at
// fault.
void refuseAndClose(FtpSession& session, std::string_view reply) {
    close_data_connection(session);
    (void)send_reply(session, reply);
}

// Nothing is replied here on success; the answer comes from runMapWork once the session thread
// takes the order.
void handOver(CommandContext& ctx, std::string_view argument) {
    (void)post_work(ctx.session, WORK_COMMAND, argument);  // a failed post kills
}

// The path argument with backslashes as "/", or false (and the refusal sent) when it
// is no safe path.
bool safePathArgument(FtpSession& session, std::string_view argument, std::string* path) {
    path->assign(argument);
    // Normalising first means path_is_safe checks exactly the '/'-separated text that is later
    // handed over.
    normalize_slashes(path);
    if (path_is_safe(*path, false)) return true;
    refuseAndClose(session, kReplyBadFilename);
    return false;
}

// MAPF, MAPX, MAPS, LMPF, LMPX before the hand-over.
void checkMapRequest(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // The order decides which error is sent when several apply: a refused public peer hears
    // 'disabled' even when the service is down.
    if (publicPeerRefused(session)) {
        (void)send_reply(session, kReplyMapDisabled);
    } else if (!mapService(session) || (isLongTime(ctx.code) && session.backup_mode != 0)) {
        (void)send_reply(session, kReplyMapNotReady);
    } else if (!argumentFits(ctx.argument)) {
        refuseAndClose(session, kReplyMapNeedArgument);
    } else {
        std::string path;
        // The normalised copy is posted, and createMapWork resolves it without another
        // path_is_safe check.
        if (safePathArgument(session, ctx.argument, &path)) handOver(ctx, path);
    }
}

// GLMP's number: decimal, text that does not parse counts as 0; beyond the int range
// it stays on its side of 0, so a huge number is simply past the last map.
int32_t listPosition(std::string_view text) {
    // Examples: '5' gives 5, '-3' gives -1, '7abc' gives 7 since trailing text is ignored, while '
    // 5' or '+5' fail to parse and give 0.
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow from_chars leaves value untouched, so the sign is read from the text instead.
    if (result.ec == std::errc::result_out_of_range) return text.starts_with('-') ? -1 : INT32_MAX;
    if (result.ec != std::errc()) return 0;
    if (value < 0) return -1;
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// GLMP n: one long-time map line, the first at slot n or later.
void listLongTimeMap(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // Checked before the right, so with long-time maps disabled even an admin hears 'No items
    // found'.
    if (settingsOf(session).Longtimemap_Disable) {
        (void)send_reply(session, kReplyNoItems);
    } else if (!mayUseLongTimeMaps(session)) {
        (void)send_reply(session, kReplyListDenied);
    } else if (ctx.argument.empty()) {
        refuseAndClose(session, kReplyListNeedArgument);
    } else if (const int32_t from = listPosition(ctx.argument); from < 0) {
        (void)send_reply(session, kReplyOutOfRange);
    } else {
        std::string line;
        // A negative return means no map at slot `from` or later; otherwise the filled line is
        // sent unchanged as the whole reply.
        if (session.server->httpService().maps().next_long_time_map(from, &line) < 0) {
            (void)send_reply(session, kReplyListEnd);
        } else {
            (void)send_reply(session, line);
        }
    }
}

void checkUnmapRequest(CommandContext& ctx) {
    FtpSession& session = ctx.session;
    // Here the right is checked first, and backup mode blocks UMAP whatever its argument, '*'
    // included.
    if (!mayUseLongTimeMaps(session)) {
        (void)send_reply(session, kReplyUmapDenied);
    } else if (!mapService(session) || session.backup_mode != 0) {
        (void)send_reply(session, kReplyMapNotReady);
    } else if (publicPeerRefused(session)) {
        (void)send_reply(session, kReplyMapDisabled);
    } else if (!argumentFits(ctx.argument)) {
        refuseAndClose(session, kReplyUmapNeedArgument);
    } else if (session.admin == 0) {
        (void)send_reply(session, kReplyNoRight);
    } else {
        // The raw argument is posted; unmapWork normalises and checks it on the session thread
        // unless it holds '*'.
        handOver(ctx, ctx.argument);
    }
}

// RMAP needs no right: a link removes only an ordinary map, and with Delmapfile_IpCheck
// only one its sender's address made.
void checkRemoveRequest(CommandContext& ctx) {
    // RMAP has no service, right or peer check: a fitting argument is always posted, and the
    // service state only picks the refusal text.
    if (argumentFits(ctx.argument)) {
        handOver(ctx, ctx.argument);
        return;
    }
    refuseAndClose(ctx.session,
                   mapService(ctx.session) ? kReplyRmapNeedArgument : kReplyRmapNotReady);
}

// ---- session thread ----

MapAddress peerOf(const FtpSession& session) {
    return MapAddress::fromPeer(session.ipv6 != 0, session.peer_addr);
}

// The real file a map command names: through the shared folders the session's level
// reaches, or below its backup folder. It must be an existing regular file.
bool mappedFile(const FtpSession& session, std::string_view argument, ResolvedPath* target) {
    if (!resolveSessionPath(session.server->shares, session, argument, target) ||
        target->kind == VPATH_ROOT) {
        return false;
    }
    // name_is_safe is not applied to backup-mode sessions.
    if (session.backup_mode == 0 && !name_is_safe(target->realPath)) return false;
    return pathType(target->realPath.c_str()) == kPathRegularFile;
}

// Earlier failures of this client must not block the link it is about to get.
void forgiveClient(FtpSession& session) {
    ZK_IPFireWall& wall = session.server->httpService().firewall();
    if (session.ipv6 != 0) {
        // The IPv6 firewall key is filled from the whole peer_addr array; IPv4 uses the session's
        // peerAddr4 form.
        Ipv6Addr addr;
        std::copy(std::begin(session.peer_addr), std::end(session.peer_addr), addr.begin());
        wall.remove_address(addr);
    } else {
        wall.remove_address(session.peerAddr4());
    }
}

std::string base64Of(std::string_view text) {
    ZK_Base64 coder;
    // An encoder failure yields an empty string, so a MAPX or LMPX reply then carries the code
    // with no link.
    if (coder.encode(text.data(), text.size()) == 0) return {};
    return std::string(coder.encodedData(), coder.encodedLength());
}

// The reply of a created map (the link text is `link`, without CR LF) and what the
// session remembers of it; nothing is remembered for a long-time map.
void answerNewMap(FtpSession& session, const std::string& link, bool noExtension,
                  const std::string& subtitle) {
    const Settings& settings = settingsOf(session);
    const bool https = session.ipv6 != 0 ? settings.Http_ipv6ssl : settings.Http_ipv4ssl;
    // 211 for HTTPS whatever the file; otherwise 201 without and 200 with an extension, e.g.
    // 'notes' over HTTP gives 201, 'notes.txt' gives 200.
    const int code = https ? 211 : (noExtension ? 201 : 200);
    const std::string line = link + "\r\n";
    std::string reply;
    std::string remembered;
    switch (session.last_code) {
        case CMD_MAPF:
            reply = std::to_string(code) + " " + line;
            // MAPF and MAPX remember the link even when Disable_Autodelmapfile is set.
            remembered = line;
            break;
        case CMD_LMPF:
            reply = std::to_string(code) + " " + line;
            break;
        case CMD_MAPX:
            // MAPX encodes the link together with its CR LF, then ends the reply with a plain CR
            // LF after the Base64 text.
            reply = std::to_string(code) + " " + base64Of(line) + "\r\n";
            remembered = line;
            break;
        case CMD_LMPX:
            reply = std::to_string(code) + " " + base64Of(line) + "\r\n";
            break;
        default:  // MAPS answers 200 or 202 whatever the protocol
            // Example: link L with subtitle S gives '202 L|S' and CR LF; without a subtitle, '200
            // L' and CR LF.
            reply = subtitle.empty() ? "200 " + line : "202 " + link + "|" + subtitle + "\r\n";
            // MAPS remembers only with automatic deletion on, and with a subtitle it stores the
            // bare link without CR LF.
            if (!settings.Disable_Autodelmapfile) remembered = subtitle.empty() ? line : link;
            break;
    }
    // The link is far shorter than the field; a cut could only lose the CR LF.
    if (!remembered.empty()) {
        (void)copyBounded(session.session_map, sizeof(session.session_map), remembered, false);
    }
    (void)send_reply(session, reply);
}

void createMapWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    // When the protection check fails the work ends without a reply from here.
    if (!passesProtection(session, kProtectMap)) return;
    // The earlier map is dropped before the new file is even checked, so a request that then fails
    // still loses it.
    if (!server.settings.Disable_Autodelmapfile) remove_session_map(session);
    ResolvedPath target;
    if (!mappedFile(session, session.argument(), &target)) {
        (void)send_reply(session, kReplyFileNotExist);
        return;
    }
    // Reached only once the file exists, so a failing request leaves the firewall unchanged.
    forgiveClient(session);
    const bool longTime = isLongTime(static_cast<int>(session.last_code));
    const std::string_view loginKey(session.login_key,
                                    strnlen(session.login_key, sizeof(session.login_key)));
    AddMapRequest request;
    request.path = target.realPath;
    request.root = target.rootPath;
    request.owner = peerOf(session);
    // The same tag goes into add_map and into the link text below, so the URL carries the tag
    // stored with the map.
    request.tag = map_tag(target.realPath, longTime, session.serial, server.serverToken());
    request.longTime = longTime;
    // Long-time maps carry no code text; ordinary ones carry the login key, and want a code only
    // on a session with web_option set.
    request.codeText = longTime ? std::string_view() : loginKey;
    request.wantCode = !longTime && session.web_option != 0;
    request.wantSubtitle = session.last_code == CMD_MAPS;
    AddMapResult result;
    if (server.httpService().maps().add_map(request, &result) < 0) {
        (void)send_reply(session, kReplyMapFailed);
        return;
    }
    const std::string_view ext = mapExtension(target.realPath);
    answerNewMap(session, formatMapLink(result.id, result.key, request.tag, ext), ext.empty(),
                 result.subtitleUrl);
}

void unmapWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    ZK_MapTable& maps = server.httpService().maps();
    const std::string_view argument = session.argument();
    // Any '*' anywhere in the argument, e.g. 'a*b', removes every long-time map and the path is
    // ignored.
    if (argument.find('*') != std::string_view::npos) {
        maps.remove_long_time_maps();
        (void)send_reply(session, kReplyUmapAllDone);
        return;
    }
    std::string path;
    // For UMAP this is the first path_is_safe check; on failure the refusal has already been sent.
    if (!safePathArgument(session, argument, &path)) return;
    ResolvedPath target;
    if (!mappedFile(session, path, &target)) {
        (void)send_reply(session, kReplyFileNotExist);
        return;
    }
    // The result goes out as 0 or 1 under code 200 either way, so a missing map is no error reply.
    const bool removed = maps.remove_map_by_path(target.realPath);
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                      "200 Remove map item:%d\r\n", removed ? 1 : 0);
}

void removeMapWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    const MapAddress owner = peerOf(session);
    // The owner is passed only under Delmapfile_IpCheck, null otherwise; the count the table
    // returns, 0 included, is echoed in the 200 reply.
    const int32_t removed = server.httpService().maps().remove_map_by_url(
        session.argument(), server.settings.Delmapfile_IpCheck ? &owner : nullptr);
    (void)send_replyf(session, session.reply_buf, sizeof(session.reply_buf),
                      "200 Command done(%d)\r\n", static_cast<int>(removed));
}

}  // namespace

void runMapCommand(CommandContext& ctx) {
    switch (ctx.code) {
        // The five create commands share these reader checks and, on the session thread,
        // createMapWork.
        case CMD_MAPF:
        case CMD_MAPX:
        case CMD_MAPS:
        case CMD_LMPF:
        case CMD_LMPX:
            checkMapRequest(ctx);
            return;
        case CMD_GLMP:
            listLongTimeMap(ctx);
            return;
        case CMD_UMAP:
            checkUnmapRequest(ctx);
            return;
        case CMD_RMAP:
            checkRemoveRequest(ctx);
            return;
        default:
            (void)send_reply(ctx.session, kReplyUnknownCommand);
            return;
    }
}

void runMapWork(ZK_DovraFtpSvr& server, FtpSession& session) {
    switch (session.last_code) {
        case CMD_MAPF:
        case CMD_MAPX:
        case CMD_MAPS:
        case CMD_LMPF:
        case CMD_LMPX:
            createMapWork(server, session);
            return;
        case CMD_UMAP:
            unmapWork(server, session);
            return;
        case CMD_RMAP:
            removeMapWork(server, session);
            return;
        default:  // the reader hands over no other code to this function
            // The kill flag is raised instead of a reply; the release store orders this thread's
            // earlier writes before the flag.
            session.kill.store(true, std::memory_order_release);
            return;
    }
}
