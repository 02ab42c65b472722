// The account slots: ten fixed accounts, each with one name and one password, filled
// from "config/myaccount.ini". The table itself belongs to the server object; this file
// gives its record, the fixed slot layout and the loader.
// Thread contract: loadAccounts fills a table the caller owns and does file I/O, so it
// never runs under a lock. The start sequence loads the server's table before any
// service thread exists; afterwards login threads read it under the account lock (which
// also guards the run-time fields below). A reload while serving loads into a separate
// table and copies it in under that lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/Settings.h"

constexpr int kAccountSlots = 10;
constexpr size_t kAccountNameSize = 129;      // at most 64 characters come from the file
constexpr size_t kAccountPasswordSize = 129;  // plain text, or 64 hex digits of SHA-256
constexpr size_t kAccountRespCodeSize = 65;
constexpr size_t kAccountBackupDirSize = 448;
constexpr size_t kAccountSavedTextSize = 1000;
constexpr int64_t kDefaultMemoryAliveSeconds = 86400;
constexpr int32_t kMaxAccountSpeedLimit = 104857599;  // above: no limit (0)

// Account kinds; each slot has one, its account number.
enum AccountKind : int32_t {
    ACCOUNT_ADMIN = 1,
    ACCOUNT_GUEST = 2,
    ACCOUNT_TEMP = 3,
    ACCOUNT_FRIEND = 4,
    ACCOUNT_CHILD = 5,
    ACCOUNT_PARENT = 6,
    ACCOUNT_MEMORY = 7,
    ACCOUNT_MONITOR = 8,
    ACCOUNT_PROXY = 9,
    ACCOUNT_NONE = 10,  // the spare slot; never loaded
};

struct AccountSlotLayout {
    std::string_view section;  // empty: not read from the file
    int32_t accountNumber;     // the slot's AccountKind
};

inline constexpr AccountSlotLayout kAccountLayout[kAccountSlots] = {
    {"User_temp", ACCOUNT_TEMP},     {"User_guest", ACCOUNT_GUEST},
    {"User_child", ACCOUNT_CHILD},   {"User_parent", ACCOUNT_PARENT},
    {"User_friend", ACCOUNT_FRIEND}, {"User_admin", ACCOUNT_ADMIN},
    {"User_proxy", ACCOUNT_PROXY},   {"User_monitor", ACCOUNT_MONITOR},
    {"User_memory", ACCOUNT_MEMORY}, {"", ACCOUNT_NONE},
};
constexpr int kSlotProxy = 6;
constexpr int kSlotMonitor = 7;
constexpr int kSlotMemory = 8;
constexpr int kFirstSpecialSlot = 6;  // slots below are the ordinary login accounts

// The names of account kinds in messages and listings.
inline constexpr std::string_view kAccountKindNames[] = {
    "Guest", "Normal", "Admin", "Proxy", "Monitor", "Memory", "Unknown",
};
// Guest, Admin, Proxy, Monitor and Memory name themselves; temp, friend, child and
// parent accounts are "Normal"; anything else is "Unknown".
std::string_view accountKindName(int32_t kind);

struct AccountEntry {
    uint32_t activeSlot;              // run-time state of the memory account; 0 after loading
    int32_t accessLevel;              // Access_Level
    int32_t accessOutLevel;           // Access_OutLevel; -1 when not given
    int32_t accessUpload;             // Access_upload
    int32_t speedLimit;               // Access_speedlimit; 0 is no limit
    int32_t netType;                  // Access_nettype: non-zero limits the account to the LAN
    int32_t accountNumber;            // the slot's AccountKind, fixed
    char userName[kAccountNameSize];  // empty: the account does not exist
    char password[kAccountPasswordSize];
    char respCode[kAccountRespCodeSize];
    char backupDir[kAccountBackupDirSize];  // empty or ending in "/"
    bool secretInvalid;                     // SPass_Word was given but did not decipher
    // SPass_Word deciphered under the built-in key: anyone with the program can undo it.
    bool secretBuiltInKey;

    // Run-time state, cleared at load, written under the account lock.
    int64_t lastLoginTime;      // seconds since the epoch; 0: never
    uint8_t lastLoginAddr[16];  // IPv4 in the first 4 bytes, or IPv6
    int32_t lastLoginFamily;    // 4 or 6; 0: never
    int64_t expiryTime;         // memory account: seconds since the epoch; 0: none
    char savedDir[kAccountSavedTextSize];
    char savedFile[kAccountSavedTextSize];
};

struct AccountTable {
    std::array<AccountEntry, kAccountSlots> slots;
    bool memoryAccountsEnabled;  // User_memory is active: NEWU may create an account
    int64_t memoryAliveSeconds;  // lifetime of a memory account
};

// Empties every slot (names, passwords, run-time state), sets the fixed account
// numbers and the memory account defaults.
void resetAccounts(AccountTable* table);

// Resets the table, then loads "config/myaccount.ini" when `path` is a regular file.
// Uses Account_Sha256 and the cipher key of `settings`. Returns the number of slots that
// ended with a user name.
int loadAccounts(const std::string& path, const Settings& settings, AccountTable* table);
