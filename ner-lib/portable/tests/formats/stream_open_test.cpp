#include <gtest/gtest.h>

#include <string>

#include "portable/tests/support/layers_test_util.h"
#include "portable/system/ner-fileinfo.h"

using layertest::Drain;
using layertest::SampleText;
using stream_test::T;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

bool WriteFile(const CStringW& path, bool gzip, const char* password, const std::string& plain, DWORD& err,
               CStringW& text) {
    CNerStreamPtr s;
    return NerOpenWriteStream(path, gzip, CStringA(password), s, err, text) &&
           s->PutStringA(testutil::Bytes(plain), err, text) && s->Close(err, text);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(StreamFactories, PasswordStackRoundTripsAndRefusesOtherPasswords) {
    TempFolder dir("kr-sopen");
    const std::string plain = SampleText(70000);
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(WriteFile(dir.W("state.gz"), true, "hunter2", plain, err, text)) << T(text);
    const std::string disk = ReadAll(dir.Path("state.gz"));
    EXPECT_EQ(8u, disk.size() % 16);
    EXPECT_EQ(std::string::npos, disk.find("line 1 value")); // not in the clear

    CNerStreamPtr s;
    ASSERT_TRUE(NerOpenReadStream(dir.W("state.gz"), true, CStringA("hunter2"), s, err, text)) << T(text);
    EXPECT_TRUE(Drain(*s, err, text) == plain);
    EXPECT_EQ(NER::kNerStreamEnd, err) << T(text);
    EXPECT_TRUE(s->Close(err, text));

    // The salt comes first, so the gzip check meets random bytes.
    EXPECT_FALSE(NerOpenReadStream(dir.W("state.gz"), true, CStringA(), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_TRUE(StartsWith(T(text), "Cannot open ZIP file: ")) << T(text);

    EXPECT_FALSE(NerOpenReadStream(dir.W("state.gz"), true, CStringA("hunter3"), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_EQ(NER::kNerStreamErr, err);
    EXPECT_TRUE(StartsWith(T(text), "Likely a wrong decryption password: Cannot open ZIP file: ")) << T(text);
}

TEST(StreamFactories, PasswordWithoutCompressionIsRefused) {
    TempFolder dir("kr-sopen");
    CNerStreamPtr s;
    DWORD err = 0;
    CStringW text;
    EXPECT_FALSE(NerOpenWriteStream(dir.W("plain.tix"), false, CStringA("pw"), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_EQ(NER::kNerStreamErr, err);
    EXPECT_EQ("NerOpenWriteStream: a password needs compression; refusing to write the file unencrypted",
              T(text));
    EXPECT_FALSE(NER::NerPathExists(dir.W("plain.tix"))); // nothing was written in the clear

    WriteAll(dir.Path("plain.tix"), "Key = value\n");
    err = 0;
    EXPECT_FALSE(NerOpenReadStream(dir.W("plain.tix"), false, CStringA("pw"), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_EQ(NER::kNerStreamErr, err);
}

TEST(StreamFactories, PlainAndCompressedStacks) {
    TempFolder dir("kr-sopen");
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(WriteFile(dir.W("jobs.tix"), false, "", "Key = value\n", err, text)) << T(text);
    EXPECT_EQ("Key = value\n", ReadAll(dir.Path("jobs.tix")));

    CNerStreamPtr s;
    EXPECT_FALSE(NerOpenReadStream(dir.W("jobs.tix"), true, CStringA(), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_EQ(NER::kNerStreamErr, err);
    EXPECT_EQ("Cannot open ZIP file: not ZIP file", T(text));

    ASSERT_TRUE(NerOpenReadStream(dir.W("jobs.tix"), false, CStringA(), s, err, text)) << T(text);
    EXPECT_EQ("Key = value\n", Drain(*s, err, text));

    // A missing file is the file stream's failure, with no prefix added.
    EXPECT_FALSE(NerOpenReadStream(dir.W("missing"), true, CStringA("pw"), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_NE(0u, err);
    EXPECT_TRUE(StartsWith(T(text), "cannot open file ")) << T(text);

    // A file shorter than the salt fails in the encrypted layer, also without the prefix.
    WriteAll(dir.Path("short"), "12345");
    EXPECT_FALSE(NerOpenReadStream(dir.W("short"), true, CStringA("pw"), s, err, text));
    EXPECT_EQ("Truncated data", T(text));
}
