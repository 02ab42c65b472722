/*
 * Holds one row per command code: word, alias, login need, session conditions, settings switch,
 * gate kind, login and denied refusal texts, handler group, and whether the command is served.
 * From these rows the file answers three questions for the processor. command_code turns an
 * upper-cased word into a code, and some settings can redirect or hide a word. commandInfo indexes
 * the table by code, and a compile-time check keeps that indexing valid. gateCommand returns the
 * refusal text a session gets, or an empty view to let the command through. An empty refusal text
 * in a row falls back to the shared login-first or no-right reply.
 */
#include "ftp/command_table.h"

#include <cstring>

#include "config/Settings.h"
#include "ftp/FtpSession.h"
#include "ftp/reply.h"

namespace {

// Shorthands for condition bits; a row's conditions are OR-ed bits, and conditionsMet must find
// every one of them true.
constexpr uint8_t A = COND_ADMIN;
constexpr uint8_t NP = COND_NOT_PROXY;
constexpr uint8_t B = COND_BACKUP;
constexpr uint8_t NB = COND_NOT_BACKUP;
// The account_kind value that COND_NOT_PROXY refuses.
constexpr uint32_t kProxyKind = 9;

// Both texts are returned only by gateLongTimeMap, and both come before any login check.
constexpr std::string_view kReplyMapsDisabled = "550 Disabled by server\r\n";
constexpr std::string_view kReplyMapDenied = "550 Map file denied\r\n";

// Row abbreviations, so that one row stays one line.
constexpr CommandGroup G_NONE = GROUP_NONE;
constexpr CommandGroup G_BASIC = GROUP_BASIC;
constexpr CommandGroup G_LOGIN = GROUP_LOGIN;
constexpr CommandGroup G_NAV = GROUP_NAVIGATION;
constexpr CommandGroup G_FILE = GROUP_FILE;
constexpr CommandGroup G_TLS = GROUP_TLS;
constexpr CommandGroup G_PORT = GROUP_DATA_PORT;
constexpr CommandGroup G_XFER = GROUP_TRANSFER;
constexpr CommandGroup G_LIST = GROUP_LISTING;
constexpr CommandGroup G_JOINT = GROUP_JOINT;
constexpr CommandGroup G_HASH = GROUP_HASH;
constexpr CommandGroup G_MAP = GROUP_MAP;
constexpr CommandGroup G_BOARD = GROUP_BOARD;
constexpr CommandGroup G_ADMIN = GROUP_ADMIN;

// Own refusal texts of some rows.
constexpr std::string_view L450 = kReplyLoginFirst450;
constexpr std::string_view LOGIN = kReplyLoginFirst;  // LIST, NLST refuse a proxy with it
constexpr std::string_view UNKNOWN = kReplyUnknownCommand;
// UPLOAD serves as both refusal texts of the APPE, STOR, STOU and STOM rows.
constexpr std::string_view UPLOAD = kReplyLoginBackupFirst;
// MLSD uses this as its denied text, so a logged-in client sees a switched-off MLSD as unknown.
// NEWU uses it for both refusals.
constexpr std::string_view CMD_UNK = "500 Command unknown\r\n";
// Both refusal texts of T256, TECC and TEST.
constexpr std::string_view NEED_ADMIN = "450 Login first or need admin\r\n";
// Both refusal texts of LDIR, LFIL, SAVS, GHOT, AHOT, GTOP and ATOP, which need a session not in
// backup mode.
constexpr std::string_view NOT_BACKUP = "450 Bad parameters or must not be backup mode\r\n";

}  // namespace

// clang-format off
constexpr CommandInfo kCommandTable[kCommandCodes] = {
    {CMD_USER, "USER", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_USIG, "USIG", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_PASS, "PASS", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_PAS5, "PAS5", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_PAS6, "PAS6", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_PASA, "PASA", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_MTPS, "MTPS", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_SALT, "SALT", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_GTPD, "GTPD", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_SHUT, "SHUT", "", true, A, SWITCH_NETCLOSE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_SITE, "SITE", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_AUTH, "AUTH", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_TLS, true},
    {CMD_PBSZ, "PBSZ", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_TLS, true},
    {CMD_CDC, "CDC", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_CCC, "CCC", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_CWD, "CWD", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_NAV, true},
    {CMD_PROT, "PROT", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_TLS, true},
    {CMD_PORT, "PORT", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_PORT, true},
    {CMD_CKUP, "CKUP", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_NAV, true},
    {CMD_MODE, "MODE", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_MKD, "MKD", "", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_PASV, "PASV", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_PORT, true},
    {CMD_EPRT, "EPRT", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_PORT, true},
    {CMD_EPSV, "EPSV", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_PORT, true},
    {CMD_RETR, "RETR", "", true, NP, SWITCH_NONE, GATE_TABLE, "", "", G_XFER, true},
    {CMD_ABOR, "ABOR", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_XFER, true},
    {CMD_NOOP, "NOOP", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_QUIT, "QUIT", "EXIT", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_LIST, "LIST", "", true, NP, SWITCH_NONE, GATE_TABLE, "", LOGIN, G_LIST, true},
    {CMD_NLST, "NLST", "", true, NP, SWITCH_NONE, GATE_TABLE, "", LOGIN, G_LIST, true},
    {CMD_MLSD, "MLSD", "", true, 0, SWITCH_MLSD, GATE_TABLE, "", CMD_UNK, G_LIST, true},
    {CMD_CDUP, "CDUP", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_NAV, true},
    {CMD_TYPE, "TYPE", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_REST, "REST", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_XFER, true},
    {CMD_PWD, "PWD", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_NAV, true},
    {CMD_MKEY, "MKEY", "MKY1", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_AUTL, "AUTL", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_APPE, "APPE", "", true, NP | B, SWITCH_NONE, GATE_TABLE, UPLOAD, UPLOAD, G_XFER, true},
    {CMD_STOR, "STOR", "", true, NP | B, SWITCH_NONE, GATE_TABLE, UPLOAD, UPLOAD, G_XFER, true},
    {CMD_STOU, "STOU", "", true, NP | B, SWITCH_NONE, GATE_TABLE, UPLOAD, UPLOAD, G_XFER, true},
    {CMD_SYST, "SYST", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_ACCS, "ACCS", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_NAV, true},
    {CMD_RNAM, "RNAM", "", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_DELE, "DELE", "", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_RMD, "RMD", "XRMD", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_SLST, "SLST", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_STIM, "STIM", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_OPTS, "OPTS", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_SIZE, "SIZE", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_FILE, true},
    {CMD_SKEY, "SKEY", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_SIZT, "SIZT", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_FILE, true},
    {CMD_SHAK, "SHAK", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_VERS, "VERS", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_Q256, "Q256", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_HASH, true},
    {CMD_F256, "F256", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_HASH, true},
    {CMD_GBBS, "GBBS", "", true, 0, SWITCH_BBS, GATE_TABLE, "", "", G_BOARD, true},
    {CMD_ABBS, "ABBS", "", true, 0, SWITCH_BBS, GATE_TABLE, "", "", G_BOARD, true},
    {CMD_DBBS, "DBBS", "", true, 0, SWITCH_BBS, GATE_TABLE, "", "", G_BOARD, true},
    {CMD_LMPF, "LMPF", "", true, NP, SWITCH_NONE, GATE_LONG_MAP, "", LOGIN, G_MAP, true},
    {CMD_LMPX, "LMPX", "", true, NP, SWITCH_NONE, GATE_LONG_MAP, "", LOGIN, G_MAP, true},
    {CMD_GLMP, "GLMP", "", true, 0, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_MAP, true},
    {CMD_GIP6, "GIP6", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_UMAP, "UMAP", "", true, 0, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_MAP, true},
    {CMD_RMAP, "RMAP", "", true, 0, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_MAP, true},
    {CMD_NEWU, "NEWU", "", true, A, SWITCH_NONE, GATE_TABLE, CMD_UNK, CMD_UNK, G_ADMIN, false},
    {CMD_NMAL, "NMAL", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_CONN, "CONN", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_PORT, true},
    {CMD_CONS, "CONS", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_PORT, true},
    {CMD_RESP, "RESP", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_CCHK, "CCHK", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_MODC, "MODC", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_DLOG, "DLOG", "", true, A, SWITCH_LOG_CLEAN, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_PRED, "PRED", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_FSLS, "FSLS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_HSLS, "HSLS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_SNAP, "SNAP", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_MAPF, "MAPF", "", true, NP, SWITCH_NONE, GATE_TABLE, "", LOGIN, G_MAP, true},
    {CMD_MAPX, "MAPX", "", true, NP, SWITCH_NONE, GATE_TABLE, "", LOGIN, G_MAP, true},
    {CMD_HTTP, "HTTP", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_SETT, "SETT", "", true, NP | B, SWITCH_NONE, GATE_NONE, "", "", G_FILE, true},
    {CMD_FEAT, "FEAT", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_INFO, "INFO", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_INFM, "INFM", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_HINF, "HINF", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_KILL, "KILL", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_PLAY, "PLAY", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_BASIC, true},
    {CMD_SUDO, "SUDO", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, true},
    {CMD_ROOT, "ROOT", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_CIPW, "CIPW", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_SNMF, "SNMF", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_XLST, "XLST", "", true, 0, SWITCH_PROXY, GATE_TABLE, L450, "", G_ADMIN, false},
    {CMD_XGET, "XGET", "", true, 0, SWITCH_PROXY, GATE_TABLE, L450, "", G_ADMIN, false},
    {CMD_XSET, "XSET", "", true, 0, SWITCH_PROXY, GATE_TABLE, L450, "", G_ADMIN, false},
    {CMD_VFLS, "VFLS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_VHLS, "VHLS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_VFCL, "VFCL", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_VFUL, "VFUL", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_VBLS, "VBLS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_MAPS, "MAPS", "", true, NP, SWITCH_NONE, GATE_TABLE, "", LOGIN, G_MAP, true},
    {CMD_WNLS, "WNLS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_WLLS, "WLLS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_FDLS, "FDLS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_FULS, "FULS", "", true, A, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN,true},
    {CMD_URND, "URND", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_RSPC, "RSPC", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_PUSH, "PUSH", "", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_PCUT, "PCUT", "", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_PRMF, "PRMF", "", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_PRMA, "PRMA", "", true, NP | A, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_T256, "T256", "", true, NP | A, SWITCH_NONE, GATE_TABLE, NEED_ADMIN, NEED_ADMIN, G_HASH, true},
    {CMD_TECC, "TECC", "", true, NP | A, SWITCH_NONE, GATE_TABLE, NEED_ADMIN, NEED_ADMIN, G_JOINT, true},
    {CMD_POWR, "POWR", "", true, A, SWITCH_NETCLOSE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_JKEY, "JKEY", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_JOINT, true},
    {CMD_STOM, "STOM", "", true, NP | B, SWITCH_NONE, GATE_TABLE, UPLOAD, UPLOAD, G_JOINT, true},
    {CMD_RETM, "RETM", "", true, NP, SWITCH_NONE, GATE_TABLE, "", "", G_JOINT, true},
    {CMD_TEST, "TEST", "", true, NP | A, SWITCH_NONE, GATE_TABLE, NEED_ADMIN, NEED_ADMIN, G_ADMIN, false},
    {CMD_UNUSED_116, "", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_NONE, false},
    {CMD_BKUP, "BKUP", "", true, NP | A, SWITCH_NONE, GATE_TABLE, UNKNOWN, UNKNOWN, G_ADMIN, true},
    {CMD_RCPY, "RCPY", "", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_ADIR, "ADIR", "", true, NP | B, SWITCH_NONE, GATE_LOGIN_ONLY, "", "", G_FILE, true},
    {CMD_EDIR, "EDIR", "", true, 0, SWITCH_NONE, GATE_TABLE, "", "", G_FILE, true},
    {CMD_LDIR, "LDIR", "", true, NP | NB, SWITCH_NONE, GATE_TABLE, NOT_BACKUP, NOT_BACKUP, G_ADMIN, false},
    {CMD_LFIL, "LFIL", "", true, NP | NB, SWITCH_NONE, GATE_TABLE, NOT_BACKUP, NOT_BACKUP, G_ADMIN, false},
    {CMD_SAVS, "SAVS", "", true, NP | NB, SWITCH_NONE, GATE_TABLE, NOT_BACKUP, NOT_BACKUP, G_ADMIN, false},
    {CMD_XSEC, "XSEC", "", false, 0, SWITCH_NONE, GATE_TABLE, "", "", G_LOGIN, true},
    {CMD_GHOT, "GHOT", "", true, NP | NB, SWITCH_NONE, GATE_TABLE, NOT_BACKUP, NOT_BACKUP, G_ADMIN, false},
    {CMD_AHOT, "AHOT", "", true, NP | NB, SWITCH_NONE, GATE_TABLE, NOT_BACKUP, NOT_BACKUP, G_ADMIN, false},
    {CMD_GTOP, "GTOP", "", true, NP | NB, SWITCH_NONE, GATE_TABLE, NOT_BACKUP, NOT_BACKUP, G_ADMIN, false},
    {CMD_ATOP, "ATOP", "", true, NP | NB, SWITCH_NONE, GATE_TABLE, NOT_BACKUP, NOT_BACKUP, G_ADMIN, false},
    {CMD_CINT, "CINT", "", true, NP, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
    {CMD_NEXP, "NEXP", "", true, NP, SWITCH_NONE, GATE_TABLE, "", "", G_ADMIN, false},
};
// clang-format on

namespace {

// Runs at compile time over every row: row i must carry code i, because commandInfo indexes the
// table directly. The placeholder row with an empty word keeps its code's slot filled, so a row
// added out of order fails the build.
constexpr bool tableInCodeOrder() {
    for (int code = 0; code < kCommandCodes; ++code) {
        if (kCommandTable[code].code != code) return false;
    }
    return true;
}
static_assert(tableInCodeOrder(), "kCommandTable is indexed by code");

// Every bit set in conditions must hold, and zero conditions always pass. Example: STOR's NP | B
// fails for account_kind 9 and also for backup_mode 0.
bool conditionsMet(uint8_t conditions, const FtpSession& session) {
    if ((conditions & COND_ADMIN) != 0 && session.admin == 0) return false;
    if ((conditions & COND_NOT_PROXY) != 0 && session.account_kind == kProxyKind) return false;
    if ((conditions & COND_BACKUP) != 0 && session.backup_mode == 0) return false;
    if ((conditions & COND_NOT_BACKUP) != 0 && session.backup_mode != 0) return false;
    if ((conditions & COND_NO_TLS) != 0 && session.tls_control != 0) return false;
    return true;
}

// Maps a row's switch to the setting that enables it. SWITCH_LOG_CLEAN needs two settings,
// NetClose_Enable on and Disable_logclean off. A value outside the enum gives false.
bool switchOn(CommandSwitch needs, const Settings& settings) {
    switch (needs) {
        case SWITCH_NONE:
            return true;
        case SWITCH_NETCLOSE:
            return settings.NetClose_Enable;
        case SWITCH_MLSD:
            return settings.Mlsd_Enable;
        case SWITCH_BBS:
            return settings.BBS_Enable;
        case SWITCH_LOG_CLEAN:
            return settings.NetClose_Enable && !settings.Disable_logclean;
        case SWITCH_PROXY:
            return settings.Proxy_Enable;
    }
    return false;
}

// An empty row text means the shared default: kReplyLoginFirst here, kReplyNoRight in denied.
std::string_view loginFirst(const CommandInfo& info) {
    return info.loginRefusal.empty() ? kReplyLoginFirst : info.loginRefusal;
}

std::string_view denied(const CommandInfo& info) {
    return info.deniedRefusal.empty() ? kReplyNoRight : info.deniedRefusal;
}

// LMPF and LMPX answer a switched-off service and a missing right before anything
// else, even before login; a missing login and a proxy account come after.
std::string_view gateLongTimeMap(const CommandInfo& info, const FtpSession& session,
                                 const Settings& settings) {
    // This check comes first, so even a logged-in admin gets the disabled text.
    if (settings.Longtimemap_Disable) return kReplyMapsDisabled;
    // An admin passes this step whatever Longtimemap_Alluser says.
    if (session.admin == 0 && !settings.Longtimemap_Alluser) return kReplyMapDenied;
    if (!session.logged_in.load(std::memory_order_acquire)) return loginFirst(info);
    // The row's own denied text applies: a logged-in proxy account is refused LMPF and LMPX with
    // the login-first text, because their denied text is LOGIN.
    if (!conditionsMet(info.conditions, session)) return denied(info);
    return {};
}

}  // namespace

int command_code(const char* word, const Settings& settings) {
    // Only the first 4 bytes count and the match is exact, so the word must already be
    // upper-cased, as splitCommandLine leaves it.
    const std::string_view key(word, strnlen(word, 4));
    // Keys shorter than 3 bytes are refused here. This also keeps empty words and aliases, such as
    // the placeholder row's, from ever matching.
    if (key.size() < 3) return CMD_UNKNOWN;
    for (const CommandInfo& info : kCommandTable) {
        // Aliases map to their row's code: EXIT gives CMD_QUIT, XRMD gives CMD_RMD and MKY1 gives
        // CMD_MKEY. The first matching row in code order wins.
        if (info.word != key && info.alias != key) continue;
        switch (info.code) {
            // MAPS becomes MAPF when Media_Subtitle is off, and RETM and STOM read as unknown when
            // Joint_Transfer is off. The settings therefore change which row the processor sees.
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

const CommandInfo* commandInfo(int code) {
    // Codes outside the table give nullptr, which runCommandLine answers with the unknown-command
    // reply.
    if (code < 0 || code >= kCommandCodes) return nullptr;
    return &kCommandTable[code];
}

std::string_view gateCommand(int code, const FtpSession& session, const Settings& settings) {
    const CommandInfo* info = commandInfo(code);
    // No row means no refusal from here; runCommandLine has already answered such codes before
    // calling the gate.
    if (info == nullptr) return {};
    switch (info->gate) {
        // GATE_NONE skips the login, condition and switch checks; in the table only the SETT row
        // uses it.
        case GATE_NONE:
            return {};
        case GATE_LONG_MAP:
            return gateLongTimeMap(*info, session, settings);
        // GATE_LOGIN_ONLY rows get the login check below but never their conditions or switch, so,
        // for example, MKD's NP | B bits are not applied by this gate.
        case GATE_LOGIN_ONLY:
        case GATE_TABLE:
            break;
    }
    const bool loggedIn = session.logged_in.load(std::memory_order_acquire);
    // Example: XLST before login returns L450. A logged-in XLST with Proxy_Enable off returns
    // kReplyNoRight, because its denied text is empty.
    if (info->needsLogin && !loggedIn) return loginFirst(*info);
    // Before login, a row whose needsLogin is false passes with no condition or switch check,
    // which lets USER, PASS and AUTH through. After login, GATE_LOGIN_ONLY rows also stop here.
    if (!loggedIn || info->gate == GATE_LOGIN_ONLY) return {};
    // A failed condition and a switched-off service give the same denied text. GBBS with
    // BBS_Enable off gets kReplyNoRight, while MLSD with Mlsd_Enable off gets the 500 Command
    // unknown text.
    if (!conditionsMet(info->conditions, session) || !switchOn(info->needs, settings)) {
        return denied(*info);
    }
    return {};
}
