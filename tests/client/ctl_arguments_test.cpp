/*
 * Checks that the command-line parser turns a word list into one CtlArguments value or refuses it
 * with a non-empty reason, and that ctlHost picks the host to dial. Tests call parse, which puts a
 * program name in front of the words the way argv has it, so each case lists only the user's
 * words. Accepting cases compare the fields against the defaults seen here: port 21, IPv4, plain
 * login off, and no host, user, folder or settings path. Refusing cases check only that false
 * comes back with an error text.
 */
#include "client/ctl_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The words are taken by value, so the program name can be put in front without touching the
// caller's list. The vector's data then serves as the argv array and its size as argc.
bool parse(std::vector<const char*> words, CtlArguments* out, std::string* error) {
    words.insert(words.begin(), "dovractl");
    return parseCtlArguments(static_cast<int>(words.size()), words.data(), out, error);
}

TEST(CtlArguments, AcceptsEachCommandWithItsOptions) {
    struct Case {
        const char* label;
        std::vector<const char*> words;
        CtlCommand command;
        bool ipv6;
        bool plain;
        uint16_t port;
        const char* host;
        const char* user;
        const char* directory;
        const char* config;
    };
    // Options may come before or after the command, in any order. Ports up to 65535 are taken, -6
    // sets IPv6 and --plain the plain login. Only cd fills directory, -c fills configPath, and
    // encipher needs no -c at parse time. Every server command in this list carries -u.
    const Case kCases[] = {
        // Parsed, so that running it can name the key it lacks.
        {"encipher without a settings file",
         {"encipher"},
         CTL_ENCIPHER,
         false,
         false,
         21,
         "",
         "",
         "",
         ""},
        {"newkey with a settings file",
         {"newkey", "-c", "config/set.ini"},
         CTL_NEWKEY,
         false,
         false,
         21,
         "",
         "",
         "",
         "config/set.ini"},
        {"encipher with a settings file",
         {"-c", "/etc/Dovra/config/set.ini", "encipher"},
         CTL_ENCIPHER,
         false,
         false,
         21,
         "",
         "",
         "",
         "/etc/Dovra/config/set.ini"},
        {"sha256", {"sha256"}, CTL_SHA256, false, false, 21, "", "", "", ""},
        {"login with defaults",
         {"-u", "admin", "login"},
         CTL_LOGIN,
         false,
         false,
         21,
         "",
         "admin",
         "",
         ""},
        {"options after the command",
         {"pwd", "-u", "guest", "-p", "2121", "-6", "--plain"},
         CTL_PWD,
         true,
         true,
         2121,
         "",
         "guest",
         "",
         ""},
        {"cd with a folder and a host",
         {"-H", "127.0.0.1", "-u", "a", "cd", "/music/old"},
         CTL_CD,
         false,
         false,
         21,
         "127.0.0.1",
         "a",
         "/music/old",
         ""},
        {"status of the server",
         {"-u", "admin", "status"},
         CTL_STATUS,
         false,
         false,
         21,
         "",
         "admin",
         "",
         ""},
        {"information report",
         {"info", "-u", "admin"},
         CTL_INFO,
         false,
         false,
         21,
         "",
         "admin",
         "",
         ""},
        {"status line as sent",
         {"-u", "admin", "report"},
         CTL_REPORT,
         false,
         false,
         21,
         "",
         "admin",
         "",
         ""},
        {"snapshot over IPv6",
         {"-6", "-u", "admin", "snapshot"},
         CTL_SNAPSHOT,
         true,
         false,
         21,
         "",
         "admin",
         "",
         ""},
        {"raw on the highest port",
         {"-u", "a", "-p", "65535", "raw"},
         CTL_RAW,
         false,
         false,
         65535,
         "",
         "a",
         "",
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        CtlArguments args;
        std::string error;
        // ASSERT ends the whole test on a refusal, since the fields of a failed parse mean
        // nothing; the streamed error text shows the parser's reason.
        ASSERT_TRUE(parse(c.words, &args, &error)) << error;
        // Fields a command does not use must keep their defaults, and these checks catch a case
        // that sets one by mistake.
        EXPECT_EQ(c.command, args.command);
        EXPECT_EQ(c.ipv6, args.ipv6);
        EXPECT_EQ(c.plain, args.plain);
        EXPECT_EQ(c.port, args.port);
        EXPECT_EQ(c.host, args.host);
        EXPECT_EQ(c.user, args.user);
        EXPECT_EQ(c.directory, args.directory);
        EXPECT_EQ(c.config, args.configPath);
    }
}

TEST(CtlArguments, RefusesIncompleteOrUnknownCommandLines) {
    struct Case {
        const char* label;
        std::vector<const char*> words;
    };
    // Each line breaks one rule. A server command needs -u and newkey needs -c. Each command takes
    // exactly its own number of words. The port must be a whole number from 1 to 65535, and an
    // option needs its value. map with --plain needs --http-port, since without it the HTTP port
    // cannot be learned, and --check belongs to hash alone.
    const Case kCases[] = {
        {"nothing at all", {}},
        {"unknown command", {"-u", "a", "list"}},
        {"server command without a user", {"login"}},
        {"newkey without the settings file", {"newkey"}},
        {"cd without a folder", {"-u", "a", "cd"}},
        {"pwd with an extra word", {"-u", "a", "pwd", "now"}},
        {"two commands", {"sha256", "encipher"}},
        {"port zero", {"-u", "a", "-p", "0", "login"}},
        {"port above 65535", {"-u", "a", "-p", "65536", "login"}},
        {"port not a number", {"-u", "a", "-p", "21x", "login"}},
        {"negative port", {"-u", "a", "-p", "-1", "login"}},
        {"option without its value", {"login", "-u"}},
        {"map without a path", {"-u", "a", "map"}},
        {"unmap without a URL", {"-u", "a", "unmap"}},
        {"search without a text", {"-u", "a", "search"}},
        {"search of two words", {"-u", "a", "search", "a", "b"}},
        {"kill without a slot", {"-u", "a", "kill"}},
        {"sessions with an extra word", {"-u", "a", "sessions", "3"}},
        {"map with a plain login cannot learn the HTTP port",
         {"-u", "a", "--plain", "map", "/p/f"}},
        {"HTTP port zero", {"-u", "a", "--http-port", "0", "map", "/p/f"}},
        {"unknown option", {"-u", "a", "-x", "login"}},
        {"status without a user", {"status"}},
        {"snapshot with an extra word", {"-u", "a", "snapshot", "now"}},
        {"get-tree with one path", {"-u", "a", "get-tree", "/r"}},
        {"put-tree with three paths", {"-u", "a", "put-tree", "l", "/r", "x"}},
        {"hash without a path", {"-u", "a", "hash", "--check", "f"}},
        {"--check on another command", {"-u", "a", "--check", "f", "get-tree", "/r", "l"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        CtlArguments args;
        std::string error;
        // The same fresh args and error are used per case, so a leftover error from an earlier
        // case cannot hide a missing reason.
        EXPECT_FALSE(parse(c.words, &args, &error));
        // Every refusal must say why, so an empty error text fails the case even when the parse
        // returned false.
        EXPECT_FALSE(error.empty());
    }
}

TEST(CtlArguments, MapCommandsTakeTheirTargetAndOptions) {
    struct Case {
        const char* label;
        std::vector<const char*> words;
        CtlCommand command;
        const char* target;
        bool longTime;
        uint16_t httpPort;
    };
    // map takes a path, with an optional --long before or after it. httpPort holds what
    // --http-port gave and stays 0 otherwise. unmap keeps its URL or link text unchanged, search
    // keeps text with a blank as one word, and kill keeps the slot text as written for later
    // parsing. sessions and visitors take no target.
    const Case kCases[] = {
        {"ordinary map", {"-u", "a", "map", "/pub/f.mp4"}, CTL_MAP, "/pub/f.mp4", false, 0},
        {"long-time map, flag after the path",
         {"-u", "a", "map", "/pub/f.mp4", "--long"},
         CTL_MAP,
         "/pub/f.mp4",
         true,
         0},
        {"plain login with the HTTP port given",
         {"--plain", "--http-port", "8080", "-u", "a", "map", "--long", "/f"},
         CTL_MAP,
         "/f",
         true,
         8080},
        {"unmap of a URL",
         {"-u", "a", "unmap", "http://h:81/1/fx_2_3.mp4"},
         CTL_UNMAP,
         "http://h:81/1/fx_2_3.mp4",
         false,
         0},
        {"unmap with a plain login",
         {"--plain", "-u", "a", "unmap", "1/fx_2_3"},
         CTL_UNMAP,
         "1/fx_2_3",
         false,
         0},
        {"search text with a blank",
         {"-u", "a", "search", "song 1"},
         CTL_SEARCH,
         "song 1",
         false,
         0},
        {"kill of an IPv6 slot", {"-u", "a", "kill", "v6:3"}, CTL_KILL, "v6:3", false, 0},
        {"sessions", {"-u", "a", "sessions"}, CTL_SESSIONS, "", false, 0},
        {"visitors", {"visitors", "-u", "a"}, CTL_VISITORS, "", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        CtlArguments args;
        std::string error;
        ASSERT_TRUE(parse(c.words, &args, &error)) << error;
        EXPECT_EQ(c.command, args.command);
        EXPECT_EQ(c.target, args.target);
        EXPECT_EQ(c.longTime, args.longTime);
        EXPECT_EQ(c.httpPort, args.httpPort);
    }
}

TEST(CtlArguments, TreeAndHashCommandsTakeTheirPathsInOrder) {
    struct Case {
        const char* label;
        std::vector<const char*> words;
        CtlCommand command;
        const char* target;
        const char* local;
        const char* check;
    };
    // get-tree takes the remote path first and the local one second, and put-tree the reverse.
    // Both store the remote path in target and the local one in local. hash takes one remote path,
    // and --check after it fills checkPath.
    const Case kCases[] = {
        {"download: remote first",
         {"-u", "a", "get-tree", "/s/d", "out"},
         CTL_GET_TREE,
         "/s/d",
         "out",
         ""},
        {"upload: local first",
         {"put-tree", "in", "/b", "-u", "a.back"},
         CTL_PUT_TREE,
         "/b",
         "in",
         ""},
        {"digest", {"-u", "a", "hash", "/s/f"}, CTL_HASH, "/s/f", "", ""},
        {"digest with a check",
         {"-u", "a", "hash", "/s/f", "--check", "f"},
         CTL_HASH,
         "/s/f",
         "",
         "f"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        CtlArguments args;
        std::string error;
        ASSERT_TRUE(parse(c.words, &args, &error)) << error;
        EXPECT_EQ(c.command, args.command);
        EXPECT_EQ(c.target, args.target);
        EXPECT_EQ(c.local, args.local);
        EXPECT_EQ(c.check, args.checkPath);
    }
}

TEST(CtlArguments, HostDefaultsToTheLoopbackOfTheFamily) {
    CtlArguments args;
    EXPECT_STREQ("127.0.0.1", ctlHost(args));
    args.ipv6 = true;
    EXPECT_STREQ("::1", ctlHost(args));
    // A host that is set is returned as it is, including a %zone suffix, whatever the family.
    args.host = "::1%lo";
    EXPECT_STREQ("::1%lo", ctlHost(args));
}

}  // namespace
