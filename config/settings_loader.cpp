#include "config/settings_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "base/file_ops.h"
#include "base/text_util.h"
#include "config/ZK_IniRW.h"
#include "config/path_checks.h"
#include "config/scan_text.h"
#include "config/secret_cipher.h"
#include "config/settings_table.h"

namespace {

constexpr std::string_view kInstallDirMarker = "?InstallDir?";
constexpr size_t kMinSecretText = 8;  // shorter enciphered values are not tried
constexpr int kLinuxDiskWordChars = 32;
constexpr uint16_t kFallbackHttpPort = 80;
constexpr int kMaxFtpPort = 65534;  // the accepted ranges of the IPv6 ports start at 1
constexpr int kMaxHttpPort = 65533;

template <typename Row, size_t N>
void applyNoFileValues(const Row (&rows)[N], Settings* s) {
    for (const Row& row : rows) s->*row.field = row.noFileValue;
}

void setText(char* field, size_t size, std::string_view text) {
    if (copyBounded(field, size, text, false) != kCopyFitted) field[0] = '\0';
}

// Reads a number the way its type is written in the file, then corrects it.
template <typename T>
T readNumber(const ZK_IniRW& ini, const NumberSetting<T>& row) {
    int64_t value;
    if constexpr (std::is_same_v<T, int64_t>) {
        value = ini.getInt64(row.section, row.key, row.defaultValue);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        value = ini.getUnsigned(row.section, row.key, row.defaultValue);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return ini.getUInt64(row.section, row.key, row.defaultValue);  // no ranges
    } else {
        value = ini.getInt(row.section, row.key, row.defaultValue);
    }
    value = applyFixes(row.fixes, value);
    if (std::is_same_v<T, uint16_t> && (value < 0 || value > 65535)) return row.defaultValue;
    return static_cast<T>(value);
}

template <typename T, size_t N>
void readNumbers(const ZK_IniRW& ini, const NumberSetting<T> (&rows)[N], Settings* s) {
    for (const NumberSetting<T>& row : rows) s->*row.field = readNumber(ini, row);
}

// A mail subject goes into a header line: no control characters may reach it.
bool isSubjectText(std::string_view text) {
    if (text.empty() || text == ".") return false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

void readText(const ZK_IniRW& ini, const TextSetting& row, Settings* s) {
    const TextField f = row.field(*s);
    const int size = static_cast<int>(f.size);
    switch (row.rule) {
        case TEXT_PLAIN:
            (void)ini.getChars(row.section, row.key, f.text, size);  // refused: stays empty
            break;
        case TEXT_DEFAULT_BELOW_3:
            if (!ini.getChars(row.section, row.key, f.text, size) || std::strlen(f.text) < 3) {
                setText(f.text, f.size, row.defaultValue);
            }
            break;
        case TEXT_EMPTY_BELOW_3:
            if (!ini.getChars(row.section, row.key, f.text, size) || std::strlen(f.text) < 3) {
                f.text[0] = '\0';
            }
            break;
        case TEXT_DEFAULT_IF_LONG:
            if (!ini.getCharsDefault(row.section, row.key, f.text, size, row.defaultValue)) {
                setText(f.text, f.size, row.defaultValue);
            }
            break;
        case TEXT_SUBJECT:
            if (!ini.getChars(row.section, row.key, f.text, size) || !isSubjectText(f.text)) {
                setText(f.text, f.size, row.defaultValue);
            }
            break;
        case TEXT_TIMER_HOURS:
            f.text[0] = '\0';
            if (s->Timer_Shutdown != 0) (void)ini.getChars(row.section, row.key, f.text, size);
            break;
    }
}

// The IPv6 ports default to, and fall back on, their IPv4 ports. The HTTP port may not
// take the FTP control port.
void fixDependentPorts(const ZK_IniRW& ini, Settings* s) {
    if (s->Http_serviceport == s->Port_Service) s->Http_serviceport = kFallbackHttpPort;
    const int ftp6 = ini.getInt(kSectionSet, "Port_Serviceipv6", s->Port_Service);
    s->Port_Serviceipv6 =
        ftp6 >= 1 && ftp6 <= kMaxFtpPort ? static_cast<uint16_t>(ftp6) : s->Port_Service;
    const int http6 = ini.getInt(kSectionSet, "Http_serviceportipv6", s->Http_serviceport);
    s->Http_serviceportipv6 =
        http6 >= 1 && http6 <= kMaxHttpPort ? static_cast<uint16_t>(http6) : s->Http_serviceport;
}

// A pool as large as the slot count would keep a thread per slot alive.
void fixThreadPools(Settings* s) {
    if (s->ThreadPool_FtpIpv4 >= s->User_Max) s->ThreadPool_FtpIpv4 = s->User_Max / 4;
    if (s->ThreadPool_FtpIpv6 >= s->User_Max) s->ThreadPool_FtpIpv6 = s->User_Max / 4;
}

// Str_TimerHour: up to 12 hours "h,h,...". Hours above 23 are unused (-1); without a
// usable hour the timed shutdown is off.
void applyTimerHours(Settings* s) {
    for (int32_t& hour : s->timerHours) hour = -1;
    if (s->Timer_Shutdown == 0) return;
    std::string_view text = s->Str_TimerHour;
    bool anyHour = false;
    for (int i = 0; i < kTimerHours; ++i) {
        int hour;
        if (i > 0 && !scanLiteral(&text, ',')) break;
        if (!scanInt(&text, &hour)) break;
        s->timerHours[i] = hour > 23 ? -1 : hour;
        anyHour = anyHour || (hour >= 0 && hour <= 23);
    }
    if (!anyHour) s->Timer_Shutdown = 0;
}

void applyCipherKey(const ZK_IniRW& ini, Settings* s) {
    s->cipherKey = builtInCipherKey();
    s->cipherKeyInvalid = false;
    s->cipherKeyBuiltIn = true;
    if (!ini.hasKey(kSectionStr, "Config_CipherKey")) return;
    CipherKey key;
    if (s->Config_CipherKey[0] != '\0' && parseCipherKey(s->Config_CipherKey, &key)) {
        s->cipherKey = key;
        s->cipherKeyBuiltIn = false;
        return;
    }
    s->cipherKeyInvalid = true;
}

// An enciphered password wins over the plain one; one that fails to decipher is
// reported through mailPasswordInvalid and the plain key stays in force.
void applyMailPassword(Settings* s) {
    s->mailPasswordInvalid = false;
    s->mailPasswordBuiltInKey = false;
    if (std::strlen(s->Mail_spassword) < kMinSecretText) return;
    std::string plain;
    if (decipherSecret(s->cipherKey, s->Mail_spassword, &plain)) {
        setText(s->Mail_password, sizeof s->Mail_password, plain);
        s->mailPasswordBuiltInKey = s->cipherKeyBuiltIn;
    } else {
        s->mailPasswordInvalid = true;
    }
}

void replaceAll(std::string* text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text->find(from, pos)) != std::string::npos) {
        text->replace(pos, from.size(), to);
        pos += to.size();
    }
}

// "?InstallDir?" stands for the base directory; separators are normalised. The file
// must be readable (and, for the FTP pair, a regular file) or the field is emptied.
void fixTlsPath(char* field, size_t size, const std::string& baseDir, bool regularOnly) {
    if (field[0] == '\0') return;
    std::string path = field;
    replaceAll(&path, kInstallDirMarker, baseDir);
    for (char& c : path) c = c == '\\' ? '/' : c;
    while (path.find("//") != std::string::npos) replaceAll(&path, "//", "/");
    const bool usable = !path.empty() && path.back() != '/' &&
                        canAccess(path.c_str(), true, false) &&
                        (!regularOnly || pathType(path.c_str()) == kPathRegularFile);
    setText(field, size, usable ? std::string_view(path) : std::string_view(""));
}

// Key and certificate go together: one without the other is no TLS setup.
void fixTlsPair(char* key, size_t keySize, char* cert, size_t certSize, const std::string& baseDir,
                bool regularOnly) {
    fixTlsPath(key, keySize, baseDir, regularOnly);
    fixTlsPath(cert, certSize, baseDir, regularOnly);
    if (key[0] == '\0' || cert[0] == '\0') key[0] = cert[0] = '\0';
}

void fixLogPath(Settings* s) {
    std::string path = s->Log_Path;
    s->Log_Path[0] = '\0';
    if (path.size() < 3 || path[0] != '/') return;
    if (path.back() != '/') path.push_back('/');
    if (!isDirectory(path.c_str()) || !canAccess(path.c_str(), true, true)) return;
    setText(s->Log_Path, sizeof s->Log_Path, path);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           compareNoCaseN(text.data(), prefix.data(), prefix.size()) == 0;
}

// Up to 12 words of at most 32 characters; the list ends before the first word that is
// not a device path.
void parseLinuxDisks(Settings* s) {
    s->linuxDiskCount = 0;
    std::string_view text = s->Linux_disks;
    if (text.size() <= 2) return;
    std::string_view word;
    while (s->linuxDiskCount < kLinuxDiskWords && scanWord(&text, kLinuxDiskWordChars, &word)) {
        if (!startsWithNoCase(word, "/dev/") || word.find("../") != std::string_view::npos) break;
        setText(s->linuxDiskList[s->linuxDiskCount], kLinuxDiskWordSize, word);
        ++s->linuxDiskCount;
    }
}

void checkBackupFolder(char* path) {
    const std::string_view text = path;
    if (text.size() == 1 || !path_is_safe(text, false) || !isDirectory(path)) path[0] = '\0';
}

// A destination inside its own source would copy the backup into itself.
void checkBackupPair(char* source, char* dest) {
    checkBackupFolder(source);
    checkBackupFolder(dest);
    const std::string_view from = source;
    if (!from.empty() && std::string_view(dest).substr(0, from.size()) == from) {
        source[0] = dest[0] = '\0';
    }
}

void deriveValues(Settings* s) {
    const bool bothFamilies = s->Ipv4_Enable && s->Ipv6_Enable;
    s->httpSessionLimit = bothFamilies ? s->User_Max * 2 + 5 : s->User_Max + 8;
    // Twice the FTP limit plus 3, computed wide so that a huge setting cannot overflow.
    const int64_t tries = static_cast<int64_t>(s->Ipwall_Maxtrytimes) * 2 + 3;
    s->httpIpwallMaxTries = static_cast<int32_t>(std::clamp<int64_t>(tries, INT32_MIN, INT32_MAX));
}

}  // namespace

void applyBuiltInSettings(Settings* out) {
    *out = Settings{};
    applyNoFileValues(kSwitchSettings, out);
    applyNoFileValues(kInt32Settings, out);
    applyNoFileValues(kInt64Settings, out);
    applyNoFileValues(kUInt32Settings, out);
    applyNoFileValues(kUInt64Settings, out);
    applyNoFileValues(kPortSettings, out);
    for (const TextSetting& row : kTextSettings) {
        const TextField f = row.field(*out);
        setText(f.text, f.size,
                row.rule == TEXT_EMPTY_BELOW_3 ? std::string_view("") : row.defaultValue);
    }
    out->Port_Serviceipv6 = out->Port_Service;
    out->Http_serviceportipv6 = out->Http_serviceport;
    for (int32_t& hour : out->timerHours) hour = -1;
    out->cipherKey = builtInCipherKey();
    out->cipherKeyBuiltIn = true;
    deriveValues(out);
}

bool loadSettings(const std::string& path, const std::string& baseDir, Settings* out) {
    applyBuiltInSettings(out);
    if (pathType(path.c_str()) != kPathRegularFile || !canAccess(path.c_str(), true, false)) {
        return false;
    }
    ZK_IniRW ini;
    ini.setAutoWrite(false);  // the service never changes its own settings file
    (void)ini.open(path);     // an empty file is a file: every key takes its default
    for (const SwitchSetting& row : kSwitchSettings) {
        out->*row.field = ini.getInt(row.section, row.key, row.defaultValue ? 1 : 0) != 0;
    }
    readNumbers(ini, kInt32Settings, out);
    readNumbers(ini, kInt64Settings, out);
    readNumbers(ini, kUInt32Settings, out);
    readNumbers(ini, kUInt64Settings, out);
    readNumbers(ini, kPortSettings, out);
    for (const TextSetting& row : kTextSettings) readText(ini, row, out);
    fixDependentPorts(ini, out);
    fixThreadPools(out);
    applyTimerHours(out);
    applyCipherKey(ini, out);
    applyMailPassword(out);
    fixTlsPair(out->TLS_privatekeyfile, sizeof out->TLS_privatekeyfile, out->TLS_certificatefile,
               sizeof out->TLS_certificatefile, baseDir, true);
    fixTlsPair(out->HttpTLS_privatekeyfile, sizeof out->HttpTLS_privatekeyfile,
               out->HttpTLS_certificatefile, sizeof out->HttpTLS_certificatefile, baseDir, false);
    fixLogPath(out);
    parseLinuxDisks(out);
    checkBackupPair(out->Backup_source_1, out->Backup_dest_1);
    checkBackupPair(out->Backup_source_2, out->Backup_dest_2);
    deriveValues(out);
    return true;
}

bool loadSettings(const std::string& path, Settings* out) {
    const size_t fileSlash = path.find_last_of('/');
    const std::string_view folder =
        std::string_view(path).substr(0, fileSlash == std::string::npos ? 0 : fileSlash);
    const size_t folderSlash = folder.find_last_of('/');
    const std::string baseDir(folderSlash == std::string_view::npos
                                  ? std::string_view()
                                  : folder.substr(0, folderSlash + 1));
    return loadSettings(path, baseDir, out);
}
