// Copy and move inside one file system: the shortcuts the properties allow, the road through a
// local temporary file with its retries, folder moves and case-only renames, and the small texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "portable/system/ner-temp.h"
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

// The wide path is turned into UTF-8 because the callers hand it to std::filesystem and to lstat,
// which take narrow strings here.
std::string TempFolder() {
    CStringW folder;
    DWORD e = 0;
    CStringW s;
    NerGetTempFolder(folder, e, s);
    return NerWideToUtf8(folder).GetString();
}

// The temporary folder is shared with every other test running at the same time, so only the
// names this process's local copy can have are looked at.
std::set<std::string> TempFiles() {
    const std::string prefix = "krt_" + std::to_string(::getpid()) + "_";
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TempFolder())) {
        std::string name = entry.path().filename().string();
        // With position 0, rfind can match at the very start alone, so this is a starts-with test.
        // The underscore after the process id matters: for process 42 the prefix is "krt_42_",
        // which takes "krt_42_x" and leaves out "krt_421_x".
        if (name.rfind(prefix, 0) == 0)
            names.insert(std::move(name));
    }
    return names;
}

// A test begins with store "s" holding just the folders /d and /e, which is why the expected
// listings name both. The tests put items straight into the store, behind the back of fs, so this
// preparation does not add to the calls that fs counts.
class CopyRoutines : public ::testing::Test {
protected:
    void SetUp() override {
        MemFileSys::ResetStores();
        copytest::ConnectMem(fs, u"s", &sink);
        Store()->PutFolder(u"/d");
        Store()->PutFolder(u"/e");
    }
    void TearDown() override { MemFileSys::ResetStores(); }
    std::shared_ptr<fstest::MemStore> Store() { return MemFileSys::Store(u"s"); }
    // Writes into the live configuration of fs, so it has to run before the routine under test.
    // Properties that are not named keep the value they had.
    void Props(std::initializer_list<std::pair<int, bool>> props) {
        for (auto [id, v] : props)
            fs.Config().boolProps[id] = v;
    }
    // Source and destination lie in the same file system. The error goes into the shared e, so a
    // test has to look at it before the next call can overwrite it.
    bool CopyMove(const char16_t* from, const char16_t* to, bool move) {
        return KrCopyMoveFileGeneric(&fs, from, to, move, e.code, e.text);
    }

    RecordingSink sink;
    FaultMem fs;
    Err e;
};

// Both properties are on, yet the move wins over the copy: /d/a and /d/b share the parent /d, so
// the folder limit does not stand in the way.
TEST_F(CopyRoutines, AMoveInsideOneFolderIsOneMoveFile) {
    Store()->PutFile(u"/d/a", "x");
    Props({{kKrPropMoveInFolderOnly, true}, {kKrPropCopyInside, true}});
    ASSERT_TRUE(Ok(CopyMove(u"/d/a", u"/d/b", true), e));
    EXPECT_EQ(fs.Count("MoveFile"), 1);
    EXPECT_EQ(fs.Count("CopyFileFs"), 0);
    EXPECT_EQ(Listing(u"s"), "/d /d/b /e");
}

// The two paths have different parents, and without the folder limit that is still a direct move.
TEST_F(CopyRoutines, WithoutTheFolderLimitEveryMoveIsOneMoveFileWithoutFallback) {
    Store()->PutFile(u"/d/a", "x");
    Props({{kKrPropCopyInside, true}});
    // The fault hits the first MoveFile alone. Its code and text must come back unchanged although
    // the store could copy inside itself. The second attempt then succeeds, and the count of 2
    // shows that a failed call is counted too.
    fs.FailCall("MoveFile", 1, 6, u"cannot");
    EXPECT_FALSE(CopyMove(u"/d/a", u"/e/a", true));
    EXPECT_EQ(e.Text(), "cannot");
    EXPECT_EQ(fs.Count("CopyFileFs") + fs.Count("OpenDownload"), 0);
    ASSERT_TRUE(Ok(CopyMove(u"/d/a", u"/e/a", true), e));
    EXPECT_EQ(fs.Count("MoveFile"), 2);
}

// The folder limit rules out a direct move from /d to /e, so the move becomes a copy inside the
// store followed by deleting the source. Copy plus move therefore give two CopyFileFs calls and
// one DeleteFile.
TEST_F(CopyRoutines, AStoreThatCopiesItselfIsNeverCopiedThroughThisComputer) {
    Store()->PutFile(u"/d/a", "x");
    Props({{kKrPropCopyInside, true}, {kKrPropMoveInFolderOnly, true}});
    ASSERT_TRUE(Ok(CopyMove(u"/d/a", u"/e/c", false), e));
    ASSERT_TRUE(Ok(CopyMove(u"/d/a", u"/e/m", true), e));
    EXPECT_EQ(fs.Count("CopyFileFs"), 2);
    EXPECT_EQ(fs.Count("DeleteFile"), 1);
    EXPECT_EQ(fs.Count("OpenDownload"), 0);
    EXPECT_EQ(Listing(u"s"), "/d /e /e/c /e/m");
}

// No property is set, so the content has to be downloaded to a local file and uploaded from there.
// The checks during the transfer sit in a hook on the file system's calls, since the local file is
// gone once the routine returns.
TEST_F(CopyRoutines, GenericCopyGoesThroughATemporaryNameAndAPrivateLocalFile) {
    const std::string body = Pattern(150000);
    Store()->PutFile(u"/d/a.txt", body, 1234);
    // Names that exist before the copy are left out of the checks, so a file from elsewhere in
    // this process is not mistaken for the local copy.
    const std::set<std::string> before = TempFiles();
    std::set<std::string> seen;
    bool sawLocal = false;
    fs.m_onCall = [&](const std::string& op, int) {
        if (op != "UploadBuf")
            return;
        // While the content travels: the real name is not there yet, and the local copy is one
        // private file in the private temporary folder.
        EXPECT_FALSE(Store()->Exists(u"/e/b.txt"));
        std::set<std::string> now = TempFiles();
        for (const std::string& name : now) {
            if (before.count(name))
                continue;
            struct stat st {};
            // lstat does not follow a symbolic link, so a link in place of the file would fail the
            // regular-file check. A failing ASSERT leaves the lambda, not the test.
            ASSERT_EQ(::lstat((TempFolder() + "/" + name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            seen.insert(name);
            sawLocal = true;
        }
    };
    ASSERT_TRUE(Ok(CopyMove(u"/d/a.txt", u"/e/b.txt", false), e));
    // Without this flag the test could pass with none of the checks in the hook having looked at a
    // file.
    EXPECT_TRUE(sawLocal);
    struct stat folder {};
    ASSERT_EQ(::stat(TempFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const std::set<std::string> after = TempFiles();
    for (const std::string& name : seen)
        EXPECT_EQ(after.count(name), 0u) << name << ": the local file is removed";

    EXPECT_EQ(Content(u"s", u"/e/b.txt"), body);
    EXPECT_EQ(Store()->nodes[u"/e/b.txt"].modTime, 1234u) << "the upload gets the source's record";
    // The single move is the last step: the upload is complete under the temporary name before
    // /e/b.txt appears. The temporary name lies in the destination folder and keeps the extension,
    // so the rename stays inside /e.
    ASSERT_EQ(fs.m_moves.size(), 1u);
    EXPECT_TRUE(std::regex_match(fs.m_moves[0].first, std::regex("/e/[0-9a-f]{32}\\.txt")))
        << fs.m_moves[0].first;
    EXPECT_EQ(fs.m_moves[0].second, "/e/b.txt");
    EXPECT_EQ(Listing(u"s"), "/d /d/a.txt /e /e/b.txt");
}

// An empty file is opened and closed for upload without a single buffer being sent. For the other
// file the listing is wrong on purpose, which must neither cut nor pad the content.
TEST_F(CopyRoutines, AnEmptySourceAndSourcesOfAnotherSizeThanListed) {
    fs.m_bNoTransferInfo = true;
    Store()->PutFile(u"/d/empty", "");
    ASSERT_TRUE(Ok(CopyMove(u"/d/empty", u"/e/empty", false), e));
    EXPECT_EQ(Content(u"s", u"/e/empty"), "");
    EXPECT_EQ(fs.Count("UploadBuf"), 0);

    Store()->PutFile(u"/d/f", Pattern(50000));
    // The download is opened with 49990 and then 50010 bytes, while 50000 really arrive; the
    // upload must go by the real count. The second round also replaces the /e/f left by the first.
    for (LONGLONG delta : {-10, 10}) {
        fs.m_listedSizeDelta = delta;
        fs.m_uploadLengths.clear();
        ASSERT_TRUE(Ok(CopyMove(u"/d/f", u"/e/f", false), e));
        EXPECT_EQ(fs.m_downloadLengths.back(), static_cast<ULONGLONG>(50000 + delta));
        ASSERT_EQ(fs.m_uploadLengths.size(), 1u);
        EXPECT_EQ(fs.m_uploadLengths[0], 50000u) << "the upload announces what was downloaded";
        EXPECT_EQ(Content(u"s", u"/e/f"), Pattern(50000));
    }
}

// The download breaks in its third buffer and is opened again, giving two. The first upload breaks
// in its second buffer, the next one at closing, and the third succeeds. Upload faults do not
// cause a new download, because the local file is already complete.
TEST_F(CopyRoutines, BrokenTransfersStartAgainFromTheBeginning) {
    const std::string body = Pattern(200000);
    Store()->PutFile(u"/d/a", body);
    Props({{kKrPropMoveInFolderOnly, true}});
    fs.FailCall("DownloadBuf", 3, 4, u"reset");
    fs.FailCall("UploadBuf", 2, 12, u"again");
    fs.FailCall("CloseUpload", 1, 4, u"lost at close");
    ASSERT_TRUE(Ok(CopyMove(u"/d/a", u"/e/a", true), e));
    EXPECT_EQ(Content(u"s", u"/e/a"), body) << "no byte twice, none missing";
    EXPECT_EQ(fs.Count("OpenDownload"), 2);
    EXPECT_EQ(fs.Count("OpenUpload"), 3);
    EXPECT_FALSE(Store()->Exists(u"/d/a")) << "a move removes the source";
    EXPECT_EQ(Listing(u"s"), "/d /e /e/a");
}

// The move runs through the local file, and a step keeps failing from a given call onward.
// Whichever step it is, the source must survive, the old destination must keep its content and the
// temporary upload name must be gone.
TEST_F(CopyRoutines, FailuresLeaveTheSourceAndTheOldDestination) {
    struct Case {
        const char* op;
        int from;
        DWORD code;
        std::string text;
    };
    // Codes 4 and 12 are tried again until the routine gives up and adds its own text to the last
    // error. Codes 6 and 10 end the work at once with the text unchanged. CloseDownload has a
    // message of its own.
    const Case cases[] = {
        {"OpenDownload", 1, 4, "x; CopyMoveFileGeneric: too many retries"},
        {"DownloadBuf", 1, 12, "x; CopyMoveFileGeneric: too many retries"},
        {"CloseDownload", 1, 4, "x; CopyMoveFileGeneric: too many CloseDownload() retries"},
        {"OpenUpload", 1, 4, "x; CopyMoveFileGeneric: too many retries"},
        {"UploadBuf", 1, 4, "x; CopyMoveFileGeneric: too many retries"},
        {"UploadBuf", 2, 10, "x"},
        {"CloseUpload", 1, 6, "x"},
        {"MoveFile", 1, 6, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        MemFileSys::ResetStores();
        // A new file system for each case starts its call counts at zero and carries no faults
        // over from the case before.
        FaultMem f;
        // Without the folder limit the move would be one MoveFile, and the transfer steps in the
        // table would not be reached.
        f.Config().boolProps[kKrPropMoveInFolderOnly] = true;
        copytest::ConnectMem(f, u"s");
        Store()->PutFolder(u"/d");
        Store()->PutFolder(u"/e");
        Store()->PutFile(u"/d/a", Pattern(100000));
        Store()->PutFile(u"/e/a", "old");
        f.FailFrom(c.op, c.from, c.code, u"x");
        EXPECT_FALSE(KrCopyMoveFileGeneric(&f, u"/d/a", u"/e/a", true, e.code, e.text));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.Text(), c.text);
        EXPECT_EQ(Content(u"s", u"/d/a"), Pattern(100000));
        EXPECT_EQ(Content(u"s", u"/e/a"), "old");
        EXPECT_EQ(Listing(u"s"), "/d /d/a /e /e/a") << "no temporary name is left";
    }
}

// The source is deleted after the destination is complete, so a failure here costs no data but
// still returns false. The fault hits one call alone: a second try would have succeeded, so the
// deletion is not repeated.
TEST_F(CopyRoutines, AMoveWhoseSourceCannotBeDeletedKeepsBoth) {
    Store()->PutFile(u"/d/a", "body");
    Props({{kKrPropMoveInFolderOnly, true}});
    fs.FailCall("DeleteFile", 1, 7, u"denied");
    EXPECT_FALSE(CopyMove(u"/d/a", u"/e/a", true));
    EXPECT_EQ(e.Text(), "denied");
    EXPECT_EQ(Content(u"s", u"/e/a"), "body");
    EXPECT_EQ(Content(u"s", u"/d/a"), "body");
}

// The rename is made of two moves, so that names differing in case alone never meet in one step.
// The temporary name is the source path with 32 hex digits and an ending added.
TEST_F(CopyRoutines, RenameViaTempName) {
    Store()->PutFile(u"/d/Name", "x");
    ASSERT_TRUE(Ok(KrRenameViaTempName(&fs, u"/d/Name", u"/d/name", e.code, e.text), e));
    ASSERT_EQ(fs.m_moves.size(), 2u);
    EXPECT_TRUE(std::regex_match(fs.m_moves[0].second, std::regex("/d/Name[0-9a-f]{32}\\._krtmp")));
    EXPECT_EQ(fs.m_moves[1].first, fs.m_moves[0].second);
    EXPECT_EQ(Listing(u"s"), "/d /d/name /e");

    // The first rename used MoveFile calls 1 and 2, so the second one uses 3 and 4. Failing call 4
    // stops it between the steps, and the file is not moved back; m_moves[2] tells where it now
    // is.
    fs.FailCall("MoveFile", 4, 6, u"second step");
    EXPECT_FALSE(KrRenameViaTempName(&fs, u"/d/name", u"/d/NAME", e.code, e.text));
    EXPECT_TRUE(Store()->Exists(CStringW(fs.m_moves[2].second.c_str()).GetString()))
        << "the file stays under the temporary name";
}

// The direct MoveFolder is tried first. Code 20 is what sends the routine on through a temporary
// folder, so three moves are recorded: the refused one, the one to the temporary name and the one
// to /d/sub.
TEST_F(CopyRoutines, CaseOnlyFolderRenameOnAStoreThatMovesFolders) {
    Store()->PutFolder(u"/d/Sub");
    Store()->PutFile(u"/d/Sub/f", "x");
    Props({{kKrPropMoveFolder, true}});
    fs.FailCall("MoveFolder", 1, 20, u"exists");
    ASSERT_TRUE(Ok(KrMoveFolderViaTemp(&fs, u"/d/Sub", u"/d/sub", e.code, e.text), e));
    ASSERT_EQ(fs.m_moves.size(), 3u);
    EXPECT_TRUE(std::regex_match(fs.m_moves[1].second, std::regex("/[0-9a-f]{32}\\._krtmp")))
        << "through a folder at the root: " << fs.m_moves[1].second;
    EXPECT_EQ(fs.m_moves[2].second, "/d/sub");
    EXPECT_EQ(Listing(u"s"), "/d /d/sub /d/sub/f /e");

    fs.ClearFaults();
    // Counting from the calls made so far aims the fault at the next MoveFolder. Code 6, unlike
    // 20, is final, and no MakeFolder call shows that no item-by-item move was begun.
    fs.FailCall("MoveFolder", fs.Count("MoveFolder") + 1, 6, u"refused");
    EXPECT_FALSE(KrMoveFolderViaTemp(&fs, u"/d/sub", u"/e/other", e.code, e.text));
    EXPECT_EQ(e.Text(), "refused") << "no fallback on a store that moves folders";
    EXPECT_EQ(fs.Count("MakeFolder"), 0);
}

// Without kKrPropMoveFolder the contents travel one by one, so the first recorded move is that of
// the file f into the temporary folder. That folder lies in /d here, not at the root, and is gone
// at the end.
TEST_F(CopyRoutines, CaseOnlyFolderRenameOnAStoreWithoutFolderMoves) {
    Store()->PutFolder(u"/d/Sub");
    Store()->PutFile(u"/d/Sub/f", "x");
    ASSERT_TRUE(Ok(KrMoveFolderViaTemp(&fs, u"/d/Sub", u"/d/sub", e.code, e.text), e));
    ASSERT_FALSE(fs.m_moves.empty());
    EXPECT_TRUE(std::regex_match(fs.m_moves[0].second, std::regex("/d/[0-9a-f]{32}\\._krtmp/f")))
        << "through a folder beside the source: " << fs.m_moves[0].second;
    EXPECT_EQ(Listing(u"s"), "/d /d/sub /d/sub/f /e");
}

TEST_F(CopyRoutines, FolderMoveItemByItemKeepsTimesAndTellsEachStep) {
    Props({{kKrPropSetModTime, true}});
    Store()->PutFolder(u"/d/t");
    Store()->PutFile(u"/d/t/f", "file", 1000);
    Store()->PutLink(u"/d/t/l", u"/d/t/f");
    Store()->PutFolder(u"/d/t/sub");
    Store()->PutFile(u"/d/t/sub/g", "deep", 2000);
    ASSERT_TRUE(Ok(KrMoveFolderViaTemp(&fs, u"/d/t", u"/e/t", e.code, e.text), e));
    EXPECT_EQ(Listing(u"s"), "/d /e /e/t /e/t/f /e/t/l /e/t/sub /e/t/sub/g");
    EXPECT_EQ(Store()->nodes[u"/e/t/f"].modTime, 1000u);
    EXPECT_EQ(Store()->nodes[u"/e/t/sub/g"].modTime, 2000u);
    EXPECT_TRUE(sink.HasMessage("2:MoveFolder created folder mem://s/e/t"));
    EXPECT_TRUE(sink.HasMessage("2:MoveFolder moved File: mem://s/d/t/f -> mem://s/e/t/f"));
    EXPECT_TRUE(sink.HasMessage("2:MoveFolder moved Link: mem://s/d/t/l -> mem://s/e/t/l"));
    EXPECT_TRUE(sink.HasMessage("2:MoveFolder deleted folder mem://s/d/t"));

    Store()->PutFolder(u"/d/u");
    Store()->PutFile(u"/d/u/f", "x");
    // The earlier move has already deleted folders, hence the count plus one. By the time this
    // call fails, /d/u/f has been moved, so an empty /d/u stays beside the filled /e/u and nothing
    // is rolled back.
    fs.FailCall("DeleteFolder", fs.Count("DeleteFolder") + 1, 7, u"busy");
    EXPECT_FALSE(KrMoveFolderViaTemp(&fs, u"/d/u", u"/e/u", e.code, e.text));
    EXPECT_EQ(e.Text(), "MoveFolder deleting folder: busy");
    EXPECT_TRUE(Store()->Exists(u"/d/u") && Store()->Exists(u"/e/u/f")) << "what was done stays";
}

// At first info says just that the item is a link. The first call fills in the kind of its target
// /e; the second finds m_bFolder set and returns without another GetInfo.
TEST_F(CopyRoutines, ResolveLinkKindAsksTheTarget) {
    Store()->PutLink(u"/d/l", u"/e");
    NerFileInfo info;
    info.m_bLink = true;
    ASSERT_TRUE(Ok(KrResolveLinkKind(&fs, u"/d/l", info, e.code, e.text), e));
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_FALSE(info.m_bFile);
    const int asked = fs.Count("GetInfo");
    ASSERT_TRUE(Ok(KrResolveLinkKind(&fs, u"/d/l", info, e.code, e.text), e));
    EXPECT_EQ(fs.Count("GetInfo"), asked) << "a known kind needs no question";
}

TEST(CopyRoutineTexts, CommonPathPrefixAndStripping) {
    struct Case {
        std::vector<const char16_t*> paths;
        std::string common;
    };
    // The last name of a path does not count, so a single path gives its parent. The rest is
    // compared by character, not by folder name: /a/bc and /a/bd share "/a/b", leaving "c/x" and
    // "d/y". A closing slash is dropped, so /a and /b share nothing.
    const Case cases[] = {
        {{u"/a/b/x", u"/a/b/y"}, "/a/b"},
        {{u"/a/b/x"}, "/a/b"},
        {{u"/x"}, ""},
        {{u"/a/b/x/", u"/a/b/y"}, "/a/b"},
        {{u"/a/bc/x", u"/a/bd/y"}, "/a/b"},
        {{u"/a/x", u"/b/y"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        CNerList<CStringW> list;
        for (const char16_t* p : c.paths)
            list.AddTail(p);
        const CStringW common = KrCommonPathPrefix(list);
        EXPECT_EQ(fstest::U8(common), c.common);
        // Stripping changes the list in place, so it works on a copy and the original stays for
        // the comparison.
        CNerList<CStringW> stripped(list);
        ASSERT_TRUE(KrStripPathPrefix(stripped, common));
        // Both positions advance together, and testing one is enough because stripping keeps the
        // number of items. For the empty list the head position is null and the body does not run.
        for (POSITION a = list.GetHeadPosition(), b = stripped.GetHeadPosition(); a;)
            EXPECT_TRUE(common + stripped.GetNext(b) == list.GetNext(a)) << "joining gives the path back";
    }
    // A missing prefix is reported once but is no failure: the call still returns true.
    synctest::ReportRecorder reports;
    CNerList<CStringW> list;
    list.AddTail(u"/other");
    ASSERT_TRUE(KrStripPathPrefix(list, u"/a"));
    EXPECT_EQ(reports.Take().size(), 1u);
    EXPECT_EQ(fstest::U8(list.GetHead()), "/other") << "a path without the prefix is left as it is";
    // The mask has a fixed form that does not give away the length, while an empty value stays
    // empty, so a dump still shows whether something was set.
    EXPECT_EQ(fstest::U8(KrMaskForDump(u"secret")), "...");
    EXPECT_EQ(fstest::U8(KrMaskForDump(u"")), "");
}

} // namespace
