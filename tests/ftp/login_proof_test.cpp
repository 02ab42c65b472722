#include "ftp/login_proof.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct KindInfo {
    ProofKind kind;
    const char* label;
    size_t length;
    const char* prefix;  // fixed leading characters, or empty
    int markerAt;        // position of "_" in an MD5 form, or -1
    bool usesServerSalt;
    bool usesNonce;  // and the client salt
};
const KindInfo kKinds[] = {
    {PROOF_MD5_M1, "M1", kMd5ProofChars, "", 1, true, false},
    {PROOF_MD5_M2, "M2", kMd5ProofChars, "", 2, true, false},
    {PROOF_MD5_M3, "M3", kMd5PassProofChars, "5_", -1, false, false},
    {PROOF_MD5_M5, "M5", kMd5ProofChars, "", 1, true, false},
    {PROOF_SHA256, "S", kSha256ProofChars, "=_", -1, false, true},
    {PROOF_SHA512, "X", kSha512ProofChars, "++", -1, false, true},
};

const ProofValues kValues = {0x1234abcdu, 0x0fedcba987654321ull, 0x5555aaaa3333ccccull, 0};

std::string proofOf(ProofKind kind, std::string_view secret, const ProofValues& values) {
    ProofText text;
    EXPECT_TRUE(makeProof(kind, secret, values, &text));
    return std::string(text.view());
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(LoginProof, ProofOfEachFormHasItsShapeAndIsAcceptedInEitherCase) {
    for (const ProofValues& values : {kValues, ProofValues{1, 2, 3, 0x77}, ProofValues{}}) {
        for (const KindInfo& k : kKinds) {
            SCOPED_TRACE(k.label);
            const std::string proof = proofOf(k.kind, "s3cret pass", values);
            ASSERT_EQ(k.length, proof.size());
            EXPECT_TRUE(proof.starts_with(k.prefix));
            if (k.markerAt >= 0) {
                EXPECT_EQ('_', proof[k.markerAt]);
            }
            for (size_t i = std::string_view(k.prefix).size(); i < proof.size(); ++i) {
                if (static_cast<int>(i) == k.markerAt) continue;
                EXPECT_TRUE(isxdigit(static_cast<unsigned char>(proof[i])) && !isupper(proof[i]))
                    << "position " << i;
            }
            EXPECT_TRUE(proofMatches(k.kind, "s3cret pass", values, proof));
            EXPECT_TRUE(proofMatches(k.kind, "s3cret pass", values, upper(proof)));
        }
    }
}

TEST(LoginProof, EveryChangedCharacterIsRefused) {
    for (const KindInfo& k : kKinds) {
        SCOPED_TRACE(k.label);
        const std::string proof = proofOf(k.kind, "pw", kValues);
        for (size_t i = 0; i < proof.size(); ++i) {
            std::string changed = proof;
            changed[i] = changed[i] == '0' ? '1' : '0';
            EXPECT_FALSE(proofMatches(k.kind, "pw", kValues, changed)) << "position " << i;
        }
        EXPECT_FALSE(proofMatches(k.kind, "pw", kValues, proof.substr(0, proof.size() - 1)));
        EXPECT_FALSE(proofMatches(k.kind, "pw", kValues, proof + "0"));
        EXPECT_FALSE(proofMatches(k.kind, "pw", kValues, ""));
    }
}

TEST(LoginProof, ProofIsBoundToSecretSessionValuesAndForm) {
    struct Change {
        const char* label;
        const char* secret;
        ProofValues values;
        bool refusedByMd5;  // does the MD5 form see this value?
        bool refusedBySha;
    };
    ProofValues otherSerial = kValues, otherSalt = kValues, otherNonce = kValues,
                withClientSalt = kValues;
    otherSerial.serial += 1;
    otherSalt.serverSalt ^= 0x100;
    otherNonce.nonce ^= 1;
    withClientSalt.clientSalt = 0x99;
    const Change kChanges[] = {
        {"other password", "pw2", kValues, true, true},
        {"password case", "PW", kValues, true, true},
        {"other serial", "pw", otherSerial, true, true},
        {"other server salt", "pw", otherSalt, true, false},
        {"other nonce", "pw", otherNonce, false, true},
        {"client salt added", "pw", withClientSalt, false, true},
    };
    for (const KindInfo& k : kKinds) {
        const std::string proof = proofOf(k.kind, "pw", kValues);
        for (const Change& c : kChanges) {
            SCOPED_TRACE(std::string(k.label) + ": " + c.label);
            // M3 sees neither salt: the serial alone binds it to the session.
            const bool md5 = !k.usesNonce;
            bool refused = md5 ? c.refusedByMd5 : c.refusedBySha;
            if (k.kind == PROOF_MD5_M3 && c.values.serverSalt != kValues.serverSalt)
                refused = false;
            EXPECT_EQ(!refused, proofMatches(k.kind, c.secret, c.values, proof));
        }
        for (const KindInfo& other : kKinds) {
            if (other.kind == k.kind) continue;
            EXPECT_FALSE(proofMatches(other.kind, "pw", kValues, proof))
                << k.label << " taken as " << other.label;
        }
    }
}

TEST(LoginProof, ClientSaltChangesTheShaProofs) {
    ProofValues salted = kValues;
    salted.clientSalt = 0xabcdef;
    for (ProofKind kind : {PROOF_SHA256, PROOF_SHA512}) {
        const std::string proof = proofOf(kind, "pw", salted);
        EXPECT_NE(proofOf(kind, "pw", kValues), proof);
        EXPECT_TRUE(proofMatches(kind, "pw", salted, proof));
        salted.clientSalt += 1;
        EXPECT_FALSE(proofMatches(kind, "pw", salted, proof));
        salted.clientSalt -= 1;
    }
}

TEST(LoginProof, UnusableSecretsMakeNoProof) {
    const std::string tooLong(kProofSecretMaxBytes + 1, 'a');
    const std::string longest(kProofSecretMaxBytes, 'a');
    const std::string withNul("a\0b", 3);
    for (const KindInfo& k : kKinds) {
        SCOPED_TRACE(k.label);
        ProofText text;
        EXPECT_FALSE(makeProof(k.kind, "", kValues, &text));
        EXPECT_FALSE(makeProof(k.kind, tooLong, kValues, &text));
        EXPECT_FALSE(makeProof(k.kind, withNul, kValues, &text));
        EXPECT_TRUE(makeProof(k.kind, longest, kValues, &text));
        EXPECT_TRUE(proofMatches(k.kind, longest, kValues, text.view()));
        // An empty stored password never matches, whatever is offered.
        EXPECT_FALSE(proofMatches(k.kind, "", kValues, text.view()));
    }
}

TEST(PlainPassword, ComparesExactlyOrThroughTheAccountSha256Value) {
    ProofText stored256;
    ASSERT_TRUE(accountSha256Value("Secret1", &stored256));
    const std::string stored256Upper = upper(std::string(stored256.view()));
    struct Case {
        const char* label;
        std::string stored;
        bool sha256;
        const char* received;
        bool match;
    };
    const Case kCases[] = {
        {"same text", "Secret1", false, "Secret1", true},
        {"letter case differs", "Secret1", false, "secret1", false},
        {"prefix only", "Secret1", false, "Secret", false},
        {"one more character", "Secret1", false, "Secret12", false},
        {"empty stored password", "", false, "", false},
        {"value of the password", std::string(stored256.view()), true, "Secret1", true},
        {"value written in upper case", stored256Upper, true, "Secret1", true},
        {"value of another password", std::string(stored256.view()), true, "Secret2", false},
        {"the value itself sent as password", std::string(stored256.view()), true, stored256.text,
         false},
        {"stored value one digit short", std::string(stored256.view()).substr(1), true, "Secret1",
         false},
        {"plain password with the switch on", "Secret1", true, "Secret1", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.match, plainPasswordMatches(c.stored, c.sha256, c.received));
    }
}

TEST(PlainPassword, AccountValueIsLowerCaseSha256ThatDependsOnEveryCharacter) {
    ProofText a, b;
    ASSERT_TRUE(accountSha256Value("password", &a));
    ASSERT_TRUE(accountSha256Value("passwore", &b));
    EXPECT_EQ(kAccountSha256Chars, a.length);
    EXPECT_NE(a.view(), b.view());
    for (char c : a.view()) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(c)) && !isupper(c));
    ProofText secret;
    ASSERT_TRUE(proofSecret("password", true, &secret));
    EXPECT_EQ(a.view(), secret.view());
    ASSERT_TRUE(proofSecret("password", false, &secret));
    EXPECT_EQ("password", secret.view());
    EXPECT_FALSE(accountSha256Value("", &a));
}

TEST(EnhancedProof, RoundTripsThroughItsTextAndIsBoundToEveryInput) {
    ProofText text;
    ASSERT_TRUE(makeEnhancedProof("pw", 77, 1700000000, 0xC0DE, &text));
    ASSERT_EQ(kEnhancedProofChars, text.length);
    uint64_t halves[2];
    ASSERT_TRUE(parseEnhancedProof(text.view(), halves));
    EXPECT_TRUE(enhancedProofMatches("pw", 77, 1700000000, 0xC0DE, halves));
    ASSERT_TRUE(parseEnhancedProof(upper(std::string(text.view())), halves));
    EXPECT_TRUE(enhancedProofMatches("pw", 77, 1700000000, 0xC0DE, halves));

    EXPECT_FALSE(enhancedProofMatches("pw2", 77, 1700000000, 0xC0DE, halves));
    EXPECT_FALSE(enhancedProofMatches("pw", 78, 1700000000, 0xC0DE, halves));
    EXPECT_FALSE(enhancedProofMatches("pw", 77, 1700000001, 0xC0DE, halves));
    EXPECT_FALSE(enhancedProofMatches("pw", 77, 1700000000, 0xC0DF, halves));
    for (int half = 0; half < 2; ++half) {
        uint64_t changed[2] = {halves[0], halves[1]};
        changed[half] ^= 1;
        EXPECT_FALSE(enhancedProofMatches("pw", 77, 1700000000, 0xC0DE, changed)) << half;
    }
}

TEST(EnhancedProof, ParseTakesExactlyThirtyTwoHexDigits) {
    struct Case {
        const char* label;
        const char* text;
        bool ok;
    };
    const Case kCases[] = {
        {"32 digits", "0123456789abcdefFEDCBA9876543210", true},
        {"31 digits", "0123456789abcdefFEDCBA987654321", false},
        {"33 digits", "0123456789abcdefFEDCBA98765432100", false},
        {"letter outside hex", "0123456789abcdefFEDCBA987654321g", false},
        {"sign in the second half", "0123456789abcdef-EDCBA9876543210", false},
        {"blank inside", "0123456789abcde FEDCBA9876543210", false},
        {"empty", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        uint64_t halves[2] = {0, 0};
        EXPECT_EQ(c.ok, parseEnhancedProof(c.text, halves));
        if (c.ok) {
            EXPECT_EQ(0x0123456789abcdefull, halves[0]);
            EXPECT_EQ(0xfedcba9876543210ull, halves[1]);
        }
    }
}

TEST(LoginKey, SameKeyWhetherTheAccountStoresThePasswordOrItsValue) {
    ProofText value, fromPlain, fromValue, otherNonce, otherSerial;
    ASSERT_TRUE(accountSha256Value("pw", &value));
    ASSERT_TRUE(makeLoginKey("pw", false, 0x1111, 9, &fromPlain));
    ASSERT_TRUE(makeLoginKey(value.view(), true, 0x1111, 9, &fromValue));
    EXPECT_EQ(kLoginKeyChars, fromPlain.length);
    EXPECT_EQ(fromPlain.view(), fromValue.view());
    ASSERT_TRUE(makeLoginKey(upper(std::string(value.view())), true, 0x1111, 9, &fromValue));
    EXPECT_EQ(fromPlain.view(), fromValue.view());

    ASSERT_TRUE(makeLoginKey("pw", false, 0x1112, 9, &otherNonce));
    ASSERT_TRUE(makeLoginKey("pw", false, 0x1111, 10, &otherSerial));
    EXPECT_NE(fromPlain.view(), otherNonce.view());
    EXPECT_NE(fromPlain.view(), otherSerial.view());
    // A short stored text with the switch on is a password, not a value.
    ASSERT_TRUE(makeLoginKey("pw", true, 0x1111, 9, &fromValue));
    EXPECT_EQ(fromPlain.view(), fromValue.view());
}

TEST(SignAnswer, DependsOnEveryInput) {
    uint32_t base = 0;
    ASSERT_TRUE(signAnswer(0x1234567890ull, 0x55, 0x777, 0x31, &base));
    struct Case {
        const char* label;
        uint64_t a;
        uint32_t b;
        uint64_t codeSign;
        uint32_t salt;
    };
    const Case kCases[] = {
        {"a", 0x1234567891ull, 0x55, 0x777, 0x31},
        {"b", 0x1234567890ull, 0x56, 0x777, 0x31},
        {"Code_Sign", 0x1234567890ull, 0x55, 0x778, 0x31},
        {"salt", 0x1234567890ull, 0x55, 0x777, 0x32},
    };
    for (const Case& c : kCases) {
        uint32_t answer = 0;
        ASSERT_TRUE(signAnswer(c.a, c.b, c.codeSign, c.salt, &answer));
        EXPECT_NE(base, answer) << c.label;
    }
    uint32_t again = 0;
    ASSERT_TRUE(signAnswer(0x1234567890ull, 0x55, 0x777, 0x31, &again));
    EXPECT_EQ(base, again);
}

}  // namespace
