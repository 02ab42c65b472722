/*
 * Checks the text the client reads and builds during login: the fields after the bar in the 331
 * reply to the user name, the 220 session announcement, and the two login argument forms. The
 * parse tests pin the field count, how each field is read, and the refusal of anything else.
 */
#include "client/client_login.h"

#include <gtest/gtest.h>

#include <string>

#include "ftp/login_proof.h"

namespace {

// serial, salt, nonce and codeShake are read as hex ("3a99" gives 0x3a99), while "380" and "102"
// come out as the numbers 380 and 102. The seventh field, "1" here and "0" in the backup reply,
// sets accountSha256.
TEST(LoginAnnouncement, ReadsEveryFieldOfBothUserReplies) {
    LoginAnnouncement a;
    ASSERT_TRUE(parseLoginAnnouncement(
        "331 User name ok,need password|3a99 5 0 1f2e3d4c5b6a7988 380 0 1 102 "
        "abcdef0123456789 2b 3\r\n",
        &a));
    EXPECT_EQ(0x3a99u, a.serial);
    EXPECT_EQ(5u, a.slot);
    EXPECT_EQ(0u, a.relay);
    EXPECT_EQ(0x1f2e3d4c5b6a7988ull, a.serverSalt);
    EXPECT_EQ(380, a.version);
    EXPECT_EQ(0, a.backup);
    EXPECT_TRUE(a.accountSha256);
    EXPECT_EQ(102, a.hashMode);
    EXPECT_EQ(0xabcdef0123456789ull, a.nonce);
    EXPECT_EQ(0x2bull, a.codeShake);
    EXPECT_EQ(3u, a.cmdProtect);

    ASSERT_TRUE(parseLoginAnnouncement(
        "331 Backup user name ok,need password|3a9a 0 0 1 380 1 0 0 1 0 0\r\n", &a));
    EXPECT_EQ(1, a.backup);
    EXPECT_FALSE(a.accountSha256);
}

// Acceptance needs code 331, the bar, exactly eleven fields that all parse, and the line end. So
// "1x" fails instead of reading as 1.
TEST(LoginAnnouncement, RefusesWhatIsNotAUserReply) {
    struct Case {
        const char* label;
        const char* reply;
    };
    const Case kCases[] = {
        {"other code", "330 User name ok,need password|1 0 0 1 380 0 0 0 1 0 0\r\n"},
        {"no bar", "331 User name ok,need password 1 0 0 1 380 0 0 0 1 0 0\r\n"},
        {"one field short", "331 User name ok,need password|1 0 0 1 380 0 0 0 1 0\r\n"},
        {"one field more", "331 User name ok,need password|1 0 0 1 380 0 0 0 1 0 0 0\r\n"},
        {"not hexadecimal", "331 User name ok,need password|1 0 0 1x 380 0 0 0 1 0 0\r\n"},
        {"no line end", "331 User name ok,need password|1 0 0 1 380 0 0 0 1 0 0"},
        {"empty", ""},
    };
    for (const Case& c : kCases) {
        LoginAnnouncement a;
        EXPECT_FALSE(parseLoginAnnouncement(c.reply, &a)) << c.label;
    }
}

// The fields follow the code directly, with the version after " |". The refused replies carry
// another code, carry 200, lack the bar, or lack the line end.
TEST(SessionAnnouncement, ReadsTheKeyReplyAndRefusesOthers) {
    SessionAnnouncement s;
    ASSERT_TRUE(parseSessionAnnouncement("220 3a99 6571a2b0 3 1 ffeeddccbbaa0011 2b |380\r\n", &s));
    EXPECT_EQ(220, s.status);
    EXPECT_EQ(0x3a99u, s.serial);
    EXPECT_EQ(0x6571a2b0ull, s.connectTime);
    EXPECT_EQ(3u, s.slot);
    EXPECT_TRUE(s.accountSha256);
    EXPECT_EQ(0xffeeddccbbaa0011ull, s.nonce);
    EXPECT_EQ(0x2bull, s.codeShake);
    EXPECT_EQ(380, s.version);

    for (const char* reply : {"450 Error already login\r\n", "200 3a99 1 3 1 1 2b |380\r\n",
                              "211 3a99 1 3 1 1 2b 380\r\n", "211 3a99 1 3 1 1 2b |380"}) {
        EXPECT_FALSE(parseSessionAnnouncement(reply, &s)) << reply;
    }
}

// For user names of 1, 33, 34 and 64 characters, only blanks separate user and proof, at least one
// of them, and the whole argument is longer than 66 bytes.
TEST(LoginArguments, EnhancedArgumentIsLongEnoughAndHasTwoWords) {
    const std::string proof(kEnhancedProofChars, 'a');
    for (const std::string& user :
         {std::string("a"), std::string(33, 'u'), std::string(34, 'u'), std::string(64, 'u')}) {
        SCOPED_TRACE(user.size());
        const std::string argument = enhancedLoginArgument(user, proof);
        EXPECT_GT(argument.size(), 66u);
        ASSERT_TRUE(argument.starts_with(user));
        ASSERT_TRUE(argument.ends_with(proof));
        const std::string between =
            argument.substr(user.size(), argument.size() - user.size() - proof.size());
        EXPECT_FALSE(between.empty());
        EXPECT_EQ(std::string::npos, between.find_first_not_of(' '));
    }
}

// The nine options appear in order, separated by blanks: the first two in hex, the rest as signed
// decimals, so -1 stays "-1". The bar and the proof follow with no blank between them.
TEST(LoginArguments, PasaArgumentCarriesNineOptionsABarAndTheProof) {
    PasaOptions options;
    options.first = 0xabc;
    options.second = 0x1122334455667788ull;
    options.web = 1;
    options.response = 0;
    options.skip150 = -1;
    EXPECT_EQ("abc 1122334455667788 0 0 1 0 0 0 -1|++proof", pasaArgument(options, "++proof"));
}

}  // namespace
