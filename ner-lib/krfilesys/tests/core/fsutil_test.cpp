// Folder and file utilities: folder paths, tree deletion (links never entered), buffered
// transfers, body comparison, the self-test, the oldest time and the suffixes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/winfs_test_util.h"
#include "portable/tests/support/sync_test_util.h"

namespace {

using namespace NER;
using copytest::Content;
using copytest::Err;
using copytest::FaultMem;
using copytest::Listing;
using copytest::Ok;
using copytest::Pattern;
using fstest::MemFileSys;
using fstest::RecordingSink;

// Works on two memory stores, "s" behind fs and "t" behind other. FaultMem counts calls by name
// over the whole test and can make chosen ones fail: FailCall hits the call with the given number,
// FailFrom that call and those after it. Count(name) + 1 is therefore the next call.
class FsUtil : public ::testing::Test {
protected:
    void SetUp() override {
        // Stores are found by name and outlive a test, so they are emptied before connecting as
        // well as in TearDown.
        MemFileSys::ResetStores();
        copytest::ConnectMem(fs, u"s", &sink);
        copytest::ConnectMem(other, u"t");
    }
    void TearDown() override { MemFileSys::ResetStores(); }
    std::shared_ptr<fstest::MemStore> Store() { return MemFileSys::Store(u"s"); }

    RecordingSink sink;
    FaultMem fs, other;
    Err e;
};

TEST_F(FsUtil, MakeFolderPathMakesOnlyWhatIsMissing) {
    EXPECT_FALSE(KrMakeFolderPath(&fs, u"/", false, e.code, e.text));
    EXPECT_EQ(e.Text(), "not absolute path specified");
    EXPECT_EQ(e.code, 0u) << "no code for the refusal";
    EXPECT_FALSE(KrMakeFolderPath(&fs, u"a/b", false, e.code, e.text));

    Store()->PutFolder(u"/a");
    ASSERT_TRUE(Ok(KrMakeFolderPath(&fs, u"/a", false, e.code, e.text), e));
    EXPECT_EQ(fs.Count("MakeFolder"), 0) << "an existing folder needs nothing";
    ASSERT_TRUE(Ok(KrMakeFolderPath(&fs, u"/a/b/c", false, e.code, e.text), e));
    // /a exists, so only /a/b and /a/b/c are made. Items planted through Store() do not count as
    // calls.
    EXPECT_EQ(fs.Count("MakeFolder"), 2);
    EXPECT_EQ(Listing(u"s"), "/a /a/b /a/b/c");
}

TEST_F(FsUtil, MakeFolderPathWithAFileInTheWay) {
    Store()->PutFolder(u"/a");
    Store()->PutFile(u"/a/b", "a file");
    EXPECT_FALSE(KrMakeFolderPath(&fs, u"/a/b/c", false, e.code, e.text));
    EXPECT_EQ(e.Text(), "Cannot create folder because its place is taken by a file with the same name: "
                        "mem://s/a/b: a file is in the way: /a/b");
    EXPECT_EQ(Content(u"s", u"/a/b"), "a file");

    // The same call with the flag set to true removes the file in the way and puts a folder in its
    // place, so the file's body is lost.
    ASSERT_TRUE(Ok(KrMakeFolderPath(&fs, u"/a/b/c", true, e.code, e.text), e));
    EXPECT_EQ(Listing(u"s"), "/a /a/b /a/b/c");
    EXPECT_TRUE(Store()->nodes[u"/a/b"].folder);
}

TEST_F(FsUtil, DeleteFolderTreeReportsEachItemAndKeepsGoing) {
    Store()->PutFolder(u"/t");
    Store()->PutFile(u"/t/f", "x");
    Store()->PutLink(u"/t/l", u"/elsewhere");
    Store()->PutFolder(u"/t/sub");
    Store()->PutFile(u"/t/sub/g", "y");
    Store()->PutFile(u"/t/stuck", "z");
    // Items go in name order, f, l, stuck, sub, so the second DeleteFile call is the one for
    // /t/stuck. The file in sub is the third and succeeds.
    fs.FailCall("DeleteFile", 2, 7, u"refused");
    // Succeeds although items stay behind: a failed delete of a single item goes to the sink as a
    // message and not into the result. Callers who need to know that the tree is gone must look at
    // the messages or at the store.
    ASSERT_TRUE(Ok(KrDeleteFolderTree(&fs, u"/t", &sink, e.code, e.text), e));
    // The memory store has no DeleteLink: that failure is one more item that stays.
    EXPECT_EQ(Listing(u"s"), "/t /t/l /t/stuck") << "the folder that is not empty stays";
    EXPECT_TRUE(sink.HasMessage("2:Deleted File: mem://s/t/f"));
    EXPECT_TRUE(sink.HasMessage("2:Cannot delete Link: mem://s/t/l: DeleteLink not implemented"));
    EXPECT_TRUE(sink.HasMessage("2:Cannot delete File: mem://s/t/stuck: refused"));
    EXPECT_TRUE(sink.HasMessage("2:Deleted Folder: mem://s/t/sub"));
    EXPECT_TRUE(sink.HasMessage("2:Cannot delete Folder: mem://s/t: folder not empty: /t"));

    // A path that is a file is deleted as such, and a path with nothing there counts as done.
    Store()->PutFile(u"/file", "f");
    ASSERT_TRUE(Ok(KrDeleteFolderTree(&fs, u"/file", nullptr, e.code, e.text), e));
    EXPECT_FALSE(Store()->Exists(u"/file"));
    ASSERT_TRUE(Ok(KrDeleteFolderTree(&fs, u"/nothing", nullptr, e.code, e.text), e));

    Store()->PutFolder(u"/x");
    // Unlike a failed delete, a folder that cannot be listed at the top ends the call with an
    // error.
    fs.FailCall("ListDir", fs.Count("ListDir") + 1, 5, u"denied");
    EXPECT_FALSE(KrDeleteFolderTree(&fs, u"/x", nullptr, e.code, e.text));
    EXPECT_EQ(e.Text(), "cannot list folder: denied");
    // Fails from here on, so that no later GetInfo could answer in its place.
    fs.FailFrom("GetInfo", fs.Count("GetInfo") + 1, 4, u"lost");
    EXPECT_FALSE(KrDeleteFolderTree(&fs, u"/x", nullptr, e.code, e.text));
    EXPECT_EQ(e.Text(), "cannot tell if it's folder: lost");
}

TEST_F(FsUtil, EmptyFolderKeepsTheFolder) {
    Store()->PutFolder(u"/t");
    Store()->PutFile(u"/t/f", "x");
    Store()->PutFolder(u"/t/sub");
    Store()->PutFile(u"/t/sub/g", "y");
    ASSERT_TRUE(Ok(KrEmptyFolder(&fs, u"/t", nullptr, e.code, e.text), e));
    EXPECT_EQ(Listing(u"s"), "/t");
}

TEST_F(FsUtil, OldestModTimeOfATree) {
    Store()->PutFolder(u"/t");
    Store()->PutFile(u"/t/a", "", 5000);
    Store()->PutFile(u"/t/zero", "", 0);
    Store()->PutFolder(u"/t/sub");
    Store()->PutFile(u"/t/sub/b", "", 3000);
    // Starts above the times in the tree, so the 3000 must come from /t/sub/b: 5000 is newer, and
    // the 0 is skipped although it is the smallest number.
    DWORD oldest = 4000000000u;
    CStringW s;
    ASSERT_TRUE(KrGetOldestModTime(u"/t", &fs, oldest, s));
    EXPECT_EQ(oldest, 3000u) << "a time of 0 is no time";
}

TEST_F(FsUtil, WriteBufferedSendsFullBuffersAndKeepsTheRestUntilAFlush) {
    KrBufferedStream stream;
    ASSERT_TRUE(Ok(KrOpenBufferedUpload(&fs, u"/f", 100000, stream, e.code, e.text), e));
    EXPECT_EQ(stream.m_nCapacity, 32768u);
    const std::string body = Pattern(100000);
    ASSERT_TRUE(Ok(KrWriteBuffered(&fs, stream, body.data(), 100000, e.code, e.text), e));
    EXPECT_EQ(fs.Count("UploadBuf"), 3);
    // 100000 bytes are three full buffers of 32768, or 98304 bytes, and a rest of 1696 that waits
    // in the buffer.
    EXPECT_EQ(stream.m_nPosition, 1696u);
    // Null data with length 0 is the flush. Without it the last 1696 bytes would not reach the
    // store before CloseUpload.
    ASSERT_TRUE(Ok(KrWriteBuffered(&fs, stream, nullptr, 0, e.code, e.text), e));
    EXPECT_EQ(fs.Count("UploadBuf"), 4);
    ASSERT_TRUE(Ok(KrWriteBuffered(&fs, stream, nullptr, 0, e.code, e.text), e));
    EXPECT_EQ(fs.Count("UploadBuf"), 5) << "a flush of an empty buffer sends a zero-length piece";
    ASSERT_TRUE(Ok(fs.CloseUpload(true, e.code, e.text), e));
    EXPECT_EQ(Content(u"s", u"/f"), body);
}

TEST_F(FsUtil, ReadBufferedHandsOutTheFileInPieces) {
    fs.Config().intProps[kKrPropTransferSize] = 50000;
    const std::string body = Pattern(120000);
    Store()->PutFile(u"/f", body);
    KrBufferedStream stream;
    ASSERT_TRUE(Ok(KrOpenBufferedDownload(&fs, u"/f", 120000, stream, e.code, e.text), e));
    EXPECT_EQ(stream.m_nCapacity, 50000u) << "the store's transfer size";
    std::string got;
    // 7000 does not divide 50000: after seven pieces 1000 bytes are left in the buffer, so reads
    // have to cope with its end and a refill.
    char piece[7000];
    for (;;) {
        DWORD n = 0;
        ASSERT_TRUE(Ok(KrReadBuffered(&fs, stream, piece, sizeof piece, n, e.code, e.text), e));
        // A successful read of 0 bytes is the sign for the end of the file, so the loop appends
        // just the n bytes it was given.
        if (n == 0)
            break;
        got.append(piece, n);
    }
    EXPECT_EQ(got, body);
    // The calls bring 50000, 50000 and 20000 bytes, and a fourth finds nothing more.
    EXPECT_EQ(fs.Count("DownloadBuf"), 4) << "three full buffers and the end";
    BYTE b = 0;
    bool end = false;
    // Reading on after the end is no error: the call succeeds and only sets the end flag.
    ASSERT_TRUE(Ok(KrReadBufferedChar(&fs, stream, b, end, e.code, e.text), e));
    EXPECT_TRUE(end);
}

TEST_F(FsUtil, CompareFileBodiesTellsSameAndWhereTheyDiffer) {
    struct Case {
        std::string a, b;
        bool same;
        std::string text;
    };
    const std::string big = Pattern(100000);
    std::string bigChanged = big;
    // Flipping one bit makes sure that the byte differs, whatever the pattern holds there.
    bigChanged[70000] ^= 1;
    const Case cases[] = {
        {"", "", true, ""},
        {big, big, true, ""},
        {big, big + "x", false, ""},
        {"abc", "xbc", false, "differ at pos 0"},
        {big, bigChanged, false, "differ at pos 70000"},
    };
    for (const Case& c : cases) {
        Store()->PutFile(u"/a", c.a);
        MemFileSys::Store(u"t")->PutFile(u"/b", c.b);
        // Starts as the opposite of the expected answer, so a call that left it unwritten would
        // fail the check.
        bool same = !c.same;
        // Success means that the comparison could be made, not that the bodies are equal. The text
        // carries the position of the difference even then, so it must be empty before each case.
        e.text.Empty();
        sink.m_progress.clear();
        ASSERT_TRUE(Ok(KrCompareFileBodies(&fs, &other, u"/a", u"/b", c.a.size(), c.b.size(), same, &sink,
                                           e.code, e.text),
                       e));
        EXPECT_EQ(same, c.same) << c.text;
        EXPECT_EQ(e.Text(), c.text);
    }
    // Progress is cleared for each case, so this is the last one alone. Byte 70000 lies in the
    // third block, 65536 to 98303, where the comparison stops.
    EXPECT_EQ(sink.m_progress, (std::vector<LONGLONG>{0, 32768, 65536})) << "every 32768 bytes from 0";
}

TEST_F(FsUtil, CompareFileBodiesRetriesTheOpens) {
    Store()->PutFile(u"/a", "same");
    MemFileSys::Store(u"t")->PutFile(u"/b", "same");
    // The first attempt opens /a but not /b, so the download already open on fs has to be
    // abandoned before both are opened again.
    other.FailCall("OpenDownload", 1, 4, u"reset");
    bool same = false;
    ASSERT_TRUE(Ok(KrCompareFileBodies(&fs, &other, u"/a", u"/b", 4, 4, same, nullptr, e.code, e.text), e));
    EXPECT_TRUE(same);
    EXPECT_EQ(fs.Count("AbandonDownload"), 1) << "the first open is given back before the next attempt";

    other.FailFrom("OpenDownload", 3, 12, u"busy");
    EXPECT_FALSE(KrCompareFileBodies(&fs, &other, u"/a", u"/b", 4, 4, same, nullptr, e.code, e.text));
    EXPECT_EQ(e.Text(), "busy; KrCompareFileBodies: too many retries");
    // Two opens came from the first comparison, one failed and one good. The 19 others are the
    // attempts of the second one before it gives up, with the last error put in front of its text.
    EXPECT_EQ(other.Count("OpenDownload"), 2 + 19);
}

TEST_F(FsUtil, TestFileSysWritesDatesAndRemovesItsFile) {
    ASSERT_TRUE(Ok(KrTestFileSys(&fs, e.code, e.text), e));
    EXPECT_EQ(Listing(u"s"), "") << "the test file is gone";
    ASSERT_EQ(fs.m_uploadPaths.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(fs.m_uploadPaths[0].rfind("/_kr_test_", 0), 0u) << fs.m_uploadPaths[0];

    fs.FailCall("SetFileModTime", fs.Count("SetFileModTime") + 1, 7, u"no times here");
    EXPECT_FALSE(KrTestFileSys(&fs, e.code, e.text));
    EXPECT_EQ(e.Text(), "setting mod time: no times here");
    // The test file is removed even when a step after the upload fails.
    EXPECT_EQ(Listing(u"s"), "");
}

TEST_F(FsUtil, SuffixesOfTemporaryAndLockFiles) {
    EXPECT_EQ(fstest::U8(KrGetTempSuffix(u"/dir/name.txt", &fs)), ".txt");
    // The dot belongs to the folder name, so the file counts as having no suffix and gets the
    // default.
    EXPECT_EQ(fstest::U8(KrGetTempSuffix(u"/dir.x/name", &fs)), ".tmp");
    EXPECT_EQ(fstest::U8(KrGetLockFileSuffix(&fs)), ".krl");
    EXPECT_EQ(fstest::U8(KrGetTempSuffixOr(&fs, u".bak")), ".bak");
}

// --- on the local file system ---------------------------------------------------------------------------

TEST(FsUtilLocal, DeleteFolderTreeNeverEntersALinkToAnOutsideFolder) {
    // The file system is rooted at "root", and "outside" lies next to it. Only a delete that
    // follows a link could reach the files there.
    localtest::Tree tree("kr-deltree");
    tree.Folder("outside");
    tree.File("outside/precious", "keep me");
    tree.Folder("outside/inner");
    tree.File("outside/inner/deep", "keep me too");
    tree.Folder("root");
    tree.Folder("root/t");
    tree.File("root/t/f", "x");
    tree.Link("root/t/to-outside", tree.Path("outside"));
    tree.Folder("root/t/sub");
    // Relative on purpose: from root/t/sub the three steps up lead to the top of the test tree,
    // and from there into outside. The link before it is absolute.
    tree.Link("root/t/sub/again", "../../../outside");
    tree.Link("root/top-link", tree.Path("outside"));

    WinFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl = CStringW(u"file://") + localtest::W(tree.Path("root"));
    Err e;
    ASSERT_TRUE(Ok(fs.Connect(conn, nullptr, e.code, e.text), e));
    RecordingSink sink;
    ASSERT_TRUE(Ok(KrDeleteFolderTree(&fs, u"/t", &sink, e.code, e.text), e));
    // Checked separately because the delete also reports success when items could not be removed.
    EXPECT_FALSE(tree.Exists("root/t"));
    ASSERT_TRUE(Ok(KrDeleteFolderTree(&fs, u"/top-link", &sink, e.code, e.text), e));
    EXPECT_FALSE(tree.Exists("root/top-link")) << "a link at the top is removed itself";

    EXPECT_EQ(tree.Read("outside/precious"), "keep me");
    EXPECT_EQ(tree.Read("outside/inner/deep"), "keep me too");
    // Looks at the folder's names as well as the two bodies above, so an entry lost or added at
    // this level would show too.
    EXPECT_EQ(localtest::ToolOut({"ls", "-A", tree.Path("outside")}), "inner\nprecious");
}

} // namespace
