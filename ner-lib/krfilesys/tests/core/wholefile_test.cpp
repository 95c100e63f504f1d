// Whole-file transfers: the straight copy, downloads into a string or a local file, uploads from
// them, the MD5 by reading, and the length check of listed checksums. Faults come from the
// fault-injecting wrapper at chosen calls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "krfilesys/core/KrWholeFile.h"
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

// Both ends are memory stores behind a wrapper that counts calls and can make chosen ones fail.
// The sinks are declared before the file systems that are connected to them and so are destroyed
// after them.
class WholeFile : public ::testing::Test {
protected:
    void SetUp() override {
        MemFileSys::ResetStores();
        copytest::ConnectMem(src, u"src", &srcSink);
        copytest::ConnectMem(dst, u"dst", &dstSink);
    }
    void TearDown() override { MemFileSys::ResetStores(); }

    // The expected length is what a listing would have said about the file, and it may differ from
    // what is really read. The code and text of a failure are left in e for the test to look at.
    bool Copy(const char16_t* from, const char16_t* to, LONGLONG expected) {
        return KrCopyFileSimple(&src, from, &dst, to, expected, e.code, e.text);
    }

    RecordingSink srcSink, dstSink;
    FaultMem src, dst;
    Err e;
};

TEST_F(WholeFile, CopySimpleCopiesEverySize) {
    // The sizes lie around a buffer of 32768 bytes: nothing, one byte, one short of full, exactly
    // full, and many buffers with a remainder. The size also seeds the pattern, so content left
    // under /g by the pass before would not pass for the new one.
    for (size_t n : {size_t(0), size_t(1), size_t(32767), size_t(32768), size_t(300001)}) {
        const std::string body = Pattern(n, static_cast<unsigned>(n));
        MemFileSys::Store(u"src")->PutFile(u"/f", body);
        ASSERT_TRUE(Ok(Copy(u"/f", u"/g", static_cast<LONGLONG>(n)), e)) << n;
        EXPECT_EQ(Content(u"dst", u"/g"), body) << n;
        EXPECT_EQ(Listing(u"dst"), "/g") << "no temporary name is left";
    }
    // Five sizes gave five openings, so no copy needed a second attempt.
    EXPECT_EQ(src.Count("OpenDownload"), 5);
    EXPECT_EQ(dst.Count("CloseUpload"), 5);
}

TEST_F(WholeFile, CopySimpleOfAnEmptyFileListedLongerSaysLess) {
    MemFileSys::Store(u"src")->PutFile(u"/f", "");
    src.m_bNoTransferInfo = true;
    // The length of 10 is wrong, yet the copy succeeds: a mismatch is only reported, through the
    // sink of the source.
    ASSERT_TRUE(Ok(Copy(u"/f", u"/g", 10), e));
    EXPECT_EQ(Content(u"dst", u"/g"), "");
    EXPECT_EQ(dst.Count("UploadBuf"), 0) << "nothing to upload";
    EXPECT_TRUE(srcSink.HasMessage("2:mem://src/f: Downloaded 0 bytes, LESS than expected 10 bytes"));
}

TEST_F(WholeFile, CopySimpleOfAGrownSourceSaysMoreAndCopiesEveryByte) {
    const std::string body = Pattern(5000);
    MemFileSys::Store(u"src")->PutFile(u"/f", body);
    src.m_bNoTransferInfo = true;
    // The expected length is not a limit. All 5000 bytes are copied although 3000 were announced.
    ASSERT_TRUE(Ok(Copy(u"/f", u"/g", 3000), e));
    EXPECT_EQ(Content(u"dst", u"/g"), body);
    EXPECT_TRUE(srcSink.HasMessage("Downloaded 5000 bytes, MORE than expected 3000 bytes"));
}

TEST_F(WholeFile, CopySimpleRestartsFromZeroAfterANetworkFailure) {
    const std::string body = Pattern(100000);
    MemFileSys::Store(u"src")->PutFile(u"/f", body);
    // Call numbers count on across attempts. The first attempt ends at the second read, a later
    // one at the third write counted over the attempts so far, and the one after that runs
    // through. This gives three openings on each side and two abandoned uploads.
    src.FailCall("DownloadBuf", 2, 4, u"connection reset");
    dst.FailCall("UploadBuf", 3, 12, u"try again");
    ASSERT_TRUE(Ok(Copy(u"/f", u"/g", 100000), e));
    EXPECT_EQ(Content(u"dst", u"/g"), body);
    EXPECT_EQ(src.Count("OpenDownload"), 3) << "each failure starts the whole copy again";
    EXPECT_EQ(dst.Count("OpenUpload"), 3);
    EXPECT_EQ(dst.Count("AbandonUpload"), 2);
    EXPECT_EQ(Listing(u"dst"), "/g");
}

// The attempts, the texts and the codes of a failure at each step.
TEST_F(WholeFile, CopySimpleGivesUpAfterNineteenAttempts) {
    struct Case {
        bool onSource;
        const char* op;
        DWORD code;
        int attempts;
        std::string text;
    };
    // The code and the step together decide about a retry. Codes 4 and 12 are tried again, 5 and
    // 10 end the copy at once, and a failed CloseDownload ends it even with code 4. The words
    // about too many retries are added only when the attempts have run out, so a single failure
    // keeps its plain text.
    const Case cases[] = {
        {true, "OpenDownload", 4, 19, "down; KrCopyFileSimple: too many retries"},
        {true, "DownloadBuf", 12, 19, "down; KrCopyFileSimple: too many retries"},
        {false, "OpenUpload", 4, 19, "down; KrCopyFileSimple: too many retries"},
        {false, "UploadBuf", 4, 19, "down; KrCopyFileSimple: too many retries"},
        {false, "CloseUpload", 4, 19, "down; KrCopyFileSimple: too many retries"},
        {true, "DownloadBuf", 5, 1, "down"},
        {false, "UploadBuf", 10, 1, "down"},
        {true, "CloseDownload", 4, 1, "down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        MemFileSys::ResetStores();
        // New wrappers are made for each case, because the call counters and the planned failures
        // belong to the object and would otherwise carry over.
        FaultMem s, d;
        copytest::ConnectMem(s, u"src");
        copytest::ConnectMem(d, u"dst");
        MemFileSys::Store(u"src")->PutFile(u"/f", Pattern(70000));
        MemFileSys::Store(u"dst")->PutFile(u"/g", "old content");
        (c.onSource ? s : d).FailFrom(c.op, 1, c.code, u"down");
        EXPECT_FALSE(KrCopyFileSimple(&s, u"/f", &d, u"/g", 70000, e.code, e.text));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.Text(), c.text);
        // Each attempt begins by opening the download, so this count is the number of attempts,
        // even where the opening itself is what fails.
        EXPECT_EQ(s.Count("OpenDownload"), c.attempts);
        EXPECT_EQ(Content(u"dst", u"/g"), "old content")
            << "the old file stays until the new one is complete";
        EXPECT_EQ(Listing(u"dst"), "/g") << "no temporary name is left";
    }
}

TEST_F(WholeFile, LockedSourceIsReadOnceMoreThroughASnapshot) {
    MemFileSys::Store(u"src")->PutFile(u"/f", "body");
    // Code 8 means that the file is in use. With this option the copy gets one more attempt for
    // it, with m_bReadSnapshot set on the source.
    src.m_Conn.m_RunOpts.m_bCopyLockedFiles = true;
    src.FailCall("OpenDownload", 1, 8, u"in use");
    ASSERT_TRUE(Ok(Copy(u"/f", u"/g", 4), e));
    EXPECT_TRUE(src.m_bReadSnapshot) << "the second attempt reads through a snapshot";
    EXPECT_EQ(src.Count("OpenDownload"), 2);

    // Two openings have been used up, so 3 and 4 are the first and second attempt of the next
    // copy. The text expected below is that of the second failure.
    src.FailCall("OpenDownload", 3, 8, u"in use");
    src.FailCall("OpenDownload", 4, 8, u"still in use");
    EXPECT_FALSE(Copy(u"/f", u"/h", 4));
    EXPECT_EQ(e.code, 8u);
    EXPECT_EQ(e.Text(), "still in use") << "a second lock ends the copy";

    src.m_Conn.m_RunOpts.m_bCopyLockedFiles = false;
    // The fifth opening is the first of this copy. The count stays at 5 afterwards, which shows
    // that no second attempt followed.
    src.FailCall("OpenDownload", 5, 8, u"in use");
    EXPECT_FALSE(Copy(u"/f", u"/h", 4));
    EXPECT_EQ(src.Count("OpenDownload"), 5) << "without the option the first lock ends it";
}

TEST_F(WholeFile, ExactlyOneLegCountsTowardProgress) {
    MemFileSys::Store(u"src")->PutFile(u"/f", Pattern(40000));
    for (bool sourceFarther : {true, false}) {
        // The lower number is the farther side: with 0 at the source and 4 at the target the
        // download is counted, and with the values exchanged the upload is. Counting both legs
        // would show 80000 bytes for this file of 40000.
        src.m_nCloseness = sourceFarther ? 0 : 4;
        dst.m_nCloseness = sourceFarther ? 4 : 0;
        // The wrappers append one entry per transfer call, so the lists are emptied before each
        // pass to hold the flags of this copy only.
        src.m_downloadCounting.clear();
        dst.m_uploadCounting.clear();
        ASSERT_TRUE(Ok(Copy(u"/f", u"/g", 40000), e));
        for (bool c : src.m_downloadCounting)
            EXPECT_EQ(c, sourceFarther);
        for (bool c : dst.m_uploadCounting)
            EXPECT_EQ(c, !sourceFarther);
        EXPECT_FALSE(srcSink.m_bCountBytes.load() || dstSink.m_bCountBytes.load()) << "cleared at the end";
    }
}

TEST_F(WholeFile, StopsLeaveNoFileUnderTheRealName) {
    MemFileSys::Store(u"src")->PutFile(u"/f", Pattern(100000));
    // The stop comes after the first progress report, in the middle of the transfer, when part of
    // the file has already been sent.
    dstSink.m_stopAfterProgress = 1;
    EXPECT_FALSE(Copy(u"/f", u"/g", 100000));
    EXPECT_EQ(e.code, 13u);
    EXPECT_EQ(Listing(u"dst"), "");

    // The stop by progress is switched off, and a hard stop is set before the copy begins. The
    // failure then comes from the close that is skipped, hence the different text with the same
    // code 13.
    dstSink.m_stopAfterProgress = -1;
    dstSink.RequestStop(true, "test");
    EXPECT_FALSE(Copy(u"/f", u"/g", 100000));
    EXPECT_EQ(e.Text(), "Skip Close on Disconnected/Stopped file system");
    EXPECT_EQ(e.code, 13u);
    EXPECT_EQ(dst.Count("CloseUpload"), 0) << "nothing is committed on a hard-stopped file system";
    EXPECT_EQ(Listing(u"dst"), "");
}

TEST_F(WholeFile, DownloadToStringAnnouncesAndRetriesWithoutDoubling) {
    const std::string body = Pattern(80000);
    MemFileSys::Store(u"src")->PutFile(u"/f", body);
    // The first buffer has already arrived when the second read fails. The retry has to drop it,
    // or the string would begin with the same bytes twice.
    src.FailCall("DownloadBuf", 2, 4, u"reset");
    CStringA got;
    ASSERT_TRUE(Ok(KrDownloadFileToString(&src, u"/f", got, -1, e.code, e.text), e));
    EXPECT_EQ(std::string(got.GetString(), got.GetLength()), body) << "the content once";
    ASSERT_EQ(src.m_downloadLengths.size(), 2u);
    EXPECT_EQ(src.m_downloadLengths[0], 32768u) << "no length given: 32768 announced";
    EXPECT_EQ(src.m_downloadLengths[1], 80000u) << "later attempts announce the size the first one found";

    // Openings 1 and 2 belong to the download above, so from number 3 on each attempt of the next
    // one fails.
    src.FailFrom("OpenDownload", 3, 12, u"busy");
    EXPECT_FALSE(KrDownloadFileToString(&src, u"/f", got, -1, e.code, e.text));
    EXPECT_EQ(e.Text(), "busy; KrDownloadFileToString: too many retries");
    // The string still held 80000 bytes from the first download. A failed call empties it, so a
    // caller cannot take old content for new.
    EXPECT_TRUE(got.IsEmpty());
}

TEST_F(WholeFile, UploadFromStringWritesOneBufferOrNone) {
    ASSERT_TRUE(Ok(KrUploadFileFromString(&dst, u"/empty", CStringA(), e.code, e.text), e));
    EXPECT_EQ(Content(u"dst", u"/empty"), "");
    EXPECT_EQ(dst.Count("UploadBuf"), 0);
    const std::string body = Pattern(100000);
    // The length is passed along with the data, so the content does not end at a zero byte inside
    // the pattern.
    ASSERT_TRUE(Ok(KrUploadFileFromString(
                       &dst, u"/full", CStringA(body.data(), static_cast<int>(body.size())), e.code, e.text),
                   e));
    EXPECT_EQ(Content(u"dst", u"/full"), body);
    // The empty upload made no such call, so this one belongs to the 100000 bytes, sent as a
    // single piece and not in buffers of 32768.
    EXPECT_EQ(dst.Count("UploadBuf"), 1);

    MemFileSys::Store(u"dst")->PutFile(u"/state", "previous state");
    // The new content is sent in full and fails only when it is to be committed. The old state
    // must survive that, and no temporary name may be left over.
    dst.FailFrom("CloseUpload", 1, 4, u"gone");
    EXPECT_FALSE(KrUploadFileFromString(&dst, u"/state", CStringA("new state"), e.code, e.text));
    EXPECT_EQ(e.Text(), "gone; KrUploadFileFromString: too many retries");
    EXPECT_EQ(Content(u"dst", u"/state"), "previous state");
    EXPECT_EQ(Listing(u"dst"), "/empty /full /state");
}

TEST_F(WholeFile, VerifyCheckSumChecksTheLengthOfListedChecksums) {
    struct Case {
        int kind;
        bool allHave;
        const char* text;
        bool reported;
        BYTE stamped;
    };
    // Kind 1 expects 32 characters, kind 2 expects 40 and kind 4 expects 28. An empty checksum of
    // kind 1 is reported only if the file system claims to list one for all files; kind 5 may be
    // empty even then. A text of the wrong length is reported without that claim too, as the row
    // of kind 3 shows, and kind 0 checks nothing.
    const Case cases[] = {
        {1, true, "0123456789abcdef0123456789abcdef", false, 1},
        {1, true, "short", true, 1},
        {1, false, "", false, 1},
        {1, true, "", true, 1},
        {2, true, "0123456789012345678901234567890123456789", false, 2},
        {3, false, "00", true, 3},
        {4, true, "0123456789012345678901234567", false, 4},
        {5, true, "{01234567-0123-0123-0123-012345678901}xxxx", false, 5},
        {5, true, "{0123}", true, 5},
        {5, true, "", false, 5},
        {0, true, "anything", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        src.Config().intProps[kKrPropChecksumKind] = c.kind;
        src.Config().boolProps[kKrPropListedChecksums] = c.allHave;
        NerFileInfo info;
        info.SetIsFile();
        info.m_sCkSumA = c.text;
        // The recorder lives for one case, so a report is counted for the row that caused it.
        synctest::ReportRecorder reports;
        KrVerifyCheckSum(&src, info);
        EXPECT_EQ(reports.Take().size(), c.reported ? 1u : 0u);
        // The kind is written into the entry even when the length was reported as wrong.
        EXPECT_EQ(info.m_nCkType, c.stamped);
    }
}

// --- with local files -----------------------------------------------------------------------------------

using FaultLocal = fstest::CFaultInjectingFsT<WinFileSys>;

// Adds a real directory to the memory store. The tree is declared first and therefore destroyed
// last, after the file system that works in it.
class WholeFileLocal : public ::testing::Test {
protected:
    void SetUp() override {
        MemFileSys::ResetStores();
        copytest::ConnectMem(mem, u"m");
        KrConnectInfo conn;
        // The directory is the root of the connection, so the path "/target" in a call is the file
        // "target" that the tree reads and writes directly.
        conn.m_sUrl = CStringW(u"file://") + localtest::W(tree.Path());
        ASSERT_TRUE(Ok(local.Connect(conn, nullptr, e.code, e.text), e));
    }
    void TearDown() override { MemFileSys::ResetStores(); }

    // A directory is walked in no particular order, so the names are sorted to be comparable with
    // a fixed list. A leftover temporary file would appear here as an extra name.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tree.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    localtest::Tree tree{"kr-wholefile"};
    FaultMem mem;
    FaultLocal local;
    Err e;
};

TEST_F(WholeFileLocal, DownloadToFileReplacesTheFileOnlyWhenComplete) {
    const std::string body = Pattern(700000);
    MemFileSys::Store(u"m")->PutFile(u"/f", body);
    tree.File("out", "old local content");
    // The failure comes at the third read, when part of the new content has been received. Code 6
    // is not retried, so the text comes back without an addition about retries.
    mem.FailCall("DownloadBuf", 3, 6, u"broken");
    const CStringW out = localtest::W(tree.Path("out"));
    EXPECT_FALSE(KrDownloadFileToFile(&mem, u"/f", out, -1, e.code, e.text));
    EXPECT_EQ(e.Text(), "broken");
    EXPECT_EQ(tree.Read("out"), "old local content");
    EXPECT_EQ(Names(), std::vector<std::string>{"out"}) << "no temporary file is left";

    ASSERT_TRUE(Ok(KrDownloadFileToFile(&mem, u"/f", out, -1, e.code, e.text), e));
    // The comparison file is written only now, because the check above allows no other name than
    // "out" in the directory.
    tree.File("expect", body);
    EXPECT_EQ(localtest::Tool({"cmp", tree.Path("out"), tree.Path("expect")}).exitCode, 0);
    // No length was given here either, but unlike the download into a string, this one asks for
    // the size first and announces it.
    EXPECT_EQ(mem.m_downloadLengths.back(), 700000u) << "the size GetInfo gave";
}

TEST_F(WholeFileLocal, UploadFromFileToALocalTargetKeepsTheOldFileOnFailure) {
    const std::string body = Pattern(600000, 7);
    tree.File("source", body);
    tree.File("target", "old");
    // The second write fails after a first one has succeeded, so new data exists on disk at that
    // moment. It must not be in the target, and must be gone afterwards.
    local.FailCall("UploadBuf", 2, 10, u"disk full");
    EXPECT_FALSE(KrUploadFileFromFile(&local, u"/target", localtest::W(tree.Path("source")), e.code, e.text));
    EXPECT_EQ(e.code, 10u);
    EXPECT_EQ(tree.Read("target"), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"source", "target"}));

    // The planned failure was for call number 2 alone, which is past, so the same upload now goes
    // through and replaces the target.
    ASSERT_TRUE(
        Ok(KrUploadFileFromFile(&local, u"/target", localtest::W(tree.Path("source")), e.code, e.text), e));
    EXPECT_EQ(localtest::Tool({"cmp", tree.Path("source"), tree.Path("target")}).exitCode, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"source", "target"}));
}

TEST_F(WholeFileLocal, CopySimpleBetweenMemoryAndLocalAgreesWithCmp) {
    const std::string body = Pattern(1 << 20, 3);
    MemFileSys::Store(u"m")->PutFile(u"/f", body);
    // A length of -1 means that none is known. The file goes from memory to disk and back, and
    // each leg is checked by itself, so two errors that cancel out would still be seen.
    ASSERT_TRUE(Ok(KrCopyFileSimple(&mem, u"/f", &local, u"/copy", -1, e.code, e.text), e));
    tree.File("expect", body);
    EXPECT_EQ(localtest::Tool({"cmp", tree.Path("copy"), tree.Path("expect")}).exitCode, 0);
    ASSERT_TRUE(Ok(KrCopyFileSimple(&local, u"/copy", &mem, u"/back", -1, e.code, e.text), e));
    EXPECT_EQ(Content(u"m", u"/back"), body);
}

// A local source written while the plain copy reads it is not committed at the store: the
// copy would be torn, or of another version than the one recorded for it. The store keeps its
// old file.
TEST_F(WholeFileLocal, CopySimpleOfALocalSourceWrittenMeanwhileIsNotCommitted) {
    const std::string body = Pattern(1 << 20, 5);
    // The two cases change different things. Growing alters the size, while the rewrite keeps the
    // size and moves the modification time by one second, so a check of the size alone would miss
    // it.
    const struct {
        const char* name;
        bool grow;
    } cases[] = {{"the source grows", true}, {"the source is rewritten in place, a second later", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.File("f", body);
        // The time is set to a fixed second in the past, so that the later time in the second case
        // differs by exactly one second, whatever the clock says.
        ASSERT_EQ(localtest::Tool({"touch", "-m", "-d", "2022-02-02 10:00:00", tree.Path("f")}).exitCode, 0);
        MemFileSys::Store(u"m")->PutFile(u"/g", "the older version");
        bool written = false;
        // The hook runs on calls to the target. By the first UploadBuf the source has been opened
        // and partly read, so the change falls in the middle of the copy. The flag keeps it to one
        // change: a copy that started over would find a quiet source and succeed, so the failure
        // below also shows that there is no retry.
        mem.m_onCall = [&](const std::string& op, int) {
            if (op != "UploadBuf" || written)
                return;
            written = true;
            if (c.grow) {
                tree.File("f", body + "more");
            } else {
                // The new pattern has the same length and another seed.
                tree.File("f", Pattern(1 << 20, 6));
                localtest::Tool({"touch", "-m", "-d", "2022-02-02 10:00:01", tree.Path("f")});
            }
        };
        EXPECT_FALSE(KrCopyFileSimple(&local, u"/f", &mem, u"/g", 1 << 20, e.code, e.text));
        // The hook refers to variables of this pass and must not be called after they are gone.
        mem.m_onCall = nullptr;
        EXPECT_TRUE(written);
        EXPECT_EQ(e.code, 6u);
        EXPECT_EQ(e.Text(), "Source file has changed during the copy");
        EXPECT_EQ(Content(u"m", u"/g"), "the older version");
        EXPECT_EQ(Listing(u"m"), "/g") << "no temporary name is left";
    }
}

TEST_F(WholeFileLocal, CheckSumByReadingAgreesWithMd5sum) {
    // The sizes cover an empty file, a power of two and an odd length, so that the last read is
    // missing, full or partial for buffers of common sizes.
    for (size_t n : {size_t(0), size_t(262144), size_t(1000003)}) {
        tree.File("f", Pattern(n, 9));
        CStringA sum;
        ULONGLONG length = n;
        ASSERT_TRUE(Ok(local.GetFileCheckSum(u"/f", 0, sum, length, e.code, e.text), e));
        // The tool prints the digest, then the name. The first 32 characters are the digest in
        // lower case, and they are raised because GetFileCheckSum returns upper case.
        std::string expect = localtest::ToolOut({"md5sum", tree.Path("f")}).substr(0, 32);
        std::transform(expect.begin(), expect.end(), expect.begin(), ::toupper);
        EXPECT_EQ(std::string(sum.GetString()), expect) << n;
        EXPECT_EQ(length, n);
    }
}

} // namespace
