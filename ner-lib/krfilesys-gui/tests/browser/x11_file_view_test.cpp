// The file view on an X server (tools/with-xvfb starts one for the suite): the test dialog over a
// local tree; xdotool types the tree's path into the address field and presses Enter, the view
// connects and expands down to the folder, then xdotool expands one of its folders; the window
// on the screen shows what the headless backend renders after the same input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "krfilesys-gui/tests/browser/file_view_support.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

using browsertest::BrowserRegistry;
using browsertest::CTestFileView;
using browsertest::S;
using browsertest::W;

// The tree: a folder in the suite's own folder beside the test program (the temporary folder
// changes while the suite runs, and even rows above the view's page move its scroll bar:
// browsertest::X11SuiteTreeFolder), whose names sort after the
// build's own folders, with more folders than a page holds, so that the view can scroll it to
// the top and nothing above it shows.
class LocalTree {
public:
    LocalTree() {
        m_top = browsertest::X11SuiteTreeFolder("file-view") + "/zzzz-" + std::to_string(::getpid());
        for (const char* d : {"", "/tree", "/tree/alpha", "/tree/alpha/inner", "/tree/alpha/second"})
            ::mkdir((m_top + d).c_str(), 0700);
        for (int i = 0; i < 30; ++i)
            ::mkdir((m_top + "/tree/folder-" + std::to_string(10 + i)).c_str(), 0700);
    }
    ~LocalTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_top, ec);
    }
    std::string Path() const { return m_top + "/tree"; }

private:
    std::string m_top;
};

LocalTree& Tree() {
    static LocalTree tree;
    return tree;
}

// The test dialog whose Enter (the dialog's OK) connects what the address field holds, as the
// browse dialog's Enter does.
class CEnterConnectsView : public CTestFileView {
public:
    CEnterConnectsView() {
        SetResourceManager(m_icons.get());
        SetInitialSize(560, 420);
        SetMinSize(560, 420);
    }
    // The test view's layout with the room of a browse dialog's tree in the tree's cell (a
    // native host asks for no size of its own).
    void BuildLayout() override {
        m_pConnPane = new browsertest::CTestConnPane(m_hWnd, &m_CurConn.m_Eff_Conn);
        BuildInfoPane();
        auto* root = new CNerUITablePane();
        m_pTreeHost = new CNerUINativeHost(m_tree.m_hWnd);
        root->GetTableBuilder()
            .AddRow(m_pConnPane)
            .FillWidth()
            .AddRow(m_pTreeHost)
            .FillBoth()
            .SetCellSize(540, 330)
            .AddRow(m_pInfoPane)
            .FillWidth()
            .Done();
        GetRootPane()->AddPage(root);
    }
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_COMMAND && LOWORD(wParam) == IDOK) {
            ::PostMessageW(hWnd, WM_COMMAND, NER::kKrCmdPaneConnect, 0);
            lResult = 0;
            return TRUE;
        }
        return CTestFileView::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }

    static std::string Size(HWND h) {
        RECT r{};
        ::GetWindowRect(h, &r);
        return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
    }
    std::string OuterSize() { return Size(m_tree.m_hWnd); }
    // The view's icons, gone with the view while the window layer still stands.
    std::unique_ptr<NerResMgr> m_icons =
        std::make_unique<NerResMgr>(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());

    HWND AddressEdit() { return Pane()->m_pAddressEdit->GetOwnWindow(); }
    HTREEITEM Folder(const std::string& rel) {
        return m_tree.FindItemByPath(m_sRootUrl, W(Tree().Path() + rel));
    }
    bool ListedAt(const std::string& rel) {
        HTREEITEM ht = Folder(rel);
        return !IsBusy() && ht != nullptr && m_tree.IsListed(ht);
    }
    // The volume rows note each disk's free space, which other programs change between the
    // headless run and the one on the screen: a digit of another width there widens the Status
    // column, and with it the tree's scroll range, by a pixel. Both runs note the volumes
    // without it.
    void NoteVolumesWithoutFreeSpace() {
        const int column = m_tree.FindColumn(FT_COL_STATUS);
        ASSERT_GE(column, 0);
        auto tv = m_tree.GetTreeCtrl();
        for (HTREEITEM ht = tv.GetRootItem(); ht != nullptr; ht = tv.GetNextVisibleItem(ht)) {
            const CStringW note(m_tree.GetItemText(ht, column).c_str());
            const int free = note.Find(u", Free ");
            if (free >= 0)
                m_tree.SetItemNote(ht, note.Left(free), false);
        }
    }
    // The screen point of the item's expand button.
    POINT ButtonPoint(HTREEITEM ht) {
        HWND tv = m_tree.GetTreeCtrl();
        RECT r{};
        std::memcpy(&r, &ht, sizeof ht);
        SendMessageW(tv, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r));
        for (int x = 0; x < 400; ++x) {
            TVHITTESTINFO hit{};
            hit.pt = POINT{x, (r.top + r.bottom) / 2};
            if (reinterpret_cast<HTREEITEM>(
                    SendMessageW(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))) == ht &&
                (hit.flags & TVHT_ONITEMBUTTON)) {
                POINT pt{x + 3, hit.pt.y};
                ::ClientToScreen(tv, &pt);
                return pt;
            }
        }
        RECT client{};
        ::GetClientRect(tv, &client);
        ADD_FAILURE() << "no button: item " << r.left << "," << r.top << "-" << r.right << "," << r.bottom
                      << " tree " << client.right << "x" << client.bottom << " visible "
                      << (::IsWindowVisible(tv) ? 1 : 0) << " outer " << OuterSize() << " dialog "
                      << Size(m_hWnd) << " host window " << (m_pTreeHost->GetOwnWindow() == m_tree.m_hWnd)
                      << " host rect " << m_pTreeHost->GetRect().Width() << "x"
                      << m_pTreeHost->GetRect().Height() << " edit " << Size(AddressEdit()) << " pane "
                      << m_pConnPane->GetRect().Width() << "x" << m_pConnPane->GetRect().Height()
                      << " host visible " << m_pTreeHost->IsVisible() << " parent ok "
                      << (::GetParent(m_tree.m_hWnd) == m_hWnd);
        return POINT{-1, -1};
    }
};

// The rows of the typed folder and below it as far as they are expanded, one name a line: the
// rows the window shows. The folders above it are listed with their siblings from the root down,
// which other programs make and remove between the headless run and the screen's.
std::string Rows(CEnterConnectsView* view) {
    std::string rows;
    auto tv = view->m_tree.GetTreeCtrl();
    const HTREEITEM typed = view->Folder("");
    const auto below = [&](HTREEITEM ht) {
        for (; ht != nullptr; ht = tv.GetParentItem(ht))
            if (ht == typed)
                return true;
        return false;
    };
    for (HTREEITEM ht = typed; ht != nullptr && below(ht); ht = tv.GetNextVisibleItem(ht)) {
        CStringW name;
        view->m_tree.GetItemName(ht, name);
        rows += S(name) + "\n";
    }
    return rows;
}

POINT CenterOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The virtual key of a character of the typed path.
UINT KeyOf(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<UINT>(c - u'a' + 'A');
    if (c >= u'0' && c <= u'9')
        return static_cast<UINT>(c);
    if (c == u'/')
        return 0xBF; // VK_OEM_2
    return 0xBD;     // VK_OEM_MINUS
}

class X11FileView : public X11DialogTest {
protected:
    void SetUp() override {
        m_registry = std::make_unique<BrowserRegistry>();
        X11DialogTest::SetUp();
    }
    void TearDown() override {
        X11DialogTest::TearDown();
        m_registry.reset();
    }
    std::unique_ptr<BrowserRegistry> m_registry;
};

TEST_F(X11FileView, TypedPathConnectsExpandsAndShowsAsHeadless) {
    const std::string typed = Tree().Path();

    // The headless run: the same input through the headless backend.
    int width = 0;
    POINT edit{}, button{};
    std::string headlessTree;
    const std::string headless = HeadlessRendering<CEnterConnectsView>(
        width, std::function<void(CNerHeadlessBackend&, CEnterConnectsView*)>(
                   [&](CNerHeadlessBackend& backend, CEnterConnectsView* view) {
                       // The host lays its elements out after a short delay of the clock.
                       backend.AdvanceClock(1000);
                       Pump();
                       edit = CenterOf(view->AddressEdit());
                       backend.AdvanceClock(1000);
                       backend.Click(edit.x, edit.y);
                       Pump();
                       for (char a : typed) {
                           const char16_t c = static_cast<char16_t>(a); // the path is ASCII
                           backend.Key(KeyOf(c), true, std::u16string(1, c));
                           backend.Key(KeyOf(c), false);
                       }
                       backend.Key(VK_RETURN, true, u"\r");
                       backend.Key(VK_RETURN, false);
                       ASSERT_TRUE(browsertest::PumpUntil([&] { return view->ListedAt(""); }));
                       backend.AdvanceClock(1000);
                       Pump();
                       HTREEITEM alpha = view->Folder("/alpha");
                       ASSERT_NE(nullptr, alpha);
                       button = view->ButtonPoint(alpha);
                       ASSERT_GE(button.x, 0);
                       backend.AdvanceClock(1000);
                       backend.Click(button.x, button.y);
                       ASSERT_TRUE(browsertest::PumpUntil([&] { return view->ListedAt("/alpha"); }));
                       backend.AdvanceClock(1000);
                       Pump();
                       EXPECT_EQ("file://" + typed + "/alpha", S(view->Pane()->GetTypedUrl()))
                           << "the location follows the folder expanded";
                       view->NoteVolumesWithoutFreeSpace();
                       Pump();
                       headlessTree = Rows(view);
                   }));
    ASSERT_FALSE(headless.empty()) << "the headless view showed";

    // The X server: xdotool types and clicks at the same screen points.
    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* view = OpenOnScreen<CEnterConnectsView>(owner, h, surface, window);
    ASSERT_NE(nullptr, view);
    // The address field has the focus and its caret blinks: the window is only waited for, and
    // after the click for the focus and each step's state, never for time.
    ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    // The window manager may place the dialog elsewhere than the headless run: the points are
    // the screen's own.
    const POINT screenEdit = CenterOf(view->AddressEdit());
    ASSERT_EQ(0, RunServing("xdotool mousemove " + std::to_string(screenEdit.x) + " " +
                            std::to_string(screenEdit.y) + " click 1")
                     .status);
    // The layer routes the keys the X server gives its windows to the window with its focus.
    ASSERT_TRUE(WaitFor([&] { return ::GetFocus() == view->AddressEdit(); }))
        << "the click gave the address field the focus";
    ASSERT_EQ(0, RunServing("xdotool type --delay 20 " + typed).status);
    ASSERT_TRUE(WaitFor([&] {
        char16_t text[512] = {};
        ::GetWindowTextW(view->AddressEdit(), text, 512);
        return S(CStringW(text)) == typed;
    })) << "the path stands in the field";
    ASSERT_EQ(0, RunServing("xdotool key Return").status);
    ASSERT_TRUE(WaitFor([&] { return view->ListedAt(""); }, 30000))
        << "the typed folder was connected and listed";
    EXPECT_FALSE(view->InfoShown()) << view->InfoText();
    // The button is clicked where it stays: the listing's rows and the tree's scroll bar come in
    // after the listing is done, and move it.
    ASSERT_TRUE(StandsStill([&] {
        const POINT pt = view->ButtonPoint(view->Folder("/alpha"));
        return std::to_string(pt.x) + "," + std::to_string(pt.y);
    })) << "the tree stood still";
    const POINT screenButton = view->ButtonPoint(view->Folder("/alpha"));
    ASSERT_GE(screenButton.x, 0);
    ASSERT_EQ(0, ClickAt(screenButton).status);
    ASSERT_TRUE(WaitFor([&] { return view->ListedAt("/alpha"); }, 30000)) << "the folder was expanded";
    std::vector<std::string> below;
    for (HTREEITEM ht = view->m_tree.GetTreeCtrl().GetChildItem(view->Folder("/alpha")); ht != nullptr;
         ht = view->m_tree.GetTreeCtrl().GetNextSiblingItem(ht)) {
        CStringW name;
        view->m_tree.GetItemName(ht, name);
        below.push_back(S(name));
    }
    EXPECT_EQ((std::vector<std::string>{"inner", "second"}), below);
    view->NoteVolumesWithoutFreeSpace();
    // The tree has the focus now (no caret blinks): the window is served until it presents
    // nothing new.
    uint64_t presents = ~uint64_t{0};
    int quiet = 0;
    EXPECT_TRUE(WaitFor([&] {
        m_backend->Sync();
        const uint64_t now = m_backend->GetPresentCount();
        quiet = now == presents ? quiet + 1 : 0;
        presents = now;
        return quiet >= 5;
    }));
    const HTREEITEM first = view->m_tree.GetTreeCtrl().GetFirstVisibleItem();
    EXPECT_EQ(view->Folder(""), first) << "the typed folder is the first row";
    Shoot(window, "file-view.png");
    EXPECT_EQ(headlessTree, Rows(view)) << "the same rows as the headless run";
    ExpectSettlesAsHeadless(surface, window, headless, width, 30000,
                            browsertest::TreeScrollBar(view->m_tree.GetTreeCtrl(), h));
    CloseOnScreen(view, h, owner);
}

} // namespace
} // namespace NER::gui::test
