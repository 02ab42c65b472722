// Every key of "config/set.ini" with its section, its default (file present, key missing
// or not a number), its value when the file is missing, and what the loader makes of
// written values at the edges of its range. The rows are written out by hand from the
// service's documentation of set.ini and on purpose do not include the loader's own
// tables: a misspelt key, a key in the wrong section, a wrong default or a wrong range
// in those tables shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/settings_loader.h"
#include "config_dir.h"

namespace {

// The four section names used by the rows. loadKey writes the chosen one as the file's only
// header.
constexpr const char* kSet = "DovraSvrSet";
constexpr const char* kBackup = "DovraTimerBackup";
constexpr const char* kMail = "DovraSvrMailSet";
constexpr const char* kStr = "DovraSvrSetStr";

using Get = int64_t (*)(const Settings& s);
using GetText = const char* (*)(const Settings& s);

// The settings record names each field exactly as its key: one spelling, typed once,
// gives the key written into the file and the field read back.
#define KEY(name) #name, [](const Settings& s) -> int64_t { return static_cast<int64_t>(s.name); }
// Like KEY, but yields a reader that returns the named text field as a C string.
#define TEXT_KEY(name) #name, [](const Settings& s) -> const char* { return s.name; }

// The documentation gives no value for keys that are read but have no effect.
constexpr int64_t kUnchecked = INT64_MIN;

// One value written for a key and what the field must then hold. A want different from the written
// number is a correction the loader applies, such as clamping or falling back.
struct Written {
    const char* text;  // the value as written in the file
    int64_t want;      // what the field holds after loading
};

// defaultValue applies when the file exists but the key is missing or not a number, and
// noFileValue when the file cannot be read. Each entry of written is loaded alone in its section.
struct KeyRow {
    const char* section;
    const char* key;
    Get get;
    int64_t defaultValue;
    int64_t noFileValue;
    std::vector<Written> written;
};

// Switches: any non-zero integer is on.
KeyRow onOff(const char* section, const char* key, Get get, int64_t def, int64_t noFile) {
    // "-7" shows that negative numbers are on too and " 12" that leading blanks are skipped. Every
    // non-zero value reads back as 1.
    return {section, key, get, def, noFile, {{"0", 0}, {"1", 1}, {"-7", 1}, {" 12", 1}}};
}

// Read, but without effect: the documentation fixes no value.
KeyRow noEffect(const char* section, const char* key, Get get) {
    // kUnchecked in both columns makes expectValues skip the row, and the empty list gives it no
    // edge cases. The key is still written as a word in the unreadable-values file.
    return {section, key, get, kUnchecked, kUnchecked, {}};
}

// Built once on the first call as a function-local static and shared by every test.
const std::vector<KeyRow>& keyRows() {
    // Out-of-range values are either clamped or replaced, and the rows show which. PreRead_BlockMB
    // turns 0 into its default 6, takes 1 to 3 as 5, keeps 4 to 80 and clamps 81 to 80.
    // Port_Service instead turns 65535 back into 21. Where the two columns differ, as for
    // ThreadPool_Http with 6 and 3 or Ftpmempool_blocks with 10 and 0, the value without a file is
    // not the per-key default.
    static const std::vector<KeyRow> kRows = {
        // --- DovraSvrSet, switches
        onOff(kSet, KEY(Ipv6_Enable), 0, 0),
        onOff(kSet, KEY(Ipv4_Enable), 1, 1),
        onOff(kSet, KEY(File_HideSysRdly), 1, 1),
        onOff(kSet, KEY(TimerUpRandom_Enable), 0, 0),
        onOff(kSet, KEY(AuthTlsPrompt_Disable), 0, 1),
        noEffect(kSet, KEY(Ddnscmd_Enable)),
        onOff(kSet, KEY(Ddnsread_Enable), 0, 1),
        onOff(kSet, KEY(Longtimemap_Disable), 0, 0),
        onOff(kSet, KEY(Longtimemap_Alluser), 0, 0),
        onOff(kSet, KEY(Disable_Getipv6addr), 0, 0),
        onOff(kSet, KEY(Port20_Mode), 0, 0),
        onOff(kSet, KEY(PortMode_Disable), 0, 0),
        onOff(kSet, KEY(NoAuth_Shutdown), 0, 0),
        noEffect(kSet, KEY(FixDataConnect_Enable)),
        onOff(kSet, KEY(FixDataLog_Enable), 0, 0),
        onOff(kSet, KEY(DebugMode_Enable), 0, 0),
        onOff(kSet, KEY(HttpProtect_Enable), 0, 0),
        onOff(kSet, KEY(ConnectFail_Kill), 0, 0),
        onOff(kSet, KEY(AdminOnly_Hash), 0, 0),
        onOff(kSet, KEY(BBS_Enable), 0, 0),
        noEffect(kSet, KEY(ParallelIO_Disable)),

        // --- DovraSvrSet, numbers and further switches, in reading order
        {kSet, KEY(FtpHash_Mode), 0, 0, {{"-1", 0}, {"0", 0}, {"1", 1}, {"2", 2}, {"3", 2}}},
        {kSet, KEY(BackupHash_Mode), 0, 0, {{"-1", 0}, {"1", 1}, {"2", 2}, {"3", 2}}},
        {kSet, KEY(Cmd_Protect), 0, 0, {{"-1", 0}, {"1", 1}, {"3", 3}, {"4", 3}}},
        {kSet, KEY(Http_Mimetype), 5, 5, {{"-1", 0}, {"0", 0}, {"7", 7}, {"10", 10}, {"11", 10}}},
        // The memory pool applies its own rules to these counts; the loader keeps them.
        {kSet, KEY(GlobalMemPool_Small), 0, 0, {{"100", 100}}},
        {kSet, KEY(GlobalMemPool_Middle), 0, 0, {{"100", 100}}},
        {kSet, KEY(GlobalMemPool_Big), 0, 0, {{"100", 100}}},
        {kSet, KEY(GlobalMemPool_Large), 0, 0, {{"100", 100}}},
        onOff(kSet, KEY(PreRead_DefaultOpen), 0, 0),
        onOff(kSet, KEY(PreRead_BusyMode), 0, 0),
        {kSet,
         KEY(PreRead_BlockMB),
         6,
         6,
         {{"0", 6}, {"1", 5}, {"3", 5}, {"4", 4}, {"80", 80}, {"81", 80}}},
        {kSet,
         KEY(PreRead_SeekMB),
         50,
         50,
         {{"0", 50}, {"1", 10}, {"6", 10}, {"7", 7}, {"150", 150}, {"151", 150}}},
        {kSet, KEY(PreRead_MaxSession), 8, 8, {{"3", 8}, {"4", 4}, {"20", 20}, {"21", 20}}},
        {kSet, KEY(PreRead_LimitMode), 0, 0, {{"-1", 0}, {"1", 1}, {"2", 2}, {"3", 0}}},
        {kSet,
         KEY(PreRead_Sessiontimeout),
         40,
         40,
         {{"0", 40}, {"1", 36}, {"5", 36}, {"6", 6}, {"180", 180}, {"181", 180}}},
        {kSet, KEY(PreRead_Minfilesize), 0, 0, {{"-1", 0}, {"1", 1}, {"10000000000", 10000000000}}},
        onOff(kSet, KEY(Disable_logclean), 0, 0),
        onOff(kSet, KEY(Disable_AsciiTypeCmd), 0, 0),
        onOff(kSet, KEY(Ipv6_AntiDhcpv6), 1, 1),
        onOff(kSet, KEY(Disable_Autodelmapfile), 0, 0),
        onOff(kSet, KEY(Delmapfile_IpCheck), 0, 0),
        onOff(kSet, KEY(Removemap_OnQuit), 0, 0),
        onOff(kSet, KEY(Autoumap_OnDisconnect), 0, 0),
        onOff(kSet, KEY(Send421_OnTimeout), 0, 0),
        onOff(kSet, KEY(Removemap_OnList), 0, 0),
        onOff(kSet, KEY(Removelongmap_Onipchange), 0, 0),
        onOff(kSet, KEY(Proxy_Enable), 0, 0),
        onOff(kSet, KEY(Iprecord_Enable), 1, 1),
        onOff(kSet, KEY(Record_Loginip), 0, 0),
        onOff(kSet, KEY(Record_ConnectOnly), 0, 0),
        onOff(kSet, KEY(Enable_WinSleepMode), 0, 0),
        onOff(kSet, KEY(Disable_LoopRmdMode), 0, 0),
        noEffect(kSet, KEY(Enable_QosFlow)),
        noEffect(kSet, KEY(Disable_CmdQos)),
        onOff(kSet, KEY(Disable_Ftpdatasndtimeout), 0, 0),
        {kSet,
         KEY(MaxSize_Openbkfile),
         188743680,
         188743680,
         {{"6291455", 188743680},
          {"6291456", 6291456},
          {"1073741824", 1073741824},
          {"1073741825", 1073741824}}},
        onOff(kSet, KEY(Push_CheckExist), 0, 0),
        onOff(kSet, KEY(Linux_EnableLinkCopy), 0, 0),
        onOff(kSet, KEY(Hibernate_forcemode), 1, 1),
        onOff(kSet, KEY(TLS_Use130), 0, 0),
        onOff(kSet, KEY(Joint_Transfer), 1, 1),
        onOff(kSet, KEY(Joint_Eccmode), 1, 1),
        onOff(kSet, KEY(Test_function), 0, 0),
        onOff(kSet, KEY(Net_SmartClose), 1, 1),
        onOff(kSet, KEY(TLS_NoRenegotiation), 0, 0),
        onOff(kSet, KEY(Ftp_Listextendpara), 0, 0),
        {kSet,
         KEY(Port_FixDataConnect),
         2020,
         2020,
         {{"0", 2020}, {"1024", 2020}, {"1025", 1025}, {"65535", 65535}}},
        {kSet,
         KEY(Port_FixDataConnectIPV6),
         2020,
         2020,
         {{"0", 2020}, {"1024", 2020}, {"1025", 1025}, {"65535", 65535}}},
        {kSet,
         KEY(Timeout_Fixdataconnect),
         100,
         100,
         {{"14", 100}, {"15", 15}, {"200", 200}, {"201", 200}}},
        {kSet,
         KEY(Timeout_Fixdatawait),
         210,
         210,
         {{"29", 210}, {"30", 30}, {"360", 360}, {"361", 360}}},
        {kSet,
         KEY(Timeout_LogFlush),
         0,
         0,
         {{"59", 0}, {"60", 60}, {"1000", 1000}, {"1001", 1000}}},
        {kSet,
         KEY(Disk_SleepSeconds),
         3600,
         3600,
         {{"299", 3600}, {"300", 300}, {"36000", 36000}, {"36001", 36000}}},
        onOff(kSet, KEY(Report_Disable), 0, 0),
        onOff(kSet, KEY(Ipwall_connect), 0, 0),
        onOff(kSet, KEY(Account_Sha256), 0, 0),
        onOff(kSet, KEY(Upnp_Enable), 0, 0),
        onOff(kSet, KEY(LocalUpnp_Enable), 0, 0),
        noEffect(kSet, KEY(Play_Enable)),
        onOff(kSet, KEY(Transnoop_Disable), 0, 0),
        onOff(kSet, KEY(Internethttp_Disable), 0, 1),
        onOff(kSet, KEY(Mlsd_Enable), 0, 0),
        onOff(kSet, KEY(EPALL_Disable), 0, 0),
        onOff(kSet, KEY(USign_Enable), 0, 1),
        onOff(kSet, KEY(AntiPassAttack_Enable), 0, 1),
        onOff(kSet, KEY(Gtpd_Disable), 0, 0),
        onOff(kSet, KEY(Ftpmd5_Disable), 0, 0),
        onOff(kSet, KEY(Timer_forceshutdown), 0, 0),
        onOff(kSet, KEY(NetClose_Enable), 0, 0),
        onOff(kSet, KEY(Search_Disable), 0, 0),
        noEffect(kSet, KEY(Edit_Enable)),
        noEffect(kSet, KEY(Upload_Enable)),
        onOff(kSet, KEY(Thread_High), 0, 0),
        {kSet,
         KEY(User_Max),
         63,
         63,
         {{"-1", 63}, {"0", 63}, {"1", 63}, {"2", 2}, {"63", 63}, {"64", 63}}},
        {kSet, KEY(User_MaxPerIp), 8, 8, {{"-1", 8}, {"0", 8}, {"1", 1}, {"63", 63}, {"64", 63}}},
        {kSet,
         KEY(Login_FailDelayMaxMs),
         3000,
         3000,
         {{"-1", 3000}, {"0", 0}, {"10000", 10000}, {"10001", 10000}}},
        {kSet,
         KEY(Port_Service),
         21,
         21,
         {{"-1", 21}, {"0", 21}, {"1", 1}, {"65534", 65534}, {"65535", 21}}},
        // With User_Max at its default of 63 the pool never reaches it.
        {kSet,
         KEY(ThreadPool_FtpIpv4),
         4,
         2,
         {{"-5", 4}, {"2", 4}, {"3", 3}, {"16", 16}, {"17", 16}}},
        {kSet,
         KEY(ThreadPool_FtpIpv6),
         4,
         2,
         {{"-5", 4}, {"2", 4}, {"3", 3}, {"16", 16}, {"17", 16}}},
        {kSet, KEY(ThreadPool_Http), 6, 3, {{"0", 5}, {"3", 5}, {"4", 4}, {"32", 32}, {"33", 32}}},
        // Default and fallback: Port_Service, here at its own default.
        {kSet,
         KEY(Port_Serviceipv6),
         21,
         21,
         {{"0", 21}, {"1", 1}, {"65534", 65534}, {"65535", 21}}},
        {kSet,
         KEY(Port_DataBasic),
         0,
         0,
         {{"1024", 0}, {"1025", 1025}, {"64699", 64699}, {"64700", 0}}},
        {kSet, KEY(Log_Level), 0, 0, {{"-5", 0}, {"0", 0}, {"1", 1}, {"100", 100}}},
        {kSet, KEY(Ftpssl_Ipv4), 0, 0, {{"-1", 0}, {"1", 1}, {"2", 2}, {"3", 2}}},
        {kSet, KEY(Ftpssl_Ipv6), 0, 0, {{"-1", 0}, {"1", 1}, {"2", 2}, {"3", 2}}},
        // The documentation names no correction for values other than 0, 1 and 2.
        {kSet, KEY(Nettype_Ipv4), 0, 1, {{"0", 0}, {"1", 1}, {"2", 2}}},
        {kSet, KEY(Nettype_Ipv6), 0, 1, {{"0", 0}, {"1", 1}, {"2", 2}}},
        {kSet,
         KEY(Timeout_Ftpdatasndtimeout),
         188,
         188,
         {{"47", 188}, {"48", 48}, {"1800", 1800}, {"1801", 1800}}},
        {kSet, KEY(Timeout_Login), 65, 70, {{"19", 65}, {"20", 20}, {"199", 199}, {"200", 65}}},
        {kSet,
         KEY(Timeout_Noop),
         488,
         488,
         {{"487", 488}, {"488", 488}, {"1440", 1440}, {"1441", 976}, {"2000", 976}}},
        {kSet, KEY(Timeout_Command), 65, 85, {{"34", 65}, {"35", 35}, {"300", 300}, {"301", 65}}},
        {kSet,
         KEY(Timeout_PoolRefresh),
         86400,
         86400,
         {{"3599", 86400}, {"3600", 3600}, {"604800", 604800}, {"604801", 604800}}},
        {kSet,
         KEY(Longtimemap_Seconds),
         0,
         0,
         {{"999", 0}, {"1000", 1000}, {"5270400", 5270400}, {"5270401", 0}}},
        {kSet, KEY(Delay_beforehttpclose), 1, 1, {{"0", 0}, {"5", 5}}},
        onOff(kSet, KEY(Enable_HttpSndTimeout), 0, 0),
        {kSet,
         KEY(Seconds_HttpSndTimeout),
         1230,
         1230,
         {{"319", 1230}, {"320", 320}, {"2160", 2160}, {"2161", 2160}}},
        // Unsigned keys are read like "%u": "-1" is the largest value.
        {kSet, KEY(Search_Level), 0, 0, {{"1", 1}, {"2", 2}, {"3", 2}, {"-1", 2}}},
        onOff(kSet, KEY(Http_notextcharset), 0, 0),
        {kSet,
         KEY(Ftpmempool_blocks),
         10,
         0,
         {{"0", 0}, {"1", 0}, {"2", 2}, {"256", 256}, {"257", 256}, {"-1", 256}}},
        {kSet,
         KEY(Httpmempool_blocks),
         10,
         0,
         {{"0", 0}, {"1", 0}, {"2", 2}, {"256", 256}, {"257", 256}, {"-1", 256}}},
        {kSet,
         KEY(Socket_Sendtimeoutsecs),
         0,
         0,
         {{"0", 0},
          {"299", 299},
          {"300", 1680},
          {"500", 1680},
          {"599", 1680},
          {"600", 600},
          {"2000", 2000},
          {"2001", 1680},
          {"-1", 1680}}},
        {kSet, KEY(Search_MaxReturnItems), 0, 0, {{"199", 0}, {"200", 200}, {"5000", 5000}}},
        {kSet, KEY(Code_Server), 0, 0, {{"123456789012", 123456789012}}},
        {kSet, KEY(Code_Shake), 0, 0, {{"6699", 6699}}},
        {kSet, KEY(Code_Sign), 0, 0, {{"42", 42}}},
        onOff(kSet, KEY(Ipwall_Disableipv4), 0, 0),
        onOff(kSet, KEY(Ipwall_Disableipv6), 0, 0),
        {kSet, KEY(Ipwall_Maxtrytimes), 0, 0, {{"5", 5}}},
        {kSet, KEY(Ipwall_Maxrecordsec), 0, 0, {{"5000000000", 5000000000}}},
        {kSet, KEY(Ipwall_Loopgapsec), 0, 0, {{"7", 7}}},
        {kSet, KEY(Ipwall_Listnum), 0, 0, {{"100", 100}}},
        onOff(kSet, KEY(Ipwall_Prefix6Block), 1, 1),
        {kSet, KEY(DDNS_Hournum), 2, 2, {{"0", 2}, {"1", 1}, {"48", 48}, {"49", 12}}},
        {kSet, KEY(DDNS_Waitseconds), 15, 15, {{"0", 15}, {"1", 1}, {"120", 120}, {"121", 120}}},
        {kSet, KEY(Password_Norawtext), 0, 0, {{"-1", 0}, {"2", 2}, {"3", 3}, {"4", 3}}},
        // A timed shutdown needs hours too (Str_TimerHour); without them it ends as 0.
        {kSet, KEY(Timer_Shutdown), 0, 0, {{"-1", 0}, {"1", 0}}},

        // --- DovraSvrSet, HTTP
        noEffect(kSet, KEY(Http_disable)),
        {kSet, KEY(Http_mapitems), 0, 0, {{"-1", 0}, {"0", 0}, {"10", 10}}},
        // 21 is the FTP control port (Port_Service at its default).
        {kSet,
         KEY(Http_serviceport),
         80,
         80,
         {{"0", 80}, {"1", 1}, {"21", 80}, {"65533", 65533}, {"65534", 80}}},
        {kSet,
         KEY(Http_serviceportipv6),
         80,
         80,
         {{"0", 80}, {"1", 1}, {"65533", 65533}, {"65534", 80}}},
        {kSet,
         KEY(Http_speedlimit),
         0,
         0,
         {{"81919", 0}, {"81920", 81920}, {"99999999", 99999999}, {"100000000", 0}}},
        onOff(kSet, KEY(Http_Disablemapdelay), 0, 0),
        onOff(kSet, KEY(Http_KeepAlive), 0, 0),
        onOff(kSet, KEY(Media_Subtitle), 0, 0),
        onOff(kSet, KEY(Subtitle_MultiSearch), 0, 0),
        onOff(kSet, KEY(Http_Prefix64), 0, 0),
        onOff(kSet, KEY(Http_ipv4ssl), 0, 0),
        onOff(kSet, KEY(Http_ipv6ssl), 0, 0),

        // --- DovraTimerBackup
        onOff(kBackup, KEY(Enable_backup), 0, 0),
        onOff(kBackup, KEY(Backup_checktime), 1, 1),
        onOff(kBackup, KEY(Backup_nosyshidden), 1, 1),
        onOff(kBackup, KEY(Backup_syncmode), 0, 0),
        {kBackup,
         KEY(Backup_gaphours),
         168,
         168,
         {{"23", 24}, {"24", 24}, {"2880", 2880}, {"2881", 2880}}},
        {kBackup, KEY(Backup_exectime), 1, 1, {{"-1", 1}, {"0", 0}, {"23", 23}, {"24", 1}}},

        // --- DovraSvrMailSet
        onOff(kMail, KEY(Enable_Sendmail), 0, 0),
        onOff(kMail, KEY(Cert_Verify), 1, 1),
        onOff(kMail, KEY(Mail_PlainLogin), 0, 0),
        {kMail, KEY(Mail_TimeoutSeconds), 0, 0, {{"-1", 0}, {"1", 1}, {"600", 600}, {"601", 600}}},
        {kMail,
         KEY(Mail_RetrySeconds),
         0,
         0,
         {{"-1", 0}, {"2", 2}, {"3600", 3600}, {"3601", 3600}}},
        onOff(kMail, KEY(Ipv6_Sendmail), 0, 0),
        onOff(kMail, KEY(Tls_Sendmail), 0, 0),
        {kMail, KEY(Server_port), 0, 0, {{"25", 25}, {"465", 465}}},
        {kMail,
         KEY(Timer_Seconds),
         270000,
         270000,
         {{"86399", 270000},
          {"86400", 86400},
          {"1382399", 1382399},
          {"1382400", 1382400},
          {"2000000", 1382400}}},
    };
    // Some corrections are not a plain clamp. Socket_Sendtimeoutsecs keeps 0 to 299 and 600 to
    // 2000, but makes 300 to 599, 2001 and -1 read as unsigned into 1680. Timeout_Noop raises
    // anything below 488 to 488 and turns 1441 or more into 976.
    return kRows;
}

// One text key with its section, its expected value without a file or key, and the capacity rule
// checked by TextsUpToTheirCapacityAreKeptWhole.
struct TextRow {
    const char* section;
    const char* key;
    GetText get;
    const char* defaultValue;  // also the value without a file; null: the service's choice
    size_t capacity;           // terminator included; 0: not fixed by the documentation
    bool longGivesDefault;     // a value that does not fit gives the default, not ""
};

const std::vector<TextRow>& textRows() {
    // Encode_string alone has no fixed default. expectValues only requires 3 or more characters
    // for it, and the capacity test compares against the built-in settings instead.
    static const std::vector<TextRow> kRows = {
        {kSet, TEXT_KEY(Str_TimerHour), "", 0, false},
        {kSet, TEXT_KEY(Subtitle_key1), "chine", 32, true},
        {kSet, TEXT_KEY(Subtitle_key2), "Chine", 32, true},
        {kSet, TEXT_KEY(Subtitle_key3), "zh", 32, true},
        {kSet, TEXT_KEY(Subtitle_key4), "Zh", 32, true},
        {kBackup, TEXT_KEY(Backup_source_1), "", 0, false},
        {kBackup, TEXT_KEY(Backup_dest_1), "", 0, false},
        {kBackup, TEXT_KEY(Backup_source_2), "", 0, false},
        {kBackup, TEXT_KEY(Backup_dest_2), "", 0, false},
        {kMail, TEXT_KEY(Encode_string), nullptr, 130, true},  // a host name
        {kMail, TEXT_KEY(Server_addr), "", 500, false},
        {kMail, TEXT_KEY(Mail_username), "", 130, false},
        {kMail, TEXT_KEY(Mail_spassword), "", 500, false},
        {kMail, TEXT_KEY(Mail_password), "", 130, false},
        {kMail, TEXT_KEY(Mail_from), "", 255, false},
        {kMail, TEXT_KEY(Mail_sendto), "", 255, false},
        {kMail, TEXT_KEY(Mail_cc), "", 255, false},
        {kMail, TEXT_KEY(Mail_cc1), "", 255, false},
        {kMail, TEXT_KEY(Mail_cc2), "", 255, false},
        {kMail, TEXT_KEY(Mail_subject), "_Dovra_dnsmail_", 255, true},
        {kMail, TEXT_KEY(Mail_CaFile), "", 0, false},
        {kStr, TEXT_KEY(DDNS_cmdline), "", 755, false},
        {kStr, TEXT_KEY(Linux_disks), "", 1000, false},
        {kStr, TEXT_KEY(TLS_privatekeypass), "", 130, false},
        {kStr, TEXT_KEY(TLS_privatekeyfile), "", 0, false},  // 453, checked as paths
        {kStr, TEXT_KEY(TLS_certificatefile), "", 0, false},
        {kStr, TEXT_KEY(Log_Path), "", 0, false},
        {kStr, TEXT_KEY(HttpTLS_privatekeypass), "", 130, false},
        {kStr, TEXT_KEY(HttpTLS_privatekeyfile), "", 0, false},
        {kStr, TEXT_KEY(HttpTLS_certificatefile), "", 0, false},
    };
    return kRows;
}

#undef KEY
#undef TEXT_KEY

// Writes config/set.ini under the fixture's directory and loads it with base() as the second
// argument. The record comes back by value, so each call starts from a fresh Settings.
class SettingsKeys : public ConfigDirTest {
public:
    // An existing file, even an empty one or one full of unreadable values, must make loadSettings
    // report success.
    Settings load(const std::string& body) {
        putFile("config/set.ini", body);
        Settings s;
        EXPECT_TRUE(loadSettings(at("config/set.ini"), base(), &s));
        return s;
    }
    // One section holding one key, so all other keys keep their defaults. Dependent keys therefore
    // see, for example, Port_Service at 21 and User_Max at 63.
    Settings loadKey(const char* section, const char* key, const std::string& value) {
        return load("[" + std::string(section) + "]\n" + key + "=" + value + "\n");
    }
};

// Checks every numeric row against its no-file or default column, and every text row against its
// default.
void expectValues(const Settings& s, bool noFile) {
    for (const KeyRow& row : keyRows()) {
        const int64_t want = noFile ? row.noFileValue : row.defaultValue;
        // kUnchecked is INT64_MIN, a value no row expects, so it can mark rows to skip.
        if (want == kUnchecked) continue;
        EXPECT_EQ(want, row.get(s)) << row.key;
    }
    for (const TextRow& row : textRows()) {
        // A null default leaves the value to the service, which only has to satisfy the
        // 3-character minimum that Encode_string enforces.
        if (row.defaultValue != nullptr) {
            EXPECT_STREQ(row.defaultValue, row.get(s)) << row.key;
        } else {
            EXPECT_GE(std::string(row.get(s)).size(), 3u) << row.key;  // as a value must be
        }
    }
}

// Creating config/folder.ini as a directory gives a second way for the file to be unreadable.
TEST_F(SettingsKeys, WithoutAFileEveryKeyHasItsDocumentedValue) {
    putDir("config/folder.ini");
    for (const char* name : {"config/set.ini", "config/folder.ini"}) {
        SCOPED_TRACE(name);
        Settings s;
        // Both an absent file and a directory return false, yet still fill every key with its
        // no-file value. applyBuiltInSettings alone must give the same values.
        EXPECT_FALSE(loadSettings(at(name), base(), &s));
        expectValues(s, true);
    }
    Settings builtIn;
    applyBuiltInSettings(&builtIn);
    expectValues(builtIn, true);
}

// A key that is missing and a key whose value is not a number both give the default.
TEST_F(SettingsKeys, MissingOrUnreadableKeysTakeTheirDefaults) {
    {
        // The file exists but is empty, so per-key defaults apply rather than no-file values.
        SCOPED_TRACE("empty file");
        expectValues(load(""), false);
    }
    std::string unreadable;
    // Starting from an empty name makes the first row always open a section. Rows of one section
    // are adjacent, so each header is written once.
    const char* section = "";
    for (const KeyRow& row : keyRows()) {
        if (std::string(row.section) != section) {
            section = row.section;
            unreadable += "[" + std::string(section) + "]\n";
        }
        // Text keys are not written here, so they are checked only against their plain defaults.
        unreadable += std::string(row.key) + "=none\n";
    }
    SCOPED_TRACE("every number written as a word");
    expectValues(load(unreadable), false);
}

TEST_F(SettingsKeys, WrittenValuesAreKeptOrCorrectedAsDocumented) {
    for (const KeyRow& row : keyRows()) {
        for (const Written& w : row.written) {
            // Each written value gets its own file, so cases cannot affect one another, and the
            // trace names the section, key and text of a failing case.
            SCOPED_TRACE(testing::Message()
                         << "[" << row.section << "] " << row.key << "=" << w.text);
            EXPECT_EQ(w.want, row.get(loadKey(row.section, row.key, w.text)));
        }
    }
}

// A text is refused whole, never cut: one character short of the capacity is kept, a
// value of the capacity leaves the field empty or, for keys with a default, gives it.
TEST_F(SettingsKeys, TextsUpToTheirCapacityAreKeptWhole) {
    // The built-in settings supply the expected default for the row whose text default is null.
    Settings builtIn;
    applyBuiltInSettings(&builtIn);
    for (const TextRow& row : textRows()) {
        // Capacity 0 means the documentation fixes no limit, so there is no edge to test.
        if (row.capacity == 0) continue;
        SCOPED_TRACE(row.key);
        // For capacity 32, 31 characters plus the terminator fit and are kept. 32 characters do
        // not fit and give "" or the row's default.
        const std::string fits(row.capacity - 1, 'k');
        const std::string over(row.capacity, 'k');
        EXPECT_EQ(fits, row.get(loadKey(row.section, row.key, fits)));
        const char* byDefault = row.defaultValue ? row.defaultValue : row.get(builtIn);
        EXPECT_STREQ(row.longGivesDefault ? byDefault : "",
                     row.get(loadKey(row.section, row.key, over)));
    }
}

// The rules beyond the capacity, one row per documented rule.
TEST_F(SettingsKeys, TextRulesOfSingleKeys) {
    Settings builtIn;
    applyBuiltInSettings(&builtIn);
    // The built-in host name is what Encode_string falls back to when a written value is too short
    // or empty.
    const std::string hostDefault = builtIn.Encode_string;
    struct Case {
        const char* section;
        std::string line;
        std::string (*get)(const Settings& s);
        std::string want;
    };
    // Encode_string needs at least 3 characters. Mail_subject falls back to its default when empty
    // or ".". DDNS_cmdline turns "ab" into "" rather than a default. Str_TimerHour is kept only
    // with Timer_Shutdown at 1.
    const Case kCases[] = {
        {kSet, "Subtitle_key3=chs", [](const Settings& s) { return std::string(s.Subtitle_key3); },
         "chs"},
        {kMail, "Encode_string=ab", [](const Settings& s) { return std::string(s.Encode_string); },
         hostDefault},
        {kMail, "Encode_string=abc", [](const Settings& s) { return std::string(s.Encode_string); },
         "abc"},
        {kMail, "Encode_string=", [](const Settings& s) { return std::string(s.Encode_string); },
         hostDefault},
        {kMail, "Mail_subject=", [](const Settings& s) { return std::string(s.Mail_subject); },
         "_Dovra_dnsmail_"},
        {kMail, "Mail_subject=.", [](const Settings& s) { return std::string(s.Mail_subject); },
         "_Dovra_dnsmail_"},
        {kMail, "Mail_subject=My address",
         [](const Settings& s) { return std::string(s.Mail_subject); }, "My address"},
        {kStr, "DDNS_cmdline=ab", [](const Settings& s) { return std::string(s.DDNS_cmdline); },
         ""},
        {kStr, "DDNS_cmdline=abc", [](const Settings& s) { return std::string(s.DDNS_cmdline); },
         "abc"},
        {kSet, "Timer_Shutdown=0\nStr_TimerHour=5",
         [](const Settings& s) { return std::string(s.Str_TimerHour); }, ""},
        {kSet, "Timer_Shutdown=1\nStr_TimerHour=5",
         [](const Settings& s) { return std::string(s.Str_TimerHour); }, "5"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        // The getter copies the field into a std::string so EXPECT_EQ compares contents, not
        // pointers.
        EXPECT_EQ(c.want, c.get(load("[" + std::string(c.section) + "]\n" + c.line + "\n")));
    }
}

// Values that depend on other keys.
TEST_F(SettingsKeys, JoinedKeysFollowTheKeyTheyDependOn) {
    struct Case {
        const char* lines;  // of [DovraSvrSet]
        const char* field;
        int64_t (*get)(const Settings& s);
        int64_t want;
    };
    // The IPv6 ports follow their IPv4 port when missing or out of range. An HTTP port equal to
    // the FTP control port falls back to 80. The FTP thread pools shrink with User_Max, for
    // example User_Max 8 and a pool of 16 giving 2. Timer_Shutdown stays on with Str_TimerHour
    // 25,7 but is turned off with 25,30.
    const Case kCases[] = {
        {"Port_Service=2121", "Port_Serviceipv6",
         [](const Settings& s) -> int64_t { return s.Port_Serviceipv6; }, 2121},
        {"Port_Service=2121\nPort_Serviceipv6=65535", "Port_Serviceipv6",
         [](const Settings& s) -> int64_t { return s.Port_Serviceipv6; }, 2121},
        {"Http_serviceport=8080", "Http_serviceportipv6",
         [](const Settings& s) -> int64_t { return s.Http_serviceportipv6; }, 8080},
        {"Http_serviceport=8080\nHttp_serviceportipv6=0", "Http_serviceportipv6",
         [](const Settings& s) -> int64_t { return s.Http_serviceportipv6; }, 8080},
        {"Port_Service=8080\nHttp_serviceport=8080", "Http_serviceport",
         [](const Settings& s) -> int64_t { return s.Http_serviceport; }, 80},
        {"User_Max=4\nThreadPool_FtpIpv4=4", "ThreadPool_FtpIpv4",
         [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv4; }, 1},
        {"User_Max=8\nThreadPool_FtpIpv6=16", "ThreadPool_FtpIpv6",
         [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv6; }, 2},
        {"User_Max=3", "ThreadPool_FtpIpv4",  // the default of 4 reaches 3 slots
         [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv4; }, 0},
        {"User_Max=5\nThreadPool_FtpIpv4=4", "ThreadPool_FtpIpv4",
         [](const Settings& s) -> int64_t { return s.ThreadPool_FtpIpv4; }, 4},
        {"Timer_Shutdown=1\nStr_TimerHour=25,30", "Timer_Shutdown",
         [](const Settings& s) -> int64_t { return s.Timer_Shutdown; }, 0},
        {"Timer_Shutdown=1\nStr_TimerHour=25,7", "Timer_Shutdown",
         [](const Settings& s) -> int64_t { return s.Timer_Shutdown; }, 1},
        {"Ipv6_Enable=1\nUser_Max=10", "httpSessionLimit",
         [](const Settings& s) -> int64_t { return s.httpSessionLimit; }, 25},
        {"User_Max=10", "httpSessionLimit",
         [](const Settings& s) -> int64_t { return s.httpSessionLimit; }, 18},
        {"Ipwall_Maxtrytimes=4", "httpIpwallMaxTries",
         [](const Settings& s) -> int64_t { return s.httpIpwallMaxTries; }, 11},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.lines << " -> " << c.field);
        // Every case is written under the kSet section header, and the trace pairs the lines with
        // the field they should change.
        EXPECT_EQ(c.want, c.get(load(std::string("[DovraSvrSet]\n") + c.lines + "\n")));
    }
}

}  // namespace
