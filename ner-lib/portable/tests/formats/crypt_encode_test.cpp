/*
 * Checks the Base64, hex, digest, checksum and GUID helpers against answers written out as
 * literals, so an expected value does not come from the code under test. Inputs are held as
 * std::string, passed through Narrow to become CStringA, and results come back through Bytes for
 * comparison, which keeps zero bytes and high bytes intact on both trips. Most groups run one
 * table through every overload they cover, so that the overloads cannot drift apart. The failure
 * tests also look at the reports raised and at what is left in the output argument. One digest
 * test has to run in a process of its own, because it depends on OpenSSL not having started yet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/crypt_test_util.h"
#include "portable/formats/ner-crypt.h"

using crypttest::Bytes;
using crypttest::Narrow;

namespace {

// The input is a std::string because one case holds two zero bytes, which a plain C string would
// cut to nothing. The two expected texts differ in the digits for 62 and 63 (+ and / against - and
// _) and in the = padding, which the file-name-safe form leaves out.
struct Base64Case {
    std::string bytes;
    const char* standard;
    const char* fileNameSafe;
};

TEST(CryptBase64, KnownAnswersInBothAlphabets) {
    const Base64Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8=", "-_8"},
        {"\xFB\xEF\xBE", "++++", "----"},
        {"\xFF\xFF\xFF", "////", "____"},
        {std::string("\0\0", 2), "AAA=", "AAA"},
    };
    for (const Base64Case& c : cases) {
        SCOPED_TRACE(c.standard);
        const CStringA bytes = Narrow(c.bytes);
        EXPECT_EQ(Bytes(NerBase64Encode(bytes)), c.standard);
        EXPECT_EQ(Bytes(NerBase64Encode(bytes, true)), c.fileNameSafe);
        // The pointer and length form must agree with the string form, including for zero bytes,
        // where only the length says how much there is.
        EXPECT_EQ(Bytes(NerBase64Encode(bytes.GetString(), bytes.GetLength(), false)), c.standard);
        EXPECT_EQ(Bytes(NerBase64Decode(CStringA(c.standard))), c.bytes);
        // The decoder is not told which alphabet to expect, and it must cope with missing padding:
        // "-_8" has to give the same two bytes as "+/8=".
        EXPECT_EQ(Bytes(NerBase64Decode(CStringA(c.fileNameSafe))), c.bytes);
    }
}

TEST(CryptBase64, LongInputsStayOnOneLineAndRoundTrip) {
    std::string all;
    // Since 7 is odd, each run of 256 steps passes through every byte value once; adding i / 256
    // shifts each run by one, so the pattern does not simply repeat.
    for (int i = 0; i < 1000; ++i)
        all += static_cast<char>((i * 7 + i / 256) & 0xFF);
    const CStringA text = NerBase64Encode(Narrow(all));
    // 1000 bytes make 333 full groups and one group for the last byte, so 334 * 4 = 1336
    // characters. A line break anywhere would make the count larger.
    EXPECT_EQ(text.GetLength(), 1336);
    EXPECT_EQ(Bytes(text).find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Bytes(NerBase64Decode(text)), all);
    const CStringA safe = NerBase64Encode(Narrow(all), true);
    // The last group holds a single byte and would carry two = signs, so leaving out the padding
    // gives 1336 - 2 = 1334.
    EXPECT_EQ(safe.GetLength(), 1334);
    EXPECT_EQ(Bytes(safe).find_first_of("+/="), std::string::npos);
    EXPECT_EQ(Bytes(NerBase64Decode(safe)), all);
}

struct DecodeCase {
    std::string text;
    std::string bytes;
};

// Characters outside both alphabets, = included, are passed over wherever they stand, and the two
// alphabets may be mixed in one text. A lone last digit carries only 6 bits and yields no byte, so
// "Z" gives nothing and "Zm9vYmFyZ" gives just "foobar". A zero byte between two groups of four
// digits ends the text: "Zm9v", zero, "YmFy" gives "foo". In the last case the first zero falls
// inside a group and is skipped, while the second follows a finished group and stops the decoding.
TEST(CryptBase64, DecodingSkipsWhatIsNotInEitherAlphabet) {
    const DecodeCase cases[] = {
        {"YWJj", "abc"},
        {"YW Jj\r\n", "abc"},
        {"Zg", "f"},
        {"Z", ""},
        {"", ""},
        {"-_8=", "\xFB\xFF"},
        {"+_8", "\xFB\xFF"},
        {"=Y=W=J=j=", "abc"},
        {"Zm9v!YmFy*", "foobar"},
        {"Zm9vYmFyZ", "foobar"},
        {std::string("Zm9v\0YmFy", 9), "foo"},
        {std::string("Zm\0", 3), "f"},
        // Inside a group a zero byte is only a stray character.
        {std::string("Zm\09v", 5), "foo"},
        {std::string("Zm9vY\0mFy\0Zm9v", 14), "foobar"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Narrow is needed here, as a CStringA built from c_str() would end at the first zero and
        // the embedded-zero cases would test nothing.
        EXPECT_EQ(Bytes(NerBase64Decode(Narrow(c.text))), c.bytes);
    }
}

TEST(CryptBase64, EveryDecodingFormGivesTheSameBytes) {
    const CStringA text("Zm9v YmE=");
    // The old content shows that the result replaces what the string held and is not appended to
    // it.
    CStringA bytes("old");
    ASSERT_TRUE(NerBase64Decode(text, bytes));
    EXPECT_EQ(Bytes(bytes), "fooba");

    BYTE* buffer = nullptr;
    // A length of -1 cannot be a decoded size, so a call that forgot to set it would be noticed.
    int length = -1;
    ASSERT_TRUE(NerBase64Decode(text, buffer, length));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length)), "fooba");
    // The buffer passes to the caller and is released with free, not delete. The pointer dangles
    // after this until the next call stores a new one in it.
    std::free(buffer);
    ASSERT_TRUE(NerBase64Decode(CStringA(""), buffer, length));
    EXPECT_NE(buffer, nullptr) << "an empty result is still a buffer to free";
    EXPECT_EQ(length, 0);
    std::free(buffer);

    CNerArray<BYTE> array;
    ASSERT_TRUE(NerBase64Decode(text, array));
    ASSERT_EQ(array.GetCount(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(array.GetData()), 5), "fooba");
}

// Encoding has no error result: it returns a fixed message in place of Base64 text and raises a
// report. Since that message contains spaces and dashes, it cannot be mistaken for standard
// Base64. Decoding returns false and empties its output, whatever that held before.
TEST(CryptBase64, FailuresAreReportedAndLeaveNoBytes) {
    colltest::ReportCatcher reports;
    EXPECT_EQ(Bytes(NerBase64Encode(nullptr, 3)), "--cannot encode base64--");
    EXPECT_EQ(Bytes(NerBase64Encode("abc", -1)), "--cannot encode base64--");
    EXPECT_EQ(reports.Count(), 2u);
    reports.Clear();

    CNerArray<BYTE> array;
    // One element is put in first, so that the count of 0 below proves the array was cleared by
    // the failed call and was not merely empty from the start.
    array.Add(1);
    {
        // Allocations fail only inside this block; the checks after it need memory again.
        colltest::FailAllocations fail;
        EXPECT_FALSE(NerBase64Decode(CStringA("Zm9vYmFy"), array));
    }
    EXPECT_EQ(array.GetCount(), 0u);
    ASSERT_EQ(reports.Count(), 1u);
    // The report carries the source text of the condition that failed, so rewording that condition
    // in the decoder means changing this string too.
    EXPECT_TRUE(reports.All()[0].expr == u"size_t(cbDest)==data.GetCount()");
    reports.Clear();

    CStringA bytes("old");
    // The input is built before allocations are made to fail, so the failure falls within the
    // decoding and not on the making of its argument. The switch is set back to 0 before anything
    // else is checked.
    const CStringA text("Zm9vYmFy");
    NER::NerStringFailAllocationsForTest(1);
    EXPECT_FALSE(NerBase64Decode(text, bytes));
    NER::NerStringFailAllocationsForTest(0);
    EXPECT_TRUE(bytes.IsEmpty());
}

// Each byte gives two digits, high half first, and keeps its leading zero: 0x0A becomes "0a". A
// null pointer is accepted together with a length of 0.
TEST(CryptHex, LowerCaseDigitsInMemoryOrder) {
    const BYTE bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(Bytes(NerHexEncode(bytes, 2)), "0aff");
    const BYTE all[] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xCD, 0xEF, 0x10};
    EXPECT_EQ(Bytes(NerHexEncode(all, 8)), "00017f80abcdef10");
    EXPECT_EQ(Bytes(NerHexEncode(nullptr, 0)), "");
}

struct DigestCase {
    std::string input;
    const char* hex;
};

// Every input goes through four routes: the string form, the pointer form, the wide form and the
// raw digest put through NerHexEncode. The last input has 80 bytes, more than MD5's 64-byte block,
// so the carrying over of state between blocks is covered as well.
TEST(CryptDigest, Md5KnownAnswers) {
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Bytes(NerMd5Hex(Narrow(c.input))), c.hex);
        EXPECT_EQ(Bytes(NerMd5Hex(c.input.data(), static_cast<int>(c.input.size()))), c.hex);
        const CStringW wide = NerMd5HexW(c.input.data(), static_cast<int>(c.input.size()));
        // Copying the wide text unit by unit into a narrow string loses nothing, because hex
        // digits are all ASCII.
        EXPECT_EQ(std::string(wide.GetString(), wide.GetString() + wide.GetLength()), c.hex);
        NerMd5Digest digest;
        CStringW sErr;
        ASSERT_TRUE(NerMd5(c.input.data(), static_cast<int>(c.input.size()), digest, sErr));
        EXPECT_EQ(Bytes(NerHexEncode(digest.bytes, 16)), c.hex);
    }
    NerMd5Digest digest;
    CStringW sErr;
    // A null pointer with a length above 0 is refused. NerMd5 explains itself in sErr, while the
    // hex form has only an empty string to return.
    EXPECT_FALSE(NerMd5(nullptr, 4, digest, sErr));
    EXPECT_TRUE(sErr == u"cannot compute hash");
    EXPECT_EQ(Bytes(NerMd5Hex(nullptr, 4)), "");
}

// The same answers when the bytes come in pieces of every size, and a failed piece spoils the
// digest until it is started afresh.
TEST(CryptDigest, Md5InPieces) {
    const std::string input =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    // The 80 bytes are cut against the 64-byte block in different ways: 7 leaves a last piece of 3
    // and straddles the block edge, 64 ends the first piece exactly on it, and 100 takes
    // everything in one call. The min keeps the last piece within the input.
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(100)}) {
        CNerMd5Stream md5;
        for (size_t i = 0; i < input.size(); i += piece)
            ASSERT_TRUE(md5.Update(input.data() + i, static_cast<int>(std::min(piece, input.size() - i))));
        NerMd5Digest digest;
        ASSERT_TRUE(md5.Final(digest));
        EXPECT_EQ(Bytes(NerHexEncode(digest.bytes, 16)), "57edf4a22be3c955ac49da2e2107b67a") << piece;
        EXPECT_FALSE(md5.Final(digest)) << "a second Final without Reset";
        md5.Reset();
        // After Reset the stream holds no input, so the digest is that of the empty string and
        // nothing of the 80 bytes remains.
        ASSERT_TRUE(md5.Final(digest));
        EXPECT_EQ(Bytes(NerHexEncode(digest.bytes, 16)), "d41d8cd98f00b204e9800998ecf8427e");
    }
    CNerMd5Stream md5;
    EXPECT_FALSE(md5.Update(nullptr, 4));
    // This piece is valid by itself; it fails because the one before it did. Without that memory
    // Final would return the digest of an input with a gap in it.
    EXPECT_FALSE(md5.Update("a", 1));
    NerMd5Digest digest;
    EXPECT_FALSE(md5.Final(digest));
}

// A stream that is built and never used leaves OpenSSL unstarted: the configuration named after
// it still rules the first digest, here by refusing it.
TEST(CryptDigestFresh, DISABLED_Md5StreamStartsTheLibraryOnFirstUse) {
    CNerMd5Stream unused;
    CNerMd5Stream md5;
    // Neither building a stream nor resetting one may start OpenSSL, so both are done before the
    // configuration is named.
    md5.Reset();
    ASSERT_TRUE(crypttest::NameLateConfiguration());
    EXPECT_FALSE(md5.Update("abc", 3)) << "OpenSSL had started before its configuration was named";
}

// The DISABLED_ prefix keeps the other test out of ordinary runs, where an earlier digest may
// already have started OpenSSL. It is run by its full name in a new process, in which its own
// stream is the first use.
TEST(CryptDigest, Md5StreamStartsTheLibraryOnFirstUse) {
    crypttest::RunInFreshProcess("CryptDigestFresh.DISABLED_Md5StreamStartsTheLibraryOnFirstUse");
}

// The 56-byte input is the telling one: SHA-256 adds at least 9 bytes of padding, and 56 + 9 = 65
// no longer fits one 64-byte block, so the padding spills into a second.
TEST(CryptDigest, Sha256KnownAnswers) {
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Bytes(NerSha256Hex(c.input.data(), static_cast<int>(c.input.size()))), c.hex);
        BYTE digest[32];
        NerSha256(c.input.data(), static_cast<int>(c.input.size()), digest);
        EXPECT_EQ(Bytes(NerHexEncode(digest, 32)), c.hex);
    }
}

struct HmacCase {
    std::string key;
    std::string data;
    const char* mac;
};

// The keys run from 4 to 131 bytes. HMAC hashes a key longer than the 64-byte block before using
// it, which the two 131-byte keys exercise.
TEST(CryptDigest, HmacSha256OfTheStandardTestCases) {
    const HmacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18"
         "\x19",
         std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const HmacCase& c : cases) {
        SCOPED_TRACE(c.mac);
        BYTE mac[32];
        // The return value is the length of the code written, always 32 in these cases, and the
        // caller provides that much room.
        EXPECT_EQ(NerHmacSha256(c.key.data(), static_cast<int>(c.key.size()), c.data.data(),
                                static_cast<int>(c.data.size()), mac),
                  32);
        EXPECT_EQ(Bytes(NerHexEncode(mac, 32)), c.mac);
    }
}

TEST(CryptDigest, Crc32KnownAnswers) {
    EXPECT_EQ(NerCrc32(CStringA("abc")), 0x352441C2u);
    // These nine digits are the usual check input for CRC variants, and this result singles out
    // the common CRC-32 from others of the same width.
    EXPECT_EQ(NerCrc32(CStringA("123456789")), 0xCBF43926u);
    EXPECT_EQ(NerCrc32(CStringA("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    EXPECT_EQ(NerCrc32(CStringA("")), 0u);
    EXPECT_EQ(NerCrc32("abc", 3), 0x352441C2u);
}

TEST(CryptDigest, CheckByteRotatesThenAdds) {
    BYTE check = 0;
    NerCheckByte(CStringA("abc"), check);
    // The check value turns right by one bit before each byte is added modulo 256. From 0, 'a'
    // gives 0x61; that turns to 0xB0 and adding 0x62 wraps to 0x12; that turns to 0x09 and adding
    // 0x63 gives 0x6C.
    EXPECT_EQ(check, 0x6C);
    // Continuing from a value is the same as one pass over the joined bytes.
    BYTE split = 0;
    NerCheckByte("ab", 2, split);
    NerCheckByte("c", 1, split);
    EXPECT_EQ(split, 0x6C);
    // From 0x01: rotated to 0x80, plus 0xFF wraps to 0x7F.
    BYTE wrap = 0x01;
    NerCheckByte("\xFF", 1, wrap);
    EXPECT_EQ(wrap, 0x7F);
    BYTE none = 0x5A;
    NerCheckByte(CStringA(""), none);
    // With no bytes there is no turn either, so the caller's value comes back as it was.
    EXPECT_EQ(none, 0x5A);
}

TEST(CryptGuid, RegistryFormInUpperCase) {
    const GUID nil = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_TRUE(NerGuidToString(nil) == u"{00000000-0000-0000-0000-000000000000}");
    const GUID g = {0x1234ABCD, 0x00EF, 0xA0B1, {0xC2, 0xD3, 0x04, 0x15, 0x26, 0x37, 0x48, 0xF9}};
    const CStringW text = NerGuidToString(g);
    // The first three fields print as numbers padded with zeros (0x00EF as 00EF), the last eight
    // bytes in memory order with a dash after the second. That makes 32 digits, 4 dashes and 2
    // braces, 38 characters in all.
    EXPECT_TRUE(text == u"{1234ABCD-00EF-A0B1-C2D3-0415263748F9}");
    EXPECT_EQ(text.GetLength(), 38);
}

} // namespace
