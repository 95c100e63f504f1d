// The catalogue of file-system kinds as tables: each kind name to its entry, the tips through
// the registry, the icons of locations (one copy per location root for the local and share
// kinds, the root taken exactly as written) and of kinds, the item orders and predicates.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-base.h"

namespace browsertest {
namespace {

// A kind of a name and a URL prefix, nothing more.
class NamedKind : public ScriptedFileSys {
public:
    NamedKind(const char16_t* name, const char16_t* prefix) : m_name(name), m_prefix(prefix) {}
    NER::KrFileSys* NewInstance() override { return new NamedKind(m_name, m_prefix); }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropDisplayName)
            return m_name;
        if (id == NER::kKrPropUrlPrefix)
            return m_prefix;
        return CStringW();
    }

private:
    const char16_t* m_name;
    const char16_t* m_prefix;
};

// The slots of the registry the tests fill, in the registry's order.
struct Slot {
    NER::KrFsKind slot;
    const char16_t* name;
    const char16_t* prefix;
};
const Slot kSlots[] = {
    {NER::KrFsKind::Local, u"My Computer", u"file://"},
    {NER::KrFsKind::Krtp, u"Korvelan Connect", u"krtp://"},
    {NER::KrFsKind::LocalNet, u"Windows Shares", u"smb://"},
    {NER::KrFsKind::Ftp, u"FTP", u"ftp://"},
    {NER::KrFsKind::Box, u"Box.Com", u"box://"},
    {NER::KrFsKind::OneFile, u"One File", u"onefile://"},
    {NER::KrFsKind::Home, u"Home Folders", u"home://"},
    {NER::KrFsKind::Encrypting, u"Encrypted FS", u"encr://"},
    // A shell-icon kind under a prefix of its own: no icon of the project's fits it.
    {NER::KrFsKind::WinCe, u"Windows Shares", u"weird://"},
};

std::vector<std::string> g_asserts;
int RecordAssert(const char*, int, int, const char16_t* expr, int) {
    g_asserts.push_back(expr ? S(expr) : std::string());
    return 1;
}

class FakeLists : public IKrFsImageLists {
public:
    int GetIconIndex(const CStringW& sFolder, const CStringW& sFile, int nPixels) override {
        EXPECT_EQ(S(sFolder), "krfilesys");
        EXPECT_EQ(nPixels, 16);
        auto it = m_index.find(S(sFile));
        if (it != m_index.end())
            return it->second;
        m_files.push_back(S(sFile));
        return m_index[S(sFile)] = static_cast<int>(m_files.size()) - 1;
    }
    int AddIconCopy(const CStringW& sFolder, const CStringW& sKey, const CStringW& sFile,
                    int nPixels) override {
        EXPECT_EQ(S(sFolder), "krfilesys");
        EXPECT_EQ(nPixels, 16);
        m_copies.push_back(S(sKey) + " " + S(sFile));
        m_files.push_back(S(sFile));
        return static_cast<int>(m_files.size()) - 1;
    }
    std::string FileOf(int index) const {
        return index >= 0 && index < static_cast<int>(m_files.size()) ? m_files[index] : "none";
    }

    std::map<std::string, int> m_index;
    std::vector<std::string> m_files;
    std::vector<std::string> m_copies;
};

class Kinds : public ::testing::Test {
protected:
    void SetUp() override {
        NER::KrFsPrototypeMakers makers;
        for (const Slot& s : kSlots)
            makers.make[static_cast<int>(s.slot)] = [s] { return new NamedKind(s.name, s.prefix); };
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr));
        g_asserts.clear();
        NER::NerSetAssertHook(&RecordAssert);
    }
    void TearDown() override {
        NER::NerSetAssertHook(nullptr);
        KrSetFsImageLists(nullptr);
        NER::KrFileSysDone();
    }
    static int IndexOf(const char16_t* prefix) {
        return NER::KrFindFileSysIndexByUrl(CStringW(prefix) + u"x");
    }
};

TEST_F(Kinds, EveryNameToItsEntry) {
    struct Row {
        const char16_t* name;
        const char* icon;
        int csidl;
        int tip;
        int shortTip;
    };
    const Row rows[] = {
        {u"", "fs_remote.ico", 0, 8396, 8395},
        {u"My Computer", "", 17, 8347, 8346},
        {u"Windows Shares", "", 49, 8350, 8349},
        {u"Media Devices MTP", "fs_mtp.ico", 0, 8352, 8351},
        {u"Korvelan Connect", "fs_krtp.ico", 0, 8354, 8353},
        {u"FTP", "fs_ftp.ico", 0, 8356, 8355},
        {u"SFTP", "fs_sftp.ico", 0, 8358, 8357},
        {u"WebDAV", "fs_dav.ico", 0, 8360, 8359},
        {u"Amazon Cloud Drive", "fs_cloud.ico", 0, 8362, 8361},
        {u"Amazon S3", "fs_s3.ico", 0, 8364, 8363},
        {u"Windows Azure", "fs_azure.ico", 0, 8366, 8365},
        {u"Azure Files API", "fs_azure.ico", 0, 8368, 8367},
        {u"Google Docs V2", "fs_gdocs.ico", 0, 8370, 8369},
        {u"Google Drive", "fs_gdrive3.ico", 0, 8372, 8371},
        {u"Google Team Drive", "fs_gteamdrive.ico", 0, 8374, 8373},
        {u"Google Docs", "fs_gdrive3.ico", 0, 8376, 8375},
        {u"Dropbox", "fs_dropbox.ico", 0, 8378, 8377},
        {u"OneDrive Office365", "fs_onedrive_v2.ico", 0, 8380, 8379},
        {u"SharePoint 2013", "fs_onedrivepro.ico", 0, 8382, 8381},
        {u"Box.Com", "fs_boxcom.ico", 0, 8386, 8385},
        {u"Backblaze B2", "fs_backblaze.ico", 0, 8388, 8387},
        {u"One File", "KorvelanZov.ico", 0, 8390, 8389},
        {u"WinMobile", "fs_wm.ico", 0, 8394, 8393},
        // Names without an entry take the default one; names are compared exactly.
        {u"Encrypted FS", "fs_remote.ico", 0, 8396, 8395},
        {u"Home Folders", "fs_remote.ico", 0, 8396, 8395},
        {u"ftp", "fs_remote.ico", 0, 8396, 8395},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(S(r.name));
        const KrFsKindInfo& info = KrGetFsKindInfo(r.name);
        EXPECT_EQ(S(info.m_sIconFile), r.icon);
        EXPECT_EQ(info.m_nCsidl, r.csidl);
        EXPECT_EQ(info.m_nTipId, r.tip);
        EXPECT_EQ(info.m_nShortTipId, r.shortTip);
    }
    EXPECT_EQ(NER::g_mFsKinds.GetCount(), 23u) << "looking names up adds no entries";
}

TEST_F(Kinds, TipsOfTheRegisteredKinds) {
    struct Row {
        const char16_t* prefix;
        const char* tip;
        const char* shortTip;
    };
    const Row rows[] = {
        {u"ftp://", "FTP servers. Enter Server Address, User ID and Password and click Go.",
         "FTP and FTPS servers"},
        {u"encr://", "No help for this Unknown file system", "No help for this Unknown file system"},
        {u"smb://",
         "Windows Network Shares connected by SMB protocol. Appears as \\\\SERVER\\SHARE. Folders and Disks "
         "must be "
         "Shared on the server computers for them to appear here. Do not forget set share permissions that "
         "allow "
         "writing Shares. If you cannot see shares here, make sure you can see them in Windows Explorer. ",
         "Windows Network Shares connected via SMB protocol"},
        {u"onefile://",
         "Entire file/folder tree is stored in one file, compressed and encrypted. Enter path of local "
         "target file "
         "that stores the file/folder tree. Provides most security due to throughout encryption, but the "
         "target "
         "file is assembled in memory and written to disk only when sync ends, so file size is limited by "
         "your "
         "memory.",
         "Entire file/folder tree is stored in one file, compressed and encrypted, small trees only"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(S(r.prefix));
        CStringW tip;
        CStringW shortTip;
        ASSERT_TRUE(KrGetFsKindTips(IndexOf(r.prefix), tip, shortTip));
        EXPECT_EQ(S(tip), r.tip);
        EXPECT_EQ(S(shortTip), r.shortTip);
    }
    CStringW tip = u"unchanged";
    CStringW shortTip = u"unchanged";
    EXPECT_FALSE(KrGetFsKindTips(NER::KrGetFileSysCount(), tip, shortTip));
    EXPECT_EQ(S(tip), "unchanged");
    EXPECT_EQ(g_asserts, std::vector<std::string>{"pFSinfo"});
}

TEST_F(Kinds, SmallIconsOfLocations) {
    EXPECT_EQ(KrGetFsIconIndex(u"ftp://host/x"), -1) << "no image lists in this build yet";
    FakeLists lists;
    KrSetFsImageLists(&lists);
    struct Row {
        const char16_t* location;
        const char* icon;
    };
    const Row rows[] = {
        {u"nowhere://x", "error.ico"},
        {u"ftp://host/dir", "fs_ftp.ico"},
        {u"encr://x", "fs_remote.ico"},
        {u"box://x", "fs_boxcom.ico"},
        {u"/home/u/a", "fs_winfilesys.ico"},
        {u"file:///srv/b", "fs_winfilesys.ico"},
        {u"smb://host/share/x", "fs_winnet.ico"},
        {u"smb://host/other", "fs_winnet.ico"},
        {u"smb://host/share/y", "fs_winnet.ico"},
        {u"smb://HOST/share", "fs_winnet.ico"},
    };
    std::map<std::string, int> byRoot;
    for (const Row& r : rows) {
        SCOPED_TRACE(S(r.location));
        const int index = KrGetFsIconIndex(r.location);
        EXPECT_EQ(lists.FileOf(index), r.icon);
    }
    // One copy of the icon per location root, the root as written: a second path of a root
    // takes the first one's copy, a root in other letters gets its own.
    EXPECT_EQ(lists.m_copies,
              (std::vector<std::string>{"file:/// fs_winfilesys.ico", "smb://host/share fs_winnet.ico",
                                        "smb://host/other fs_winnet.ico", "smb://HOST/share fs_winnet.ico"}));
    EXPECT_EQ(KrGetFsIconIndex(u"/other/path"), KrGetFsIconIndex(u"file:///srv/b"));
    EXPECT_TRUE(g_asserts.empty());
}

TEST_F(Kinds, IconElementsOfKinds) {
    struct Row {
        int index;
        bool small;
        bool folder;
        const char* file;
        int base;
    };
    const Row rows[] = {
        {IndexOf(u"file://"), false, false, "fs_winfilesys.ico", 32},
        {IndexOf(u"smb://"), true, false, "fs_winnet.ico", 16},
        {IndexOf(u"ftp://"), false, false, "fs_ftp.ico", 32},
        {IndexOf(u"encr://"), true, false, "fs_remote.ico", 16},
        {-1, false, false, "select-folder.ico", 32},
        {IndexOf(u"ftp://"), false, true, "show_folder.ico", 16},
        {-1, false, true, "show_folder.ico", 16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const KrFsIconElementSpec spec = KrFsKindIconSpec(r.index, r.small, r.folder);
        EXPECT_EQ(S(spec.sFile), r.file);
        EXPECT_EQ(spec.nBaseSize, r.base);
        EXPECT_EQ(std::vector<int>(spec.nSizes, spec.nSizes + 5), (std::vector<int>{16, 24, 32, 48, 64}));
    }
    EXPECT_TRUE(g_asserts.empty());
    // A shell-icon kind of another prefix has no icon of its own.
    EXPECT_EQ(S(KrFsKindIconSpec(IndexOf(u"weird://"), false, false).sFile), "fs_remote.ico");
    EXPECT_EQ(g_asserts, std::vector<std::string>{"FALSE"});
}

NerFileInfo Item(const char16_t* name, bool folder, DWORD modTime = 0) {
    NerFileInfo info;
    info.m_sName = name;
    if (folder)
        info.SetIsFolder();
    else
        info.SetIsFile();
    info.m_nModTime = modTime;
    return info;
}

TEST(KindItems, SortOrder) {
    std::vector<NerFileInfo> items = {Item(u"b", false), Item(u"~a", false), Item(u"A", false),
                                      Item(u"z", true)};
    std::sort(items.begin(), items.end(),
              [](const NerFileInfo& a, const NerFileInfo& b) { return KrFsItemCompare(a, b) < 0; });
    std::vector<std::string> names;
    for (auto& i : items)
        names.push_back(S(i.m_sName));
    EXPECT_EQ(names, (std::vector<std::string>{"z", "~a", "A", "b"}));

    struct Row {
        NerFileInfo a;
        NerFileInfo b;
        int sign;
    };
    const Row byTime[] = {
        {Item(u"f", false, 200), Item(u"g", false, 100), 1},
        {Item(u"f", false, 100), Item(u"g", false, 200), -1},
        {Item(u"d", true, 900), Item(u"f", false, 1), -1},
        {Item(u"f", false, 1), Item(u"d", true, 900), 1},
        {Item(u"f", false, 5), Item(u"g", false, 5), 0},
    };
    for (const Row& r : byTime) {
        const int c = KrFsItemCompareByTime(r.a, r.b);
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << S(r.a.m_sName) << " " << S(r.b.m_sName);
    }
}

TEST(KindItems, Predicates) {
    NER::KrFileSysPtr none;
    EXPECT_TRUE(KrIsStateFolderName(Item(u"_KrData_", true), none));
    EXPECT_TRUE(KrIsStateFolderName(Item(u"_krdata_", false), none));
    EXPECT_FALSE(KrIsStateFolderName(Item(u"_krdata_x", true), none));
    EXPECT_TRUE(KrAcceptAnyItem(Item(u"x", false), none));
    EXPECT_TRUE(KrIsFolderItem(Item(u"x", true), none));
    EXPECT_FALSE(KrIsFolderItem(Item(u"x", false), none));
}

TEST(KindItems, FullPathsOfItems) {
    g_asserts.clear();
    NER::NerSetAssertHook(&RecordAssert);
    CNerList<CStringW> names;
    names.AddTail(u"/a");
    names.AddTail(u"/b/c");
    CNerArray<CStringW> paths;
    EXPECT_FALSE(KrFullPathsOfItems(NER::KrFileSysPtr(), names, paths));
    EXPECT_EQ(paths.GetCount(), 0u);
    EXPECT_EQ(g_asserts, std::vector<std::string>{"pSys"});
    NER::NerSetAssertHook(nullptr);

    NER::KrFileSysPtr fs(new ScriptedFileSys());
    NER::KrConnectInfo conn;
    conn.m_sUrl = u"scripted://host/root";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs->Connect(conn, nullptr, eErr, sErr));
    ASSERT_TRUE(KrFullPathsOfItems(fs, names, paths));
    ASSERT_EQ(paths.GetCount(), 2u);
    EXPECT_EQ(S(paths[0]), S(fs->MakeFullPath(u"/a")));
    EXPECT_EQ(S(paths[1]), "scripted://host/root/b/c");
}

} // namespace
} // namespace browsertest
