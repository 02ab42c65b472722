/*
 * Tests the settings loader by writing INI text into a scratch config directory, loading it into a
 * Settings struct and comparing fields with the rows of the settings tables. The SettingsLoad
 * fixture builds a one-key or few-key file for each check. Table-driven helpers walk the switch
 * and number tables through member pointers, so each row is exercised without naming its field.
 * Range corrections are checked at both ends of each fix and just outside it. Other tests cover
 * rules that join two keys, text length limits, path checks, enciphered passwords and random
 * input.
 */
#include "config/settings_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "config/secret_cipher.h"
#include "config/settings_table.h"
#include "config_dir.h"

namespace {

using FieldOf = int64_t (*)(const Settings& s);
using TextOf = const char* (*)(const Settings& s);

// Each call to load overwrites the same set.ini, so every case sees only its own body and nothing
// from an earlier case.
class SettingsLoad : public ConfigDirTest {
public:
    // Writes `body` as config/set.ini and loads it.
    Settings load(const std::string& body) {
        putFile("config/set.ini", body);
        Settings s;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; on a failed load the caller still gets the Settings to compare.
        EXPECT_TRUE(loadSettings(at("config/set.ini"), base(), &s));
        return s;
    }
    Settings loadKey(std::string_view section, std::string_view key, const std::string& value) {
        // Builds a file such as "[Sec]\nKey=5\n", so every other key in it takes its default and
        // only this key's handling is seen.
        return load("[" + std::string(section) + "]\n" + std::string(key) + "=" + value + "\n");
    }
};

// The values a getter of the key's type can be given in the file.
template <typename T>
std::pair<int64_t, int64_t> writableRange() {
    // uint32_t keys accept 0 to 4294967295 and int64_t keys kLowest to kHighest; any other type
    // falls back to the int32_t range.
    if constexpr (std::is_same_v<T, uint32_t>) return {0, std::numeric_limits<uint32_t>::max()};
    if constexpr (std::is_same_v<T, int64_t>) return {kLowest, kHighest};
    return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};  // "%d"
}

template <typename T>
bool coveredByAFix(const NumberSetting<T>& row, int64_t v) {
    // Fixes of one row may overlap or sit next to each other; this lets the caller skip a
    // neighbour value that another fix would rewrite.
    for (const ValueFix& fix : row.fixes) {
        if (fix.covers(v)) return true;
    }
    return false;
}

// For every fix: both ends take the fix's value, and the first values outside it that no
// other fix covers are kept as written.
template <typename T, size_t N>
void checkCorrections(SettingsLoad* test, const NumberSetting<T> (&rows)[N]) {
    // A fix may reach past what the file can express; clamping keeps the written values
    // representable, e.g. a fix starting below int32's minimum is tried from -2147483648.
    const auto [lowest, highest] = writableRange<T>();
    for (const NumberSetting<T>& row : rows) {
        for (const ValueFix& fix : row.fixes) {
            const int64_t from = std::max(fix.from, lowest);
            const int64_t to = std::min(fix.to, highest);
            // An empty range after clamping cannot be reached from the file, so that fix is
            // skipped.
            if (from > to) continue;
            for (int64_t v : {from, to}) {
                SCOPED_TRACE(testing::Message() << row.key << "=" << v);
                const Settings s = test->loadKey(row.section, row.key, std::to_string(v));
                // The field is widened to int64_t so that signed and unsigned fields compare with
                // the fix's int64_t value.
                EXPECT_EQ(fix.value, static_cast<int64_t>(s.*row.field));
            }
            std::vector<int64_t> outside;
            // The guards keep from-1 and to+1 inside the writable range; for a fix of 0..5 on a
            // uint32_t key only 6 is tried, never -1.
            if (from > lowest) outside.push_back(from - 1);
            if (to < highest) outside.push_back(to + 1);
            for (int64_t v : outside) {
                // A neighbour that another fix covers would be rewritten, so it says nothing about
                // this fix's edge and is skipped.
                if (coveredByAFix(row, v)) continue;
                SCOPED_TRACE(testing::Message() << row.key << "=" << v << " (kept)");
                const Settings s = test->loadKey(row.section, row.key, std::to_string(v));
                EXPECT_EQ(v, static_cast<int64_t>(s.*row.field));
            }
        }
    }
}

template <typename T, size_t N>
void checkValues(const Settings& s, const NumberSetting<T> (&rows)[N], bool noFile) {
    for (const NumberSetting<T>& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(noFile ? row.noFileValue : row.defaultValue, s.*row.field);
    }
}

// Covers the switch table and all five number tables, so a row added to any of them is checked by
// both the no-file and the empty-file tests.
void checkTableValues(const Settings& s, bool noFile) {
    for (const SwitchSetting& row : kSwitchSettings) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(noFile ? row.noFileValue : row.defaultValue, s.*row.field);
    }
    checkValues(s, kInt32Settings, noFile);
    checkValues(s, kInt64Settings, noFile);
    checkValues(s, kUInt32Settings, noFile);
    checkValues(s, kUInt64Settings, noFile);
    checkValues(s, kPortSettings, noFile);
}

TEST_F(SettingsLoad, WithoutAFileEveryKeyTakesItsBuiltInValue) {
    putDir("config/dir.ini");
    // A FIFO exists but is not a regular file; together with a directory and an absent path it
    // makes three unusable paths, and each must make loadSettings return false yet still fill in
    // the no-file values.
    ASSERT_EQ(0, mkfifo(at("config/fifo.ini").c_str(), 0600));
    for (const char* name : {"config/absent.ini", "config/dir.ini", "config/fifo.ini"}) {
        SCOPED_TRACE(name);
        Settings s;
        EXPECT_FALSE(loadSettings(at(name), base(), &s));
        checkTableValues(s, true);
    }
    Settings built;
    // applyBuiltInSettings must give the same values as a failed load, so the noFile column
    // describes both.
    applyBuiltInSettings(&built);
    checkTableValues(built, true);
}

TEST_F(SettingsLoad, AnEmptyFileGivesEveryDefault) {
    checkTableValues(load(""), false);
    // An unparsable number, an empty value and a non-numeric level take defaultValue just as
    // missing keys do.
    checkTableValues(load("[DovraSvrSet]\nUser_Max=abc\nIpv4_Enable=\nLog_Level=x1\n"), false);
}

// The documented start without set.ini, field by field.
TEST_F(SettingsLoad, WithoutAFileServesFtpOnIpv4Port21) {
    // Each case pairs a name for the trace with a lambda reading the field, because the fields
    // have different integer types; the lambda widens them to int64_t.
    struct Case {
        const char* field;
        FieldOf get;
        int64_t want;
    };
    const Case kCases[] = {
        {"Ipv4_Enable", [](const Settings& s) -> int64_t { return s.Ipv4_Enable; }, 1},
        {"Ipv6_Enable", [](const Settings& s) -> int64_t { return s.Ipv6_Enable; }, 0},
        {"Port_Service", [](const Settings& s) -> int64_t { return s.Port_Service; }, 21},
        {"Port_Serviceipv6", [](const Settings& s) -> int64_t { return s.Port_Serviceipv6; }, 21},
        {"User_Max", [](const Settings& s) -> int64_t { return s.User_Max; }, 63},
        {"ThreadPool_FtpIpv4", [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv4; },
         2},
        {"ThreadPool_FtpIpv6", [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv6; },
         2},
        {"ThreadPool_Http", [](const Settings& s) -> int64_t { return s.ThreadPool_Http; }, 3},
        {"Timeout_Login", [](const Settings& s) -> int64_t { return s.Timeout_Login; }, 70},
        {"Timeout_Command", [](const Settings& s) -> int64_t { return s.Timeout_Command; }, 85},
        {"Http_serviceport", [](const Settings& s) -> int64_t { return s.Http_serviceport; }, 80},
        {"Http_serviceportipv6",
         [](const Settings& s) -> int64_t { return s.Http_serviceportipv6; }, 80},
        {"httpSessionLimit", [](const Settings& s) -> int64_t { return s.httpSessionLimit; }, 71},
        {"Timer_Shutdown", [](const Settings& s) -> int64_t { return s.Timer_Shutdown; }, 0},
        {"linuxDiskCount", [](const Settings& s) -> int64_t { return s.linuxDiskCount; }, 0},
    };
    Settings s;
    // No set.ini has been written in this fixture, so the load fails and the no-file values must
    // be in place.
    EXPECT_FALSE(loadSettings(at("config/set.ini"), base(), &s));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(c.want, c.get(s));
    }
    EXPECT_STREQ("_Dovra_dnsmail_", s.Mail_subject);
    EXPECT_STREQ("chine", s.Subtitle_key1);
    EXPECT_STREQ("Zh", s.Subtitle_key4);
    // Without a file the cipher key is the built-in one.
    EXPECT_EQ(builtInCipherKey(), s.cipherKey);
}

TEST_F(SettingsLoad, SwitchesAreOnForAnyNonZeroNumber) {
    for (const SwitchSetting& row : kSwitchSettings) {
        SCOPED_TRACE(row.key);
        // Zero, a positive number and a negative number with a leading space cover the on/off
        // rule; "on" is no number, so the row keeps defaultValue instead of being switched on.
        EXPECT_FALSE(loadKey(row.section, row.key, "0").*row.field);
        EXPECT_TRUE(loadKey(row.section, row.key, "7").*row.field);
        EXPECT_TRUE(loadKey(row.section, row.key, " -1").*row.field);
        EXPECT_EQ(row.defaultValue, loadKey(row.section, row.key, "on").*row.field);
    }
}

TEST_F(SettingsLoad, OutOfRangeNumbersAreCorrected) {
    // kUInt64Settings is not passed here; LargeCodesAreKeptWhole checks it on its own.
    checkCorrections(this, kInt32Settings);
    checkCorrections(this, kInt64Settings);
    checkCorrections(this, kUInt32Settings);
    checkCorrections(this, kPortSettings);
}

TEST_F(SettingsLoad, LargeCodesAreKeptWhole) {
    for (const auto& row : kUInt64Settings) {
        SCOPED_TRACE(row.key);
        // The largest uint64_t value must come back unchanged rather than clipped to a signed
        // range.
        EXPECT_EQ(18446744073709551615ull,
                  loadKey(row.section, row.key, "18446744073709551615").*row.field);
    }
}

TEST_F(SettingsLoad, PortsOutsideTheirTypeTakeTheDefault) {
    // 65536 and -1 do not fit the port type, so the key takes its default of 0; 65535 is the top
    // of the range and is kept.
    EXPECT_EQ(0, loadKey(kSectionMail, "Server_port", "65536").Server_port);
    EXPECT_EQ(0, loadKey(kSectionMail, "Server_port", "-1").Server_port);
    EXPECT_EQ(65535, loadKey(kSectionMail, "Server_port", "65535").Server_port);
}

// The cases the service's documentation gives, and the rules that join two keys.
TEST_F(SettingsLoad, DocumentedCorrectionsAndJoinedKeys) {
    struct Case {
        const char* body;  // lines of [DovraSvrSet]
        const char* field;
        FieldOf get;
        int64_t want;
    };
    // User_Max of 1 or 64 becomes 63 and Port_Service=0 becomes 21. The IPv6 FTP port copies 2121
    // from the IPv4 port when absent, 0 or 65535, but keeps an explicit 2122; an HTTP port equal
    // to the FTP port 8080 drops to 80. Timeout_Noop=2000 becomes 976, and a send timeout of 500
    // becomes 1680 while 700 and 200 are kept. An IPv4 pool of 1 becomes 4, yet with User_Max=4 a
    // pool of 4 becomes 1, while an IPv6 pool of 3 under the same User_Max is kept.
    const Case kCases[] = {
        {"User_Max=1", "User_Max", [](const Settings& s) -> int64_t { return s.User_Max; }, 63},
        {"User_Max=64", "User_Max", [](const Settings& s) -> int64_t { return s.User_Max; }, 63},
        {"Port_Service=0", "Port_Service",
         [](const Settings& s) -> int64_t { return s.Port_Service; }, 21},
        {"Port_Service=2121", "Port_Serviceipv6",
         [](const Settings& s) -> int64_t { return s.Port_Serviceipv6; },
         2121},  // follows the IPv4 port
        {"Port_Service=2121\nPort_Serviceipv6=0", "Port_Serviceipv6",
         [](const Settings& s) -> int64_t { return s.Port_Serviceipv6; }, 2121},
        {"Port_Service=2121\nPort_Serviceipv6=65535", "Port_Serviceipv6",
         [](const Settings& s) -> int64_t { return s.Port_Serviceipv6; }, 2121},
        {"Port_Service=2121\nPort_Serviceipv6=2122", "Port_Serviceipv6",
         [](const Settings& s) -> int64_t { return s.Port_Serviceipv6; }, 2122},
        {"Port_Service=8080\nHttp_serviceport=8080", "Http_serviceport",
         [](const Settings& s) -> int64_t { return s.Http_serviceport; }, 80},
        {"Http_serviceport=8081", "Http_serviceportipv6",
         [](const Settings& s) -> int64_t { return s.Http_serviceportipv6; }, 8081},
        {"Http_serviceport=8081\nHttp_serviceportipv6=65534", "Http_serviceportipv6",
         [](const Settings& s) -> int64_t { return s.Http_serviceportipv6; }, 8081},
        {"Http_serviceportipv6=8443", "Http_serviceportipv6",
         [](const Settings& s) -> int64_t { return s.Http_serviceportipv6; }, 8443},
        {"Timeout_Noop=2000", "Timeout_Noop",
         [](const Settings& s) -> int64_t { return s.Timeout_Noop; }, 976},
        {"Socket_Sendtimeoutsecs=500", "Socket_Sendtimeoutsecs",
         [](const Settings& s) -> int64_t { return s.Socket_Sendtimeoutsecs; }, 1680},
        {"Socket_Sendtimeoutsecs=700", "Socket_Sendtimeoutsecs",
         [](const Settings& s) -> int64_t { return s.Socket_Sendtimeoutsecs; }, 700},
        {"Socket_Sendtimeoutsecs=200", "Socket_Sendtimeoutsecs",
         [](const Settings& s) -> int64_t { return s.Socket_Sendtimeoutsecs; }, 200},
        {"ThreadPool_FtpIpv4=1", "ThreadPool_FtpIpv4",
         [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv4; }, 4},
        {"User_Max=4\nThreadPool_FtpIpv4=4", "ThreadPool_FtpIpv4",
         [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv4; }, 1},
        {"User_Max=4\nThreadPool_FtpIpv6=3", "ThreadPool_FtpIpv6",
         [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv6; }, 3},
        {"User_Max=20\nThreadPool_FtpIpv6=16", "ThreadPool_FtpIpv6",
         [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv6; }, 16},
        {"Timer_Shutdown=1\nStr_TimerHour=25,30", "Timer_Shutdown",
         [](const Settings& s) -> int64_t { return s.Timer_Shutdown; }, 0},
        {"Timer_Shutdown=1", "Timer_Shutdown",
         [](const Settings& s) -> int64_t { return s.Timer_Shutdown; }, 0},  // no hours at all
        {"Timer_Shutdown=1\nStr_TimerHour=25, 7", "Timer_Shutdown",
         [](const Settings& s) -> int64_t { return s.Timer_Shutdown; }, 1},
        {"Timer_Shutdown=1\nStr_TimerHour=25, 7", "timerHours[0]",
         [](const Settings& s) -> int64_t { return s.timerHours[0]; }, -1},
        {"Timer_Shutdown=1\nStr_TimerHour=25, 7", "timerHours[1]",
         [](const Settings& s) -> int64_t { return s.timerHours[1]; }, 7},
        {"Timer_Shutdown=1\nStr_TimerHour=3 ,4", "timerHours[1]",
         [](const Settings& s) -> int64_t { return s.timerHours[1]; }, -1},  // "," must follow
        {"Timer_Shutdown=1\nStr_TimerHour=1,2,3,4,5,6,7,8,9,10,11,12,13", "timerHours[11]",
         [](const Settings& s) -> int64_t { return s.timerHours[11]; }, 12},
        {"Ipv4_Enable=1\nIpv6_Enable=1\nUser_Max=10", "httpSessionLimit",
         [](const Settings& s) -> int64_t { return s.httpSessionLimit; }, 25},
        {"Ipv4_Enable=0\nIpv6_Enable=1\nUser_Max=10", "httpSessionLimit",
         [](const Settings& s) -> int64_t { return s.httpSessionLimit; }, 18},
        {"Ipwall_Maxtrytimes=4", "httpIpwallMaxTries",
         [](const Settings& s) -> int64_t { return s.httpIpwallMaxTries; }, 11},
        {"Ipwall_Maxtrytimes=2147483647", "httpIpwallMaxTries",
         [](const Settings& s) -> int64_t { return s.httpIpwallMaxTries; }, 2147483647},
    };
    // Timer_Shutdown is turned off when no hours are given or none is valid, as in "25,30"; in
    // "25, 7" the 25 is stored as -1 and 7 kept, so the timer stays on. In "3 ,4" the second slot
    // stays -1. A thirteen-hour list still puts 12 at index 11. httpSessionLimit comes to 25 with
    // both address families and User_Max=10, and to 18 with IPv6 alone. Ipwall_Maxtrytimes=4 gives
    // 11 tries, and the int32 maximum is kept.
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.body << " -> " << c.field);
        // Every body is put under the same section header, and the trace shows both body and
        // field, so rows sharing a field can be told apart.
        EXPECT_EQ(c.want, c.get(load(std::string("[DovraSvrSet]\n") + c.body + "\n")));
    }
}

TEST_F(SettingsLoad, TextKeysFollowTheirRules) {
    struct Case {
        const char* section;
        const char* line;
        const char* field;
        TextOf get;
        std::string want;
    };
    // k499 is the longest address kept ("exactly full" below); the 500-character value after the
    // loop is rejected and leaves the field empty instead of cut short.
    const std::string k499(499, 'a');
    // Encode_string and DDNS_cmdline need three characters: two give the default or an empty
    // string. A subject of "." or one with a tab takes the default, but spaces are kept. A
    // 31-character subtitle key is kept and 32 give its default. The key password is trimmed, and
    // Str_TimerHour is cleared when Timer_Shutdown is 0.
    const Case kCases[] = {
        {"DovraSvrMailSet", "Server_addr=smtp.example.org", "Server_addr",
         [](const Settings& s) -> const char* { return s.Server_addr; }, "smtp.example.org"},
        {"DovraSvrMailSet", nullptr, "Server_addr",
         [](const Settings& s) -> const char* { return s.Server_addr; }, k499},  // exactly full
        {"DovraSvrMailSet", "Encode_string=ab", "Encode_string",
         [](const Settings& s) -> const char* { return s.Encode_string; },
         std::string(kDefaultEncodeString)},
        {"DovraSvrMailSet", "Encode_string=abc", "Encode_string",
         [](const Settings& s) -> const char* { return s.Encode_string; }, "abc"},
        {"DovraSvrMailSet", "Mail_subject=.", "Mail_subject",
         [](const Settings& s) -> const char* { return s.Mail_subject; }, "_Dovra_dnsmail_"},
        {"DovraSvrMailSet", "Mail_subject=a\tb", "Mail_subject",
         [](const Settings& s) -> const char* { return s.Mail_subject; }, "_Dovra_dnsmail_"},
        {"DovraSvrMailSet", "Mail_subject=Home address", "Mail_subject",
         [](const Settings& s) -> const char* { return s.Mail_subject; }, "Home address"},
        {"DovraSvrSet", "Subtitle_key1=chs", "Subtitle_key1",
         [](const Settings& s) -> const char* { return s.Subtitle_key1; }, "chs"},
        {"DovraSvrSet", "Subtitle_key2=0123456789012345678901234567890", "Subtitle_key2",
         [](const Settings& s) -> const char* { return s.Subtitle_key2; },
         "0123456789012345678901234567890"},
        {"DovraSvrSet", "Subtitle_key2=01234567890123456789012345678901", "Subtitle_key2",
         [](const Settings& s) -> const char* { return s.Subtitle_key2; },
         "Chine"},  // 32 characters do not fit
        {"DovraSvrSetStr", "DDNS_cmdline=ab", "DDNS_cmdline",
         [](const Settings& s) -> const char* { return s.DDNS_cmdline; }, ""},
        {"DovraSvrSetStr", "DDNS_cmdline=abc", "DDNS_cmdline",
         [](const Settings& s) -> const char* { return s.DDNS_cmdline; }, "abc"},
        {"DovraSvrSetStr", "TLS_privatekeypass=  secret  ", "TLS_privatekeypass",
         [](const Settings& s) -> const char* { return s.TLS_privatekeypass; }, "secret"},
        {"DovraSvrSet", "Timer_Shutdown=0\nStr_TimerHour=5", "Str_TimerHour",
         [](const Settings& s) -> const char* { return s.Str_TimerHour; }, ""},
    };
    for (const Case& c : kCases) {
        // A null line stands for the field's own key set to k499, so the long value is built at
        // run time rather than written into the table.
        const std::string line = c.line ? c.line : std::string(c.field) + "=" + k499;
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_EQ(c.want, c.get(load("[" + std::string(c.section) + "]\n" + line + "\n")));
    }
    const std::string k500(500, 'a');
    EXPECT_STREQ("", load("[DovraSvrMailSet]\nServer_addr=" + k500 + "\n").Server_addr);
}

TEST_F(SettingsLoad, LinuxDisksStopAtTheFirstWordOutsideDev) {
    struct Case {
        const char* value;
        std::vector<std::string> want;
    };
    // Words are split on runs of spaces and kept while they start with /dev/ in either case. The
    // list ends at the first other word, so /home/x drops /dev/sdb; a word with ".." ends it at
    // once. Thirteen words keep only the first twelve.
    const Case kCases[] = {
        {"/dev/sda /home/x /dev/sdb", {"/dev/sda"}},
        {"/DEV/sda   /dev/sdb1", {"/DEV/sda", "/dev/sdb1"}},
        {"/dev/../etc/passwd /dev/sdb", {}},
        {"ab", {}},
        {"/dev/a /dev/b /dev/c /dev/d /dev/e /dev/f /dev/g /dev/h /dev/i /dev/j /dev/k /dev/l "
         "/dev/m",
         {"/dev/a", "/dev/b", "/dev/c", "/dev/d", "/dev/e", "/dev/f", "/dev/g", "/dev/h", "/dev/i",
          "/dev/j", "/dev/k", "/dev/l"}},
        // A word is read 32 characters at a time: the rest is a word of its own.
        {"/dev/disk/by-id/0123456789abcdefXYZ /dev/sdb", {"/dev/disk/by-id/0123456789abcdef"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        const Settings s = loadKey(kSectionStr, "Linux_disks", c.value);
        // ASSERT so that a wrong count stops the case before the loop reads disks that were never
        // stored.
        ASSERT_EQ(static_cast<int>(c.want.size()), s.linuxDiskCount);
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(c.want[i], s.linuxDiskList[i]);
    }
}

TEST_F(SettingsLoad, TlsFilesResolveAndComeInPairs) {
    putDir("certs");
    putFile("certs/key.pem", "k");
    putFile("certs/cert.pem", "c");
    const std::string key = at("certs/key.pem");
    const std::string cert = at("certs/cert.pem");
    struct Case {
        const char* label;
        std::string keyValue;
        std::string certValue;
        std::string wantKey;
        std::string wantCert;
    };
    // The FTP key and certificate are kept only as a pair: no key, a missing key file, a trailing
    // slash or a directory clears both. "?InstallDir?" expands so that, once backslashes and
    // doubled slashes become single slashes, the result equals the plain path.
    const Case kCases[] = {
        {"plain paths", key, cert, key, cert},
        {"install dir and backslashes", "?InstallDir?\\certs\\key.pem",
         "?InstallDir?//certs/cert.pem", key, cert},
        {"certificate without key", "", cert, "", ""},
        {"missing key file", at("certs/none.pem"), cert, "", ""},
        {"trailing slash", key + "/", cert, "", ""},
        {"a directory is no FTP key file", at("certs"), cert, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const Settings s = load("[DovraSvrSetStr]\nTLS_privatekeyfile=" + c.keyValue +
                                "\nTLS_certificatefile=" + c.certValue + "\n");
        EXPECT_EQ(c.wantKey, s.TLS_privatekeyfile);
        EXPECT_EQ(c.wantCert, s.TLS_certificatefile);
    }
    // The HTTP pair needs readable files but not regular ones; it is checked on its own.
    const Settings s =
        load("[DovraSvrSetStr]\nHttpTLS_privatekeyfile=" + at("certs") +
             "\nHttpTLS_certificatefile=" + cert + "\nTLS_privatekeyfile=" + key + "\n");
    // The HTTP key is a directory and is still kept. The FTP key, given with no FTP certificate,
    // is cleared, which shows each pair is judged apart.
    EXPECT_EQ(at("certs"), s.HttpTLS_privatekeyfile);
    EXPECT_EQ(cert, s.HttpTLS_certificatefile);
    EXPECT_STREQ("", s.TLS_privatekeyfile);
}

TEST_F(SettingsLoad, LogPathMustBeAnAbsoluteWritableDirectory) {
    putDir("logs");
    struct Case {
        std::string value;
        std::string want;
    };
    // An existing absolute directory is kept with one trailing "/" added or preserved; a relative
    // path, a missing directory and "/a" all leave an empty string.
    const Case kCases[] = {
        {at("logs"), at("logs") + "/"},
        {at("logs") + "/", at("logs") + "/"},
        {"logs", ""},
        {at("none"), ""},
        {"/a", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.want, loadKey(kSectionStr, "Log_Path", c.value).Log_Path);
    }
}

TEST_F(SettingsLoad, BackupPairsNeedSafeSeparateFolders) {
    putDir("src/inner");
    putDir("dst");
    struct Case {
        const char* label;
        std::string source;
        std::string dest;
        std::string wantSource;
        std::string wantDest;
    };
    // A destination inside its source clears both fields. A missing destination clears only
    // itself, and a source with ".." or of a single character clears only the source.
    const Case kCases[] = {
        {"separate folders", at("src"), at("dst"), at("src"), at("dst")},
        {"destination inside source", at("src"), at("src/inner"), "", ""},
        {"missing destination", at("src"), at("gone"), at("src"), ""},
        {"unsafe source", at("src/inner/.."), at("dst"), "", at("dst")},
        {"single character", "/", at("dst"), "", at("dst")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Spaces around the source are trimmed before it is checked, since the expected values
        // carry none.
        const Settings s = load("[DovraTimerBackup]\nBackup_source_2=  " + c.source +
                                "  \nBackup_dest_2=" + c.dest + "\n");
        EXPECT_EQ(c.wantSource, s.Backup_source_2);
        EXPECT_EQ(c.wantDest, s.Backup_dest_2);
    }
}

TEST_F(SettingsLoad, EncipheredMailPasswordWinsWhenItDeciphers) {
    CipherKey own;
    // The file later gives the same 64 characters in upper case, and underOwn still deciphers, so
    // case does not change the parsed key.
    ASSERT_TRUE(parseCipherKey(std::string(64, 'a'), &own));
    std::string underBuiltIn;
    std::string underOwn;
    ASSERT_TRUE(encipherSecret(builtInCipherKey(), "mail-secret", &underBuiltIn));
    ASSERT_TRUE(encipherSecret(own, "own-secret", &underOwn));
    std::string tampered = underBuiltIn;
    // Flipping one character between '0' and '1' keeps the value's length but makes deciphering
    // fail.
    tampered[30] = tampered[30] == '0' ? '1' : '0';
    struct Case {
        const char* label;
        std::string lines;
        std::string wantPassword;
        bool wantInvalid;
        bool wantKeyInvalid;
    };
    // mailPasswordInvalid is set when Mail_spassword is tried and fails. Mail_password is then
    // used, or left empty when absent. A value as short as "abcd" is not tried and raises no flag.
    // A malformed Config_CipherKey sets cipherKeyInvalid and the built-in key is used instead.
    const Case kCases[] = {
        {"built-in key",
         "[DovraSvrMailSet]\nMail_spassword=" + underBuiltIn + "\nMail_password=plain\n",
         "mail-secret", false, false},
        {"changed value falls back to the plain key",
         "[DovraSvrMailSet]\nMail_spassword=" + tampered + "\nMail_password=plain\n", "plain", true,
         false},
        {"short value is not tried",
         "[DovraSvrMailSet]\nMail_spassword=abcd\nMail_password=plain\n", "plain", false, false},
        {"own key from the settings",
         "[DovraSvrSetStr]\nConfig_CipherKey=" + std::string(64, 'A') +
             "\n[DovraSvrMailSet]\nMail_spassword=" + underOwn + "\n",
         "own-secret", false, false},
        {"value of another key",
         "[DovraSvrSetStr]\nConfig_CipherKey=" + std::string(64, 'a') +
             "\n[DovraSvrMailSet]\nMail_spassword=" + underBuiltIn + "\n",
         "", true, false},
        {"malformed key falls back to the built-in one",
         "[DovraSvrSetStr]\nConfig_CipherKey=xyz\n[DovraSvrMailSet]\nMail_spassword=" +
             underBuiltIn + "\n",
         "mail-secret", false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const Settings s = load(c.lines);
        EXPECT_EQ(c.wantPassword, s.Mail_password);
        EXPECT_EQ(c.wantInvalid, s.mailPasswordInvalid);
        EXPECT_EQ(c.wantKeyInvalid, s.cipherKeyInvalid);
    }
}

// A value the loader can end with: no fix would change it again.
template <typename T>
bool isSettled(const NumberSetting<T>& row, int64_t v) {
    for (const ValueFix& fix : row.fixes) {
        // A value inside a fix counts as settled only if it equals that fix's target; a fix over
        // 60..70 with value 63 accepts 63 but not 64.
        if (fix.covers(v) && fix.value != v) return false;
    }
    return true;
}

// Whatever the file holds, every number ends within its range.
TEST_F(SettingsLoad, RandomFileStillGivesValuesWithinRange) {
    // Twelve seeds of 30000 random bytes, each followed by a valid section whose User_Max runs
    // from -5000 to 6000 in steps of 1000, so corrected and kept User_Max values both meet the
    // rules joining it to the pool.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::string body = randomBytes(seed, 30000);
        body += "\n[DovraSvrSet]\nUser_Max=" + std::to_string(static_cast<int>(seed) * 1000 - 6000);
        const Settings s = load(body);
        for (const auto& row : kInt32Settings) {
            EXPECT_TRUE(isSettled(row, s.*row.field)) << row.key;
        }
        for (const auto& row : kInt64Settings) {
            EXPECT_TRUE(isSettled(row, s.*row.field)) << row.key;
        }
        for (const auto& row : kUInt32Settings) {
            EXPECT_TRUE(isSettled(row, s.*row.field)) << row.key;
        }
        // Whatever the noise, the disk count stays within the word limit and the IPv4 pool lies in
        // the range 0 to User_Max - 1.
        EXPECT_LE(s.linuxDiskCount, kLinuxDiskWords);
        EXPECT_GE(s.ThreadPool_FtpIpv4, 0);
        EXPECT_LT(s.ThreadPool_FtpIpv4, s.User_Max);
    }
}

}  // namespace
