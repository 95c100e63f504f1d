// The file tree control on a headless host: the flag words of inserted items, the paths of items
// and the look-ups by path, the icon cache's keys, the check transitions and the start states of
// inserted children, the one-location refusal and the notes after each toggle, items made for a
// remembered path, kept names following deleted items, and check boxes clicked and keyed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-file-tree.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-time.h"

namespace browsertest {
namespace {

using NER::FT_ITEMFLAGS;

// Expression texts of the asserts that fired, filled through the hook set in SetUp. Tests that
// expect an assert clear the list just before the call, so that the comparison sees that call
// alone.
std::vector<std::string> g_reports;
int RecordReport(const char*, int, int, const char16_t* expr, int) {
    // A report without an expression is stored as an empty string, so it still counts and a test
    // that expects an empty list fails on it.
    g_reports.push_back(expr != nullptr ? S(expr) : std::string());
    return 1;
}

// A kind of a URL prefix, nothing more.
class PrefixKind : public ScriptedFileSys {
public:
    // The pointer is kept and the text is not copied, so the prefix must outlive the object and
    // the instances made from it. The string literals in SetUp meet this.
    explicit PrefixKind(const char16_t* prefix) : m_prefix(prefix) {}
    NER::KrFileSys* NewInstance() override { return new PrefixKind(m_prefix); }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropUrlPrefix)
            return m_prefix;
        // The display name is the prefix as well. Other ids get an empty string, so a test that
        // leans on another property must add it here.
        return id == NER::kKrPropDisplayName ? CStringW(m_prefix) : CStringW();
    }

private:
    const char16_t* m_prefix;
};

// What the refusal box showed, and how often.
struct BoxSeen {
    // Filled by SeeBox while the box is still open. A second box overwrites the caption and text
    // of the first, and the icon flag stays set once seen, so count tells whether the rest belongs
    // to a single box.
    int count = 0;
    std::string caption;
    std::string text;
    bool icon = false;
};
// Points at the fixture's m_box from SetUp to TearDown and is null otherwise, which makes SeeBox
// do nothing outside a test.
BoxSeen* g_box = nullptr;

// Notes what the box shows and closes it. The box's owner may be the control or its top window.
void SeeBox(HWND box) {
    // With no test listening the box is left open, as this return comes before the IDOK at the
    // end.
    if (g_box == nullptr || box == nullptr)
        return;
    ++g_box->count;
    char16_t buf[1024];
    GetWindowTextW(box, buf, 1024);
    g_box->caption = S(buf);
    // Walks the direct children of the box: the one with control id 0xFFFF holds the message text,
    // and the others are asked for an icon, where a nonzero answer means that the box shows one.
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        GetWindowTextW(c, buf, 1024);
        if (GetDlgCtrlID(c) == 0xFFFF)
            g_box->text = S(buf);
        else if (SendMessageW(c, STM_GETICON, 0, 0) != 0)
            g_box->icon = true;
    }
    // Answers OK from within the box's own modal loop. Without it the toggle that opened the box
    // would not return and the test would hang.
    SendMessageW(box, WM_COMMAND, IDOK, 0);
}

// Catches the idle message that a modal box sends to its owner, for the case where the owner is
// the tree control itself. The handler that SetUp registers covers the case where the owner is the
// host window.
class CTestFileTree : public CFileTreeCtl {
public:
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        // WM_ENTERIDLE carries the handle of the box in lParam. Only the main message map (id 0)
        // is intercepted; messages for alternate maps go on to the base class unchanged.
        if (dwMsgMapID == 0 && uMsg == WM_ENTERIDLE) {
            SeeBox(reinterpret_cast<HWND>(lParam));
            lResult = 0;
            return TRUE;
        }
        return CFileTreeCtl::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
};

// One TLVN_ITEMCLICK as the host received it, copied field by field because the notification
// structure belongs to the sender and need not live beyond the call.
struct Notified {
    UINT code;
    UINT_PTR id;
    HWND from;
    int item;
    int subItem;
    LPARAM lParam;
};
// Lets the captureless WM_NOTIFY handler reach the running test's list. TearDown sets it back to
// null, and the handler checks for that.
std::vector<Notified>* g_notified = nullptr;

class FileTree : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Kinds at the registry indexes 0 to 12: the computer, the own protocol, shares and more.
        NER::KrFsPrototypeMakers makers;
        // The order matters: the tests name a kind by its place in this list, such as 10 for S3 or
        // 12 for Azure, and the prefixes below are matched to it by position. A kind put in the
        // middle would shift the numbers used in the tests.
        const NER::KrFsKind kinds[] = {NER::KrFsKind::Local, NER::KrFsKind::Krtp,   NER::KrFsKind::LocalNet,
                                       NER::KrFsKind::Mtp,   NER::KrFsKind::Ftp,    NER::KrFsKind::Sftp,
                                       NER::KrFsKind::Dav,   NER::KrFsKind::GDrive, NER::KrFsKind::GTeamDrive,
                                       NER::KrFsKind::GDocs, NER::KrFsKind::S3,     NER::KrFsKind::CloudDrive,
                                       NER::KrFsKind::Azure};
        const char16_t* prefixes[] = {u"file://", u"krtp://", u"smb://",    u"mtp://", u"ftp://",
                                      u"sftp://", u"dav://",  u"gdrive://", u"gtd://", u"gdocs://",
                                      u"s3://",   u"acd://",  u"azure://"};
        for (size_t i = 0; i < std::size(kinds); ++i) {
            const char16_t* p = prefixes[i];
            // The prefix pointer is captured by value, since the loop variable is gone when the
            // maker runs.
            makers.make[static_cast<int>(kinds[i])] = [p] { return new PrefixKind(p); };
        }
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr));
        g_reports.clear();
        // From here on failed asserts land in g_reports. The hook is set after the registry is
        // filled, so reports made during the filling are not recorded.
        NER::NerSetAssertHook(&RecordReport);
        m_res = new NerResMgr(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        g_notified = &m_notified;
        g_box = &m_box;
        NER::gui::test::Handlers()[WM_NOTIFY] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            // The code is checked before the cast, because other notifications pass other
            // structures and reading them as NMLISTVIEW would be wrong.
            if (hdr->code == NER::TLVN_ITEMCLICK && g_notified != nullptr) {
                auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
                g_notified->push_back(
                    {hdr->code, hdr->idFrom, hdr->hwndFrom, nm->iItem, nm->iSubItem, nm->lParam});
            }
            r = 0;
            return true;
        };
        // Same job as the override in CTestFileTree, for a box owned by the top window. A box
        // sends its idle message to one owner, so each message is seen by one of the two.
        NER::gui::test::Handlers()[WM_ENTERIDLE] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            SeeBox(reinterpret_cast<HWND>(lp));
            r = 0;
            return true;
        };
        m_host = MakeTop("host", WS_POPUP | WS_VISIBLE, RECT{0, 0, 640, 400});
    }
    void TearDown() override {
        // The control goes first, while its host, the resource manager and the kinds still exist.
        // m_tree is a member and is destroyed after TearDown, which would be too late for its
        // window.
        if (m_tree.m_hWnd != nullptr)
            m_tree.DestroyWindow();
        DestroyWindow(m_host);
        Pump();
        delete m_res;
        g_notified = nullptr;
        g_box = nullptr;
        NER::NerSetAssertHook(nullptr);
        // Empties the registry so that the next test can fill it again from its own makers.
        NER::KrFileSysDone();
        GuiTest::TearDown();
    }

    // The control over the host with the columns asked for (the name column comes first anyway).
    void Make(std::vector<int> columns = {FT_COL_SIZE, FT_COL_STATUS}, DWORD treeStyle = 0) {
        // The columns must be in the list before InsertColumns runs, since that call builds the
        // header from it. Asking for size and status gives three columns: name at 0, size at 1,
        // status at 2.
        for (int c : columns)
            m_tree.AddColumn(c);
        m_tree.SetResourceManager(m_res);
        RECT r{0, 0, 620, 380};
        ASSERT_NE(nullptr,
                  m_tree.Create(m_host, &r, u"FileTree", WS_CHILD | WS_VISIBLE, 0, NER::kFileTreeCtlId));
        m_tree.InsertColumns();
        m_tree.SetSystemImageList();
        // The extra style is or-ed into the inner tree's style after creation and before the first
        // item is inserted. The click tests pass TVS_CHECKBOXES this way; the others leave it at 0
        // and work on check states without drawn boxes.
        if (treeStyle != 0) {
            HWND tree = m_tree.GetTreeCtrl();
            SetWindowLongW(tree, GWL_STYLE, GetWindowLongW(tree, GWL_STYLE) | treeStyle);
            m_tree.EnableCheckBoxes(true);
        }
        Pump();
    }

    // Inserts a top-level item. The kind is a registry index from SetUp and is taken as given, not
    // derived from the name, so a test can pair a name with a kind whose prefix differs.
    HTREEITEM Location(const char16_t* name, int kind, bool noCase = false) {
        NerFileInfo info;
        info.m_sName = name;
        info.SetIsFolder();
        return m_tree.InsertServerItem(info, CStringW(), kind, noCase, false);
    }
    // Inserts a folder with zero flags, so that kind and case rule come from the parent. In
    // volFlags the tests use 1 for a place that takes no files, 2 for one that takes no folders
    // and 4 for a disk.
    HTREEITEM Folder(HTREEITEM parent, const char16_t* name, DWORD volFlags = 0) {
        NerFileInfo info;
        info.m_sName = name;
        info.SetIsFolder();
        info.m_nVolFlags = volFlags;
        FT_ITEMFLAGS none{};
        return m_tree.InsertFileItem(info, CStringW(), CStringW(), none, parent, true, false);
    }
    // Inserts a file that inherits kind and case rule like Folder does. The size is a nonzero
    // filler that the tests using this helper do not check.
    HTREEITEM File(HTREEITEM parent, const char16_t* name) {
        NerFileInfo info;
        info.m_sName = name;
        info.SetIsFile();
        info.m_nSize = 1234;
        FT_ITEMFLAGS none{};
        return m_tree.InsertFileItem(info, CStringW(), CStringW(), none, parent, false, false);
    }
    // Returns the flags as one word, so that a comparison also catches a bit that should not be
    // set. A failed read is reported by EXPECT_TRUE and yields 0.
    uint64_t Flags(HTREEITEM ht) {
        FT_ITEMFLAGS f{};
        EXPECT_TRUE(m_tree.GetItemFlags(ht, f));
        return f.n;
    }
    // Finds the status column by its kind and not by a fixed position, so it works for whatever
    // columns Make was given, as long as status is among them.
    std::string Note(HTREEITEM ht) {
        return S(CStringW(m_tree.GetItemText(ht, m_tree.FindColumn(FT_COL_STATUS)).c_str()));
    }
    // The brackets tell an empty list from a list holding an empty path: the first gives "" and
    // the second "[]", which is what a checked common root itself looks like.
    std::string Paths(const CNerList<CStringW>& list) {
        std::string out;
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
            out += "[" + S(list.GetNext(pos)) + "]";
        return out;
    }

    CTestFileTree m_tree;
    HWND m_host = nullptr;
    NerResMgr* m_res = nullptr;
    std::vector<Notified> m_notified;
    BoxSeen m_box;
};

TEST_F(FileTree, InsertedItemsCarryTheirKindAndTakeKindAndCaseFromTheirParent) {
    Make();
    HTREEITEM computer = Location(u"file://", 0);
    HTREEITEM krtp = Location(u"krtp://box", 1);
    HTREEITEM s3 = Location(u"s3://bucket", 10, true);
    HTREEITEM azure = Location(u"azure://acct", 12, true);
    HTREEITEM child = Folder(azure, u"docs");
    HTREEITEM grandchild = File(child, u"a.txt");
    NerFileInfo linked;
    linked.m_sName = u"ln";
    linked.SetIsFile();
    linked.m_bLink = true;
    FT_ITEMFLAGS own{};
    // A nonzero kind given by the caller wins over the parent's kind 12. The case bit does not
    // come along either, so the expected word is 0xC for the kind plus 0x2000 for the link, 0x200C
    // in all.
    own.f.m_nFsKind = 3;
    HTREEITEM ownKind = m_tree.InsertFileItem(linked, CStringW(), CStringW(), own, azure, false, false);
    HTREEITEM noFiles = Folder(s3, u"vault", 1);
    HTREEITEM noFolders = Folder(s3, u"flat", 2);
    HTREEITEM disk = Folder(computer, u"C:", 4);
    HTREEITEM cmd = m_tree.InsertCommandItem(s3, 5, u"Add a folder", 0);
    struct Row {
        const char* what;
        HTREEITEM item;
        uint64_t flags;
        int state;
    };
    // Words are compared whole. For the account of kind 12 that is 0x3 + 0x30 + 0x100 + 0x400 +
    // 0x40000 = 0x40533; its folder keeps 0x131 and the file below it 0x130, so the server,
    // display and special bits are not inherited.
    const Row rows[] = {
        // folder, server, kind << 2, display text (the name without its prefix), special.
        {"the computer", computer, 0x1 | 0x2 | (0u << 2) | 0x400 | 0x40000, FTS_FORBIDDEN},
        {"the own protocol", krtp, 0x1 | 0x2 | (1u << 2) | 0x400 | 0x40000, FTS_FORBIDDEN},
        {"a bucket, no case", s3, 0x1 | 0x2 | (10u << 2) | 0x100 | 0x400 | 0x40000, FTS_SELBOX},
        {"an account of kind 12", azure, 0x1 | 0x2 | (12u << 2) | 0x100 | 0x400 | 0x40000, FTS_SELBOX},
        {"its folder takes kind and no-case", child, 0x1 | (12u << 2) | 0x100, FTS_SELBOX},
        {"and so does a file below it", grandchild, (12u << 2) | 0x100, FTS_SELBOX},
        {"a kind given keeps its own, no-case unset", ownKind, (3u << 2) | 0x2000, FTS_SELBOX},
        {"no files: special, no-select", noFiles, 0x1 | (10u << 2) | 0x100 | 0x8000 | 0x10000 | 0x40000,
         FTS_FORBIDDEN},
        {"no folders", noFolders, 0x1 | (10u << 2) | 0x100 | 0x8000 | 0x20000 | 0x40000, FTS_FORBIDDEN},
        {"a disk: special only", disk, 0x1 | 0x40000, FTS_SELBOX},
        {"a command item", cmd, (5u << 21) | 0x8000, FTS_NONE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NE(r.item, nullptr);
        // The command item's word is 5 << 21 plus 0x8000, 0xA08000: the command number sits in the
        // high bits, and neither kind nor case rule is taken from the bucket it was inserted
        // under.
        EXPECT_EQ(Flags(r.item), r.flags);
        EXPECT_EQ(m_tree.GetCheckState(r.item), r.state);
    }
    EXPECT_TRUE(m_tree.IsCaseSensitive(computer));
    // The case bit was given on the account alone and reached this file through two levels of
    // inheritance.
    EXPECT_FALSE(m_tree.IsCaseSensitive(grandchild));
    EXPECT_FALSE(m_tree.IsRealItem(cmd));
    EXPECT_EQ(m_tree.GetItemCmd(cmd), 5);
    EXPECT_EQ(m_tree.GetRootOfItem(grandchild), azure);
    // A command item has no location, although it was inserted below the bucket. Code that walks
    // up from an item must be ready for null here.
    EXPECT_EQ(m_tree.GetRootOfItem(cmd), nullptr);
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(FileTree, LocationsShowTheirNameWithoutThePrefixAndTheComputerItsWord) {
    Make();
    struct Row {
        const char16_t* name;
        int kind;
        const char* shown;
    };
    const Row rows[] = {
        {u"file://", 0, "Computer"},
        {u"FTP://host", 4, "host"},
        {u"sftp://other", 4, "sftp://other"},
    };
    for (const Row& r : rows) {
        HTREEITEM ht = Location(r.name, r.kind);
        CStringW name;
        ASSERT_TRUE(m_tree.GetItemName(ht, name));
        // The real name keeps its prefix and its letter case whatever the cell shows, and the
        // look-up below works with this name, not with the shown text.
        EXPECT_EQ(S(name), S(r.name));
        EXPECT_EQ(S(CStringW(m_tree.GetItemText(ht, 0).c_str())), r.shown);
        EXPECT_EQ(m_tree.FindItemByPath(r.name, u""), ht);
    }
}

TEST_F(FileTree, PathsBelowTheLocationJoinASchemeItemToItsHost) {
    Make();
    HTREEITEM loc = Location(u"dav://server", 6);
    HTREEITEM c = Folder(loc, u"C:");
    HTREEITEM users = Folder(c, u"Users");
    HTREEITEM scheme = Folder(loc, u"ftp://");
    HTREEITEM host = Folder(scheme, u"host");
    HTREEITEM dir = Folder(host, u"dir");
    struct Row {
        HTREEITEM item;
        const char* path;
    };
    const Row rows[] = {{loc, ""},
                        {c, "/C:"},
                        {users, "/C:/Users"},
                        {scheme, "/ftp://"},
                        {host, "/ftp://host"},
                        {dir, "/ftp://host/dir"}};
    for (const Row& r : rows)
        EXPECT_EQ(S(m_tree.GetItemPath(r.item)), r.path);
    EXPECT_EQ(S(m_tree.GetItemPath(nullptr)), "");
    // A folder the view has just made comes first under its parent, announced as a folder.
    HTREEITEM made = m_tree.InsertFolderItem(u"New folder", users);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(m_tree.GetTreeCtrl().GetChildItem(users), made);
    EXPECT_TRUE(m_tree.IsFolderItem(made));
    EXPECT_EQ(S(m_tree.GetItemPath(made)), "/C:/Users/New folder");
    // After a rename the look-up must find the item under its new name at once, and an empty name
    // is refused because it could not be told apart in a path.
    EXPECT_TRUE(m_tree.SetItemName(made, u"Renamed"));
    EXPECT_EQ(m_tree.FindItemByPath(u"dav://server", u"/C:/Users/Renamed"), made);
    EXPECT_FALSE(m_tree.SetItemName(made, u""));
}

TEST_F(FileTree, ALongNameIsReadWholeSoItsPathAndLookUpHoldIt) {
    Make();
    HTREEITEM loc = Location(u"dav://server", 6);
    // 3000 letters and the four of .txt make the 3004 expected below, far more than a fixed buffer
    // of 1024 units would hold.
    const std::u16string longName(3000, u'n');
    HTREEITEM ht = File(loc, (longName + u".txt").c_str());
    // A neighbour named by the first 1023 letters, which is what a 1024-unit buffer with its
    // terminator would leave of the long name. If names were cut while reading, the two could be
    // mixed up.
    const std::u16string cut(1023, u'n');
    File(loc, cut.c_str());
    CStringW name;
    ASSERT_TRUE(m_tree.GetItemName(ht, name));
    EXPECT_EQ(name.GetLength(), 3004);
    EXPECT_EQ(m_tree.FindItemByPath(u"dav://server", CStringW(u"/") + CStringW((longName + u".txt").c_str())),
              ht);
}

TEST_F(FileTree, ItemsAreFoundByPathWithTheLocationsCaseRule) {
    Make();
    HTREEITEM exact = Location(u"dav://Server", 6);
    HTREEITEM data = Folder(exact, u"Data");
    HTREEITEM scheme = Folder(exact, u"ftp://");
    HTREEITEM host = Folder(scheme, u"host");
    // The one location here inserted with the no-case flag, so /pics finds Pics below it while
    // /data does not find Data on the other.
    HTREEITEM noCase = Location(u"s3://bucket", 10, true);
    HTREEITEM pics = Folder(noCase, u"Pics");
    struct Row {
        const char16_t* location;
        const char16_t* path;
        HTREEITEM found;
    };
    // A look-up matches all levels or gives null: neither a missing last part nor a missing first
    // part falls back to the nearest item that exists.
    const Row rows[] = {
        {u"dav://Server", u"", exact},
        // The location's own name matches without case even on a case-sensitive location.
        {u"DAV://server", u"", exact},
        {u"dav://Server", u"/Data", data},
        {u"dav://Server", u"/data", nullptr},
        {u"dav://Server", u"/ftp://host", host},
        {u"dav://Server", u"/ftp://", scheme},
        {u"dav://Server", u"/Data/missing", nullptr},
        {u"dav://Server", u"/missing/Data", nullptr},
        {u"s3://bucket", u"/pics", pics},
        {u"nowhere://", u"", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(S(r.location) + S(r.path));
        EXPECT_EQ(m_tree.FindItemByPath(r.location, r.path), r.found);
    }
}

TEST_F(FileTree, IconsAreCachedByExtensionWithOneKeyForEveryFolder) {
    Make();
    struct Row {
        const char16_t* name;
        bool folder;
        const char* key;
    };
    // The key is the text from the last dot on, so x.tar.gz gives .gz, and a name without a dot
    // gives the empty key. Folders skip this rule: photos.d shares its key with Music.
    const Row rows[] = {
        {u"a.txt", false, ".txt"},   {u"README", false, ""},        {u"b.TXT", false, ".TXT"},
        {u"x.tar.gz", false, ".gz"}, {u"photos.d", true, "C:/dir"}, {u"Music", true, "C:/dir"},
    };
    for (const Row& r : rows) {
        NerFileInfo info;
        info.m_sName = r.name;
        if (r.folder)
            info.SetIsFolder();
        else
            info.SetIsFile();
        SCOPED_TRACE(S(r.name));
        EXPECT_EQ(S(CFileTreeCtl::IconKeyOf(info)), r.key);
        // The call both answers and fills the cache. The look-up after it proves that the index
        // was stored under the expected key.
        const int index = m_tree.GetFileIconIndex(info);
        EXPECT_GE(index, 0);
        int cached = -1;
        EXPECT_TRUE(m_tree.m_mapExtIcons.Lookup(CStringW(W(r.key)), cached));
        EXPECT_EQ(cached, index);
    }
    // One entry per key: ".txt" and ".TXT" apart, the two folders together.
    EXPECT_EQ(m_tree.m_mapExtIcons.GetCount(), 5u);
    // Starting at -1 makes a failed look-up visible, as the loop above has shown real indexes to
    // be 0 or more.
    int txt = -1, upper = -1, plain = -1, folder = -1;
    m_tree.m_mapExtIcons.Lookup(CStringW(u".txt"), txt);
    m_tree.m_mapExtIcons.Lookup(CStringW(u".TXT"), upper);
    m_tree.m_mapExtIcons.Lookup(CStringW(u""), plain);
    m_tree.m_mapExtIcons.Lookup(CStringW(u"C:/dir"), folder);
    // Separate entries, yet the same icon: letter case splits the cache key but does not change
    // which icon is chosen.
    EXPECT_EQ(txt, upper);
    EXPECT_NE(txt, plain);
    EXPECT_NE(plain, folder);
    // A cached index is used whatever it is, 0 included.
    m_tree.m_mapExtIcons.SetAt(CStringW(u".odd"), 0);
    NerFileInfo odd;
    odd.m_sName = u"x.odd";
    odd.SetIsFile();
    EXPECT_EQ(m_tree.GetFileIconIndex(odd), 0);
}

TEST_F(FileTree, NativePathsChooseTheirIconByWhatTheyAre) {
    Make();
    testutil::TempFolder dir;
    const std::string base = dir.Path();
    ASSERT_EQ(0, ::mkdir((base + "/sub").c_str(), 0700));
    // The target is relative and is resolved from the link's own folder, so the link leads to the
    // real folder sub. It is thus a folder and a link at once, and the link icon must win below.
    ASSERT_EQ(0, ::symlink("sub", (base + "/link").c_str()));
    { std::ofstream(base + "/notes.txt") << "x"; }
    // Asks the resource manager for the expected index by icon file name, so the test does not
    // depend on the order in which icons are loaded.
    auto idx = [this](const char16_t* f) { return m_res->GetIconIndex(NER::kKrFsIconFolder, f, 16); };
    EXPECT_EQ(m_tree.GetNativeIconIndex(W(base + "/sub"), true), idx(u"ft_folder.ico"));
    EXPECT_EQ(m_tree.GetNativeIconIndex(W(base + "/link"), true), idx(u"ft_link.ico"));
    EXPECT_EQ(m_tree.GetNativeIconIndex(W(base + "/notes.txt"), false), idx(u"ft_text.ico"));
    EXPECT_EQ(m_tree.GetNativeIconIndex(u"/", true), idx(u"ft_disk.ico"));
    EXPECT_EQ(m_tree.GetNativeIconIndex(u"/dev/null", false), idx(u"ft_device.ico"));
    // A listed record gives a local item the icon the item itself does.
    for (const CStringW& path : {W(base + "/sub"), W(base + "/link"), W(base + "/notes.txt"), CStringW(u"/"),
                                 CStringW(u"/dev/null")}) {
        NerFileInfo info;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerGetFileInfo(path, info, eErr, sErr)) << S(path);
        // The record gets the last part of the path alone: sub stays sub, /dev/null becomes null
        // and / becomes an empty name. The local look-up must therefore reach the same icon from
        // the record's other fields, without the path.
        info.m_sName = path.Mid(path.ReverseFind(u'/') + 1);
        EXPECT_EQ(m_tree.GetLocalIconIndex(info), m_tree.GetNativeIconIndex(path, info.m_bFolder)) << S(path);
    }
    EXPECT_GE(m_tree.GetBookmarkIconIndex(), 0);
    EXPECT_NE(m_tree.GetStatusIconIndex(), m_tree.GetBookmarkIconIndex());
}

TEST_F(FileTree, ChildrenStartFromTheirParentsStateAndTogglesFollowTheTable) {
    Make();
    HTREEITEM loc = Location(u"smb://srv", 2);
    struct Start {
        int parent;
        int child;
    };
    // The grey states mean a choice made higher up. A checked or excluded parent hands its child
    // the grey form, a grey parent hands on its own state, and the rest start the child with an
    // empty box.
    const Start starts[] = {{FTS_SELBOX, FTS_SELBOX},     {FTS_SELECTED, FTS_GRAYSEL},
                            {FTS_GRAYSEL, FTS_GRAYSEL},   {FTS_EXCLUDED, FTS_GRAYEXCL},
                            {FTS_GRAYEXCL, FTS_GRAYEXCL}, {FTS_FORBIDDEN, FTS_SELBOX},
                            {FTS_GRAYBOX, FTS_SELBOX}};
    for (const Start& s : starts) {
        HTREEITEM parent = Folder(loc, u"p");
        m_tree.SetCheckState(parent, s.parent);
        EXPECT_EQ(m_tree.GetCheckState(Folder(parent, u"c")), s.child) << s.parent;
        // Each round uses a fresh parent of the same name and deletes it, children included, so
        // that no state is carried into the next row.
        m_tree.GetTreeCtrl().DeleteItem(parent);
    }
    struct Toggle {
        int before;
        int self;
        int descendants;
        bool result;
    };
    // Four states move: empty and checked swap, and so do inherited-checked and excluded. The rest
    // keep their state; for them the descendants' column reads FTS_SELECTED, the value set
    // beforehand, which means untouched.
    const Toggle toggles[] = {
        {FTS_SELBOX, FTS_SELECTED, FTS_GRAYSEL, true},      {FTS_SELECTED, FTS_SELBOX, FTS_SELBOX, true},
        {FTS_GRAYSEL, FTS_EXCLUDED, FTS_GRAYEXCL, true},    {FTS_EXCLUDED, FTS_GRAYSEL, FTS_GRAYSEL, true},
        {FTS_FORBIDDEN, FTS_FORBIDDEN, FTS_SELECTED, true}, {FTS_GRAYEXCL, FTS_GRAYEXCL, FTS_SELECTED, true},
        {FTS_NONE, FTS_NONE, FTS_SELECTED, false},          {FTS_GRAYBOX, FTS_GRAYBOX, FTS_SELECTED, false},
        {FTS_SELROOT, FTS_SELROOT, FTS_SELECTED, false},
    };
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.before);
        HTREEITEM parent = Folder(loc, u"p");
        HTREEITEM mid = Folder(parent, u"m");
        HTREEITEM leaf = File(mid, u"f");
        // Descendants start checked where the toggle must leave them alone.
        for (HTREEITEM d : {mid, leaf})
            m_tree.SetCheckState(d, FTS_SELECTED);
        // The parent's state is set after the descendants', so that the toggle starts from exactly
        // the state in the row.
        m_tree.SetCheckState(parent, t.before);
        g_reports.clear();
        EXPECT_EQ(m_tree.ToggleCheck(parent), t.result);
        EXPECT_EQ(m_tree.GetCheckState(parent), t.self);
        EXPECT_EQ(m_tree.GetCheckState(mid), t.descendants);
        EXPECT_EQ(m_tree.GetCheckState(leaf), t.descendants);
        // A state that cannot be toggled returns false and raises one assert whose expression is
        // 0. Forbidden and inherited-excluded items are different: nothing changes, but the call
        // returns true and stays silent.
        EXPECT_EQ(g_reports, t.result ? std::vector<std::string>{} : std::vector<std::string>{"0"});
        m_tree.GetTreeCtrl().DeleteItem(parent);
    }
    // Neither null nor TVI_ROOT is a real item, so both give the invalid state and not an empty
    // box.
    EXPECT_EQ(m_tree.GetCheckState(nullptr), FTS_INVALID);
    EXPECT_EQ(m_tree.GetCheckState(TVI_ROOT), FTS_INVALID);
}

TEST_F(FileTree, NotesFollowEachToggleAndTheCommonRootMovesWithTheChecks) {
    Make();
    HTREEITEM loc = Location(u"smb://srv", 2);
    HTREEITEM data = Folder(loc, u"Data");
    HTREEITEM a = Folder(data, u"a");
    HTREEITEM b = Folder(data, u"b");
    HTREEITEM f = File(data, u"F");
    HTREEITEM inner = Folder(a, u"inner");
    const std::string kRoot = "Multiple Selection Root, see checked items below";
    struct Step {
        HTREEITEM toggle;
        const char* root;
        const char* included;
        const char* excluded;
        std::vector<std::string> notes; // data, a, b, F, inner
    };
    // The steps build on each other. Checking a makes a itself the root, so the list holds one
    // empty path. Checking b moves the root up to Data and turns the paths into /a and /b,
    // relative to it. Unchecking b moves it back down.
    const Step steps[] = {
        {a, "/Data/a", "[]", "", {"", kRoot, "", "", ""}},
        {b, "/Data", "[/a][/b]", "", {kRoot, "Include '/a'", "Include '/b'", "", ""}},
        {b, "/Data/a", "[]", "", {"", kRoot, "", "", ""}},
        // A file moves the root to its folder.
        {f, "/Data", "[/a][/F]", "", {kRoot, "Include '/a'", "", "Include '/F'", ""}},
        // Checking the folder that holds them turns them grey and clears their notes.
        {data, "/Data", "[]", "", {kRoot, "", "", "", ""}},
        {inner, "/Data", "[]", "[/a/inner]", {kRoot, "", "", "", "Exclude '/a/inner'"}},
        {inner, "/Data", "[]", "", {kRoot, "", "", "", ""}},
        {data, "", "", "", {"", "", "", "", ""}},
        // The location itself: no common root path, every path from the location.
        {loc, "", "[]", "", {"", "", "", "", ""}},
        {a, "", "[]", "[/Data/a]", {"", "Exclude '/Data/a'", "", "", ""}},
    };
    m_tree.SetCheckState(a, FTS_SELBOX);
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        // One toggle must refresh the root, both lists and the notes together. All are compared
        // after each step, so text left over from the step before is caught.
        EXPECT_TRUE(m_tree.ToggleCheck(s.toggle));
        EXPECT_EQ(S(m_tree.m_sCommonRoot), s.root);
        EXPECT_EQ(Paths(m_tree.m_lstIncludedPaths), s.included);
        EXPECT_EQ(Paths(m_tree.m_lstExcludedPaths), s.excluded);
        std::vector<std::string> notes;
        for (HTREEITEM ht : {data, a, b, f, inner})
            notes.push_back(Note(ht));
        EXPECT_EQ(notes, s.notes);
    }
    // With the location checked, the common root path is empty just as when nothing is checked.
    // The item handle tells the two apart, and the root note then sits on the location, which is
    // not among the five notes compared above.
    EXPECT_EQ(m_tree.m_htCurLCA, loc);
    EXPECT_EQ(Note(loc), kRoot);
    EXPECT_TRUE(g_reports.empty());
    // An error note turns the name red as well.
    m_tree.SetItemNote(b, u"Access denied", true);
    EXPECT_TRUE(m_tree.HasErrorNote(b));
    EXPECT_EQ(Note(b), "Access denied");
    // The colour is read from the name cell in column 0, not from the cell that holds the note.
    EXPECT_EQ(m_tree.GetCellRecord(b, 0)->clrText, RGB(192, 0, 0));
    m_tree.SetItemNote(b, u"", false);
    EXPECT_FALSE(m_tree.HasErrorNote(b));
}

TEST_F(FileTree, AFolderOnASecondDiskIsRefusedOnceAndThePreviousSelectionComesBack) {
    Make();
    HTREEITEM computer = Location(u"file://", 0);
    // Both disks carry the volume flag 4. This is what makes them separate places under one
    // computer, so that Data on the first and Work on the second cannot be chosen together.
    HTREEITEM c = Folder(computer, u"C:", 4);
    HTREEITEM d = Folder(computer, u"D:", 4);
    HTREEITEM data = Folder(c, u"Data");
    HTREEITEM work = Folder(d, u"Work");
    ASSERT_TRUE(m_tree.ToggleCheck(data));
    EXPECT_EQ(m_tree.m_htCurLCA, data);
    const std::string kRoot = "Multiple Selection Root, see checked items below";
    EXPECT_EQ(Note(data), kRoot);
    EXPECT_EQ(m_box.count, 0);

    // The toggle returns true even when the choice is refused, so the result does not tell a
    // caller whether the item ended up checked. The box opens and is closed by SeeBox inside this
    // call.
    ASSERT_TRUE(m_tree.ToggleCheck(work));
    EXPECT_EQ(m_box.count, 1);
    EXPECT_EQ(m_box.caption, "Selecting Multiple Folders");
    EXPECT_EQ(m_box.text, "All selected folders must be located on one disk/share, not on many disks");
    EXPECT_TRUE(m_box.icon);
    // The refusal undoes the new check and restores everything derived from it: root, lists and
    // notes are the same as before the toggle, and no note is left on the refused item or on the
    // computer.
    EXPECT_EQ(m_tree.GetCheckState(work), FTS_SELBOX);
    EXPECT_EQ(m_tree.GetCheckState(data), FTS_SELECTED);
    EXPECT_EQ(m_tree.m_htCurLCA, data);
    EXPECT_EQ(S(m_tree.m_sCommonRoot), "/C:/Data");
    EXPECT_EQ(Paths(m_tree.m_lstIncludedPaths), "[]");
    EXPECT_EQ(Note(data), kRoot);
    EXPECT_EQ(Note(work), "");
    EXPECT_EQ(Note(computer), "");

    // A check on the same disk goes through without a box.
    HTREEITEM more = Folder(c, u"More");
    // Both checked folders are on C:, so the root moves up from Data to the disk, and the path of
    // Data becomes relative to it.
    ASSERT_TRUE(m_tree.ToggleCheck(more));
    EXPECT_EQ(m_box.count, 1);
    EXPECT_EQ(S(m_tree.m_sCommonRoot), "/C:");
    EXPECT_EQ(Paths(m_tree.m_lstIncludedPaths), "[/Data][/More]");
    EXPECT_EQ(Note(c), kRoot);
    EXPECT_EQ(Note(data), "Include '/Data'");
    // Being the common root is not being checked: C: carries the root note while its own box stays
    // empty.
    EXPECT_EQ(m_tree.GetCheckState(c), FTS_SELBOX);
}

TEST_F(FileTree, ARememberedPathIsMadeWhereItemsAreMissingAndChecked) {
    Make();
    HTREEITEM loc = Location(u"sftp://host", 5);
    HTREEITEM x = Folder(loc, u"x");
    struct Row {
        const char16_t* path;
        bool excluded;
        int state;
        bool folder;
    };
    // The first row has to make y and z, the second finds y and makes w, and the third finds x. As
    // x was there already, it is handed back with its box still empty; the made items get the
    // checked or excluded state.
    const Row rows[] = {
        {u"/x/y/z", false, FTS_SELECTED, false},
        {u"/x/y/w", true, FTS_EXCLUDED, false},
        {u"/x", false, FTS_SELBOX, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(S(r.path));
        // The location is given in capitals although the item was inserted in small letters, as
        // location names match without regard to case.
        HTREEITEM ht = m_tree.EnsureCheckedPath(u"SFTP://HOST", r.path, r.excluded);
        ASSERT_NE(ht, nullptr);
        EXPECT_EQ(S(m_tree.GetItemPath(ht)), S(r.path));
        EXPECT_EQ(m_tree.FindItemByPath(u"sftp://host", r.path), ht);
        EXPECT_EQ(m_tree.GetCheckState(ht), r.state);
    }
    // x existed; y was made once, as a folder, and both names are below it. Only the
    // remembered items are checked, so a recount chooses z alone and leaves w out.
    HTREEITEM y = m_tree.FindItemByPath(u"sftp://host", u"/x/y");
    EXPECT_EQ(m_tree.GetParentItem(y), x);
    EXPECT_TRUE(m_tree.IsFolderItem(y));
    EXPECT_EQ(m_tree.GetCheckState(y), FTS_SELBOX);
    // The selection is counted anew by an explicit call. z is a file, so its folder y becomes the
    // root, and z and w are listed relative to it.
    m_tree.RecalcSelection(loc);
    EXPECT_EQ(S(m_tree.m_sCommonRoot), "/x/y");
    EXPECT_EQ(Paths(m_tree.m_lstIncludedPaths), "[/z]");
    EXPECT_EQ(Paths(m_tree.m_lstExcludedPaths), "[/w]");
    // x has a single child, so the second path reused the y made for the first and did not add a
    // twin.
    EXPECT_EQ(m_tree.GetTreeCtrl().GetNextSiblingItem(m_tree.GetTreeCtrl().GetChildItem(x)), nullptr);
    EXPECT_EQ(m_tree.EnsureCheckedPath(u"sftp://host", u"", false), loc);
    g_reports.clear();
    // A location that is not in the tree is not made. The call asserts on ht and returns null, so
    // a caller has to check the result.
    EXPECT_EQ(m_tree.EnsureCheckedPath(u"ftp://none", u"/a", false), nullptr);
    EXPECT_EQ(g_reports, std::vector<std::string>{"ht"});
}

// A remembered path below a computer's volume (a row named by its mount point, "/" or "/boot")
// is made on that volume's row: the path was split at every slash, and its rows were made below
// a new row named "" beside the volumes. A volume without a row gets one named by the path.
TEST_F(FileTree, ARememberedPathBelowAVolumeIsMadeOnTheVolumesRow) {
    Make();
    HTREEITEM loc = Location(u"file://", 5);
    HTREEITEM root = Folder(loc, u"/");
    HTREEITEM boot = Folder(loc, u"/boot");
    HTREEITEM tmp = Folder(root, u"tmp");
    struct Row {
        const char16_t* path;
        HTREEITEM below; // a row the made one lies below
    };
    // A path is a slash, the volume's name and the rest. As the name starts with a slash itself,
    // //boot/grub/x is /boot and then grub/x, and ///tmp/y is the volume / and then tmp/y. The
    // longer name /boot must win over / for the first row.
    const Row rows[] = {
        {u"//boot/grub/x", boot},
        {u"///tmp/y", tmp},
        {u"///etc/z", root},
        {u"//media/usb/w", loc},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(S(r.path));
        HTREEITEM ht = m_tree.EnsureCheckedPath(u"file://", r.path, false);
        ASSERT_NE(ht, nullptr);
        EXPECT_EQ(S(m_tree.GetItemPath(ht)), S(r.path));
        EXPECT_EQ(m_tree.FindItemByPath(u"file://", r.path), ht);
        EXPECT_EQ(m_tree.GetCheckState(ht), FTS_SELECTED);
        // Climbs from the made item until it meets the expected row. If that row is not an
        // ancestor the climb ends at null and the comparison fails.
        HTREEITEM up = ht;
        while (up != nullptr && up != r.below)
            up = m_tree.GetParentItem(up);
        EXPECT_EQ(up, r.below);
    }
    EXPECT_EQ(m_tree.EnsureCheckedPath(u"file://", u"//boot", false), boot);
    std::vector<std::string> volumes;
    for (HTREEITEM ht = m_tree.GetTreeCtrl().GetChildItem(loc); ht != nullptr;
         ht = m_tree.GetTreeCtrl().GetNextSiblingItem(ht)) {
        CStringW name;
        ASSERT_TRUE(m_tree.GetItemName(ht, name));
        volumes.push_back(S(name));
    }
    // Sorted because the place of the made volume among its siblings is not part of what is
    // tested. The three names also show that no row with an empty name was added.
    std::sort(volumes.begin(), volumes.end());
    EXPECT_EQ(volumes, (std::vector<std::string>{"/", "/boot", "/media"}));
}

TEST_F(FileTree, AKeptNameAnswersForItsItemAndGoesWhenTheTreeDeletesIt) {
    Make();
    HTREEITEM loc = Location(u"dav://server", 6);
    NerFileInfo info;
    // The real name and the display text differ, so the cell cannot serve as the source of the
    // name. The name is kept in m_mapNames and answers GetItemName and the path look-up.
    info.m_sName = u"real-name";
    info.SetIsFolder();
    info.m_sDisplay = u"Shown Name";
    FT_ITEMFLAGS none{};
    HTREEITEM ht = m_tree.InsertFileItem(info, CStringW(), CStringW(), none, loc, true, false);
    HTREEITEM other = Folder(loc, u"other");
    m_tree.SetItemDisplayName(other, u"Other Shown");
    CStringW name;
    ASSERT_TRUE(m_tree.GetItemName(ht, name));
    EXPECT_EQ(S(name), "real-name");
    EXPECT_EQ(S(CStringW(m_tree.GetItemText(ht, 0).c_str())), "Shown Name");
    EXPECT_EQ(m_tree.FindItemByPath(u"dav://server", u"/real-name"), ht);
    // The location's display text keeps its name too.
    EXPECT_EQ(m_tree.m_mapNames.GetCount(), 3u);
    // A second display text is refused.
    EXPECT_FALSE(m_tree.SetItemDisplayName(ht, u"Again"));
    g_reports.clear();
    m_tree.GetTreeCtrl().DeleteItem(ht);
    // Three names were kept, for the location and its two folders. Deleting one folder leaves two,
    // and deleting the location also takes the other folder's entry, because the tree reports
    // deleted descendants as well.
    EXPECT_EQ(m_tree.m_mapNames.GetCount(), 2u);
    m_tree.GetTreeCtrl().DeleteItem(loc);
    EXPECT_TRUE(m_tree.m_mapNames.IsEmpty());
    // The tree-list freed the cells of each deleted item: no record went missing.
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(FileTree, NotesAreSetOnlyWithAStatusColumnAndErrorsTurnTheRowRed) {
    Make({FT_COL_SIZE});
    HTREEITEM loc = Location(u"dav://server", 6);
    // Without a status column there is nowhere to show the note, so the call is dropped whole,
    // error mark included.
    m_tree.SetItemNote(loc, u"broken", true);
    EXPECT_FALSE(m_tree.HasErrorNote(loc));
    // Empties the column list directly to see how AddColumn behaves on an empty one. The header
    // already made is not touched.
    m_tree.m_aColumns.RemoveAll();
    m_tree.AddColumn(FT_COL_STATUS);
    EXPECT_EQ(m_tree.m_aColumns.GetCount(), 1u);
    // The name column belongs at the front, so asking for it once another column is in the list
    // changes nothing and the count stays at 1.
    m_tree.AddColumn(FT_COL_NAME);
    EXPECT_EQ(m_tree.m_aColumns.GetCount(), 1u) << "the name column comes only first";
}

TEST_F(FileTree, ColumnsTakeTheirKindsCaptionWidthAndAlignmentAndCellsTheRecordsTexts) {
    Make({FT_COL_SIZE, FT_COL_MTIME, FT_COL_OWNER, FT_COL_STATUS});
    HWND header = m_tree.GetHeaderCtrl();
    struct Column {
        const char* caption;
        int width;
        int format;
    };
    const Column columns[] = {{"Name", 200, HDF_LEFT},
                              {"Size", 100, HDF_RIGHT},
                              {"Modification Time", 150, HDF_RIGHT},
                              {"Owner", 150, HDF_LEFT},
                              {"Status", 100, HDF_LEFT}};
    // Four columns were asked for and the name column was put before them, which makes five.
    ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 5);
    for (int i = 0; i < 5; ++i) {
        char16_t text[64] = {};
        HDITEMW item{};
        item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
        // The caller supplies the buffer and its size, and the header copies the caption into it.
        // Both must be set before the message is sent.
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(S(text), columns[i].caption);
        EXPECT_EQ(item.cxy, columns[i].width);
        EXPECT_EQ(item.fmt & HDF_JUSTIFYMASK, columns[i].format);
    }
    HTREEITEM loc = Location(u"dav://server", 6);
    NerFileInfo info;
    info.m_sName = u"big.bin";
    info.SetIsFile();
    info.m_nSize = 1234567;
    info.m_nModTime = 1600000000;
    FT_ITEMFLAGS none{};
    HTREEITEM file = m_tree.InsertFileItem(info, u"alice", CStringW(), none, loc, false, false);
    HTREEITEM folder = Folder(loc, u"sub");
    CStringW when;
    // The expected text comes from the same formatter as the cell's, so the test does not depend
    // on the time zone or the date format of the machine.
    NerFormatDateTime(when, 1600000000);
    EXPECT_EQ(S(CStringW(m_tree.GetItemText(file, 1).c_str())), S(NerFormatInt64(1234567)));
    EXPECT_EQ(S(CStringW(m_tree.GetItemText(file, 2).c_str())), S(when));
    EXPECT_EQ(S(CStringW(m_tree.GetItemText(file, 3).c_str())), "alice");
    // A folder has no size to show and puts a fixed word in that column.
    EXPECT_EQ(S(CStringW(m_tree.GetItemText(folder, 1).c_str())), "<folder>");
    EXPECT_EQ(m_tree.GetCellRecord(file, 1)->format, static_cast<UINT>(DT_RIGHT));
    EXPECT_EQ(m_tree.GetCellRecord(file, 3)->format, static_cast<UINT>(DT_LEFT));
    // A location takes no owner text.
    NerFileInfo place;
    place.m_sName = u"sftp://h";
    // Inserting below TVI_ROOT makes the item a location, even through the call for ordinary
    // items, and the owner bob is then ignored.
    HTREEITEM top = m_tree.InsertFileItem(place, u"bob", CStringW(), none, TVI_ROOT, true, false);
    EXPECT_EQ(S(CStringW(m_tree.GetItemText(top, 3).c_str())), "");

    // Widths: never below the content, the kind's default for a width of 0 or less.
    auto width = [&](int pos) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        SendMessageW(header, HDM_GETITEMW, pos, reinterpret_cast<LPARAM>(&item));
        return item.cxy;
    };
    m_tree.SetColumnWidth(3, 400);
    EXPECT_EQ(width(3), 400);
    // Column 3 is the owner, whose default of 150 replaces the 400 set before. The size column
    // after it is asked for a width of 1 and ends up wider, as its content sets the lower limit.
    m_tree.SetColumnWidth(3, 0);
    EXPECT_EQ(width(3), 150);
    m_tree.SetColumnWidth(1, 1);
    EXPECT_GT(width(1), 1);
    g_reports.clear();
    // Position 9 is beyond the five columns. The range assert fires once and the call goes no
    // further, so the default for a width of -1 is not looked up.
    m_tree.SetColumnWidth(9, -1);
    EXPECT_EQ(g_reports, std::vector<std::string>{"nCol >= 0 && nCol < _FT_COL_MAX"});
}

TEST_F(FileTree, AFolderResetDropsItsListingAndTheSelectionGivesEachPathOnce) {
    Make();
    HTREEITEM loc = Location(u"dav://server", 6);
    HTREEITEM dir = Folder(loc, u"dir");
    HTREEITEM child = File(dir, u"a");
    HTREEITEM file = File(loc, u"f");
    m_tree.SetListed(dir, true);
    // The parent is opened before the folder. Expanding sets the tree's expanded-once mark, which
    // the reset further down has to clear.
    m_tree.GetTreeCtrl().Expand(loc, TVE_EXPAND);
    m_tree.GetTreeCtrl().Expand(dir, TVE_EXPAND);
    Pump();
    EXPECT_TRUE(m_tree.IsListed(dir));
    EXPECT_TRUE(m_tree.IsExpandedOnce(dir));
    // Without collapsing, a folder that has children is left alone.
    EXPECT_TRUE(m_tree.ResetFolderItem(dir, false, true));
    EXPECT_EQ(m_tree.GetTreeCtrl().GetChildItem(dir), child);
    EXPECT_TRUE(m_tree.IsListed(dir));
    // With collapsing allowed, the children are deleted and the listed and expanded-once marks are
    // cleared, so the folder looks as if it had never been opened and can be listed afresh.
    EXPECT_TRUE(m_tree.ResetFolderItem(dir, true, true));
    EXPECT_EQ(m_tree.GetTreeCtrl().GetChildItem(dir), nullptr);
    EXPECT_FALSE(m_tree.IsListed(dir));
    EXPECT_FALSE(m_tree.IsExpandedOnce(dir));
    TVITEMW item{};
    // Asks for the child count flag, which is separate from real children. It has to be 1 on the
    // emptied folder, or the user would have no button to open it again.
    item.mask = TVIF_HANDLE | TVIF_CHILDREN;
    item.hItem = dir;
    SendMessageW(m_tree.GetTreeCtrl(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.cChildren, 1) << "the expand button shows again";
    // A file has no listing to drop, and the call says so by returning false.
    EXPECT_FALSE(m_tree.ResetFolderItem(file, true, true));

    HTREEITEM other = Folder(loc, u"other");
    for (HTREEITEM ht : {file, other})
        m_tree.MarkItem(ht, true, false);
    CNerList<CStringW> paths;
    // One of the two marked items is already in the list passed in. The call must keep that entry
    // and append /f alone, so the result holds /other once and first.
    paths.AddTail(CStringW(u"/other"));
    HTREEITEM root = nullptr;
    bool anyFolder = false;
    EXPECT_EQ(m_tree.GetSelectedPaths(paths, &root, &anyFolder), 2);
    EXPECT_EQ(Paths(paths), "[/other][/f]");
    EXPECT_EQ(root, loc);
    // One folder among the marked items is enough to set the flag; the other one is a file.
    EXPECT_TRUE(anyFolder);
}

// Finds a client point of the tree on the item's check box.
POINT StateIconPoint(HWND tree, HTREEITEM ht) {
    RECT r{};
    // TVM_GETITEMRECT expects the item handle in the first bytes of the rectangle that it then
    // fills. Copying the bytes avoids writing through a pointer of another type.
    std::memcpy(&r, &ht, sizeof ht);
    SendMessageW(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    // Tries the points on the item's middle line from the left edge, so the first hit is the left
    // side of the box. The indent and the width of the expand button need not be known.
    for (int x = 0; x < 200; ++x) {
        TVHITTESTINFO hit{};
        hit.pt = POINT{x, (r.top + r.bottom) / 2};
        if (reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))) ==
                ht &&
            hit.flags == TVHT_ONITEMSTATEICON)
            return hit.pt;
    }
    // No box within 200 pixels, for instance because the style is missing or the item is hidden.
    // Callers check for x >= 0 before they click.
    return POINT{-1, -1};
}

TEST_F(FileTree, AClickOnACheckBoxTogglesMakesTheCaretAndTellsTheView) {
    Make({FT_COL_STATUS}, TVS_CHECKBOXES);
    HTREEITEM loc = Location(u"smb://srv", 2);
    HTREEITEM data = Folder(loc, u"Data");
    HTREEITEM label = Folder(loc, u"Label");
    // The folder must be on show before its box can be searched for, so the location is opened and
    // the messages are worked off first.
    m_tree.GetTreeCtrl().Expand(loc, TVE_EXPAND);
    Pump();
    HWND tree = m_tree.GetTreeCtrl();
    POINT pt = StateIconPoint(tree, data);
    ASSERT_GE(pt.x, 0);
    // The backend takes the click in screen coordinates, while the hit test worked in those of the
    // tree's client area.
    ClientToScreen(tree, &pt);
    m_backend.AdvanceClock(1000);
    m_backend.Click(pt.x, pt.y);
    Pump();
    EXPECT_EQ(m_tree.GetCheckState(data), FTS_SELECTED);
    EXPECT_EQ(m_tree.GetTreeCtrl().GetSelectedItem(), data);
    ASSERT_EQ(m_notified.size(), 1u);
    EXPECT_EQ(m_notified[0].code, NER::TLVN_ITEMCLICK);
    EXPECT_EQ(m_notified[0].id, 402u);
    // The sender is the tree control as a whole and not the inner tree window that received the
    // click, so the view can compare it with the control it made.
    EXPECT_EQ(m_notified[0].from, m_tree.m_hWnd);
    // There is no list row to name, so the row index is -1 and the clicked item travels as its
    // handle in lParam.
    EXPECT_EQ(m_notified[0].item, -1);
    EXPECT_EQ(m_notified[0].lParam, reinterpret_cast<LPARAM>(data));

    // Space toggles the caret item and tells no one.
    m_notified.clear();
    // Moves the caret to the second folder, which has not been clicked, so that its check can come
    // from the key press alone.
    m_tree.GetTreeCtrl().SelectItem(label);
    SetFocus(tree);
    m_backend.KeyPress(VK_SPACE);
    Pump();
    EXPECT_EQ(m_tree.GetCheckState(label), FTS_SELECTED);
    EXPECT_EQ(S(m_tree.m_sCommonRoot), "");
    // The click and the key feed the same selection: the two folders meet at the location, so the
    // common root path is empty and both paths start from there.
    EXPECT_EQ(Paths(m_tree.m_lstIncludedPaths), "[/Data][/Label]");
    EXPECT_TRUE(m_notified.empty());
}

// A busy program reads the click after the pointer has moved on: the box under the click is the
// one that toggles.
TEST_F(FileTree, TheCheckBoxThatTogglesIsTheOneUnderTheClickNotUnderThePointerWhenItIsRead) {
    Make({FT_COL_STATUS}, TVS_CHECKBOXES);
    HTREEITEM loc = Location(u"smb://srv", 2);
    HTREEITEM data = Folder(loc, u"Data");
    m_tree.GetTreeCtrl().Expand(loc, TVE_EXPAND);
    Pump();
    HWND tree = m_tree.GetTreeCtrl();
    POINT pt = StateIconPoint(tree, data);
    ASSERT_GE(pt.x, 0);
    ClientToScreen(tree, &pt);
    m_backend.AdvanceClock(1000);
    m_backend.Click(pt.x, pt.y);
    // Click and movement are both queued before Pump delivers anything. A handler that asked for
    // the current pointer position would look 300 pixels away in both directions and miss the box;
    // the position stored with the click still hits it.
    m_backend.MouseMove(pt.x + 300, pt.y + 300);
    Pump();
    EXPECT_EQ(m_tree.GetCheckState(data), FTS_SELECTED);
}

} // namespace
} // namespace browsertest
