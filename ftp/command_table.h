// What the dialect knows about each command code: its words, whether it needs a login,
// the conditions checked before it runs with the texts that refuse it, and the handler
// group that serves it. This table is the only router: the processor's gate, both
// dispatchers and the tests all read it, so a new command is one row and one handler.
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

// Settings a command depends on; failing one answers like a missing condition.
enum CommandSwitch : uint8_t {
    SWITCH_NONE,
    SWITCH_NETCLOSE,   // NetClose_Enable
    SWITCH_MLSD,       // Mlsd_Enable
    SWITCH_BBS,        // BBS_Enable
    SWITCH_LOG_CLEAN,  // NetClose_Enable and Disable_logclean off
    SWITCH_PROXY,      // Proxy_Enable
};

// How much of the row the shared gate checks before the handler runs.
enum CommandGate : uint8_t {
    GATE_TABLE,       // login, conditions and switch, answered with the row's texts
    GATE_LOGIN_ONLY,  // only the login: the handler tests the rest with its own answers
    GATE_NONE,        // nothing: the handler's own answer replaces even the login one
    GATE_LONG_MAP,    // LMPF, LMPX: their own order of answers (see gateCommand)
};

// The handler group that serves a command: its reader-side function in the processor
// and, for a WORK_COMMAND order, its session-thread function.
enum CommandGroup : uint8_t {
    GROUP_NONE,        // no command has this code
    GROUP_BASIC,       // ftp/basic_commands: the simple commands and QUIT
    GROUP_LOGIN,       // ftp/login_commands, ftp/password_handoff, ftp/login_work
    GROUP_NAVIGATION,  // ftp/navigation_commands
    GROUP_FILE,        // ftp/file_commands
    GROUP_TLS,         // ftp/tls_commands
    GROUP_DATA_PORT,   // ftpdata/data_port_commands
    GROUP_TRANSFER,    // ftpdata/transfer_commands
    GROUP_LISTING,     // ftpdata/listing_command
    GROUP_JOINT,       // joint transfer
    GROUP_HASH,        // file digests
    GROUP_MAP,         // HTTP map commands
    GROUP_BOARD,       // message board
    GROUP_ADMIN,       // extended, site and status commands
};

struct CommandInfo {
    int code;
    std::string_view word;   // "" for the code without a word
    std::string_view alias;  // a second word for the same code, or ""
    bool needsLogin;
    uint8_t conditions;  // CommandCondition bits
    CommandSwitch needs;
    CommandGate gate;
    // Own answers that replace the shared ones: for a missing login ("" = "500 Login
    // first") and for a failed condition or switch ("" = "550 Unknown command").
    std::string_view loginRefusal;
    std::string_view deniedRefusal;
    CommandGroup group;
    // False until the group's handler serves the code: it is then answered
    // "500 Unknown command" after its gate, and no work order is issued for it.
    bool served;
};

// One row per code, in code order: kCommandTable[code].code == code.
extern const CommandInfo kCommandTable[kCommandCodes];

// The code of an upper-cased word of 3 or 4 bytes, NUL-padded to 4 (word[4] unused):
// 0..130, or CMD_UNKNOWN. MAPS depends on Media_Subtitle, RETM and STOM on
// Joint_Transfer.
int command_code(const char* word, const Settings& settings);

// The row of a code, or null for CMD_UNKNOWN and anything out of range.
const CommandInfo* commandInfo(int code);

// The answer that refuses `code` for this session before it runs, or "" when it may
// run. Covers the login, the conditions and the switches of the row with the row's
// texts; checks that need the argument or other services stay with the command.
std::string_view gateCommand(int code, const FtpSession& session, const Settings& settings);
