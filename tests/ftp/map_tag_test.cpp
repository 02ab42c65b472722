#include "ftp/map_tag.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

constexpr uint32_t kSerial = 15001;
constexpr uint64_t kToken = 0x5eed1234u;

TEST(MapTag, FoldsAsciiLetterCaseOnly) {
    for (bool longTime : {false, true}) {
        SCOPED_TRACE(longTime ? "long-time" : "ordinary");
        EXPECT_EQ(map_tag("/srv/Pub/Movie.MP4", longTime, kSerial, kToken),
                  map_tag("/srv/pub/movie.mp4", longTime, kSerial, kToken));
        // Only A to Z fold: the bytes around them (here "@" and "[", the neighbours of
        // "A" and "Z") stay what they are.
        EXPECT_NE(map_tag("/srv/@", longTime, kSerial, kToken),
                  map_tag("/srv/`", longTime, kSerial, kToken));
        EXPECT_NE(map_tag("/srv/[", longTime, kSerial, kToken),
                  map_tag("/srv/{", longTime, kSerial, kToken));
    }
}

TEST(MapTag, OrdinaryMapsFollowTheSessionLongTimeMapsTheServiceRun) {
    const std::string path = "/srv/pub/a.mp4";
    // Ordinary: the serial counts, the token does not.
    EXPECT_NE(map_tag(path, false, kSerial, kToken), map_tag(path, false, kSerial + 1, kToken));
    EXPECT_EQ(map_tag(path, false, kSerial, kToken), map_tag(path, false, kSerial, kToken + 1));
    // Long-time: the token counts, the serial does not.
    EXPECT_NE(map_tag(path, true, kSerial, kToken), map_tag(path, true, kSerial, kToken + 1));
    EXPECT_EQ(map_tag(path, true, kSerial, kToken), map_tag(path, true, kSerial + 7, kToken));
    // The two kinds differ even when the serial and the token are the same number.
    EXPECT_NE(map_tag(path, false, kSerial, kSerial), map_tag(path, true, kSerial, kSerial));
}

TEST(MapTag, IsDeterministicAndSpreadsOverPaths) {
    std::set<uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string path = "/srv/pub/file" + std::to_string(i) + ".bin";
        const uint64_t tag = map_tag(path, false, kSerial, kToken);
        EXPECT_EQ(tag, map_tag(path, false, kSerial, kToken));
        EXPECT_NE(0u, static_cast<uint32_t>(tag));
        EXPECT_NE(0u, static_cast<uint32_t>(tag >> 32));
        seen.insert(tag);
    }
    EXPECT_EQ(2000u, seen.size());
    // A path and its prefix, and the empty path, are tags of their own.
    EXPECT_NE(map_tag("/a/b", false, kSerial, kToken), map_tag("/a/b/", false, kSerial, kToken));
    EXPECT_NE(0u, map_tag("", true, 0, 0));
}

TEST(MapTag, ReplacesAZeroHalfAndKeepsTheOther) {
    struct Case {
        const char* label;
        uint64_t value;
        bool lowKept;
        bool highKept;
    };
    const Case kCases[] = {
        {"both halves set", 0x123456789abcdef0ull, true, true},
        {"low half zero", 0x1234567800000000ull, false, true},
        {"high half zero", 0x000000009abcdef0ull, true, false},
        {"all zero", 0, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const uint64_t out = withoutZeroHalves(c.value);
        const uint32_t low = static_cast<uint32_t>(out);
        const uint32_t high = static_cast<uint32_t>(out >> 32);
        EXPECT_NE(0u, low);
        EXPECT_NE(0u, high);
        if (c.lowKept) {
            EXPECT_EQ(static_cast<uint32_t>(c.value), low);
        }
        if (c.highKept) {
            EXPECT_EQ(static_cast<uint32_t>(c.value >> 32), high);
        }
    }
}

}  // namespace
