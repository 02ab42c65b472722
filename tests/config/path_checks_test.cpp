#include "config/path_checks.h"

#include <gtest/gtest.h>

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

}  // namespace
