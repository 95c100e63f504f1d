/*
 * Checks how secrets are sealed into Base64 text and opened again, for the user scope and the
 * machine scope, and how locally saved values are told apart from plain ones. Each test makes a
 * PlatformRoot first and asks it for the key file paths; sealing creates the key file when it is
 * needed. Results are judged by return value, error number and message, and by what a failed call
 * leaves in its output. That last point differs between the functions: NerUnprotectData keeps the
 * old value, while NerDecryptLocalSaved empties it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "portable/tests/support/crypt_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "platform/protect.h"

using crypttest::Bytes;
using crypttest::Narrow;

namespace {

TEST(CryptProtect, RoundTripsInBothScopesAsStandardBase64) {
    crypttest::PlatformRoot root;
    // Ten characters, but 14 bytes in UTF-8, since the two umlauts take two bytes each and the
    // euro sign three. A size taken from the character count would therefore show up below.
    const CStringW secret(u"p\u00e4ssw\u00f6rd \u20ac");
    for (bool machine : {false, true}) {
        SCOPED_TRACE(machine);
        CStringA text;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerProtectData(secret, machine, text, eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
        EXPECT_EQ(Bytes(text).find_first_of("-_"), std::string::npos);
        // The UTF-8 text and its zero are what is sealed.
        const CStringA blob = NerBase64Decode(text);
        // For this secret the sealed content is 14 + 1 = 15 bytes, and the blob is longer than
        // that by exactly kNerProtectOverhead.
        EXPECT_EQ(static_cast<size_t>(blob.GetLength()),
                  static_cast<size_t>(NerWideToUtf8(secret).GetLength()) + 1 + kNerProtectOverhead);
        // The second byte of the blob records the scope, so opening needs no machine argument.
        EXPECT_EQ(static_cast<unsigned char>(blob[1]), machine ? 2 : 1);

        CStringW plain;
        ASSERT_TRUE(NerUnprotectData(text, plain, eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
        EXPECT_TRUE(plain == secret);
        CStringA utf8;
        // The zero sealed with the text must not come back as part of the result: the narrow form
        // returns the UTF-8 bytes alone.
        ASSERT_TRUE(NerUnprotectData(text, utf8, eErr, sErr));
        EXPECT_EQ(Bytes(utf8), Bytes(NerWideToUtf8(secret)));

        CStringA narrow;
        ASSERT_TRUE(NerProtectData(CStringA("narrow"), machine, narrow, eErr, sErr));
        ASSERT_TRUE(NerUnprotectData(narrow, utf8, eErr, sErr));
        EXPECT_EQ(Bytes(utf8), "narrow");
    }
    EXPECT_TRUE(std::filesystem::exists(root.UserKey()));
    EXPECT_TRUE(std::filesystem::exists(root.MachineKey()));
}

TEST(CryptProtect, EmptyStaysEmptyAndBadTextsFail) {
    crypttest::PlatformRoot root;
    CStringA text("old");
    DWORD eErr = 0;
    CStringW sErr;
    // Empty text is a success in both directions and gives empty text, with the old content of the
    // output replaced.
    ASSERT_TRUE(NerProtectData(CStringW(), false, text, eErr, sErr));
    EXPECT_TRUE(text.IsEmpty());
    CStringW plain(u"old");
    ASSERT_TRUE(NerUnprotectData(CStringA(), plain, eErr, sErr));
    EXPECT_TRUE(plain.IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(root.UserKey())) << "nothing to seal needs no key";

    plain = u"kept";
    // None of these characters is a Base64 digit, so decoding yields no bytes. As the text itself
    // was not empty, that counts as an error and not as an empty secret.
    EXPECT_FALSE(NerUnprotectData(CStringA("!!!"), plain, eErr, sErr));
    EXPECT_TRUE(sErr == u"cannot decode base64");
    EXPECT_EQ(eErr, 6u);
    EXPECT_TRUE(plain == u"kept");

    ASSERT_TRUE(NerProtectData(CStringW(u"secret"), false, text, eErr, sErr));
    std::string blob = Bytes(NerBase64Decode(text));
    // Flipping one bit in the middle of the blob must be enough for it to be refused; a damaged
    // secret is never handed out as if it were good.
    blob[blob.size() / 2] = static_cast<char>(blob[blob.size() / 2] ^ 1);
    EXPECT_FALSE(NerUnprotectData(NerBase64Encode(Narrow(blob)), plain, eErr, sErr));
    EXPECT_TRUE(sErr.StartsWith(u"cannot unprotect data: it is damaged")) << testutil::A(NerWideToUtf8(sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_TRUE(plain == u"kept");
}

TEST(CryptProtect, TheSecretLivesInTheKeyFileAlone) {
    crypttest::PlatformRoot root;
    CStringA text;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerProtectData(CStringW(u"secret"), false, text, eErr, sErr));
    // Another key, as on another account or computer: the text no longer opens.
    std::filesystem::remove(root.UserKey());
    CStringA other;
    // With its key file gone, sealing makes a new key at the same path. The first text was sealed
    // under the old key, so it stays closed although a valid key is present.
    ASSERT_TRUE(NerProtectData(CStringW(u"other"), false, other, eErr, sErr));
    CStringW plain;
    EXPECT_FALSE(NerUnprotectData(text, plain, eErr, sErr));

    // A key open to others is refused rather than used.
    ASSERT_EQ(::chmod(root.UserKey().c_str(), 0644), 0);
    EXPECT_FALSE(NerProtectData(CStringW(u"secret"), false, text, eErr, sErr));
    EXPECT_EQ(eErr, 7u);
    EXPECT_NE(sErr.Find(u"loose permissions"), -1) << testutil::A(NerWideToUtf8(sErr));
    // This text was sealed with the very key now on disk, so the mode of the file is the only
    // reason for the refusal. Opening checks it just as sealing does.
    EXPECT_FALSE(NerUnprotectData(other, plain, eErr, sErr));
    EXPECT_EQ(eErr, 7u);
}

struct LocalSavedCase {
    std::string stored;
    bool ok;
    std::string output;
};

// A stored value counts as sealed only if it begins with "encrd:", in upper or lower case; "encrd"
// without the colon is an ordinary password. The marker with nothing behind it means an empty
// password. Cutting four characters removes one Base64 group, so the shortened text still decodes,
// and it is the opening of the blob that fails.
TEST(CryptProtect, LocalSavedValuesArePlainOrMarked) {
    crypttest::PlatformRoot root;
    CStringA stored;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerEncryptLocalSaved(CStringA("proxy pw"), true, stored, eErr, sErr));
    ASSERT_TRUE(stored.StartsWith("encrd:"));
    // The marker is six characters long, colon included; the rest is the sealed Base64 text.
    const std::string body = Bytes(stored).substr(6);
    const LocalSavedCase cases[] = {
        {"encrd:" + body, true, "proxy pw"},
        {"ENCRD:" + body, true, "proxy pw"},
        {"EnCrD:" + body, true, "proxy pw"},
        {"plain password", true, "plain password"},
        {"encrd", true, "encrd"},
        {"", true, ""},
        {"encrd:", true, ""},
        {"encrd:!!!!", false, ""},
        {"encrd:" + body.substr(0, body.size() - 4), false, ""},
    };
    for (const LocalSavedCase& c : cases) {
        SCOPED_TRACE(c.stored);
        CStringA out("old");
        // Reset for each case, so that a nonzero code at the end was set by this call and not left
        // over from an earlier one.
        eErr = 0;
        EXPECT_EQ(NerDecryptLocalSaved(Narrow(c.stored), out, eErr, sErr), c.ok);
        EXPECT_EQ(Bytes(out), c.output);
        if (!c.ok) {
            EXPECT_TRUE(sErr == u"Cannot decrypt Local-Saved Password");
            EXPECT_NE(eErr, 0u);
        }
    }
    // An empty password is stored as nothing at all, without the marker.
    ASSERT_TRUE(NerEncryptLocalSaved(CStringA(""), false, stored, eErr, sErr));
    EXPECT_TRUE(stored.IsEmpty());
}

} // namespace
