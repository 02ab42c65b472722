// What the dialect knows about each command code: its words, whether it needs a login,
// the further conditions checked before it runs, and where it runs. The processor,
// the gate and the tests all read this one table.
// Thread contract: constant data; command_code and gateCommand read only their inputs.
#pragma once

#include <cstdint>
#include <string_view>

#include "ftp/command_codes.h"

struct FtpSession;
struct Settings;

// Conditions tested before a command runs, besides the login.
enum CommandCondition : uint8_t {
    COND_ADMIN = 1,       // A: administrator
    COND_NOT_PROXY = 2,   // nP: the account kind is not proxy (9)
    COND_BACKUP = 4,      // B: backup mode
    COND_NOT_BACKUP = 8,  // nB: not backup mode
    COND_NO_TLS = 16,     // the control connection is not in TLS
};

// Settings a command depends on; failing one answers like a missing right.
enum CommandSwitch : uint8_t {
    SWITCH_NONE,
    SWITCH_NETCLOSE,      // NetClose_Enable
    SWITCH_MLSD,          // Mlsd_Enable
    SWITCH_BBS,           // BBS_Enable
    SWITCH_LONGMAP,       // Longtimemap_Disable off
    SWITCH_LOG_CLEAN,     // NetClose_Enable and Disable_logclean off
    SWITCH_PROXY,         // Proxy_Enable
    SWITCH_LONGMAP_EDIT,  // LMPF, LMPX: their own order of answers (see gateCommand)
    // The file commands answer a missing right with texts of their own: the gate checks
    // only the login and the command tests the conditions of its row itself.
    SWITCH_OWN_ANSWERS,
    SWITCH_OWN_LOGIN_ANSWER,  // SETT: its own answer replaces even the login one
};

// Where a command runs.
enum CommandRun : uint8_t {
    RUN_NONE,      // no command has this code
    RUN_READER,    // answered by the reader
    RUN_COMMAND,   // WORK_COMMAND in the session thread
    RUN_LIST,      // WORK_LIST
    RUN_DOWNLOAD,  // WORK_DOWNLOAD
    RUN_UPLOAD,    // WORK_UPLOAD
    RUN_HASH,      // WORK_HASH
    RUN_BOARD,     // WORK_BOARD
};

enum LoginText : uint8_t {
    LOGIN_500,  // "500 Login first\r\n"
    LOGIN_450,  // "450 Login first\r\n"
};

struct CommandInfo {
    int code;
    std::string_view word;   // "" for the code without a word
    std::string_view alias;  // a second word for the same code, or ""
    bool needsLogin;
    uint8_t conditions;  // CommandCondition bits
    CommandSwitch needs;
    CommandRun run;
    LoginText loginText;
};

// One row per code, in code order: kCommandTable[code].code == code.
extern const CommandInfo kCommandTable[kCommandCodes];

// The code of an upper-cased word of 3 or 4 bytes, NUL-padded to 4 (word[4] unused):
// 0..130, or CMD_UNKNOWN. MAPS depends on Media_Subtitle, RETM and STOM on
// Joint_Transfer.
int command_code(const char* word, const Settings& settings);

// The answer that refuses `code` for this session before it runs, or "" when it may
// run. Covers the login (with its 500 or 450 text), the conditions and the switches of
// the table; checks that need the argument or other services stay with the command.
std::string_view gateCommand(int code, const FtpSession& session, const Settings& settings);
