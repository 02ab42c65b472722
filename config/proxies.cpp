/*
 * Clears the ProxyTable and reads one section per link, from ProxyLink_0 to ProxyLink_19, out of
 * an INI file. A link stays active only when its section is active and complete.
 */
#include "config/proxies.h"

#include <cstdio>

#include "base/file_ops.h"
#include "config/ZK_IniRW.h"

int loadProxies(const std::string& path, ProxyTable* links) {
    for (ProxyLink& link : *links) link = ProxyLink{};
    if (pathType(path.c_str()) != kPathRegularFile) return 0;
    ZK_IniRW ini;
    ini.setAutoWrite(false);
    (void)ini.open(path);  // an empty file defines no link
    int active = 0;
    for (int i = 0; i < kProxyLinks; ++i) {
        ProxyLink& link = (*links)[i];
        char section[24];
        std::snprintf(section, sizeof section, "ProxyLink_%d", i);
        link.active = ini.getInt(section, "Active_Status") != 0;
        if (!link.active) continue;
        link.downloadLevel = ini.getInt(section, "Download_Level");
        link.remote = ini.getInt(section, "Remote_Mode") != 0;
        link.numPass = ini.getUInt64(section, "Num_Pass");
        (void)ini.getChars(section, "Alias_Name", link.aliasName, sizeof link.aliasName);
        (void)ini.getChars(section, "Proxy_Url", link.proxyUrl, sizeof link.proxyUrl);
        // loaded stays true even when the checks below make the link inactive, so it tells a read
        // but incomplete section apart from one that was switched off.
        link.loaded = true;
        if (link.aliasName[0] == '\0' || (link.remote && link.proxyUrl[0] == '\0')) {
            link.active = false;
        }
        active += link.active ? 1 : 0;
    }
    return active;
}
