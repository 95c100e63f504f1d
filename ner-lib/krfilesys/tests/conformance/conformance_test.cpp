// The KrFileSys conformance suite: what every backend must do the same way. Lists, information,
// folders made and deleted, uploads and downloads (an unfinished one never shows under the real
// name), moves, times, attributes, links where the store has them, odd names, and the error codes
// of the common failures.
#include "krfilesys/tests/conformance/conformance_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-textconv.h"

using namespace NER;

namespace conformance {

void KrFsConformance::SetUp() {
    m_fixture = GetParam().make();
    const std::string skip = m_fixture->SkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::string why;
    ASSERT_TRUE(m_fixture->Prepare(why)) << why;
}

void KrFsConformance::TearDown() {
    m_fixture.reset();
}

namespace {

std::string Text(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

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
    if (ok)
        return ::testing::AssertionFailure() << "succeeded, expected code " << code;
    if (e.code != code)
        return ::testing::AssertionFailure()
               << "code " << e.code << " (" << Text(e.text) << "), expected " << code;
    if (e.text.IsEmpty())
        return ::testing::AssertionFailure() << "code " << code << " without a text";
    return ::testing::AssertionSuccess();
}

bool Upload(KrFileSys& fs, const CStringW& path, const std::string& bytes, Err& e) {
    if (!fs.OpenUpload(path, bytes.size(), e.code, e.text))
        return false;
    for (size_t done = 0; done < bytes.size();) {
        const DWORD n = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 65536));
        if (!fs.UploadBuf(bytes.data() + done, n, e.code, e.text)) {
            Err ignored;
            fs.CloseUpload(false, ignored.code, ignored.text);
            return false;
        }
        done += n;
    }
    return fs.CloseUpload(true, e.code, e.text);
}

bool Download(KrFileSys& fs, const CStringW& path, std::string& bytes, Err& e) {
    bytes.clear();
    if (!fs.OpenDownload(path, static_cast<ULONGLONG>(-1), e.code, e.text))
        return false;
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

// The names of a folder's items, sorted, with "/" after folders.
std::vector<std::u16string> Listing(KrFileSys& fs, const CStringW& path) {
    CNerList<NerFileInfo> items;
    Err e;
    EXPECT_TRUE(Ok(fs.ListDir(path, items, e.code, e.text), e)) << Text(path);
    std::vector<std::u16string> names;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& info = items.GetNext(pos);
        std::u16string name(info.m_sName.GetString(), info.m_sName.GetLength());
        if (info.m_bFolder)
            name += u'/';
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

CStringW Path(const char16_t* p) {
    return CStringW(p);
}

} // namespace

void KrFsConformance::Check(const std::function<void(KrFileSys& fs)>& checks) {
    m_fixture->RunAs([&] {
        KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(m_fixture->Connect(fs, eErr, sErr)) << Text(sErr);
        checks(*fs.Get());
        fs->Close();
    });
}

TEST_P(KrFsConformance, FoldersAreMadeListedAndDeleted) {
    Check([](KrFileSys& fs) {
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
        Err e;
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/a"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/a/b"), e.code, e.text), e));
        EXPECT_TRUE(Ok(fs.MakeFolder(Path(u"/a"), e.code, e.text), e))
            << "a folder that is there is no failure";
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"a/"});
        EXPECT_EQ(Listing(fs, Path(u"/a")), std::vector<std::u16string>{u"b/"});
        bool bFolder = false;
        ASSERT_TRUE(Ok(fs.IsFolder(Path(u"/a/b"), bFolder, e.code, e.text), e));
        EXPECT_TRUE(bFolder);
        EXPECT_TRUE(Fails(fs.DeleteFolder(Path(u"/a"), e.code, e.text), e, 21));
        EXPECT_EQ(Listing(fs, Path(u"/a")), std::vector<std::u16string>{u"b/"})
            << "a refused delete took nothing";
        ASSERT_TRUE(Ok(fs.DeleteFolder(Path(u"/a/b"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.DeleteFolder(Path(u"/a"), e.code, e.text), e));
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
    });
}

TEST_P(KrFsConformance, UploadsAndDownloadsKeepEveryByte) {
    Check([](KrFileSys& fs) {
        for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(300001)}) {
            const CStringW path = Path(u"/f") + NerUtf8ToWide(CStringA(std::to_string(size).c_str()));
            const std::string bytes = Pattern(size);
            Err e;
            ASSERT_TRUE(Ok(Upload(fs, path, bytes, e), e)) << size;
            std::string back;
            ASSERT_TRUE(Ok(Download(fs, path, back, e), e)) << size;
            EXPECT_TRUE(back == bytes) << "content of " << size << " bytes changed";
            NerFileInfo info;
            ASSERT_TRUE(Ok(fs.GetInfo(path, info, e.code, e.text), e));
            EXPECT_TRUE(info.m_bFile);
            EXPECT_FALSE(info.m_bFolder);
            EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(size));
        }
        // A second upload replaces the content whole.
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/f300001"), "short", e), e));
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, Path(u"/f300001"), back, e), e));
        EXPECT_EQ(back, "short");
    });
}

TEST_P(KrFsConformance, AnUnfinishedUploadNeverShowsUnderTheRealName) {
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/old"), "the old content", e), e));
        const std::vector<std::u16string> before = Listing(fs, CStringW());
        const std::string half = Pattern(100000);
        for (const char16_t* name : {u"/new", u"/old"}) {
            ASSERT_TRUE(Ok(fs.OpenUpload(Path(name), 200000, e.code, e.text), e));
            ASSERT_TRUE(Ok(fs.UploadBuf(half.data(), static_cast<DWORD>(half.size()), e.code, e.text), e));
            // While the upload is open the name shows what it held before, or nothing.
            NerFileInfo info;
            Err seen;
            const bool there = fs.GetInfo(Path(name), info, seen.code, seen.text);
            if (name[1] == u'n') {
                EXPECT_TRUE(Fails(there, seen, 17)) << "a half-written file under the real name";
            } else {
                ASSERT_TRUE(Ok(there, seen));
                EXPECT_EQ(info.m_nSize, 15);
            }
            ASSERT_TRUE(Ok(fs.CloseUpload(false, e.code, e.text), e));
        }
        EXPECT_EQ(Listing(fs, CStringW()), before) << "the abandoned uploads left something behind";
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, Path(u"/old"), back, e), e));
        EXPECT_TRUE(back == "the old content") << "the old content is lost: " << back.size() << " bytes";
    });
}

TEST_P(KrFsConformance, InformationOfFilesAndFolders) {
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/dir"), e.code, e.text), e));
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/dir/file"), "12345", e), e));
        NerFileInfo folder, file;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/dir"), folder, e.code, e.text), e));
        EXPECT_TRUE(folder.m_bFolder);
        EXPECT_FALSE(folder.m_bFile);
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/dir/file"), file, e.code, e.text), e));
        EXPECT_TRUE(file.m_bFile);
        EXPECT_EQ(file.m_nSize, 5);
        EXPECT_GT(file.m_nModTime, 0u);
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(Ok(fs.ListDir(Path(u"/dir"), items, e.code, e.text), e));
        ASSERT_EQ(items.GetCount(), 1u);
        const NerFileInfo& listed = items.GetHead();
        EXPECT_EQ(listed.m_nSize, 5);
        EXPECT_EQ(listed.m_nModTime, file.m_nModTime) << "the listing and the information disagree";
    });
}

TEST_P(KrFsConformance, FilesAndFoldersMove) {
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/src"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/src/inner"), e.code, e.text), e));
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/src/inner/f"), "moved body", e), e));
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/x"), "x body", e), e));
        ASSERT_TRUE(Ok(fs.MoveFile(Path(u"/x"), Path(u"/src/y"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.MoveFile(Path(u"/src/y"), Path(u"/src/Y2"), e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.MoveFolder(Path(u"/src"), Path(u"/dst"), e.code, e.text), e));
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"dst/"});
        EXPECT_EQ(Listing(fs, Path(u"/dst")), (std::vector<std::u16string>{u"Y2", u"inner/"}));
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, Path(u"/dst/inner/f"), back, e), e));
        EXPECT_EQ(back, "moved body");
        ASSERT_TRUE(Ok(Download(fs, Path(u"/dst/Y2"), back, e), e));
        EXPECT_EQ(back, "x body");
        EXPECT_TRUE(Fails(fs.MoveFile(Path(u"/nothing"), Path(u"/dst/z"), e.code, e.text), e, 17));
        ASSERT_TRUE(Ok(fs.DeleteFile(Path(u"/dst/Y2"), e.code, e.text), e));
        EXPECT_EQ(Listing(fs, Path(u"/dst")), std::vector<std::u16string>{u"inner/"});
    });
}

TEST_P(KrFsConformance, AMoveOntoAFreeNameNeverReplaces) {
    const bool atomicStore = m_fixture->MovesOntoFreeNamesAtomically();
    Check([atomicStore](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/held"), "the holder's", e), e));
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/mine"), "mine", e), e));
        bool atomic = false;
        EXPECT_TRUE(
            Fails(fs.MoveFileNoReplace(Path(u"/mine"), Path(u"/held"), atomic, e.code, e.text), e, 20));
        std::string back;
        ASSERT_TRUE(Ok(Download(fs, Path(u"/held"), back, e), e));
        EXPECT_EQ(back, "the holder's");
        ASSERT_TRUE(Ok(Download(fs, Path(u"/mine"), back, e), e));
        EXPECT_EQ(back, "mine");
        ASSERT_TRUE(Ok(fs.MoveFileNoReplace(Path(u"/mine"), Path(u"/free"), atomic, e.code, e.text), e));
        if (atomicStore) {
            EXPECT_TRUE(atomic);
        }
        EXPECT_EQ(Listing(fs, CStringW()), (std::vector<std::u16string>{u"free", u"held"}));
        ASSERT_TRUE(Ok(Download(fs, Path(u"/free"), back, e), e));
        EXPECT_EQ(back, "mine");
        EXPECT_TRUE(
            Fails(fs.MoveFileNoReplace(Path(u"/nothing"), Path(u"/z"), atomic, e.code, e.text), e, 17));
    });
}

TEST_P(KrFsConformance, ModificationTimesAreKept) {
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/t"), "t", e), e));
        ASSERT_TRUE(Ok(fs.MakeFolder(Path(u"/d"), e.code, e.text), e));
        const DWORD when = 1234567890;
        const DWORD slack = fs.GetFSpropBool(kKrPropFatTimes) ? 2 : 0;
        if (!fs.GetFSpropBool(kKrPropSetModTime))
            return;
        ASSERT_TRUE(Ok(fs.SetFileModTime(Path(u"/t"), when, 0, e.code, e.text), e));
        NerFileInfo info;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/t"), info, e.code, e.text), e));
        EXPECT_LE(info.m_nModTime > when ? info.m_nModTime - when : when - info.m_nModTime, slack);
        DWORD mod = 0, cre = 0;
        ASSERT_TRUE(Ok(fs.GetFileModTime(Path(u"/t"), mod, cre, e.code, e.text), e));
        EXPECT_EQ(mod, info.m_nModTime);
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
        for (DWORD mode : {DWORD(0640), DWORD(0600), DWORD(0755)}) {
            ASSERT_TRUE(Ok(fs.SetAttributes(Path(u"/m"), kNerAttrUnixMode | mode, e.code, e.text), e));
            NerFileInfo info;
            ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/m"), info, e.code, e.text), e));
            EXPECT_TRUE((info.m_nAttrs & kNerAttrUnixMode) != 0);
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
        ASSERT_TRUE(Ok(fs.CreateLink(Path(u"/link"), Path(u"target"), e.code, e.text), e));
        CStringW target;
        bool drill = true;
        ASSERT_TRUE(Ok(fs.GetLinkInfo(Path(u"/link"), target, drill, e.code, e.text), e));
        EXPECT_EQ(Text(target), "target");
        NerFileInfo info;
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/link"), info, e.code, e.text), e));
        EXPECT_TRUE(info.m_bLink);
        ASSERT_TRUE(Ok(fs.DeleteLink(Path(u"/link"), e.code, e.text), e));
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"target"}) << "the target must stay";
    });
}

TEST_P(KrFsConformance, OddNamesComeBackAsTheyWent) {
    const int max = m_fixture->MaxNameBytes();
    std::vector<std::u16string> names = {
        u"with blank", u" leading blank", u"trailing blank ",  u"co:lon",
        u".hidden",    u"..two dots",     u"semi;colon & amp", u"\u00e9t\u00e9 \u65e5\u672c"};
    // The longest name the store allows, in characters of two UTF-8 bytes and one.
    std::u16string longest(static_cast<size_t>(max / 2), u'\u00e9');
    if (max % 2 != 0)
        longest += u'x';
    names.push_back(longest);
    names.push_back(std::u16string(static_cast<size_t>(max), u'n'));
    if (m_fixture->KeepsNonUtf8Names())
        names.push_back(std::u16string(u"bad-\xDCFF-utf8"));
    auto W = [](const std::u16string& s) { return CStringW(s.data(), static_cast<int>(s.size())); };
    // A folder beside each file, where the longer name still fits.
    auto folderFits = [&](const std::u16string& name) {
        return NerWideToUtf8(W(name)).GetLength() + 2 <= max;
    };
    Check([&](KrFileSys& fs) {
        Err e;
        std::vector<std::u16string> expected;
        for (const std::u16string& name : names) {
            const CStringW file = u"/" + W(name);
            ASSERT_TRUE(Ok(Upload(fs, file, "odd", e), e)) << Text(file);
            expected.push_back(name);
            if (folderFits(name)) {
                ASSERT_TRUE(Ok(fs.MakeFolder(file + u".d", e.code, e.text), e)) << Text(file);
                expected.push_back(name + u".d/");
            }
            NerFileInfo info;
            ASSERT_TRUE(Ok(fs.GetInfo(file, info, e.code, e.text), e)) << Text(file);
            EXPECT_TRUE(info.m_bFile) << Text(file);
            std::string back;
            ASSERT_TRUE(Ok(Download(fs, file, back, e), e));
            EXPECT_EQ(back, "odd");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(fs, CStringW()), expected);
        for (const std::u16string& name : names) {
            const CStringW file = u"/" + W(name);
            ASSERT_TRUE(Ok(fs.DeleteFile(file, e.code, e.text), e)) << Text(file);
            if (folderFits(name)) {
                ASSERT_TRUE(Ok(fs.DeleteFolder(file + u".d", e.code, e.text), e)) << Text(file);
            }
        }
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
        if (!m_fixture->RefusesLongerNames())
            return;
        // One byte longer than the store allows: refused, nothing made.
        const CStringW tooLong = u"/" + W(std::u16string(static_cast<size_t>(max) + 1, u'n'));
        Err refused;
        EXPECT_FALSE(Upload(fs, tooLong, "x", refused));
        EXPECT_NE(refused.code, 0u);
        EXPECT_FALSE(fs.MakeFolder(tooLong, refused.code, refused.text));
        EXPECT_TRUE(Listing(fs, CStringW()).empty());
    });
}

TEST_P(KrFsConformance, CommonFailuresGiveTheirCodes) {
    Check([](KrFileSys& fs) {
        Err e;
        ASSERT_TRUE(Ok(Upload(fs, Path(u"/file"), "f", e), e));
        NerFileInfo info;
        CNerList<NerFileInfo> items;
        std::string bytes;
        EXPECT_TRUE(Fails(fs.GetInfo(Path(u"/missing"), info, e.code, e.text), e, 17));
        EXPECT_TRUE(Fails(fs.ListDir(Path(u"/missing"), items, e.code, e.text), e, 17));
        EXPECT_TRUE(Fails(fs.DeleteFile(Path(u"/missing"), e.code, e.text), e, 17));
        EXPECT_TRUE(Fails(fs.DeleteFolder(Path(u"/missing"), e.code, e.text), e, 17));
        EXPECT_TRUE(Fails(Download(fs, Path(u"/missing"), bytes, e), e, 17));
        EXPECT_TRUE(Fails(fs.MakeFolder(Path(u"/missing/sub"), e.code, e.text), e, 17));
        EXPECT_TRUE(Fails(Upload(fs, Path(u"/missing/f"), "x", e), e, 17));
        // A file holds the name: refused with a reason, and the file stays.
        EXPECT_FALSE(fs.MakeFolder(Path(u"/file"), e.code, e.text));
        EXPECT_NE(e.code, 0u);
        EXPECT_FALSE(e.text.IsEmpty());
        ASSERT_TRUE(Ok(fs.GetInfo(Path(u"/file"), info, e.code, e.text), e));
        EXPECT_TRUE(info.m_bFile);
        // No path leads out of the root.
        EXPECT_FALSE(fs.GetInfo(Path(u"/../file"), info, e.code, e.text));
        EXPECT_NE(e.code, 0u);
        EXPECT_FALSE(Upload(fs, Path(u"/../escaped"), "x", e));
        EXPECT_EQ(Listing(fs, CStringW()), std::vector<std::u16string>{u"file"});
    });
}

} // namespace conformance
