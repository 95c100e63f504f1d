// The file-system base: URL matching and splitting, the root folder and full URLs, item kinds,
// the operations ending in Ex, transfers, the reference holder, the connection state and the
// helpers of the layer, run against the file system in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrTransfer.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/sync_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::MemConfig;
using fstest::MemFileSys;
using fstest::MemStore;
using testutil::U;

namespace {

class FileSysBase : public ::testing::Test {
protected:
    void SetUp() override {
        MemFileSys::ResetStores();
        m_store = MemFileSys::Store(u"s");
    }
    void TearDown() override { MemFileSys::ResetStores(); }

    // ASSERT_TRUE needs a function returning void, so a failed connection is recorded as a test
    // failure instead of being returned.
    void Connect(MemFileSys& fs, const char16_t* url = u"mem://s") {
        KrConnectInfo conn;
        conn.m_sUrl = url;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(fs.Connect(conn, nullptr, eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
    }

    std::shared_ptr<MemStore> m_store;
};

// Sets the two prefixes and leaves the rest of the configuration at its defaults. An empty secure
// prefix means that the file system has no secure form.
MemConfig Prefixes(const char16_t* plain, const char16_t* secure) {
    MemConfig c;
    c.prefix = plain;
    c.securePrefix = secure;
    return c;
}

} // namespace

// --- URLs --------------------------------------------------------------------------------------------

TEST_F(FileSysBase, MatchesUrlByPrefixCaseSensitively) {
    struct Case {
        const char16_t* plain;
        const char16_t* secure;
        const char16_t* url;
        bool matches;
    };
    const Case cases[] = {
        {u"file://", u"", u"file:///C:/x", true},
        {u"file://", u"", u"FILE:///C:/", false},
        {u"file://", u"", u"smb://srv/x", false},
        {u"krtp://", u"krtps://", u"krtp://host/x", true},
        {u"krtp://", u"krtps://", u"krtps://host/x", true},
        {u"krtp://", u"krtps://", u"Krtps://host/x", false},
        // A plain prefix never takes its secure form.
        {u"krtp://", u"", u"krtps://host", false},
        {u"s3://", u"s3://", u"s3://bucket", true},
    };
    for (const Case& c : cases) {
        MemFileSys fs(Prefixes(c.plain, c.secure));
        EXPECT_EQ(fs.MatchesUrl(c.url), c.matches) << testutil::A(NerWideToUtf8(c.url));
    }
}

// Unlike MatchesUrl, the split accepts the prefix in any case, and the server part keeps the
// spelling it was given.
TEST_F(FileSysBase, BreakUrlIntoServerAndPath) {
    struct Case {
        const char16_t* url;
        bool ok;
        const char16_t* server;
        const char16_t* path;
        const char16_t* err;
    };
    const Case cases[] = {
        {u"file:///C:/data", true, u"file://", u"/C:/data", u""},
        {u"FILE:///C:/", true, u"FILE://", u"/C:/", u""},
        {u"krtp://host:33333", true, u"krtp://host:33333", u"", u""},
        {u"krtps://host/a/b", true, u"krtps://host", u"/a/b", u""},
        {u"KRTPS://host/a", true, u"KRTPS://host", u"/a", u""},
        {u"ftp://h/x", false, u"keep", u"keep", u"not Memory URL"},
    };
    for (const Case& c : cases) {
        MemConfig config = Prefixes(u"file://", u"");
        if (CStringW(c.url).StartsWithNoCase(u"krtp"))
            config = Prefixes(u"krtp://", u"krtps://");
        MemFileSys fs(config);
        // The outputs start with a marker, which shows that a refused URL leaves server and path
        // untouched.
        CStringW server = u"keep", path = u"keep", sErr;
        EXPECT_EQ(fs.BreakURL(c.url, server, path, sErr), c.ok);
        EXPECT_EQ(U(server), c.server);
        EXPECT_EQ(U(path), c.path);
        EXPECT_EQ(U(sErr), c.err);
    }
}

// The fields are filled by hand without connecting, since changing the root works on the stored
// strings. A refused path changes neither the root nor the URL.
TEST_F(FileSysBase, SetRootDirMovesTheRootAndTheUrl) {
    struct Case {
        const char16_t* url;
        const char16_t* root;
        const char16_t* newRoot;
        bool ok;
        const char16_t* rootAfter;
        const char16_t* urlAfter;
        const char16_t* err;
    };
    const Case cases[] = {
        {u"mem://s", u"", u"/a/", true, u"/a", u"mem://s/a", u""},
        {u"mem://s/a", u"/a", u"a", false, u"/a", u"mem://s/a", u"Wrong path in SetRootDir: a"},
        {u"mem://s/a", u"/a", u"", true, u"", u"mem://s", u""},
        {u"smb://srv/share/a", u"/a", u"/b", true, u"/b", u"smb://srv/share/b", u""},
        // The URL does not end with the root: only the root moves.
        {u"smb://srv/share/x", u"/a", u"/b", true, u"/b", u"smb://srv/share/x", u""},
    };
    for (const Case& c : cases) {
        MemFileSys fs;
        fs.m_Conn.m_sUrl = c.url;
        fs.m_sRootDir = c.root;
        // The value 99 must survive a success, because SetRootDir writes the code on failure
        // alone.
        DWORD eErr = 99;
        CStringW sErr;
        EXPECT_EQ(fs.SetRootDir(c.newRoot, eErr, sErr), c.ok);
        EXPECT_EQ(eErr, c.ok ? 99u : 6u);
        EXPECT_EQ(U(sErr), c.err);
        EXPECT_EQ(U(fs.GetRootDir()), c.rootAfter);
        EXPECT_EQ(U(fs.m_Conn.m_sUrl), c.urlAfter);
    }
}

TEST_F(FileSysBase, FullUrlOfAPath) {
    MemFileSys fs;
    // Before a connection there is no prefix to build on, so the answer is a fixed text in place
    // of a URL, and no error is returned.
    EXPECT_EQ(U(fs.MakeFullUrl(u"/x")), u"--file system not connected, report to support--");
    struct Case {
        const char16_t* prefix;
        const char16_t* root;
        const char16_t* path;
        const char16_t* url;
    };
    const Case cases[] = {
        {u"file://", u"", u"", u"file://"},
        {u"file://", u"", u"/", u"file:///"},
        {u"file://", u"/home/u", u"/a/", u"file:///home/u/a"},
        {u"mem://s", u"/r", u"/x", u"mem://s/r/x"},
    };
    for (const Case& c : cases) {
        fs.m_bConnected = true;
        fs.m_sRootUrlPrefix = c.prefix;
        fs.m_sRootDir = c.root;
        EXPECT_EQ(U(fs.MakeFullUrl(c.path)), c.url);
        // In the base the three functions agree; the loop holds them to the same result.
        EXPECT_EQ(U(fs.MakeFullPath(c.path)), c.url);
        EXPECT_EQ(U(fs.MakeTargetPath(c.path)), c.url);
        EXPECT_EQ(U(fs.GetRootUrlPrefix()), c.prefix);
    }
}

// The secure prefix needs both the flag and a configured secure form. The last case has the flag
// without the form and falls back to the plain prefix.
TEST_F(FileSysBase, UrlPrefixFollowsTheSecureFlag) {
    struct Case {
        const char16_t* secure;
        bool ssl;
        const char16_t* prefix;
    };
    const Case cases[] = {
        {u"mems://", true, u"mems://"}, {u"mems://", false, u"mem://"}, {u"", true, u"mem://"}};
    for (const Case& c : cases) {
        MemFileSys fs(Prefixes(u"mem://", c.secure));
        fs.m_Conn.m_bSsl = c.ssl;
        EXPECT_EQ(U(fs.GetUrlPrefix()), c.prefix);
    }
}

// Despite its name, the result still starts with the root: /r and /x give /r/x. A closing slash is
// cut, and an empty path stands for the root itself.
TEST_F(FileSysBase, RelativePathBelowTheRoot) {
    synctest::ReportRecorder reports;
    struct Case {
        const char16_t* root;
        const char16_t* path;
        const char16_t* result;
        const char16_t* report; // nullptr: none
    };
    // The last two cases are reported but still return. A path without a leading slash gives a
    // fixed marker text, while one with a backslash is joined as usual.
    const Case cases[] = {
        {u"/r", u"", u"/r", nullptr},
        {u"/r", u"/x", u"/r/x", nullptr},
        {u"/r", u"/x/", u"/r/x", nullptr},
        {u"", u"", u"", nullptr},
        {u"", u"/x", u"/x", nullptr},
        {u"/r", u"x", u"---relative-path-deprecated--", u"FALSE"},
        {u"/r", u"/a\\b", u"/r/a\\b", u"sFullPath.Find('\\\\')<0"},
    };
    for (const Case& c : cases) {
        MemFileSys fs;
        fs.m_sRootDir = c.root;
        EXPECT_EQ(U(fs.GetRelativePath(c.path)), c.result);
        // Take also empties the recorder, so a report from one case is not counted in the next.
        const auto got = reports.Take();
        if (!c.report) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].expr, c.report);
        }
    }
}

// --- item kinds and times ------------------------------------------------------------------------

TEST_F(FileSysBase, ItemKindsFollowLinks) {
    m_store->PutFile(u"/f", "abc");
    m_store->PutFolder(u"/d");
    m_store->PutLink(u"/lf", u"/f");
    m_store->PutLink(u"/ld", u"/d");
    m_store->PutLink(u"/dangling", u"/gone");
    struct Case {
        const char16_t* path;
        bool ok;
        bool isFile;
        bool isFolder;
        DWORD code;
        const char16_t* err;
    };
    // A link counts as the kind of its target. A path that does not exist succeeds with both
    // answers false, but a link whose target is gone fails with code 17 and names the target,
    // since the link is there and its kind cannot be told.
    const Case cases[] = {
        {u"/f", true, true, false, 99, u"untouched"},
        {u"/d", true, false, true, 99, u"untouched"},
        {u"/lf", true, true, false, 99, u"untouched"},
        {u"/ld", true, false, true, 99, u"untouched"},
        // Missing is an answer, not a failure, and leaves the error outputs alone.
        {u"/missing", true, false, false, 99, u"untouched"},
        {u"/dangling", false, false, false, 17, u"cannot drill: not found: /gone"},
    };
    MemFileSys fs;
    Connect(fs);
    for (const Case& c : cases) {
        SCOPED_TRACE(testutil::A(NerWideToUtf8(c.path)));
        for (bool folder : {false, true}) {
            // The result starts as the opposite of what is expected, so a call that forgot to
            // write it would be noticed.
            bool result = !(folder ? c.isFolder : c.isFile);
            DWORD eErr = 99;
            CStringW sErr = u"untouched";
            const bool ok =
                folder ? fs.IsFolder(c.path, result, eErr, sErr) : fs.IsFile(c.path, result, eErr, sErr);
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(result, folder ? c.isFolder : c.isFile);
            EXPECT_EQ(eErr, c.code);
            EXPECT_EQ(U(sErr), c.err);
        }
    }
    // Any other failure of GetInfo is the answer.
    fs.FailNext("GetInfo", 4, u"network gone");
    // Starting with true shows that a failing call sets the answer to false as well, even though
    // /d is a folder.
    bool result = true;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(fs.IsFolder(u"/d", result, eErr, sErr));
    EXPECT_FALSE(result);
    EXPECT_EQ(eErr, 4u);
    EXPECT_EQ(U(sErr), u"network gone");
}

// Files and folders take their times from the same source, so a missing path brings back the code
// and text of GetInfo unchanged.
TEST_F(FileSysBase, ModTimesComeFromGetInfo) {
    m_store->PutFile(u"/f", "x", 1000);
    m_store->nodes[u"/f"].creTime = 500;
    m_store->PutFolder(u"/d");
    m_store->nodes[u"/d"].modTime = 2000;
    MemFileSys fs;
    Connect(fs);
    DWORD mod = 0, cre = 0, eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.GetFileModTime(u"/f", mod, cre, eErr, sErr));
    EXPECT_EQ(mod, 1000u);
    EXPECT_EQ(cre, 500u);
    ASSERT_TRUE(fs.GetFolderModTime(u"/d", mod, cre, eErr, sErr));
    EXPECT_EQ(mod, 2000u);
    // The variable still held 500 from the file before. A folder without a creation time must
    // overwrite it with 0, not leave the old value standing.
    EXPECT_EQ(cre, 0u);
    EXPECT_FALSE(fs.GetFileModTime(u"/none", mod, cre, eErr, sErr));
    EXPECT_EQ(eErr, 17u);
    EXPECT_EQ(U(sErr), u"not found: /none");
}

// --- the operations ending in Ex -------------------------------------------------------------------

TEST_F(FileSysBase, ExOperationsReadWhatTheModeAsks) {
    struct Case {
        DWORD mode;
        int infoCalls;
    };
    // The mode is a set of bits, and 3 asks for both the item and its parent. Each bit set costs
    // one GetInfo call, and a record that was not asked for stays as it was constructed.
    for (const Case& c : {Case{0, 0}, Case{kKrInfoItem, 1}, Case{kKrInfoParent, 1}, Case{3, 2}}) {
        MemFileSys::ResetStores();
        // After the reset the store has to be fetched again, because m_store would otherwise still
        // hold the one from before.
        m_store = MemFileSys::Store(u"s");
        m_store->PutFolder(u"/p");
        MemFileSys fs;
        Connect(fs);
        NerFileInfo info, parent;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(fs.MakeFolderEx(u"/p/new", c.mode, info, parent, eErr, sErr));
        EXPECT_EQ(fs.Calls("GetInfo"), c.infoCalls) << c.mode;
        EXPECT_EQ(U(info.m_sName), (c.mode & kKrInfoItem) ? u"new" : u"");
        EXPECT_EQ(U(parent.m_sName), (c.mode & kKrInfoParent) ? u"p" : u"");
        EXPECT_EQ(info.m_bFolder, (c.mode & kKrInfoItem) != 0);
    }
}

// A move touches two folders, so the parent bit fills two records: /a, which lost the file, and
// /b, which gained it. The size of 4 is the length of "data", read at the new path.
TEST_F(FileSysBase, MoveExReadsTheDestinationAndBothParents) {
    m_store->PutFolder(u"/a");
    m_store->PutFolder(u"/b");
    m_store->PutFile(u"/a/f", "data");
    MemFileSys fs;
    Connect(fs);
    NerFileInfo to, fromParent, toParent;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.MoveFileEx(u"/a/f", u"/b/g", 3, to, fromParent, toParent, eErr, sErr));
    EXPECT_EQ(U(to.m_sName), u"g");
    EXPECT_EQ(to.m_nSize, 4);
    EXPECT_EQ(U(fromParent.m_sName), u"a");
    EXPECT_EQ(U(toParent.m_sName), u"b");
    // An item directly under the root has the root as its parent.
    NerFileInfo rootParent;
    ASSERT_TRUE(fs.DeleteFileEx(u"/b/g", kKrInfoParent, rootParent, eErr, sErr));
    EXPECT_EQ(U(rootParent.m_sName), u"b");
    m_store->PutFile(u"/top", "t");
    // The record still holds "b" from the call before, so the empty name shows that the root's
    // information was really written over it.
    ASSERT_TRUE(fs.DeleteFileEx(u"/top", kKrInfoParent, rootParent, eErr, sErr));
    EXPECT_TRUE(rootParent.m_bFolder);
    EXPECT_EQ(U(rootParent.m_sName), u"");
}

// The base carries out a folder move through MoveFile, and the contents go along with the folder.
// Mode 0 keeps information calls out of the picture.
TEST_F(FileSysBase, MoveFolderExMovesWithMoveFile) {
    m_store->PutFolder(u"/a");
    m_store->PutFile(u"/a/f", "x");
    MemFileSys fs;
    Connect(fs);
    NerFileInfo i1, i2, i3;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.MoveFolderEx(u"/a", u"/b", 0, i1, i2, i3, eErr, sErr));
    EXPECT_EQ(fs.Calls("MoveFile"), 1);
    EXPECT_EQ(fs.Calls("MoveFolder"), 0);
    EXPECT_TRUE(m_store->Exists(u"/b/f"));
}

// The change comes first and the information after it. A false result therefore does not mean that
// nothing happened: here the folder exists although the call failed.
TEST_F(FileSysBase, AFailingInformationCallEndsTheExButKeepsTheChange) {
    MemFileSys fs;
    Connect(fs);
    fs.FailNext("GetInfo", 4, u"lost");
    NerFileInfo info, parent;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(fs.MakeFolderEx(u"/new", 3, info, parent, eErr, sErr));
    EXPECT_EQ(eErr, 4u);
    EXPECT_EQ(U(sErr), u"lost");
    EXPECT_TRUE(m_store->Exists(u"/new"));
    // The plain operation's failure comes back as it is, and no information is read.
    EXPECT_FALSE(fs.DeleteFolderEx(u"/none", 3, parent, eErr, sErr));
    EXPECT_EQ(eErr, 17u);
    // The one call is the failed one from MakeFolderEx. After it the parent was not asked for, and
    // DeleteFolderEx stopped before reading anything.
    EXPECT_EQ(fs.Calls("GetInfo"), 1);
}

// The caller chooses the handle number, 7 here. While the file is open, its own information is
// read by handle; the parent has no handle and is read by path.
TEST_F(FileSysBase, HandleExOperationsReadByHandle) {
    m_store->PutFolder(u"/d");
    MemFileSys fs;
    Connect(fs);
    NerFileInfo info, parent;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.OpenFileEx(7, u"/d/f", kKrOpenReadWrite | kKrOpenAlways, 3, info, parent, eErr, sErr));
    EXPECT_EQ(fs.Calls("GetInfoByHandle"), 1);
    EXPECT_EQ(fs.Calls("GetInfo"), 1);
    EXPECT_EQ(U(info.m_sName), u"f");
    EXPECT_EQ(U(parent.m_sName), u"d");
    // Writing two bytes at offset 2 of the new, empty file makes it 4 bytes long, and the record
    // returned already shows the new size.
    ASSERT_TRUE(fs.WriteBufPosnEx(7, 2, "xy", 2, kKrInfoItem, info, eErr, sErr));
    EXPECT_EQ(info.m_nSize, 4);
    ASSERT_TRUE(fs.SetFileLengthEx(7, 1, kKrInfoItem, info, eErr, sErr));
    EXPECT_EQ(info.m_nSize, 1);
    EXPECT_EQ(fs.Calls("GetInfoByHandle"), 3);
    char buf[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(fs.WriteBufPosn(7, 0, "abc", 3, eErr, sErr));
    // The file holds "abc", so reading 8 bytes from offset 1 succeeds with the 2 that are left.
    // The real count comes back in got, and buf must not be read beyond it.
    ASSERT_TRUE(fs.ReadBufPosn(7, 1, buf, 8, got, eErr, sErr));
    EXPECT_EQ(std::string(buf, got), "bc");
    ASSERT_TRUE(fs.CloseFileEx(7, u"/d/f", kKrInfoItem, info, eErr, sErr));
    // Once the file is closed the handle can no longer be asked, so the item is read by path. This
    // is the second GetInfo, after the parent at opening.
    EXPECT_EQ(fs.Calls("GetInfo"), 2);
    EXPECT_EQ(info.m_nSize, 3);
}

// --- transfers --------------------------------------------------------------------------------------

TEST_F(FileSysBase, TransferHandlesAreFilledAndEmptied) {
    synctest::ReportRecorder reports;
    m_store->PutFile(u"/f", "abc");
    MemFileSys fs, other;
    Connect(fs);
    DWORD eErr = 0;
    CStringW sErr;
    {
        // The holder points to the file system whose transfer is open, and an empty one means that
        // there is none. A failed opening must leave it empty, or a later close would act on a
        // transfer that was not started.
        KrDownloadHolder download;
        EXPECT_FALSE(fs.OpenDownloadEx(u"/none", 0, download, eErr, sErr));
        EXPECT_TRUE(download.IsEmpty());
        // A handle that already holds a file system is reported and taken over.
        download.m_pFS = &other;
        EXPECT_TRUE(fs.OpenDownloadEx(u"/f", 3, download, eErr, sErr));
        EXPECT_EQ(download.m_pFS, &fs);
        const auto got = reports.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].expr, u"!m_pFS");
        fs.FailNext("CloseDownload(commit)", 4, u"gone");
        // Closing empties the holder even when it fails, so the same transfer cannot be closed a
        // second time through it.
        EXPECT_FALSE(fs.CloseDownloadEx(download, true, eErr, sErr));
        EXPECT_TRUE(download.IsEmpty());
    }
    {
        KrUploadHolder upload;
        ASSERT_TRUE(fs.OpenUploadEx(u"/up", 2, upload, eErr, sErr));
        EXPECT_EQ(upload.m_pFS, &fs);
        // The announced length reaches the file system through the Ex call. The content is in the
        // store once the upload has been closed with commit set.
        EXPECT_EQ(fs.m_nTransferSize, 2u);
        ASSERT_TRUE(fs.UploadBuf("hi", 2, eErr, sErr));
        EXPECT_TRUE(fs.CloseUploadEx(upload, true, eErr, sErr));
        EXPECT_TRUE(upload.IsEmpty());
        EXPECT_EQ(m_store->nodes[u"/up"].data, "hi");
    }
    // The one report was taken above, so this shows that the failed close and the whole upload
    // added none.
    EXPECT_TRUE(reports.Take().empty());
}

// The base has no sum to ask for, so it downloads the file and computes MD5 over the buffers,
// written as upper-case hex digits. It also returns the number of bytes it read.
TEST_F(FileSysBase, CheckSumOfAFileByReadingIt) {
    struct Case {
        std::string data;
        const char* sum;
    };
    // For 0, 3 and 100000 bytes the download takes 1, 2 and 5 reads: three full buffers make 98304
    // bytes, a fourth brings the remaining 1696 and a fifth finds the end. The large case is there
    // to carry the sum across buffers.
    const Case cases[] = {{"", "D41D8CD98F00B204E9800998ECF8427E"},
                          {"abc", "900150983CD24FB0D6963F7D28E17F72"},
                          {std::string(100000, 'z'), nullptr}};
    for (const Case& c : cases) {
        m_store->PutFile(u"/f", c.data);
        // A new object for each case keeps the call counts below from adding up over the loop.
        MemFileSys fs;
        Connect(fs);
        CStringA sum;
        // A starting value that fits none of the cases shows that the length is written even for
        // the empty file.
        ULONGLONG length = 12345;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(fs.GetFileCheckSum(u"/f", 0, sum, length, eErr, sErr));
        EXPECT_EQ(length, c.data.size());
        // The expected sum is computed over the data in one piece. The two fixed sums check this
        // helper too, so the comparison does not rest on it alone.
        CStringA expected = NerMd5Hex(c.data.data(), static_cast<int>(c.data.size()));
        expected.MakeUpper();
        if (c.sum) {
            EXPECT_EQ(testutil::A(expected), c.sum);
        }
        EXPECT_EQ(testutil::A(sum), testutil::A(expected));
        // Read in buffers of the layer's size, at least 32768 bytes, until a read gives nothing.
        EXPECT_EQ(fs.Calls("DownloadBuf"), static_cast<int>((c.data.size() + 32767) / 32768 + 1));
        EXPECT_EQ(fs.Calls("CloseDownload(commit)"), 1);
    }
}
