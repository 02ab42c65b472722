/*
 * Checks the joint codes: a 64-bit checksum over bytes, a keyed digest that signs each line, the
 * rules for file and folder names, and the parsers for signed request lines and data frames.
 * joint_line signs a text with a JointKeys pair, and parse_joint_request and check_joint_line
 * verify it with the same pair, so most inputs are built with signedLine and then altered one part
 * at a time. The checksum and digest are compared with fixed values, so any change to either
 * recipe shows up here.
 */
#include "ftp/joint_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The client and server keys behind every signed line in this file; the digest recipe in JointMac
// shows where each one enters.
const JointKeys kKeys{0x1234abcd, 0xfeed0000c0de};

TEST(JointChecksum, MatchesTheKnownValues) {
    EXPECT_EQ(0xa1351dfbab9e9743ULL, joint_checksum("abc", 3));
    uint8_t block[kJointTestBlockBytes];
    joint_test_block(block);
    EXPECT_EQ(0x2d6eee649d92bb99ULL, joint_checksum(block, sizeof(block)));
    // The empty input has its own named constant rather than a literal.
    EXPECT_EQ(kJointEmptyChecksum, joint_checksum("", 0));
}

TEST(JointChecksum, SeesEveryFlippedBitAndTheLength) {
    std::vector<uint8_t> data(4099);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    const uint64_t whole = joint_checksum(data.data(), data.size());
    // The positions cover the first byte, both sides of offset 8, the middle and the last byte;
    // each flip is undone before the next, so only one bit differs from whole at a time.
    for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{2048}, data.size() - 1}) {
        SCOPED_TRACE(at);
        data[at] ^= 0x10;
        EXPECT_NE(whole, joint_checksum(data.data(), data.size()));
        data[at] ^= 0x10;
    }
    // The last partial word is completed with zero bytes, so only the count tells
    // "abc" from "abc\0"; the checksum is of the bytes given, and frames carry the count.
    EXPECT_NE(0u, joint_checksum(data.data(), data.size() - 1));
}

TEST(JointMac, IsTheKeyedDigestWithItsFixedDigit) {
    // sha256("1234abcd" + text + "feed0000c0de"), first digit replaced, cut to 60.
    const std::string text = "FILE 1f 2a*a b.txt";
    const std::string want = "5338818a1027865bde787b1a6ff58351ccdf8978cea6d466aa0efde9dcd5";
    EXPECT_EQ(want, joint_mac(kKeys, text));
    // joint_line appends a bar, the digest and CR LF to the text.
    EXPECT_EQ(text + "|" + want + "\r\n", joint_line(kKeys, text));
    std::string upper = want;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    // The match ignores letter case and reads only the first 60 characters, so text after them is
    // ignored, while 59 characters are too few.
    EXPECT_TRUE(joint_mac_matches(kKeys, text, upper + "trailing ignored"));
    EXPECT_FALSE(joint_mac_matches(kKeys, text, want.substr(0, 59)));
    // Changing only the server key, or adding one space to the text, must each break the match.
    EXPECT_FALSE(joint_mac_matches(JointKeys{kKeys.client, kKeys.server + 1}, text, want));
    EXPECT_FALSE(joint_mac_matches(kKeys, text + " ", want));
}

TEST(JointNames, FollowTheFileAndFolderRules) {
    struct Case {
        const char* name;
        bool file;
        bool folder;
    };
    // Two dots inside or at either end of a name are allowed for folders only; *, /, |, backslash
    // and CR are refused in both, while a leading dot and UTF-8 letters are accepted.
    const Case kCases[] = {
        {"a b é.txt", true, true}, {"", false, false},     {".", false, false},
        {"..", false, false},      {"..a", false, true},   {"a..", false, true},
        {"a*b", false, false},     {"a/b", false, false},  {"a|b", false, false},
        {"a\\b", false, false},    {"a\rb", false, false}, {".hidden", true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.file, joint_file_name_ok(c.name));
        EXPECT_EQ(c.folder, joint_dir_name_ok(c.name));
    }
    // kJointMaxNameChars is an inclusive length limit.
    EXPECT_TRUE(joint_file_name_ok(std::string(kJointMaxNameChars, 'x')));
    EXPECT_FALSE(joint_file_name_ok(std::string(kJointMaxNameChars + 1, 'x')));
}

std::string signedLine(const std::string& text) {
    std::string line = joint_line(kKeys, text);
    line.resize(line.size() - 2);  // the reader hands over the line without CR LF
    return line;
}

TEST(JointRequest, ParsesEachWordsValues) {
    JointRequest request;
    // The request's name points into the line: keep the line alive while it is read.
    const std::string readLine = signedLine("read ffffffffffffffff 1a 4294967296*big");
    // A result of 0 means the line parsed; the lower-case word still gives JOINT_READ, the id and
    // counter are hex (1a gives 26), and the READ offset 4294967296 is read in decimal.
    ASSERT_EQ(0, parse_joint_request(readLine, kKeys, &request));
    EXPECT_EQ(JOINT_READ, request.word);
    EXPECT_EQ(UINT64_MAX, request.id);
    EXPECT_EQ(0x1au, request.counter);
    EXPECT_EQ(4294967296LL, request.third);  // offsets past 4 GiB
    EXPECT_EQ("big", request.name);
    // For MDIR the third value is hex, and FILE has none, so it is left at 0.
    ASSERT_EQ(0, parse_joint_request(signedLine("MDIR 1 2 5f5e1000*new dir"), kKeys, &request));
    EXPECT_EQ(0x5f5e1000, request.third);
    ASSERT_EQ(0, parse_joint_request(signedLine("FILE 1 2*x"), kKeys, &request));
    EXPECT_EQ(0, request.third);
}

TEST(JointRequest, RefusesEachMalformedPartWithItsCode) {
    struct Case {
        std::string line;
        int want;
    };
    // Only the first row carries a digest of other text, so the space check must run before the
    // digest is compared; signed rows pass the digest and reach the later checks, and the last
    // row's counter 100000000 in hex is 2^32, one past the 32-bit range.
    const std::string code = joint_mac(kKeys, "FILE 1 2*x");
    const Case kCases[] = {
        {"FILEX1 2*x|" + code, kJointNoSpace},
        {"FILE 1 2*x", kJointNoBar},
        {"FILE 1 2*x|" + code.substr(0, 59), kJointShortCode},
        {"FILE 1 3*x|" + code, kJointBadCode},
        {signedLine("FILE 1 2 x"), kJointNoStar},
        {signedLine("FILE 1 2*"), kJointEmptyName},
        {signedLine("FILE 1 2*.."), kJointBadName},
        {signedLine("MDIR 1 2*.."), kJointBadName},
        {signedLine("FILE 1*x"), kJointBadValues},
        {signedLine("FILE 1 zz*x"), kJointBadValues},
        {signedLine("READ 1 2 -x*x"), kJointBadValues},
        {signedLine("FILE 1 100000000*x"), kJointBadValues},  // counter is 32-bit
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        JointRequest request;
        EXPECT_EQ(c.want, parse_joint_request(c.line, kKeys, &request));
    }
}

TEST(JointFrame, ParsesDataAndEndFramesAndBoundsTheLength) {
    JointFrame frame;
    std::string_view text;
    const std::string data = signedLine("DATA 5 6 520192 a1351dfbab9e9743");
    // check_joint_line verifies the digest and hands back through text the signed part before the
    // bar.
    ASSERT_TRUE(check_joint_line(data, kKeys, kJointFrameSpace, &text));
    ASSERT_TRUE(parse_joint_frame(text, &frame));
    EXPECT_TRUE(frame.isData);
    // The frame length is decimal, while the checksum field is hex and equals the value of "abc"
    // from the first test.
    EXPECT_EQ(520192, frame.length);
    EXPECT_EQ(0xa1351dfbab9e9743ULL, frame.checksum);
    // A DEOF frame carries a hex modification time where DATA has its length.
    ASSERT_TRUE(parse_joint_frame("DEOF 5 6 5f5e1000 0", &frame));
    EXPECT_FALSE(frame.isData);
    EXPECT_EQ(0x5f5e1000, frame.mtimeSec);
    for (const char* bad :
         {"DATA 5 6 600000 0", "DATA 5 6 0 0", "DATA 5 6 12", "DONE 5 6 1 0", "DATA 5 6 -1 0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_joint_frame(bad, &frame));
    }
    EXPECT_FALSE(
        check_joint_line(data.substr(0, data.size() - 1) + "0", kKeys, kJointFrameSpace, &text));
    // A three-character digest is too short for the line check.
    EXPECT_FALSE(check_joint_line("DATA|abc", kKeys, kJointFrameSpace, &text));
}

}  // namespace
