/*
 * Tests that loadProxies reads [ProxyLink_N] sections of an INI file into a ProxyTable and returns
 * how many links end up active. The fixture writes each body to config/myproxy.ini in the
 * ConfigDirTest directory and loads it into one table that persists within a test. Because of that
 * shared table, each load must overwrite or reset what the previous load left. The cases cover
 * incomplete or switched-off links, every field of every section, a missing file, and random bytes
 * ahead of a valid section.
 */
#include "config/proxies.h"

#include <gtest/gtest.h>

#include <string>

#include "config_dir.h"

namespace {

class Proxies : public ConfigDirTest {
protected:
    // Writes body as config/myproxy.ini, loads it into links and returns the loader's count of
    // active links.
    int load(const std::string& body) {
        putFile("config/myproxy.ini", body);
        return loadProxies(at("config/myproxy.ini"), &links);
    }
    // Kept across load calls in one test, so every case also checks that a reload replaces the
    // earlier results.
    ProxyTable links;
};

TEST_F(Proxies, IncompleteLinksStayInactive) {
    struct Case {
        const char* label;
        const char* lines;
        bool active;
        bool loaded;
    };
    // loaded follows Active_Status alone, while active also needs an alias and, in remote mode, a
    // URL. A switched-on section missing either is therefore loaded but inactive. The overlong
    // alias is 40 + 41 = 81 characters.
    const Case kCases[] = {
        {"alias only", "Active_Status=1\nAlias_Name=office\n", true, true},
        {"no alias", "Active_Status=1\nProxy_Url=http://x/\n", false, true},
        {"remote without URL", "Active_Status=1\nAlias_Name=office\nRemote_Mode=1\n", false, true},
        {"remote with URL", "Active_Status=1\nAlias_Name=office\nRemote_Mode=1\nProxy_Url=u\n",
         true, true},
        {"switched off", "Active_Status=0\nAlias_Name=office\n", false, false},
        {"alias too long",
         "Active_Status=1\nAlias_Name="
         "0123456789012345678901234567890123456789"
         "01234567890123456789012345678901234567890\n",
         false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case fills only section 3, so the return value is 1 when that link is active and 0
        // otherwise.
        EXPECT_EQ(c.active ? 1 : 0, load(std::string("[ProxyLink_3]\n") + c.lines));
        EXPECT_EQ(c.active, links[3].active);
        EXPECT_EQ(c.loaded, links[3].loaded);
    }
}

TEST_F(Proxies, EveryFieldOfEveryLinkIsRead) {
    // The pass numbers use the whole unsigned 64-bit range.
    auto numPass = [](int i) { return UINT64_MAX - static_cast<uint64_t>(i) * 1000000007u; };
    std::string body;
    for (int i = 0; i < kProxyLinks + 1; ++i) {  // a 21st section is never read
        const std::string n = std::to_string(i);
        // Remote_Mode alternates between 0 and 1, and every section carries a URL, so each link
        // read is active.
        body += "[ProxyLink_" + n + "]\nActive_Status=1\nAlias_Name=alias" + n +
                "\nDownload_Level=" + n + "\nRemote_Mode=" + std::to_string(i % 2) +
                "\nProxy_Url=http://host" + n + "/\nNum_Pass=" + std::to_string(numPass(i)) +
                "\n\n";
    }
    // Only indexes 0 to kProxyLinks - 1 count, so the extra section adds nothing and the result is
    // exactly kProxyLinks.
    EXPECT_EQ(kProxyLinks, load(body));
    for (int i = 0; i < kProxyLinks; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        EXPECT_EQ("alias" + n, links[i].aliasName);
        EXPECT_EQ("http://host" + n + "/", links[i].proxyUrl);
        EXPECT_EQ(i, links[i].downloadLevel);
        EXPECT_EQ(i % 2 == 1, links[i].remote);
        EXPECT_EQ(numPass(i), links[i].numPass);
    }
}

TEST_F(Proxies, ReloadWithoutAFileClearsTheTable) {
    ASSERT_EQ(1, load("[ProxyLink_0]\nActive_Status=1\nAlias_Name=a\n"));
    // A missing file returns 0 and also clears the entry filled by the previous load instead of
    // leaving it in place.
    EXPECT_EQ(0, loadProxies(at("config/absent.ini"), &links));
    EXPECT_FALSE(links[0].active);
    EXPECT_FALSE(links[0].loaded);
    EXPECT_STREQ("", links[0].aliasName);
}

TEST_F(Proxies, RandomBytesNeverBreakTheLoader) {
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        const int active =
            load(randomBytes(seed, 20000) + "\n[ProxyLink_19]\nActive_Status=1\nAlias_Name=z\n");
        EXPECT_GE(active, 1);
        EXPECT_TRUE(links[19].active);
    }
}

}  // namespace
