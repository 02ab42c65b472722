// The settings record: one field per key of "config/set.ini", named exactly as the key,
// plus the values derived from them (camelCase names). Each field holds its key's own
// sense: a key named "..._Disable" that is set means the feature is off.
// Filled by loadSettings (config/settings_loader.h) at each start before any service
// thread exists; read without locks afterwards and never re-read while the service runs.
// Thread contract: plain data; written by the start sequence only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/secret_cipher.h"

// Capacities of the text fields, terminator included.
constexpr size_t kTextSize32 = 32;
constexpr size_t kTextSize130 = 130;
constexpr size_t kTextSize255 = 255;
constexpr size_t kTextSize453 = 453;  // paths
constexpr size_t kTextSize500 = 500;
constexpr size_t kTimerHourText = 256;
constexpr size_t kDdnsCmdlineSize = 755;
constexpr size_t kLinuxDisksSize = 1000;
constexpr size_t kCipherKeyTextSize = 2 * kCipherKeyBytes + 1;

constexpr int kTimerHours = 12;
constexpr int kLinuxDiskWords = 12;
constexpr size_t kLinuxDiskWordSize = 33;  // "%32s" and its terminator

struct Settings {
    // --- DovraSvrSet: switches
    bool Ipv6_Enable;
    bool Ipv4_Enable;
    bool File_HideSysRdly;
    bool TimerUpRandom_Enable;
    bool AuthTlsPrompt_Disable;
    bool Ddnscmd_Enable;   // read only: the dynamic DNS command never runs
    bool Ddnsread_Enable;  // read only
    bool Longtimemap_Disable;
    bool Longtimemap_Alluser;
    bool Disable_Getipv6addr;
    bool Port20_Mode;  // the start sequence clears it (the broker is always on)
    bool PortMode_Disable;
    bool NoAuth_Shutdown;
    bool FixDataConnect_Enable;  // read only: the broker is always on
    bool FixDataLog_Enable;
    bool DebugMode_Enable;
    bool HttpProtect_Enable;
    bool ConnectFail_Kill;
    bool AdminOnly_Hash;
    bool BBS_Enable;
    bool ParallelIO_Disable;  // read only: parallel I/O is always on

    // --- DovraSvrSet: numbers and further switches
    int32_t FtpHash_Mode;
    int32_t BackupHash_Mode;
    int32_t Cmd_Protect;
    int32_t Http_Mimetype;
    int32_t GlobalMemPool_Small;  // the pool applies its own rules to the four counts
    int32_t GlobalMemPool_Middle;
    int32_t GlobalMemPool_Big;
    int32_t GlobalMemPool_Large;
    bool PreRead_DefaultOpen;  // the PreRead_ keys are read only
    bool PreRead_BusyMode;
    int32_t PreRead_BlockMB;
    int32_t PreRead_SeekMB;
    int32_t PreRead_MaxSession;
    int32_t PreRead_LimitMode;
    int64_t PreRead_Sessiontimeout;
    int64_t PreRead_Minfilesize;
    bool Disable_logclean;
    bool Disable_AsciiTypeCmd;
    bool Ipv6_AntiDhcpv6;
    bool Disable_Autodelmapfile;
    bool Delmapfile_IpCheck;
    bool Removemap_OnQuit;
    bool Autoumap_OnDisconnect;
    bool Send421_OnTimeout;
    bool Removemap_OnList;
    bool Removelongmap_Onipchange;
    bool Proxy_Enable;
    bool Iprecord_Enable;
    bool Record_Loginip;
    bool Record_ConnectOnly;
    bool Enable_WinSleepMode;
    bool Disable_LoopRmdMode;
    bool Enable_QosFlow;  // read only: no traffic shaping
    bool Disable_CmdQos;  // read only
    bool Disable_Ftpdatasndtimeout;
    int64_t MaxSize_Openbkfile;  // bytes
    bool Push_CheckExist;
    bool Linux_EnableLinkCopy;
    bool Hibernate_forcemode;  // read only
    bool TLS_Use130;           // read only
    bool Joint_Transfer;       // the start sequence switches it on in any case
    bool Joint_Eccmode;
    bool Test_function;
    bool Net_SmartClose;
    bool TLS_NoRenegotiation;
    bool Ftp_Listextendpara;
    uint16_t Port_FixDataConnect;
    uint16_t Port_FixDataConnectIPV6;
    int64_t Timeout_Fixdataconnect;  // seconds
    int64_t Timeout_Fixdatawait;     // seconds
    int64_t Timeout_LogFlush;        // seconds; 0 keeps the logs' own period
    int32_t Disk_SleepSeconds;
    bool Report_Disable;
    bool Ipwall_connect;
    bool Account_Sha256;
    bool Upnp_Enable;
    bool LocalUpnp_Enable;
    bool Play_Enable;  // read only
    bool Transnoop_Disable;
    bool Internethttp_Disable;
    bool Mlsd_Enable;
    bool EPALL_Disable;
    bool USign_Enable;
    bool AntiPassAttack_Enable;
    bool Gtpd_Disable;
    bool Ftpmd5_Disable;
    bool Timer_forceshutdown;  // read only
    bool NetClose_Enable;
    bool Search_Disable;
    bool Edit_Enable;    // read only
    bool Upload_Enable;  // read only
    bool Thread_High;
    int32_t User_Max;       // session slots per address family
    int32_t User_MaxPerIp;  // sessions of one address (IPv6: one /64 network) at a time
    uint16_t Port_Service;
    int32_t ThreadPool_FtpIpv4;
    int32_t ThreadPool_FtpIpv6;
    int32_t ThreadPool_Http;
    uint16_t Port_Serviceipv6;
    uint16_t Port_DataBasic;  // 0: the system chooses passive ports
    int32_t Log_Level;        // 0: no logs
    int32_t Ftpssl_Ipv4;      // 0 off, 1 offered, 2 required
    int32_t Ftpssl_Ipv6;
    int32_t Nettype_Ipv4;  // 0 all peers, 1 private and loopback only, 2 public only
    int32_t Nettype_Ipv6;
    int32_t Timeout_Ftpdatasndtimeout;  // seconds
    int64_t Timeout_Login;              // seconds
    int64_t Timeout_Noop;               // seconds
    int64_t Timeout_Command;            // seconds
    int64_t Timeout_PoolRefresh;        // seconds
    int64_t Longtimemap_Seconds;        // seconds
    int32_t Delay_beforehttpclose;
    bool Enable_HttpSndTimeout;
    int32_t Seconds_HttpSndTimeout;
    uint32_t Search_Level;
    bool Http_notextcharset;  // read only
    uint32_t Ftpmempool_blocks;
    uint32_t Httpmempool_blocks;
    uint32_t Socket_Sendtimeoutsecs;
    uint32_t Search_MaxReturnItems;
    uint64_t Code_Server;
    uint64_t Code_Shake;
    uint64_t Code_Sign;
    bool Ipwall_Disableipv4;
    bool Ipwall_Disableipv6;
    int32_t Ipwall_Maxtrytimes;
    int64_t Ipwall_Maxrecordsec;
    int64_t Ipwall_Loopgapsec;
    uint32_t Ipwall_Listnum;
    bool Ipwall_Prefix6Block;
    int32_t DDNS_Hournum;      // read only
    int32_t DDNS_Waitseconds;  // read only
    int32_t Password_Norawtext;
    int32_t Login_FailDelayMaxMs;  // ceiling of the delay that grows with failed logins
    int32_t Timer_Shutdown;        // shown in the report; no timed shutdown is performed
    char Str_TimerHour[kTimerHourText];
    char Subtitle_key1[kTextSize32];  // the Subtitle_key keys are read only
    char Subtitle_key2[kTextSize32];
    char Subtitle_key3[kTextSize32];
    char Subtitle_key4[kTextSize32];

    // --- DovraSvrSet: HTTP
    bool Http_disable;  // read only: HTTP follows Ipv4_Enable and Ipv6_Enable
    int32_t Http_mapitems;
    uint16_t Http_serviceport;
    uint16_t Http_serviceportipv6;
    int32_t Http_speedlimit;  // 0: none
    bool Http_Disablemapdelay;
    bool Http_KeepAlive;
    bool Media_Subtitle;
    bool Subtitle_MultiSearch;
    bool Http_Prefix64;
    bool Http_ipv4ssl;
    bool Http_ipv6ssl;

    // --- DovraTimerBackup
    bool Enable_backup;
    bool Backup_checktime;
    bool Backup_nosyshidden;
    bool Backup_syncmode;
    int32_t Backup_gaphours;
    int32_t Backup_exectime;  // hour of the day
    char Backup_source_1[kTextSize453];
    char Backup_dest_1[kTextSize453];
    char Backup_source_2[kTextSize453];
    char Backup_dest_2[kTextSize453];

    // --- DovraSvrMailSet
    bool Enable_Sendmail;
    bool Cert_Verify;      // verify the mail server's certificate and name (default on)
    bool Mail_PlainLogin;  // allow AUTH LOGIN over a connection without TLS
    bool Ipv6_Sendmail;
    bool Tls_Sendmail;
    uint16_t Server_port;
    int64_t Timer_Seconds;
    char Encode_string[kTextSize130];
    char Server_addr[kTextSize500];
    char Mail_username[kTextSize130];
    char Mail_spassword[kTextSize500];  // enciphered form, as written in the file
    char Mail_password[kTextSize130];   // the plain password to use, from either key
    char Mail_from[kTextSize255];
    char Mail_sendto[kTextSize255];
    char Mail_cc[kTextSize255];
    char Mail_cc1[kTextSize255];
    char Mail_cc2[kTextSize255];
    char Mail_subject[kTextSize255];
    char Mail_CaFile[kTextSize453];  // PEM authorities trusted besides the system's
    int64_t Mail_RetrySeconds;       // 0: the built-in retry schedule; else a fixed wait
    int32_t Mail_TimeoutSeconds;     // 0: the built-in SMTP timeouts; else each phase's cap

    // --- DovraSvrSetStr
    char DDNS_cmdline[kDdnsCmdlineSize];  // read only
    char Linux_disks[kLinuxDisksSize];
    char TLS_privatekeypass[kTextSize130];
    char TLS_privatekeyfile[kTextSize453];
    char TLS_certificatefile[kTextSize453];
    char Log_Path[kTextSize453];  // empty: logs go below the configuration base directory
    char HttpTLS_privatekeypass[kTextSize130];
    char HttpTLS_privatekeyfile[kTextSize453];
    char HttpTLS_certificatefile[kTextSize453];
    char Config_CipherKey[kCipherKeyTextSize];  // 64 hex digits; empty: the built-in key

    // --- Derived
    int32_t timerHours[kTimerHours];  // from Str_TimerHour; -1 marks an unused entry
    char linuxDiskList[kLinuxDiskWords][kLinuxDiskWordSize];
    int32_t linuxDiskCount;
    int32_t httpSessionLimit;     // the start sequence recomputes it
    int32_t httpIpwallMaxTries;   // the HTTP firewall's try limit
    CipherKey cipherKey;          // key of the enciphered passwords
    bool cipherKeyInvalid;        // Config_CipherKey was given but is not a key
    bool cipherKeyBuiltIn;        // no key of the owner's: cipherKey is the built-in one
    bool mailPasswordInvalid;     // Mail_spassword was given but did not decipher
    bool mailPasswordBuiltInKey;  // Mail_spassword deciphered, but under the built-in key
};

// The values used when "config/set.ini" is missing or is not a regular file; the server
// object starts from these before any file is read. Defined with the loader.
void applyBuiltInSettings(Settings* out);
