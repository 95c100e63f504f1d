// The block transfers of the file-system layer run through the own protocol's client against the
// fake serving the three block verbs, with the shapes of the in-process peer's cases: unchanged,
// changed in the middle and in the short last piece, grown, shrunk, an empty basis; one file and
// two; one request at a time and pipelined.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys/core/KrBlockTransfer.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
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

// In hex this is 40000, the value the refusal cases below use as an offset: counted from 0, it is
// the first one outside a block of this size.
constexpr size_t kBlock = 262144;

// The fake takes file contents and answers inside JSON text, so bytes travel as two lowercase
// digits each and newlines or binary data need no escaping. The loop variable must stay unsigned:
// a signed char of 0x80 or more would shift to a negative index into the digits. Byte 0xAB gives
// "ab", and empty input gives an empty string.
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

// One pair of basis and source lengths. The changes are offsets into the finished source, and
// SourceOf does not check them, so each must be below sourceSize.
struct Shape {
    const char* name;
    size_t basisSize;
    size_t sourceSize;
    std::vector<size_t> changes;
};

// With blocks of 262144 bytes, offset 300000 falls in the second block and 700001 in the third, so
// the first block and the 1000-byte tail stay equal. Offset 3 * kBlock + 10 touches only that
// tail. The shrunk source ends 3 bytes into its third block, while the grown one starts to differ
// in length inside the basis's 5-byte tail.
const Shape kShapes[] = {
    {"unchanged", 3 * kBlock + 1000, 3 * kBlock + 1000, {}},
    {"changed in the middle", 3 * kBlock + 1000, 3 * kBlock + 1000, {300000, 700001}},
    {"changed in the short last piece", 3 * kBlock + 1000, 3 * kBlock + 1000, {3 * kBlock + 10}},
    {"grown", 2 * kBlock + 5, 4 * kBlock + 77, {}},
    {"shrunk", 4 * kBlock, 2 * kBlock + 3, {100}},
    {"empty basis", 0, kBlock + 9, {}},
};

// Keeps the common prefix of the basis, fills any missing length from a differently seeded
// pattern, then flips the chosen bytes. For "grown", 524293 bytes come from the basis and 524360
// are new. XOR with a nonzero value guarantees that a listed byte really changes.
std::string SourceOf(const Shape& s, const std::string& basis) {
    std::string source = basis.substr(0, std::min(basis.size(), s.sourceSize));
    if (source.size() < s.sourceSize)
        source += Pattern(s.sourceSize - source.size(), 99);
    for (size_t at : s.changes)
        source[at] ^= 0x5A;
    return source;
}

// Pipelined (the client's own depth) and one request at a time.
class KrtpBlock : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_fake.Start());
        m_remote = std::make_unique<KrspFileSys>(GetParam());
        ASSERT_TRUE(Ok(m_remote->Connect(Record(m_fake.Url("/r")), nullptr, e.code, e.text), e));
        KrConnectInfo conn;
        // The local file system is rooted at the temporary tree, so "/basis" in a transfer is the
        // same file that m_tree calls "basis".
        conn.m_sUrl = CStringW(u"file://") + NER::NerUtf8ToWide(CStringA(m_tree.Path().c_str()));
        ASSERT_TRUE(Ok(m_local.Connect(conn, nullptr, e.code, e.text), e));
    }
    void TearDown() override { m_remote->Disconnect(); }

    // The path goes into the JSON as it is, so it must hold no quotes or backslashes.
    void Put(const std::string& path, const std::string& bytes) {
        m_fake.Command("{\"store\": {\"" + path + "\": \"" + Hex(bytes) + "\"}}");
    }

    // Members are destroyed in reverse order, so the client goes before the fake it talks to, and
    // the local file system before its tree.
    Fake m_fake;
    localtest::Tree m_tree{"kr-krtp-block"};
    WinFileSys m_local;
    std::unique_ptr<KrspFileSys> m_remote;
    Err e;
};

INSTANTIATE_TEST_SUITE_P(Pipelined, KrtpBlock, ::testing::Values(false, true));

TEST_P(KrtpBlock, DownloadsGiveTheSource) {
    for (const Shape& s : kShapes) {
        for (bool oneFile : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (oneFile ? ", one file" : ", two files"));
            const std::string basis = Pattern(s.basisSize, 5);
            const std::string source = SourceOf(s, basis);
            Put("/src", source);
            // Written anew for each pass, because the one-file pass turns the basis into the
            // source.
            m_tree.File("basis", basis);
            LONGLONG length = static_cast<LONGLONG>(source.size());
            ASSERT_TRUE(Ok(KrDownloadFileBlock(m_remote.get(), u"/src", &m_local,
                                               oneFile ? u"/basis" : u"/out", u"/basis",
                                               static_cast<LONGLONG>(basis.size()), length, e.code, e.text),
                           e));
            EXPECT_EQ(length, static_cast<LONGLONG>(source.size()));
            // "out" is not removed between shapes, so "shrunk" finds the longer result of "grown"
            // there and must also cut it to length. Comparing inside EXPECT_TRUE keeps a failure
            // from printing up to a megabyte of binary.
            EXPECT_TRUE(m_tree.Read(oneFile ? "basis" : "out") == source);
            if (!oneFile) {
                EXPECT_TRUE(m_tree.Read("basis") == basis) << "the basis is only read";
            }
        }
    }
}

TEST_P(KrtpBlock, UploadsGiveTheSource) {
    for (const Shape& s : kShapes) {
        for (bool oneFile : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (oneFile ? ", one file" : ", two files"));
            const std::string basis = Pattern(s.basisSize, 5);
            const std::string source = SourceOf(s, basis);
            m_tree.File("src", source);
            Put("/basis", basis);
            LONGLONG length = static_cast<LONGLONG>(source.size());
            // Unlike the download, this call is not given the basis's size, only the source's
            // length.
            ASSERT_TRUE(Ok(KrUploadFileBlock(&m_local, u"/src", m_remote.get(), oneFile ? u"/basis" : u"/out",
                                             u"/basis", length, e.code, e.text),
                           e))
                << m_fake.Story();
            EXPECT_EQ(length, static_cast<LONGLONG>(source.size()));
            EXPECT_TRUE(m_fake.Dump(oneFile ? "/basis" : "/out") == source);
            if (!oneFile) {
                EXPECT_TRUE(m_fake.Dump("/basis") == basis);
            }
        }
    }
}

} // namespace

namespace {

// Answers a server may send that must not be used, as in the in-process peer's cases: the code,
// the text, and nothing of the answer written.
TEST_P(KrtpBlock, HostileDownloadAnswersAreRefused) {
    const std::string basis = Pattern(kBlock, 5);
    std::string source = basis;
    source[0] ^= 1;
    struct Case {
        const char* name;
        std::string answer;
        DWORD code;
        const char* text;
    };
    // 40000 bytes is 9C40 in hex, so the first case's data matches its declared length and only
    // the length itself is at fault.
    const std::string raw(40000, 'X');
    // Eight pieces of hex 8000 (32768 bytes) fill a block of 262144 exactly, so the ninth line is
    // one too many.
    std::string nine;
    for (int i = 0; i < 9; ++i)
        nine += "=0 8000 x\n";
    // Lengths and offsets in the answers are hex. The missing-bytes case declares 32768 bytes but
    // supplies 10.
    const Case cases[] = {
        {"piece too long", "!0 9C40 x\n" + raw, 9, "bad format of returned chunk prefix"},
        {"offset past the block", "!40000 10 x\n" + raw.substr(0, 16), 9,
         "bad format of returned chunk prefix"},
        {"raw bytes missing", "!0 8000 x\nonly a few", 9, "bad format of returned chunk prefix"},
        {"unknown marker", "?0 8000 x\n", 9, "bad format of returned chunk prefix"},
        {"too few fields", "=0 8000\n", 9, "bad checksum received"},
        {"more lines than pieces", nine, 9, "bad format of returned chunk prefix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case keeps the state left by one refusal out of the next.
        m_remote->Disconnect();
        ASSERT_TRUE(Ok(m_remote->Connect(Record(m_fake.Url("/r")), nullptr, e.code, e.text), e));
        // Must come before Rule, since it drops the previous case's canned answer; stored files
        // are put back below anyway.
        m_fake.Command(R"({"clear": true})");
        m_fake.Rule(R"({"verb": "DownloadFileBlock", "times": -1, "body_hex": ")" + Hex(c.answer) + "\"}");
        Put("/src", source);
        m_tree.File("basis", basis);
        // Starting from an empty file means any byte written before the refusal shows up in the
        // final check.
        m_tree.File("out", "");
        LONGLONG length = static_cast<LONGLONG>(source.size());
        EXPECT_FALSE(KrDownloadFileBlock(m_remote.get(), u"/src", &m_local, u"/out", u"/basis",
                                         static_cast<LONGLONG>(basis.size()), length, e.code, e.text));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.Text(), c.text);
        EXPECT_EQ(m_tree.Read("out"), "") << "nothing of the answer is written";
    }
}

TEST_P(KrtpBlock, HostileCompareAnswersAreRefused) {
    const std::string basis = Pattern(kBlock, 5);
    struct Case {
        const char* name;
        std::string answer;
        DWORD code;
        const char* text;
    };
    // These answers carry no data after a "!" line, as here the client is the side that would send
    // it. The expected code depends on the marker: an overlong "!" piece gives 6, an overlong "="
    // piece 9.
    const Case cases[] = {
        {"data piece too long", "!0 9C40 x\n", 6, "block too long"},
        {"kept piece too long", "=0 9C40 x\n", 9, "bad format of returned chunk prefix"},
        {"offset past the block", "!40000 10 x\n", 9, "bad format of returned chunk prefix"},
        {"unknown marker", "#0 10 x\n", 9, "bad format of returned chunk prefix"},
        {"too few fields", "!0\n", 6, "bad checksum received"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_remote->Disconnect();
        ASSERT_TRUE(Ok(m_remote->Connect(Record(m_fake.Url("/r")), nullptr, e.code, e.text), e));
        m_fake.Command(R"({"clear": true})");
        m_fake.Rule(R"({"verb": "UploadFileBlock-CompareCRC", "times": -1, "body_hex": ")" + Hex(c.answer) +
                    "\"}");
        // Source and basis are equal, so only the canned answer could make the client send
        // anything.
        m_tree.File("src", basis);
        Put("/basis", basis);
        Put("/out", "");
        LONGLONG length = static_cast<LONGLONG>(basis.size());
        EXPECT_FALSE(
            KrUploadFileBlock(&m_local, u"/src", m_remote.get(), u"/out", u"/basis", length, e.code, e.text));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.Text(), c.text);
        EXPECT_EQ(m_fake.Dump("/out"), "") << "nothing was sent";
    }
}

} // namespace
