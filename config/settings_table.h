// The fixed knowledge of "config/set.ini": for every key its section, field, default
// (file present, key missing or unparsable), value without a file, and the corrections
// that replace a value out of its accepted range. The loader, the server report and the
// tests all read these tables. Keys whose default or range depends on another key
// (Port_Serviceipv6, Http_serviceportipv6, and the extra rules of Http_serviceport and
// the FTP thread pools) are applied by the loader after the tables.
// Thread contract: constant data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "config/Settings.h"

// Each row names its section, and the loader reads its extra keys here too: Port_Serviceipv6 and
// Http_serviceportipv6 from kSectionSet, and the presence of Config_CipherKey from kSectionStr.
// That presence decides whether the built-in cipher key stays in force.
constexpr std::string_view kSectionSet = "DovraSvrSet";
constexpr std::string_view kSectionBackup = "DovraTimerBackup";
constexpr std::string_view kSectionMail = "DovraSvrMailSet";
constexpr std::string_view kSectionStr = "DovraSvrSetStr";

// These are the open ends of the fix helpers. Every number is read into an int64_t before its
// fixes apply, so a range that ends here reaches every value a row can hold.
constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();

// Values from `from` to `to` (inclusive) become `value`. The default range is empty.
struct ValueFix {
    int64_t from = 1;
    int64_t to = 0;
    int64_t value = 0;
    // Both ends are inclusive. between(1, 3, 5) covers 1, 2 and 3, but not 0 or 4.
    constexpr bool covers(int64_t v) const { return v >= from && v <= to; }
};
// Covers every value strictly less than `limit`. For example, below(1, 6) turns 0 and any negative
// value into 6, while 1 is kept.
constexpr ValueFix below(int64_t limit, int64_t value) { return {kLowest, limit - 1, value}; }
// Unlike below, the limit itself is covered. atMost(3, 8) turns 3 into 8, and below(3, 8) would
// keep it.
constexpr ValueFix atMost(int64_t limit, int64_t value) { return {kLowest, limit, value}; }
// Covers every value strictly greater than `limit`. above(80, 80) clamps 81 and more to 80, while
// 80 itself is kept by no fix.
constexpr ValueFix above(int64_t limit, int64_t value) { return {limit + 1, kHighest, value}; }
// An inner range, used for the band just above a below() fix. PreRead_BlockMB sends 1..3 to 5 and
// 0 or less to 6.
constexpr ValueFix between(int64_t from, int64_t to, int64_t value) { return {from, to, value}; }

// A switch is on for any non-zero integer.
struct SwitchSetting {
    // The section of config/set.ini that holds the key.
    std::string_view section;
    // The key name within that section, matched by ZK_IniRW.
    std::string_view key;
    // A pointer to a member, so one loop in the loader can fill every switch of the record.
    bool Settings::*field;
    // Used when the file exists but lacks the key. The loader passes it to getInt as 1 or 0 and
    // treats any non-zero result as on.
    bool defaultValue;
    // Set by applyBuiltInSettings when no file is read. Five rows differ from their defaultValue,
    // each false with a file and true without one: AuthTlsPrompt_Disable, Ddnsread_Enable,
    // Internethttp_Disable, USign_Enable and AntiPassAttack_Enable.
    bool noFileValue;
};

// The fixes are disjoint; a value no fix covers is kept.
template <typename T>
struct NumberSetting {
    // The section the key is read from, for every numeric type.
    std::string_view section;
    // The key name, passed to the ZK_IniRW getter matching T.
    std::string_view key;
    // The member filled; its type fixes the getter readNumber uses.
    T Settings::*field;
    // Passed to the getter for a missing or unparsable key. It then goes through the fixes like
    // any read value, so it should lie in a range no fix covers.
    T defaultValue;
    // Written without a file and never passed through the fixes. For ThreadPool_FtpIpv4 it is 2, a
    // value that atMost(2, 4) would turn into 4 when read from a file.
    T noFileValue;
    // Up to three ranges with their replacements. readNumber skips them for uint64_t rows, and
    // uint16_t rows are checked against 0..65535 only after the fixes.
    std::array<ValueFix, 3> fixes;
};

// The first fix covering `value`, or the value itself.
constexpr int64_t applyFixes(const std::array<ValueFix, 3>& fixes, int64_t value) {
    // Walks the slots in order and returns at the first match. Because a row's fixes are disjoint,
    // the order does not change the result.
    for (const ValueFix& fix : fixes) {
        // An example with PreRead_SeekMB, whose fixes are below(1, 50), between(1, 6, 10) and
        // above(150, 150): 4 becomes 10, 0 becomes 50, 200 becomes 150, and 80 is kept.
        if (fix.covers(value)) return fix.value;
    }
    // No fix matched, so the value passes through. A value far outside a port range passes too,
    // and readNumber then catches it.
    return value;
}

// Read before every number and text. loadSettings fills each switch from getInt with the row's
// default as 1 or 0, and applyBuiltInSettings fills each from noFileValue.
inline constexpr SwitchSetting kSwitchSettings[] = {
    {kSectionSet, "Ipv6_Enable", &Settings::Ipv6_Enable, false, false},
    {kSectionSet, "Ipv4_Enable", &Settings::Ipv4_Enable, true, true},
    {kSectionSet, "File_HideSysRdly", &Settings::File_HideSysRdly, true, true},
    {kSectionSet, "TimerUpRandom_Enable", &Settings::TimerUpRandom_Enable, false, false},
    {kSectionSet, "AuthTlsPrompt_Disable", &Settings::AuthTlsPrompt_Disable, false, true},
    {kSectionSet, "Ddnscmd_Enable", &Settings::Ddnscmd_Enable, false, false},
    {kSectionSet, "Ddnsread_Enable", &Settings::Ddnsread_Enable, false, true},
    {kSectionSet, "Longtimemap_Disable", &Settings::Longtimemap_Disable, false, false},
    {kSectionSet, "Longtimemap_Alluser", &Settings::Longtimemap_Alluser, false, false},
    {kSectionSet, "Disable_Getipv6addr", &Settings::Disable_Getipv6addr, false, false},
    {kSectionSet, "Port20_Mode", &Settings::Port20_Mode, false, false},
    {kSectionSet, "PortMode_Disable", &Settings::PortMode_Disable, false, false},
    {kSectionSet, "NoAuth_Shutdown", &Settings::NoAuth_Shutdown, false, false},
    {kSectionSet, "FixDataConnect_Enable", &Settings::FixDataConnect_Enable, true, true},
    {kSectionSet, "FixDataLog_Enable", &Settings::FixDataLog_Enable, false, false},
    {kSectionSet, "DebugMode_Enable", &Settings::DebugMode_Enable, false, false},
    {kSectionSet, "HttpProtect_Enable", &Settings::HttpProtect_Enable, false, false},
    {kSectionSet, "ConnectFail_Kill", &Settings::ConnectFail_Kill, false, false},
    {kSectionSet, "AdminOnly_Hash", &Settings::AdminOnly_Hash, false, false},
    {kSectionSet, "BBS_Enable", &Settings::BBS_Enable, false, false},
    {kSectionSet, "ParallelIO_Disable", &Settings::ParallelIO_Disable, false, false},
    {kSectionSet, "PreRead_DefaultOpen", &Settings::PreRead_DefaultOpen, false, false},
    {kSectionSet, "PreRead_BusyMode", &Settings::PreRead_BusyMode, false, false},
    {kSectionSet, "Disable_logclean", &Settings::Disable_logclean, false, false},
    {kSectionSet, "Disable_AsciiTypeCmd", &Settings::Disable_AsciiTypeCmd, false, false},
    {kSectionSet, "Ipv6_AntiDhcpv6", &Settings::Ipv6_AntiDhcpv6, true, true},
    {kSectionSet, "Disable_Autodelmapfile", &Settings::Disable_Autodelmapfile, false, false},
    {kSectionSet, "Delmapfile_IpCheck", &Settings::Delmapfile_IpCheck, false, false},
    {kSectionSet, "Removemap_OnQuit", &Settings::Removemap_OnQuit, false, false},
    {kSectionSet, "Autoumap_OnDisconnect", &Settings::Autoumap_OnDisconnect, false, false},
    {kSectionSet, "Send421_OnTimeout", &Settings::Send421_OnTimeout, false, false},
    {kSectionSet, "Removemap_OnList", &Settings::Removemap_OnList, false, false},
    {kSectionSet, "Removelongmap_Onipchange", &Settings::Removelongmap_Onipchange, false, false},
    {kSectionSet, "Proxy_Enable", &Settings::Proxy_Enable, false, false},
    {kSectionSet, "Iprecord_Enable", &Settings::Iprecord_Enable, true, true},
    {kSectionSet, "Record_Loginip", &Settings::Record_Loginip, false, false},
    {kSectionSet, "Record_ConnectOnly", &Settings::Record_ConnectOnly, false, false},
    {kSectionSet, "Enable_WinSleepMode", &Settings::Enable_WinSleepMode, false, false},
    {kSectionSet, "Disable_LoopRmdMode", &Settings::Disable_LoopRmdMode, false, false},
    {kSectionSet, "Enable_QosFlow", &Settings::Enable_QosFlow, false, false},
    {kSectionSet, "Disable_CmdQos", &Settings::Disable_CmdQos, false, false},
    {kSectionSet, "Disable_Ftpdatasndtimeout", &Settings::Disable_Ftpdatasndtimeout, false, false},
    {kSectionSet, "Push_CheckExist", &Settings::Push_CheckExist, false, false},
    {kSectionSet, "Linux_EnableLinkCopy", &Settings::Linux_EnableLinkCopy, false, false},
    {kSectionSet, "Hibernate_forcemode", &Settings::Hibernate_forcemode, true, true},
    {kSectionSet, "TLS_Use130", &Settings::TLS_Use130, false, false},
    {kSectionSet, "Joint_Transfer", &Settings::Joint_Transfer, true, true},
    {kSectionSet, "Joint_Eccmode", &Settings::Joint_Eccmode, true, true},
    {kSectionSet, "Test_function", &Settings::Test_function, false, false},
    {kSectionSet, "Net_SmartClose", &Settings::Net_SmartClose, true, true},
    {kSectionSet, "TLS_NoRenegotiation", &Settings::TLS_NoRenegotiation, false, false},
    {kSectionSet, "Ftp_Listextendpara", &Settings::Ftp_Listextendpara, false, false},
    {kSectionSet, "Report_Disable", &Settings::Report_Disable, false, false},
    {kSectionSet, "Ipwall_connect", &Settings::Ipwall_connect, false, false},
    {kSectionSet, "Account_Sha256", &Settings::Account_Sha256, false, false},
    {kSectionSet, "Upnp_Enable", &Settings::Upnp_Enable, false, false},
    {kSectionSet, "LocalUpnp_Enable", &Settings::LocalUpnp_Enable, false, false},
    {kSectionSet, "Play_Enable", &Settings::Play_Enable, false, false},
    {kSectionSet, "Transnoop_Disable", &Settings::Transnoop_Disable, false, false},
    {kSectionSet, "Internethttp_Disable", &Settings::Internethttp_Disable, false, true},
    {kSectionSet, "Mlsd_Enable", &Settings::Mlsd_Enable, false, false},
    {kSectionSet, "EPALL_Disable", &Settings::EPALL_Disable, false, false},
    {kSectionSet, "USign_Enable", &Settings::USign_Enable, false, true},
    {kSectionSet, "AntiPassAttack_Enable", &Settings::AntiPassAttack_Enable, false, true},
    {kSectionSet, "Gtpd_Disable", &Settings::Gtpd_Disable, false, false},
    {kSectionSet, "Ftpmd5_Disable", &Settings::Ftpmd5_Disable, false, false},
    {kSectionSet, "Timer_forceshutdown", &Settings::Timer_forceshutdown, false, false},
    {kSectionSet, "NetClose_Enable", &Settings::NetClose_Enable, false, false},
    {kSectionSet, "Search_Disable", &Settings::Search_Disable, false, false},
    {kSectionSet, "Edit_Enable", &Settings::Edit_Enable, false, false},
    {kSectionSet, "Upload_Enable", &Settings::Upload_Enable, false, false},
    {kSectionSet, "Thread_High", &Settings::Thread_High, false, false},
    {kSectionSet, "Enable_HttpSndTimeout", &Settings::Enable_HttpSndTimeout, false, false},
    {kSectionSet, "Http_notextcharset", &Settings::Http_notextcharset, false, false},
    {kSectionSet, "Ipwall_Disableipv4", &Settings::Ipwall_Disableipv4, false, false},
    {kSectionSet, "Ipwall_Disableipv6", &Settings::Ipwall_Disableipv6, false, false},
    {kSectionSet, "Ipwall_Prefix6Block", &Settings::Ipwall_Prefix6Block, true, true},
    {kSectionSet, "Http_disable", &Settings::Http_disable, false, false},
    {kSectionSet, "Http_Disablemapdelay", &Settings::Http_Disablemapdelay, false, false},
    {kSectionSet, "Http_KeepAlive", &Settings::Http_KeepAlive, false, false},
    {kSectionSet, "Media_Subtitle", &Settings::Media_Subtitle, false, false},
    {kSectionSet, "Subtitle_MultiSearch", &Settings::Subtitle_MultiSearch, false, false},
    {kSectionSet, "Http_Prefix64", &Settings::Http_Prefix64, false, false},
    {kSectionSet, "Http_ipv4ssl", &Settings::Http_ipv4ssl, false, false},
    {kSectionSet, "Http_ipv6ssl", &Settings::Http_ipv6ssl, false, false},
    {kSectionBackup, "Enable_backup", &Settings::Enable_backup, false, false},
    {kSectionBackup, "Backup_checktime", &Settings::Backup_checktime, true, true},
    {kSectionBackup, "Backup_nosyshidden", &Settings::Backup_nosyshidden, true, true},
    {kSectionBackup, "Backup_syncmode", &Settings::Backup_syncmode, false, false},
    {kSectionMail, "Enable_Sendmail", &Settings::Enable_Sendmail, false, false},
    // Verification is on unless switched off: the mail password must not go to
    // whoever answers on the server's address.
    {kSectionMail, "Cert_Verify", &Settings::Cert_Verify, true, true},
    {kSectionMail, "Mail_PlainLogin", &Settings::Mail_PlainLogin, false, false},
    {kSectionMail, "Ipv6_Sendmail", &Settings::Ipv6_Sendmail, false, false},
    {kSectionMail, "Tls_Sendmail", &Settings::Tls_Sendmail, false, false},
};

// Signed 32-bit keys, read like "%d".
inline constexpr NumberSetting<int32_t> kInt32Settings[] = {
    {kSectionSet, "FtpHash_Mode", &Settings::FtpHash_Mode, 0, 0, {below(0, 0), above(2, 2)}},
    {kSectionSet, "BackupHash_Mode", &Settings::BackupHash_Mode, 0, 0, {below(0, 0), above(2, 2)}},
    {kSectionSet, "Cmd_Protect", &Settings::Cmd_Protect, 0, 0, {below(0, 0), above(3, 3)}},
    {kSectionSet, "Http_Mimetype", &Settings::Http_Mimetype, 5, 5, {below(0, 0), above(10, 10)}},
    {kSectionSet, "GlobalMemPool_Small", &Settings::GlobalMemPool_Small, 0, 0, {}},
    {kSectionSet, "GlobalMemPool_Middle", &Settings::GlobalMemPool_Middle, 0, 0, {}},
    {kSectionSet, "GlobalMemPool_Big", &Settings::GlobalMemPool_Big, 0, 0, {}},
    {kSectionSet, "GlobalMemPool_Large", &Settings::GlobalMemPool_Large, 0, 0, {}},
    {kSectionSet,
     "PreRead_BlockMB",
     &Settings::PreRead_BlockMB,
     6,
     6,
     {below(1, 6), between(1, 3, 5), above(80, 80)}},
    {kSectionSet,
     "PreRead_SeekMB",
     &Settings::PreRead_SeekMB,
     50,
     50,
     {below(1, 50), between(1, 6, 10), above(150, 150)}},
    {kSectionSet,
     "PreRead_MaxSession",
     &Settings::PreRead_MaxSession,
     8,
     8,
     {atMost(3, 8), above(20, 20)}},
    {kSectionSet,
     "PreRead_LimitMode",
     &Settings::PreRead_LimitMode,
     0,
     0,
     {below(0, 0), above(2, 0)}},
    {kSectionSet,
     "Disk_SleepSeconds",
     &Settings::Disk_SleepSeconds,
     3600,
     3600,
     {atMost(299, 3600), above(36000, 36000)}},
    {kSectionSet, "User_Max", &Settings::User_Max, 63, 63, {below(2, 63), above(63, 63)}},
    {kSectionSet, "User_MaxPerIp", &Settings::User_MaxPerIp, 8, 8, {below(1, 8), above(63, 63)}},
    {kSectionSet,
     "Login_FailDelayMaxMs",
     &Settings::Login_FailDelayMaxMs,
     3000,
     3000,
     {below(0, 3000), above(10000, 10000)}},
    // Derived afterwards: a pool not below User_Max becomes User_Max / 4.
    {kSectionSet,
     "ThreadPool_FtpIpv4",
     &Settings::ThreadPool_FtpIpv4,
     4,
     2,
     {atMost(2, 4), above(16, 16)}},
    {kSectionSet,
     "ThreadPool_FtpIpv6",
     &Settings::ThreadPool_FtpIpv6,
     4,
     2,
     {atMost(2, 4), above(16, 16)}},
    {kSectionSet,
     "ThreadPool_Http",
     &Settings::ThreadPool_Http,
     6,
     3,
     {atMost(3, 5), above(32, 32)}},
    {kSectionSet, "Log_Level", &Settings::Log_Level, 0, 0, {below(1, 0)}},
    {kSectionSet, "Ftpssl_Ipv4", &Settings::Ftpssl_Ipv4, 0, 0, {below(0, 0), above(2, 2)}},
    {kSectionSet, "Ftpssl_Ipv6", &Settings::Ftpssl_Ipv6, 0, 0, {below(0, 0), above(2, 2)}},
    {kSectionSet, "Nettype_Ipv4", &Settings::Nettype_Ipv4, 0, 1, {below(0, 0), above(2, 0)}},
    {kSectionSet, "Nettype_Ipv6", &Settings::Nettype_Ipv6, 0, 1, {below(0, 0), above(2, 0)}},
    {kSectionSet,
     "Timeout_Ftpdatasndtimeout",
     &Settings::Timeout_Ftpdatasndtimeout,
     188,
     188,
     {atMost(47, 188), above(1800, 1800)}},
    {kSectionSet, "Delay_beforehttpclose", &Settings::Delay_beforehttpclose, 1, 1, {}},
    {kSectionSet,
     "Seconds_HttpSndTimeout",
     &Settings::Seconds_HttpSndTimeout,
     1230,
     1230,
     {atMost(319, 1230), above(2160, 2160)}},
    {kSectionSet, "Ipwall_Maxtrytimes", &Settings::Ipwall_Maxtrytimes, 0, 0, {}},
    {kSectionSet, "DDNS_Hournum", &Settings::DDNS_Hournum, 2, 2, {below(1, 2), above(48, 12)}},
    {kSectionSet,
     "DDNS_Waitseconds",
     &Settings::DDNS_Waitseconds,
     15,
     15,
     {below(1, 15), above(120, 120)}},
    {kSectionSet,
     "Password_Norawtext",
     &Settings::Password_Norawtext,
     0,
     0,
     {below(0, 0), above(3, 3)}},
    {kSectionSet, "Timer_Shutdown", &Settings::Timer_Shutdown, 0, 0, {below(0, 0)}},
    {kSectionSet, "Http_mapitems", &Settings::Http_mapitems, 0, 0, {below(0, 0)}},
    {kSectionSet,
     "Http_speedlimit",
     &Settings::Http_speedlimit,
     0,
     0,
     {below(81920, 0), above(99999999, 0)}},
    {kSectionBackup,
     "Backup_gaphours",
     &Settings::Backup_gaphours,
     168,
     168,
     {atMost(23, 24), above(2880, 2880)}},
    {kSectionBackup,
     "Backup_exectime",
     &Settings::Backup_exectime,
     1,
     1,
     {below(0, 1), above(23, 1)}},
    {kSectionMail,
     "Mail_TimeoutSeconds",
     &Settings::Mail_TimeoutSeconds,
     0,
     0,
     {below(0, 0), above(600, 600)}},
};

// Signed 64-bit keys, read like "%lld".
inline constexpr NumberSetting<int64_t> kInt64Settings[] = {
    {kSectionSet,
     "PreRead_Sessiontimeout",
     &Settings::PreRead_Sessiontimeout,
     40,
     40,
     {below(1, 40), between(1, 5, 36), above(180, 180)}},
    {kSectionSet, "PreRead_Minfilesize", &Settings::PreRead_Minfilesize, 0, 0, {below(0, 0)}},
    {kSectionSet,
     "MaxSize_Openbkfile",
     &Settings::MaxSize_Openbkfile,
     188743680,
     188743680,
     {atMost(6291455, 188743680), above(1073741824, 1073741824)}},
    {kSectionSet,
     "Timeout_Fixdataconnect",
     &Settings::Timeout_Fixdataconnect,
     100,
     100,
     {atMost(14, 100), above(200, 200)}},
    {kSectionSet,
     "Timeout_Fixdatawait",
     &Settings::Timeout_Fixdatawait,
     210,
     210,
     {atMost(29, 210), above(360, 360)}},
    {kSectionSet,
     "Timeout_LogFlush",
     &Settings::Timeout_LogFlush,
     0,
     0,
     {atMost(59, 0), above(1000, 1000)}},
    {kSectionSet,
     "Timeout_Login",
     &Settings::Timeout_Login,
     65,
     70,
     {below(20, 65), above(199, 65)}},
    // Beyond the upper limit the idle timeout falls back to 976, not to the limit.
    {kSectionSet,
     "Timeout_Noop",
     &Settings::Timeout_Noop,
     488,
     488,
     {atMost(487, 488), above(1440, 976)}},
    {kSectionSet,
     "Timeout_Command",
     &Settings::Timeout_Command,
     65,
     85,
     {below(35, 65), above(300, 65)}},
    {kSectionSet,
     "Timeout_PoolRefresh",
     &Settings::Timeout_PoolRefresh,
     86400,
     86400,
     {atMost(3599, 86400), above(604800, 604800)}},
    {kSectionSet,
     "Longtimemap_Seconds",
     &Settings::Longtimemap_Seconds,
     0,
     0,
     {below(1000, 0), above(5270400, 0)}},
    {kSectionSet, "Ipwall_Maxrecordsec", &Settings::Ipwall_Maxrecordsec, 0, 0, {}},
    {kSectionSet, "Ipwall_Loopgapsec", &Settings::Ipwall_Loopgapsec, 0, 0, {}},
    {kSectionMail,
     "Timer_Seconds",
     &Settings::Timer_Seconds,
     270000,
     270000,
     {atMost(86399, 270000), above(1382399, 1382400)}},
    {kSectionMail,
     "Mail_RetrySeconds",
     &Settings::Mail_RetrySeconds,
     0,
     0,
     {below(0, 0), above(3600, 3600)}},
};

// Unsigned 32-bit keys, read like "%u" (so "-1" is the largest value).
inline constexpr NumberSetting<uint32_t> kUInt32Settings[] = {
    {kSectionSet, "Search_Level", &Settings::Search_Level, 0, 0, {above(2, 2)}},
    {kSectionSet,
     "Ftpmempool_blocks",
     &Settings::Ftpmempool_blocks,
     10,
     0,
     {below(2, 0), above(256, 256)}},
    {kSectionSet,
     "Httpmempool_blocks",
     &Settings::Httpmempool_blocks,
     10,
     0,
     {below(2, 0), above(256, 256)}},
    // 0 to 299 and 600 to 2000 are kept; everything else above 299 becomes 1680.
    {kSectionSet,
     "Socket_Sendtimeoutsecs",
     &Settings::Socket_Sendtimeoutsecs,
     0,
     0,
     {between(300, 599, 1680), above(2000, 1680)}},
    {kSectionSet, "Search_MaxReturnItems", &Settings::Search_MaxReturnItems, 0, 0, {below(200, 0)}},
    {kSectionSet, "Ipwall_Listnum", &Settings::Ipwall_Listnum, 0, 0, {}},
};

// Unsigned 64-bit keys, read like "%llu"; no range.
inline constexpr NumberSetting<uint64_t> kUInt64Settings[] = {
    {kSectionSet, "Code_Server", &Settings::Code_Server, 0, 0, {}},
    {kSectionSet, "Code_Shake", &Settings::Code_Shake, 0, 0, {}},
    {kSectionSet, "Code_Sign", &Settings::Code_Sign, 0, 0, {}},
};

// Ports, read like "%d"; a value outside 0..65535 that no fix covers gives the default.
inline constexpr NumberSetting<uint16_t> kPortSettings[] = {
    {kSectionSet,
     "Port_FixDataConnect",
     &Settings::Port_FixDataConnect,
     2020,
     2020,
     {below(1025, 2020)}},
    {kSectionSet,
     "Port_FixDataConnectIPV6",
     &Settings::Port_FixDataConnectIPV6,
     2020,
     2020,
     {below(1025, 2020)}},
    {kSectionSet,
     "Port_Service",
     &Settings::Port_Service,
     21,
     21,
     {below(1, 21), above(65534, 21)}},
    {kSectionSet,
     "Port_DataBasic",
     &Settings::Port_DataBasic,
     0,
     0,
     {below(1025, 0), above(64699, 0)}},
    // Derived afterwards: equal to Port_Service gives 80 as well.
    {kSectionSet,
     "Http_serviceport",
     &Settings::Http_serviceport,
     80,
     80,
     {below(1, 80), above(65533, 80)}},
    {kSectionMail, "Server_port", &Settings::Server_port, 0, 0, {}},
};

// How a text key is read. Every text is refused whole (not cut) when it does not fit.
enum TextRule {
    // Every TEXT_PLAIN row has an empty default, so without a file these fields are empty as well.
    // The loader applies the path, device and cipher checks afterwards.
    TEXT_PLAIN,            // missing or too long: empty
    // Used for Encode_string. A read of "ab" fails the length check and is replaced by
    // kDefaultEncodeString, which applyBuiltInSettings also writes when there is no file.
    TEXT_DEFAULT_BELOW_3,  // missing, too long or shorter than 3 characters: the default
    // applyBuiltInSettings writes an empty string for these rows rather than their default. An
    // empty or short value means off, as with DDNS_cmdline.
    TEXT_EMPTY_BELOW_3,    // 2 characters or fewer: empty
    // The default goes to getCharsDefault itself, so a missing key takes it there. A refused value
    // falls back to it through setText, but a key present and empty stays empty.
    TEXT_DEFAULT_IF_LONG,  // missing or too long: the default; an empty value stays empty
    // isSubjectText refuses any byte below 0x20 and the byte 0x7f, so a CR or LF cannot split the
    // mail header line. Bytes of 0x80 and above are accepted.
    TEXT_SUBJECT,          // missing, empty, ".", or holding control characters: the default
    // The field is emptied first and read only when Timer_Shutdown is non-zero. That depends on
    // loadSettings reading the numbers before the texts, and applyTimerHours parses the text into
    // timerHours later.
    TEXT_TIMER_HOURS,      // read only when Timer_Shutdown is not 0
};

// A writable view of one fixed char array in a Settings record, built fresh for each record by the
// row's field function.
struct TextField {
    // Points into the record passed to the field function, so it is valid only while that record
    // lives.
    char* text;
    // The full array size, terminator included. readText casts it to int for getChars, and setText
    // uses it as the copy bound.
    size_t size;
};

// A text row stores a function rather than a pointer to a member, because the char arrays differ
// in size and so in type. textField<> produces one such function per array.
struct TextSetting {
    // The section the text key is read from.
    std::string_view section;
    // The key name within the section.
    std::string_view key;
    // Called with the record being filled to get that record's array and its size. It is used by
    // both readText and applyBuiltInSettings.
    TextField (*field)(Settings& s);
    // Selects the case in readText, and in applyBuiltInSettings whether the default or an empty
    // string is written.
    TextRule rule;
    // How it is used depends on the rule. TEXT_PLAIN and TEXT_TIMER_HOURS rows ignore it when a
    // file is read, and TEXT_EMPTY_BELOW_3 rows ignore it everywhere.
    std::string_view defaultValue;
};

// This is both the no-file value and the replacement for an Encode_string of fewer than three
// characters. It fits only if the Encode_string array is larger than its length, because setText
// refuses a text that does not fit and empties the field.
constexpr std::string_view kDefaultEncodeString = "dovra-fileserver.home.arpa";
// The mail subject used without a file and when the read subject is refused. It is not ".", and it
// has no control bytes, so it passes isSubjectText itself.
constexpr std::string_view kDefaultMailSubject = "_Dovra_dnsmail_";

// The field of a text key, with its capacity taken from the array itself.
template <auto Member>
TextField textField(Settings& s) {
    // s.*Member names the char array member, so sizeof gives the array's capacity, and the array
    // decays to char* for the text field. If a member were a pointer rather than an array, sizeof
    // would give the pointer's size instead.
    return TextField{s.*Member, sizeof(s.*Member)};
}

// The paths, disk list, backup folders, cipher key and passwords read here are checked
// further by the loader.
inline constexpr TextSetting kTextSettings[] = {
    {kSectionSet, "Str_TimerHour", &textField<&Settings::Str_TimerHour>, TEXT_TIMER_HOURS, ""},
    {kSectionSet, "Subtitle_key1", &textField<&Settings::Subtitle_key1>, TEXT_DEFAULT_IF_LONG,
     "chine"},
    {kSectionSet, "Subtitle_key2", &textField<&Settings::Subtitle_key2>, TEXT_DEFAULT_IF_LONG,
     "Chine"},
    {kSectionSet, "Subtitle_key3", &textField<&Settings::Subtitle_key3>, TEXT_DEFAULT_IF_LONG,
     "zh"},
    {kSectionSet, "Subtitle_key4", &textField<&Settings::Subtitle_key4>, TEXT_DEFAULT_IF_LONG,
     "Zh"},
    {kSectionBackup, "Backup_source_1", &textField<&Settings::Backup_source_1>, TEXT_PLAIN, ""},
    {kSectionBackup, "Backup_dest_1", &textField<&Settings::Backup_dest_1>, TEXT_PLAIN, ""},
    {kSectionBackup, "Backup_source_2", &textField<&Settings::Backup_source_2>, TEXT_PLAIN, ""},
    {kSectionBackup, "Backup_dest_2", &textField<&Settings::Backup_dest_2>, TEXT_PLAIN, ""},
    {kSectionMail, "Encode_string", &textField<&Settings::Encode_string>, TEXT_DEFAULT_BELOW_3,
     kDefaultEncodeString},
    {kSectionMail, "Server_addr", &textField<&Settings::Server_addr>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_username", &textField<&Settings::Mail_username>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_spassword", &textField<&Settings::Mail_spassword>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_password", &textField<&Settings::Mail_password>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_from", &textField<&Settings::Mail_from>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_sendto", &textField<&Settings::Mail_sendto>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_cc", &textField<&Settings::Mail_cc>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_cc1", &textField<&Settings::Mail_cc1>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_cc2", &textField<&Settings::Mail_cc2>, TEXT_PLAIN, ""},
    {kSectionMail, "Mail_subject", &textField<&Settings::Mail_subject>, TEXT_SUBJECT,
     kDefaultMailSubject},
    {kSectionMail, "Mail_CaFile", &textField<&Settings::Mail_CaFile>, TEXT_PLAIN, ""},
    {kSectionStr, "DDNS_cmdline", &textField<&Settings::DDNS_cmdline>, TEXT_EMPTY_BELOW_3, ""},
    {kSectionStr, "Linux_disks", &textField<&Settings::Linux_disks>, TEXT_PLAIN, ""},
    {kSectionStr, "TLS_privatekeypass", &textField<&Settings::TLS_privatekeypass>, TEXT_PLAIN, ""},
    {kSectionStr, "TLS_privatekeyfile", &textField<&Settings::TLS_privatekeyfile>, TEXT_PLAIN, ""},
    {kSectionStr, "TLS_certificatefile", &textField<&Settings::TLS_certificatefile>, TEXT_PLAIN,
     ""},
    {kSectionStr, "Log_Path", &textField<&Settings::Log_Path>, TEXT_PLAIN, ""},
    {kSectionStr, "HttpTLS_privatekeypass", &textField<&Settings::HttpTLS_privatekeypass>,
     TEXT_PLAIN, ""},
    {kSectionStr, "HttpTLS_privatekeyfile", &textField<&Settings::HttpTLS_privatekeyfile>,
     TEXT_PLAIN, ""},
    {kSectionStr, "HttpTLS_certificatefile", &textField<&Settings::HttpTLS_certificatefile>,
     TEXT_PLAIN, ""},
    {kSectionStr, "Config_CipherKey", &textField<&Settings::Config_CipherKey>, TEXT_PLAIN, ""},
};
