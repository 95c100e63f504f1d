// The item report as a table of exact texts: a folder with the flags 5, a folder without flags,
// a link (and one also marked folder), a link whose target cannot be read, a file with every
// optional line, an item that is not OK, a missing path; and on the local file system the owner
// and ACL lines.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "krfilesys-gui/browser/fs-item-info.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-time.h"

namespace browsertest {
namespace {

// A file system that describes the items the test gives it.
class DescribingFs : public NER::KrFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new DescribingFs(); }
    bool GetFSpropBool(int id) override {
        return (id == NER::kKrPropOwners && m_owners) || (id == NER::kKrPropAcls && m_acls);
    }
    CStringW GetFsString(int id) override { return id == NER::kKrPropUrlPrefix ? u"desc://" : CStringW(); }
    bool Connect(const NER::KrConnectInfo&, ICopyProgress*, DWORD&, CStringW&) override { return true; }
    CStringW MakeTargetPath(const CStringW& sPath) override { return u"desc://server" + sPath; }
    bool ListDir(const CStringW&, CNerList<NerFileInfo>&, DWORD& eErr, CStringW& sErr) override {
        return NER::NerFail(eErr, sErr, 6, u"no listings");
    }
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        auto it = m_items.find(S(sPath));
        if (it == m_items.end())
            return NER::NerFail(eErr, sErr, 17, u"The item does not exist");
        info = it->second;
        return true;
    }
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bKind, DWORD& eErr,
                     CStringW& sErr) override {
        if (S(sPath) == "/broken-link")
            return NER::NerFail(eErr, sErr, 7, u"link unreadable");
        sTarget = u"/the/target";
        bKind = true;
        return true;
    }
    bool GetFileOwner(const CStringW&, CStringW& sOwner, DWORD&, CStringW&) override {
        sOwner = u"alice";
        return true;
    }
    bool GetFileACL(const CStringW&, CStringW&, DWORD& eErr, CStringW& sErr) override {
        return NER::NerFail(eErr, sErr, 6, u"no ACL here");
    }
    bool DeleteFile(const CStringW&, DWORD&, CStringW&) override { return false; }
    bool OpenUpload(const CStringW&, ULONGLONG, DWORD&, CStringW&) override { return false; }
    bool UploadBuf(const void*, DWORD, DWORD&, CStringW&) override { return false; }
    bool CloseUpload(bool, DWORD&, CStringW&) override { return false; }
    bool OpenDownload(const CStringW&, ULONGLONG, DWORD&, CStringW&) override { return false; }
    bool DownloadBuf(void*, DWORD, DWORD&, DWORD&, CStringW&) override { return false; }
    bool CloseDownload(bool, DWORD&, CStringW&) override { return false; }

    std::map<std::string, NerFileInfo> m_items;
    bool m_owners = false;
    bool m_acls = false;
};

constexpr DWORD kCreated = 1400000000;
constexpr DWORD kModified = 1500000000;

std::string Times() {
    CStringW created;
    CStringW modified;
    NER::NerFormatDateTime(created, kCreated);
    NER::NerFormatDateTime(modified, kModified);
    return "Created: " + S(created) + "\nModified: " + S(modified) + "\n";
}
std::string Attrs(DWORD attrs) {
    return "Attrs: " + S(NER::NerAttributesToText(attrs, true)) + "\n";
}

NerFileInfo Record(bool folder, bool link, DWORD volFlags = 0) {
    NerFileInfo info;
    info.m_bFolder = folder;
    info.m_bLink = link;
    info.m_bFile = !folder;
    info.m_nVolFlags = volFlags;
    info.m_nCreTime = kCreated;
    info.m_nModTime = kModified;
    info.m_nAttrs = NER::kNerAttrUnixMode | 0644;
    info.m_nSize = folder ? 0 : 1234567;
    return info;
}

TEST(ItemInfo, ExactTexts) {
    auto* raw = new DescribingFs();
    NER::KrFileSysPtr fs(raw);
    raw->m_items["/disk"] = Record(true, false, 5);
    raw->m_items["/folder"] = Record(true, false, 0);
    raw->m_items["/all-flags"] = Record(true, false, 7);
    raw->m_items["/link"] = Record(false, true);
    raw->m_items["/folder-link"] = Record(true, true);
    raw->m_items["/broken-link"] = Record(false, true);
    NerFileInfo file = Record(false, false);
    file.m_sDisplay = u"Shown Name";
    file.m_sComment = u"a comment";
    file.m_sCkSumA = "0123456789ABCDEF0123456789ABCDEF";
    raw->m_items["/file"] = file;
    NerFileInfo bad = Record(false, false);
    bad.m_bValid = false;
    bad.m_sError = u"cannot read the attributes";
    raw->m_items["/bad"] = bad;
    NerFileInfo badNoText = Record(false, false);
    badNoText.m_bValid = false;
    raw->m_items["/bad-no-text"] = badNoText;

    const std::string attrs = Attrs(NER::kNerAttrUnixMode | 0644);
    const std::string size = "Size: " + S(NER::NerFormatInt64(1234567)) + "\n";
    struct Row {
        const char* path;
        bool owners;
        std::string text;
    };
    const Row rows[] = {
        // A folder with the flags 5 on a file system with neither owners nor ACLs: five lines.
        {"/disk", false, "Path: desc://server/disk\nType: Folder [Disk] [NoFiles]\n" + Times() + attrs},
        {"/folder", false, "Path: desc://server/folder\nType: Folder\n" + Times() + attrs},
        {"/all-flags", false,
         "Path: desc://server/all-flags\nType: Folder [Disk] [NoFiles] [NoFolders]\n" + Times() + attrs},
        {"/link", false, "Path: desc://server/link\nType: Link\nTarget-1: /the/target\n" + Times() + attrs},
        {"/folder-link", false,
         "Path: desc://server/folder-link\nType: Link\nTarget-1: /the/target\n" + Times() + attrs},
        {"/broken-link", false,
         "Path: desc://server/broken-link\nType: Link\nGetLinkInfo Err: link unreadable\n" + Times() + attrs},
        {"/file", true,
         "Path: desc://server/file\nType: File\n" + size + Times() + attrs +
             "Display: Shown Name\nComment: a comment\nOwner: alice\nACLerr: no ACL here\n"
             "CheckSum: 0123456789ABCDEF0123456789ABCDEF\n"},
        {"/bad", false,
         "Path: desc://server/bad\nItemErr: cannot read the attributes\nType: File\n" + size + Times() +
             attrs},
        {"/bad-no-text", false, "Path: desc://server/bad-no-text\nType: File\n" + size + Times() + attrs},
        // A path the file system cannot describe: exactly one line.
        {"/missing", true, "GetInfo Err: The item does not exist\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        raw->m_owners = r.owners;
        raw->m_acls = r.owners;
        EXPECT_EQ(S(FormatItemInfo(fs, W(r.path))), r.text);
    }
    EXPECT_EQ(raw->GetRefCount(), 1) << "the report gave back its reference";
}

// On the local file system both the owner and the ACL lines appear.
TEST(ItemInfo, LocalFileSystemShowsOwnerAndAcl) {
    BrowserRegistry registry;
    localtest::Tree tree("kr-browser-info");
    tree.File("f.txt", "abc");
    NER::KrFileSys* made = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    NER::KrConnectInfo conn;
    conn.m_sUrl = localtest::W("file://" + tree.Path());
    ASSERT_TRUE(NER::KrConnectAnyFS(conn, nullptr, made, eErr, sErr)) << S(sErr);
    NER::KrFileSysPtr fs(made);
    const std::string text = S(FormatItemInfo(fs, u"/f.txt"));
    EXPECT_EQ(text.rfind("Path: ", 0), 0u) << text;
    EXPECT_NE(text.find("\nType: File\nSize: 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nOwner: "), std::string::npos) << text;
    EXPECT_NE(text.find("\nACL: "), std::string::npos) << text;
}

} // namespace
} // namespace browsertest
