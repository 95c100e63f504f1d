// The change tree's context menus, headless, over a real analysed job of two local folders: the
// item menu's dump (texts, icons, check marks and enabled items) for a table of rows and
// selections; the right click that shows it at the pointer and hands the choice to the view; the
// right clicks that show nothing; and the tree toolbar's Directions and Filters buttons showing
// the view's direction and filter items.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/sync-tree-view/tree-toolbar.h"
#include "korvelan/tests/support/menu_dump.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "korvelan/tests/sync-tree-view/selector_host.h"
#include "synclib/engine/sync-tree.h"
#include "windows-gui/ui/NerUIClick.h"

namespace korvelantest {
namespace {

using NER::KrSyncTreeNode;

// What a window that owns a popup menu saw of it: the menu's dump as it opened, the popup's
// screen rectangle, the commands it then received. While the menu waits, the step given is run
// once (a click on an item); then the menu is ended, so a test never hangs in it.
struct MenuWatch {
    int m_nShown = 0;
    std::vector<std::string> m_dump;
    HMENU m_hMenu = nullptr;
    RECT m_rcPopup{};
    std::vector<int> m_commands;
    std::function<void(MenuWatch&)> m_step;
    bool m_bStepped = false;

    bool OnMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
        switch (uMsg) {
        case WM_INITMENUPOPUP:
            ++m_nShown;
            m_hMenu = reinterpret_cast<HMENU>(wParam);
            m_dump = DumpMenu(m_hMenu);
            return false;
        case WM_ENTERIDLE:
            if (wParam != MSGF_MENU)
                return false;
            ::GetWindowRect(reinterpret_cast<HWND>(lParam), &m_rcPopup);
            if (m_step && !m_bStepped) {
                m_bStepped = true;
                m_step(*this);
            } else {
                ::EndMenu();
            }
            ::PostMessageW(hWnd, WM_NULL, 0, 0);
            lResult = 0;
            return true;
        case WM_COMMAND:
            m_commands.push_back(LOWORD(wParam));
            return false;
        default:
            return false;
        }
    }
};

// The view with its window's menu messages watched.
class CMenuWatchView : public CSyncTreeDlgV10 {
public:
    using CSyncTreeDlgV10::CSyncTreeDlgV10;
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (dwMsgMapID == 0 && hWnd == m_hWnd && m_watch.OnMessage(hWnd, uMsg, wParam, lParam, lResult))
            return TRUE;
        return CSyncTreeDlgV10::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
    MenuWatch m_watch;
};

// The selector with its window's menu messages watched (the toolbar's menus are its own).
class CMenuWatchSelector : public NER::CSyncTreeDlgSelector {
public:
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (dwMsgMapID == 0 && hWnd == m_hWnd && m_watch.OnMessage(hWnd, uMsg, wParam, lParam, lResult))
            return TRUE;
        return NER::CSyncTreeDlgSelector::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,
                                                               dwMsgMapID);
    }
    MenuWatch m_watch;
};

// The centre of an item of the open menu, clicked.
void ClickMenuItem(NER::gui::CNerHeadlessBackend& backend, HWND hOwner, MenuWatch& w, int nId) {
    for (int i = 0; i < ::GetMenuItemCount(w.m_hMenu); ++i) {
        if (static_cast<int>(::GetMenuItemID(w.m_hMenu, i)) != nId)
            continue;
        RECT r{};
        ASSERT_TRUE(::GetMenuItemRect(hOwner, w.m_hMenu, static_cast<UINT>(i), &r));
        backend.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return;
    }
    ADD_FAILURE() << "no item " << nId << " in the open menu";
    ::EndMenu();
}

// The dump's lines by their command id (separators left out).
std::map<int, std::string> LinesById(const std::vector<std::string>& dump) {
    std::map<int, std::string> lines;
    for (const std::string& line : dump)
        if (line != "-")
            lines[std::stoi(line.substr(0, line.find('|')))] = line;
    return lines;
}

// Both sides' files: one only on the left, one the same on both, a folder with a file on both, a
// name without an extension, one with several dots, and a file of one size whose times differ.
const std::vector<SideFile> kLeft = {{"only-left.txt", "\x4C"}, {"both.txt", "same"},
                                     {"docs/a.txt", "x"},       {"noext", "n"},
                                     {"archive.tar.gz", "z"},   {"time.txt", "tttt", 1700000000}};
const std::vector<SideFile> kRight = {{"both.txt", "same"},
                                      {"docs/a.txt", "x"},
                                      {"noext", "n"},
                                      {"archive.tar.gz", "z"},
                                      {"time.txt", "tttt", 1700000060}};

class ItemMenus : public SyncViewTest {
protected:
    void SetUp() override {
        SyncViewTest::SetUp();
        m_job = MakeJob("menus", kLeft, kRight);
        ASSERT_NE(nullptr, m_job);
        ASSERT_TRUE(m_settings.SetCurrentJobByName(m_job->m_options.Name));
        m_watchView = new CMenuWatchView(m_job);
        // Wide enough that a point right of the last column lies inside the tree.
        ShowOwnView(m_watchView, nullptr, 1300, 400);
        AnalyzeNow(m_job);
        m_job->m_run_state = NER::RUN_state_analyze_done;
        m_view->FillTree();
        Settle();
    }

public:
    // The cases' arrangements reach these.
    KrSyncTreeNode* Node(const std::string& path) {
        CStringW sErr;
        KrSyncTreeNode* parent = nullptr;
        return NER::KrSyncTreeLookupByPath(m_job->GetTree(), jobstest::W(path), &parent, sErr);
    }
    HTREEITEM Row(const std::string& path) {
        KrSyncTreeNode* node = path.empty() ? m_job->GetTree() : Node(path);
        return node != nullptr ? CSyncTreeDlgCommon::ItemOfNode(node) : nullptr;
    }
    HWND Tree() { return m_view->m_treeList.m_ctrlTree.m_hWnd; }
    HWND ViewWindow() { return m_view->GetViewWindow(); }

    // The row made the caret and the only mark, then the further rows marked.
    void Select(const std::string& caret, const std::vector<std::string>& more = {}) {
        HTREEITEM h = Row(caret);
        ASSERT_NE(nullptr, h) << caret;
        m_view->m_treeList.ClearMarks();
        m_view->m_treeList.GetTreeCtrl().SelectItem(h);
        m_view->m_treeList.MarkItem(h, true, false);
        for (const std::string& p : more) {
            ASSERT_NE(nullptr, Row(p)) << p;
            m_view->m_treeList.MarkItem(Row(p), true, false);
        }
    }

    // A screen point inside the row, in the column's middle (KR_STC_COUNT: right of the last).
    POINT PointOnRow(const std::string& path, int nColumn) {
        RECT r{};
        m_view->m_treeList.GetTreeCtrl().GetItemRect(Row(path), &r, FALSE);
        const RECT& last = m_view->m_treeList.m_rcColumns.back();
        const int x = nColumn < KR_STC_COUNT ? (m_view->m_treeList.m_rcColumns[nColumn].left +
                                                m_view->m_treeList.m_rcColumns[nColumn].right) /
                                                   2
                                             : last.right + 20;
        POINT pt{x + m_view->m_treeList.m_nScrollOffset, (r.top + r.bottom) / 2};
        ::ClientToScreen(Tree(), &pt);
        return pt;
    }

    std::vector<std::string> ItemMenu() {
        HMENU hMenu = ::CreatePopupMenu();
        m_view->BuildItemMenu(hMenu);
        std::vector<std::string> dump = DumpMenu(hMenu);
        ::DestroyMenu(hMenu);
        return dump;
    }

    void SendContextMenu(HWND hFrom, POINT pt) {
        ::SendMessageW(m_view->GetViewWindow(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hFrom),
                       MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    }

    CSyncJobFromList* m_job = nullptr;
    CMenuWatchView* m_watchView = nullptr;
};

TEST_F(ItemMenus, AFileOnlyOnTheLeftOffersItsLeftSideAndItsFilters) {
    Select("only-left.txt");
    const std::vector<std::string> expected = {
        "32409|Open Left Files|||",
        "32412|Open Right Files|||off",
        "32408|Delete Left File||115|",
        "32411|Delete Right File||115|off",
        "32402|Delete Both Files||115|off",
        "-",
        "32401|Compare Files|||off",
        "-",
        "32405|Exclude '/only-left.txt' File||279|",
        "32403|Exclude All 'only-left.txt' Files||279|",
        "32404|Exclude All '*.txt' Files||279|",
        "32407|Include Only '/only-left.txt' File||280|",
        "32406|Include Only '*.txt' Files||280|",
        "-",
        "32705|As Recommended|||off",
        "32002|Copy Left to Right||255|checked",
        "32003|Copy Right to Left||202|",
        "32009|Do Not Copy||117|",
        "32004|Copy Time L to R||248|off",
        "32005|Copy Time R to L||195|off",
        "32701|Name Case L to R||247|off",
        "32702|Name Case R to L||194|off",
        "32006|Copy State L to R||246|off",
        "32007|Copy State R to L||193|off",
        "-",
        "32410|Properties||215|",
    };
    EXPECT_EQ(ItemMenu(), expected);
}

TEST_F(ItemMenus, ItemsFollowTheCaretRowAndTheSelection) {
    struct Case {
        const char* what;
        std::string caret;
        std::vector<std::string> more;
        std::function<void(ItemMenus&)> arrange;
        std::vector<std::string> lines; // the items named, as the dump shows them
    };
    const Case cases[] = {
        {"three rows with the caret on the root: multi texts, deletes off, suffixed directions",
         "",
         {"/both.txt", "/noext"},
         nullptr,
         {"32409|Open Left Folders|||",
          "32408|Delete 3 items from Left side||115|off",
          "32411|Delete 3 items from Right side||115|off",
          "32402|Delete 3 items from Both sides||115|off",
          "32401|Compare Files|||off",
          "32405|Exclude 3 Selected Items||279|off",
          "32403|Exclude Items with Names of 3 Selected Items||279|off",
          "32404|Exclude Items with Extensions of 3 Selected Items||279|off",
          "32407|Include Only 3 Selected Items||280|off",
          "32406|Include Only Items with Extensions of 3 Selected Items||280|off",
          "32705|As Recommended 3 Items|||",
          "32002|Copy Left to Right 3 Items||255|",
          "32003|Copy Right to Left 3 Items||202|",
          "32009|Do Not Copy 3 Items||117|",
          "32004|Copy Time L to R 3 Items||248|",
          "32005|Copy Time R to L 3 Items||195|",
          "32701|Name Case L to R 3 Items||247|",
          "32702|Name Case R to L 3 Items||194|",
          "32006|Copy State L to R 3 Items||246|off",
          "32007|Copy State R to L 3 Items||193|off"}},
        {"two files selected, the caret on a file of both sides: deletes on, directions suffixed",
         "/both.txt",
         {"/noext"},
         nullptr,
         {"32408|Delete 2 items from Left side||115|", "32402|Delete 2 items from Both sides||115|",
          "32405|Exclude 2 Selected Items||279|", "32002|Copy Left to Right 2 Items||255|"}},
        {"a folder: folder texts, no extension items, its time and its reset offered",
         "/docs",
         {},
         nullptr,
         {"32409|Open Left Folders|||", "32412|Open Right Folders|||", "32408|Delete Left Folder||115|",
          "32402|Delete Both Folders||115|", "32405|Exclude '/docs' Folder||279|",
          "32403|Exclude All 'docs' Folders||279|", "32404|Exclude All '*' Files||279|off",
          "32407|Include Only '/docs' Folder||280|", "32406|Include Only '*' Files||280|off",
          "32705|As Recommended|||", "32004|Copy Time L to R||248|"}},
        {"a name without a dot has no extension to filter",
         "/noext",
         {},
         nullptr,
         {"32404|Exclude All '*' Files||279|off", "32406|Include Only '*' Files||280|off",
          "32401|Compare Files|||"}},
        {"several dots: the extension from the last one",
         "/archive.tar.gz",
         {},
         nullptr,
         {"32404|Exclude All '*.gz' Files||279|", "32406|Include Only '*.gz' Files||280|"}},
        {"a file of both sides differing in time only may copy its time",
         "/time.txt",
         {},
         nullptr,
         {"32401|Compare Files|||", "32004|Copy Time L to R||248|", "32005|Copy Time R to L||195|",
          "32701|Name Case L to R||247|off"}},
        {"the user's choice is checked over the engine's and may be reset",
         "/both.txt",
         {},
         [](ItemMenus& t) { t.Node("/both.txt")->m_data.m_userAction = NER::COPY_FILE_RTOL; },
         {"32705|As Recommended|||", "32002|Copy Left to Right||255|",
          "32003|Copy Right to Left||202|checked", "32009|Do Not Copy||117|"}},
        {"an engine name-case action offers and checks the name case items",
         "/both.txt",
         {},
         [](ItemMenus& t) { t.Node("/both.txt")->m_data.m_action = NER::COPY_NAME_CASE_RTOL; },
         {"32701|Name Case L to R||247|", "32702|Name Case R to L||194|checked",
          "32006|Copy State L to R||246|off"}},
        {"a row whose analysis failed takes no direction but may be reset",
         "/both.txt",
         {},
         [](ItemMenus& t) {
             KrSyncTreeNode* n = t.Node("/both.txt");
             n->m_data.m_status = NER::KR_STATUS_ANALYSIS_ERROR;
             n->m_data.m_userAction = NER::NO_COPY;
         },
         {"32705|As Recommended|||", "32002|Copy Left to Right||255|off",
          "32009|Do Not Copy||117|off checked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh analysis for every case: the arrangements change the nodes.
        AnalyzeNow(m_job);
        m_job->m_run_state = NER::RUN_state_analyze_done;
        m_view->FillTree();
        Select(c.caret, c.more);
        if (c.arrange)
            c.arrange(*this);
        const std::map<int, std::string> lines = LinesById(ItemMenu());
        for (const std::string& want : c.lines) {
            const int id = std::stoi(want.substr(0, want.find('|')));
            ASSERT_TRUE(lines.count(id) != 0) << id;
            EXPECT_EQ(lines.at(id), want);
        }
    }
}

TEST_F(ItemMenus, ARightClickShowsTheMenuAtThePointerAndTheChoiceReachesTheView) {
    Select("only-left.txt");
    const std::vector<std::string> expected = ItemMenu();
    const POINT pt = PointOnRow("/only-left.txt", KR_STC_LSIZE);
    m_watchView->m_watch.m_step = [this](MenuWatch& w) {
        ClickMenuItem(m_backend, m_view->GetViewWindow(), w, 32003);
    };
    m_backend.Click(pt.x, pt.y, NER::gui::NerMouseButton::Right);
    Pump();
    const MenuWatch& w = m_watchView->m_watch;
    ASSERT_EQ(1, w.m_nShown);
    EXPECT_EQ(w.m_dump, expected);
    EXPECT_EQ(pt.x, w.m_rcPopup.left);
    EXPECT_EQ(pt.y, w.m_rcPopup.top);
    EXPECT_EQ(std::vector<int>{32003}, w.m_commands) << "the command goes to the view's window";
    EXPECT_FALSE(::IsMenu(w.m_hMenu)) << "the menu is destroyed after it closed";
}

TEST_F(ItemMenus, WhileASyncRunsTheMenuIsShownWithEveryItemOff) {
    Select("both.txt");
    m_job->m_run_state = NER::RUN_state_sync_running;
    SendContextMenu(Tree(), PointOnRow("/both.txt", KR_STC_ITEM));
    m_job->m_run_state = NER::RUN_state_analyze_done;
    const MenuWatch& w = m_watchView->m_watch;
    ASSERT_EQ(1, w.m_nShown);
    ASSERT_FALSE(w.m_dump.empty());
    for (const std::string& line : w.m_dump)
        if (line != "-")
            EXPECT_NE(std::string::npos, line.find("|off")) << line;
}

TEST_F(ItemMenus, RightClicksThatShowNoMenu) {
    Select("both.txt");
    struct Case {
        const char* what;
        int32_t state;
        std::function<HWND(ItemMenus&)> from;
        std::function<POINT(ItemMenus&)> at;
    };
    auto tree = [](ItemMenus& t) { return t.Tree(); };
    auto onRow = [](ItemMenus& t) { return t.PointOnRow("/both.txt", KR_STC_STATUS); };
    const Case cases[] = {
        {"an analysis runs", NER::RUN_state_analyze_running, tree, onRow},
        {"an analysis is paused", NER::RUN_state_analyze_paused, tree, onRow},
        {"from another window", NER::RUN_state_analyze_done, [](ItemMenus& t) { return t.ViewWindow(); },
         onRow},
        {"below the last row", NER::RUN_state_analyze_done, tree,
         [](ItemMenus& t) {
             RECT rc{};
             ::GetClientRect(t.Tree(), &rc);
             POINT pt{40, rc.bottom - 2};
             ::ClientToScreen(t.Tree(), &pt);
             return pt;
         }},
        {"right of the last column", NER::RUN_state_analyze_done, tree,
         [](ItemMenus& t) { return t.PointOnRow("/both.txt", KR_STC_COUNT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_job->m_run_state = c.state;
        SendContextMenu(c.from(*this), c.at(*this));
        m_job->m_run_state = NER::RUN_state_analyze_done;
        EXPECT_EQ(0, m_watchView->m_watch.m_nShown);
    }
    // The same right click on the row shows the menu once the refusal is gone.
    SendContextMenu(Tree(), onRow(*this));
    EXPECT_EQ(1, m_watchView->m_watch.m_nShown);
}

TEST_F(ItemMenus, WithoutACurrentJobTheItemMenuStaysEmpty) {
    Select("both.txt");
    ASSERT_FALSE(ItemMenu().empty());
    m_settings.SetCurrentJobByIndex(-1);
    EXPECT_EQ(ItemMenu(), std::vector<std::string>{});
}

TEST_F(ItemMenus, ViewModeItemsCarryTheirIconsAndTheNamelessIconShowsNone) {
    uint32_t counts[25] = {};
    counts[6] = 1;  // Create
    counts[8] = 2;  // Delete
    counts[15] = 3; // Copy Time L to R
    counts[24] = 4; // All Live + Dead: icon 1272, no resource
    HMENU hMenu = ::CreatePopupMenu();
    ASSERT_TRUE(NER::KrAppendViewModeItems(hMenu, counts));
    const std::vector<std::string> expected = {"1276|Create (1)||182|", "1277|Delete (2)||184|",
                                               "1258|Copy Time L to R (3)||248|",
                                               "1253|All Live + Dead (4)|||"};
    EXPECT_EQ(DumpMenu(hMenu), expected);
    ::DestroyMenu(hMenu);
}

// ---- the tree toolbar's Directions and Filters buttons ----

class ToolbarItemMenus : public SelectorHostTest {
protected:
    void SetUp() override {
        SelectorHostTest::SetUp();
        m_job = MakeJob("toolbar", kLeft, kRight);
        ASSERT_NE(nullptr, m_job);
        ASSERT_TRUE(m_settings.SetCurrentJobByName(m_job->m_options.Name));
        m_watchSelector = new CMenuWatchSelector();
        m_selector = m_watchSelector;
        m_selHost = new CSyncViewHostWindow;
        m_selHost->AddRef();
        m_selHost->GetRootPane()->AddPage(m_selector);
        RECT r{0, 0, 1200, 500};
        ASSERT_NE(nullptr, m_selHost->Create(nullptr, &r, u"selector", WS_POPUP | WS_VISIBLE));
        Settle();
        m_watchView = new CMenuWatchView(m_job);
        m_selView = m_watchView;
        m_selView->SetFrame(&m_frame);
        ASSERT_TRUE(m_selector->AddView(m_job, m_selView));
        ASSERT_TRUE(m_selector->SetCurrentJob(m_job));
        Settle();
        AnalyzeNow(m_job);
        m_job->m_run_state = NER::RUN_state_analyze_done;
        m_selView->FillTree();
        Settle();
        CStringW sErr;
        KrSyncTreeNode* parent = nullptr;
        KrSyncTreeNode* node =
            NER::KrSyncTreeLookupByPath(m_job->GetTree(), u"/only-left.txt", &parent, sErr);
        ASSERT_NE(nullptr, node);
        HTREEITEM row = CSyncTreeDlgCommon::ItemOfNode(node);
        m_selView->m_treeList.GetTreeCtrl().SelectItem(row);
        m_selView->m_treeList.MarkItem(row, true, false);
        ASSERT_EQ(node, m_selView->GetCaretNode()) << "a row of the selector's first view, Changes";
        // What the tree's selection change leaves in the view.
        m_selView->m_bHasSelection = true;
    }

    CSyncJobFromList* m_job = nullptr;
    CMenuWatchSelector* m_watchSelector = nullptr;
    CMenuWatchView* m_watchView = nullptr;
};

TEST_F(ToolbarItemMenus, TheButtonsShowTheViewsItemsAndTheChoiceReachesTheView) {
    CTreeToolbarPane* toolbar = m_selector->GetToolbar();
    ASSERT_NE(nullptr, toolbar);
    CSyncTreeDlgV10* view = m_selView.p;
    struct Case {
        const char* what;
        CNerUITablePaneBase* button;
        std::function<void(HMENU)> append;
        int choose;
    };
    const Case cases[] = {
        {"Directions", toolbar->GetDirectionsButton(), [view](HMENU h) { view->AppendDirectionItems(h); },
         32003},
        {"Filters", toolbar->GetFiltersButton(), [view](HMENU h) { view->AppendFilterItems(h); }, 32405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HMENU hMenu = ::CreatePopupMenu();
        c.append(hMenu);
        const std::vector<std::string> expected = DumpMenu(hMenu);
        ::DestroyMenu(hMenu);
        const std::map<int, std::string> lines = LinesById(expected);
        ASSERT_TRUE(lines.count(c.choose) != 0);
        ASSERT_EQ(lines.at(c.choose).find("off"), std::string::npos) << lines.at(c.choose);

        MenuWatch& w = m_watchSelector->m_watch;
        w = MenuWatch();
        m_watchView->m_watch = MenuWatch();
        const int choose = c.choose;
        HWND hOwner = m_selector->GetOwnWindow();
        w.m_step = [this, hOwner, choose](MenuWatch& open) {
            ClickMenuItem(m_backend, hOwner, open, choose);
        };
        NER::NerUIRaiseClick(c.button);
        Pump();
        ASSERT_EQ(1, w.m_nShown);
        EXPECT_EQ(w.m_dump, expected);
        EXPECT_EQ(std::vector<int>{choose}, m_watchView->m_watch.m_commands);
    }
}

} // namespace
} // namespace korvelantest
