#include "ftp/command_table.h"

#include <cstring>

#include "config/Settings.h"
#include "ftp/FtpSession.h"
#include "ftp/reply.h"

namespace {

constexpr uint8_t A = COND_ADMIN;
constexpr uint8_t NP = COND_NOT_PROXY;
constexpr uint8_t B = COND_BACKUP;
constexpr uint8_t NB = COND_NOT_BACKUP;
constexpr uint8_t NT = COND_NO_TLS;
constexpr uint32_t kProxyKind = 9;

constexpr std::string_view kReplyMapsDisabled = "550 Disabled by server\r\n";
constexpr std::string_view kReplyMapDenied = "550 Map file denied\r\n";

}  // namespace

// clang-format off
constexpr CommandInfo kCommandTable[kCommandCodes] = {
    {CMD_USER, "USER", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_USIG, "USIG", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_PASS, "PASS", "", false, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_PAS5, "PAS5", "", false, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_PAS6, "PAS6", "", false, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_PASA, "PASA", "", false, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_MTPS, "MTPS", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_SALT, "SALT", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_GTPD, "GTPD", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_SHUT, "SHUT", "", true, A, SWITCH_NETCLOSE, RUN_READER, LOGIN_500},
    {CMD_SITE, "SITE", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_AUTH, "AUTH", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_PBSZ, "PBSZ", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_CDC, "CDC", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_CCC, "CCC", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_CWD, "CWD", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_PROT, "PROT", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_PORT, "PORT", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_CKUP, "CKUP", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_MODE, "MODE", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_MKD, "MKD", "", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_PASV, "PASV", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_EPRT, "EPRT", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_EPSV, "EPSV", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_RETR, "RETR", "", true, NP, SWITCH_NONE, RUN_DOWNLOAD, LOGIN_500},
    {CMD_ABOR, "ABOR", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_NOOP, "NOOP", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_QUIT, "QUIT", "EXIT", false, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_LIST, "LIST", "", true, NP, SWITCH_NONE, RUN_LIST, LOGIN_500},
    {CMD_NLST, "NLST", "", true, NP, SWITCH_NONE, RUN_LIST, LOGIN_500},
    {CMD_MLSD, "MLSD", "", true, 0, SWITCH_MLSD, RUN_LIST, LOGIN_500},
    {CMD_CDUP, "CDUP", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_TYPE, "TYPE", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_REST, "REST", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_PWD, "PWD", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_MKEY, "MKEY", "MKY1", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_AUTL, "AUTL", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_APPE, "APPE", "", true, NP | B, SWITCH_NONE, RUN_UPLOAD, LOGIN_500},
    {CMD_STOR, "STOR", "", true, NP | B, SWITCH_NONE, RUN_UPLOAD, LOGIN_500},
    {CMD_STOU, "STOU", "", true, NP | B, SWITCH_NONE, RUN_UPLOAD, LOGIN_500},
    {CMD_SYST, "SYST", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_ACCS, "ACCS", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_RNAM, "RNAM", "", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_DELE, "DELE", "", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_RMD, "RMD", "XRMD", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_SLST, "SLST", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_STIM, "STIM", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_OPTS, "OPTS", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_SIZE, "SIZE", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_SKEY, "SKEY", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_SIZT, "SIZT", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_SHAK, "SHAK", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_VERS, "VERS", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_Q256, "Q256", "", true, 0, SWITCH_NONE, RUN_HASH, LOGIN_500},
    {CMD_F256, "F256", "", true, 0, SWITCH_NONE, RUN_HASH, LOGIN_500},
    {CMD_GBBS, "GBBS", "", true, 0, SWITCH_BBS, RUN_BOARD, LOGIN_500},
    {CMD_ABBS, "ABBS", "", true, 0, SWITCH_BBS, RUN_BOARD, LOGIN_500},
    {CMD_DBBS, "DBBS", "", true, 0, SWITCH_BBS, RUN_BOARD, LOGIN_500},
    {CMD_LMPF, "LMPF", "", true, NP, SWITCH_LONGMAP_EDIT, RUN_COMMAND, LOGIN_500},
    {CMD_LMPX, "LMPX", "", true, NP, SWITCH_LONGMAP_EDIT, RUN_COMMAND, LOGIN_500},
    {CMD_GLMP, "GLMP", "", true, 0, SWITCH_LONGMAP, RUN_READER, LOGIN_500},
    {CMD_GIP6, "GIP6", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_UMAP, "UMAP", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_RMAP, "RMAP", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_NEWU, "NEWU", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_NMAL, "NMAL", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_CONN, "CONN", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_CONS, "CONS", "", false, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_RESP, "RESP", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_CCHK, "CCHK", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_MODC, "MODC", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_DLOG, "DLOG", "", true, A, SWITCH_LOG_CLEAN, RUN_COMMAND, LOGIN_500},
    {CMD_PRED, "PRED", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_FSLS, "FSLS", "", true, A, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_HSLS, "HSLS", "", true, A, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_SNAP, "SNAP", "", true, A, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_MAPF, "MAPF", "", true, NP, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_MAPX, "MAPX", "", true, NP, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_HTTP, "HTTP", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_SETT, "SETT", "", true, NP | B, SWITCH_OWN_LOGIN_ANSWER, RUN_COMMAND, LOGIN_500},
    {CMD_FEAT, "FEAT", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_INFO, "INFO", "", true, A | NT, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_INFM, "INFM", "", true, A, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_HINF, "HINF", "", true, A | NT, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_KILL, "KILL", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_PLAY, "PLAY", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_SUDO, "SUDO", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_ROOT, "ROOT", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_CIPW, "CIPW", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_SNMF, "SNMF", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_XLST, "XLST", "", true, 0, SWITCH_PROXY, RUN_READER, LOGIN_450},
    {CMD_XGET, "XGET", "", true, 0, SWITCH_PROXY, RUN_READER, LOGIN_450},
    {CMD_XSET, "XSET", "", true, 0, SWITCH_PROXY, RUN_READER, LOGIN_450},
    {CMD_VFLS, "VFLS", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_VHLS, "VHLS", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_VFCL, "VFCL", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_VFUL, "VFUL", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_VBLS, "VBLS", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_MAPS, "MAPS", "", true, NP, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_WNLS, "WNLS", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_WLLS, "WLLS", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_FDLS, "FDLS", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_FULS, "FULS", "", true, A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_URND, "URND", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_RSPC, "RSPC", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_PUSH, "PUSH", "", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_PCUT, "PCUT", "", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_PRMF, "PRMF", "", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_PRMA, "PRMA", "", true, NP | A, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_T256, "T256", "", true, NP | A, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_TECC, "TECC", "", true, NP | A, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_POWR, "POWR", "", true, A, SWITCH_NETCLOSE, RUN_COMMAND, LOGIN_500},
    {CMD_JKEY, "JKEY", "", true, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_STOM, "STOM", "", true, NP | B, SWITCH_NONE, RUN_UPLOAD, LOGIN_500},
    {CMD_RETM, "RETM", "", true, NP, SWITCH_NONE, RUN_DOWNLOAD, LOGIN_500},
    {CMD_TEST, "TEST", "", true, NP | A, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_UNUSED_116, "", "", false, 0, SWITCH_NONE, RUN_NONE, LOGIN_500},
    {CMD_BKUP, "BKUP", "", true, NP | A, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_RCPY, "RCPY", "", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_ADIR, "ADIR", "", true, NP | B, SWITCH_OWN_ANSWERS, RUN_COMMAND, LOGIN_500},
    {CMD_EDIR, "EDIR", "", true, 0, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_LDIR, "LDIR", "", true, NP | NB, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_LFIL, "LFIL", "", true, NP | NB, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_SAVS, "SAVS", "", true, NP | NB, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_XSEC, "XSEC", "", false, 0, SWITCH_NONE, RUN_READER, LOGIN_500},
    {CMD_GHOT, "GHOT", "", true, NP | NB, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_AHOT, "AHOT", "", true, NP | NB, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_GTOP, "GTOP", "", true, NP | NB, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_ATOP, "ATOP", "", true, NP | NB, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_CINT, "CINT", "", true, NP, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
    {CMD_NEXP, "NEXP", "", true, NP, SWITCH_NONE, RUN_COMMAND, LOGIN_500},
};
// clang-format on

namespace {

constexpr bool tableInCodeOrder() {
    for (int code = 0; code < kCommandCodes; ++code) {
        if (kCommandTable[code].code != code) return false;
    }
    return true;
}
static_assert(tableInCodeOrder(), "kCommandTable is indexed by code");

bool conditionsMet(uint8_t conditions, const FtpSession& session) {
    if ((conditions & COND_ADMIN) != 0 && session.admin == 0) return false;
    if ((conditions & COND_NOT_PROXY) != 0 && session.account_kind == kProxyKind) return false;
    if ((conditions & COND_BACKUP) != 0 && session.backup_mode == 0) return false;
    if ((conditions & COND_NOT_BACKUP) != 0 && session.backup_mode != 0) return false;
    if ((conditions & COND_NO_TLS) != 0 && session.tls_control != 0) return false;
    return true;
}

bool switchOn(CommandSwitch needs, const Settings& settings) {
    switch (needs) {
        case SWITCH_NONE:
        case SWITCH_LONGMAP_EDIT:
        case SWITCH_OWN_ANSWERS:
        case SWITCH_OWN_LOGIN_ANSWER:
            return true;
        case SWITCH_NETCLOSE:
            return settings.NetClose_Enable;
        case SWITCH_MLSD:
            return settings.Mlsd_Enable;
        case SWITCH_BBS:
            return settings.BBS_Enable;
        case SWITCH_LONGMAP:
            return !settings.Longtimemap_Disable;
        case SWITCH_LOG_CLEAN:
            return settings.NetClose_Enable && !settings.Disable_logclean;
        case SWITCH_PROXY:
            return settings.Proxy_Enable;
    }
    return false;
}

std::string_view loginFirst(const CommandInfo& info) {
    return info.loginText == LOGIN_450 ? kReplyLoginFirst450 : kReplyLoginFirst;
}

// LMPF and LMPX answer a switched-off service before anything else, and a missing
// right with their own text before the proxy test.
std::string_view gateLongTimeMap(const CommandInfo& info, const FtpSession& session,
                                 const Settings& settings) {
    if (settings.Longtimemap_Disable) return kReplyMapsDisabled;
    if (!session.logged_in.load(std::memory_order_acquire)) return loginFirst(info);
    if (session.admin == 0 && !settings.Longtimemap_Alluser) return kReplyMapDenied;
    if (!conditionsMet(info.conditions, session)) return kReplyNoRight;
    return {};
}

}  // namespace

int command_code(const char* word, const Settings& settings) {
    const std::string_view key(word, strnlen(word, 4));
    if (key.size() < 3) return CMD_UNKNOWN;
    for (const CommandInfo& info : kCommandTable) {
        if (info.word != key && info.alias != key) continue;
        switch (info.code) {
            case CMD_MAPS:
                return settings.Media_Subtitle ? CMD_MAPS : CMD_MAPF;
            case CMD_RETM:
            case CMD_STOM:
                return settings.Joint_Transfer ? info.code : CMD_UNKNOWN;
            default:
                return info.code;
        }
    }
    return CMD_UNKNOWN;
}

std::string_view gateCommand(int code, const FtpSession& session, const Settings& settings) {
    if (code < 0 || code >= kCommandCodes) return {};
    const CommandInfo& info = kCommandTable[code];
    if (info.needs == SWITCH_LONGMAP_EDIT) return gateLongTimeMap(info, session, settings);
    if (info.needs == SWITCH_OWN_LOGIN_ANSWER) return {};
    const bool loggedIn = session.logged_in.load(std::memory_order_acquire);
    if (info.needsLogin && !loggedIn) return loginFirst(info);
    if (!loggedIn || info.needs == SWITCH_OWN_ANSWERS) return {};
    if (!conditionsMet(info.conditions, session) || !switchOn(info.needs, settings)) {
        return kReplyNoRight;
    }
    return {};
}
