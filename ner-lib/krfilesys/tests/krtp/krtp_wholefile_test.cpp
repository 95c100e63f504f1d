// Whole-file downloads and uploads through the own protocol's client against the recording fake,
// with a fault in the middle of a file of many pieces: the failure is reported, the old file is
// kept, and the connection is still in step for the next request. Pipelined (the client's own
// depth) and one request at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/core/KrWholeFile.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/krtp_fake.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "portable/system/ner-textconv.h"

namespace {

using copytest::Err;
using copytest::Ok;
using copytest::Pattern;
using krtptest::Fake;
using krtptest::Record;

constexpr size_t kPiece = 262144;
// More pieces than the client keeps on the wire, and a short last one.
constexpr size_t kBig = 14 * kPiece + 333;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string N(const CStringW& s) {
    const CStringA utf8 = NER::NerWideToUtf8(s);
    return std::string(utf8.GetString(), static_cast<size_t>(utf8.GetLength()));
}

CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str()));
}

class KrtpWholeFile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_fake.Start());
        m_remote = std::make_unique<KrspFileSys>(GetParam());
        ASSERT_TRUE(Ok(m_remote->Connect(Record(m_fake.Url("/r")), nullptr, e.code, e.text), e));
    }
    void TearDown() override { m_remote->Disconnect(); }

    void Put(const std::string& path, const std::string& bytes) {
        m_fake.Command("{\"store\": {\"" + path + "\": \"" + Hex(bytes) + "\"}}");
    }
    // A plain request after the transfer: answered on the same connection when the replies
    // still on the way were all taken.
    void ExpectInStep() {
        NerFileInfo info;
        EXPECT_TRUE(Ok(m_remote->GetInfo(u"/big.bin", info, e.code, e.text), e)) << m_fake.Story();
        EXPECT_EQ(m_fake.Accepted(), 1) << m_fake.Story();
    }

    Fake m_fake;
    localtest::Tree m_tree{"kr-krtp-whole"};
    std::unique_ptr<KrspFileSys> m_remote;
    Err e;
};

INSTANTIATE_TEST_SUITE_P(Pipelined, KrtpWholeFile, ::testing::Values(false, true));

TEST_P(KrtpWholeFile, DownloadsGiveTheSourceAtEveryLength) {
    for (size_t size : {size_t{0}, size_t{1}, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece, kBig}) {
        SCOPED_TRACE(size);
        const std::string source = Pattern(size, 7);
        Put("/big.bin", source);
        const std::string local = m_tree.Path() + "/got.bin";
        ASSERT_TRUE(Ok(KrDownloadFileToFile(m_remote.get(), u"/big.bin", W(local),
                                            static_cast<LONGLONG>(size), e.code, e.text),
                       e))
            << m_fake.Story();
        EXPECT_TRUE(m_tree.Read("got.bin") == source) << m_tree.Read("got.bin").size() << " bytes";
        // Unknown to the caller: the length comes from the server.
        ASSERT_TRUE(Ok(KrDownloadFileToFile(m_remote.get(), u"/big.bin", W(local), -1, e.code, e.text), e));
        EXPECT_TRUE(m_tree.Read("got.bin") == source);
        // Read in pieces smaller than the client's own.
        CStringA text;
        ASSERT_TRUE(Ok(KrDownloadFileToString(m_remote.get(), u"/big.bin", text, -1, e.code, e.text), e));
        EXPECT_TRUE(std::string(text.GetString(), static_cast<size_t>(text.GetLength())) == source);
    }
    ExpectInStep();
}

TEST_P(KrtpWholeFile, ADownloadRefusedInTheMiddleKeepsTheLocalFile) {
    Put("/big.bin", Pattern(kBig, 3));
    m_tree.File("keep.bin", "the old local file");
    m_fake.Rule(R"({"verb": "ReadBuf", "after": 4, "status": 500, "reason": "disk read error"})");
    EXPECT_FALSE(KrDownloadFileToFile(m_remote.get(), u"/big.bin", W(m_tree.Path() + "/keep.bin"),
                                      static_cast<LONGLONG>(kBig), e.code, e.text));
    EXPECT_NE(N(e.text).find("disk read error"), std::string::npos) << N(e.text);
    EXPECT_EQ(m_tree.Read("keep.bin"), "the old local file");
    ExpectInStep();
}

TEST_P(KrtpWholeFile, AnUploadRefusedInTheMiddleKeepsTheOldFile) {
    // The third piece refused while later ones are still being sent, or the thirteenth, whose
    // reply only the close takes.
    for (int refused : {3, 13}) {
        SCOPED_TRACE(refused);
        const std::string old = Pattern(5000, 9);
        Put("/big.bin", old);
        m_tree.File("big.bin", Pattern(kBig, 4));
        m_fake.Command(R"({"clear": true})");
        m_fake.Take(0);
        m_fake.Rule(R"({"verb": "WriteBuf", "after": )" + std::to_string(refused - 1) +
                    R"(, "status": 507, "reason": "Not enough free disk space", "headers": {"x-ner-err": "10"}})");
        EXPECT_FALSE(
            KrUploadFileFromFile(m_remote.get(), u"/big.bin", W(m_tree.Path() + "/big.bin"), e.code, e.text));
        EXPECT_NE(N(e.text).find("Not enough free disk space"), std::string::npos) << N(e.text);
        EXPECT_TRUE(m_fake.Dump("/big.bin") == old);
        // Pipelined, writes after the refused one were on the wire before its reply came.
        const std::vector<krtptest::Request> requests = m_fake.Take(1);
        int writes = 0, after = -1;
        for (const krtptest::Request& r : requests) {
            if (r.verb != "WriteBuf")
                continue;
            if (++writes == refused)
                after = 0;
            else if (after >= 0)
                ++after;
        }
        if (GetParam())
            EXPECT_GT(after, 0) << m_fake.Story();
        else
            EXPECT_EQ(after, 0) << m_fake.Story();
        ExpectInStep();
    }
}

TEST_P(KrtpWholeFile, UploadsGiveTheSourceAtEveryLength) {
    for (size_t size : {size_t{0}, size_t{1}, kPiece, kPiece + 1, kBig}) {
        SCOPED_TRACE(size);
        const std::string source = Pattern(size, 11);
        m_tree.File("up.bin", source);
        Put("/big.bin", "");
        NER::KrspFileSys& fs = *m_remote;
        // Straight to the name, as a store without temporary names gets it.
        ASSERT_TRUE(Ok(fs.OpenUpload(u"/up.bin", size, e.code, e.text), e));
        for (size_t at = 0; at < size; at += kPiece) {
            const size_t n = std::min(kPiece, size - at);
            ASSERT_TRUE(Ok(fs.UploadBuf(source.data() + at, static_cast<DWORD>(n), e.code, e.text), e));
        }
        ASSERT_TRUE(Ok(fs.CloseUpload(true, e.code, e.text), e)) << m_fake.Story();
        EXPECT_TRUE(m_fake.Dump("/up.bin") == source) << m_fake.Dump("/up.bin").size() << " bytes";
    }
    ExpectInStep();
}

} // namespace
