// The KrFileSys conformance suite: what every backend must do the same way. Lists, information,
// folders made and deleted, uploads and downloads (an unfinished one never shows under the real
// name), moves, times, attributes, links where the store has them, odd names, and the error codes
// of the common failures.
#include "krfilesys/tests/conformance/conformance_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/fault_filesys.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-textconv.h"

using namespace NER;

namespace conformance {

namespace {

// The fixture's ending of file names, for the test that runs (one at a time).
std::u16string g_fileEnding;

} // namespace

// Everything a test asks of the store comes from the fixture made here. A skip or a failed Prepare
// returns from SetUp, and GoogleTest then leaves the test body out but still calls TearDown, so
// TearDown must cope with a fixture that was never prepared.
void KrFsConformance::SetUp() {
    m_fixture = GetParam().make();
    // The ending is copied to the global because Ending(), File() and Name() are free functions
    // that cannot reach m_fixture. It must be set before a test body builds its first path.
    g_fileEnding = m_fixture->FileNameEnding();
    const std::string skip = m_fixture->SkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::string why;
    ASSERT_TRUE(m_fixture->Prepare(why)) << why;
}

// Runs after skipped and failed tests too. Clearing the ending with the fixture keeps one
// parameter's ending from reaching the paths of the next.
void KrFsConformance::TearDown() {
    m_fixture.reset();
    g_fileEnding.clear();
}

namespace {

// SetFileModTime of a link sets the link's own time.
constexpr int kKrPropLinkTimes = 45;

// Gives UTF-8 that GoogleTest can print, for failure messages and for comparing wide strings as
// readable text.
std::string Text(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

// The pair of out parameters that the store's calls fill. Ok() and Fails() take it by const
// reference, and that matters: in Ok(fs.Call(..., e.code, e.text), e) the order in which arguments
// are evaluated is unspecified, so a copy could be taken before the call has written to it. One
// Err serves many calls in a row, so its code means something only right after a call that failed.
struct Err {
    DWORD code = 0;
    CStringW text;
};

::testing::AssertionResult Ok(bool ok, const Err& e) {
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with " << e.code << ": " << Text(e.text);
}

// A failure with that code.
::testing::AssertionResult Fails(bool ok, const Err& e, DWORD code) {
    // Success is ruled out first, since the code in e may then be left from an earlier call. The
    // right code without a text fails as well: every failure checked through here must carry a
    // message.
    if (ok)
        return ::testing::AssertionFailure() << "succeeded, expected code " << code;
    if (e.code != code)
        return ::testing::AssertionFailure()
               << "code " << e.code << " (" << Text(e.text) << "), expected " << code;
    if (e.text.IsEmpty())
        return ::testing::AssertionFailure() << "code " << code << " without a text";
    return ::testing::AssertionSuccess();
}

// Declares the whole size at the open, sends pieces of up to 65536 bytes and commits with
// CloseUpload(true). Empty content never enters the loop, so the open and the close alone must
// make an empty file. For 300001 bytes it sends four full pieces and one of 37857.
bool Upload(KrFileSys& fs, const CStringW& path, const std::string& bytes, Err& e) {
    if (!fs.OpenUpload(path, bytes.size(), e.code, e.text))
        return false;
    for (size_t done = 0; done < bytes.size();) {
        const DWORD n = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 65536));
        if (!fs.UploadBuf(bytes.data() + done, n, e.code, e.text)) {
            // The abandon writes to an Err of its own, so the caller sees why the write failed and
            // not how the close went.
            Err ignored;
            fs.CloseUpload(false, ignored.code, ignored.text);
            return false;
        }
        done += n;
    }
    return fs.CloseUpload(true, e.code, e.text);
}

// Reads until a call succeeds with 0 bytes, which is the end of the file; a short read before that
// is no end. The result of the close is returned as well, so a store that reports trouble only at
// the close still fails the download. After a failure, bytes holds what came before it.
bool Download(KrFileSys& fs, const CStringW& path, std::string& bytes, Err& e) {
    bytes.clear();
    if (!fs.OpenDownload(path, static_cast<ULONGLONG>(-1), e.code, e.text))
        return false;
    // Larger than the 65536 bytes Upload sends at a time, so full reads do not fall on the borders
    // of the writes.
    std::vector<char> buf(70000);
    for (;;) {
        DWORD got = 0;
        if (!fs.DownloadBuf(buf.data(), static_cast<DWORD>(buf.size()), got, e.code, e.text)) {
            Err ignored;
            fs.CloseDownload(false, ignored.code, ignored.text);
            return false;
        }
        if (got == 0)
            break;
        bytes.append(buf.data(), got);
    }
    return fs.CloseDownload(true, e.code, e.text);
}

// Declared ahead of its definition because ListingOnceSettled calls it.
std::vector<std::u16string> Listing(KrFileSys& fs, const CStringW& path);

// Whether a listed name is of the copy's temporary form: 32 hexadecimal digits and ".tmp".
bool IsCopyTemporary(const std::u16string& name) {
    // The length is tested first because compare() throws when its start lies beyond the end of
    // the string; 36 is the 32 digits and the four characters of the ending. Capital digits do not
    // match, nor does a folder, whose listed name has a "/" more.
    if (name.size() != 36 || name.compare(32, 4, u".tmp") != 0)
        return false;
    return std::all_of(name.begin(), name.begin() + 32,
                       [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// The root's listing once it is the one expected, or the last one taken when the deadline of ten
// seconds passes first; without the copy's temporaries where a server may keep them.
std::vector<std::u16string> ListingOnceSettled(KrFileSys& fs, const std::vector<std::u16string>& expected,
                                               bool bLeaveOutTemporaries) {
    // A steady clock, so that a change of the system time neither cuts the wait short nor
    // stretches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto list = [&] {
        std::vector<std::u16string> names = Listing(fs, CStringW());
        if (bLeaveOutTemporaries)
            names.erase(std::remove_if(names.begin(), names.end(), IsCopyTemporary), names.end());
        return names;
    };
    // One listing is taken before the clock is looked at, so a store that has already settled
    // costs no sleep. After the deadline the last listing is returned as it is, and the caller's
    // comparison then shows the difference.
    std::vector<std::u16string> names = list();
    while (names != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        names = list();
    }
    return names;
}

// The names of a folder's items, sorted, with "/" after folders.
std::vector<std::u16string> Listing(KrFileSys& fs, const CStringW& path) {
    // A failed ListDir is recorded as a test failure but does not stop the test: the function goes
    // on and returns the names it has, perhaps none. A caller that expects an empty list therefore
    // still fails.
    CNerList<NerFileInfo> items;
    Err e;
    EXPECT_TRUE(Ok(fs.ListDir(path, items, e.code, e.text), e)) << Text(path);
    std::vector<std::u16string> names;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& info = items.GetNext(pos);
        std::u16string name(info.m_sName.GetString(), info.m_sName.GetLength());
        // The slash is added before the sort and takes part in it. The order is that of UTF-16
        // code units, so capitals come before small letters: "Y2" stands before "inner/". Lists
        // written out in the tests must follow the same order.
        if (info.m_bFolder)
            name += u'/';
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The byte depends on its index alone, so Pattern(10) is the start of Pattern(100). The i / 7 term
// breaks the period of 256 that i * 131 has by itself: byte 256 is 36, not 0 again. The whole
// repeats after 896 bytes, which does not divide 65536, so a piece of that size put in the wrong
// place alters the content.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

CStringW Path(const char16_t* p) {
    return CStringW(p);
}

// Reads the global that SetUp fills, so it gives the right ending only while a test runs.
CStringW Ending() {
    return CStringW(g_fileEnding.data(), static_cast<int>(g_fileEnding.size()));
}

// The path of a file the checks write, and its name as listed: with the fixture's ending.
CStringW File(const char16_t* p) {
    // For files only; folders take Path(), without the ending. If the ending were ".x",
    // File(u"/a/f") would be "/a/f.x" and Name(u"f") the "f.x" that a listing must show.
    return Path(p) + Ending();
}

std::u16string Name(const char16_t* name) {
    return name + g_fileEnding;
}

} // namespace

// The text of a skipped test: the fixture's own reason where it lacks the feature by design, else
// the general one given here. The same WhyWithout answers choose what
// WhatTheStoreLacksByDesignItDoesNotOffer checks.
std::string KrFsConformance::Without(KrFsFeature feature, const char* otherwise) const {
    const std::string why = m_fixture->WhyWithout(feature);
    return why.empty() ? std::string(otherwise) : why;
}

// Runs the checks through the fixture's RunAs on a fresh connection. An ASSERT or a skip inside
// the checks returns from that function alone, not from the test, so code after a Check call in
// the test body would still run.
void KrFsConformance::Check(const std::function<void(KrFileSys& fs)>& checks) {
    m_fixture->RunAs([&] {
        KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        // Without a connection the function returns here, so the checks never see a null store.
        ASSERT_TRUE(m_fixture->Connect(fs, eErr, sErr)) << Text(sErr);
        checks(*fs.Get());
        // Reached after a failed ASSERT in the checks too, because the failure has only left the
        // checks' own function.
        fs->Close();
    });
}

TEST_P(KrFsConformance, FoldersAreMadeListedAndDeleted) {
    // The fixture's answers are fetched before Check and captured by value, so the checks
    // themselves talk to nothing but the store.
    const bool refusesFull = m_fixture->RefusesDeletingFullFolders();
    Check([refusesFull](KrFileSys& fs) {
        // The listings are compared whole here and in the other tests, so each test counts on a
        // root that starts empty.
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
        Err e;
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/a"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/a/b"), e.code, e.text), e));
        EXPECT_TRUE(Ok(fs.MakeFolder(Path(u"/a"), e.code, e.text), e))
            << "a folder that is there is no failure";
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"a/"});
        EXPECT_EQ(Listing(fs, Path(u"/a")), std::vector<std::u16string>{u"b/"});
        // Starts as the wrong answer, so a call that succeeds without setting it is noticed.
        bool bFolder = false;
        ASSERT_TRUE(Ok(fs.IsFolder(Path(u"/a/b"), bFolder, e.code, e.text), e));
        EXPECT_TRUE(bFolder);
        // Two contracts for deleting a folder that is not empty. Either the store refuses with
        // code 21 and "b" stays, or it may answer as it likes as long as the content survives.
        if (refusesFull) {
            EXPECT_TRUE(Fails(fs.DeleteFolder(Path(u"/a"), e.code, e.text), e, 21));
            EXPECT_EQ(Listing(fs, Path(u"/a")), std::vector<std::u16string>{u"b/"})
                << "a refused delete took nothing";
        } else {
            // The store may take the folder's own entry, never what is in it.
            ASSERT_TRUE(Ok(Upload(fs, File(u"/a/b/kept"), "kept", e), e));
            // The result is left unlooked at on purpose: success and failure are both allowed
            // here, and the checks that follow decide.
            fs.DeleteFolder(Path(u"/a"), e.code, e.text);
            EXPECT_EQ(Listing(fs, Path(u"/a/b")), std::vector<std::u16string>{Name(u"kept")})
                << "a delete of a full folder took its content";
            std::string back;
            ASSERT_TRUE(Ok(Download(fs, File(u"/a/b/kept"), back, e), e));
            EXPECT_EQ(back, "kept");
            // Empties "/a/b" again, so that both branches reach the deletes below with the same
            // tree.
            ASSERT_TRUE(Ok(fs.DeleteFile(File(u"/a/b/kept"), e.code, e.text), e));
        }
        // The inner folder goes first, since a store may refuse a full one. Deleting "/a" must
        // succeed even where the earlier delete has already taken its own entry.
        ASSERT_TRUE(Ok(fs.DeleteFolder(Path(u"/a/b"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.DeleteFolder(Path(u"/a"), e.code, e.text), e));
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
    });
}

TEST_P(KrFsConformance, UploadsAndDownloadsKeepEveryByte) {
    Check([](KrFileSys& fs) {
        // 0 bytes takes no UploadBuf call at all, 1 is the smallest piece, 65535 is one byte short
        // of a full piece, and 300001 needs five pieces and several reads.
        for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(300001)}) {
            const CStringW path =
                Path(u"/f") + NerUtf8ToWide(CStringA(std::to_string(size).c_str())) + Ending();
            const std::string bytes = Pattern(size);
            Err e;
            ASSERT_TRUE(Ok(Upload(fs, path, bytes, e), e)) << size;
            std::string back;
            ASSERT_TRUE(Ok(Download(fs, path, back, e), e)) << size;
            // Compared inside EXPECT_TRUE so that a mismatch prints the size and not up to 300001
            // bytes of content.
            EXPECT_TRUE(back == bytes) << "content of " << size << " bytes changed";
            NerFileInfo info;
            ASSERT_TRUE(Ok(fs.GetInfo(path, info, e.code, e.text), e));
            EXPECT_TRUE(info.m_bFile);
            EXPECT_FALSE(info.m_bFolder);
            EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(size));
        }
        // A second upload replaces the content whole.
        Err e;
        // The new content is far shorter than the 300001 bytes it replaces, so a store that
        // overwrites without cutting off the old tail fails the comparison.
        ASSERT_TRUE(Ok(Upload(fs, File(u"/f300001"), "short", e), e));
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, File(u"/f300001"), back, e), e));
        EXPECT_EQ(back, "short");
    });
}

TEST_P(KrFsConformance, AnUnfinishedUploadNeverShowsUnderTheRealName) {
    // Stores that write straight under the given name cannot pass the raw upload check further
    // down. For them the promise is kept by KrCopyFileBetweenFs, so that is what gets broken off
    // here.
    if (m_fixture->UploadsInPlace()) {
        const bool keepsTemporaries = m_fixture->MayKeepBrokenOffUploads();
        Check([keepsTemporaries](KrFileSys& fs) {
            Err e;
            ASSERT_TRUE(Ok(Upload(fs, File(u"/old"), "the old content", e), e));
            // Holds "old" alone. Both abandoned copies must bring the root back to exactly this.
            const std::vector<std::u16string> before = Listing(fs, CStringW());
            fstest::MemFileSys::Store(u"conformance-source")->PutFile(u"/big", Pattern(200000));
            for (const char16_t* name : {u"/new", u"/old"}) {
                // A new source for each name, so its call counter starts afresh and the third
                // DownloadBuf is again the one that fails.
                copytest::FaultMem source;
                copytest::ConnectMem(source, u"conformance-source");
                // The source fails in the middle of the copy; just before, the name shows what
                // it held before, or nothing.
                source.FailCall("DownloadBuf", 3, 9, u"the source went away");
                // Set by the hook and checked after the copy. Without it the test would pass
                // unnoticed if the hook never ran and nobody had looked at the name.
                bool looked = false;
                source.m_onCall = [&](const std::string& op, int n) {
                    if (op != "DownloadBuf" || n != 3)
                        return;
                    looked = true;
                    // The target is asked over the very connection whose upload is open, so a
                    // store must be able to answer GetInfo in the middle of an upload.
                    NerFileInfo info;
                    Err seen;
                    const bool there = fs.GetInfo(File(name), info, seen.code, seen.text);
                    // The second character tells the cases apart: "/new" has held nothing, so it
                    // must be missing with code 17, while "/old" must still be there.
                    if (name[1] == u'n') {
                        EXPECT_TRUE(Fails(there, seen, 17)) << "a half-written file under the real name";
                    } else {
                        EXPECT_TRUE(Ok(there, seen));
                        // The length of "the old content". A half-written copy would show another
                        // size, as the source has 200000 bytes.
                        EXPECT_EQ(info.m_nSize, 15);
                    }
                };
                LONGLONG length = 200000;
                EXPECT_FALSE(KrCopyFileBetweenFs(&source, u"/big", &fs, File(name), File(name), length,
                                                 e.code, e.text));
                EXPECT_TRUE(looked);
            }
            // A server that writes an upload in place learns of the abandon only when it reads
            // the connection's end, which may come after the next listing: what it wrote must be
            // gone by then, within the deadline. One that writes a broken-off upload after the
            // copy's delete of it keeps the copy's temporary, a name of its own: the files' names
            // are what must show nothing of the copies.
            EXPECT_EQ(ListingOnceSettled(fs, before, keepsTemporaries), before)
                << "the abandoned copies left something behind";
            // The size seen during the copy does not prove the content, so the old file is read in
            // full at the end.
            std::string back;
            ASSERT_TRUE(Ok(Download(fs, File(u"/old"), back, e), e));
            EXPECT_TRUE(back == "the old content") << "the old content is lost: " << back.size() << " bytes";
        });
        // What follows is for stores whose own upload hides its temporary state; they are tested
        // without the copy engine.
        return;
    }
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, File(u"/old"), "the old content", e), e));
        const std::vector<std::u16string> before = Listing(fs, CStringW());
        // Half of the 200000 bytes that the open declares, so the upload is plainly unfinished
        // when it is looked at and then abandoned.
        const std::string half = Pattern(100000);
        for (const char16_t* name : {u"/new", u"/old"}) {
            ASSERT_TRUE(Ok(fs.OpenUpload(File(name), 200000, e.code, e.text), e));
            ASSERT_TRUE(Ok(fs.UploadBuf(half.data(), static_cast<DWORD>(half.size()), e.code, e.text), e));
            // While the upload is open the name shows what it held before, or nothing.
            NerFileInfo info;
            Err seen;
            const bool there = fs.GetInfo(File(name), info, seen.code, seen.text);
            // "/new" must not exist yet, and "/old" must still show its 15 bytes.
            if (name[1] == u'n') {
                EXPECT_TRUE(Fails(there, seen, 17)) << "a half-written file under the real name";
            } else {
                ASSERT_TRUE(Ok(there, seen));
                EXPECT_EQ(info.m_nSize, 15);
            }
            // Abandoning is a normal end and must itself report success. The listing after the
            // loop is taken once, without waiting, so everything temporary has to be gone when
            // this call returns.
            ASSERT_TRUE(Ok(fs.CloseUpload(false, e.code, e.text), e));
        }
        EXPECT_EQ(Listing(fs, CStringW()), before) << "the abandoned uploads left something behind";
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, File(u"/old"), back, e), e));
        EXPECT_TRUE(back == "the old content") << "the old content is lost: " << back.size() << " bytes";
    });
}

TEST_P(KrFsConformance, InformationOfFilesAndFolders) {
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/dir"), e.code, e.text), e));
        ASSERT_TRUE(Ok(Upload(fs, File(u"/dir/file"), "12345", e), e));
        NerFileInfo folder, file;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/dir"), folder, e.code, e.text), e));
        EXPECT_TRUE(folder.m_bFolder);
        EXPECT_FALSE(folder.m_bFile);
        ASSERT_TRUE(Ok(fs.GetInfo(File(u"/dir/file"), file, e.code, e.text), e));
        EXPECT_TRUE(file.m_bFile);
        EXPECT_EQ(file.m_nSize, 5);
        // No exact time can be expected of a fresh upload, so it is only required to be set; zero
        // would mean that the store gave none.
        EXPECT_GT(file.m_nModTime, 0u);
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(Ok(fs.ListDir(Path(u"/dir"), items, e.code, e.text), e));
        // Fatal, because GetHead below needs a list that is not empty.
        ASSERT_EQ(items.GetCount(), 1u);
        const NerFileInfo& listed = items.GetHead();
        EXPECT_EQ(listed.m_nSize, 5);
        // Compared without any slack: both values come from the same store for a file nobody
        // touched in between, so rounding is no excuse for a difference.
        EXPECT_EQ(listed.m_nModTime, file.m_nModTime) << "the listing and the information disagree";
    });
}

TEST_P(KrFsConformance, FilesAndFoldersMove) {
    const bool movesFolders = m_fixture->MovesFolders();
    const bool betweenFolders = m_fixture->MovesFilesBetweenFolders();
    Check([movesFolders, betweenFolders](KrFileSys& fs) {
        Err e;
        // A store that renames only within a folder refuses the move and keeps the file; the
        // engine then copies and deletes, as here.
        const auto moveAcross = [&fs, betweenFolders](const CStringW& from, const CStringW& to, Err& e) {
            // Without moves between folders the refusal is checked first. The download then proves
            // that the refused move left the source in place. The && chain stops at the first
            // failure, so the source is deleted only after its copy has been uploaded.
            if (betweenFolders)
                return fs.MoveFile(from, to, e.code, e.text);
            EXPECT_FALSE(fs.MoveFile(from, to, e.code, e.text));
            EXPECT_NE(e.code, 0u);
            std::string body;
            return Download(fs, from, body, e) && Upload(fs, to, body, e) &&
                   fs.DeleteFile(from, e.code, e.text);
        };
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/src"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/src/inner"), e.code, e.text), e));
        ASSERT_TRUE(Ok(Upload(fs, File(u"/src/inner/f"), "moved body", e), e));
        // Starts in the root so that its first move crosses a folder. The rename to "Y2" after it
        // stays inside "/src" and is asked of every store, whatever it says about moves between
        // folders.
        ASSERT_TRUE(Ok(Upload(fs, File(u"/x"), "x body", e), e));
        ASSERT_TRUE(Ok(moveAcross(File(u"/x"), File(u"/src/y"), e), e));
        ASSERT_TRUE(Ok(fs.MoveFile(File(u"/src/y"), File(u"/src/Y2"), e.code, e.text), e));
        if (movesFolders) {
            ASSERT_TRUE(Ok(fs.MoveFolder(Path(u"/src"), Path(u"/dst"), e.code, e.text), e));
        } else {
            // The store says it cannot, and a refused move takes nothing away.
            EXPECT_FALSE(fs.GetFSpropBool(kKrPropMoveFolder));
            EXPECT_FALSE(fs.MoveFolder(Path(u"/src"), Path(u"/dst"), e.code, e.text));
            EXPECT_NE(e.code, 0u);
            // The full content of "/src" after the refusal. "Y2" comes first because capital
            // letters sort before small ones.
            EXPECT_EQ(Listing(fs, Path(u"/src")), (std::vector<std::u16string>{Name(u"Y2"), u"inner/"}));
            // The engine moves such a folder item by item: that is what the rest checks.
            ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/dst"), e.code, e.text), e));
            ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/dst/inner"), e.code, e.text), e));
            ASSERT_TRUE(Ok(moveAcross(File(u"/src/inner/f"), File(u"/dst/inner/f"), e), e));
            ASSERT_TRUE(Ok(moveAcross(File(u"/src/Y2"), File(u"/dst/Y2"), e), e));
            // By now the folder is empty, and it must go before "/src", which a store may refuse
            // to delete while something is in it.
            ASSERT_TRUE(Ok(fs.DeleteFolder(Path(u"/src/inner"), e.code, e.text), e));
            ASSERT_TRUE(Ok(fs.DeleteFolder(Path(u"/src"), e.code, e.text), e));
        }
        // Whichever way was taken, the root must hold "dst" alone: neither "/src" nor the "/x"
        // that was moved away may remain.
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"dst/"});
        EXPECT_EQ(Listing(fs, Path(u"/dst")), (std::vector<std::u16string>{Name(u"Y2"), u"inner/"}));
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, File(u"/dst/inner/f"), back, e), e));
        EXPECT_EQ(back, "moved body");
        ASSERT_TRUE(Ok(Download(fs, File(u"/dst/Y2"), back, e), e));
        EXPECT_EQ(back, "x body");
        // Where files cannot move between folders, the missing source is named inside "/dst", next
        // to the target. From another folder the store could refuse the move for that reason
        // instead, with a code other than 17.
        EXPECT_TRUE(Fails(fs.MoveFile(File(betweenFolders ? u"/nothing" : u"/dst/nothing"), File(u"/dst/z"),
                                      e.code, e.text),
                          e, 17));
        ASSERT_TRUE(Ok(fs.DeleteFile(File(u"/dst/Y2"), e.code, e.text), e));
        EXPECT_EQ(Listing(fs, Path(u"/dst")), std::vector<std::u16string>{u"inner/"});
    });
}

TEST_P(KrFsConformance, AMoveOntoAFreeNameNeverReplaces) {
    const bool atomicStore = m_fixture->MovesOntoFreeNamesAtomically();
    Check([atomicStore](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, File(u"/held"), "the holder's", e), e));
        ASSERT_TRUE(Ok(Upload(fs, File(u"/mine"), "mine", e), e));
        // Filled by MoveFileNoReplace. Its value matters only after the successful move below, and
        // only where the fixture promises an atomic one.
        bool atomic = false;
        // The target name is taken, so code 20 is expected. Both files are then read back, since a
        // refusal must neither replace the holder nor lose the source.
        EXPECT_TRUE(
            Fails(fs.MoveFileNoReplace(File(u"/mine"), File(u"/held"), atomic, e.code, e.text), e, 20));
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, File(u"/held"), back, e), e));
        EXPECT_EQ(back, "the holder's");
        ASSERT_TRUE(Ok(Download(fs, File(u"/mine"), back, e), e));
        EXPECT_EQ(back, "mine");
        ASSERT_TRUE(Ok(fs.MoveFileNoReplace(File(u"/mine"), File(u"/free"), atomic, e.code, e.text), e));
        // A store for which the fixture does not promise this may report either value; the move
        // itself must work all the same.
        if (atomicStore) {
            EXPECT_TRUE(atomic);
        }
        EXPECT_EQ(Listing(fs, CStringW()), (std::vector<std::u16string>{Name(u"free"), Name(u"held")}));
        ASSERT_TRUE(Ok(Download(fs, File(u"/free"), back, e), e));
        EXPECT_EQ(back, "mine");
        EXPECT_TRUE(
            Fails(fs.MoveFileNoReplace(File(u"/nothing"), File(u"/z"), atomic, e.code, e.text), e, 17));
    });
}

TEST_P(KrFsConformance, ModificationTimesAreKept) {
    const bool setsTimes = m_fixture->SetsModTimes();
    Check([setsTimes](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, File(u"/t"), "t", e), e));
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/d"), e.code, e.text), e));
        const DWORD when = 1234567890;
        // Stores with FAT times may be off by 2 seconds, as FAT keeps modification times in steps
        // of two; the others must return the exact second.
        const DWORD slack = fs.GetFSpropBool(kKrPropFatTimes) ? 2 : 0;
        // A store that sets no times must not say it does: the engine would count on it.
        ASSERT_EQ(fs.GetFSpropBool(kKrPropSetModTime), setsTimes);
        if (!setsTimes)
            return;
        ASSERT_TRUE(Ok(fs.SetFileModTime(File(u"/t"), when, 0, e.code, e.text), e));
        NerFileInfo info;
        ASSERT_TRUE(Ok(fs.GetInfo(File(u"/t"), info, e.code, e.text), e));
        // The smaller value is taken from the larger because an unsigned difference cannot go
        // below zero: one second too early would otherwise wrap round to a huge number and fail
        // even within the slack.
        EXPECT_LE(info.m_nModTime > when ? info.m_nModTime - when : when - info.m_nModTime, slack);
        DWORD mod = 0, cre = 0;
        ASSERT_TRUE(Ok(fs.GetFileModTime(File(u"/t"), mod, cre, e.code, e.text), e));
        // Two ways to ask for the same time must agree exactly, even where the time itself may be
        // off by the slack.
        EXPECT_EQ(mod, info.m_nModTime);
        // Setting the times of folders is a property of its own: a store may set those of files
        // and not those of folders.
        if (fs.GetFSpropBool(kKrPropFolderModTimes)) {
            ASSERT_TRUE(Ok(fs.SetFolderModTime(Path(u"/d"), when, 0, e.code, e.text), e));
            ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/d"), info, e.code, e.text), e));
            EXPECT_LE(info.m_nModTime > when ? info.m_nModTime - when : when - info.m_nModTime, slack);
        }
    });
}

TEST_P(KrFsConformance, UnixModesAreKept) {
    if (!m_fixture->HasUnixModes())
        GTEST_SKIP() << "the store keeps no Unix modes";
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/m"), "m", e), e));
        // Each mode differs from the one before it, so a SetAttributes that does nothing is
        // noticed: 0600 takes the group's read bit away, and 0755 adds execution and the rights of
        // others.
        for (DWORD mode : {DWORD(0640), DWORD(0600), DWORD(0755)}) {
            // The flag kNerAttrUnixMode goes with the permission bits and must be set in what
            // GetInfo returns, too.
            ASSERT_TRUE(Ok(fs.SetAttributes(Path(u"/m"), kNerAttrUnixMode | mode, e.code, e.text), e));
            NerFileInfo info;
            ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/m"), info, e.code, e.text), e));
            EXPECT_TRUE((info.m_nAttrs & kNerAttrUnixMode) != 0);
            // The mask keeps the nine permission bits and drops the flag and the rest of the
            // attributes, so that 0640 compares with 0640.
            EXPECT_EQ(info.m_nAttrs & 0777, mode);
        }
    });
}

TEST_P(KrFsConformance, LinksAreListedAsLinks) {
    if (!m_fixture->HasLinks())
        GTEST_SKIP() << "the store has no links";
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/target"), "pointed at", e), e));
        // The target is given relative, without a slash, and GetLinkInfo must give back that same
        // text, not a resolved "/target".
        ASSERT_TRUE(Ok(fs.CreateLink(Path(u"/link"), Path(u"target"), e.code, e.text), e));
        CStringW target;
        bool drill = true;
        ASSERT_TRUE(Ok(fs.GetLinkInfo(Path(u"/link"), target, drill, e.code, e.text), e));
        EXPECT_EQ(Text(target), "target");
        NerFileInfo info;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/link"), info, e.code, e.text), e));
        // GetInfo must describe the link itself. A store that followed it would report the plain
        // file it points at.
        EXPECT_TRUE(info.m_bLink);
        ASSERT_TRUE(Ok(fs.DeleteLink(Path(u"/link"), e.code, e.text), e));
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"target"}) << "the target must stay";
    });
}

// A store that sets the times of links sets the link's own: its target's time stays, or the
// next run would see the target changed.
TEST_P(KrFsConformance, ALinksTimeIsItsOwn) {
    if (!m_fixture->HasLinks())
        GTEST_SKIP() << "the store has no links";
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/target"), "pointed at", e), e));
        // Two different times, so that one landing on the wrong item shows.
        const DWORD targetTime = 1234567890, linkTime = 1300000000;
        if (fs.GetFSpropBool(kKrPropSetModTime)) {
            ASSERT_TRUE(Ok(fs.SetFileModTime(Path(u"/target"), targetTime, 0, e.code, e.text), e));
        }
        // The reference for the comparison below is what the store reports, not targetTime, so the
        // check also works for a target whose time was not set or was rounded.
        NerFileInfo before;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/target"), before, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.CreateLink(Path(u"/link"), Path(u"target"), e.code, e.text), e));
        // Asked only now, so a store that cannot set the times of links has still had to create
        // one. The skip leaves the checks' function, and the connection is closed as usual.
        if (!fs.GetFSpropBool(kKrPropLinkTimes))
            GTEST_SKIP() << "the store does not set the times of links";
        ASSERT_TRUE(Ok(fs.SetFileModTime(Path(u"/link"), linkTime, 0, e.code, e.text), e));
        NerFileInfo info;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/target"), info, e.code, e.text), e));
        EXPECT_EQ(info.m_nModTime, before.m_nModTime) << "the link's time went to its target";
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/link"), info, e.code, e.text), e));
        EXPECT_TRUE(info.m_bLink);
        // No slack here: a store that claims the times of links must keep the second.
        EXPECT_EQ(info.m_nModTime, linkTime);
    });
}

TEST_P(KrFsConformance, OddNamesComeBackAsTheyWent) {
    // The limit counts UTF-8 bytes, not characters.
    const int max = m_fixture->MaxNameBytes();
    // A file's name ends with the fixture's ending: the longest names leave it room.
    const int room = max - NerWideToUtf8(Ending()).GetLength();
    std::vector<std::u16string> names = {u"with blank", u" leading blank",   u"trailing blank ",
                                         u"co:lon",     u"semi;colon & amp", u"\u00e9t\u00e9 \u65e5\u672c"};
    if (m_fixture->ListsDotNames()) {
        names.push_back(u".hidden");
        names.push_back(u"..two dots");
    }
    // The longest name the store allows, in characters of two UTF-8 bytes and one.
    std::u16string longest(static_cast<size_t>(room / 2), u'\u00e9');
    if (room % 2 != 0)
        longest += u'x';
    names.push_back(longest);
    // The same number of bytes in plain letters, so about twice as many characters as the name
    // above. A store that counts characters where it should count bytes treats the two
    // differently.
    names.push_back(std::u16string(static_cast<size_t>(room), u'n'));
    if (!m_fixture->WhyNoEdgeBlanks().empty()) {
        // The reason goes into the test's recorded result, so the names left out stay visible in
        // the report although the test passes.
        RecordProperty("without_edge_blanks", m_fixture->WhyNoEdgeBlanks());
        // erase() needs a valid position, and find() gives end() for a name that is not there.
        // These literals must therefore stay exactly the same as those in the list above.
        for (const char16_t* edged : {u" leading blank", u"trailing blank "})
            names.erase(std::find(names.begin(), names.end(), std::u16string(edged)));
    }
    if (!m_fixture->WhyNoColons().empty()) {
        RecordProperty("without_colons", m_fixture->WhyNoColons());
        // As with the blanks, the literal must match the entry in the list, or erase() would be
        // handed end().
        names.erase(std::find(names.begin(), names.end(), std::u16string(u"co:lon")));
    }
    if (m_fixture->KeepsNonUtf8Names())
        names.push_back(std::u16string(u"bad-\xDCFF-utf8"));
    // Names with a character the store refuses are moved to a list of their own, where a refusal
    // is what is expected. With an empty set find_first_of finds nothing, and each name stays.
    const std::u16string refusedChars = m_fixture->RefusedNameCharacters();
    std::vector<std::u16string> refusedNames;
    for (auto it = names.begin(); it != names.end();) {
        if (it->find_first_of(refusedChars) != std::u16string::npos) {
            refusedNames.push_back(*it);
            // erase() gives the position of the next name, so the iterator moves on only in the
            // other branch; doing both would skip a name.
            it = names.erase(it);
        } else {
            ++it;
        }
    }
    // Built with an explicit length, so the string does not depend on a terminating zero.
    auto W = [](const std::u16string& s) { return CStringW(s.data(), static_cast<int>(s.size())); };
    // A folder beside each file, where the longer name still fits.
    auto folderFits = [&](const std::u16string& name) {
        // The 2 is the ".d" added to the folder's name. With a limit of 255, a name of 253 bytes
        // still gets its folder and one of 254 does not. The loops that make and delete the
        // folders both ask this, so they agree on which exist.
        return NerWideToUtf8(W(name)).GetLength() + 2 <= max;
    };
    Check([&](KrFileSys& fs) {
        Err e;
        std::vector<std::u16string> expected;
        for (const std::u16string& name : names) {
            // Files carry the ending and folders do not, so the expected entries are built in two
            // ways: the name with the ending, and the name with ".d/".
            const CStringW file = u"/" + W(name) + Ending();
            ASSERT_TRUE(Ok(Upload(fs, file, "odd", e), e)) << Text(file);
            expected.push_back(name + g_fileEnding);
            if (folderFits(name)) {
                ASSERT_TRUE(Ok(fs.MakeFolder(u"/" + W(name) + u".d", e.code, e.text), e)) << Text(file);
                expected.push_back(name + u".d/");
            }
            NerFileInfo info;
            ASSERT_TRUE(Ok(fs.GetInfo(file, info, e.code, e.text), e)) << Text(file);
            EXPECT_TRUE(info.m_bFile) << Text(file);
            std::string back;
            ASSERT_TRUE(Ok(Download(fs, file, back, e), e));
            EXPECT_EQ(back, "odd");
        }
        // Listing returns its names sorted, so the expected ones are put in the same order. All
        // the names exist at once here, so two that the store folds into one show up as a missing
        // entry.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(fs, CStringW()), expected);
        for (const std::u16string& name : names) {
            const CStringW file = u"/" + W(name) + Ending();
            ASSERT_TRUE(Ok(fs.DeleteFile(file, e.code, e.text), e)) << Text(file);
            if (folderFits(name)) {
                ASSERT_TRUE(Ok(fs.DeleteFolder(u"/" + W(name) + u".d", e.code, e.text), e)) << Text(file);
            }
        }
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
        // Both ways of making an item must be refused. Which code is given is left to the store,
        // as long as there is one, and the listing afterwards proves that nothing was made.
        for (const std::u16string& name : refusedNames) {
            Err refused;
            EXPECT_FALSE(Upload(fs, u"/" + W(name) + Ending(), "x", refused)) << Text(W(name));
            EXPECT_NE(refused.code, 0u);
            EXPECT_FALSE(fs.MakeFolder(u"/" + W(name), refused.code, refused.text));
        }
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
        // A store for which the fixture promises no such refusal is done here.
        if (!m_fixture->RefusesLongerNames())
            return;
        // One byte longer than the store allows: refused, nothing made.
        const CStringW tooLong = u"/" + W(std::u16string(static_cast<size_t>(max) + 1, u'n'));
        Err refused;
        // room + 1 letters and the ending make max + 1 bytes, so the whole name is what passes the
        // limit. The folder's name has no ending and reaches the same length with letters alone.
        const CStringW tooLongFile = u"/" + W(std::u16string(static_cast<size_t>(room) + 1, u'n')) + Ending();
        EXPECT_FALSE(Upload(fs, tooLongFile, "x", refused));
        EXPECT_NE(refused.code, 0u);
        EXPECT_FALSE(fs.MakeFolder(tooLong, refused.code, refused.text));
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
    });
}

TEST_P(KrFsConformance, CommonFailuresGiveTheirCodes) {
    const bool prefixes = m_fixture->FoldersAreKeyPrefixes();
    Check([prefixes](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, File(u"/file"), "f", e), e));
        NerFileInfo info;
        CNerList<NerFileInfo> items;
        std::string bytes;
        // Code 17 is what the suite expects wherever the item or its folder is missing. A copied
        // or moved file that is not there gives it as well.
        EXPECT_TRUE(Fails(fs.GetInfo(File(u"/missing"), info, e.code, e.text), e, 17));
        EXPECT_TRUE(Fails(fs.ListDir(Path(u"/missing"), items, e.code, e.text), e, 17));
        EXPECT_TRUE(Fails(Download(fs, File(u"/missing"), bytes, e), e, 17));
        // Where folders are mere prefixes of keys, an upload below a folder that was never made is
        // legitimate, so the suite asks nothing of these calls there.
        if (!prefixes) {
            EXPECT_TRUE(Fails(fs.DeleteFile(File(u"/missing"), e.code, e.text), e, 17));
            EXPECT_TRUE(Fails(fs.DeleteFolder(Path(u"/missing"), e.code, e.text), e, 17));
            // The folder above is missing: neither a folder nor a file may bring it into being on
            // the way.
            EXPECT_TRUE(Fails(fs.MakeFolder(Path(u"/missing/sub"), e.code, e.text), e, 17));
            EXPECT_TRUE(Fails(Upload(fs, File(u"/missing/f"), "x", e), e, 17));
            // A file holds the name: refused with a reason, and the file stays.
            EXPECT_FALSE(fs.MakeFolder(File(u"/file"), e.code, e.text));
            EXPECT_NE(e.code, 0u);
            EXPECT_FALSE(e.text.IsEmpty());
        }
        // Checked for stores of keys too: after the failures above the file must still be a file.
        ASSERT_TRUE(Ok(fs.GetInfo(File(u"/file"), info, e.code, e.text), e));
        EXPECT_TRUE(info.m_bFile);
        // No path leads out of the root.
        EXPECT_FALSE(fs.GetInfo(File(u"/../file"), info, e.code, e.text));
        EXPECT_NE(e.code, 0u);
        EXPECT_FALSE(Upload(fs, File(u"/../escaped"), "x", e));
        // Shows that the refused upload did not end up in the root as "escaped" either.
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{Name(u"file")});
    });
}

// In a store of keys, a key lists the folders above it though none was made, and an
// unmarked folder goes with its last key.
TEST_P(KrFsConformance, FoldersImpliedByDeeperKeysAreListed) {
    if (!m_fixture->ListsFoldersImpliedByDeeperKeys())
        GTEST_SKIP() << "the store makes every folder before its content";
    Check([](KrFileSys& fs) {
        Err e;
        // No MakeFolder comes before this: "p" and "q" exist only because this key lies below
        // them.
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/p/q/f"), "deep", e), e));
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"p/"});
        EXPECT_EQ(Listing(fs, Path(u"/p")), std::vector<std::u16string>{u"q/"});
        EXPECT_EQ(Listing(fs, Path(u"/p/q")), std::vector<std::u16string>{u"f"});
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, Path(u"/p/q/f"), back, e), e));
        EXPECT_EQ(back, "deep");
        ASSERT_TRUE(Ok(fs.DeleteFile(Path(u"/p/q/f"), e.code, e.text), e));
        // One deleted file must take both levels with it, "q" and "p".
        EXPECT_TRUE(Listing(fs, CStringW()).empty()) << "an unmarked folder outlived its last key";
        // Asked for by name, an implied folder is a folder.
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/m/f"), "m", e), e));
        NerFileInfo info;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/m"), info, e.code, e.text), e));
        EXPECT_TRUE(info.m_bFolder);
        EXPECT_FALSE(info.m_bFile);
        ASSERT_TRUE(Ok(fs.DeleteFile(Path(u"/m/f"), e.code, e.text), e));
        // The last key below "/m" is gone, and with it perhaps the folder itself. The delete must
        // succeed nevertheless, so a caller that clears a tree from the inside out meets no error.
        ASSERT_TRUE(Ok(fs.DeleteFolder(Path(u"/m"), e.code, e.text), e));
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
    });
}

// --- handles, copies, identifiers, metadata and monitoring: what the store says it can do ---------

namespace {

// Reads by explicit position until a read gives 0 bytes, moving on by what each read returned and
// not by the size of the buffer, so short reads lose nothing. After an error the text returned is
// a marker that cannot be taken for the file's content, and e holds the reason.
std::string ReadAllAt(KrFileSys& fs, DWORD64 h, LONGLONG from, Err& e) {
    std::string out;
    std::vector<char> buf(4096);
    LONGLONG at = from;
    for (;;) {
        DWORD got = 0;
        if (!fs.ReadBufPosn(h, at, buf.data(), static_cast<DWORD>(buf.size()), got, e.code, e.text))
            return "<read failed>";
        if (got == 0)
            return out;
        out.append(buf.data(), got);
        at += got;
    }
}

// The records GetChangedItems gives, taken until one for the path and of one of the kinds comes
// (bounded: a monitor that never reports fails the test instead of hanging it).
bool WaitForChange(KrFileSys& fs, const std::u16string& path, std::vector<int32_t> kinds,
                   std::vector<ChangedItem>& seen, Err& e) {
    // 200 rounds with a sleep of 50 milliseconds make about ten seconds, besides the time the
    // calls take.
    for (int i = 0; i < 200; ++i) {
        CNerList<ChangedItem> changes;
        if (!fs.GetChangedItems(changes, e.code, e.text))
            return false;
        bool found = false;
        for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;) {
            const ChangedItem& c = changes.GetNext(pos);
            // Every record is kept, matching or not, and the rest of the batch is still taken in
            // after a match. The caller later looks at neighbouring records, so none may be
            // missing. Records from earlier waits are in seen as well but are not matched again.
            seen.push_back(c);
            found = found || (std::find(kinds.begin(), kinds.end(), c.m_nKind) != kinds.end() &&
                              std::u16string(c.m_sPath.GetString(), c.m_sPath.GetLength()) == path);
        }
        if (found)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // GetChangedItems itself did not fail, so the timeout needs a code and a text of its own for
    // the caller's Ok() to print.
    e.code = 15;
    e.text = u"no such change came";
    return false;
}

// Writes each record as its kind, a colon and its path, in the order they came, so a failed wait
// shows what the monitor did report.
std::string Dump(const std::vector<ChangedItem>& seen) {
    std::string out;
    for (const ChangedItem& c : seen)
        out += std::to_string(c.m_nKind) + ":" + Text(c.m_sPath) + " ";
    return out;
}

} // namespace

TEST_P(KrFsConformance, FilesUnderHandlesAreReadAndWrittenAtTheirPosition) {
    if (!m_fixture->ServesHandles())
        GTEST_SKIP() << Without(KrFsFeature::Handles, "the store's handles are not held to property 26 yet");
    Check([](KrFileSys& fs) {
        // A fixture may serve handles while this store does not offer them; the checks then end
        // here and the test passes.
        if (!fs.GetFSpropBool(kKrPropBlockOps))
            return;
        Err e;
        // The caller chooses the number of the handle, and later calls name the file by it.
        ASSERT_TRUE(
            Ok(fs.OpenFile(1, Path(u"/h"), kKrOpenReadWrite | kKrOpenCreateAlways, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.WriteBuf(1, "hello world", 11, e.code, e.text), e));
        // Overwrites the five bytes from offset 6, so "hello world" becomes "hello WORLD" and
        // keeps its 11 bytes. The position checked next is 11, the end of this write.
        ASSERT_TRUE(Ok(fs.WriteBufPosn(1, 6, "WORLD", 5, e.code, e.text), e));
        LONGLONG posn = -1;
        ASSERT_TRUE(Ok(fs.GetFilePosn(1, posn, e.code, e.text), e));
        EXPECT_EQ(posn, 11);
        EXPECT_EQ(ReadAllAt(fs, 1, 0, e), "hello WORLD");
        ASSERT_TRUE(Ok(fs.WriteBuf(1, "", 0, e.code, e.text), e)) << "an empty write is no failure";
        // Cuts "hello WORLD" to "hello WO". The position stood at 11, beyond the new end, and must
        // come back to 8.
        ASSERT_TRUE(Ok(fs.SetFileLength(1, 8, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.GetFilePosn(1, posn, e.code, e.text), e));
        EXPECT_EQ(posn, 8) << "the position is the new length";
        DWORD mode = 0;
        CStringW path;
        ASSERT_TRUE(Ok(fs.GetFileModePath(1, mode, path, e.code, e.text), e));
        EXPECT_EQ(mode, kKrOpenReadWrite | kKrOpenCreateAlways);
        EXPECT_EQ(Text(path), "/h");
        NerFileInfo byHandle;
        // Asked while the file is still open: the new length must show through the handle before
        // it is closed.
        ASSERT_TRUE(Ok(fs.GetInfoByHandle(1, byHandle, e.code, e.text), e));
        EXPECT_EQ(byHandle.m_nSize, 8);
        ASSERT_TRUE(Ok(fs.CloseFile(1, e.code, e.text), e));

        // A second handle reads what the first wrote, from any position; the end reads 0 bytes.
        ASSERT_TRUE(Ok(fs.OpenFile(2, Path(u"/h"), kKrOpenRead | kKrOpenExisting, e.code, e.text), e));
        char buf[16] = {};
        // Starts at a value no read here can give, so a call that leaves it alone is noticed.
        DWORD got = 99;
        // The file has 8 bytes, so from offset 1 there are 7, fewer than the buffer takes. A short
        // read at the end is a success.
        ASSERT_TRUE(Ok(fs.ReadBufPosn(2, 1, buf, sizeof buf, got, e.code, e.text), e));
        EXPECT_EQ(std::string(buf, got), "ello WO");
        // Goes on from where the positioned read ended, at the end of the file, so it gives 0
        // bytes. ReadBufPosn thus has to move the handle's position; had it stayed at 0, this read
        // would return the whole file.
        ASSERT_TRUE(Ok(fs.ReadBuf(2, buf, sizeof buf, got, e.code, e.text), e));
        EXPECT_EQ(got, 0u);
        CStringA crc;
        ASSERT_TRUE(Ok(fs.ReadBufCrcPosn(2, 0, crc, 5, got, e.code, e.text), e));
        EXPECT_EQ(got, 5u);
        // The sum is compared with the MD5 of the same five bytes in hexadecimal, whatever the
        // method's name suggests.
        EXPECT_EQ(std::string(crc.GetString()), std::string(NerMd5Hex("hello", 5).GetString()));
        // Asleep every file is closed; awake each goes on where it stood.
        ASSERT_TRUE(Ok(fs.SetFilePosn(2, 3, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.SetSleepMode(true, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.SetSleepMode(false, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.ReadBuf(2, buf, 2, got, e.code, e.text), e));
        EXPECT_EQ(std::string(buf, got), "lo");
        ASSERT_TRUE(Ok(fs.CloseFile(2, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.CloseFile(7, e.code, e.text), e)) << "a number never opened closes";

        // What cannot be opened as asked is refused and makes nothing.
        EXPECT_TRUE(
            Fails(fs.OpenFile(3, Path(u"/missing"), kKrOpenRead | kKrOpenExisting, e.code, e.text), e, 17));
        // Fails because "/h" exists. The content read back below proves that the refused open did
        // not empty it.
        EXPECT_FALSE(fs.OpenFile(3, Path(u"/h"), kKrOpenWrite | kKrOpenCreateNew, e.code, e.text))
            << "a new file over an existing one";
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/dir"), e.code, e.text), e));
        EXPECT_FALSE(fs.OpenFile(3, Path(u"/dir"), kKrOpenRead | kKrOpenExisting, e.code, e.text))
            << "a folder opened as a file";
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, Path(u"/h"), back, e), e));
        EXPECT_EQ(back, "hello WO");
        EXPECT_EQ(Listing(fs, CStringW()), (std::vector<std::u16string>{u"dir/", u"h"}));
    });
}

TEST_P(KrFsConformance, TheLengthOfAFileIsSetByName) {
    if (!m_fixture->ServesHandles())
        GTEST_SKIP() << Without(KrFsFeature::Handles, "the store's handles are not held to property 26 yet");
    Check([](KrFileSys& fs) {
        if (!fs.GetFSpropBool(kKrPropBlockOps))
            return;
        Err e;
        ASSERT_TRUE(Ok(fs.SetFileLengthByName(Path(u"/new"), 70000, 0, e.code, e.text), e))
            << "a missing file is made";
        // Cutting 100 bytes of the pattern down to 10 must leave exactly Pattern(10), since each
        // byte depends only on its index.
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/cut"), Pattern(100), e), e));
        ASSERT_TRUE(Ok(fs.SetFileLengthByName(Path(u"/cut"), 10, 0, e.code, e.text), e));
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, Path(u"/new"), back, e), e));
        // Compared as a whole string, so both the length and every byte are checked; only the size
        // goes into the message.
        EXPECT_TRUE(back == std::string(70000, '\0')) << "a grown file reads zeros: " << back.size();
        ASSERT_TRUE(Ok(Download(fs, Path(u"/cut"), back, e), e));
        EXPECT_TRUE(back == Pattern(10));
    });
}

TEST_P(KrFsConformance, CopiesInsideTheStoreKeepTheBodyAndTheTime) {
    Check([](KrFileSys& fs) {
        if (!fs.GetFSpropBool(kKrPropCopyInside))
            return;
        Err e;
        const std::string body = Pattern(300001);
        ASSERT_TRUE(Ok(Upload(fs, File(u"/src"), body, e), e));
        // The target exists before the copy and holds something else, so the copy must replace it
        // and not refuse or append.
        ASSERT_TRUE(Ok(Upload(fs, File(u"/dst"), "an older file", e), e));
        const DWORD when = 1300000000;
        const bool timed = fs.GetFSpropBool(kKrPropSetModTime);
        if (timed) {
            ASSERT_TRUE(Ok(fs.SetFileModTime(File(u"/src"), when, 0, e.code, e.text), e));
        }
        ASSERT_TRUE(Ok(fs.CopyFileFs(File(u"/src"), File(u"/dst"), e.code, e.text), e));
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, File(u"/dst"), back, e), e));
        EXPECT_TRUE(back == body) << "the copy holds " << back.size() << " bytes";
        ASSERT_TRUE(Ok(Download(fs, File(u"/src"), back, e), e));
        EXPECT_TRUE(back == body) << "the source changed";
        // The time is compared only where the store both sets times and says it keeps them;
        // elsewhere the copy may carry any time.
        if (timed && fs.GetFSpropBool(kKrPropMoveKeepsModTime)) {
            NerFileInfo info;
            ASSERT_TRUE(Ok(fs.GetInfo(File(u"/dst"), info, e.code, e.text), e));
            EXPECT_EQ(info.m_nModTime, when);
        }
        EXPECT_TRUE(Fails(fs.CopyFileFs(File(u"/none"), File(u"/other"), e.code, e.text), e, 17));
        // Also proves that the failed copy just above did not leave an "other" behind.
        EXPECT_EQ(Listing(fs, CStringW()), (std::vector<std::u16string>{Name(u"dst"), Name(u"src")}))
            << "no temporary file is left";
    });
}

TEST_P(KrFsConformance, FileIdentifiersFollowTheFile) {
    if (!m_fixture->HasFileIdentifiers())
        GTEST_SKIP() << Without(KrFsFeature::FileIdentifiers, "the store gives no file identifiers");
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/a"), "a", e), e));
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/b"), "b", e), e));
        ULONGLONG a = 0, b = 0, moved = 0;
        ASSERT_TRUE(Ok(fs.GetFileIdentifier(Path(u"/a"), a, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.GetFileIdentifier(Path(u"/b"), b, e.code, e.text), e));
        // Zero is no identifier: a store that succeeds without giving a number fails here. Two
        // files must differ, too, or a rename could not be told from another file.
        EXPECT_NE(a, 0u);
        EXPECT_NE(a, b);
        ASSERT_TRUE(Ok(fs.MoveFile(Path(u"/a"), Path(u"/c"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.GetFileIdentifier(Path(u"/c"), moved, e.code, e.text), e));
        EXPECT_EQ(moved, a) << "a renamed file keeps its number";
        // The old name must be gone, not still answer with the number that has moved to "/c".
        EXPECT_TRUE(Fails(fs.GetFileIdentifier(Path(u"/a"), moved, e.code, e.text), e, 17));
    });
}

TEST_P(KrFsConformance, AttributesOfTheWindowsFamilyAreKept) {
    Check([](KrFileSys& fs) {
        // Stores without attributes, and those of the Unix family, are passed over; modes have a
        // test of their own.
        if (!fs.GetFSpropBool(kKrPropAttributes) || fs.GetFSpropBool(kKrPropUnixFamily))
            return;
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/f"), "f", e), e));
        // Limits the comparison to the three attributes set here, so that others the store adds by
        // itself do not matter.
        const DWORD kept = kNerAttrReadOnly | kNerAttrHidden | kNerAttrSystem;
        // Each set must replace the last one entirely: the system attribute alone has to clear
        // read-only and hidden, and 0 has to clear the rest.
        for (DWORD attrs : {kNerAttrReadOnly | kNerAttrHidden, kNerAttrSystem, DWORD(0)}) {
            ASSERT_TRUE(Ok(fs.SetAttributes(Path(u"/f"), attrs, e.code, e.text), e)) << attrs;
            NerFileInfo info;
            ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/f"), info, e.code, e.text), e));
            EXPECT_EQ(info.m_nAttrs & kept, attrs) << "set " << attrs;
            CNerList<NerFileInfo> items;
            ASSERT_TRUE(Ok(fs.ListDir(CStringW(), items, e.code, e.text), e));
            // The folder is made later, so the file is alone in the root, and GetHead is sure to
            // be the file.
            ASSERT_EQ(items.GetCount(), 1u);
            // Here every bit counts, not just the three: the two ways of asking must give the same
            // attributes.
            EXPECT_EQ(items.GetHead().m_nAttrs, info.m_nAttrs) << "the listing and the information disagree";
        }
        // A read-only folder, and the information of a folder agrees with its listing.
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/d"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.SetAttributes(Path(u"/d"), kNerAttrReadOnly, e.code, e.text), e));
        NerFileInfo folder;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/d"), folder, e.code, e.text), e));
        EXPECT_TRUE((folder.m_nAttrs & kNerAttrReadOnly) != 0);
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(Ok(fs.ListDir(CStringW(), items, e.code, e.text), e));
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& item = items.GetNext(pos);
            // The file "/f" is in the listing as well, so the folder has to be picked out before
            // comparing.
            if (item.m_bFolder) {
                EXPECT_EQ(item.m_nAttrs, folder.m_nAttrs);
            }
        }
        // Read-only is taken off first, so the delete is not tried on a protected folder.
        ASSERT_TRUE(Ok(fs.SetAttributes(Path(u"/d"), 0, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.DeleteFolder(Path(u"/d"), e.code, e.text), e));
    });
}

TEST_P(KrFsConformance, ALocalFileMovesIntoTheStore) {
    if (!m_fixture->MovesLocalFilesIn())
        GTEST_SKIP() << Without(KrFsFeature::LocalMovesIn, "the store takes no local files");
    Check([](KrFileSys& fs) {
        // An array and not a pointer to a literal, because mkstemp writes the final name over the
        // six X characters.
        char name[] = "/tmp/kr-conf-movein-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        const std::string body = Pattern(200000);
        // The whole body has to go out in one write, or the comparison below would be made against
        // a file that is too short.
        ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
        ::close(fd);
        Err e;
        // The target is there already, so the move also has to replace what it finds.
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/target"), "replaced", e), e));
        ASSERT_TRUE(
            Ok(fs.MoveFileFromLocal(NerUtf8ToWide(CStringA(name)), Path(u"/target"), e.code, e.text), e));
        // access() gives 0 for a name that exists, so any other value means the file was moved and
        // not just copied. The unlink after it tidies up should the check fail.
        EXPECT_NE(::access(name, F_OK), 0) << "the local file is gone";
        ::unlink(name);
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, Path(u"/target"), back, e), e));
        EXPECT_TRUE(back == body);
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"target"});
    });
}

TEST_P(KrFsConformance, OwnerAndAclComeBackAsTheyWent) {
    if (!m_fixture->KeepsOwnersAndAcls())
        GTEST_SKIP() << Without(KrFsFeature::OwnersAndAcls,
                                "the store's owners and ACLs are not held to property 54 yet");
    std::string why;
    // Done before Check opens its connection, so what the fixture sets up here is in place when
    // the store connects.
    ASSERT_TRUE(m_fixture->PrepareForSecurity(why)) << why;
    Check([](KrFileSys& fs) {
        if (!fs.GetFSpropBool(kKrPropOwnerAclTogether))
            return;
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/one"), "1", e), e));
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/two"), "2", e), e));
        // A store may spell a descriptor its own way once it has taken it (a share's server adds
        // the entries of its own ACL model), but from then on it keeps what it gave back.
        CStringW first, one, two, again;
        ASSERT_TRUE(Ok(fs.GetFileOwnerACL(Path(u"/one"), first, e.code, e.text), e));
        EXPECT_FALSE(first.IsEmpty());
        // The first round only lets the store settle on its own spelling, so "first" is never
        // compared with "one". The second round, from "one" to "again", must then come back
        // unchanged.
        ASSERT_TRUE(Ok(fs.SetFileOwnerACL(Path(u"/one"), first, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.GetFileOwnerACL(Path(u"/one"), one, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.SetFileOwnerACL(Path(u"/one"), one, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.GetFileOwnerACL(Path(u"/one"), again, e.code, e.text), e));
        EXPECT_EQ(Text(again), Text(one)) << "what was read, written back, reads the same";
        ASSERT_TRUE(Ok(fs.GetFileOwnerACL(Path(u"/two"), two, e.code, e.text), e));
        // Gives "/two" the descriptor in the spelling that the store returned for "/one", so the
        // texts can be compared directly.
        ASSERT_TRUE(Ok(fs.SetFileOwnerACL(Path(u"/two"), one, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.GetFileOwnerACL(Path(u"/two"), again, e.code, e.text), e));
        EXPECT_EQ(Text(again), Text(one)) << "one file's owner and ACL given to another";
        // A missing file must fail with some code, but it is not held to 17 here as elsewhere.
        EXPECT_FALSE(fs.GetFileOwnerACL(Path(u"/missing"), again, e.code, e.text));
        EXPECT_NE(e.code, 0u);
    });
}

TEST_P(KrFsConformance, ChangesMadeThroughAnotherConnectionReachTheMonitor) {
    if (!m_fixture->MonitorsChanges())
        GTEST_SKIP() << Without(KrFsFeature::ChangeMonitoring,
                                "the store's monitor is not run by this suite");
    // Captures this because the checks need the fixture once more, for a second connection.
    Check([this](KrFileSys& fs) {
        if (!fs.GetFSpropBool(kKrPropMonitoring))
            return;
        Err e;
        // Made before the monitoring starts, so the changes waited for are those the second
        // connection makes inside it.
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/sub"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.StartMonitoring(CStringW(), e.code, e.text), e));
        // The changes come through a connection other than the one that monitors, as they would
        // from another program using the store.
        KrFileSysPtr other;
        ASSERT_TRUE(m_fixture->Connect(other, e.code, e.text)) << Text(e.text);
        std::vector<ChangedItem> seen;
        // An upload shows under its name when it is whole: made there, or renamed there from
        // its temporary name.
        ASSERT_TRUE(Ok(Upload(*other.Get(), Path(u"/sub/new"), "new", e), e));
        EXPECT_TRUE(Ok(WaitForChange(fs, u"/sub/new", {kKrChangeAdded, kKrChangeRenamedTo}, seen, e), e))
            << Dump(seen);
        // Each change is waited for before the next is made, so the records come in a known order,
        // and the delete cannot hide the rename.
        ASSERT_TRUE(Ok(other->MoveFile(Path(u"/sub/new"), Path(u"/sub/renamed"), e.code, e.text), e));
        EXPECT_TRUE(Ok(WaitForChange(fs, u"/sub/renamed", {kKrChangeRenamedTo}, seen, e), e)) << Dump(seen);
        ASSERT_TRUE(Ok(other->DeleteFile(Path(u"/sub/renamed"), e.code, e.text), e));
        EXPECT_TRUE(Ok(WaitForChange(fs, u"/sub/renamed", {kKrChangeRemoved}, seen, e), e)) << Dump(seen);
        // The old name of the rename comes right before its new name.
        bool paired = false;
        // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an
        // empty list. Records from all the waits stand in one row, so a pair split over two
        // batches is still found.
        for (size_t i = 0; i + 1 < seen.size(); ++i) {
            if (seen[i + 1].m_nKind == kKrChangeRenamedTo && Text(seen[i + 1].m_sPath) == "/sub/renamed") {
                EXPECT_EQ(seen[i].m_nKind, kKrChangeRenamedFrom) << Dump(seen);
                EXPECT_EQ(Text(seen[i].m_sPath), "/sub/new") << Dump(seen);
                paired = true;
            }
        }
        // Without this the loop would pass when it met no rename at all.
        EXPECT_TRUE(paired) << Dump(seen);
        other->Close();
        ASSERT_TRUE(Ok(fs.StopMonitoring(e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.StopMonitoring(e.code, e.text), e)) << "a second stop does nothing";
    });
}

// A store that lacks a feature by design says so: it answers none of the feature's properties,
// and its calls fail without changing anything, so a sync never counts on them.
TEST_P(KrFsConformance, WhatTheStoreLacksByDesignItDoesNotOffer) {
    struct Lack {
        KrFsFeature feature;
        std::string why;
    };
    std::vector<Lack> lacks;
    // A feature counts as lacking by design when the fixture gives a reason for it. An empty
    // reason leaves it out here, and its own test above decides.
    for (KrFsFeature f : {KrFsFeature::Handles, KrFsFeature::FileIdentifiers, KrFsFeature::LocalMovesIn,
                          KrFsFeature::OwnersAndAcls, KrFsFeature::ChangeMonitoring}) {
        std::string why = m_fixture->WhyWithout(f);
        if (!why.empty())
            lacks.push_back({f, why});
    }
    if (lacks.empty())
        GTEST_SKIP() << "the store lacks no feature by design";
    Check([&](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, File(u"/f"), "body", e), e));
        for (const Lack& lack : lacks) {
            // Adds the fixture's reason to each failure inside this round, so the report tells
            // which feature was offered against its word.
            SCOPED_TRACE(lack.why);
            // There is no default case: a feature added to the list above is checked only once it
            // has a case here.
            switch (lack.feature) {
            case KrFsFeature::Handles:
                EXPECT_FALSE(fs.GetFSpropBool(kKrPropBlockOps));
                // The file exists and opening it to read is harmless, so the refusal can only come
                // from the missing feature.
                EXPECT_FALSE(fs.OpenFile(1, File(u"/f"), kKrOpenRead | kKrOpenExisting, e.code, e.text));
                break;
            case KrFsFeature::FileIdentifiers: {
                ULONGLONG id = 0;
                // No property is asked for this feature; the failing call is the whole answer.
                EXPECT_FALSE(fs.GetFileIdentifier(File(u"/f"), id, e.code, e.text));
                break;
            }
            case KrFsFeature::LocalMovesIn: {
                // A real local file, so the call does not fail merely because its source is
                // missing. It has to be there still after the refusal.
                char name[] = "/tmp/kr-conf-nomovein-XXXXXX";
                const int fd = ::mkstemp(name);
                ASSERT_GE(fd, 0);
                ::close(fd);
                EXPECT_FALSE(
                    fs.MoveFileFromLocal(NerUtf8ToWide(CStringA(name)), File(u"/g"), e.code, e.text));
                EXPECT_EQ(::access(name, F_OK), 0) << "the local file stays";
                ::unlink(name);
                break;
            }
            case KrFsFeature::OwnersAndAcls: {
                EXPECT_FALSE(fs.GetFSpropBool(kKrPropOwnerAclTogether));
                CStringW acl;
                EXPECT_FALSE(fs.GetFileOwnerACL(File(u"/f"), acl, e.code, e.text));
                break;
            }
            case KrFsFeature::ChangeMonitoring:
                EXPECT_FALSE(fs.GetFSpropBool(kKrPropMonitoring));
                EXPECT_FALSE(fs.StartMonitoring(CStringW(), e.code, e.text));
                break;
            }
        }
        // After the refused calls the file still has its content, and the root holds nothing else,
        // so the refused move made no "/g" either.
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, File(u"/f"), back, e), e));
        EXPECT_EQ(back, "body");
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{Name(u"f")});
    });
}

} // namespace conformance
