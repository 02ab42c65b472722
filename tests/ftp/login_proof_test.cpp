/*
 * Checks the login proofs: four MD5 forms (M1, M2, M3, M5) and two SHA forms (S, X), each built by
 * makeProof and checked by proofMatches from a secret and the session's ProofValues. It also
 * covers the plain password compare with the lower-case SHA-256 account value an account may
 * store, the enhanced proof parsed into two 64-bit halves, the login key and signAnswer. The first
 * tests check each form's shape, its letter case, its binding to each input and the refusal of
 * unusable secrets; the tables at the end pin known answers, so the output of every form stays
 * fixed.
 */
#include "ftp/login_proof.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Shape and inputs of one proof form as the tests expect them; usesNonce also marks a form as SHA
// in the binding test.
struct KindInfo {
    ProofKind kind;
    const char* label;
    size_t length;
    const char* prefix;  // fixed leading characters, or empty
    // For M1 and M5 the underscore sits at 1 and for M2 at 2, as the known answers "1_2381…" and
    // "42_7c30…" show.
    int markerAt;        // position of "_" in an MD5 form, or -1
    bool usesServerSalt;
    bool usesNonce;  // and the client salt
};
// M3 and the SHA forms start with fixed two-character prefixes; the other MD5 forms share
// kMd5ProofChars with a hex lead of one or two digits before the underscore.
const KindInfo kKinds[] = {
    {PROOF_MD5_M1, "M1", kMd5ProofChars, "", 1, true, false},
    {PROOF_MD5_M2, "M2", kMd5ProofChars, "", 2, true, false},
    {PROOF_MD5_M3, "M3", kMd5PassProofChars, "5_", -1, false, false},
    {PROOF_MD5_M5, "M5", kMd5ProofChars, "", 1, true, false},
    {PROOF_SHA256, "S", kSha256ProofChars, "=_", -1, false, true},
    {PROOF_SHA512, "X", kSha512ProofChars, "++", -1, false, true},
};

// Serial, server salt, nonce and client salt, in the order the known-answer test also uses; the
// client salt is 0.
const ProofValues kValues = {0x1234abcdu, 0x0fedcba987654321ull, 0x5555aaaa3333ccccull, 0};

// EXPECT_TRUE records a failure without stopping, so a failed makeProof still returns whatever
// text holds.
std::string proofOf(ProofKind kind, std::string_view secret, const ProofValues& values) {
    ProofText text;
    EXPECT_TRUE(makeProof(kind, secret, values, &text));
    return std::string(text.view());
}

std::string upper(std::string text) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(LoginProof, ProofOfEachFormHasItsShapeAndIsAcceptedInEitherCase) {
    // The forms are checked with three value sets, one of them with a client salt of 0x77 and one
    // default-built.
    for (const ProofValues& values : {kValues, ProofValues{1, 2, 3, 0x77}, ProofValues{}}) {
        for (const KindInfo& k : kKinds) {
            SCOPED_TRACE(k.label);
            const std::string proof = proofOf(k.kind, "s3cret pass", values);
            ASSERT_EQ(k.length, proof.size());
            EXPECT_TRUE(proof.starts_with(k.prefix));
            if (k.markerAt >= 0) {
                EXPECT_EQ('_', proof[k.markerAt]);
            }
            // Every character after the prefix except the underscore must be a lower-case hex
            // digit: makeProof writes lower case, while proofMatches also takes upper case.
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
            // Each position, prefix and underscore included, is replaced in turn: a 0 becomes 1
            // and any other character becomes 0.
            changed[i] = changed[i] == '0' ? '1' : '0';
            EXPECT_FALSE(proofMatches(k.kind, "pw", kValues, changed)) << "position " << i;
        }
        // A proof one character short, one character longer, or empty is refused.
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
    // Each copy differs from kValues in one field only, so a refusal comes from that field.
    ProofValues otherSerial = kValues, otherSalt = kValues, otherNonce = kValues,
                withClientSalt = kValues;
    otherSerial.serial += 1;
    otherSalt.serverSalt ^= 0x100;
    otherNonce.nonce ^= 1;
    withClientSalt.clientSalt = 0x99;
    // Password and serial bind every form; the MD5 forms also see the server salt but neither the
    // nonce nor the client salt, and the SHA forms the reverse.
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
            // M3 is exempted only from the server salt row; it still refuses the password, case
            // and serial changes.
            if (k.kind == PROOF_MD5_M3 && c.values.serverSalt != kValues.serverSalt)
                refused = false;
            EXPECT_EQ(!refused, proofMatches(k.kind, c.secret, c.values, proof));
        }
        // A proof made for one form must not pass as any other form, even with the same secret and
        // values.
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
    // The client salt is stepped and then restored, so the second kind starts again from 0xabcdef.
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
    // kProofSecretMaxBytes is inclusive: one byte more is refused.
    const std::string tooLong(kProofSecretMaxBytes + 1, 'a');
    const std::string longest(kProofSecretMaxBytes, 'a');
    // The explicit length keeps the embedded NUL and the byte after it, which every form must
    // refuse.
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
    // The account value is what an account stores when its switch is on; the rows compare received
    // passwords against it.
    ASSERT_TRUE(accountSha256Value("Secret1", &stored256));
    const std::string stored256Upper = upper(std::string(stored256.view()));
    struct Case {
        const char* label;
        std::string stored;
        bool sha256;
        const char* received;
        bool match;
    };
    // Plain text compares exactly and with case. With the switch on, the received password is
    // hashed and compared to the stored value in either case, so sending the value itself or
    // storing a shortened value does not match; an empty stored password matches nothing.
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
    // The value is lower-case hex, like the known account values further down.
    for (char c : a.view()) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(c)) && !isupper(c));
    ProofText secret;
    // proofSecret with the switch on turns the plain text into its account value; with it off the
    // text is used as it is.
    ASSERT_TRUE(proofSecret("password", true, &secret));
    EXPECT_EQ(a.view(), secret.view());
    ASSERT_TRUE(proofSecret("password", false, &secret));
    EXPECT_EQ("password", secret.view());
    // An empty password has no account value.
    EXPECT_FALSE(accountSha256Value("", &a));
}

TEST(EnhancedProof, RoundTripsThroughItsTextAndIsBoundToEveryInput) {
    ProofText text;
    // The inputs are the secret, the serial 77, a connect time and a code value; each of them
    // changes the result below.
    ASSERT_TRUE(makeEnhancedProof("pw", 77, 1700000000, 0xC0DE, &text));
    ASSERT_EQ(kEnhancedProofChars, text.length);
    uint64_t halves[2];
    // The text splits into two 64-bit halves, and the same text in upper case parses to the same
    // halves.
    ASSERT_TRUE(parseEnhancedProof(text.view(), halves));
    EXPECT_TRUE(enhancedProofMatches("pw", 77, 1700000000, 0xC0DE, halves));
    ASSERT_TRUE(parseEnhancedProof(upper(std::string(text.view())), halves));
    EXPECT_TRUE(enhancedProofMatches("pw", 77, 1700000000, 0xC0DE, halves));

    EXPECT_FALSE(enhancedProofMatches("pw2", 77, 1700000000, 0xC0DE, halves));
    EXPECT_FALSE(enhancedProofMatches("pw", 78, 1700000000, 0xC0DE, halves));
    EXPECT_FALSE(enhancedProofMatches("pw", 77, 1700000001, 0xC0DE, halves));
    EXPECT_FALSE(enhancedProofMatches("pw", 77, 1700000000, 0xC0DF, halves));
    // Flipping the lowest bit of either half is refused, so both halves are compared.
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
    // Exactly 32 hex digits are taken, in either case; a minus sign, a blank or a non-hex letter
    // anywhere is refused.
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
            // The first 16 digits become halves[0] and the last 16 halves[1].
            EXPECT_EQ(0x0123456789abcdefull, halves[0]);
            EXPECT_EQ(0xfedcba9876543210ull, halves[1]);
        }
    }
}

TEST(LoginKey, SameKeyWhetherTheAccountStoresThePasswordOrItsValue) {
    ProofText value, fromPlain, fromValue, otherNonce, otherSerial;
    ASSERT_TRUE(accountSha256Value("pw", &value));
    ASSERT_TRUE(makeLoginKey("pw", false, 0x1111, 9, &fromPlain));
    // With the switch on the stored text is read as the account value, so it gives the same key as
    // the plain password.
    ASSERT_TRUE(makeLoginKey(value.view(), true, 0x1111, 9, &fromValue));
    EXPECT_EQ(kLoginKeyChars, fromPlain.length);
    EXPECT_EQ(fromPlain.view(), fromValue.view());
    ASSERT_TRUE(makeLoginKey(upper(std::string(value.view())), true, 0x1111, 9, &fromValue));
    EXPECT_EQ(fromPlain.view(), fromValue.view());

    // Changing either the nonce or the serial gives a different key.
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
    // signAnswer takes a 64-bit value, a 32-bit value, Code_Sign and a salt; each row below
    // changes one of them by one.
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
    // The same inputs again give the same answer, so the result is deterministic.
    uint32_t again = 0;
    ASSERT_TRUE(signAnswer(0x1234567890ull, 0x55, 0x777, 0x31, &again));
    EXPECT_EQ(base, again);
}

// Known answers. The expected texts were derived without this code, by
// tests/support/derive_known_answers.py from the recipe of each proof; every client of
// the dialect computes the same values, so a change that breaks a row breaks them all.
// The secrets cover plain text, UTF-8 bytes with the separators of the recipes, one
// character, and the longest stored password (128 characters).
struct ProofVector {
    // One secret with its session values and the expected text of each of the six forms.
    const char* secret;
    uint32_t serial;
    uint64_t serverSalt, nonce, clientSalt;
    const char* m1;
    const char* m2;
    const char* m3;
    const char* m5;
    const char* s;
    const char* x;
};
// The first row uses the values of kValues and the fourth repeats them with the 128-character
// secret; the second sets serial, server salt and nonce to all ones with a client salt, and the
// third uses small values with a large client salt.
const ProofVector kProofVectors[] = {
    {"s3cret pass", 0x1234abcdu, 0xfedcba987654321ull, 0x5555aaaa3333ccccull, 0x0ull,
     "1_2381d5c65eb2c3a0fc3e5a242c9dce", "42_7c309bcb5dc9503c2a746ea3a32c2",
     "5_b26a12db260b3fe141db29beec871e9f", "8_3ecf651552c4b3a5c8a016eb9dc62e",
     "=_d6bdee87299e48a23edb27d3bfa1207caedf424727ec063ea0aca69a33a42d",
     "++"
     "9f21127d5a325f937a7044d0f007e8abfa2aa36a5de8518ee4f3258948505e50b4264b5ea27fe5b2b33e5c3ed0fee"
     "e53a349875ae8ef109457939432552067"},
    {"p\xc3\xa4ss w\xc3\xb6rd|<>", 0xffffffffu, 0xffffffffffffffffull, 0xffffffffffffffffull,
     0x77ull, "6_92ec639f5497af966654e8b380461c", "33_7dc32683cdabb3b2780f44e41513f",
     "5_2e364965d4ce43d4c1f6d4c20b39d463", "5_05d4568e602b82c51de683daa8f8ef",
     "=_85c357f09a08da84f8d0ae103c34b52c98eef5388b8fca02b4528c7efe1355",
     "++"
     "81d70c0c514f948435fdfdaeefcfe3329ba81b20aaa29c2222d2615448ddf3a72412d52eddc5015952c37e79fee92"
     "8f7bc6e369bf8e1e8c77d0f6b856816a2"},
    {"x", 0x9u, 0x2710ull, 0xffull, 0x8000000000000001ull, "9_33f6359ce625c7de4f267911ab91b5",
     "3e_4c2251049f98f3dd51609426e41b5", "5_0fbae7094022edb03f3021e1a6d02242",
     "1_84b2a1ee2aba3ab97f5ba42985e923",
     "=_d5eaf5b7e3f5830a02f557a62b6a898df916226bfbb0094adf22670bac9141",
     "++"
     "3c9cdd502d31ce8a690307820dfa19ce3a564bc08baf09cd3ad6163388af3a5f312bec30fd458417803166c7bc945"
     "fa38e58a02153264dab8f2b6aa6aa74cb"},
    {"!\"#$%&'()*+,-./"
     "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~~~~~~~~~~~~~~"
     "~~~~~~~~~~~~~~~~~~~~~",
     0x1234abcdu, 0xfedcba987654321ull, 0x5555aaaa3333ccccull, 0x0ull,
     "2_d7adddb4021606a01a47fe61a9c249", "92_82b196dc13e1a505293eeed682091",
     "5_2ef4d96e2d1614a5b4ed8dec42416126", "f_197bfccb64d7d73f3794d02f1e65c2",
     "=_8ee2db9d7167566e0666162907e444c05c815578e8b76331a4875b4273898b",
     "++"
     "74b4ed3ffe54bca5c0f1ceaf0bf30e4ed9f209314d69cacf164e720e4b9ce7dad9dee777f322b9bbae532a497fb73"
     "343b79310deeda283c332704aefd48fa5"},
};

TEST(LoginProof, EveryFormGivesItsKnownAnswer) {
    for (const ProofVector& v : kProofVectors) {
        // The trace names a secret by its length and the serial in hex, since the secrets include
        // UTF-8 bytes and long runs of symbols.
        SCOPED_TRACE(testing::Message() << "secret of " << strlen(v.secret) << " bytes, serial "
                                        << std::hex << v.serial);
        const ProofValues values = {v.serial, v.serverSalt, v.nonce, v.clientSalt};
        const std::pair<ProofKind, const char*> kWant[] = {
            {PROOF_MD5_M1, v.m1}, {PROOF_MD5_M2, v.m2}, {PROOF_MD5_M3, v.m3},
            {PROOF_MD5_M5, v.m5}, {PROOF_SHA256, v.s},  {PROOF_SHA512, v.x},
        };
        // Each form must give its known text and also accept that text back.
        for (const auto& [kind, want] : kWant) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(want, proofOf(kind, v.secret, values));
            EXPECT_TRUE(proofMatches(kind, v.secret, values, want));
        }
    }
}

TEST(PlainPassword, AccountValuesAreTheKnownOnes) {
    struct Case {
        const char* password;
        const char* value;
    };
    // Each row is the lower-case SHA-256 account value of a secret from kProofVectors, and
    // plainPasswordMatches must accept that password against it.
    const Case kCases[] = {
        {"s3cret pass", "e19cc80f0066940ee56152f79e86e2d6c79132acff207647f98864c4d45617f9"},
        {"p\xc3\xa4ss w\xc3\xb6rd|<>",
         "49f04496cbd824c47dd7613e0dd89e24adaeadeea6e20e455cdc2f74cc3331bd"},
        {"x", "f8488ce405bff7da22aef258514d83678d5d1f3fbeaf06f15b81ea5728ab6a17"},
        {"!\"#$%&'()*+,-./"
         "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~~~~~~~~~~"
         "~~~~~~~~~~~~~~~~~~~~~~~~~",
         "8b117c6c300e97af71b55be937e9dae1ed9f9ebed71aed0648ff3a00b1773cc2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << strlen(c.password) << " bytes");
        ProofText value;
        ASSERT_TRUE(accountSha256Value(c.password, &value));
        EXPECT_EQ(c.value, value.view());
        EXPECT_TRUE(plainPasswordMatches(c.value, true, c.password));
    }
}

TEST(EnhancedProof, KnownAnswers) {
    struct Case {
        const char* secret;
        uint32_t serial;
        uint64_t connectTime, codeServer;
        const char* want;
    };
    // The first row uses a code value of 0; the second uses all-ones serial and connect time with
    // a nonzero code value.
    const Case kCases[] = {
        {"s3cret pass", 0x1234abcdu, 0x6553f100ull, 0x0ull, "520b937dfd7ceb00a61afd8fce2cf2c4"},
        {"p\xc3\xa4ss w\xc3\xb6rd|<>", 0xffffffffu, 0xffffffffffffffffull, 0xabcdef0123456789ull,
         "c3915ab018cf00f4a64e5819a8fdd9fd"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.want);
        ProofText proof;
        ASSERT_TRUE(makeEnhancedProof(c.secret, c.serial, c.connectTime, c.codeServer, &proof));
        EXPECT_EQ(c.want, proof.view());
        uint64_t halves[2];
        ASSERT_TRUE(parseEnhancedProof(c.want, halves));
        EXPECT_TRUE(enhancedProofMatches(c.secret, c.serial, c.connectTime, c.codeServer, halves));
    }
}

// The same key from the password, from its account value, and from that value written
// in upper case.
TEST(LoginKey, KnownAnswers) {
    struct Case {
        const char* stored;
        bool accountSha256;
        uint64_t nonce;
        uint32_t serial;
        const char* want;
    };
    // The third row's stored text is the account value of "s3cret pass" from
    // AccountValuesAreTheKnownOnes written in upper case, so all three rows expect one key.
    const Case kCases[] = {
        {"s3cret pass", false, 0x5555aaaa3333ccccull, 0x1234abcdu,
         "a894a635577b987d5a2288fd1bc616edafc4"},
        {"s3cret pass", true, 0x5555aaaa3333ccccull, 0x1234abcdu,
         "a894a635577b987d5a2288fd1bc616edafc4"},
        {"E19CC80F0066940EE56152F79E86E2D6C79132ACFF207647F98864C4D45617F9", true,
         0x5555aaaa3333ccccull, 0x1234abcdu, "a894a635577b987d5a2288fd1bc616edafc4"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stored);
        ProofText key;
        ASSERT_TRUE(makeLoginKey(c.stored, c.accountSha256, c.nonce, c.serial, &key));
        EXPECT_EQ(c.want, key.view());
    }
}

TEST(SignAnswer, KnownAnswers) {
    struct Case {
        uint64_t a;
        uint32_t b;
        uint64_t codeSign;
        uint32_t salt;
        uint32_t want;
    };
    // One row takes the smallest nonzero first and second values with zero Code_Sign and salt; the
    // other takes all-ones first and second values with nonzero Code_Sign and salt.
    const Case kCases[] = {
        {0x1ull, 0x1u, 0x0ull, 0x0u, 0xca139ae6u},
        {0xffffffffffffffffull, 0xffffffffu, 0x1122334455667788ull, 0x9abcdef0u, 0x05f6fdfdu},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b);
        uint32_t answer = 0;
        ASSERT_TRUE(signAnswer(c.a, c.b, c.codeSign, c.salt, &answer));
        EXPECT_EQ(c.want, answer);
    }
}

}  // namespace
