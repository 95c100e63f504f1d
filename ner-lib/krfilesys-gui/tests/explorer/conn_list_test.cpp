// CConnListCtrl over a test account store: the rows of the named bookmarks and the server
// folders in their groups, the six commands of the context menu, and URLs masked in rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-image-lists.h"
#include "krfilesys-gui/explorer/kr-conn-list.h"
#include "krfilesys-gui/explorer/kr-name-dialog.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "krfilesys/tests/support/accounts_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-secret-text.h"

namespace {

using NER::gui::test::Handlers;
using NER::gui::test::Join;

std::string T(const CStringW& s) {
    return recordstest::T(s);
}

KrFolderCoords Folder(const char16_t* url, const char16_t* user) {
    KrFolderCoords fc;
    fc.m_Eff_Conn.m_sUrl = url;
    fc.m_Eff_Conn.m_sUserID = user;
    return fc;
}

// A named bookmark, registered and stored in memory.
KrFolderCoords Named(const char16_t* name, const char16_t* url, const char16_t* user) {
    KrFolderCoords fc = Folder(url, user);
    NER::KrAccounts().AddServerAccount(fc);
    fc.m_sBmkName = name;
    fc.m_bStored = true;
    NER::KrAccounts().SetBookmark(fc);
    return fc;
}

class FakeOwner : public IKrConnListOwner {
public:
    std::vector<CStringW> jobs;
    std::vector<int> desktops;
    bool OnRemoteDesktop(int nRow, DWORD&, CStringW& sErr) override {
        desktops.push_back(nRow);
        sErr = u"Remote desktop refused";
        return false;
    }
    bool ListJobsUsingFolder(const CStringA&, const CStringW&, std::vector<CStringW>& names, DWORD&,
                             CStringW&) override {
        names = jobs;
        return true;
    }
};

class ConnListTest : public NER::gui::test::GuiTest, protected accountstest::AccountsSetting {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        SetUpAccounts();
        // Two named bookmarks and two folders of a server account of the own protocol.
        Named(u"Work", u"ftp://h/d", u"u");
        Named(u"backup", u"smb://srv/share", u"joe");
        for (const char16_t* url : {u"krtp://box.korvelan/docs", u"krtp://box.korvelan/art"}) {
            KrFolderCoords folder = Folder(url, u"ann");
            NER::KrAccounts().AddServerAccount(folder);
        }
        posted().clear();
        Handlers()[CConnListCtrl::kMsgConnect] = [](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            posted().push_back("connect " + std::to_string(static_cast<int>(wp)) + " " + std::to_string(lp));
            r = 0;
            return true;
        };
        Handlers()[WM_COMMAND] = [](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            posted().push_back("command " + std::to_string(LOWORD(wp)) + " row " +
                               std::to_string(HIWORD(wp)) + " lp " +
                               std::to_string(static_cast<uint32_t>(lp)));
            r = 0;
            return true;
        };
        m_main = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 500});
        ASSERT_NE(m_list.Create(m_main, m_main, &m_owner), nullptr);
        m_list.MoveWindow(0, 0, 320, 300);
        m_list.m_messageBox = [this](HWND owner, const CStringW& text, UINT type) {
            EXPECT_EQ(owner, m_list.m_hWnd);
            m_boxes.push_back(std::to_string(type) + "|" + T(text));
            return m_answer;
        };
        m_list.Fill();
        Pump();
    }
    void TearDown() override {
        if (m_list.IsWindow())
            m_list.DestroyWindow();
        TearDownAccounts();
        GuiTest::TearDown();
    }
    static std::vector<std::string>& posted() {
        static std::vector<std::string> lines;
        return lines;
    }
    // One line a row, in the layout's order within each group: group, text.
    std::vector<std::string> Dump() {
        std::vector<std::string> lines;
        for (int group : {1, 3})
            for (int i = 0; i < m_list.GetItemCount(); ++i)
                if (m_list.GetItemKind(i) == group)
                    lines.push_back(std::to_string(group) + " " + Text(i));
        return lines;
    }
    std::string Text(int row) {
        char16_t buf[256] = {};
        m_list.GetItemText(row, 0, buf, 256);
        return T(CStringW(buf));
    }
    int Row(const std::string& text) {
        for (int i = 0; i < m_list.GetItemCount(); ++i)
            if (Text(i) == text)
                return i;
        return -1;
    }
    void Focus(int row) {
        m_list.SetItemState(row, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    }
    bool StoreHas(const char16_t* name) {
        KrFolderCoords fc;
        return NER::KrAccounts().GetNamedBmk(name, fc);
    }

    HWND m_main = nullptr;
    FakeOwner m_owner;
    CConnListCtrl m_list;
    std::vector<std::string> m_boxes;
    int m_answer = IDYES;
};

TEST_F(ConnListTest, FillMakesARowPerBookmarkInItsGroupSortedByName) {
    // The fixture: the named bookmarks, then the server folders by their masked URLs, each group
    // in the order of names without case.
    std::vector<std::string> expected = {"1 backup", "1 Work", "3 krtp://box.korvelan/art",
                                         "3 krtp://box.korvelan/docs"};
    EXPECT_EQ(Join(Dump()), Join(expected));
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(m_list.m_hWnd, GWL_STYLE)) & 0xFFFFu, 0x0459u);
    EXPECT_EQ(m_list.GetExtendedListViewStyle() & 0x14021u, 0x14021u);
    EXPECT_EQ(m_list.GetDlgCtrlID(), CConnListCtrl::kIdList);
    EXPECT_TRUE(m_list.SendMessage(LVM_ISGROUPVIEWENABLED, 0, 0));
    EXPECT_EQ(m_list.FindBookmarkItem(u"WORK"), Row("Work"));
    EXPECT_EQ(m_list.FindBookmarkItem(u"krtp://box.korvelan/art"), -1); // a server folder is not named
    KrListBookmark bmk;
    ASSERT_TRUE(m_list.FindBookmark(Row("krtp://box.korvelan/docs"), bmk));
    EXPECT_EQ(bmk.m_nKind, 3);
    EXPECT_EQ(T(bmk.m_Bmk.m_sAcctUrl), "krtp://box.korvelan/docs");
    // Rows under their group headers: the first row of each group sits one line below a header.
    RECT first{LVIR_BOUNDS, 0, 0, 0}, server{LVIR_BOUNDS, 0, 0, 0};
    m_list.GetItemRect(Row("backup"), &first, LVIR_BOUNDS);
    m_list.GetItemRect(Row("krtp://box.korvelan/art"), &server, LVIR_BOUNDS);
    const int h = first.bottom - first.top;
    EXPECT_EQ(server.top - first.top, 3 * h); // backup, Work, the "Korvelan" header
}

TEST_F(ConnListTest, ConnectAndSaveArePostedToTheMainWindowWithTheFocusedRow) {
    Focus(1);
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdConnect, 0);
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdSave, 0);
    Pump();
    EXPECT_EQ(Join(posted()), Join({"connect 1 0", "command 57603 row 1 lp 2147483648"}));
}

TEST_F(ConnListTest, TheMenuDisablesRenameForAServerFolderAndMovesToTheFocusedRowForTheMenuKey) {
    struct Case {
        const char* row;
        bool inside;
        bool renameEnabled;
    };
    const Case cases[] = {{"Work", true, true}, {"krtp://box.korvelan/docs", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const int row = Row(c.row);
        Focus(row);
        RECT window;
        m_list.GetWindowRect(&window);
        POINT pt = c.inside ? POINT{window.left + 5, window.top + 5} : POINT{-1, -1};
        HMENU menu = m_list.MakeContextMenu(pt);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(GetMenuItemCount(menu), 6);
        const UINT ids[] = {33818, 33824, 33823, 33834, 33816, 33815};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(GetMenuItemID(menu, i), ids[i]);
        EXPECT_EQ((GetMenuState(menu, 33816, MF_BYCOMMAND) & MF_DISABLED) == 0, c.renameEnabled);
        if (!c.inside) {
            RECT r;
            m_list.GetItemRect(row, &r, LVIR_BOUNDS);
            const int half = (r.bottom - r.top) / 2;
            EXPECT_EQ(pt.x, window.left + r.left + half);
            EXPECT_EQ(pt.y, window.top + r.top + half);
        } else {
            EXPECT_EQ(pt.x, window.left + 5);
        }
        DestroyMenu(menu);
    }
    m_list.SetItemState(m_list.GetNextItem(-1, LVNI_FOCUSED), 0, LVIS_FOCUSED | LVIS_SELECTED);
    ASSERT_EQ(m_list.GetNextItem(-1, LVNI_FOCUSED), -1);
    POINT pt{0, 0};
    EXPECT_EQ(m_list.MakeContextMenu(pt), nullptr); // no focused row: no menu
}

TEST_F(ConnListTest, DeleteAsksAndRemovesOnlyAfterYes) {
    Focus(Row("Work"));
    m_answer = IDNO;
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdDelete, 0);
    EXPECT_TRUE(StoreHas(u"Work"));
    EXPECT_NE(Row("Work"), -1);
    m_answer = IDYES;
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdDelete, 0);
    EXPECT_FALSE(StoreHas(u"Work"));
    EXPECT_EQ(Row("Work"), -1);
    const std::string ask = "292|Do you really want to delete Folder Bookmark\nWork?";
    EXPECT_EQ(Join(m_boxes), Join({ask, ask}));
    EXPECT_EQ(Join(Dump()), Join({"1 backup", "3 krtp://box.korvelan/art", "3 krtp://box.korvelan/docs"}));
}

TEST_F(ConnListTest, AServerFolderThatJobsUseIsNotDeleted) {
    m_owner.jobs = {u"Nightly", u"Photos"};
    Focus(Row("krtp://box.korvelan/docs"));
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdDelete, 0);
    EXPECT_EQ(Join(m_boxes),
              Join({"0|This Folder Bookmark is used by Jobs: Nightly\nPhotos\nDelete these Jobs or "
                    "change URLs that they refer to."}));
    EXPECT_NE(Row("krtp://box.korvelan/docs"), -1);
    m_owner.jobs.clear();
    m_boxes.clear();
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdDelete, 0);
    EXPECT_EQ(Join(m_boxes),
              Join({"292|Do you really want to delete Folder Bookmark\nkrtp://box.korvelan/docs?"}));
    EXPECT_EQ(Row("krtp://box.korvelan/docs"), -1);
    bool found = false;
    for (const KrListBookmark& b : KrListBookmarks())
        found = found || T(b.m_Bmk.m_sAcctUrl) == "krtp://box.korvelan/docs";
    EXPECT_FALSE(found);
}

TEST_F(ConnListTest, RenameStoresTheTrimmedNameAndRefusesAnotherBookmarksName) {
    struct Case {
        const char16_t* entered;
        INT_PTR answer;
        std::vector<std::string> rows; // group 1
        std::vector<std::string> boxes;
        bool renamed;
    };
    // The cases that change nothing come first; the last renames.
    const Case cases[] = {
        {u"Other", IDCANCEL, {"1 backup", "1 Work"}, {}, false},
        {u"BACKUP", IDOK, {"1 backup", "1 Work"}, {"16|A Bookmark with this name exists already"}, false},
        {u"  New Name  ", IDOK, {"1 backup", "1 New Name"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(T(CStringW(c.entered)));
        m_boxes.clear();
        Focus(Row("Work"));
        std::string title;
        m_list.m_runNameDialog = [&](NER::CEnterNameDlg& dlg) {
            title = T(dlg.m_sTitle) + "|" + T(dlg.m_sName);
            dlg.m_sName = c.entered;
            return c.answer;
        };
        m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdRename, 0);
        EXPECT_EQ(title, "Enter Bookmark Name|Work");
        std::vector<std::string> rows;
        for (const std::string& line : Dump())
            if (line[0] == '1')
                rows.push_back(line);
        EXPECT_EQ(Join(rows), Join(c.rows));
        EXPECT_EQ(Join(m_boxes), Join(c.boxes));
        EXPECT_EQ(StoreHas(u"Work"), !c.renamed);
        EXPECT_EQ(StoreHas(u"New Name"), c.renamed);
    }
}

TEST_F(ConnListTest, OpenInNewWindowPassesTheConnectionInTheEnvironmentOnly) {
    krguitest::CRecordingStarter starter;
    Focus(Row("Work"));
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdOpenInNewWindow, 0);
    ASSERT_EQ(starter.m_starts.size(), 1u);
    const auto [argv, env] = starter.m_starts[0];
    ASSERT_EQ(argv.size(), 1u); // the program alone: a command line is readable by every user
    EXPECT_NE(argv[0].find('/'), std::string::npos);
    ASSERT_EQ(env.size(), 1u);
    ASSERT_EQ(env[0].rfind("KR_CONN=", 0), 0u);
    KrConnOptsList conn;
    ASSERT_TRUE(KrConnOptsListFromText(CStringA(env[0].substr(8).c_str()), conn));
    EXPECT_EQ(T(conn.m_Conn.m_sUrl), "ftp://h/d");
    EXPECT_EQ(conn.m_lstItems.GetCount(), 0u);

    starter.m_sFailure = "No such file";
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdOpenInNewWindow, 0);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].rfind("16|Error launching another instance of '", 0), 0u);
    EXPECT_NE(m_boxes[0].find("':\nNo such file"), std::string::npos);
}

TEST_F(ConnListTest, DesktopConnectShowsTheFramesErrorAndWithoutAFrameChangesNothing) {
    Focus(2);
    m_list.SendMessage(WM_COMMAND, CConnListCtrl::kIdDesktopConnect, 0);
    EXPECT_EQ(m_owner.desktops, std::vector<int>{2});
    EXPECT_EQ(Join(m_boxes), Join({"16|Remote desktop refused"}));

    CConnListCtrl alone;
    ASSERT_NE(alone.Create(m_main, m_main), nullptr);
    std::vector<std::string> boxes;
    alone.m_messageBox = [&](HWND, const CStringW& text, UINT type) {
        boxes.push_back(std::to_string(type) + "|" + T(text));
        return IDYES;
    };
    alone.Fill();
    alone.SetItemState(alone.FindBookmarkItem(u"Work"), LVIS_FOCUSED, LVIS_FOCUSED);
    alone.SendMessage(WM_COMMAND, CConnListCtrl::kIdDesktopConnect, 0);
    alone.SendMessage(WM_COMMAND, CConnListCtrl::kIdDelete, 0);
    EXPECT_EQ(Join(boxes),
              Join({"16|Remote desktop: not in this build", "292|Do you really want to delete Folder "
                                                            "Bookmark\nWork?"}));
    alone.DestroyWindow();
}

TEST_F(ConnListTest, ARowShowsAUrlOnlyMasked) {
    KrListBookmark bmk;
    bmk.m_Bmk.m_Eff_Conn.m_sUrl = u"ftp://u:hunter2@h/d";
    bmk.m_Bmk.m_sAcctUrl = u"ftp://h/d";
    const int row = Row("Work");
    ASSERT_TRUE(m_list.UpdateBookmark(row, bmk)); // no name: the row shows the URL
    EXPECT_EQ(Text(row).find("hunter2"), std::string::npos);
    EXPECT_EQ(Text(row), T(NerMaskUrlPasswords(CStringW(u"ftp://u:hunter2@h/d"))));
    EXPECT_NE(Text(row).find("ftp://u:"), std::string::npos);
}

// With the program's file-system image lists installed (as a window program does at its start),
// the list draws from their small list and every row carries its location's icon.
class ConnListIcons : public ConnListTest {
protected:
    void SetUp() override {
        m_icons = std::make_unique<NerResMgr>(CStringW(CStringA(KR_SOURCE_ROOT "/ner-lib/krfilesys-gui")),
                                              CStringW());
        KrInstallFsImageLists(m_icons.get());
        ConnListTest::SetUp();
    }
    void TearDown() override {
        ConnListTest::TearDown();
        KrInstallFsImageLists(nullptr);
        m_icons.reset();
    }
    std::unique_ptr<NerResMgr> m_icons;
};

TEST_F(ConnListIcons, EachRowCarriesTheIconOfItsLocationFromTheInstalledLists) {
    ASSERT_NE(KrFsSmallImageList(), nullptr);
    EXPECT_EQ(m_list.GetImageList(LVSIL_SMALL), KrFsSmallImageList());
    ASSERT_GT(m_list.GetItemCount(), 0);
    for (int i = 0; i < m_list.GetItemCount(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = i;
        ASSERT_TRUE(m_list.SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        EXPECT_GE(item.iImage, 0) << Text(i);
    }
}

} // namespace
