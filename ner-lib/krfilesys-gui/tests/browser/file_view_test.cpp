// The file view base on the headless backend: the location cleaned and the tree made at
// WM_INITDIALOG, the routing of messages, commands and tree notifications, the info pane's kinds
// with their log lines, the selection summary with the sync plan, status items, the busy count
// over two listings of one slow file system, results after a stop, a stop during a connect,
// progress texts and the multiple-folder mode switched on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-file-view-texts.h"
#include "krfilesys-gui/tests/browser/file_view_support.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/system/ner-log.h"
#include "portable/tests/support/main_log_file.h"

namespace browsertest {
namespace {

using NER::FT_ITEMFLAGS;

constexpr const char* kPassword = "hunter2";

// The main log in a file of the test's own, with a count of the lines' pieces.
class LogCatcher : public testutil::MainLogFile {
public:
    int Count(const std::string& needle) { return static_cast<int>(testutil::CountOf(Text(), needle)); }
};

// The tree's click on an item as the tree-list control reports it to the view.
void SendItemClick(CTestFileView& v, HWND hView, HTREEITEM ht) {
    NMLISTVIEW nm{};
    nm.hdr.hwndFrom = v.m_tree.m_hWnd;
    nm.hdr.idFrom = NER::kFileTreeCtlId;
    nm.hdr.code = static_cast<UINT>(NER::kKrTreeItemClickCode);
    nm.lParam = reinterpret_cast<LPARAM>(ht);
    SendMessageW(hView, WM_NOTIFY, NER::kFileTreeCtlId, reinterpret_cast<LPARAM>(&nm));
}

// A view whose layout has no info pane.
class CViewWithoutInfo : public CTestFileView {
public:
    void BuildLayout() override {
        ++layouts;
        m_pConnPane = new CTestConnPane(m_hWnd, &m_CurConn.m_Eff_Conn);
        auto* root = new CNerUITablePane();
        root->GetTableBuilder()
            .AddRow(m_pConnPane)
            .FillWidth()
            .AddRow(new CNerUINativeHost(m_tree.m_hWnd))
            .Done();
        GetRootPane()->AddPage(root);
    }
};

class FileView : public FileViewTest {
public:
    HWND TreeWnd() { return m_view->m_tree.GetTreeCtrl(); }

    // A connected scripted location as a server item with its record, the way a root connect
    // leaves it.
    HTREEITEM AddConnectedServer(NER::KrFileSys* pFs, const CStringW& sUrl = u"scripted://store") {
        NER::KrConnectInfo conn;
        conn.m_sUrl = sUrl;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(pFs->Connect(conn, nullptr, eErr, sErr)) << S(sErr);
        NerFileInfo info;
        info.m_sName = sUrl;
        info.SetIsFolder();
        const int kind = NER::KrFindFileSysIndexByUrl(sUrl);
        HTREEITEM ht = m_view->m_tree.InsertServerItem(info, CStringW(), kind, false, false);
        EXPECT_NE(nullptr, ht);
        ServerItemInfo record(conn);
        record.m_fs = pFs;
        m_view->m_ServerItems.SetAt(ht, record);
        // Its root listed already: expanding a folder below it lists that folder alone.
        m_view->m_tree.SetListed(ht, true);
        return ht;
    }
    HTREEITEM AddFolder(HTREEITEM parent, const char16_t* name) {
        NerFileInfo info;
        info.m_sName = name;
        info.SetIsFolder();
        FT_ITEMFLAGS none{};
        return m_view->m_tree.InsertFileItem(info, CStringW(), CStringW(), none, parent, true, false);
    }
    // Expands an item as a click on its button would: the tree asks the view first.
    void Expand(HTREEITEM ht) {
        SendMessageW(TreeWnd(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(ht));
    }
    std::vector<std::string> Children(HTREEITEM parent) {
        std::vector<std::string> out;
        HWND tree = TreeWnd();
        for (auto ht = reinterpret_cast<HTREEITEM>(
                 SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
             ht != nullptr; ht = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                                                          reinterpret_cast<LPARAM>(ht)))) {
            CStringW name;
            m_view->m_tree.GetItemName(ht, name);
            out.push_back(S(name));
        }
        return out;
    }
    uint64_t Flags(HTREEITEM ht) {
        FT_ITEMFLAGS f{};
        m_view->m_tree.GetItemFlags(ht, f);
        return f.n;
    }
    HTREEITEM FirstChild(HTREEITEM parent) {
        return reinterpret_cast<HTREEITEM>(
            SendMessageW(TreeWnd(), TVM_GETNEXTITEM, parent == TVI_ROOT ? TVGN_ROOT : TVGN_CHILD,
                         parent == TVI_ROOT ? 0 : reinterpret_cast<LPARAM>(parent)));
    }
};

// --- WM_INITDIALOG ---------------------------------------------------------------------------------

struct LocationCase {
    const char* name;
    const char16_t* typed;
    const char* kept;
};
void PrintTo(const LocationCase& c, std::ostream* os) {
    *os << c.name;
}

class FileViewLocation : public FileView, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(FileViewLocation, IsCleanedAtInit) {
    const LocationCase& c = GetParam();
    Open(c.typed);
    EXPECT_EQ(S(m_view->m_CurConn.m_Eff_Conn.m_sUrl), c.kept);
    // The pane shows the cleaned location (UpdateConnPane from the location).
    EXPECT_EQ(1, m_view->Pane()->loads);
    EXPECT_EQ(S(NER::KrUrlToLocalPath(W(c.kept))), S(m_view->Pane()->m_pAddressEdit->GetEditText()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileViewLocation,
    ::testing::Values(LocationCase{"LocalPath", u"/tmp/kr-view/", "file:///tmp/kr-view"},
                      LocationCase{"LocalRoot", u"file:///", "file:///"},
                      LocationCase{"Scripted", u"scripted://store/a/b/", "scripted://store/a/b"},
                      LocationCase{"BareScheme", u"scripted://", "scripted://"},
                      LocationCase{"NoKindAcceptsIt", u"nosuchkind://host/a", ""},
                      LocationCase{"Empty", u"", ""}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

TEST_F(FileView, InitMakesTheTreeWithItsStylesAndColumns) {
    Open(u"scripted://store");
    HWND tree = m_view->m_tree.m_hWnd;
    ASSERT_TRUE(IsWindow(tree));
    EXPECT_EQ(NER::kFileTreeCtlId, GetDlgCtrlID(tree));
    char16_t text[64] = {};
    GetWindowTextW(tree, text, 64);
    EXPECT_EQ("FileTree", S(text));
    const DWORD style = static_cast<DWORD>(GetWindowLongW(tree, GWL_STYLE));
    // The fixed styles, and lines because the layer is never themed.
    EXPECT_EQ(0x50011025u, style & 0x50011025u);
    EXPECT_TRUE(style & TVS_HASLINES);
    EXPECT_FALSE(style & TVS_CHECKBOXES);
    EXPECT_FALSE(GetWindowLongW(tree, GWL_EXSTYLE) & WS_EX_STATICEDGE);
    // Name, size and status columns in the header.
    EXPECT_EQ(3, static_cast<int>(SendMessageW(m_view->m_tree.GetHeaderCtrl(), HDM_GETITEMCOUNT, 0, 0)));
    EXPECT_EQ(1, m_view->layouts);
    EXPECT_TRUE(m_view->m_tree.m_bMultiMark);
    EXPECT_TRUE(FileViewReports().empty()) << FileViewReports().front();
}

TEST_F(FileView, InitInMultipleSelectionGivesCheckBoxes) {
    m_view->m_bMultiSelect = true;
    Open(u"scripted://store");
    const DWORD style = static_cast<DWORD>(GetWindowLongW(m_view->m_tree.m_hWnd, GWL_STYLE));
    EXPECT_TRUE(style & TVS_CHECKBOXES);
    EXPECT_FALSE(m_view->m_tree.m_bMultiMark);
    EXPECT_NE(0, SendMessageW(TreeWnd(), TVM_GETIMAGELIST, TVSIL_STATE, 0));
}

// --- routing ---------------------------------------------------------------------------------------------

struct RouteCase {
    const char* name;
    // Arranges the view, posts what is routed and checks the effect (the view is open).
    std::function<void(FileView&, CTestFileView&, HWND)> arrange;
    std::function<void(CTestFileView&, HWND)> post;
    std::function<void(FileView&, CTestFileView&, LogCatcher&)> check;
};
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class FileViewRouting : public FileView, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(FileViewRouting, ReachesItsHandler) {
    const RouteCase& c = GetParam();
    LogCatcher log;
    Open(u"scripted://store");
    c.arrange(*this, *m_view, m_hWnd);
    Pump();
    c.post(*m_view, m_hWnd);
    Pump();
    c.check(*this, *m_view, log);
}

auto NoArrange = [](FileView&, CTestFileView&, HWND) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, FileViewRouting,
    ::testing::Values(
        RouteCase{"StopCommandEmptiesTreeAndInfo",
                  [](FileView& t, CTestFileView& v, HWND) {
                      v.AddStatusItem(TVI_ROOT, u"Connecting...");
                      v.ShowWarning(u"old news");
                  },
                  [](CTestFileView&, HWND h) { PostMessageW(h, WM_COMMAND, NER::kKrCmdStop, 0); },
                  [](FileView& t, CTestFileView& v, LogCatcher&) {
                      EXPECT_EQ(nullptr, t.FirstChild(TVI_ROOT));
                      EXPECT_FALSE(v.InfoShown());
                      EXPECT_EQ("", v.InfoText());
                      EXPECT_FALSE(v.m_bBusy);
                  }},
        RouteCase{"ProgressTextGoesToThePaneMasked", NoArrange,
                  [](CTestFileView&, HWND h) {
                      PostMessageW(
                          h, NER::kKrMsgProgressText, 0,
                          reinterpret_cast<LPARAM>(new CStringW(u"Copying scripted://bob:hunter2@store/a")));
                  },
                  [](FileView&, CTestFileView& v, LogCatcher&) {
                      ASSERT_EQ(1u, v.Pane()->progress.size());
                      EXPECT_EQ(std::string::npos, v.Pane()->progress[0].find(kPassword));
                      EXPECT_NE(std::string::npos, v.Pane()->progress[0].find("Copying scripted://bob"));
                  }},
        RouteCase{"NullProgressTextIsIgnored", NoArrange,
                  [](CTestFileView&, HWND h) { PostMessageW(h, NER::kKrMsgProgressText, 0, 0); },
                  [](FileView&, CTestFileView& v, LogCatcher&) { EXPECT_TRUE(v.Pane()->progress.empty()); }},
        RouteCase{"StaleDisconnectResultIsIgnored", NoArrange,
                  [](CTestFileView&, HWND h) {
                      static CQueuedTask stale; // in no queue's finished list
                      PostMessageW(h, NER::kKrMsgFileSystemsClosed, 1, reinterpret_cast<LPARAM>(&stale));
                  },
                  [](FileView&, CTestFileView& v, LogCatcher&) {
                      EXPECT_FALSE(v.m_bBusy);
                      EXPECT_TRUE(v.busyCalls.empty());
                  }},
        RouteCase{
            "RenameWhileIdleIsNotRefused", NoArrange,
            [](CTestFileView&, HWND h) { PostMessageW(h, WM_COMMAND, NER::kKrCmdRename, 0); },
            [](FileView&, CTestFileView&, LogCatcher& log) { EXPECT_EQ(0, log.Count("Rename refused")); }},
        RouteCase{"ClickNotificationChoosesTheItem",
                  [](FileView& t, CTestFileView&, HWND) { t.AddConnectedServer(new ScriptedFileSys()); },
                  [](CTestFileView& v, HWND h) {
                      HTREEITEM ht = reinterpret_cast<HTREEITEM>(
                          SendMessageW(v.m_tree.GetTreeCtrl(), TVM_GETNEXTITEM, TVGN_ROOT, 0));
                      SendItemClick(v, h, ht);
                  },
                  [](FileView& t, CTestFileView& v, LogCatcher&) {
                      EXPECT_EQ(t.FirstChild(TVI_ROOT), v.m_htCurrent);
                      EXPECT_EQ("scripted://store", S(v.m_CurConn.m_Eff_Conn.m_sUrl));
                  }},
        RouteCase{"ExpandingNotificationListsTheFolder",
                  [](FileView& t, CTestFileView&, HWND) {
                      ScriptedStoreRef()->Folder(u"", {u"a"});
                      ScriptedStoreRef()->Folder(u"/a", {u"x", u"f.txt"});
                      ScriptedStoreRef()->Folder(u"/a/x", {});
                      SlowWatchRef()->GateFor(u"/a");
                      HTREEITEM server = t.AddConnectedServer(new SlowFileSys());
                      t.AddFolder(server, u"a");
                  },
                  [](CTestFileView& v, HWND) {
                      HWND tree = v.m_tree.GetTreeCtrl();
                      auto server =
                          reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
                      auto a = reinterpret_cast<HTREEITEM>(
                          SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(server)));
                      SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
                  },
                  [](FileView& t, CTestFileView& v, LogCatcher&) {
                      HTREEITEM a = t.FirstChild(t.FirstChild(TVI_ROOT));
                      // The listing's status line stands under the folder until its result.
                      EXPECT_EQ(std::vector<std::string>{"Expanding..."}, t.Children(a));
                      EXPECT_TRUE(v.IsBusy());
                      SlowWatchRef()->GateFor(u"/a")->Open();
                      ASSERT_TRUE(PumpUntil([&] { return !v.IsBusy(); }));
                      EXPECT_EQ(std::vector<std::string>{"x"}, t.Children(a));
                  }},
        RouteCase{"UnknownCommandChangesNothing",
                  [](FileView&, CTestFileView& v, HWND) { v.AddStatusItem(TVI_ROOT, u"Listing..."); },
                  [](CTestFileView&, HWND h) { PostMessageW(h, WM_COMMAND, 40000, 0); },
                  [](FileView& t, CTestFileView&, LogCatcher&) {
                      EXPECT_EQ(std::vector<std::string>{"Listing..."}, t.Tree());
                  }}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// --- the info pane ----------------------------------------------------------------------------------------

struct InfoCase {
    const char* name;
    std::function<void(CFileViewBase&)> act;
    bool shown;
    const char* text;    // what the pane shows
    const char* logLine; // the line written, empty for none
};
void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class FileViewInfo : public FileView, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(FileViewInfo, ShowsAndLogs) {
    const InfoCase& c = GetParam();
    LogCatcher log;
    Open();
    m_view->ShowWarning(u"earlier");
    c.act(*m_view);
    EXPECT_EQ(c.shown, m_view->InfoShown());
    EXPECT_EQ(c.text, m_view->InfoText());
    const std::string all = log.Text();
    if (*c.logLine != '\0')
        EXPECT_NE(std::string::npos, all.find(c.logLine)) << all;
    EXPECT_EQ(std::string::npos, all.find(kPassword)) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileViewInfo,
    ::testing::Values(
        InfoCase{
            "Warning",
            [](CFileViewBase& v) { v.ShowWarning(u"Cannot get Server List scripted://bob:hunter2@s: gone"); },
            true, "Cannot get Server List scripted://bob:***@s: gone",
            "CFileViewBase: show Warning: Cannot get Server List scripted://bob:***@s: gone"},
        InfoCase{
            "Error",
            [](CFileViewBase& v) { v.ShowError(u"Cannot connect to scripted://bob:hunter2@s: refused"); },
            true, "Cannot connect to scripted://bob:***@s: refused",
            "CFileViewBase: show ERROR: Cannot connect to scripted://bob:***@s: refused"},
        InfoCase{"Hide", [](CFileViewBase& v) { v.HideInfo(); }, false, "", ""},
        InfoCase{"CloseClicked", [](CFileViewBase& v) { EXPECT_TRUE(v.OnInfoCloseClicked()); }, false, "",
                 ""}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

TEST_F(FileView, WithoutAnInfoPaneAWarningIsOnlyLogged) {
    m_view->Release();
    m_view = new CViewWithoutInfo();
    m_view->AddRef();
    LogCatcher log;
    Open();
    m_view->ShowWarning(u"No Computers are registered for this User.");
    EXPECT_FALSE(m_view->OnInfoCloseClicked());
    EXPECT_EQ("(no pane)", m_view->InfoText());
    EXPECT_EQ(1, log.Count("CFileViewBase: show Warning: No Computers are registered for this User."));
}

TEST_F(FileView, TheInfoPaneIsHiddenAtStartAndShowsItsMark) {
    Open();
    ASSERT_TRUE(m_view->m_pInfoPane);
    EXPECT_FALSE(m_view->InfoShown());
    EXPECT_EQ(NER::kKrInfoTextId, m_view->m_pInfoText->GetID());
    ASSERT_NE(nullptr, m_view->m_pInfoIco->GetImage());
    m_view->ShowError(u"x");
    EXPECT_EQ(16, m_view->m_pInfoIco->GetProperty(NerUIProp::MinWidth).GetInt());
    EXPECT_EQ(16, m_view->m_pInfoIco->GetProperty(NerUIProp::PreferredHeight).GetInt());
}

// --- the selection summary --------------------------------------------------------------------------------

struct PlanCase {
    const char* name;
    std::vector<const char16_t*> included; // folders below /top checked
    std::vector<const char16_t*> excluded; // folders below /top excluded
    bool treeChanged;
    const char* expected;
};
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class FileViewPlan : public FileView, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(FileViewPlan, ShowsThreeLinesOfEachList) {
    const PlanCase& c = GetParam();
    LogCatcher log;
    Open(u"scripted://store");
    m_view->SetMultiSelect(true);
    m_view->m_sOtherSideUrl = u"file:///other";
    HTREEITEM server = AddConnectedServer(new ScriptedFileSys());
    HTREEITEM top = AddFolder(server, u"top");
    HTREEITEM first = nullptr;
    for (const char16_t* name : c.included) {
        HTREEITEM ht = AddFolder(top, name);
        ASSERT_TRUE(m_view->m_tree.SetCheckState(ht, NER::FTS_SELECTED));
        if (first == nullptr)
            first = ht;
    }
    for (const char16_t* name : c.excluded)
        ASSERT_TRUE(m_view->m_tree.SetCheckState(AddFolder(top, name), NER::FTS_EXCLUDED));
    m_view->m_tree.GetTreeCtrl().SelectItem(first != nullptr ? first : top);
    m_view->m_bTreeChanged = c.treeChanged;
    m_view->ShowSelectionInfo(false);
    EXPECT_TRUE(m_view->InfoShown());
    EXPECT_EQ(c.expected, m_view->InfoText());
    EXPECT_EQ(1, log.Count("CFileViewBase: show Warning: "));
}

#define KR_PLAN "Select Multiple Folders by checking them below. Sync plan:"
#define KR_LINE(n) "\nscripted://store/top/" n " <-> file:///other/" n
#define KR_EXCL(n) "\nExclude scripted://store/top/" n

INSTANTIATE_TEST_SUITE_P(
    Cases, FileViewPlan,
    ::testing::Values(
        PlanCase{"OneIncluded", {u"a"}, {}, false, KR_PLAN "\nscripted://store/top/a <-> file:///other"},
        PlanCase{"ThreeIncludedNoTail",
                 {u"a", u"b", u"c"},
                 {},
                 false,
                 KR_PLAN KR_LINE("a") KR_LINE("b") KR_LINE("c")},
        PlanCase{"FourIncludedCutShort",
                 {u"a", u"b", u"c", u"d"},
                 {},
                 false,
                 KR_PLAN KR_LINE("a") KR_LINE("b") KR_LINE("c") "\n... (and so on) ..."},
        PlanCase{"IncludedAndFourExcluded",
                 {u"a", u"b"},
                 {u"w", u"x", u"y", u"z"},
                 false,
                 KR_PLAN KR_LINE("a") KR_LINE("b") KR_EXCL("w") KR_EXCL("x")
                     KR_EXCL("y") "\n... (and so on) ..."},
        PlanCase{"TreeChangedNoteFirst",
                 {u"a", u"b"},
                 {u"x"},
                 true,
                 "Some filter items were not listed, you should check SHOW FILES AND LINKS box.\n" KR_PLAN
                     KR_LINE("a") KR_LINE("b") KR_EXCL("x")}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST_F(FileView, SelectionSummaryWithoutAPlan) {
    Open(u"scripted://store/a");
    // The other side's plan with the typed location for "%RR%".
    m_view->m_sOtherSidePlan = u"[%RR%] <-> other";
    m_view->ShowSelectionInfo(false);
    EXPECT_EQ("Selecting Multiple Folders: Select folder to which folders from the other side will sync: "
              "[scripted://store/a] <-> other",
              m_view->InfoText());
    // Asked for several folders: a changed parent is said, an unchanged one hides the pane.
    m_view->m_sOtherSidePlan.Empty();
    m_view->m_bMultiSelRequested = true;
    m_view->ShowSelectionInfo(false);
    EXPECT_FALSE(m_view->InfoShown());
    m_view->Pane()->SetTypedUrl(u"scripted://store/b");
    m_view->ShowSelectionInfo(false);
    EXPECT_TRUE(m_view->InfoShown());
    EXPECT_EQ("Sync folder of the job (common parent of all selected items) has changed, so all job filters "
              "will be re-built.",
              m_view->InfoText());
    // Quiet: the controls only.
    const int updates = m_view->controlUpdates;
    m_view->HideInfo();
    m_view->ShowSelectionInfo(true);
    EXPECT_EQ(updates + 1, m_view->controlUpdates);
    EXPECT_FALSE(m_view->InfoShown());
}

TEST_F(FileView, SelectionSummaryTakesTheTypedUserId) {
    Open(u"scripted://store");
    m_view->Pane()->m_pUserIdEdit->SetEditText(u"alice");
    m_view->ShowSelectionInfo(false);
    EXPECT_EQ("alice", S(m_view->m_CurConn.m_Eff_Conn.m_sUserID));
}

// --- items by URL -----------------------------------------------------------------------------------------

TEST_F(FileView, FindTreeItemByUrlWalksBelowItsServer) {
    Open(u"scripted://store");
    HTREEITEM server = AddConnectedServer(new ScriptedFileSys());
    HTREEITEM top = AddFolder(server, u"top");
    HTREEITEM a = AddFolder(top, u"a");
    const struct {
        const char16_t* url;
        HTREEITEM expected;
    } cases[] = {
        {u"scripted://store/top/a", a},
        {u"scripted://store/top", top},
        {u"scripted://store/top/missing", nullptr},
        {u"scripted://elsewhere/top/a", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, m_view->FindTreeItemByUrl(c.url)) << S(c.url);
    EXPECT_TRUE(FileViewReports().empty()) << FileViewReports().front();
}

// --- status items ---------------------------------------------------------------------------------------

TEST_F(FileView, StatusItemsStandUnderTheirParent) {
    Open(u"scripted://store");
    HTREEITEM server = AddConnectedServer(new ScriptedFileSys());
    HTREEITEM top = m_view->AddStatusItem(TVI_ROOT, u"Connecting...");
    HTREEITEM below = m_view->AddStatusItem(server, u"Listing...");
    ASSERT_NE(nullptr, top);
    ASSERT_NE(nullptr, below);
    EXPECT_EQ(0x9000u, Flags(top));
    EXPECT_EQ(0x9000u, Flags(below));
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_IMAGE;
    item.hItem = top;
    SendMessageW(TreeWnd(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(m_view->m_tree.GetStatusIconIndex(), item.iImage);
    EXPECT_TRUE(m_view->m_bBusy);
    EXPECT_EQ((std::vector<std::string>{"scripted://store", "  Listing...", "Connecting..."}), Tree());
    // Removing either ends the busy state shown (no task is out).
    EXPECT_TRUE(m_view->RemoveStatusItem(server));
    EXPECT_FALSE(m_view->m_bBusy);
    EXPECT_EQ((std::vector<std::string>{"scripted://store", "Connecting..."}), Tree());
    // No status line under the server any more: false, yet idle all the same.
    m_view->SetBusy(true);
    EXPECT_FALSE(m_view->RemoveStatusItem(server));
    EXPECT_FALSE(m_view->m_bBusy);
    EXPECT_FALSE(m_view->busyCalls.back());
    EXPECT_TRUE(m_view->RemoveStatusItem(TVI_ROOT));
    EXPECT_EQ(std::vector<std::string>{"scripted://store"}, Tree());
    EXPECT_FALSE(m_view->Pane()->busy.back());
}

TEST_F(FileView, ClearTreeEmptiesTreeAndCurrentItem) {
    Open(u"scripted://store");
    HTREEITEM server = AddConnectedServer(new ScriptedFileSys());
    AddFolder(server, u"a");
    m_view->m_htCurrent = server;
    const int updates = m_view->controlUpdates;
    m_view->ClearTree();
    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(nullptr, m_view->m_htCurrent);
    EXPECT_EQ(updates + 1, m_view->controlUpdates);
    // Before the window exists: only the current item and the controls.
    CTestFileView unopened;
    unopened.m_htCurrent = reinterpret_cast<HTREEITEM>(7);
    unopened.ClearTree();
    EXPECT_EQ(nullptr, unopened.m_htCurrent);
    EXPECT_EQ(1, unopened.controlUpdates);
}

// --- the busy count -------------------------------------------------------------------------------------

// Two listings of one file system are out. Rename and new folder are refused until both ended,
// and a caller that works on the file system on the window thread when the view is not busy
// never meets the queue thread inside it. With the busy state tied to the last status line
// removed, the first result made the view idle while the second listing still ran.
TEST_F(FileView, BusyWhileAnyTaskIsOut) {
    LogCatcher log;
    auto& store = *ScriptedStoreRef();
    store.Folder(u"", {u"a", u"b"});
    store.Folder(u"/a", {u"a1"});
    store.Folder(u"/b", {u"b1"});
    store.Folder(u"/a/a1", {});
    store.Folder(u"/b/b1", {});
    std::shared_ptr<Gate> gateA = SlowWatchRef()->GateFor(u"/a");
    std::shared_ptr<Gate> gateB = SlowWatchRef()->GateFor(u"/b");
    Open(u"scripted://store");
    auto* slow = new SlowFileSys();
    NER::KrFileSysPtr fs(slow);
    HTREEITEM server = AddConnectedServer(slow);
    HTREEITEM a = AddFolder(server, u"a");
    HTREEITEM b = AddFolder(server, u"b");

    int refusedRenames = 0;
    int refusedFolders = 0;
    // One try of each command, and the window thread's own look at the file system when the
    // view says it may.
    auto tryCommands = [&](bool expectRefused) {
        PostCommand(NER::kKrCmdRename);
        PostCommand(NER::kKrCmdNewFolder);
        Pump();
        if (expectRefused) {
            ++refusedRenames;
            ++refusedFolders;
        }
        EXPECT_EQ(refusedRenames, log.Count("CFileViewBase: Rename refused"));
        EXPECT_EQ(refusedFolders, log.Count("CFileViewBase: New Folder refused"));
        EXPECT_EQ(expectRefused, m_view->IsBusy());
        if (!m_view->IsBusy()) {
            NerFileInfo info;
            DWORD eErr = 0;
            CStringW sErr;
            EXPECT_TRUE(fs->GetInfo(u"/a", info, eErr, sErr)) << S(sErr);
        }
    };

    Expand(a);
    Expand(b);
    ASSERT_TRUE(WaitUntil([] { return SlowWatchRef()->waiting == 1; }));
    EXPECT_TRUE(m_view->m_bBusy);
    tryCommands(true);

    // The first listing ends; the second then runs and waits at its own gate.
    gateA->Open();
    ASSERT_TRUE(PumpUntil([&] { return Children(a) == std::vector<std::string>{"a1"}; }));
    ASSERT_TRUE(WaitUntil([] { return SlowWatchRef()->waiting == 1; }));
    EXPECT_EQ(std::vector<std::string>{"Expanding..."}, Children(b));
    EXPECT_TRUE(m_view->m_bBusy);
    EXPECT_TRUE(m_view->Pane()->m_bBusy);
    tryCommands(true);

    gateB->Open();
    ASSERT_TRUE(WaitIdle());
    Pump();
    EXPECT_EQ(std::vector<std::string>{"b1"}, Children(b));
    EXPECT_FALSE(m_view->m_bBusy);
    EXPECT_FALSE(m_view->Pane()->m_bBusy);
    tryCommands(false);

    EXPECT_EQ(0, SlowWatchRef()->Overlaps());
    const std::vector<std::string> calls = SlowWatchRef()->Calls();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "ListDir /a"));
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "ListDir /b"));
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "GetInfo /a")) << testing::PrintToString(calls);
}

// --- results after a stop, a stop during a task -------------------------------------------------------

TEST_F(FileView, AResultAfterStopAllTasksIsIgnored) {
    auto& store = *ScriptedStoreRef();
    store.Folder(u"", {u"a"});
    store.Folder(u"/a", {u"a1"});
    Open(u"scripted://store");
    HTREEITEM server = AddConnectedServer(new ScriptedFileSys());
    HTREEITEM a = AddFolder(server, u"a");
    Expand(a);
    ASSERT_TRUE(m_view->IsBusy());
    // The listing ends and posts its result; the view stops before it reads it.
    ASSERT_TRUE(WaitUntil([&] { return m_view->m_TaskQueue.GetFinishedCount() == 1; }));
    m_view->StopAllTasks();
    EXPECT_FALSE(m_view->IsBusy());
    EXPECT_EQ(0u, m_view->m_ServerItems.GetCount());
    const size_t busyCalls = m_view->busyCalls.size();
    Pump();
    // Nothing of the listing reached the tree, the busy state stayed as the stop left it.
    EXPECT_EQ(std::vector<std::string>{"Expanding..."}, Children(a));
    EXPECT_FALSE(m_view->m_tree.IsListed(a));
    EXPECT_EQ(busyCalls, m_view->busyCalls.size());
    EXPECT_TRUE(FileViewReports().empty()) << FileViewReports().front();
}

TEST_F(FileView, StopDuringAConnectEndsItAndEmptiesTheView) {
    ScriptedStoreRef()->connectWaitsForStop = true;
    Open(u"scripted://store");
    PostCommand(NER::kKrCmdConnect);
    ASSERT_TRUE(PumpUntil([] { return ScriptedStoreRef()->connectWaiting.load(); }));
    EXPECT_TRUE(m_view->IsBusy());
    EXPECT_EQ(std::vector<std::string>{"Connecting..."}, Tree());
    EXPECT_TRUE(m_view->Pane()->m_bBusy);
    PostCommand(NER::kKrCmdStop);
    Pump();
    EXPECT_FALSE(m_view->IsBusy());
    EXPECT_FALSE(m_view->m_bBusy);
    EXPECT_FALSE(m_view->Pane()->m_bBusy);
    EXPECT_TRUE(Tree().empty());
    EXPECT_FALSE(m_view->InfoShown());
    // The connect's result was dropped with the queue: nothing comes later.
    Advance(1000);
    EXPECT_TRUE(Tree().empty());
    EXPECT_FALSE(m_view->InfoShown());
}

TEST_F(FileView, TakeFinishedTaskRefusesARecordItDoesNotHold) {
    Open();
    CQueuedTask stray;
    CQueuedTask* pOut = reinterpret_cast<CQueuedTask*>(1);
    EXPECT_FALSE(m_view->TakeFinishedTask(1, reinterpret_cast<LPARAM>(&stray), pOut));
    EXPECT_EQ(nullptr, pOut);
}

// --- multiple-folder mode ---------------------------------------------------------------------------------

TEST_F(FileView, MultipleSelectionSwitchedOnAndOff) {
    Open(u"scripted://store");
    auto& tree = m_view->m_tree;
    auto treeStyle = [&] { return static_cast<DWORD>(GetWindowLongW(TreeWnd(), GWL_STYLE)); };
    auto stateImages = [&] { return SendMessageW(TreeWnd(), TVM_GETIMAGELIST, TVSIL_STATE, 0); };
    EXPECT_FALSE(treeStyle() & TVS_CHECKBOXES);

    m_view->SetMultiSelect(true);
    EXPECT_TRUE(m_view->m_bMultiSelect);
    EXPECT_TRUE(treeStyle() & TVS_CHECKBOXES);
    EXPECT_NE(0, stateImages());
    EXPECT_FALSE(tree.m_bMultiMark);

    // The same mode again keeps the lists as they are.
    tree.m_sCommonRoot = u"/top";
    tree.m_lstIncludedPaths.AddTail(u"/a");
    tree.m_lstExcludedPaths.AddTail(u"/x");
    m_view->SetMultiSelect(true);
    EXPECT_EQ(1u, tree.m_lstIncludedPaths.GetCount());
    EXPECT_EQ(1u, tree.m_lstExcludedPaths.GetCount());
    EXPECT_EQ("/top", S(tree.m_sCommonRoot));

    m_view->SetMultiSelect(false);
    EXPECT_FALSE(m_view->m_bMultiSelect);
    EXPECT_FALSE(treeStyle() & TVS_CHECKBOXES);
    EXPECT_EQ(0, stateImages());
    EXPECT_TRUE(tree.m_sCommonRoot.IsEmpty());
    EXPECT_EQ(0u, tree.m_lstIncludedPaths.GetCount());
    EXPECT_EQ(0u, tree.m_lstExcludedPaths.GetCount());
    EXPECT_EQ(0u, tree.m_lstChecked.GetCount());
}

// A click on a command item of the tree runs the view's command; code 1 connects the current
// location again, every other code is the derived window's.
struct CommandItemCase {
    const char* name;
    int code;
    bool connects;
};
void PrintTo(const CommandItemCase& c, std::ostream* os) {
    *os << c.name;
}

class FileViewCommandItem : public FileView, public ::testing::WithParamInterface<CommandItemCase> {};

TEST_P(FileViewCommandItem, ClickRunsTheCommand) {
    const CommandItemCase& c = GetParam();
    ScriptedStoreRef()->Folder(u"", {});
    Open(u"scripted://store");
    HTREEITEM cmd = m_view->m_tree.InsertCommandItem(TVI_ROOT, c.code, u"Connect again", 0);
    ASSERT_NE(nullptr, cmd);
    SendItemClick(*m_view, m_hWnd, cmd);
    // A command item never becomes the current item.
    EXPECT_EQ(nullptr, m_view->m_htCurrent);
    EXPECT_EQ(c.connects, m_view->IsBusy());
    ASSERT_TRUE(WaitIdle());
    Pump();
    if (c.connects) {
        // The tree was emptied and holds the location connected anew.
        ASSERT_FALSE(Tree().empty());
        EXPECT_EQ("scripted://store", Tree().front());
    } else {
        EXPECT_EQ(std::vector<std::string>{"Connect again"}, Tree());
    }
    EXPECT_EQ("scripted://store", S(m_view->m_CurConn.m_Eff_Conn.m_sUrl));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileViewCommandItem,
                         ::testing::Values(CommandItemCase{"ConnectAgain", 1, true},
                                           CommandItemCase{"DerivedWindowsCode", 2, false}),
                         [](const ::testing::TestParamInfo<CommandItemCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace browsertest
