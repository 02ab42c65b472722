/*
 * Checks the command table from three sides: how a command word read under two settings switches
 * becomes a command code, how gateCommand refuses or passes a code for a given session state and
 * settings, and whether the table itself has a shadowed word or a served row without a handler
 * group. Each test builds Settings from the built-in defaults first and then changes only the
 * fields a case needs, so no case depends on what another set.
 */
#include "ftp/command_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "config/Settings.h"
#include "config/settings_loader.h"
#include "ftp/FtpSession.h"
#include "ftp/reply.h"

namespace {

// Copies at most four characters into a zeroed five-byte buffer, so a three-letter word such as
// "RMD" reaches command_code padded with a NUL and the buffer always ends in a NUL; a longer text
// would be cut to its first four letters.
int codeOf(const char* word, const Settings& settings) {
    char padded[5] = {};
    std::strncpy(padded, word, 4);
    return command_code(padded, settings);
}

// Starts from a default-constructed Settings and lets applyBuiltInSettings fill it, giving every
// test the same baseline before its own changes.
Settings builtInSettings() {
    Settings settings;
    applyBuiltInSettings(&settings);
    return settings;
}

}  // namespace

TEST(CommandCode, MapsWordsAliasesAndSettingDependentWords) {
    struct Case {
        const char* word;
        bool subtitles;
        bool joint;
        int code;
    };
    // Each case gives the word, the two switches it is read under and the expected code: MAPS
    // yields CMD_MAPS only with subtitles on and CMD_MAPF otherwise, RETM and STOM become unknown
    // once joint transfer is off, the aliases EXIT, MKY1 and XRMD land on their main command, and
    // a fourth letter after a three-letter word (CWDX, MKDX) makes it unknown.
    const Case kCases[] = {
        {"USER", false, true, CMD_USER},    {"QUIT", false, true, CMD_QUIT},
        {"EXIT", false, true, CMD_QUIT},    {"MKEY", false, true, CMD_MKEY},
        {"MKY1", false, true, CMD_MKEY},    {"RMD", false, true, CMD_RMD},
        {"XRMD", false, true, CMD_RMD},     {"CWD", false, true, CMD_CWD},
        {"CWDX", false, true, CMD_UNKNOWN}, {"CDC", false, true, CMD_CDC},
        {"PWD", false, true, CMD_PWD},      {"NEXP", false, true, CMD_NEXP},
        {"MAPS", true, true, CMD_MAPS},     {"MAPS", false, true, CMD_MAPF},
        {"RETM", false, true, CMD_RETM},    {"RETM", false, false, CMD_UNKNOWN},
        {"STOM", false, true, CMD_STOM},    {"STOM", false, false, CMD_UNKNOWN},
        {"ABCD", false, true, CMD_UNKNOWN}, {"noop", false, true, CMD_UNKNOWN},  // not upper-cased
        {"MKD", false, true, CMD_MKD},      {"MKDX", false, true, CMD_UNKNOWN},
    };
    // One Settings is reused across all cases, which only works because every case sets both
    // switches it depends on before the lookup.
    Settings settings = builtInSettings();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.word);
        settings.Media_Subtitle = c.subtitles;
        settings.Joint_Transfer = c.joint;
        EXPECT_EQ(c.code, codeOf(c.word, settings));
    }
}

// A word listed twice would silently shadow a command; each word must lead to its row.
TEST(CommandCode, EveryWordOfTheTableLeadsBackToItsCode) {
    // Both switches are on so that words whose code depends on them, such as MAPS, RETM and STOM,
    // resolve to their own rows here.
    Settings settings = builtInSettings();
    settings.Media_Subtitle = true;
    settings.Joint_Transfer = true;
    int words = 0;
    for (const CommandInfo& info : kCommandTable) {
        // A row holds a word and an optional alias; an empty one is skipped and not counted.
        for (std::string_view word : {info.word, info.alias}) {
            if (word.empty()) continue;
            ++words;
            EXPECT_EQ(info.code, codeOf(std::string(word).c_str(), settings)) << word;
        }
    }
    EXPECT_EQ(133, words);  // 130 commands plus EXIT, MKY1 and XRMD
}

TEST(CommandGate, RefusesByLoginRightsModesAndSwitches) {
    struct Case {
        const char* label;
        int code;
        bool loggedIn;
        bool admin;
        uint32_t kind;
        bool backup;
        bool tls;
        std::function<void(Settings&)> adjust;
        std::string_view want;
    };
    // A no-op adjuster for cases that keep the built-in settings unchanged.
    const auto none = [](Settings&) {};
    // An empty expected reply means gateCommand lets the command through and leaves any answer to
    // its handler; otherwise it is the exact refusal text. The fields after the code set the
    // session (logged in, admin flag, account kind, backup mode, TLS on the control connection),
    // and adjust changes settings on top of the built-in ones.
    const Case kCases[] = {
        {"pre-login command before login", CMD_SYST, false, false, 10, false, false, none, ""},
        {"login first", CMD_CWD, false, false, 10, false, false, none, kReplyLoginFirst},
        {"fixed-port registration needs login", CMD_CONN, false, false, 10, false, false, none,
         kReplyLoginFirst},
        {"TLS fixed-port registration needs login", CMD_CONS, false, false, 10, false, false, none,
         kReplyLoginFirst},
        {"proxy commands say 450", CMD_XLST, false, false, 10, false, false, none,
         kReplyLoginFirst450},
        {"proxy switched off", CMD_XLST, true, false, 2, false, false, none, kReplyNoRight},
        {"upload before login says how to log in", CMD_STOR, false, false, 10, false, false, none,
         kReplyLoginBackupFirst},
        {"append outside backup mode", CMD_APPE, true, false, 2, false, false, none,
         kReplyLoginBackupFirst},
        {"unique upload by a proxy", CMD_STOU, true, false, 9, true, false, none,
         kReplyLoginBackupFirst},
        {"listing refuses a proxy as unlogged", CMD_LIST, true, false, 9, false, false, none,
         kReplyLoginFirst},
        {"name listing refuses a proxy as unlogged", CMD_NLST, true, false, 9, false, false, none,
         kReplyLoginFirst},
        {"self tests need an admin", CMD_T256, true, false, 2, false, false, none,
         "450 Login first or need admin\r\n"},
        {"self tests before login", CMD_TEST, false, false, 10, false, false, none,
         "450 Login first or need admin\r\n"},
        {"saved positions refused in backup mode", CMD_LDIR, true, false, 2, true, false, none,
         "450 Bad parameters or must not be backup mode\r\n"},
        {"saved positions before login", CMD_GTOP, false, false, 10, false, false, none,
         "450 Bad parameters or must not be backup mode\r\n"},
        {"memory account for a guest", CMD_NEWU, true, false, 2, false, false, none,
         "500 Command unknown\r\n"},
        {"backup task for a guest", CMD_BKUP, true, false, 2, false, false, none,
         kReplyUnknownCommand},
        {"proxy switched on", CMD_XLST, true, false, 2, false, false,
         [](Settings& s) { s.Proxy_Enable = true; }, ""},
        {"write needs backup mode", CMD_STOR, true, false, 2, false, false, none,
         kReplyLoginBackupFirst},
        {"write in backup mode", CMD_STOR, true, false, 2, true, false, none, ""},
        {"proxy account may not write", CMD_STOR, true, false, 9, true, false, none,
         kReplyLoginBackupFirst},
        {"file commands need login", CMD_MKD, false, false, 10, false, false, none,
         kReplyLoginFirst},
        {"file commands refuse a mode themselves", CMD_MKD, true, false, 9, false, false, none, ""},
        {"SETT refuses even before login itself", CMD_SETT, false, false, 10, false, false, none,
         ""},
        {"admin command for a guest", CMD_KILL, true, false, 2, false, false, none, kReplyNoRight},
        {"admin command for an admin", CMD_KILL, true, true, 1, false, false, none, ""},
        {"shutdown needs its switch", CMD_SHUT, true, true, 1, false, false, none, kReplyNoRight},
        {"shutdown with its switch", CMD_SHUT, true, true, 1, false, false,
         [](Settings& s) { s.NetClose_Enable = true; }, ""},
        {"log cleaning forbidden", CMD_DLOG, true, true, 1, false, false,
         [](Settings& s) {
             s.NetClose_Enable = true;
             s.Disable_logclean = true;
         },
         kReplyNoRight},
        {"server info over TLS is left to the command's own text", CMD_INFO, true, true, 1, false,
         true, none, ""},
        {"server info for a guest", CMD_INFO, true, false, 2, false, false, none, kReplyNoRight},
        {"MLSD switched off", CMD_MLSD, true, false, 2, false, false,
         [](Settings& s) { s.Mlsd_Enable = false; }, "500 Command unknown\r\n"},
        {"MLSD serves a proxy", CMD_MLSD, true, false, 9, false, false,
         [](Settings& s) { s.Mlsd_Enable = true; }, ""},
        {"long-time maps off answer first", CMD_LMPF, false, false, 10, false, false,
         [](Settings& s) { s.Longtimemap_Disable = true; }, "550 Disabled by server\r\n"},
        {"long-time maps need login", CMD_LMPF, false, false, 10, false, false,
         [](Settings& s) {
             s.Longtimemap_Disable = false;
             s.Longtimemap_Alluser = true;
         },
         kReplyLoginFirst},
        {"long-time maps refused to everyone but admins even before login", CMD_LMPF, false, false,
         10, false, false,
         [](Settings& s) {
             // With Longtimemap_Alluser off, the map refusal comes ahead of the login check, so an
             // unlogged session hears "550 Map file denied" rather than the login reply.
             s.Longtimemap_Disable = false;
             s.Longtimemap_Alluser = false;
         },
         "550 Map file denied\r\n"},
        {"long-time maps for admins only", CMD_LMPX, true, false, 2, false, false,
         [](Settings& s) {
             s.Longtimemap_Disable = false;
             s.Longtimemap_Alluser = false;
         },
         "550 Map file denied\r\n"},
        {"long-time maps never for proxies", CMD_LMPF, true, false, 9, false, false,
         [](Settings& s) {
             s.Longtimemap_Disable = false;
             s.Longtimemap_Alluser = true;
         },
         kReplyLoginFirst},
        {"maps refuse a proxy as unlogged", CMD_MAPX, true, false, 9, false, false, none,
         kReplyLoginFirst},
        {"map listing walks without the table's switch", CMD_GLMP, true, false, 2, false, false,
         [](Settings& s) { s.Longtimemap_Disable = true; }, ""},
        {"long-time maps for an admin", CMD_LMPF, true, true, 1, false, false,
         [](Settings& s) { s.Longtimemap_Disable = false; }, ""},
    };
    // Every case gets a fresh Settings and a fresh FtpSession, so a switch turned on by one
    // adjuster, such as Proxy_Enable, never reaches the next case.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Settings settings = builtInSettings();
        c.adjust(settings);
        FtpSession session;
        // logged_in is set through store(); the other session fields take 1 or 0 from the case's
        // booleans.
        session.logged_in.store(c.loggedIn);
        session.admin = c.admin ? 1 : 0;
        session.account_kind = c.kind;
        session.backup_mode = c.backup ? 1 : 0;
        session.tls_control = c.tls ? 1 : 0;
        EXPECT_EQ(c.want, gateCommand(c.code, session, settings));
    }
}

// Both dispatchers route by the group: a served row without a group, or a word without
// a row that routes it, would be answered "500 Unknown command" or kill the session.
TEST(CommandTable, EveryServedWordHasAHandlerGroup) {
    // A row with no word must have GROUP_NONE and must not be served; every row with a word must
    // name a group.
    for (const CommandInfo& info : kCommandTable) {
        SCOPED_TRACE(info.code);
        if (info.word.empty()) {
            EXPECT_EQ(GROUP_NONE, info.group);
            EXPECT_FALSE(info.served);
            continue;
        }
        EXPECT_NE(GROUP_NONE, info.group) << info.word;
    }
    // commandInfo yields null both for CMD_UNKNOWN and for a negative code such as -1, so a lookup
    // for an unmatched word finds no row.
    EXPECT_EQ(nullptr, commandInfo(CMD_UNKNOWN));
    EXPECT_EQ(nullptr, commandInfo(-1));
}
