#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/formats/crypt_known_answers.h"
#include "portable/tests/support/crypt_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"

using crypttest::Bytes;
using crypttest::Narrow;

namespace {

std::string ArrayBytes(const CNerArray<BYTE>& a) {
    return a.IsEmpty() ? std::string()
                       : std::string(reinterpret_cast<const char*>(a.GetData()), a.GetCount());
}

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Sha1Prefix(const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(d), 8);
}

// A version-1 block around any inner record, with a correct CRC: what a writer with other
// ideas, or a tamperer who knows the format, could produce.
std::string CraftedBlock(const std::string& record, const std::string& password, uint16_t version = 1) {
    const std::string salt = "Rw8kepHZ";
    std::string block;
    block += static_cast<char>(version & 0xFF);
    block += static_cast<char>(version >> 8);
    block += std::string("\x0a\x00\x40\x00", 4);
    block += salt;
    block += crypttest::AesCbcEncrypt(crypttest::KeyIv(salt, password, 10), record);
    return block + Le32(NerCrc32(block.data(), static_cast<int>(block.size())));
}

// ---- repeatable AES ----------------------------------------------------------------------------

TEST(CryptRepeatable, KnownBytesOfTheReference) {
    for (const cryptref::BytesCase& c : cryptref::kRepeatableCases) {
        const std::string input(c.input, static_cast<size_t>(c.inputLength));
        SCOPED_TRACE(input);
        CStringA out;
        CStringW sErr;
        ASSERT_TRUE(NerEncryptAesRepeatable(Narrow(input), CStringA(c.password), out, sErr));
        EXPECT_EQ(Bytes(out), std::string(c.output, static_cast<size_t>(c.outputLength)));
        EXPECT_EQ(out.GetLength() % 16, 1);
        CStringA back("old");
        ASSERT_TRUE(NerDecryptAes(out, CStringA(c.password), back, sErr));
        EXPECT_EQ(Bytes(back), input);
    }
}

TEST(CryptRepeatable, WrongPasswordsAndShortInputsFail) {
    CStringA out;
    CStringW sErr;
    ASSERT_TRUE(NerEncryptAesRepeatable(CStringA("Documents"), CStringA("right"), out, sErr));
    for (int i = 0; i < 100; ++i) {
        CStringA wrong;
        wrong.Format("wrong %d", i);
        CStringA plain("kept");
        ASSERT_FALSE(NerDecryptAes(out, wrong, plain, sErr)) << i;
        EXPECT_TRUE(sErr == u"NerDecryptAes: bad decryption password or options");
        EXPECT_TRUE(plain.IsEmpty());
    }
    const char16_t* tooShort =
        u"NerDecryptAes: string to decrypt too short, likely caused by wrong encryption password or options";
    CStringA plain;
    EXPECT_FALSE(NerDecryptAes(CStringA("123456789"), CStringA("right"), plain, sErr));
    EXPECT_TRUE(sErr == tooShort);
    EXPECT_FALSE(NerDecryptAes(CStringA(""), CStringA("right"), plain, sErr));
    EXPECT_TRUE(sErr == tooShort);
    // Ten bytes pass the length test and fail on the padding or the check byte.
    EXPECT_FALSE(NerDecryptAes(CStringA("1234567890"), CStringA("right"), plain, sErr));
    EXPECT_TRUE(sErr == u"NerDecryptAes: bad decryption password or options");
}

TEST(CryptRepeatable, AValidCipherWithAnotherCheckByteFails) {
    // Encrypted under the salt of check byte 0x6C ("abc"), but the plaintext is "abd".
    std::string salt;
    for (int i = 0; i < 8; ++i)
        salt += static_cast<char>(0x6C + 7 * i);
    const std::string cipher = crypttest::AesCbcEncrypt(crypttest::KeyIv(salt, "pw", 1024), "abd") + "\x6C";
    CStringA plain;
    CStringW sErr;
    EXPECT_FALSE(NerDecryptAes(Narrow(cipher), CStringA("pw"), plain, sErr));
    EXPECT_TRUE(sErr == u"NerDecryptAes: bad decryption password or options");
    const std::string right = crypttest::AesCbcEncrypt(crypttest::KeyIv(salt, "pw", 1024), "abc") + "\x6C";
    ASSERT_TRUE(NerDecryptAes(Narrow(right), CStringA("pw"), plain, sErr));
    EXPECT_EQ(Bytes(plain), "abc");
}

// ---- versioned block ---------------------------------------------------------------------------

TEST(CryptBlock, KnownRepeatableBlocksOfTheReference) {
    for (const cryptref::BlockCase& c : cryptref::kBlockCases) {
        const std::string data(c.data, static_cast<size_t>(c.dataLength));
        SCOPED_TRACE(c.standard);
        CStringA text;
        ASSERT_TRUE(NerEncryptBlobText(Narrow(data), CStringA(c.password), true, static_cast<WORD>(c.rounds),
                                       static_cast<WORD>(c.padding), false, text));
        EXPECT_EQ(Bytes(text), c.standard);
        ASSERT_TRUE(NerEncryptBlobText(Narrow(data), CStringA(c.password), true, static_cast<WORD>(c.rounds),
                                       static_cast<WORD>(c.padding), true, text));
        EXPECT_EQ(Bytes(text), c.fileNameSafe);

        CNerArray<BYTE> block;
        ASSERT_TRUE(NerEncryptBlob(data.data(), c.dataLength, CStringA(c.password), true,
                                   static_cast<WORD>(c.rounds), static_cast<WORD>(c.padding), block));
        EXPECT_EQ(ArrayBytes(block), Bytes(NerBase64Decode(CStringA(c.standard))));

        for (const char* form : {c.standard, c.fileNameSafe}) {
            CStringA back("old");
            CStringW sErr;
            ASSERT_TRUE(NerDecryptBlobText(CStringA(form), CStringA(c.password), back, sErr));
            EXPECT_EQ(Bytes(back), data);
        }
    }
}

TEST(CryptBlock, FreshSaltsMakeEveryBlockDifferent) {
    CStringA a, b;
    ASSERT_TRUE(NerEncryptBlobText(CStringA("accounts"), CStringA("pw"), false, 10, 64, true, a));
    ASSERT_TRUE(NerEncryptBlobText(CStringA("accounts"), CStringA("pw"), false, 10, 64, true, b));
    EXPECT_NE(Bytes(a), Bytes(b));
    CStringA again, twice;
    ASSERT_TRUE(NerEncryptBlobText(CStringA("accounts"), CStringA("pw"), true, 10, 64, true, again));
    ASSERT_TRUE(NerEncryptBlobText(CStringA("accounts"), CStringA("pw"), true, 10, 64, true, twice));
    EXPECT_EQ(Bytes(again), Bytes(twice));
    for (const CStringA& text : {a, b}) {
        CStringA back;
        CStringW sErr;
        ASSERT_TRUE(NerDecryptBlobText(text, CStringA("pw"), back, sErr));
        EXPECT_EQ(Bytes(back), "accounts");
    }
}

TEST(CryptBlock, DamagedBlocksFailWithTheirError) {
    CNerArray<BYTE> block;
    ASSERT_TRUE(NerEncryptBlob("folder pw", 9, CStringA("pw"), true, 10, 64, block));
    const std::string good = ArrayBytes(block);
    CNerArray<BYTE> out;
    bool wrong = true;
    CStringW sErr;

    const std::string shortBlock = good.substr(0, 18);
    EXPECT_FALSE(NerDecryptBlob(shortBlock.data(), 18, CStringA("pw"), wrong, out, sErr));
    EXPECT_TRUE(sErr.StartsWith(u"String to decrypt too short: "));
    EXPECT_TRUE(sErr == CStringW(u"String to decrypt too short: ") + NerBytesToPrintable(Narrow(shortBlock)));
    EXPECT_FALSE(NerDecryptBlob(nullptr, 0, CStringA("pw"), wrong, out, sErr));

    for (size_t pos : {size_t{0}, size_t{3}, size_t{10}, size_t{20}, good.size() - 1}) {
        SCOPED_TRACE(pos);
        std::string bad = good;
        bad[pos] = static_cast<char>(bad[pos] ^ 0x10);
        EXPECT_FALSE(
            NerDecryptBlob(bad.data(), static_cast<int>(bad.size()), CStringA("pw"), wrong, out, sErr));
        EXPECT_TRUE(sErr == u"Wrong CRC");
    }

    std::string record = Sha1Prefix("x") + Le32(1) + "x";
    const std::string v2 = CraftedBlock(record, "pw", 2);
    EXPECT_FALSE(NerDecryptBlob(v2.data(), static_cast<int>(v2.size()), CStringA("pw"), wrong, out, sErr));
    EXPECT_TRUE(sErr == u"Unknown data format");
    const std::string v1 = CraftedBlock(record, "pw", 1);
    ASSERT_TRUE(NerDecryptBlob(v1.data(), static_cast<int>(v1.size()), CStringA("pw"), wrong, out, sErr));
    EXPECT_FALSE(wrong);
    EXPECT_EQ(ArrayBytes(out), "x");
}

struct RecordCase {
    const char* what;
    std::string record;
};

TEST(CryptBlock, WrongPasswordsAndForgedRecordsSetTheFlag) {
    CNerArray<BYTE> block;
    ASSERT_TRUE(NerEncryptBlob("folder pw", 9, CStringA("right"), true, 10, 64, block));
    CNerArray<BYTE> out;
    out.Add(1);
    bool wrong = false;
    CStringW sErr;
    ASSERT_TRUE(NerDecryptBlob(block.GetData(), static_cast<int>(block.GetCount()), CStringA("wrong"), wrong,
                               out, sErr));
    EXPECT_TRUE(wrong);
    EXPECT_EQ(out.GetCount(), 0u);

    // Records with a correct CRC around them, which a reader must not trust.
    const RecordCase cases[] = {
        {"length beyond the record", Sha1Prefix("abc") + Le32(4) + "abc"},
        {"length near 4 GB", Sha1Prefix("abc") + Le32(0xFFFFFFF8u) + "abc"},
        {"digest of other data", Sha1Prefix("abd") + Le32(3) + "abc"},
        {"shorter than its header", std::string("short")},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string forged = CraftedBlock(c.record, "pw");
        out.Add(1);
        wrong = false;
        ASSERT_TRUE(
            NerDecryptBlob(forged.data(), static_cast<int>(forged.size()), CStringA("pw"), wrong, out, sErr));
        EXPECT_TRUE(wrong);
        EXPECT_EQ(out.GetCount(), 0u);
    }
}

TEST(CryptBlock, TheTextFormFailsOnAWrongPassword) {
    CStringA text;
    ASSERT_TRUE(NerEncryptBlobText(CStringA("folder pw"), CStringA("right"), true, 10, 64, true, text));
    CStringA out("as it was");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerDecryptBlobText(text, CStringA("wrong"), out, eErr, sErr));
    EXPECT_TRUE(sErr == u"wrong decryption password");
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(Bytes(out), "as it was");
    EXPECT_FALSE(NerDecryptAesText(text, CStringA("wrong"), out, sErr));

    EXPECT_FALSE(NerDecryptBlobText(CStringA("AAAA"), CStringA("right"), out, sErr));
    EXPECT_TRUE(sErr.StartsWith(u"String to decrypt too short: "));
    {
        colltest::ReportCatcher quiet;
        colltest::FailAllocations fail;
        EXPECT_FALSE(NerDecryptBlobText(text, CStringA("right"), out, eErr, sErr));
    }
    EXPECT_TRUE(sErr == u"Bad base54 data for decryption");
    EXPECT_EQ(Bytes(out), "as it was");
}

} // namespace
