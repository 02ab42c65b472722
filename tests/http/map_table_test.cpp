/*
 * Tests the HTTP map table through the MapTableTest fixture. A map is added either for an owning
 * client address or as a long-time map open to anyone. Lookups match id, key, tag, extension and
 * client, and a served map comes back as an open descriptor. Maps are removed by link, by path, by
 * expiry passes or all long-time maps at once, and long-time maps can be listed. The tests pin the
 * table's numbers: per-client and long-time quotas, the access-code digest, size classes and how
 * many expiry passes a map survives. Each test sets config before startTable, and loops over
 * config stop the table between cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cinttypes>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "http/map_fixture.h"
#include "http/map_keys.h"
#include "http/map_link.h"

namespace {

const MapAddress kOwner = ipv4Client(0xC0A80102);  // 192.168.1.2
// Differs from kOwner only in the last octet, so the tests need an exact IPv4 match.
const MapAddress kStranger = ipv4Client(0xC0A80103);

std::string hex(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof(text), "%" PRIx64, v);
    return text;
}

// Reads until readRetry returns zero or less, so a read error ends the content early instead of
// failing here.
std::string readAll(int fd) {
    std::string content;
    char chunk[256];
    int64_t n;
    while ((n = readRetry(fd, chunk, sizeof(chunk))) > 0) content.append(chunk, n);
    return content;
}

// --- Adding and serving ---

TEST_F(MapTableTest, ServesAnOrdinaryMapToItsOwnerOnly) {
    startTable();
    const std::string file = putFile("docs/a.pdf", 1234);
    const AddMapResult map = addOrdinary(file, kOwner);
    ASSERT_GE(map.slot, 0);
    // The slot can be recovered from the id alone; the cases below show it lies in the id's low 16
    // bits.
    EXPECT_EQ(map.slot, mapSlotOfId(map.id));
    MapServe served;
    // The file ends in ".pdf" and the request asks for "PDF": the extension match ignores letter
    // case.
    ASSERT_TRUE(find(lookup(map, 77, kOwner, "PDF"), &served));
    EXPECT_EQ(1234, served.fileSize);
    EXPECT_EQ("application/pdf", served.mimeType);
    EXPECT_EQ(map.slot, served.slot);
    EXPECT_EQ(map.key, served.key);
    EXPECT_FALSE(served.longTime);
    // The descriptor is open at the file's start; putFile's content begins with "content of " and
    // the relative name.
    EXPECT_EQ("content of docs/a.pdf", readAll(served.fd).substr(0, 21));

    EXPECT_FALSE(find(lookup(map, 77, kStranger, "pdf")));
    // An IPv6 client whose first four bytes equal the owner's IPv4 address is refused, so the
    // family is part of the match.
    EXPECT_FALSE(find(lookup(map, 77, ipv6Client({0xc0, 0xa8, 1, 2}), "pdf")));
}

TEST_F(MapTableTest, RefusesWrongNumbersAndExtensions) {
    startTable();
    const AddMapResult map = addOrdinary(putFile("a.txt", 10), kOwner);
    ASSERT_GE(map.slot, 0);
    struct Case {
        const char* label;
        uint64_t idXor, keyXor, tagXor;
        const char* ext;
        bool want;
    };
    // Each case flips bits in one field of a valid lookup. Flipping bit 16 or bit 63 of the id
    // leaves the slot bits alone yet must still fail, so the whole id is checked, not just the
    // slot.
    const Case kCases[] = {
        {"all right", 0, 0, 0, "txt", true},
        {"key", 0, 1, 0, "txt", false},
        {"tag", 0, 0, 1, "txt", false},
        {"id above the slot", 1ULL << 16, 0, 0, "txt", false},
        {"id top bit", 1ULL << 63, 0, 0, "txt", false},
        {"other slot", 1, 0, 0, "txt", false},
        {"no extension", 0, 0, 0, "", false},
        {"other extension", 0, 0, 0, "pdf", false},
        {"extension in upper case", 0, 0, 0, "TXT", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        MapLookup l = lookup(map, 77, kOwner, c.ext);
        l.id ^= c.idXor;
        l.key ^= c.keyXor;
        l.tag ^= c.tagXor;
        EXPECT_EQ(c.want, find(l));
    }
}

TEST_F(MapTableTest, FileWithoutExtensionIsServedForARequestWithoutOne) {
    startTable();
    // "README" has no extension and no MIME type, and a lookup that adds one is refused.
    const AddMapResult map = addOrdinary(putFile("README", 10), kOwner);
    ASSERT_GE(map.slot, 0);
    MapServe served;
    EXPECT_TRUE(find(lookup(map, 77, kOwner, ""), &served));
    EXPECT_EQ("", served.mimeType);
    EXPECT_FALSE(find(lookup(map, 77, kOwner, "txt")));
}

TEST_F(MapTableTest, Ipv6OwnersMatchInFullOrByPrefixWithPrefix64) {
    const MapAddress owner =
        ipv6Client({0x20, 0x01, 0xd, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5});
    const MapAddress otherHost =
        ipv6Client({0x20, 0x01, 0xd, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6});
    const MapAddress otherNet =
        ipv6Client({0x20, 0x01, 0xd, 0xb8, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5});
    struct Case {
        const char* label;
        bool prefix64;
        MapAddress client;
        bool want;
    };
    // The addresses differ only in byte 15 (otherHost) or byte 7 (otherNet). With prefix64, only
    // the first 8 bytes must match. The IPv4 client's number equals the owner's first four bytes
    // but still fails because the family differs.
    const Case kCases[] = {
        {"owner", false, owner, true},
        {"new interface id", false, otherHost, false},
        {"new interface id, prefix64", true, otherHost, true},
        {"other prefix, prefix64", true, otherNet, false},
        {"ipv4 client", true, ipv4Client(0x20010db8), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        config.prefix64 = c.prefix64;
        // Each case sets prefix64 and starts a fresh table, then stops it at the end, so cases
        // share nothing.
        startTable();
        const AddMapResult map = addOrdinary(putFile("a.txt", 10), owner);
        ASSERT_GE(map.slot, 0);
        EXPECT_EQ(c.want, find(lookup(map, 77, c.client)));
        table.stop();
    }
}

TEST_F(MapTableTest, LongTimeMapServesAnyone) {
    startTable();
    const AddMapResult map = addLongTime(putFile("a.txt", 10));
    ASSERT_GE(map.slot, 0);
    MapServe served;
    // A long-time map takes any client and any address family, and the serve result marks it as
    // long-time.
    EXPECT_TRUE(find(lookup(map, 99, kStranger), &served));
    EXPECT_TRUE(served.longTime);
    EXPECT_TRUE(find(lookup(map, 99, ipv6Client({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1}))));
}

TEST_F(MapTableTest, AccessCodeIsADigestOfKeyTextAndTagInAnyLetterCase) {
    startTable();
    AddMapRequest r = request(putFile("a.txt", 10), kOwner, 0xabc);
    r.codeText = "secret";
    r.wantCode = true;
    const AddMapResult map = add(r);
    ASSERT_GE(map.slot, 0);
    // The expected code is the first 10 lower-case hex digits of SHA-256 over "<key hex>_<code
    // text>_<tag hex>". Tag 0xabc gives the suffix "_secret_abc".
    const std::string material = hex(map.key) + "_secret_abc";
    Sha256Bytes digest;
    ASSERT_TRUE(sha256Of(material.data(), material.size(), &digest));
    const std::string code = toHexLower(digest.data(), digest.size()).substr(0, 10);
    std::string upper = code;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* label;
        std::string code;
        MapAddress client;
        bool want;
    };
    // Lookups accept the code in upper case. They reject it when it is missing, one character
    // short, one character long, or wrong in its last digit, and they reject the right code from
    // another client.
    const Case kCases[] = {
        {"right code", code, kOwner, true},
        {"upper case", upper, kOwner, true},
        {"no code", "", kOwner, false},
        {"nine characters", code.substr(0, 9), kOwner, false},
        {"eleven characters", code + "0", kOwner, false},
        {"other code", code.substr(0, 9) + (code[9] == '0' ? "1" : "0"), kOwner, false},
        {"right code, other address", code, kStranger, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.want, find(lookup(map, 0xabc, c.client, "txt", c.code)));
    }
}

TEST_F(MapTableTest, CodeOnlyWhenAskedAndNeverForLongTimeMaps) {
    startTable();
    AddMapRequest noWish = request(putFile("a.txt", 10), kOwner);
    noWish.codeText = "secret";
    AddMapRequest longTime = request(putFile("b.txt", 10), kOwner);
    longTime.codeText = "secret";
    longTime.wantCode = true;
    longTime.longTime = true;
    // Neither map demands a code. The first never asked for one, and the long-time map ignores
    // wantCode.
    for (const AddMapRequest& r : {noWish, longTime}) {
        const AddMapResult map = add(r);
        ASSERT_GE(map.slot, 0);
        EXPECT_TRUE(find(lookup(map, 77, kOwner)));
    }
}

TEST_F(MapTableTest, SameFileMappedTwiceGivesUnrelatedUrls) {
    startTable();
    const std::string file = putFile("a.txt", 10);
    std::vector<AddMapResult> maps;
    // Each add has a new owner, so the per-client limit stays out of play while path and tag stay
    // the same.
    for (int i = 0; i < 8; ++i) {
        maps.push_back(addOrdinary(file, ipv4Client(0x0a000000 + i)));
        ASSERT_GE(maps.back().slot, 0);
    }
    for (size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(maps[i].slot, mapSlotOfId(maps[i].id));
        for (size_t j = i + 1; j < maps.size(); ++j) {
            SCOPED_TRACE(testing::Message() << i << " and " << j);
            // 64 random bits in each key: far more than a handful must differ, and the
            // id above the slot must not follow from the other one's.
            EXPECT_GE(std::popcount(maps[i].key ^ maps[j].key), 12);
            // Shifting right by 16 drops the slot bits, so only the random part of the two ids is
            // compared.
            EXPECT_GE(std::popcount((maps[i].id ^ maps[j].id) >> 16), 8);
        }
    }
}

TEST_F(MapTableTest, RefusesBadPathsAndAFullTable) {
    config.items = 4;
    startTable();
    EXPECT_EQ(kMapAddFailed, addOrdinary("/a", kOwner).slot);  // shorter than 3
    // root plus "/" plus the x's makes exactly 1010 characters. Its 1009-character prefix, used
    // below, is the longest path accepted.
    const std::string tooLong = root + "/" + std::string(1009 - root.size(), 'x');
    ASSERT_EQ(1010u, tooLong.size());
    EXPECT_EQ(kMapAddFailed, addOrdinary(tooLong, kOwner).slot);
    EXPECT_EQ(kMapAddFailed, addOrdinary("/etc/hostname", kOwner).slot);   // not below root
    EXPECT_EQ(kMapAddFailed, addOrdinary(root, kOwner).slot);              // the root itself
    EXPECT_EQ(kMapAddFailed, addOrdinary(root + "x/a.txt", kOwner).slot);  // a sibling
    EXPECT_GE(addOrdinary(tooLong.substr(0, 1009), kOwner).slot, 0);       // 1009: still fine
    // The 1009-character map plus a, b and c fill all 4 slots. Different owners keep the
    // per-client limit from being what refuses d.
    EXPECT_GE(addOrdinary(at("a"), ipv4Client(1)).slot, 0);
    EXPECT_GE(addOrdinary(at("b"), ipv4Client(2)).slot, 0);
    EXPECT_GE(addOrdinary(at("c"), ipv4Client(3)).slot, 0);
    EXPECT_EQ(kMapAddFailed, addOrdinary(at("d"), ipv4Client(4)).slot);  // full
}

// With 10 items a client may hold at most 5 maps. Long-time adds are refused once ordinary maps
// reach 10 / 3, which is 3 in integer division. Each refusal has its own negative code.
TEST_F(MapTableTest, LimitsMapsPerClientAndLongTimeMapsInACrowdedTable) {
    config.items = 10;
    startTable();
    const std::string file = putFile("a.txt", 10);
    for (int i = 0; i < 5; ++i) ASSERT_GE(addOrdinary(file, kOwner).slot, 0);
    // The refused add leaves the client's count at 5.
    EXPECT_EQ(kMapAddClientFull, addOrdinary(file, kOwner).slot);  // half of 10
    EXPECT_EQ(5, table.maps_of_client(kOwner));
    EXPECT_GE(addOrdinary(file, kStranger).slot, 0);
    EXPECT_EQ(kMapAddLongTimeFull, addLongTime(file).slot);  // 6 ordinary >= 10 / 3
    EXPECT_EQ(6, table.ordinary_maps_in_use());
    EXPECT_EQ(0, table.long_time_maps_in_use());
}

// Counting matches the whole address within its family. v6Near differs from v6 only in the last
// byte and counts 0.
TEST_F(MapTableTest, ClientCountMatchesFamilyAndWholeAddress) {
    startTable();
    const MapAddress v6 = ipv6Client({0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    const MapAddress v6Near = ipv6Client({0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8});
    ASSERT_GE(addOrdinary(at("a"), v6).slot, 0);
    ASSERT_GE(addOrdinary(at("b"), v6).slot, 0);
    ASSERT_GE(addOrdinary(at("c"), kOwner).slot, 0);
    EXPECT_EQ(2, table.maps_of_client(v6));
    EXPECT_EQ(0, table.maps_of_client(v6Near));
    EXPECT_EQ(1, table.maps_of_client(kOwner));
    EXPECT_EQ(3, table.maps_in_use());
}

// Reuse needs the same path and the same tag. A path that differs only in letter case gets its own
// slot, as do another tag and any ordinary add. That leaves three long-time maps: tag 5, tag 6 and
// FILM.mkv.
TEST_F(MapTableTest, LongTimeMapOfTheSamePathAndTagIsReused) {
    startTable();
    const std::string file = putFile("Film.mkv", 10);
    const std::string sameInOtherCase = putFile("FILM.mkv", 10);
    const AddMapResult first = addLongTime(file, 5);
    ASSERT_GE(first.slot, 0);
    const AddMapResult again = addLongTime(file, 5);
    EXPECT_EQ(first.slot, again.slot);
    EXPECT_EQ(first.key, again.key);
    EXPECT_EQ(first.id, again.id);
    EXPECT_NE(first.slot, addLongTime(file, 6).slot);             // other tag
    EXPECT_NE(first.slot, addLongTime(sameInOtherCase, 5).slot);  // another file
    EXPECT_NE(first.slot, addOrdinary(file, kOwner, 5).slot);     // ordinary maps are new
    EXPECT_EQ(3, table.long_time_maps_in_use());
}

TEST_F(MapTableTest, SizeClassFollowsFileSizeAndRealMedia) {
    startTable();
    struct Case {
        const char* name;
        int64_t size;
        int32_t want;
    };
    // The limits are 83886080 (80 MiB) and 293601280 (280 MiB), both inclusive. Outside that range
    // the class is 0. Inside it, .rmvb and .RM files (any case) get 2 and others get 1.
    const Case kCases[] = {
        {"small.rmvb", 83886079, 0}, {"low.mp4", 83886080, 1},   {"low.rmvb", 83886080, 2},
        {"high.RM", 293601280, 2},   {"over.mp4", 293601281, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The lookup extension comes from the file name itself, so the upper-case "RM" case goes
        // through as written.
        const std::string ext = std::string(mapExtension(c.name));
        const AddMapResult map = addLongTime(putFile(c.name, c.size));
        ASSERT_GE(map.slot, 0);
        MapServe served;
        ASSERT_TRUE(find(lookup(map, 99, kOwner, ext), &served));
        EXPECT_EQ(c.want, served.sizeClass);
    }
}

TEST_F(MapTableTest, ServesTheFileAsItIsNow) {
    startTable();
    const std::string file = putFile("grow.txt", 100);
    const AddMapResult map = addOrdinary(file, kOwner);
    // The size and the file are taken at lookup, not at add: the grown file reports 5000 bytes and
    // the unlinked one fails.
    ASSERT_EQ(0, truncate(file.c_str(), 5000));
    MapServe served;
    ASSERT_TRUE(find(lookup(map, 77, kOwner), &served));
    EXPECT_EQ(5000, served.fileSize);
    ASSERT_EQ(0, unlink(file.c_str()));
    EXPECT_FALSE(find(lookup(map, 77, kOwner)));
}

// --- The file stays the mapped one ---

TEST_F(MapTableTest, LinkPlantedAfterMappingCannotLeadOut) {
    const std::string outside = putFile("outside/secret.txt", 50);
    std::filesystem::create_directories(at("share/dir"));
    const std::string shareRoot = at("share");
    startTable();
    const std::string file = putFile("share/dir/a.txt", 10);
    AddMapRequest r = request(file, kOwner);
    r.root = storeText(shareRoot);
    const AddMapResult map = add(r);
    ASSERT_GE(map.slot, 0);
    ASSERT_TRUE(find(lookup(map, 77, kOwner)));

    ASSERT_EQ(0, unlink(file.c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), file.c_str()));
    EXPECT_FALSE(find(lookup(map, 77, kOwner)));  // the file itself became a link

    ASSERT_EQ(0, unlink(file.c_str()));
    std::filesystem::remove(at("share/dir"));
    putFile("outside/a.txt", 10);
    // outside/a.txt exists, so resolving through the linked folder would reach a real file. The
    // refusal must therefore come from the link, not from a missing file.
    ASSERT_EQ(0, symlink(at("outside").c_str(), at("share/dir").c_str()));
    EXPECT_FALSE(find(lookup(map, 77, kOwner)));  // a folder on the way became a link

    // The path text starts with shareRoot, so the add succeeds; only the lookup resolves ".." and
    // refuses.
    AddMapRequest climbing = request(shareRoot + "/../outside/secret.txt", kOwner);
    climbing.root = storeText(shareRoot);
    const AddMapResult up = add(climbing);
    ASSERT_GE(up.slot, 0);
    EXPECT_FALSE(find(lookup(up, 77, kOwner)));  // ".." cannot climb out either
}

TEST_F(MapTableTest, ServesOnlyRegularFiles) {
    startTable();
    const std::string fifo = at("pipe.txt");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::filesystem::create_directories(at("folder.txt"));
    // The add accepts a FIFO and a directory alike; only the lookup checks the file type.
    for (const std::string& path : {fifo, at("folder.txt")}) {
        SCOPED_TRACE(path);
        const AddMapResult map = addOrdinary(path, kOwner);
        ASSERT_GE(map.slot, 0);
        EXPECT_FALSE(find(lookup(map, 77, kOwner)));  // and returns: a FIFO must not block
    }
}

TEST_F(MapTableTest, WithoutARootTheLastNameMustNotBeALink) {
    startTable();
    const std::string target = putFile("real.txt", 10);
    const std::string link = at("link.txt");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    for (const auto& [path, want] : {std::pair{target, true}, std::pair{link, false}}) {
        SCOPED_TRACE(path);
        AddMapRequest r = request(path, kOwner);
        // An empty root leaves no folder to stay inside. Only the final name is checked, and the
        // symlink is refused while its target is served.
        r.root = {};
        const AddMapResult map = add(r);
        ASSERT_GE(map.slot, 0);
        EXPECT_EQ(want, find(lookup(map, 77, kOwner)));
    }
}

// --- Subtitles ---

TEST_F(MapTableTest, AttachesASubtitleServedUnderTheSameNumbers) {
    // Subtitle search must be on before startTable for a subtitle to be found at all.
    config.subtitleSearch = true;
    startTable();
    const std::string video = putFile("v/Movie.MKV", 5000);
    putFile("v/Movie.srt", 2000);
    AddMapRequest r = request(video, kOwner);
    r.wantSubtitle = true;
    const AddMapResult map = add(r);
    ASSERT_GE(map.slot, 0);
    // The subtitle link is the video's link with "srt" as its extension. The same id, key and tag
    // serve both files, and the requested extension picks which one.
    EXPECT_EQ(formatMapLink(map.id, map.key, 77, "srt"), map.subtitleUrl);
    MapServe served;
    ASSERT_TRUE(find(lookup(map, 77, kOwner, "SRT"), &served));
    EXPECT_EQ(2000, served.fileSize);
    EXPECT_EQ("", served.mimeType);  // subtitles go out as octet-stream
    ASSERT_TRUE(find(lookup(map, 77, kOwner, "mkv"), &served));
    EXPECT_EQ("", served.mimeType);  // mkv has no type in the table
    EXPECT_EQ(5000, served.fileSize);
    EXPECT_FALSE(find(lookup(map, 77, kOwner, "ass")));
    // One subtitle request was made and it produced one subtitle map.
    EXPECT_EQ(1u, table.subtitleRequests());
    EXPECT_EQ(1u, table.subtitleMaps());
}

TEST_F(MapTableTest, SubtitleOf1024BytesIsNotAttached) {
    config.subtitleSearch = true;
    // The scan finds the file, so the refusal comes from the subtitle size limit: 1024 bytes is
    // refused and 2000 in the test above is accepted.
    config.subtitleScan = true;  // the scan finds it, the map still refuses it
    startTable();
    const std::string video = putFile("Movie.mkv", 5000);
    putFile("Movie.srt", 1024);
    AddMapRequest r = request(video, kOwner);
    r.wantSubtitle = true;
    const AddMapResult map = add(r);
    ASSERT_GE(map.slot, 0);
    EXPECT_EQ("", map.subtitleUrl);
    EXPECT_FALSE(find(lookup(map, 77, kOwner, "srt")));
    EXPECT_EQ(1u, table.subtitleRequests());
    EXPECT_EQ(0u, table.subtitleMaps());
}

TEST_F(MapTableTest, NoSubtitleUnlessAskedOrForLongTimeMaps) {
    config.subtitleSearch = true;
    startTable();
    const std::string video = putFile("Movie.mkv", 5000);
    putFile("Movie.srt", 2000);
    AddMapRequest longTime = request(video, kOwner);
    longTime.wantSubtitle = true;
    longTime.longTime = true;
    // The plain request never sets wantSubtitle, and the long-time one sets it but long-time maps
    // take no subtitle.
    for (const AddMapRequest& r : {request(video, kOwner), longTime}) {
        const AddMapResult map = add(r);
        ASSERT_GE(map.slot, 0);
        EXPECT_EQ("", map.subtitleUrl);
        EXPECT_FALSE(find(lookup(map, r.tag, kOwner, "srt")));
    }
    EXPECT_EQ(0u, table.subtitleMaps());
}

// --- Removing ---

TEST_F(MapTableTest, RemovedMapsOldUrlIsRefusedBeforeTheSlotIsReused) {
    startTable();
    const std::string file = putFile("a.txt", 10);
    // remove_map_by_url returns the slot plus one on success and 0 on failure, so slot 0 still
    // reports success.
    const auto byUrl = [&](const AddMapResult& m) {
        EXPECT_EQ(m.slot + 1,
                  table.remove_map_by_url(formatMapLink(m.id, m.key, 77, "txt"), &kOwner));
    };
    const auto byPath = [&](const AddMapResult&) { EXPECT_TRUE(table.remove_map_by_path(file)); };
    const auto byExpiry = [&](const AddMapResult&) {
        FakeSessions none;
        // With no sessions, an ordinary map of a 10-byte file goes on the 65th pass.
        // passesUntilRemoval gives that pass number, or 0 when nothing goes within its limit.
        EXPECT_EQ(65, passesUntilRemoval(200, none));
    };
    const std::vector<std::pair<const char*, std::function<void(const AddMapResult&)>>> kWays = {
        {"by url", byUrl}, {"by path", byPath}, {"by expiry", byExpiry}};
    for (const auto& [label, remove] : kWays) {
        SCOPED_TRACE(label);
        const AddMapResult map = addOrdinary(file, kOwner);
        ASSERT_GE(map.slot, 0);
        ASSERT_TRUE(find(lookup(map, 77, kOwner)));
        remove(map);
        EXPECT_EQ(0, table.maps_in_use());
        // Each way of removing leaves the table empty, and the old numbers are refused before any
        // later add can take the slot again.
        EXPECT_FALSE(find(lookup(map, 77, kOwner)));
    }
}

TEST_F(MapTableTest, RemoveByUrlChecksTheLinkAndTheOwner) {
    startTable();
    const AddMapResult map = addOrdinary(putFile("a.txt", 10), kOwner);
    const AddMapResult longMap = addLongTime(putFile("b.txt", 10));
    ASSERT_GE(map.slot, 0);
    ASSERT_GE(longMap.slot, 0);
    const std::string link = formatMapLink(map.id, map.key, 77, "txt");
    // Refusals: text that is not a link, an id with bit 0 flipped (another slot), and a client
    // that is not the owner. A null owner skips the owner check, as the success below shows, but
    // it still cannot remove a long-time map.
    EXPECT_EQ(0, table.remove_map_by_url("not a link", &kOwner));
    EXPECT_EQ(0, table.remove_map_by_url(formatMapLink(map.id ^ 1, map.key, 77, ""), &kOwner));
    EXPECT_EQ(0, table.remove_map_by_url(link, &kStranger));
    EXPECT_EQ(0, table.remove_map_by_url(formatMapLink(longMap.id, longMap.key, 99, "txt"),
                                         nullptr));  // long-time maps never go this way
    EXPECT_EQ(2, table.maps_in_use());
    EXPECT_EQ(map.slot + 1, table.remove_map_by_url(link, nullptr));
    EXPECT_EQ(0, table.remove_map_by_url(link, nullptr));  // already gone
    EXPECT_EQ(1, table.long_time_maps_in_use());
}

TEST_F(MapTableTest, RemoveByPathIsExactAndTakesEveryKind) {
    startTable();
    const std::string file = putFile("a.txt", 10);
    ASSERT_GE(addOrdinary(file, kOwner).slot, 0);
    ASSERT_GE(addOrdinary(file, kStranger).slot, 0);
    ASSERT_GE(addLongTime(file).slot, 0);
    // "A.txt" is another file, which keeps the exact, case-sensitive path match visible.
    ASSERT_GE(addOrdinary(putFile("A.txt", 10), kOwner).slot, 0);
    EXPECT_FALSE(table.remove_map_by_path(at("a.TXT")));
    // A 1011-character path is refused without matching anything.
    EXPECT_FALSE(table.remove_map_by_path(std::string(1011, 'a')));
    // One call removes all three maps of a.txt, both ordinary and long-time, and leaves only
    // A.txt's map.
    EXPECT_TRUE(table.remove_map_by_path(file));
    EXPECT_EQ(1, table.maps_in_use());
    EXPECT_FALSE(table.remove_map_by_path(file));
}

TEST_F(MapTableTest, RemoveLongTimeMapsKeepsOrdinaryOnes) {
    startTable();
    const AddMapResult ordinary = addOrdinary(putFile("a.txt", 10), kOwner);
    const AddMapResult longMap = addLongTime(putFile("b.txt", 10));
    // Only long-time maps are dropped; the ordinary map keeps serving.
    table.remove_long_time_maps();
    EXPECT_EQ(1, table.maps_in_use());
    EXPECT_TRUE(find(lookup(ordinary, 77, kOwner)));
    EXPECT_FALSE(find(lookup(longMap, 99, kOwner)));
}

// --- Listing ---

TEST_F(MapTableTest, ListsLongTimeMapsWithTheirFileNames) {
    startTable();
    ASSERT_GE(addOrdinary(putFile("skip.txt", 10), kOwner).slot, 0);  // slot 0, not listed
    const AddMapResult a = addLongTime(putFile("d/Film.mkv", 10), 0x1f);
    const AddMapResult b = addLongTime(putFile("d/NOTES", 10), 0x2e);
    ASSERT_GE(addLongTime(at("d/"), 0x3d).slot, 0);  // ends in "/": never listed
    // A listed line reads "<id>/fx_<key>_<tag><.ext> |<name>\r\n" with numbers in lower-case hex.
    // A name without an extension gets no dot.
    const std::string lineA = hex(a.id) + "/fx_" + hex(a.key) + "_1f.mkv |Film.mkv\r\n";
    const std::string lineB = hex(b.id) + "/fx_" + hex(b.key) + "_2e |NOTES\r\n";

    std::string line;
    // next_long_time_map searches from the given slot and puts "200 <n>*" in front of the line. It
    // returns the full length, here 4 + 2 for "200 1*" plus lineA. It returns -1 when no listed
    // map remains, even from a start past capacity.
    ASSERT_EQ(static_cast<int32_t>(4 + 2 + lineA.size()), table.next_long_time_map(0, &line));
    EXPECT_EQ("200 1*" + lineA, line);
    ASSERT_GT(table.next_long_time_map(a.slot + 1, &line), 0);
    EXPECT_EQ("200 2*" + lineB, line);
    EXPECT_EQ(-1, table.next_long_time_map(b.slot + 1, &line));
    EXPECT_EQ(-1, table.next_long_time_map(table.capacity() + 1, &line));

    std::vector<std::string> lines;
    // list_long_time_maps returns the lines without the "200 n*" prefix, and the sum of their
    // lengths.
    EXPECT_EQ(static_cast<int32_t>(lineA.size() + lineB.size()), table.list_long_time_maps(&lines));
    EXPECT_EQ((std::vector<std::string>{lineA, lineB}), lines);
}

TEST_F(MapTableTest, ListedNamesCannotBreakTheReplyLine) {
    startTable();
    const AddMapResult map = addLongTime(putFile("evil\r\n200 x.txt", 10), 1);
    ASSERT_GE(map.slot, 0);
    std::string line;
    ASSERT_GT(table.next_long_time_map(0, &line), 0);
    // CR and LF in the name come out as "?", so a name cannot end the reply line early or start a
    // new one.
    EXPECT_TRUE(line.ends_with("|evil??200 x.txt\r\n")) << line;
}

// --- Expiry ---

TEST_F(MapTableTest, UnusedMapsExpireAfterTheirThreshold) {
    struct Case {
        const char* label;
        int items;
        bool disableDelay;
        int64_t size;
        int ordinaryMaps;
        int wantPass;  // the pass that removes them: threshold + 1
    };
    // With 20 items, maps of files up to at least 2 MiB last 64 passes, and 100 MiB or empty files
    // last 118. At 16 of 20 ordinary maps these drop to 23 and 37, while 15 maps keep the normal
    // values. With disableMapDelay they become 43 and 76.
    const Case kCases[] = {
        {"1 MiB file", 20, false, 1048576, 1, 65},
        {"2 MiB file is still small", 20, false, 2097152, 1, 65},
        {"100 MiB file", 20, false, 104857600, 1, 119},
        {"empty file uses the big threshold", 20, false, 0, 1, 119},
        {"crowded, small file", 20, false, 1048576, 16, 24},
        {"crowded, big file", 20, false, 104857600, 16, 38},
        {"just not crowded", 20, false, 1048576, 15, 65},
        {"no delay, small file", 20, true, 1048576, 1, 44},
        {"no delay, big file", 20, true, 104857600, 16, 77},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        config.items = c.items;
        config.disableMapDelay = c.disableDelay;
        startTable();
        const std::string file = putFile("f.bin", c.size);
        for (int i = 0; i < c.ordinaryMaps; ++i) {
            ASSERT_GE(addOrdinary(file, ipv4Client(1 + i)).slot, 0);
        }
        FakeSessions none;
        int pass = 0;
        int removed = 0;
        // Passes run until the first one that removes anything, at most 200. All maps are added
        // together, so they are expected to go on that same pass.
        while (pass < 200 && removed == 0) {
            ++pass;
            removed = table.expire_maps(false, none);
        }
        EXPECT_EQ(c.wantPass, pass);
        EXPECT_EQ(c.ordinaryMaps, removed);
        table.stop();
    }
}

TEST_F(MapTableTest, ServingSessionKeepsItsMapFromAging) {
    startTable();
    const AddMapResult map = addOrdinary(putFile("a.txt", 10), kOwner);
    MapLookup l = lookup(map, 77, kOwner);
    // sessionSlot 7 in the lookup ties the map to that session. While FakeSessions reports slot 7
    // serving this key, 150 passes remove nothing, and the last question names slot 7 and the
    // map's key.
    l.sessionSlot = 7;
    ASSERT_TRUE(find(l));
    FakeSessions sessions;
    sessions.servingSlot = 7;
    sessions.servingKey = map.key;
    EXPECT_EQ(0, passesUntilRemoval(150, sessions));
    ASSERT_FALSE(sessions.asked.empty());
    EXPECT_EQ(7, sessions.asked.back().sessionSlot);
    EXPECT_EQ(map.key, sessions.asked.back().key);
    sessions.servingSlot = -1;  // the download ended: aging starts from zero
    // The 65 counts from this point, not from the add.
    EXPECT_EQ(65, passesUntilRemoval(150, sessions));
}

TEST_F(MapTableTest, ExpiredMapIsReattachedToASessionStillServingIt) {
    startTable();
    const AddMapResult map = addOrdinary(putFile("a.txt", 10), kOwner);
    FakeSessions sessions;
    // FakeSessions offers session 4 for this slot and key, so a pass that would expire the map
    // keeps it. The map then stays as long as session 4 serves the key.
    sessions.reattachMapSlot = map.slot;
    sessions.reattachKey = map.key;
    sessions.reattachSession = 4;
    EXPECT_EQ(0, passesUntilRemoval(100, sessions));
    // Now attached to session 4: as long as it serves the key, the map stays.
    sessions.reattachSession = -1;
    sessions.servingSlot = 4;
    sessions.servingKey = map.key;
    EXPECT_EQ(0, passesUntilRemoval(100, sessions));
    EXPECT_TRUE(find(lookup(map, 77, kOwner)));
}

TEST_F(MapTableTest, TouchRestartsTheIdleCount) {
    startTable();
    const AddMapResult map = addOrdinary(putFile("a.txt", 10), kOwner);
    FakeSessions none;
    // 60 passes stay below the 65 that remove an unused map.
    EXPECT_EQ(0, passesUntilRemoval(60, none));
    // After the touch the full 65 passes are needed again. The -1 and capacity calls must change
    // nothing.
    table.touch_map(map.slot);
    table.touch_map(-1);  // out of range: ignored
    table.touch_map(table.capacity());
    EXPECT_EQ(65, passesUntilRemoval(100, none));
}

TEST_F(MapTableTest, YoungLongTimeMapsDoNotAge) {
    // The test expects a fresh long-time map to outlive 150 passes whether the long-time setting
    // is 0, 1000 or 100000 seconds.
    for (const int64_t seconds : {int64_t{0}, int64_t{1000}, int64_t{100000}}) {
        SCOPED_TRACE(seconds);
        config.longTimeSeconds = seconds;
        startTable();
        ASSERT_GE(addLongTime(putFile("a.txt", 10)).slot, 0);
        FakeSessions none;
        EXPECT_EQ(0, passesUntilRemoval(150, none));
        EXPECT_EQ(1, table.long_time_maps_in_use());
        table.stop();
    }
}

TEST_F(MapTableTest, NoActiveMapUntilTheFirstAddAndAfterAnEmptyPass) {
    startTable();
    FakeSessions none;
    EXPECT_TRUE(table.noActiveMap());
    const AddMapResult map = addOrdinary(putFile("a.txt", 10), kOwner);
    EXPECT_FALSE(table.noActiveMap());
    // A pass with true as its first argument and a map present keeps the flag false.
    EXPECT_EQ(0, table.expire_maps(true, none));
    EXPECT_FALSE(table.noActiveMap());
    ASSERT_TRUE(table.remove_map_by_path(at("a.txt")));
    // The flag comes back only after an expiry pass over the emptied table.
    EXPECT_EQ(0, table.expire_maps(false, none));
    EXPECT_TRUE(table.noActiveMap());
}

// Adds, look-ups, expiry passes, counters and removals from several threads at once
// keep the table consistent (and give ThreadSanitizer something to check).
TEST_F(MapTableTest, ConcurrentUseKeepsTheTableConsistent) {
    // 40 items give each client up to 20 maps, and each thread holds at most one at a time, so
    // every add is expected to succeed.
    config.items = 40;
    startTable();
    const std::string file = putFile("a.txt", 10);
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const MapAddress me = ipv4Client(0x0a000000 + t);
            FakeSessions none;
            AddMapRequest r;  // built here: the fixture's text store is not shared
            r.path = file;
            r.root = root;
            r.owner = me;
            r.tag = 77;
            for (int i = 0; i < kRounds; ++i) {
                AddMapResult map;
                // add_map returns the slot or a negative code and fills in the id and key through
                // the pointer.
                map.slot = table.add_map(r, &map);
                if (map.slot >= 0) {
                    MapLookup l;
                    l.id = map.id;
                    l.key = map.key;
                    l.tag = 77;
                    l.ext = "txt";
                    l.client = me;
                    MapServe s;
                    if (table.find_map(l, &s)) {
                        // Each served descriptor is closed here, so 600 lookups do not pile up
                        // open files.
                        closeRaw(s.fd);
                        served.fetch_add(1);
                    }
                    table.touch_map(map.slot);
                    // Removal uses an empty extension and this thread's own address as owner, and
                    // must hit the slot this thread added.
                    EXPECT_EQ(map.slot + 1,
                              table.remove_map_by_url(formatMapLink(map.id, map.key, 77, ""), &me));
                }
                // 60 passes in all stay below the threshold (64): a map whose thread
                // is held up between its add and its removal must not expire.
                if (i % 10 == 0) (void)table.expire_maps(i % 20 == 0, none);
                (void)table.maps_of_client(me);
                (void)table.maps_in_use();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Every round must add, serve and remove its map: 4 threads times 150 rounds.
    EXPECT_EQ(kThreads * kRounds, served.load());
    EXPECT_EQ(0, table.maps_in_use());
}

TEST_F(MapTableTest, StoppedTableRefusesEverything) {
    const std::string file = putFile("a.txt", 10);
    // An add before startTable fails.
    EXPECT_EQ(kMapAddFailed, addOrdinary(file, kOwner).slot);
    startTable();
    const AddMapResult map = addOrdinary(file, kOwner);
    ASSERT_GE(map.slot, 0);
    table.stop();
    FakeSessions none;
    EXPECT_FALSE(find(lookup(map, 77, kOwner)));
    EXPECT_EQ(0, table.expire_maps(false, none));
    // After stop every call refuses or reports empty, and maps_in_use reports 0 even though a map
    // was added.
    EXPECT_EQ(0, table.maps_in_use());
    EXPECT_EQ(0, table.remove_map_by_url(formatMapLink(map.id, map.key, 77, ""), nullptr));
    std::string line;
    EXPECT_EQ(-1, table.next_long_time_map(0, &line));
}

}  // namespace
