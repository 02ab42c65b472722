/*
 * Table-driven tests check the extension-to-type lookup and the video and subtitle name checks.
 * Fixture tests then place files of chosen sizes in a temporary folder and run find_subtitle on a
 * video there. The lookup answers a type only when the given level reaches the one that type's
 * entry needs. The SubtitleSearch fixture reduces each search to a path relative to the folder, or
 * "-", so each expectation reads directly as a place in the search order or as a size bound.
 */
#include "http/mime_types.h"

#include <gtest/gtest.h>

#include <string>

#include "http/map_fixture.h"

namespace {

// Several cases sit one level below and at a type's threshold: pdf appears at 3 but not 2, jpeg at
// 2 but not 1, html at 4 but not 3.
TEST(MimeTypeFor, GivesATypeOnlyFromItsLevelOn) {
    struct Case {
        const char* ext;
        int level;
        const char* want;
    };
    const Case kCases[] = {
        {"pdf", 3, "application/pdf"},
        {"PDF", 3, "application/pdf"},  // letter case of the extension does not matter
        {"pdf", 2, ""},
        {"mp4", 3, ""},  // video only from level 5
        {"mp4", 5, "video/mp4"},
        {"jpeg", 1, ""},
        {"jpeg", 2, "image/jpeg"},
        {"html", 3, ""},
        {"html", 4, "text/html"},
        {"txt", 1, "text/plain"},
        {"txt", 0, ""},  // level 0: no types at all
        {"flac", 10, "audio/flac"},
        {"exe", 10, ""},  // not in the table
        {"", 5, ""},
        {"mp", 5, ""},  // a prefix of a known extension is not that extension
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ext << " at " << c.level);
        const std::string_view type = mime_type_for(c.ext, c.level);
        EXPECT_EQ(c.want, type);
        // Every answer, including the empty one for unknown extensions or too-low levels, must
        // stay within kMimeTypeMaxChars.
        EXPECT_LE(type.size(), kMimeTypeMaxChars);
    }
}

// A dot in a folder name, before a slash or a backslash, does not make a video. Letter case is
// ignored for both kinds. A subtitle needs exactly srt, ass or ssa after its last dot.
TEST(MediaNames, KnowVideoAndSubtitleExtensions) {
    struct Case {
        const char* name;
        bool video;
        bool subtitle;
    };
    const Case kCases[] = {
        {"/m/Movie.MKV", true, false},
        {"/m/a.mpeg4", true, false},  // six characters: the longest
                                      // video extension
        {"/m/a.ts", true, false},     // two: the shortest
        {"/m/a.mp3", false, false},
        {"/m.mkv/x", false, false},  // the dot belongs to a folder
        {"/m.mkv\\x", false, false},
        {"/m/x", false, false},
        {"a.srt", false, true},
        {"A.SRT", false, true},
        {"x.en.ass", false, true},
        {"b.ssa", false, true},
        {"a.srtx", false, false},
        {"srt", false, false},
        {"a.sub", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.video, is_video_path(c.name));
        EXPECT_EQ(c.subtitle, is_subtitle_name(c.name));
    }
}

class SubtitleSearch : public MapFolderTest {
protected:
    // find_subtitle on the test folder's video; the found path relative to the folder,
    // or "-" when nothing was found.
    std::string search(const std::string& video, bool scan, bool allowScan = true) {
        // The first flag turns the search on, as RefusesWhenOffOrNotAVideo shows. The second is
        // the folder-scan option under test.
        const SubtitleOptions options{true, scan};
        std::string found;
        // Reset before each call so a failed search cannot leave an earlier match's size in
        // foundSize.
        foundSize = -1;
        if (!find_subtitle(at(video), options, allowScan, &found, &foundSize)) return "-";
        // A found path must lie inside the test folder, so root + "/v/Movie.srt" becomes
        // "v/Movie.srt".
        EXPECT_TRUE(found.starts_with(root + "/")) << found;
        return found.substr(root.size() + 1);
    }
    int64_t foundSize = -1;
};

TEST_F(SubtitleSearch, FindsTheSubtitleBesideTheVideo) {
    putFile("Movie.MKV", 5000);
    putFile("Movie.srt", 2000);
    EXPECT_EQ("Movie.srt", search("Movie.MKV", false));
    EXPECT_EQ(2000, foundSize);
}

// Files are added one at a time, and each new file is preferred over all earlier ones. This orders
// the places as video folder, Subs, sub, and the extensions as srt, ass, ssa.
TEST_F(SubtitleSearch, TriesTheVideoFolderThenSubsThenSub) {
    putFile("v/Movie.mkv", 5000);
    putFile("v/sub/Movie.srt", 2000);
    EXPECT_EQ("v/sub/Movie.srt", search("v/Movie.mkv", false));
    putFile("v/Subs/Movie.ssa", 2000);
    // Subs holding only an ssa beats sub holding an srt, so the folder order is applied before the
    // extension order.
    EXPECT_EQ("v/Subs/Movie.ssa", search("v/Movie.mkv", false));
    putFile("v/Subs/Movie.ass", 2000);  // ass before ssa within a folder
    EXPECT_EQ("v/Subs/Movie.ass", search("v/Movie.mkv", false));
    putFile("v/Movie.ass", 2000);  // the video's own folder first
    EXPECT_EQ("v/Movie.ass", search("v/Movie.mkv", false));
    putFile("v/Movie.srt", 2000);  // srt before ass
    EXPECT_EQ("v/Movie.srt", search("v/Movie.mkv", false));
}

// Both bounds are strict for named candidates. 1024 bytes is too small and 67108864 too big, while
// 1025 is taken and reported as foundSize.
TEST_F(SubtitleSearch, NamedCandidatesMustBeOver1KiBAndUnder64MiB) {
    putFile("Movie.mkv", 5000);
    putFile("Movie.srt", 1024);
    putFile("Movie.ass", 67108864);  // exactly 64 MiB
    EXPECT_EQ("-", search("Movie.mkv", false));
    putFile("Movie.ssa", 1025);
    EXPECT_EQ("Movie.ssa", search("Movie.mkv", false));
    EXPECT_EQ(1025, foundSize);
}

// Each rejected file differs from the finally accepted Movie.en.srt in one respect: letter case of
// the base, extension, size or the leading dot.
TEST_F(SubtitleSearch, FolderScanTakesNamesThatExtendTheBaseInTheirLetterCase) {
    putFile("Movie.mkv", 5000);
    putFile("movie.en.srt", 2000);   // other letter case
    putFile("Movie.en.txt", 2000);   // not a subtitle name
    putFile("Movie.de.srt", 100);    // too small
    putFile(".Movie.fr.srt", 2000);  // hidden
    EXPECT_EQ("-", search("Movie.mkv", true));
    putFile("Movie.en.srt", 2000);
    EXPECT_EQ("-", search("Movie.mkv", false));        // Subtitle_MultiSearch off
    EXPECT_EQ("-", search("Movie.mkv", true, false));  // the caller allows no scan
    EXPECT_EQ("Movie.en.srt", search("Movie.mkv", true));
}

// The scan's range is inclusive, unlike the named search. A 64 MiB file is found only by scanning,
// 1024 bytes is taken, and one byte more than 64 MiB is not.
TEST_F(SubtitleSearch, FolderScanTakes1KiBTo64MiB) {
    putFile("Movie.mkv", 5000);
    putFile("Movie.srt", 67108864);
    EXPECT_EQ("-", search("Movie.mkv", false));
    EXPECT_EQ("Movie.srt", search("Movie.mkv", true));
    EXPECT_EQ(67108864, foundSize);
    putFile("Movie.srt", 1024);
    EXPECT_EQ("Movie.srt", search("Movie.mkv", true));
    putFile("Movie.srt", 67108865);
    EXPECT_EQ("-", search("Movie.mkv", true));
}

// Each refusal returns false: search off, a non-video, an empty path, a bare extension, and a
// 2000-character name.
TEST_F(SubtitleSearch, RefusesWhenOffOrNotAVideo) {
    putFile("Movie.mkv", 5000);
    putFile("Movie.txt", 5000);
    putFile("Movie.srt", 2000);
    std::string found;
    int64_t size = 0;
    EXPECT_FALSE(find_subtitle(at("Movie.mkv"), SubtitleOptions{false, true}, true, &found, &size));
    EXPECT_EQ("-", search("Movie.txt", true));
    EXPECT_FALSE(find_subtitle("", SubtitleOptions{true, true}, true, &found, &size));
    EXPECT_FALSE(find_subtitle("/.mkv", SubtitleOptions{true, true}, true, &found, &size));
    const std::string longPath = root + "/" + std::string(2000, 'a') + ".mkv";
    EXPECT_FALSE(find_subtitle(longPath, SubtitleOptions{true, true}, true, &found, &size));
}

}  // namespace
