// Block transfers with checksums between the local file system and the in-process stand-in of a
// protocol peer: unchanged, changed in the middle, grown and shrunk sources, in one file and in
// two, with and without the conveyor, and hostile answers refused.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys/core/KrBlockTransfer.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/block_peer.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/winfs_test_util.h"

namespace {

using namespace NER;
using copytest::Content;
using copytest::Err;
using copytest::Ok;
using copytest::Pattern;
using fstest::CBlockPeerFs;
using fstest::MemFileSys;
using fstest::RecordingSink;
using Peer = fstest::CFaultInjectingFsT<CBlockPeerFs>;

constexpr size_t kBlock = 262144, kPiece = 32768;

// The depth of the peer's conveyor: 0 (one request at a time), 1, 3.
class BlockTransfer : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        MemFileSys::ResetStores();
        peer.Config().intProps[kKrPropBlockDepth] = GetParam();
        copytest::ConnectMem(peer, u"r", &peerSink);
        KrConnectInfo conn;
        conn.m_sUrl = CStringW(u"file://") + localtest::W(tree.Path());
        ASSERT_TRUE(Ok(local.Connect(conn, &localSink, e.code, e.text), e));
    }
    void TearDown() override { MemFileSys::ResetStores(); }

    std::shared_ptr<fstest::MemStore> Remote() { return MemFileSys::Store(u"r"); }
    // A routine that failed with requests in flight leaves the connection out of step: a new one.
    void Reconnect() {
        peer.Disconnect();
        copytest::ConnectMem(peer, u"r", &peerSink);
    }

    // The remote source to a local file: "out" beside the basis, or the basis itself.
    bool Download(const std::string& source, const std::string& basis, bool oneFile, LONGLONG& length) {
        Remote()->PutFile(u"/src", source);
        tree.File("basis", basis);
        length = static_cast<LONGLONG>(source.size());
        return KrDownloadFileBlock(&peer, u"/src", &local, oneFile ? u"/basis" : u"/out", u"/basis",
                                   static_cast<LONGLONG>(basis.size()), length, e.code, e.text);
    }
    bool Upload(const std::string& source, const std::string* basis, bool oneFile, LONGLONG& length) {
        tree.File("src", source);
        if (basis)
            Remote()->PutFile(u"/basis", *basis);
        length = static_cast<LONGLONG>(source.size());
        return KrUploadFileBlock(&local, u"/src", &peer, oneFile ? u"/basis" : u"/out", u"/basis", length,
                                 e.code, e.text);
    }

    localtest::Tree tree{"kr-block"};
    RecordingSink localSink, peerSink;
    WinFileSys local;
    Peer peer{0};
    Err e;
};

INSTANTIATE_TEST_SUITE_P(Depths, BlockTransfer, ::testing::Values(0, 1, 3));

struct Shape {
    const char* name;
    size_t basisSize;
    size_t sourceSize;
    std::vector<size_t> changes; // positions where the source differs from the basis
    long long dataBytes;         // the bytes that must cross the network
};

const Shape kShapes[] = {
    {"unchanged", 3 * kBlock + 1000, 3 * kBlock + 1000, {}, 0},
    {"changed in the middle", 3 * kBlock + 1000, 3 * kBlock + 1000, {300000, 700001}, 2 * kPiece},
    {"changed in the short last piece", 3 * kBlock + 1000, 3 * kBlock + 1000, {3 * kBlock + 10}, 1000},
    {"grown", 2 * kBlock + 5, 4 * kBlock + 77, {}, 0},
    {"shrunk", 4 * kBlock, 2 * kBlock + 3, {100}, kPiece},
    {"empty basis", 0, kBlock + 9, {}, 0},
};

std::string SourceOf(const Shape& s, const std::string& basis) {
    std::string source = basis.substr(0, std::min(basis.size(), s.sourceSize));
    if (source.size() < s.sourceSize)
        source += Pattern(s.sourceSize - source.size(), 99);
    for (size_t at : s.changes)
        source[at] ^= 0x5A;
    return source;
}

TEST_P(BlockTransfer, DownloadSendsOnlyTheChangedPieces) {
    for (const Shape& s : kShapes) {
        for (bool oneFile : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (oneFile ? ", one file" : ", two files"));
            peer.m_dataBytes = 0;
            const std::string basis = Pattern(s.basisSize, 5);
            const std::string source = SourceOf(s, basis);
            LONGLONG length = 0;
            ASSERT_TRUE(Ok(Download(source, basis, oneFile, length), e));
            EXPECT_EQ(length, static_cast<LONGLONG>(source.size()));
            EXPECT_EQ(tree.Read(oneFile ? "basis" : "out"), source);
            EXPECT_EQ(peer.m_dataBytes, s.dataBytes) << "only differing pieces of the common part travel";
            if (!oneFile) {
                EXPECT_EQ(tree.Read("basis"), basis) << "the basis is only read";
            }
        }
    }
}

TEST_P(BlockTransfer, UploadSendsOnlyTheChangedPieces) {
    for (const Shape& s : kShapes) {
        for (bool oneFile : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (oneFile ? ", one file" : ", two files"));
            MemFileSys::ResetStores();
            Reconnect();
            peer.m_dataBytes = 0;
            const std::string basis = Pattern(s.basisSize, 5);
            const std::string source = SourceOf(s, basis);
            LONGLONG length = 0;
            ASSERT_TRUE(Ok(Upload(source, &basis, oneFile, length), e));
            EXPECT_EQ(length, static_cast<LONGLONG>(source.size()));
            EXPECT_EQ(Content(u"r", oneFile ? u"/basis" : u"/out"), source);
            EXPECT_EQ(peer.m_dataBytes, s.dataBytes);
            if (!oneFile) {
                EXPECT_EQ(Content(u"r", u"/basis"), basis);
            }
        }
    }
    // No basis at all: the whole file is the tail.
    const std::string source = Pattern(kBlock + 3);
    LONGLONG length = 0;
    MemFileSys::ResetStores();
    Reconnect();
    ASSERT_TRUE(Ok(Upload(source, nullptr, true, length), e));
    EXPECT_EQ(Content(u"r", u"/basis"), source);
}

TEST_P(BlockTransfer, TheConveyorKeepsRequestsInFlight) {
    const std::string basis = Pattern(6 * kBlock, 5);
    std::string source = basis;
    source[4 * kBlock] ^= 1;
    LONGLONG length = 0;
    ASSERT_TRUE(Ok(Download(source, basis, false, length), e));
    if (GetParam() == 0) {
        EXPECT_EQ(peer.m_maxOutstanding, 1) << "every request waits for its reply";
    } else {
        EXPECT_EQ(peer.m_maxOutstanding, GetParam()) << "as many in flight as the depth allows";
    }
    EXPECT_TRUE(peerSink.HasMessage("3:47 out of 48 common blocks (97%) are the same. New blocks: 0"));

    peer.m_maxOutstanding = 0;
    ASSERT_TRUE(Ok(Upload(source, &basis, false, length), e));
    // Compares run up to the depth ahead of the send-blocks requests, whose replies wait between.
    EXPECT_LE(peer.m_maxOutstanding, std::max(1, 2 * GetParam()));
    EXPECT_GE(peer.m_maxOutstanding, std::max(1, GetParam()));
    EXPECT_TRUE(
        localSink.HasMessage("3:Upload: 47 out of 48 common blocks (97%) are the same. New blocks: 0"));
}

TEST_P(BlockTransfer, ARemoteSourceThatShrinksInTheMiddleEndsTheDestinationThere) {
    const std::string basis = Pattern(4 * kBlock, 5);
    peer.m_beforeAnswer = [&](const std::string& verb, int n) {
        if (verb == "DownloadFileBlock" && n == 2)
            Remote()->nodes[u"/src"].data.resize(300000);
    };
    LONGLONG length = 0;
    ASSERT_TRUE(Ok(Download(basis, basis, false, length), e));
    EXPECT_EQ(length, 300000);
    EXPECT_EQ(tree.Read("out"), basis.substr(0, 300000));
}

TEST_P(BlockTransfer, OnlyTheSourceOpenIsRetried) {
    const std::string basis = Pattern(kBlock + 10, 5);
    peer.FailCall("OpenDownload", 1, 4, u"reset");
    LONGLONG length = 0;
    ASSERT_TRUE(Ok(Download(basis, basis, false, length), e));
    EXPECT_EQ(tree.Read("out"), basis);

    peer.FailFrom("OpenDownload", 3, 12, u"busy");
    EXPECT_FALSE(Download(basis, basis, false, length));
    EXPECT_EQ(e.Text(), "busy; KrDownloadFileBlock: too many retries");
    EXPECT_EQ(peer.Count("OpenDownload"), 2 + 19);
}

// Answers a peer may send that must not be used: the code, the text, and nothing of the answer
// written.
TEST_P(BlockTransfer, HostileDownloadAnswersAreRefused) {
    const std::string basis = Pattern(kBlock, 5);
    std::string source = basis;
    source[0] ^= 1;
    struct Case {
        const char* name;
        std::string answer;
        DWORD code;
        const char* text;
    };
    const std::string raw(40000, 'X');
    const Case cases[] = {
        {"piece too long", "!0 9C40 x\n" + raw, 9, "bad format of returned chunk prefix"},
        {"offset far past the block", "!FFFFFFFFFFFF 10 x\n" + raw.substr(0, 16), 9,
         "bad format of returned chunk prefix"},
        {"offset past the block", "!40000 10 x\n" + raw.substr(0, 16), 9,
         "bad format of returned chunk prefix"},
        {"raw bytes missing", "!0 8000 x\nonly a few", 9, "bad format of returned chunk prefix"},
        {"unknown marker", "?0 8000 x\n", 9, "bad format of returned chunk prefix"},
        {"too few fields", "=0 8000\n", 9, "bad checksum received"},
        {"negative offset", "!-1 10 x\n" + raw.substr(0, 16), 9, "bad checksum received"},
        {"more lines than pieces", std::string(), 9, "bad format of returned chunk prefix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reconnect();
        tree.File("out", "");
        peer.m_tamper = [&](const std::string&, int, std::string& answer) {
            if (c.answer.empty()) {
                for (int i = 0; i < 9; ++i)
                    answer += "=0 8000 x\n";
            } else {
                answer = c.answer;
            }
        };
        LONGLONG length = 0;
        EXPECT_FALSE(Download(source, basis, false, length));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.Text(), c.text);
        EXPECT_EQ(tree.Read("out"), "") << "nothing of the answer is written";
    }
}

TEST_P(BlockTransfer, HostileCompareAnswersAreRefused) {
    const std::string basis = Pattern(kBlock, 5);
    struct Case {
        const char* name;
        std::string answer;
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {"data piece too long", "!0 9C40 x\n", 6, "block too long"},
        {"kept piece too long", "=0 9C40 x\n", 9, "bad format of returned chunk prefix"},
        {"offset past the block", "!40000 10 x\n", 9, "bad format of returned chunk prefix"},
        {"unknown marker", "#0 10 x\n", 9, "bad format of returned chunk prefix"},
        {"too few fields", "!0\n", 6, "bad checksum received"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemFileSys::ResetStores();
        Reconnect();
        peer.m_tamper = [&](const std::string& verb, int, std::string& answer) {
            if (verb == "UploadFileBlock-CompareCRC")
                answer = c.answer;
        };
        LONGLONG length = 0;
        EXPECT_FALSE(Upload(basis, &basis, false, length));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.Text(), c.text);
        EXPECT_EQ(Content(u"r", u"/out"), "") << "nothing was sent";
    }
}

TEST(BlockTransferConveyor, ALongCopySaysItsDepth) {
    MemFileSys::ResetStores();
    localtest::Tree tree("kr-block-long");
    const std::string body = Pattern(static_cast<size_t>(kKrConveyorNoteSize), 3);
    tree.File("basis", body);
    MemFileSys::Store(u"r")->PutFile(u"/src", body);
    Peer peer(2);
    RecordingSink sink;
    copytest::ConnectMem(peer, u"r", &sink);
    WinFileSys local;
    KrConnectInfo conn;
    conn.m_sUrl = CStringW(u"file://") + localtest::W(tree.Path());
    Err e;
    ASSERT_TRUE(Ok(local.Connect(conn, nullptr, e.code, e.text), e));
    LONGLONG length = kKrConveyorNoteSize;
    ASSERT_TRUE(Ok(KrDownloadFileBlock(&peer, u"/src", &local, u"/basis", u"/basis", kKrConveyorNoteSize,
                                       length, e.code, e.text),
                   e));
    EXPECT_TRUE(sink.HasMessage("3:Download by Blocks uses Conveyor at depth 2"));
    EXPECT_EQ(peer.m_dataBytes, 0);
    MemFileSys::ResetStores();
}

} // namespace
