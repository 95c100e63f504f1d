// The copies of a secret that the crypto module makes on the way (the UTF-8 form of a text or a
// password, a decrypted block, the text and its tag) are wiped before their memory goes back,
// and wiping never touches what the caller receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/formats/ner-crypt-internal.h"
#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/crypt_test_util.h"

namespace {

// The bytes of every wipe while it lives.
class WipeRecorder {
public:
    WipeRecorder() {
        Wiped().clear();
        NER::NerSetCryptWipeObserverForTesting([](const void* data, size_t size) {
            Wiped().emplace_back(static_cast<const char*>(data), size);
        });
    }
    ~WipeRecorder() { NER::NerSetCryptWipeObserverForTesting(nullptr); }
    WipeRecorder(const WipeRecorder&) = delete;
    WipeRecorder& operator=(const WipeRecorder&) = delete;

    static std::vector<std::string>& Wiped() {
        static std::vector<std::string> s_wiped;
        return s_wiped;
    }
    // Whether some wiped block held the secret.
    static bool Saw(const std::string& secret) {
        for (const std::string& w : Wiped())
            if (w.find(secret) != std::string::npos)
                return true;
        return false;
    }
};

std::string Text(const CStringW& s) {
    return crypttest::Bytes(NER::NerWideToUtf8(s));
}

TEST(CryptWipe, StringEncryptionWipesItsCopiesOfTheTextAndThePassword) {
    CStringA text;
    CStringW err;
    {
        WipeRecorder wipes;
        ASSERT_TRUE(KrEncryptString(u"Plain-Text-\u00E4-1", u"Pass-Word-\u00F6-1", text, err));
        EXPECT_TRUE(WipeRecorder::Saw("Plain-Text-\xC3\xA4-1"));
        EXPECT_TRUE(WipeRecorder::Saw("Pass-Word-\xC3\xB6-1"));
    }
    {
        WipeRecorder wipes;
        CStringW plain;
        ASSERT_TRUE(KrDecryptString(text, u"Pass-Word-\u00F6-1", plain, err));
        EXPECT_EQ(Text(plain), "Plain-Text-\xC3\xA4-1");
        EXPECT_TRUE(WipeRecorder::Saw("Pass-Word-\xC3\xB6-1"));
        EXPECT_TRUE(WipeRecorder::Saw("Plain-Text-\xC3\xA4-1")); // the UTF-8 form on the way
    }
    {
        // The narrow form hands its block to the caller: that one is not wiped under it.
        WipeRecorder wipes;
        CStringA plain;
        ASSERT_TRUE(KrDecryptString(text, u"Pass-Word-\u00F6-1", plain, err));
        EXPECT_EQ(crypttest::Bytes(plain), "Plain-Text-\xC3\xA4-1");
        EXPECT_TRUE(WipeRecorder::Saw("Pass-Word-\xC3\xB6-1"));
    }
}

TEST(CryptWipe, BlockDecryptionWipesTheDecryptedCopies) {
    CStringA text;
    ASSERT_TRUE(NerEncryptBlobText("Blob-Secret-1", "pw", false, 10, 0, false, text));
    WipeRecorder wipes;
    CStringA plain;
    CStringW err;
    ASSERT_TRUE(NerDecryptBlobText(text, "pw", plain, err)) << testutil::A(NER::NerWideToUtf8(err));
    EXPECT_EQ(crypttest::Bytes(plain), "Blob-Secret-1");
    size_t copies = 0;
    for (const std::string& w : WipeRecorder::Wiped())
        copies += w.find("Blob-Secret-1") != std::string::npos;
    EXPECT_GE(copies, 2u) << "the decrypted record and the block handed on";
}

TEST(CryptWipe, ProtectedDataWipesTheTextsItConverts) {
    crypttest::PlatformRoot root;
    CStringA sealed;
    DWORD eErr = 0;
    CStringW err;
    {
        WipeRecorder wipes;
        ASSERT_TRUE(NerProtectData(CStringW(u"Protected-Secret-1"), false, sealed, eErr, err));
        EXPECT_TRUE(WipeRecorder::Saw("Protected-Secret-1"));
    }
    {
        WipeRecorder wipes;
        CStringW plain;
        ASSERT_TRUE(NerUnprotectData(sealed, plain, eErr, err));
        EXPECT_EQ(Text(plain), "Protected-Secret-1");
        size_t copies = 0;
        for (const std::string& w : WipeRecorder::Wiped())
            copies += w.find("Protected-Secret-1") != std::string::npos;
        EXPECT_GE(copies, 2u) << "the unsealed bytes and their UTF-8 text";
    }
}

TEST(CryptWipe, AFailedDecryptionWipesWhatItDecrypted) {
    CStringA sealed;
    CStringW err;
    ASSERT_TRUE(NerEncryptAesRepeatable("Name-Secret-1", "right", sealed, err));
    WipeRecorder wipes;
    CStringA plain;
    EXPECT_FALSE(NerDecryptAes(sealed, "wrong", plain, err));
    EXPECT_TRUE(plain.IsEmpty());
    // What came out under the wrong key is garbage, but it is gone all the same.
    EXPECT_FALSE(WipeRecorder::Wiped().empty());
    CStringA right;
    ASSERT_TRUE(NerDecryptAes(sealed, "right", right, err));
    EXPECT_EQ(crypttest::Bytes(right), "Name-Secret-1");
}

} // namespace
