/*
 * Fills an AccountTable from an INI file. loadAccounts resets every slot, then walks the sections
 * in kReadOrder and skips any whose Active_Mode reads 0. For each active section it reads the
 * levels and, except for the memory slot, the name, password and backup folder. A password comes
 * from an enciphered SPass_Word or a plain Pass_Word, or, with Account_Sha256, only from a SHA-256
 * text. A final pass empties the names of ordinary accounts that could not log in, and the return
 * value counts the slots left with a name.
 */
#include "config/accounts.h"

#include <cstring>

#include "base/file_ops.h"
#include "base/text_util.h"
#include "config/ZK_IniRW.h"
#include "config/secret_cipher.h"

namespace {

// The sections in the order they are read.
constexpr int kReadOrder[] = {1, kSlotProxy, kSlotMonitor, kSlotMemory, 0, 2, 3, 4, 5};

// Each limit passed to getChars includes room for the terminator. So a name, plain password or
// response code takes at most 64 characters from the file, even though the name and password
// fields hold 129 bytes.
constexpr int kNameChars = 64;
constexpr int kPlainPasswordChars = 64;
constexpr int kRespCodeChars = 64;
constexpr size_t kSecretFieldSize = 500;  // SPass_Word: up to 499 characters
constexpr size_t kMinSecretText = 8;
constexpr size_t kSha256TextSize = 100;  // Pass_Word256: up to 99 characters
constexpr size_t kSha256HexChars = 64;
constexpr size_t kBackupDirFieldSize = 800;
// The Backup_dir bounds are checked before a trailing slash is added, so a kept folder has at most
// 255 characters.
constexpr size_t kMinBackupDir = 3;
constexpr size_t kMaxBackupDir = 254;
constexpr std::string_view kBackupSuffix = ".BACK";
// Characters that would clash with the login syntax or with paths.
constexpr std::string_view kForbiddenNameChars = "~\\|!&*/:?@";

// Stores the text only when copyBounded reports kCopyFitted; any other result leaves an empty
// field rather than a cut-off value.
void setText(char* field, size_t size, std::string_view text) {
    if (copyBounded(field, size, text, false) != kCopyFitted) field[0] = '\0';
}

bool isHexText(std::string_view text) {
    for (char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

// A login name ending in ".back" selects backup mode; a stored name never carries it.
void cutBackupSuffix(char* name) {
    // Cuts at the first case-insensitive ".back" anywhere in the name, not only at its end:
    // "bob.BACKup" becomes "bob".
    const size_t length = std::strlen(name);
    for (size_t i = 0; i + kBackupSuffix.size() <= length; ++i) {
        if (compareNoCaseN(name + i, kBackupSuffix.data(), kBackupSuffix.size()) == 0) {
            name[i] = '\0';
            return;
        }
    }
}

void readLevels(const ZK_IniRW& ini, std::string_view section, AccountEntry* entry) {
    entry->accessLevel = ini.getInt(section, "Access_Level");
    entry->accessOutLevel = ini.getInt(section, "Access_OutLevel", -1);
    const int speed = ini.getInt(section, "Access_speedlimit");
    // A limit above kMaxAccountSpeedLimit becomes 0, meaning no limit; smaller values, negative
    // ones included, are kept as read.
    entry->speedLimit = speed > kMaxAccountSpeedLimit ? 0 : speed;
    entry->netType = ini.getInt(section, "Access_nettype");
    (void)ini.getChars(section, "User_Respcode", entry->respCode, kRespCodeChars + 1);
}

// An enciphered password wins; the plain one is read only when it gave none. With
// Account_Sha256 only a 64-digit SHA-256 text counts.
void readPassword(const ZK_IniRW& ini, std::string_view section, const Settings& settings,
                  AccountEntry* entry) {
    char secret[kSecretFieldSize];
    // An SPass_Word shorter than 8 characters is ignored outright, so neither the password nor
    // secretInvalid is set from it.
    if (ini.getChars(section, "SPass_Word", secret, sizeof secret) &&
        std::strlen(secret) >= kMinSecretText) {
        std::string plain;
        // A secret that fails to decipher, or opens to more than 64 characters, sets secretInvalid
        // and leaves the password empty, so Pass_Word below is read instead.
        if (decipherSecret(settings.cipherKey, secret, &plain) &&
            plain.size() <= static_cast<size_t>(kPlainPasswordChars)) {
            setText(entry->password, sizeof entry->password, plain);
            entry->secretBuiltInKey = settings.cipherKeyBuiltIn;
        } else {
            entry->secretInvalid = true;
        }
    }
    if (entry->password[0] == '\0') {
        (void)ini.getChars(section, "Pass_Word", entry->password, kPlainPasswordChars + 1);
    }
    if (!settings.Account_Sha256) return;
    // With Account_Sha256, any password read above is discarded. Only a Pass_Word256 of exactly 64
    // hex digits in either case is kept; otherwise the account ends with no password, and
    // disableUnusable drops it if it is an ordinary account.
    entry->password[0] = '\0';
    char digest[kSha256TextSize];
    if (ini.getChars(section, "Pass_Word256", digest, sizeof digest) &&
        std::strlen(digest) == kSha256HexChars && isHexText(digest)) {
        setText(entry->password, sizeof entry->password, digest);
    }
}

// Backup mode writes below this folder, so it must exist and be writable now.
void readBackupDir(const ZK_IniRW& ini, std::string_view section, AccountEntry* entry) {
    char text[kBackupDirFieldSize];
    if (!ini.getChars(section, "Backup_dir", text, sizeof text)) return;
    std::string dir = text;
    // The bounds apply to the text as written: "C:\bk" (5 characters) passes and becomes "C:/bk/"
    // after the two steps below.
    if (dir.size() < kMinBackupDir || dir.size() > kMaxBackupDir) return;
    for (char& c : dir) c = c == '\\' ? '/' : c;
    if (dir.back() != '/') dir.push_back('/');
    // A folder that is not a directory or fails canAccess leaves backupDir empty, and no error is
    // reported.
    if (!isDirectory(dir.c_str()) || !canAccess(dir.c_str(), true, true)) return;
    setText(entry->backupDir, sizeof entry->backupDir, dir);
}

void readAccount(const ZK_IniRW& ini, std::string_view section, const Settings& settings,
                 AccountEntry* entry) {
    entry->accessUpload = ini.getInt(section, "Access_upload");
    (void)ini.getChars(section, "User_Name", entry->userName, kNameChars + 1);
    cutBackupSuffix(entry->userName);
    readPassword(ini, section, settings, entry);
    readBackupDir(ini, section, entry);
}

// An ordinary account without a password, or with a name that login could not match
// safely, cannot log in: its name is emptied. Proxy and monitor accounts are exempt.
void disableUnusable(AccountTable* table) {
    // Only slots 0 to 5 get the password and character checks; the proxy and monitor slots keep
    // their names whatever they hold.
    for (int slot = 0; slot < kFirstSpecialSlot; ++slot) {
        AccountEntry& entry = table->slots[slot];
        const std::string_view name = entry.userName;
        if (entry.password[0] == '\0' ||
            name.find_first_of(kForbiddenNameChars) != std::string_view::npos) {
            entry.userName[0] = '\0';
        }
    }
    AccountEntry& memory = table->slots[kSlotMemory];
    if (memory.password[0] == '\0') memory.userName[0] = '\0';
}

}  // namespace

std::string_view accountKindName(int32_t kind) {
    switch (kind) {
        case ACCOUNT_GUEST:
            return kAccountKindNames[0];
        case ACCOUNT_TEMP:
        case ACCOUNT_FRIEND:
        case ACCOUNT_CHILD:
        case ACCOUNT_PARENT:
            return kAccountKindNames[1];
        case ACCOUNT_ADMIN:
            return kAccountKindNames[2];
        case ACCOUNT_PROXY:
            return kAccountKindNames[3];
        case ACCOUNT_MONITOR:
            return kAccountKindNames[4];
        case ACCOUNT_MEMORY:
            return kAccountKindNames[5];
        default:
            return kAccountKindNames[6];
    }
}

void resetAccounts(AccountTable* table) {
    for (int slot = 0; slot < kAccountSlots; ++slot) {
        AccountEntry& entry = table->slots[slot];
        // Value-initialising clears every field, run-time state included. accessOutLevel is then
        // set to -1, the same value readLevels uses when Access_OutLevel is absent.
        entry = AccountEntry{};
        entry.accessOutLevel = -1;
        entry.accountNumber = kAccountLayout[slot].accountNumber;
    }
    table->memoryAccountsEnabled = false;
    table->memoryAliveSeconds = kDefaultMemoryAliveSeconds;
}

int loadAccounts(const std::string& path, const Settings& settings, AccountTable* table) {
    resetAccounts(table);
    // A missing path or a directory leaves the freshly reset table and returns 0.
    if (pathType(path.c_str()) != kPathRegularFile) return 0;
    ZK_IniRW ini;
    ini.setAutoWrite(false);
    (void)ini.open(path);  // an empty file simply defines no account
    for (int slot : kReadOrder) {
        const std::string_view section = kAccountLayout[slot].section;
        // An inactive section keeps its reset values, so its slot stays nameless.
        if (ini.getInt(section, "Active_Mode") == 0) continue;
        AccountEntry& entry = table->slots[slot];
        readLevels(ini, section, &entry);
        if (slot != kSlotMemory) {
            readAccount(ini, section, settings, &entry);
            continue;
        }
        // The template of run-time memory accounts: levels and lifetime only.
        const int64_t alive = ini.getInt64(section, "Access_alivesecond");
        // A lifetime under 100 seconds falls back to the default: 50 gives 86400, while 3600 stays
        // 3600.
        table->memoryAliveSeconds = alive < 100 ? kDefaultMemoryAliveSeconds : alive;
        table->memoryAccountsEnabled = true;
    }
    disableUnusable(table);
    int named = 0;
    // The count includes the proxy and monitor slots as well as the ordinary ones.
    for (const AccountEntry& entry : table->slots) named += entry.userName[0] != '\0' ? 1 : 0;
    return named;
}
