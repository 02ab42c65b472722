#include "http/map_link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MapExtension, TakesOneToNineWordCharactersAfterTheLastDotOfTheName) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case kCases[] = {
        {"/v/Movie.mp4", "mp4"},
        {"/v/Movie.MKV", "MKV"},          // letter case kept
        {"/v/a.tar.gz", "gz"},            // only the last dot counts
        {"/v/x.A_1", "A_1"},              // letters, digits and "_"
        {"/v/b.abcdefghi", "abcdefghi"},  // nine characters: the longest
        {"/v/b.abcdefghij", ""},          // ten: no extension at all
        {"/v/b.", ""},                    // nothing after the dot
        {"/v/b", ""},                     // no dot
        {"/v.d/b", ""},                   // the dot belongs to a folder
        {"/v/b.m-4", ""},                 // "-" is not allowed
        {"/v/b.mp 4", ""},                // nor a space
        {"name.txt", "txt"},              // a bare name
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.want, mapExtension(c.path));
    }
}

TEST(MapLink, FormatsThreeLowerCaseHexNumbersAndTheExtension) {
    EXPECT_EQ("1a2b/fx_ffee_0.mp4", formatMapLink(0x1a2b, 0xffee, 0, "mp4"));
    EXPECT_EQ("ffffffffffffffff/fx_1_abcdef0123456789",
              formatMapLink(~0ULL, 1, 0xabcdef0123456789ULL, ""));
}

TEST(MapLink, ParsesWhatItFormats) {
    const uint64_t id = 0x8000000000004e21ULL, key = 0xdeadbeefcafef00dULL, tag = 0x123;
    MapLinkNumbers numbers;
    for (const char* ext : {"mkv", ""}) {
        SCOPED_TRACE(ext);
        ASSERT_TRUE(parseMapLink(formatMapLink(id, key, tag, ext), &numbers));
        EXPECT_EQ(id, numbers.id);
        EXPECT_EQ(key, numbers.key);
        EXPECT_EQ(tag, numbers.tag);
    }
    ASSERT_TRUE(parseMapLink("ABC/fx_DEF_A0.txt", &numbers));  // upper case accepted
    EXPECT_EQ(0xabcu, numbers.id);
    EXPECT_EQ(0xdefu, numbers.key);
    EXPECT_EQ(0xa0u, numbers.tag);
}

TEST(MapLink, RefusesMissingOrMalformedNumbers) {
    const char* kBad[] = {
        "",
        "abc",                       // no key
        "abc/fx_12",                 // no tag
        "abc/fx_12_",                // empty tag
        "/fx_1_2",                   // no id
        "1/fx__2",                   // empty key
        "1/fx_zz_2",                 // key not hexadecimal
        "-1/fx_1_2",                 // no sign
        "1/fx_1_10000000000000000",  // tag of 17 digits: overflow
        "10000000000000000/fx_1_2",  // id overflow
    };
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        MapLinkNumbers numbers{5, 6, 7};
        EXPECT_FALSE(parseMapLink(text, &numbers));
        EXPECT_EQ(5u, numbers.id);  // untouched on failure
    }
}

}  // namespace
