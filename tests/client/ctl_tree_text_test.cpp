/*
 * Checks the text helpers of the tree transfers. They read the data port from 227 and 229 replies,
 * read one short listing line into a TreeEntry, take a digest from a 200 reply, join remote paths,
 * and write progress and summary lines from TreeCounts.
 */
#include "client/ctl_tree_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CtlTreeText, ReadsThePortOfPassiveReplies) {
    struct Case {
        const char* reply;
        bool epsv;
        bool ok;
        uint16_t port;
    };
    // A 227 port is the last two numbers, taken as high and low byte: 195 * 256 + 80 = 50000 and 0
    // * 256 + 21 = 21. The reply needs exactly six parts, each from 0 to 255, and a port that is
    // not zero. A 229 reply must start with 229 and needs its closing |.
    const Case kCases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80)\r\n", false, true, 50000},
        {"227 Entering Passive Mode (127,0,0,1,0,21).\r\n", false, true, 21},
        {"227 (127,0,0,1,256,1)\r\n", false, false, 0},     // a part above 255
        {"227 (127,0,0,1,195)\r\n", false, false, 0},       // five parts
        {"227 (127,0,0,1,195,80,1)\r\n", false, false, 0},  // seven parts
        {"227 (127,0,0,1,0,0)\r\n", false, false, 0},       // port 0
        {"425 Can't open data connection\r\n", false, false, 0},
        {"229 Entering Extended Passive Mode (|||50001|)\r\n", true, true, 50001},
        {"229 (|||0|)\r\n", true, false, 0},
        {"229 (|||65536|)\r\n", true, false, 0},
        {"229 (|2||50001|)\r\n", true, true, 50001},  // the family named, as ours does
        {"229 (|||50001)\r\n", true, false, 0},
        {"227 (|||50001|)\r\n", true, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reply);
        uint16_t port = 0;
        // epsv picks which parser reads the reply, so the same table tests both.
        const bool ok = c.epsv ? parseEpsvPort(c.reply, &port) : parsePasvPort(c.reply, &port);
        EXPECT_EQ(c.ok, ok);
        if (c.ok) {
            EXPECT_EQ(c.port, port);
        }
    }
}

TEST(CtlTreeText, ReadsSimpleListingLines) {
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        bool isDirectory;
        int64_t size;
    };
    // Sizes are hex, so 12a05f200 is 5000000000, past 32 bits. The name keeps leading blanks and
    // UTF-8 bytes. The parser refuses . and .., names with a slash, kinds other than 0 and 1, bad
    // sizes, missing fields and long-form listing lines.
    const Case kCases[] = {
        {"12a05f200 1 6553f100 |big file.bin\r\n", true, "big file.bin", false, 5000000000LL},
        {"0 0 0 |sub dir\r\n", true, "sub dir", true, 0},
        {"0 1 0 |\xc3\xa9t\xc3\xa9.txt\r\n", true, "\xc3\xa9t\xc3\xa9.txt", false, 0},
        {"3 1 0 | leading blank\r\n", true, " leading blank", false, 3},
        {"0 0 0 |..\r\n", false, "", false, 0},
        {"0 0 0 |.\r\n", false, "", false, 0},
        {"1 1 0 |a/b\r\n", false, "", false, 0},  // the joint transfer could not take it
        {"1 2 0 |a\r\n", false, "", false, 0},    // neither file nor folder
        {"x1 1 0 |a\r\n", false, "", false, 0},
        {"1 1 |a\r\n", false, "", false, 0},
        {"-rw-rw-rw- 1 user group 3 May 10 2000 a\r\n", false, "", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        TreeEntry entry;
        EXPECT_EQ(c.ok, parseSimpleListLine(c.line, &entry));
        if (!c.ok) continue;
        EXPECT_EQ(c.name, entry.name);
        EXPECT_EQ(c.isDirectory, entry.isDirectory);
        EXPECT_EQ(c.size, entry.sizeBytes);
    }
}

TEST(CtlTreeText, ReadsOnlyAWholeDigest) {
    const std::string hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string digest;
    // Only a 200 reply with exactly 64 lowercase hex digits gives a digest. One digit short, an
    // upper-case digit or another reply code fails.
    EXPECT_TRUE(parseDigestReply("200 " + hex + "\r\n", &digest));
    EXPECT_EQ(hex, digest);
    EXPECT_FALSE(parseDigestReply("200 " + hex.substr(1) + "\r\n", &digest));
    EXPECT_FALSE(parseDigestReply("500 Hash failed\r\n", &digest));
    std::string upper = hex;
    upper[0] = 'E';
    EXPECT_FALSE(parseDigestReply("200 " + upper + "\r\n", &digest));
    EXPECT_FALSE(parseDigestReply("505 " + hex + "\r\n", &digest));
}

TEST(CtlTreeText, JoinsRemotePathsAndFormatsCounts) {
    EXPECT_EQ("/c", joinRemotePath("/", "c"));
    EXPECT_EQ("/a/b/c d", joinRemotePath("/a/b", "c d"));
    // A trailing slash on the parent is not doubled.
    EXPECT_EQ("/a/c", joinRemotePath("/a/", "c"));
    TreeCounts counts;
    counts.files = 3;
    counts.bytes = 5000000;
    counts.failed = 1;
    // Speed is bytes over elapsed milliseconds in MB of 10^6 bytes: 5000000 bytes in 2000 ms is
    // 2.5 MB/s. Progress leaves out the failed count, while the summary adds it and the seconds
    // with two decimals.
    EXPECT_EQ("3 files, 5000000 bytes, 2.5 MB/s", formatTreeProgress(counts, 2000));
    EXPECT_EQ("get-tree: 3 files, 5000000 bytes, 1 failed, 2.00 s, 2.5 MB/s",
              formatTreeSummary("get-tree", counts, 2000));
    // Zero elapsed time prints 0.0 MB/s.
    EXPECT_EQ("0 files, 0 bytes, 0.0 MB/s", formatTreeProgress(TreeCounts(), 0));
}

}  // namespace
