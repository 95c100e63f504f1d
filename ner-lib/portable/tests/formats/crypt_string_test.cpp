/*
 * Pins the behaviour of KrEncryptString and KrDecryptString from both sides: known answers and
 * round trips first, then inputs that must be refused. Crafted ciphertexts reach the checks that
 * text from the module's own encryption would pass. Failing calls are judged by three things
 * together: the error text, an output that was filled beforehand and must come back empty, and in
 * some tests the number of reports caught while the call ran.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/formats/crypt_known_answers.h"
#include "portable/tests/support/crypt_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"

using crypttest::Bytes;
using crypttest::Narrow;

namespace {

// The string form of a ciphertext that the module's own encryption would never write: the
// plaintext is taken as it is, tag included.
CStringA CraftedText(const std::string& plainWithTag, const std::string& password) {
    // The key material must match what KrDecryptString derives from the same password. The
    // accepted text at the end of DamagedTextsFailWithTheirOwnError proves that it does; without
    // it, every crafted case could fail for a wrong key instead of a wrong tag.
    const std::string keyIv = crypttest::KeyIv("Rw8kepHZ", password, 10);
    return NerBase64Encode(Narrow(crypttest::AesCbcEncrypt(keyIv, plainWithTag)));
}

TEST(CryptString, KnownTextsOfTheReference) {
    for (const cryptref::StringCase& c : cryptref::kStringCases) {
        SCOPED_TRACE(c.text);
        CStringA text;
        CStringW sErr;
        ASSERT_TRUE(KrEncryptString(CStringW(c.plain), CStringW(c.password), text, sErr));
        EXPECT_EQ(Bytes(text), c.text);

        // Decrypts the reference text, not the one just produced, so an error shared by both
        // directions cannot cancel itself out.
        CStringW plain;
        ASSERT_TRUE(KrDecryptString(CStringA(c.text), CStringW(c.password), plain, sErr));
        EXPECT_TRUE(plain == c.plain);
        CStringA utf8;
        ASSERT_TRUE(KrDecryptString(CStringA(c.text), CStringW(c.password), utf8, sErr));
        EXPECT_EQ(Bytes(utf8), Bytes(NerWideToUtf8(CStringW(c.plain))));
        // Any non-empty text fills at least one block: 24 Base64 characters or more.
        EXPECT_GE(text.GetLength(), 24);
    }
}

TEST(CryptString, EmptyMapsToEmptyAndEqualInputsToEqualTexts) {
    // The old contents show that success on empty input still overwrites the output.
    CStringA text("old");
    CStringW sErr;
    ASSERT_TRUE(KrEncryptString(CStringW(), CStringW(u"pw"), text, sErr));
    EXPECT_TRUE(text.IsEmpty());
    CStringW plain(u"old");
    ASSERT_TRUE(KrDecryptString(CStringA(), CStringW(u"pw"), plain, sErr));
    EXPECT_TRUE(plain.IsEmpty());

    CStringA a, b, c;
    ASSERT_TRUE(KrEncryptString(CStringW(u"same"), CStringW(u"pw"), a, sErr));
    ASSERT_TRUE(KrEncryptString(CStringW(u"same"), CStringW(u"pw"), b, sErr));
    // Only the case of one password letter differs. Equal texts for equal inputs also mean that
    // the encryption adds nothing random, which the reference texts depend on.
    ASSERT_TRUE(KrEncryptString(CStringW(u"same"), CStringW(u"pW"), c, sErr));
    EXPECT_EQ(Bytes(a), Bytes(b));
    EXPECT_NE(Bytes(a), Bytes(c));
}

TEST(CryptString, AWrongPasswordNeverGivesAPlaintext) {
    CStringA text;
    CStringW sErr;
    ASSERT_TRUE(KrEncryptString(CStringW(u"top secret"), CStringW(u"right"), text, sErr));
    // A wrong key usually leaves invalid padding in the last block. Now and then the padding looks
    // valid by chance, and then only the CRC can refuse the result. The passwords are numbered and
    // the encryption is repeatable, so the split between the two is the same on each run.
    int padding = 0;
    int crc = 0;
    for (int i = 0; i < 300; ++i) {
        CStringW wrong;
        wrong.Format(u"wrong %d", i);
        CStringW plain(u"kept");
        // Created anew for each password, so the counts below belong to a single attempt.
        colltest::ReportCatcher reports;
        ASSERT_FALSE(KrDecryptString(text, wrong, plain, sErr)) << i;
        EXPECT_TRUE(plain.IsEmpty());
        if (sErr == u"KrEncryptString: Failed to complete decryption") {
            ++padding;
            EXPECT_EQ(reports.Count(), 1u);
        } else {
            ASSERT_TRUE(sErr == u"KrDecryptString: Bad CRC");
            ++crc;
            EXPECT_EQ(reports.Count(), 0u) << "a CRC mismatch is an expected outcome, not a fault";
        }
    }
    EXPECT_GT(padding, crc);
}

// A text to decrypt and the exact error it must give.
struct BadTextCase {
    CStringA text;
    const char16_t* error;
};

TEST(CryptString, DamagedTextsFailWithTheirOwnError) {
    const std::string key = "pw";
    const BadTextCase cases[] = {
        // 1 to 8 decoded bytes.
        {CStringA("AQ=="), u"KrDecryptString: input too short"},
        {CStringA("AQIDBAUGBwg="), u"KrDecryptString: input too short"},
        // Nine bytes, no whole block.
        {CStringA("AQIDBAUGBwgJ"), u"KrEncryptString: Failed to complete decryption"},
        // The tag is not hex, or not the CRC of the text, or there is no room for a tag.
        {CraftedText("secretXYZ45678", key), u"KrDecryptString: Bad CRC"},
        {CraftedText("secret00000000", key), u"KrDecryptString: Bad CRC"},
        {CraftedText("secret", key), u"KrDecryptString: Bad CRC"},
    };
    for (const BadTextCase& c : cases) {
        SCOPED_TRACE(Bytes(c.text));
        CStringA plain("kept");
        CStringW sErr;
        colltest::ReportCatcher reports;
        EXPECT_FALSE(KrDecryptString(c.text, CStringW(u"pw"), plain, sErr));
        EXPECT_TRUE(sErr == c.error) << testutil::A(NerWideToUtf8(sErr));
        EXPECT_TRUE(plain.IsEmpty());
    }
    // The crafted text with the right tag is accepted: the failures above are the tag's.
    char tag[9];
    // Eight digits with leading zeros, since the tag has a fixed width: a CRC of 0x1a2b would be
    // written 00001a2b. The ninth char holds the terminator.
    std::snprintf(tag, sizeof tag, "%08x", NerCrc32(CStringA("secret")));
    const CStringA good = CraftedText(std::string("secret") + tag, key);
    CStringA plain;
    CStringW sErr;
    ASSERT_TRUE(KrDecryptString(good, CStringW(u"pw"), plain, sErr));
    EXPECT_EQ(Bytes(plain), "secret");
}

TEST(CryptString, TextThatDecodesToNothingIsReported) {
    colltest::ReportCatcher reports;
    CStringA plain;
    CStringW sErr;
    EXPECT_FALSE(KrDecryptString(CStringA("!!!!"), CStringW(u"pw"), plain, sErr));
    EXPECT_TRUE(sErr == u"KrDecryptString: input too short");
    // Stops the test here if nothing was caught, because the next line indexes the first report.
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_TRUE(reports.All()[0].expr == u"cbDest != 0");
}

} // namespace
