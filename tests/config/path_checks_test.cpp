#include "config/path_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathIsSafe, RefusesParentsEmptyComponentsAndReservedCharacters) {
    struct Case {
        const char* path;
        bool plain;    // without the decode check
        bool decoded;  // with it
    };
    const Case kCases[] = {
        {"/srv/music/", true, true},    {"", true, true},
        {"../etc", false, false},       {"/srv/..", false, false},
        {"/srv//music", false, false},  {"/srv/./music", false, false},
        {"/srv/..music", false, false},  // "/.." anywhere
        {"/srv/music..", true, true},   {"/srv/a%2fb", true, false},
        {"/srv/a%5Cb", true, false},    {"/srv/a%41b", true, true},
        {"/srv/a\"b", false, false},    {"/srv/a*b", false, false},
        {"/srv/a:b", false, false},     {"/srv/a<b", false, false},
        {"/srv/a>b", false, false},     {"/srv/a?b", false, false},
        {"/srv/a\\b", false, false},    {"/srv/a|b", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.plain, path_is_safe(c.path, false));
        EXPECT_EQ(c.decoded, path_is_safe(c.path, true));
    }
}

TEST(NameIsSafe, RefusesShortPathLikeAndReservedNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    const Case kCases[] = {
        {"Music", true},    {"ab", true},   {"a", false},    {"", false},
        {"c:music", false},  // a drive letter
        {":c", true},        // only the second position counts as a drive
        {"*a", true},        // the first two characters are not checked for *?<>|
        {"ab*", false},     {"ab?", false}, {"ab<", false},  {"ab>", false},
        {"ab|", false},     {"ab:", false}, {"a\\b", false}, {"x../y", false},
        {"x/..y", false},   {"a/b", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.safe, name_is_safe(c.name));
    }
}

TEST(FileNameOk, KeepsANameInsideItsFolder) {
    struct Case {
        std::string name;
        bool plain;      // neither extension nor decode check
        bool extension;  // with the extension check
        bool decoded;    // with the decode check
    };
    const Case kCases[] = {
        {"report.txt", true, true, true},
        {"", false, false, false},
        {".", false, false, false},
        {"x", true, true, true},  // any other single character
        {"..", false, false, false},
        {"..x", false, false, false},
        {"x..", false, false, false},
        {"a..b", true, true, true},  // dots inside are no parent step
        {".hidden", true, true, true},
        {"a/b", false, false, false},
        {"a\\b", false, false, false},
        {"c:x", false, false, false},
        {"a|b", false, false, false},
        {"a\"b", false, false, false},
        {"a*b", false, false, false},
        {"a?b", false, false, false},
        {"a<b", false, false, false},
        {"a>b", false, false, false},
        {"SETUP.EXE", true, false, true},
        {"x.Dll", true, false, true},
        {".bat", true, true, true},  // four characters: too short for the test
        {"a.ini", true, false, true},
        {"a.ini.txt", true, true, true},
        {"a%2Fb", true, true, false},
        {"a%5cb", true, true, false},
        {std::string(1499, 'n'), true, true, true},
        {std::string(1500, 'n'), false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        EXPECT_EQ(c.plain, file_name_ok(c.name, false, false));
        EXPECT_EQ(c.extension, file_name_ok(c.name, true, false));
        EXPECT_EQ(c.decoded, file_name_ok(c.name, false, true));
    }
}

// A name is echoed into replies and log lines, where a CR or LF starts a line of the
// client's making: every check refuses control bytes, and only them.
TEST(PathChecks, EveryCheckRefusesControlBytes) {
    struct Case {
        const char* label;
        char byte;
        bool refused;
    };
    const Case kCases[] = {
        {"LF", '\n', true},           {"CR", '\r', true},    {"SOH", '\x01', true},
        {"TAB", '\t', true},          {"ESC", '\x1b', true}, {"unit separator", '\x1f', true},
        {"DEL", '\x7f', true},        {"space", ' ', false}, {"tilde", '~', false},
        {"high byte", '\xc3', false},  // part of a UTF-8 name
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string name = std::string("ab") + c.byte + "cd";
        EXPECT_EQ(!c.refused, path_is_safe("/srv/" + name, false));
        EXPECT_EQ(!c.refused, path_is_safe("/srv/" + name, true));
        EXPECT_EQ(!c.refused, name_is_safe("/srv/" + name));
        EXPECT_EQ(!c.refused, file_name_ok(name, false, false));
        EXPECT_EQ(!c.refused, file_name_ok(name, true, true));
    }
    EXPECT_FALSE(file_name_ok("\n", false, false));  // other 1-character names pass
}

}  // namespace
