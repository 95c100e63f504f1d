// The copy between two file systems: its checks, the road it takes for each pair of file
// systems and sizes, the block transfers and the resumable append copy against the in-process
// protocol peer, and what a failure leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/local/LocalToLocalCopy.h"
#include "portable/net/ner-socket-util.h"
#include "krfilesys/tests/support/block_peer.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/winfs_test_util.h"

namespace {

using namespace NER;
using copytest::Content;
using copytest::Err;
using copytest::FaultMem;
using copytest::Listing;
using copytest::Ok;
using copytest::Pattern;
using fstest::CBlockPeerFs;
using fstest::MemFileSys;
using fstest::RecordingSink;
using FaultLocal = fstest::CFaultInjectingFsT<WinFileSys>;
using Peer = fstest::CFaultInjectingFsT<CBlockPeerFs>;

// Sizes in these tests are written in this unit because the choice of road turns on it: from a
// local source to a peer, 262143 bytes go plainly and 262144 can go by blocks.
constexpr size_t kBlock = 262144;

// Two local file systems rooted in sibling folders of one temporary tree, a protocol peer over the
// store "r", and two plain memory stores "m" and "n". Tests call Copy on a pair of them and then
// look at the tree or the stores directly, so the checks don't disturb the call and byte counters.
class CopyBetween : public ::testing::Test {
protected:
    void SetUp() override {
        // The stores belong to the MemFileSys class and not to the fixture, so files of an earlier
        // test would still be there without this.
        MemFileSys::ResetStores();
        tree.Folder("a");
        tree.Folder("b");
        ConnectLocal(local, "a");
        ConnectLocal(local2, "b");
        copytest::ConnectMem(peer, u"r", &peerSink);
        copytest::ConnectMem(mem, u"m");
        copytest::ConnectMem(mem2, u"n");
    }
    // The source opener is a process-wide hook. gtest runs TearDown after a failed ASSERT too, so
    // a test that replaced the opener can't pass it on to the next one.
    void TearDown() override {
        KrSetLocalCopySourceOpenerForTesting(nullptr);
        MemFileSys::ResetStores();
    }
    // A failed ASSERT here returns from this helper alone. SetUp goes on and the test is marked as
    // failed.
    void ConnectLocal(WinFileSys& fs, const std::string& sub) {
        KrConnectInfo conn;
        conn.m_sUrl = CStringW(u"file://") + localtest::W(tree.Path(sub));
        ASSERT_TRUE(Ok(fs.Connect(conn, &localSink, e.code, e.text), e));
    }
    std::shared_ptr<fstest::MemStore> Remote() { return MemFileSys::Store(u"r"); }
    // The basis falls back to the destination path, so a test names one only when the two differ.
    // The length goes in as -1 and the call replaces it with the size of the file copied; the
    // error is cleared first so that it belongs to this call.
    bool Copy(KrFileSys* from, const char16_t* src, KrFileSys* to, const char16_t* dst,
              const char16_t* basis = nullptr, LONGLONG length = -1) {
        e = Err();
        len = length;
        return KrCopyFileBetweenFs(from, src, to, dst, basis ? basis : dst, len, e.code, e.text);
    }
    // Two shapes of temporary name are looked for: the append copy's, which contains "krtmp", and
    // any run of 32 lowercase hex digits. A name such as 0123abcd.dat has eight digits and doesn't
    // count as a leftover.
    bool NoTemporaryNames(const std::u16string& store) {
        return Listing(store).find("krtmp") == std::string::npos &&
               !std::regex_search(Listing(store), std::regex("[0-9a-f]{32}"));
    }

    // Members are destroyed in reverse order, so the file systems below go before their sinks, and
    // the folder tree goes last, when nothing is connected to it any more.
    localtest::Tree tree{"kr-between"};
    RecordingSink localSink, peerSink;
    FaultLocal local, local2;
    Peer peer{0};
    FaultMem mem, mem2;
    LONGLONG len = -1;
    Err e;
};

// None of the source files exists, so a call that slipped past the checks would fail with some
// other text than the one expected.
TEST_F(CopyBetween, ChecksBothSidesAndPathsFirst) {
    WinFileSys unconnected;
    struct Case {
        KrFileSys* src;
        const char16_t* srcPath;
        KrFileSys* dst;
        const char16_t* dstPath;
        std::string text;
    };
    // The rows cover a null and an unconnected source, a null destination, the root and the empty
    // string as source path, and a destination path without its leading slash.
    const Case cases[] = {
        {nullptr, u"/f", &mem, u"/g", "Source file system not ready."},
        {&unconnected, u"/f", &mem, u"/g", "Source file system not ready."},
        {&mem, u"/f", nullptr, u"/g", "Destination file system not ready."},
        {&mem, u"/", &mem2, u"/g", "Invalid source path: /"},
        {&mem, u"", &mem2, u"/g", "Invalid source path: "},
        {&mem, u"/f", &mem2, u"g", "Invalid destination path: g"},
    };
    for (const Case& c : cases) {
        Err err;
        // A marker value: it must still be there afterwards, which shows that a refused call
        // leaves the caller's code as it was.
        err.code = 77;
        LONGLONG n = 5;
        EXPECT_FALSE(
            KrCopyFileBetweenFs(c.src, c.srcPath, c.dst, c.dstPath, c.dstPath, n, err.code, err.text));
        EXPECT_EQ(err.Text(), c.text);
        EXPECT_EQ(err.code, 77u) << "the checks set only the text";
    }
}

TEST_F(CopyBetween, TwoLocalFileSystemsCopyThroughTheKernel) {
    // 300000 bytes is more than one block, so the kernel copy is shown for a file that is not
    // merely a small one.
    tree.File("a/f", Pattern(300000));
    ASSERT_TRUE(Ok(Copy(&local, u"/f", &local2, u"/g"), e));
    EXPECT_EQ(len, 300000);
    EXPECT_EQ(tree.Read("b/g"), Pattern(300000));
    EXPECT_EQ(local.Count("OpenDownload") + local2.Count("OpenUpload"), 0)
        << "no transfer through this program";
}

// Follows the convention of open(): -1 with the reason in errno. EACCES is what sends the copy
// down its access-denied path.
int DeniedOpener(const CKrLocalItem&) {
    errno = EACCES;
    return -1;
}

TEST_F(CopyBetween, AccessDeniedToTheKernelCopyTriesTheStreamingCopy) {
    tree.File("a/f", Pattern(1000));
    KrSetLocalCopySourceOpenerForTesting(&DeniedOpener);
    ASSERT_TRUE(Ok(Copy(&local, u"/f", &local2, u"/g"), e));
    EXPECT_EQ(tree.Read("b/g"), Pattern(1000));
    // One download on the source proves that the bytes were streamed and that the kernel copy did
    // not succeed after all.
    EXPECT_EQ(local.Count("OpenDownload"), 1);

    // Calls are counted across copies. The first copy made OpenDownload call 1, so call 2 is the
    // one of the copy below, and its error must carry the prefix telling that a denied kernel copy
    // came before.
    local.FailCall("OpenDownload", 2, 6, u"no way");
    EXPECT_FALSE(Copy(&local, u"/f", &local2, u"/h"));
    EXPECT_EQ(e.Text(), "BlockCopy after Access Denied: no way");
}

TEST_F(CopyBetween, TwoStoresWithoutBlockOperationsCopyPlainly) {
    // Two whole blocks would be enough for a block transfer, but neither store offers one, so size
    // alone does not choose that road.
    MemFileSys::Store(u"m")->PutFile(u"/f", Pattern(kBlock * 2));
    ASSERT_TRUE(Ok(Copy(&mem, u"/f", &mem2, u"/g"), e));
    EXPECT_EQ(Content(u"n", u"/g"), Pattern(kBlock * 2));
    mem.FailFrom("OpenDownload", 2, 6, u"gone");
    EXPECT_FALSE(Copy(&mem, u"/f", &mem2, u"/h"));
    EXPECT_EQ(e.Text(), "Cannot Copy file: gone");
}

// A store that takes uploads under a temporary name gets one, moved into place, unless the
// destination already is the sync's own temporary copy in the state folder: then the file goes
// straight there and the sync's rename is the only one.
TEST_F(CopyBetween, OnlyTheSyncsOwnTemporaryCopyIsWrittenWithoutAnotherTemporary) {
    struct Case {
        const char16_t* dst;
        const char16_t* basis;
        bool direct;
    };
    // The file goes straight to its name when three things hold: the destination lies directly in
    // /_krdata_/, a basis is given, and that basis is a path outside the folder. Each false row
    // breaks one of them; the last two guard against matching a subfolder or a folder whose name
    // merely starts the same.
    const Case cases[] = {
        {u"/_krdata_/0123abcd.dat", u"/f.dat", true},
        {u"/f.dat", u"/f.dat", false},                  // the final name itself
        {u"/f.dat", u"/_krdata_/0123abcd.dat", false},  // the final name, its old file aside
        {u"/_krdata_/0123abcd.dat", u"", false},        // a tool's copy into the folder
        {u"/_krdata_/0123abcd.dat", u"/_krdata_/0123abcd.dat", false},
        {u"/_krdata_/sub/0123abcd.dat", u"/f.dat", false},
        {u"/_krdata_x/0123abcd.dat", u"/f.dat", false},
    };
    tree.File("a/f", Pattern(5000, 2));
    MemFileSys::Store(u"m")->PutFile(u"/f", Pattern(5000, 2));
    // The rule is about the destination, so it must come out the same for a store and for a local
    // folder as the source.
    for (KrFileSys* src : {static_cast<KrFileSys*>(&mem), static_cast<KrFileSys*>(&local)}) {
        for (const Case& c : cases) {
            const std::string what = NerWideToUtf8(CStringW(c.dst)).GetString() + std::string(" basis ") +
                                     NerWideToUtf8(CStringW(c.basis)).GetString();
            // Clearing the store removes its folders as well, so they are made again for every
            // row.
            MemFileSys::Store(u"n")->nodes.clear();
            ASSERT_TRUE(Ok(mem2.MakeFolder(u"/_krdata_", e.code, e.text), e));
            ASSERT_TRUE(Ok(mem2.MakeFolder(u"/_krdata_/sub", e.code, e.text), e));
            ASSERT_TRUE(Ok(mem2.MakeFolder(u"/_krdata_x", e.code, e.text), e));
            // The recorders are emptied after the folders are made, so that the single upload and
            // the single move counted below belong to this row's copy.
            mem2.m_uploadPaths.clear();
            mem2.m_moves.clear();
            ASSERT_TRUE(Ok(Copy(src, u"/f", &mem2, c.dst, c.basis), e)) << what;
            EXPECT_EQ(Content(u"n", c.dst), Pattern(5000, 2)) << what;
            ASSERT_EQ(mem2.m_uploadPaths.size(), 1u) << what;
            const std::string dst = NerWideToUtf8(CStringW(c.dst)).GetString();
            if (c.direct) {
                EXPECT_EQ(mem2.m_uploadPaths[0], dst) << what;
                EXPECT_TRUE(mem2.m_moves.empty()) << what;
            } else {
                EXPECT_NE(mem2.m_uploadPaths[0], dst) << what;
                ASSERT_EQ(mem2.m_moves.size(), 1u) << what;
                // The move must start from the very path that was uploaded and end at the
                // destination, which ties the two records together.
                EXPECT_EQ(mem2.m_moves[0], std::make_pair(mem2.m_uploadPaths[0], dst)) << what;
            }
            EXPECT_TRUE(NoTemporaryNames(u"n")) << what << ": " << Listing(u"n");
        }
    }
}

// A cut upload to the sync's temporary copy leaves the final name alone and nothing under the
// temporary one.
TEST_F(CopyBetween, AFailedUploadToTheSyncsTemporaryLeavesNothingThere) {
    MemFileSys::Store(u"m")->PutFile(u"/f", Pattern(5000, 3));
    MemFileSys::Store(u"n")->PutFile(u"/f.dat", "old");
    ASSERT_TRUE(Ok(mem2.MakeFolder(u"/_krdata_", e.code, e.text), e));
    // The two points of failure differ: UploadBuf breaks while data is being handed over,
    // CloseUpload when the data has gone and the upload is being finished.
    for (const char* op : {"UploadBuf", "CloseUpload"}) {
        mem2.ClearFaults();
        mem2.FailFrom(op, 1, 5, u"cut");
        mem2.m_uploadPaths.clear();
        EXPECT_FALSE(Copy(&mem, u"/f", &mem2, u"/_krdata_/0123abcd.dat", u"/f.dat")) << op;
        EXPECT_EQ(e.code, 5u) << op;
        // The upload did go to the direct path, so the clean listing below is not owed to some
        // other temporary name.
        EXPECT_EQ(mem2.m_uploadPaths, std::vector<std::string>{"/_krdata_/0123abcd.dat"}) << op;
        EXPECT_EQ(Content(u"n", u"/f.dat"), "old") << op;
        EXPECT_EQ(Listing(u"n"), "/_krdata_ /f.dat") << op;
    }
}

// Which road the copy from this computer to a protocol peer takes.
TEST_F(CopyBetween, TheRoadFromALocalSourceToAPeer) {
    struct Case {
        const char* name;
        size_t size;
        long long destination; // size of an older file at the destination, -1 for none
        long long basis;       // size of a file at the basis path, -1 for none
        const char* road;
    };
    // The first row has a destination, yet 262143 bytes is too short for blocks. substr stops at
    // the end of the body, so the older file there is 262143 bytes as well. In the third row the
    // 100-byte destination is too small to compare with and there is no basis, so 786432 bytes are
    // appended. In the fourth the basis of two blocks stands in for the missing destination.
    const Case cases[] = {
        {"one byte short of a block", kBlock - 1, long(kBlock), -1, "plain"},
        {"a block, destination there", kBlock, long(kBlock), -1, "block"},
        {"small destination, no basis", 3 * kBlock, 100, -1, "append"},
        {"no destination, a basis", 3 * kBlock, -1, long(2 * kBlock), "block"},
        {"small file, nothing there", 1000, -1, -1, "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemFileSys::ResetStores();
        // The stores were just reset, so the peer is connected again to work on the new store "r"
        // that Remote() returns.
        peer.Disconnect();
        copytest::ConnectMem(peer, u"r", &peerSink);
        const std::string body = Pattern(c.size, 4);
        tree.File("a/f", body);
        if (c.destination >= 0)
            Remote()->PutFile(u"/dst", body.substr(0, static_cast<size_t>(c.destination)));
        if (c.basis >= 0)
            Remote()->PutFile(u"/basis", body.substr(0, static_cast<size_t>(c.basis)));
        // Both counters run on over the peer's life, so the road is read from how they change
        // during this copy.
        const int requests = peer.m_requests;
        const long long writes = peer.m_writtenBytes;
        ASSERT_TRUE(Ok(Copy(&local, u"/f", &peer, u"/dst", u"/basis"), e));
        EXPECT_EQ(Content(u"r", u"/dst"), body);
        EXPECT_EQ(len, static_cast<LONGLONG>(c.size));
        // The order of the tests matters: block requests settle it whatever else was written,
        // bytes through the write calls without such requests mean an append, and neither means a
        // plain upload.
        const std::string road = peer.m_requests > requests     ? "block"
                                 : peer.m_writtenBytes > writes ? "append"
                                                                : "plain";
        EXPECT_EQ(road, c.road);
        EXPECT_TRUE(NoTemporaryNames(u"r")) << Listing(u"r");
        if (c.basis >= 0) {
            EXPECT_EQ(Content(u"r", u"/basis"), body.substr(0, static_cast<size_t>(c.basis)))
                << "the basis is only read";
        }
    }
}

TEST_F(CopyBetween, TheDestinationItselfIsTheBasisWhenBothAreThere) {
    const std::string body = Pattern(3 * kBlock, 4);
    tree.File("a/f", body);
    Remote()->PutFile(u"/dst", body);
    // This file has the same size but other content. Had the copy compared with it, data bytes
    // would have been sent and the count below would not be 0.
    Remote()->PutFile(u"/basis", Pattern(3 * kBlock, 9));
    ASSERT_TRUE(Ok(Copy(&local, u"/f", &peer, u"/dst", u"/basis"), e));
    EXPECT_EQ(peer.m_dataBytes, 0) << "compared with the destination, which is equal";
    EXPECT_EQ(Content(u"r", u"/dst"), body);
}

TEST_F(CopyBetween, APeerSourceToALocalDestinationDownloadsByBlocks) {
    // The extra five bytes give the file a short last block, so the download also has to handle an
    // end that is not on a block boundary.
    std::string body = Pattern(3 * kBlock + 5, 4);
    tree.File("a/dst", body);
    // One bit changes at offset 262151, in the second block. The local file keeps the old content
    // and serves as the basis.
    body[kBlock + 7] ^= 1;
    Remote()->PutFile(u"/src", body);
    ASSERT_TRUE(Ok(Copy(&peer, u"/src", &local, u"/dst"), e));
    EXPECT_EQ(tree.Read("a/dst"), body);
    // The single changed byte costs 32768 bytes of data, out of a file of 786437.
    EXPECT_EQ(peer.m_dataBytes, 32768);
    // The -A option lists names beginning with a dot too, so a hidden temporary file would show.
    EXPECT_EQ(localtest::ToolOut({"ls", "-A", tree.Path("a")}), "dst") << "no temporary name is left";
}

TEST_F(CopyBetween, AFailedBlockTransferLeavesTheOldFileWhole) {
    const std::string old = Pattern(3 * kBlock, 4);
    std::string body = old;
    body[10] ^= 1;
    tree.File("a/f", body);
    Remote()->PutFile(u"/dst", old);
    // The peer's second answer to this verb is replaced, so the transfer breaks after one exchange
    // has already gone through. The old destination must survive although work on its successor
    // had begun.
    peer.m_tamper = [](const std::string& verb, int n, std::string& answer) {
        if (verb == "UploadFileBlock-CompareCRC" && n == 2)
            answer = "?0 10 x\n";
    };
    EXPECT_FALSE(Copy(&local, u"/f", &peer, u"/dst"));
    EXPECT_EQ(e.code, 9u);
    EXPECT_EQ(Content(u"r", u"/dst"), old);
    EXPECT_TRUE(NoTemporaryNames(u"r")) << Listing(u"r");

    // The second half tries the other direction. The tampering is switched off and the peer
    // connected anew, so the broken transfer above has no part in it.
    peer.m_tamper = nullptr;
    peer.Disconnect();
    copytest::ConnectMem(peer, u"r", &peerSink);
    tree.File("a/dst", old);
    Remote()->PutFile(u"/src", body);
    peer.m_tamper = [](const std::string& verb, int n, std::string& answer) {
        if (verb == "DownloadFileBlock" && n == 2)
            answer = "!0 10 x\n";
    };
    EXPECT_FALSE(Copy(&peer, u"/src", &local, u"/dst"));
    EXPECT_EQ(tree.Read("a/dst"), old);
    // The name f is the source of the first half; beside it just the old destination may remain.
    EXPECT_EQ(localtest::ToolOut({"ls", "-A", tree.Path("a")}), "dst\nf");
}

// --- the append copy ----------------------------------------------------------------------------------

class AppendCopy : public CopyBetween {
protected:
    // The size is 5 * 262144 + 123 = 1310843. It and the fixed modification time make up the
    // temporary name, so both are pinned here; a change to either must be made in temp as well.
    void SetUp() override {
        CopyBetween::SetUp();
        body = Pattern(5 * kBlock + 123, 6);
        tree.File("a/f", body);
        ASSERT_EQ(localtest::Tool({"touch", "-m", "-d", "@1600000000", tree.Path("a/f")}).exitCode, 0);
        temp = u"/dst-1600000000-" + std::u16string(u"1310843") + u"._krtmp";
    }
    // Calls the append copy directly, past the choice of road that Copy would go through, and
    // passes the real size of the source as the length.
    bool Append() {
        e = Err();
        len = static_cast<LONGLONG>(body.size());
        return KrCopyFileAppend(&local, u"/f", &peer, u"/dst", len, e.code, e.text);
    }
    std::string body;
    std::u16string temp;
};

TEST_F(AppendCopy, TheTemporaryNameHoldsTimeAndSize) {
    EXPECT_EQ(fstest::U8(KrAppendTempName(u"/d/x", 1600000000, 1310843)), "/d/x-1600000000-1310843._krtmp");
    // Ties the number spelled out in temp to the body that SetUp really made.
    ASSERT_EQ(body.size(), 1310843u);
    bool sawTemp = false;
    peer.m_onCall = [&](const std::string& op, int) {
        if (op == "WriteBuf") {
            // Seen during at least one write is enough here, while the absence of /dst is checked
            // at every write.
            sawTemp = sawTemp || Remote()->Exists(temp);
            EXPECT_FALSE(Remote()->Exists(u"/dst")) << "nothing under the real name before the end";
        }
    };
    ASSERT_TRUE(Ok(Append(), e));
    EXPECT_TRUE(sawTemp);
    EXPECT_EQ(Content(u"r", u"/dst"), body);
    EXPECT_EQ(len, static_cast<LONGLONG>(body.size()));
    EXPECT_EQ(Listing(u"r"), "/dst");
}

TEST_F(AppendCopy, ABrokenCopyLeavesItsTemporaryFileAndTheNextOneResumes) {
    Remote()->PutFile(u"/dst", "old");
    // The body takes six writes: five whole blocks and 123 bytes. Failing the fourth leaves
    // exactly three blocks in the temporary file, and code 6 is not one that makes the copy try
    // again by itself.
    peer.FailCall("WriteBuf", 4, 6, u"broken");
    EXPECT_FALSE(Append());
    EXPECT_EQ(e.Text(), "broken");
    EXPECT_EQ(Content(u"r", u"/dst"), "old");
    EXPECT_EQ(Content(u"r", temp), body.substr(0, 3 * kBlock));

    peer.m_writtenBytes = 0;
    ASSERT_TRUE(Ok(Append(), e));
    EXPECT_EQ(Content(u"r", u"/dst"), body);
    // The temporary file ends at 786432, so the copy resumes at 524288 and writes 1310843 - 524288
    // = 786555 bytes. The block before the end is gone over again rather than taken as it is.
    EXPECT_EQ(peer.m_writtenBytes, static_cast<long long>(body.size() - 2 * kBlock))
        << "resumed one block before the end of what was there";
    EXPECT_EQ(Listing(u"r"), "/dst");
}

// A server restarted in the middle of the copy: its file system connects again and fails the
// write (or the read) whose open file went with the old server, with a retry code. The copy goes
// on from the temporary file, one block before its end, and ends whole; a failure without such a
// code, or one that never ends, still ends the copy.
TEST_F(AppendCopy, AWriteLostToARestartedServerIsResumedInTheSameCopy) {
    struct Case {
        const char* name;
        int depth;      // the peer's conveyor depth
        const char* op; // the call that fails
        DWORD code;
        bool always; // from that call on
        bool ok;
        long long written; // bytes handed to the peer
        const char* error; // of a copy that failed
    };
    // In the first row three blocks are written before the failure and the copy resumes after the
    // second, so 3 blocks + (body - 2 blocks) = body + 1 block, or 1572987 bytes. With code 6 it
    // stops at the three blocks. A count of -1 is not checked.
    const Case cases[] = {
        {"a write, one at a time", 0, "WriteBuf", kNerErrKindNetwork, false, true,
         static_cast<long long>(body.size() + kBlock), nullptr},
        {"a write sent ahead", 3, "WriteBufReq", kNerErrKindNetwork, false, true, -1, nullptr},
        {"the server asks for the exchange again", 0, "WriteBuf", kNerErrKindRepeatExchange, false, true,
         static_cast<long long>(body.size() + kBlock), nullptr},
        {"another failure", 0, "WriteBuf", 6, false, false, 3 * kBlock, "gone"},
        {"a server that fails every write", 0, "WriteBuf", kNerErrKindNetwork, true, false, -1,
         "gone; KrCopyFileAppend: too many retries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row may leave a temporary file, which the next row would resume, changing its
        // byte count.
        Remote()->nodes.clear();
        // A new peer for each row starts the call count again, so the number 4 below means the
        // fourth write of this copy.
        Peer server{0};
        copytest::ConnectMem(server, u"r", &peerSink);
        server.Config().intProps[kKrPropBlockDepth] = c.depth;
        if (c.always)
            server.FailFrom(c.op, 4, c.code, u"gone");
        else
            server.FailCall(c.op, 4, c.code, u"gone");
        e = Err();
        len = static_cast<LONGLONG>(body.size());
        EXPECT_EQ(KrCopyFileAppend(&local, u"/f", &server, u"/dst", len, e.code, e.text), c.ok) << e.Text();
        if (!c.ok)
            EXPECT_EQ(e.Text(), c.error);
        if (c.written >= 0)
            EXPECT_EQ(server.m_writtenBytes, c.written);
        if (c.ok) {
            // Compared inside EXPECT_TRUE, so a mismatch prints this message and not two strings
            // of over a million bytes.
            EXPECT_TRUE(Content(u"r", u"/dst") == body) << "the copy is the source's, byte for byte";
            EXPECT_EQ(Listing(u"r"), "/dst") << "no temporary is left";
        } else {
            // A temporary file may well remain after a failure; what matters is that nothing
            // appears under the real name.
            EXPECT_FALSE(Remote()->Exists(u"/dst"));
        }
    }
}

TEST_F(AppendCopy, WhatIsResumedMustAgreeWithTheSource) {
    struct Case {
        const char* name;
        std::string existing;
        long long written;
    };
    std::string otherTail = body.substr(0, 2 * kBlock);
    // The flipped bit is at offset 524283, inside the last of the two blocks present, which is the
    // one compared with the source before resuming.
    otherTail[2 * kBlock - 5] ^= 1;
    // In the second row the file ends at 262644, so the copy resumes at 262644 - 262144 = 500,
    // which need not be a block boundary, and 500 bytes are spared. The other two rows write the
    // whole body: one has no full block to compare, the other fails the comparison.
    const Case cases[] = {
        {"shorter than a block: from the start", body.substr(0, kBlock - 1),
         static_cast<long long>(body.size())},
        {"a block and more: one block back", body.substr(0, kBlock + 500),
         static_cast<long long>(body.size() - 500)},
        {"last block differs: from the start", otherTail, static_cast<long long>(body.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Remote()->nodes.clear();
        Remote()->PutFile(temp, c.existing);
        peer.m_writtenBytes = 0;
        ASSERT_TRUE(Ok(Append(), e));
        EXPECT_EQ(Content(u"r", u"/dst"), body);
        EXPECT_EQ(peer.m_writtenBytes, c.written);
    }
}

TEST_F(AppendCopy, AnotherVersionOfTheSourceGetsAnotherTemporaryFile) {
    Remote()->PutFile(temp, body.substr(0, kBlock * 2));
    // Content and size stay the same and the time alone moves by 100 seconds. That is enough for
    // another temporary name, so the two blocks already there are not picked up.
    ASSERT_EQ(localtest::Tool({"touch", "-m", "-d", "@1600000100", tree.Path("a/f")}).exitCode, 0);
    ASSERT_TRUE(Ok(Append(), e));
    EXPECT_EQ(Content(u"r", u"/dst"), body);
    EXPECT_TRUE(Remote()->Exists(temp)) << "the old version's file is left behind";
}

// A source written while it is appended is not renamed into the destination's place: the copy
// would be torn, or of another version than the one its temporary name and its record say.
TEST_F(AppendCopy, ASourceWrittenMeanwhileIsNotPutInPlace) {
    const struct {
        const char* name;
        bool grow;
    } cases[] = {{"the source grows", true}, {"the source is rewritten in place, a second later", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Remote()->nodes.clear();
        Remote()->PutFile(u"/dst", "old");
        // The previous row changed the source, so its content and time are put back; writing the
        // file sets a new time, which is why touch comes after it.
        tree.File("a/f", body);
        ASSERT_EQ(localtest::Tool({"touch", "-m", "-d", "@1600000000", tree.Path("a/f")}).exitCode, 0);
        bool written = false;
        peer.m_onCall = [&](const std::string& op, int) {
            // The source is changed once, at the first write, with most of the copy still to come.
            // The flag also proves afterwards that the change took place.
            if (op != "WriteBuf" || written)
                return;
            written = true;
            if (c.grow) {
                tree.File("a/f", body + "more");
            } else {
                // The new content has the same length, so the size can't give it away; the time
                // one second later is what differs.
                tree.File("a/f", Pattern(body.size(), 7));
                localtest::Tool({"touch", "-m", "-d", "@1600000001", tree.Path("a/f")});
            }
        };
        EXPECT_FALSE(Append());
        // The hook refers to this row's local flag, so it is removed before that flag goes out of
        // scope.
        peer.m_onCall = nullptr;
        EXPECT_TRUE(written);
        EXPECT_EQ(e.code, 6u);
        EXPECT_EQ(e.Text(), "Source file has changed during the copy");
        EXPECT_EQ(Content(u"r", u"/dst"), "old");
    }
}

TEST_F(AppendCopy, WithTheConveyorOnEitherSide) {
    // The depth is set on the peer and serves both halves: first the peer is written to, then it
    // is read from.
    peer.Config().intProps[kKrPropBlockDepth] = 3;
    ASSERT_TRUE(Ok(Append(), e));
    EXPECT_EQ(Content(u"r", u"/dst"), body);
    // 1310843 bytes make five whole blocks and a tail of 123 bytes, hence six requests.
    EXPECT_EQ(peer.Count("WriteBufReq"), 6) << "writes are sent ahead";
    EXPECT_EQ(peer.m_maxOutstanding, 3);

    // The peer as the source: reads are asked for ahead.
    Remote()->PutFile(u"/src", body);
    // A one-byte destination and a basis that doesn't exist leave nothing to compare by blocks, so
    // the file is read straight through.
    tree.File("a/small", "x");
    // Reset so that the 3 expected below has to come from the reads and can't be left over from
    // the writes.
    peer.m_maxOutstanding = 0;
    ASSERT_TRUE(Ok(Copy(&peer, u"/src", &local, u"/small", u"/none"), e));
    EXPECT_EQ(tree.Read("a/small"), body);
    EXPECT_EQ(peer.m_maxOutstanding, 3);
}

TEST_F(CopyBetween, CopyFileToFsCarriesTheTimeWhereTheStoreKeepsNone) {
    mem.Config().boolProps[kKrPropSetModTime] = true;
    mem2.Config().boolProps[kKrPropSetModTime] = true;
    MemFileSys::Store(u"m")->PutFile(u"/f", "x", 1234567);
    // With this set the upload does not bring the time along, so the copy has to set it in a
    // separate call, counted below.
    mem2.m_bNoTransferInfo = true;
    LONGLONG n = -1;
    ASSERT_TRUE(Ok(KrCopyFileToFs(&mem, u"/f", &mem2, u"/g", n, e.code, e.text), e));
    EXPECT_EQ(MemFileSys::Store(u"n")->nodes[u"/g"].modTime, 1234567u);
    EXPECT_EQ(mem2.Count("SetFileModTime"), 1);

    // The first copy made call 1, so this fails the call of the second copy. An error in setting
    // the time fails the whole copy, and its text arrives without a prefix.
    mem2.FailCall("SetFileModTime", 2, 7, u"no");
    EXPECT_FALSE(KrCopyFileToFs(&mem, u"/f", &mem2, u"/h", n, e.code, e.text));
    EXPECT_EQ(e.Text(), "no") << "the times are part of the copy";
}

} // namespace
