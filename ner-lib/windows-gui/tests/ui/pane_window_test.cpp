// Window-backed panes on a headless host: the pane's own window and its content, scrolling by
// keys, wheel and bar with the content's rectangle at minus the offset, scrolling a focused or
// requested element into view, the list pane's current row and chosen-row event, and closing
// messages from inside a pane reaching the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform-gui/backend/surface-pixels.h"
#include "windows-gui/tests/ui/mouse_support.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUICustomButton.h"
#include "windows-gui/ui/NerUIListPane.h"
#include "windows-gui/ui/NerUIPaneWindow.h"

namespace NER::gui::test {
namespace {

const char kData[] = "ner-lib/windows-gui/tests/ui/data";

// A leaf of one colour that can take the focus.
CTestElement* Block(const char* name, int cx, int cy, COLORREF c) {
    auto* e = new CTestElement(name, cx, cy);
    e->m_bTracePlace = false;
    e->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(c));
    e->SetProperty(NerUIProp::Focusable, true);
    return e;
}

const COLORREF kColours[] = {0x0000C0, 0x00C000, 0xC00000, 0x00C0C0, 0xC000C0,
                             0xC0C000, 0x404040, 0x808080, 0x2060A0, 0xA06020};

// A scrolling pane may be given less room than its content wants.
void Shrinkable(CNerUIElementBase* pane) {
    pane->SetProperty(NerUIProp::MinWidth, 20);
    pane->SetProperty(NerUIProp::MinHeight, 20);
}

class UIPaneWindow : public PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        HostTrace().clear();
    }
    void TearDown() override {
        m_blocks.clear();
        PaintTest::TearDown();
        m_pane = nullptr;
        m_list = nullptr;
        HostTrace().clear();
    }

    // A scrolling table pane of ten blocks of 150 x 40 under one another (and the last row's
    // element when given), in a host whose root page gives the pane the whole client area.
    CNerUITablePaneWnd* MakeScrollingPane(int cx, int cy, INerUIElement* pLast = nullptr) {
        m_pane = new CNerUITablePaneWnd;
        m_pane->EnableScrolling();
        Shrinkable(m_pane.p);
        for (int i = 0; i < 10; ++i) {
            std::string name = "b" + std::to_string(i);
            CTestElement* b = Block(name.c_str(), 150, 40, kColours[i]);
            m_blocks.emplace_back(b);
            m_pane->GetTableBuilder().AddRow(b).EndRow();
        }
        if (pLast != nullptr)
            m_pane->GetTableBuilder().AddRow(pLast).EndRow();
        m_pane->GetTableBuilder().Done();
        auto* page = new CNerUITablePane;
        page->GetTableBuilder().Add(m_pane.p).FillBoth().Done();
        Host(page, cx, cy);
        return m_pane.p;
    }
    // Real input at a screen point, taken out of the queue by the host's filter as a display's;
    // each press comes after the double-click time.
    void MoveToScreen(POINT pt) {
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
    }
    void ClickAtScreen(POINT pt) {
        MoveToScreen(pt);
        m_backend.AdvanceClock(600);
        Pump();
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
        m_backend.MouseButton(NerMouseButton::Left, false);
        Pump();
    }
    static POINT CentreOf(INerUIElement* e) {
        const RECT r = NerUIElementScreenRect(e);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    HWND PaneWnd() { return m_pane->GetOwnWindow(); }
    // Runs the deferred relayout.
    void Settle() {
        m_backend.AdvanceClock(100);
        Pump();
    }
    int OffsetY() { return m_pane->GetOffset().y; }
    // The pane's own tree painted into a canvas of its client size.
    std::string PaintPane(CanvasDc& canvas) {
        CNerPaintRecorder rec;
        rec.Name(canvas.Dc(), "canvas");
        rec.Start();
        m_pane->PaintTree(canvas.Dc());
        rec.Stop();
        return std::regex_replace(rec.Text(), std::regex("\\bdc[0-9]+\\b"), "memory");
    }

    CNerRefPtr<CNerUITablePaneWnd> m_pane;
    CNerRefPtr<CNerUIListPane> m_list;
    std::vector<CNerRefPtr<CTestElement>> m_blocks;
};

TEST_F(UIPaneWindow, ThePaneHasAChildWindowOfItsOwnThatHostsTheContent) {
    MakeScrollingPane(200, 100);
    HWND own = PaneWnd();
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(m_window->m_hWnd, GetParent(own));
    EXPECT_TRUE(IsWindowVisible(own));
    EXPECT_EQ(WS_CHILD | WS_CLIPCHILDREN,
              static_cast<DWORD>(GetWindowLongPtrW(own, GWL_STYLE)) & (WS_CHILD | WS_CLIPCHILDREN));
    EXPECT_TRUE(m_pane->IsInitialized());
    EXPECT_TRUE(m_pane->GetContent()->IsInitialized());
    // The content's window side lives in the pane's window, not in the host's.
    EXPECT_EQ(own, NerUINativeOf(m_pane->GetContent())->GetHostWindow());
    EXPECT_EQ(own, NerUINativeOf(m_blocks[0].p)->GetHostWindow());
    EXPECT_EQ(m_window->m_hWnd, m_pane->GetHostWindow());
    // Ten rows of 40 in a window of 100: the content is 400 high and as wide as the window
    // without the vertical bar.
    EXPECT_EQ(400, m_pane->GetContentSize().cy);
    EXPECT_EQ(100, m_pane->GetClientSize().cy);
    EXPECT_EQ(200 - GetSystemMetrics(SM_CXVSCROLL), m_pane->GetClientSize().cx);
    EXPECT_EQ(0, OffsetY());
    EXPECT_EQ(0, m_pane->GetContent()->GetRect().top);
    DestroyWindow(m_window->m_hWnd);
    EXPECT_FALSE(IsWindow(own));
    EXPECT_FALSE(m_pane->IsInitialized());
    EXPECT_EQ(nullptr, m_pane->GetOwnWindow());
}

TEST_F(UIPaneWindow, KeysWheelAndBarScrollAndTheContentFollowsTheOffset) {
    MakeScrollingPane(200, 100);
    HWND own = PaneWnd();
    ASSERT_NE(nullptr, own);
    SIZE line;
    m_pane->GetScrollLine(line);
    ASSERT_GT(line.cy, 1);
    struct Step {
        const char* what;
        UINT msg;
        WPARAM wParam;
        int expected; // -1: the bottom (300)
    };
    const int bottom = 400 - 100;
    const Step steps[] = {
        {"down key", WM_KEYDOWN, VK_DOWN, static_cast<int>(line.cy)},
        {"down key again", WM_KEYDOWN, VK_DOWN, static_cast<int>(2 * line.cy)},
        {"up key", WM_KEYDOWN, VK_UP, static_cast<int>(line.cy)},
        {"page down key", WM_KEYDOWN, VK_NEXT, static_cast<int>(line.cy) + 100},
        {"end key", WM_KEYDOWN, VK_END, bottom},
        {"page down at the end", WM_KEYDOWN, VK_NEXT, bottom},
        {"home key", WM_KEYDOWN, VK_HOME, 0},
        {"wheel towards the user", WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
         static_cast<int>(3 * line.cy)},
        {"wheel away", WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0},
        {"bar page down", WM_VSCROLL, SB_PAGEDOWN, 100},
        {"bar line down", WM_VSCROLL, SB_LINEDOWN, 100 + static_cast<int>(line.cy)},
        {"bar bottom", WM_VSCROLL, SB_BOTTOM, bottom},
        {"bar top", WM_VSCROLL, SB_TOP, 0},
    };
    for (const Step& s : steps) {
        SendMessageW(own, s.msg, s.wParam, 0);
        EXPECT_EQ(s.expected, OffsetY()) << s.what;
        EXPECT_EQ(-s.expected, m_pane->GetContent()->GetRect().top) << s.what;
        EXPECT_EQ(-s.expected + 3 * 40, m_blocks[3]->GetRect().top) << s.what;
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_POS;
        ASSERT_TRUE(GetScrollInfo(own, SB_VERT, &si));
        EXPECT_EQ(s.expected, si.nPos) << s.what;
    }
    // Only vertical room is missing: the view never moves across.
    SendMessageW(own, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(0, m_pane->GetOffset().x);
}

TEST_F(UIPaneWindow, TheScrolledContentPaintsShiftedByTheOffset) {
    MakeScrollingPane(200, 100);
    SendMessageW(PaneWnd(), WM_VSCROLL, SB_PAGEDOWN, 0); // offset 100: blocks 2 to 4 show
    ASSERT_EQ(100, OffsetY());
    SIZE client = m_pane->GetClientSize();
    CanvasDc canvas(client.cx, client.cy);
    std::string paint = PaintPane(canvas);
    // Block 2 starts at the top edge, block 3 at 40.
    EXPECT_EQ(kColours[2], canvas.Color(5, 5)) << paint;
    EXPECT_EQ(kColours[3], canvas.Color(5, 45)) << paint;
    EXPECT_EQ(kColours[4], canvas.Color(5, 95)) << paint;
    ExpectGoldenPng(kData, "pane-window-scrolled.png", canvas.Image());
}

TEST_F(UIPaneWindow, AFocusedElementOutsideTheWindowIsScrolledIntoViewAndAHalfVisibleOneIsNot) {
    MakeScrollingPane(200, 100);
    const int clientH = m_pane->GetClientSize().cy;
    const CNerUIRect b2 = m_blocks[2]->GetRect();
    const CNerUIRect b8 = m_blocks[8]->GetRect();
    // Block 2 straddles the bottom edge: its top-left corner is inside, so no scroll.
    ASSERT_LT(b2.top, clientH);
    ASSERT_GT(b2.bottom, clientH);
    m_blocks[2]->SetFocus();
    ASSERT_TRUE(m_blocks[2]->HasFocus());
    EXPECT_EQ(0, OffsetY());
    // Block 8 lies wholly below: it comes into view at the bottom edge.
    m_blocks[8]->SetFocus();
    EXPECT_EQ(b8.bottom - clientH, OffsetY());
    EXPECT_EQ(clientH, m_blocks[8]->GetRect().bottom);
    EXPECT_EQ(-OffsetY(), m_pane->GetContent()->GetRect().top);
    // Block 0 is now wholly above: back to the top.
    m_blocks[0]->SetFocus();
    EXPECT_EQ(0, OffsetY());
    EXPECT_EQ(0, m_blocks[0]->GetRect().top);
}

TEST_F(UIPaneWindow, ElementsWantingToBeSeenAreScrolledToOnceToTheirUnionFromItsTopLeft) {
    MakeScrollingPane(200, 100);
    m_pane->ScrollIntoViewLater(m_blocks[9].p);
    // Shown already: flushed at once, the last block at the bottom.
    EXPECT_EQ(300, OffsetY());
    SendMessageW(PaneWnd(), WM_VSCROLL, SB_TOP, 0);
    // Two requests at opposite ends collected while the pane is hidden, flushed by the next
    // layout: the union (0 to 400) is cut to one client area from its top, so the top stays.
    m_pane->SetVisible(false);
    Settle();
    ASSERT_FALSE(m_pane->IsShown());
    m_pane->ScrollIntoViewLater(m_blocks[9].p);
    m_pane->ScrollIntoViewLater(m_blocks[0].p);
    SendMessageW(PaneWnd(), WM_VSCROLL, SB_PAGEDOWN, 0);
    ASSERT_EQ(100, OffsetY());
    EXPECT_EQ(100, OffsetY()); // nothing flushed while hidden
    m_pane->SetVisible(true);
    Settle();
    RECT rc;
    GetClientRect(PaneWnd(), &rc);
    m_pane->LayoutClient(rc);
    EXPECT_EQ(0, OffsetY());
    EXPECT_EQ(0, m_pane->GetContent()->GetRect().top);
}

TEST_F(UIPaneWindow, APaneResizedSoThatItsContentFitsGoesBackToTheTopAndSizesThatCannotShowAreIgnored) {
    MakeScrollingPane(200, 100);
    SendMessageW(PaneWnd(), WM_VSCROLL, SB_BOTTOM, 0);
    ASSERT_EQ(300, OffsetY());
    // Minimised and zero sizes leave the layout as it was.
    const CNerUIRect before = m_pane->GetContent()->GetRect();
    SendMessageW(PaneWnd(), WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(200, 500));
    SendMessageW(PaneWnd(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(0, 500));
    EXPECT_EQ(before, m_pane->GetContent()->GetRect());
    EXPECT_EQ(300, OffsetY());
    SetWindowPos(m_window->m_hWnd, nullptr, 0, 0, 200, 450, SWP_NOZORDER | SWP_NOMOVE);
    Pump();
    EXPECT_EQ(0, OffsetY());
    EXPECT_EQ(0, m_pane->GetContent()->GetRect().top);
    // The content fits: no bar, and the content fills the whole client area.
    RECT client;
    GetClientRect(PaneWnd(), &client);
    RECT window;
    GetWindowRect(PaneWnd(), &window);
    EXPECT_EQ(window.right - window.left, client.right);
    EXPECT_EQ(window.bottom - window.top, client.bottom);
    EXPECT_EQ(client.bottom, m_pane->GetContent()->GetRect().Height());
    EXPECT_EQ(client.right, m_pane->GetContent()->GetRect().Width());
}

TEST_F(UIPaneWindow, APaneThatScrollsOnlyVerticallyKeepsItsContentAsWideAsItsClient) {
    m_pane = new CNerUITablePaneWnd;
    NerUISetVScroll(m_pane.p);
    Shrinkable(m_pane.p);
    CTestElement* wide = Block("tall", 100, 300, kColours[0]);
    m_blocks.emplace_back(wide);
    m_pane->GetTableBuilder().Add(wide).Done();
    auto* page = new CNerUITablePane;
    page->GetTableBuilder().Add(m_pane.p).FillBoth().Done();
    Host(page, 200, 100);
    RECT window;
    GetWindowRect(PaneWnd(), &window);
    // Higher than the window: the bar shows and the content is as wide as what is left.
    const int client = window.right - window.left - GetSystemMetrics(SM_CXVSCROLL);
    EXPECT_EQ(client, m_pane->GetClientSize().cx);
    EXPECT_EQ(client, m_pane->GetContentSize().cx);
    EXPECT_EQ(client, m_pane->GetContent()->GetRect().Width());
    EXPECT_EQ(300, m_pane->GetContentSize().cy);
    SendMessageW(PaneWnd(), WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(0, m_pane->GetOffset().x);
}

TEST_F(UIPaneWindow, ClosingAndForwardedMessagesFromInsideAPaneReachTheHost) {
    struct Case {
        const char* what;
        UINT msg;
        WPARAM wParam;
        int result;
    };
    const Case cases[] = {
        {"close with a result", kNerUIMsgCloseWithResult, 7, 7},
        {"a forwarded command", NerUIHostMsg::ForwardCommand, MAKEWPARAM(IDOK, 0), IDOK},
        // A command of a control in the pane's tree that nothing there takes goes up as 4029.
        {"a command inside the pane", WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), IDCANCEL},
    };
    for (const Case& c : cases) {
        MakeScrollingPane(200, 100);
        HWND inner = NerUINativeOf(m_blocks[0].p)->GetHostWindow();
        ASSERT_EQ(PaneWnd(), inner) << c.what;
        HWND top = m_window->m_hWnd;
        SendMessageW(inner, c.msg, c.wParam, 0);
        EXPECT_FALSE(IsWindow(top)) << c.what;
        EXPECT_FALSE(IsWindow(inner)) << c.what;
        EXPECT_EQ(c.result, m_window->Result()) << c.what;
        m_window->Release();
        m_window = nullptr;
        m_blocks.clear();
        m_pane = nullptr;
    }
}

TEST_F(UIPaneWindow, AccessibilityRequestsGetThePanesObjectAndAChangedChildListIsBuiltAgain) {
    MakeScrollingPane(200, 100);
    HWND own = PaneWnd();
    const LRESULT token = SendMessageW(own, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
    ASSERT_GT(token, 0);
    IAccessible* acc = nullptr;
    ASSERT_EQ(S_OK, ObjectFromLresult(token, IID_IAccessible, 0, reinterpret_cast<void**>(&acc)));
    CNerUIAccessibleBase* provider = NerUINativeBaseOf(m_pane.p)->GetAccessibleProvider(false);
    EXPECT_EQ(static_cast<IAccessible*>(provider), acc) << "the pane's own provider";
    acc->Release();
    m_pane->m_bAccessibleListBuilt = true;
    SendMessageW(own, kNerUIMsgChildrenChanged, 0, 0);
    EXPECT_FALSE(m_pane->m_bAccessibleListBuilt);
}

TEST_F(UIPaneWindow, TheCreatedEventComesOnceWhenTheWindowExists) {
    m_pane = new CNerUITablePaneWnd;
    CTraceHandler created("created", false);
    m_pane->AddCreatedHandler(Simple(&created));
    CTestElement* b = Block("b", 20, 20, kColours[0]);
    m_blocks.emplace_back(b);
    m_pane->GetTableBuilder().Add(b).Done();
    m_pane->SetGroupTitle(CStringW(u"Group"));
    EXPECT_TRUE(m_pane->HasGroupTitle());
    auto* page = new CNerUITablePane;
    page->GetTableBuilder().Add(m_pane.p).FillBoth().Done();
    EXPECT_TRUE(HostTrace().empty());
    Host(page, 120, 80);
    ASSERT_NE(nullptr, m_pane->GetOwnWindow());
    // After the content attached in the new window, and only once.
    EXPECT_EQ((std::vector<std::string>{"attach b", "created"}), HostTrace());
    m_pane->SetColumnWidth(0, 60);
    Settle();
    EXPECT_EQ(60, m_pane->GetPane()->GetColumnSize(0));
    // A new layout of the live pane raises nothing again.
    EXPECT_EQ(1, std::count(HostTrace().begin(), HostTrace().end(), std::string("created")));
}

TEST_F(UIPaneWindow, APaneWithAGroupBoxFramePaintsWithABackgroundAndAPlainOneDoesNot) {
    for (bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "plain");
        m_pane = new CNerUITablePaneWnd;
        CTestElement* b = Block("b", 20, 20, kColours[0]);
        m_blocks.emplace_back(b);
        m_pane->GetTableBuilder().Add(b).Done();
        if (framed)
            m_pane->SetGroupTitle(CStringW(u"Group"));
        auto* page = new CNerUITablePane;
        page->GetTableBuilder().Add(m_pane.p).FillBoth().Done();
        Host(page, 120, 80);
        CNerUIPaintContext ctx;
        const CNerUIRect r = m_pane->GetRect();
        EXPECT_TRUE(
            m_pane->PreparePaint(ctx, false, RECT{r.left, r.top, r.right, r.bottom}, m_window->m_hWnd));
        EXPECT_EQ(framed ? 1 : 0, ctx.hasBackground);
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
        m_blocks.clear();
        m_pane = nullptr;
    }
}

TEST_F(UIPaneWindow, TheMouseReachesAButtonInsideTheScrolledPaneThroughTheHostsInput) {
    auto* go = new CNerUICustomButton(CNerUITextID(u"Go"));
    CTraceHandler clicked("go click", false);
    go->AddEventHandler(NerUIEvent::Click, Simple(&clicked));
    MakeScrollingPane(200, 100, go);
    HWND own = PaneWnd();
    ASSERT_NE(nullptr, own);
    // The button is the last row, below the window until the pane is scrolled to the bottom.
    SendMessageW(own, WM_VSCROLL, SB_BOTTOM, 0);
    ASSERT_GT(OffsetY(), 0);
    RECT client;
    GetClientRect(own, &client);
    const CNerUIRect r = go->GetRect();
    ASSERT_GE(r.top, 0);
    ASSERT_LE(r.bottom, client.bottom);
    const POINT at = CentreOf(go);
    // The window under the point is the pane's own, not the host's.
    ASSERT_EQ(own, WindowFromPoint(at));
    MoveToScreen(at);
    EXPECT_TRUE(m_window->Mouse().IsHovered(go)) << "hovered through the pane";
    EXPECT_TRUE(m_window->Mouse().IsHovered(m_pane.p));
    HostTrace().clear();
    ClickAtScreen(at);
    EXPECT_EQ(std::vector<std::string>{"go click"}, HostTrace());
    EXPECT_TRUE(go->HasFocus()) << "a press gives a windowless element the focus";
    // A press on the block above the button clicks nothing; the block takes the focus.
    HostTrace().clear();
    ClickAtScreen(CentreOf(m_blocks[9].p));
    EXPECT_TRUE(HostTrace().empty());
    EXPECT_TRUE(m_blocks[9]->HasFocus());
    // The wheel over the pane scrolls it back up.
    const int bottom = OffsetY();
    m_backend.Wheel(120);
    Pump();
    EXPECT_LT(OffsetY(), bottom);
    EXPECT_EQ(-OffsetY(), m_pane->GetContent()->GetRect().top);
    // Moving out of the pane leaves the button.
    MoveToScreen(POINT{5000, 5000});
    m_backend.AdvanceClock(400);
    Pump();
    EXPECT_FALSE(m_window->Mouse().IsHovered(go));
}

TEST_F(UIPaneWindow, AnElementInsideThePaneThatTakesTheCaptureGetsTheReleaseOutsideTheWindow) {
    auto* grip = new CMouseElement("grip");
    grip->SetSize(100, 30);
    grip->m_bHandleButtons = true;
    grip->m_bCaptureOnPress = true;
    MakeScrollingPane(200, 100, grip);
    SendMessageW(PaneWnd(), WM_VSCROLL, SB_BOTTOM, 0);
    MoveToScreen(CentreOf(grip));
    m_backend.AdvanceClock(600);
    Pump();
    Events().clear();
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump();
    EXPECT_TRUE(m_window->Mouse().IsCapturing(grip));
    EXPECT_EQ(m_window->m_hWnd, GetCapture()) << "the tree's host holds the capture for it";
    // Dragged and released well outside the host's window: the capture still brings the
    // release, and with it the click of a press that stayed pending.
    MoveToScreen(POINT{400, 300});
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"grip pre left down", "grip left down", "grip drag", "grip leave",
                                        "grip left up (capture)", "grip click"}),
              Events());
    EXPECT_FALSE(m_window->Mouse().IsCapturing(grip));
    EXPECT_EQ(nullptr, GetCapture());
    Events().clear();
}

// Two window-backed panes side by side under an edit of the host's own page, the second holding
// the target over a list of its own: wherever the keyboard focus was, the first press and release
// on the target clicks it.
TEST_F(UIPaneWindow, TheFirstClickIntoAnotherPanesWindowClicksWhereverTheFocusWas) {
    enum Held { HeldBlock, InnerEdit, OuterEdit, List, ListEdit, ListAfterEdit };
    const struct {
        const char* name;
        Held held;
    } cases[] = {{"a windowless element of the other pane", HeldBlock},
                 {"an edit window of the other pane", InnerEdit},
                 {"an edit outside both panes", OuterEdit},
                 {"the list below the target", List},
                 {"the in-place edit of that list", ListEdit},
                 {"that list after its edit was cancelled", ListAfterEdit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CNerUITablePaneWnd> first(new CNerUITablePaneWnd);
        CNerRefPtr<CNerUITablePaneWnd> second(new CNerUITablePaneWnd);
        CNerRefPtr<CTestElement> block(Block("held", 80, 30, kColours[0]));
        CNerRefPtr<CNerUIEdit> inner(new CNerUIEdit(u"in"));
        CNerRefPtr<CNerUIEdit> outer(new CNerUIEdit(u"out"));
        CNerRefPtr<CNerUIStringListView> list(new CNerUIStringListView);
        list->AddItem(CStringW(u"one"));
        list->AddItem(CStringW(u"two"));
        list->SetProperty(NerUIProp::MinHeight, 60);
        CNerRefPtr<CMouseElement> target(new CMouseElement("target"));
        target->SetSize(80, 30);
        target->SetProperty(NerUIProp::Focusable, true);
        first->GetTableBuilder().AddRow(block.p).EndRow().AddRow(inner.p).EndRow().Done();
        second->GetTableBuilder().AddRow(target.p).EndRow().AddRow(list.p).FillBoth().EndRow().Done();
        auto* page = new CNerUITablePane;
        page->GetTableBuilder()
            .AddRow(first.p)
            .Add(second.p)
            .FillBoth()
            .EndRow()
            .AddRow(outer.p)
            .EndRow()
            .Done();
        Host(page, 300, 200);
        ASSERT_NE(nullptr, first->GetOwnWindow());
        ASSERT_NE(nullptr, second->GetOwnWindow());
        ASSERT_NE(nullptr, list->GetOwnWindow());
        INerUIElement* held = nullptr;
        switch (c.held) {
        case HeldBlock:
            held = block.p;
            break;
        case InnerEdit:
            held = inner.p;
            break;
        case OuterEdit:
            held = outer.p;
            break;
        case List:
            held = list.p;
            break;
        case ListEdit:
        case ListAfterEdit:
            list->BeginEdit(list->GetRow(1));
            held = list->GetEditElement();
            break;
        }
        if (held != nullptr)
            held->SetFocusEx(true, false, false);
        Pump();
        ASSERT_TRUE(held->HasFocus());
        if (c.held == ListAfterEdit) {
            m_backend.KeyPress(VK_ESCAPE);
            Pump();
            ASSERT_FALSE(list->IsEditing());
            held = list.p;
            ASSERT_TRUE(held->HasFocus());
        }
        if (HWND own = NerUINativeOf(held)->GetOwnWindow())
            ASSERT_EQ(own, GetFocus());
        const POINT at = CentreOf(target.p);
        ASSERT_EQ(second->GetOwnWindow(), WindowFromPoint(at)) << "the press goes to the pane's window";
        Events().clear();
        ClickAtScreen(at);
        EXPECT_EQ(1, target->m_nClicks) << "events: " << ::testing::PrintToString(Events());
        EXPECT_TRUE(target->HasFocus());
        Events().clear();
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
        Pump();
    }
}

// A windowless element that takes every key it is given.
class CKeyEater : public CTestElement {
public:
    CKeyEater() : CTestElement("eater", 80, 30) { SetProperty(NerUIProp::Focusable, true); }
    bool OnEvent(CNerUIEvent& ev) override {
        if (ev.m_nType == NerUIEvent::Key) {
            ++m_nKeys;
            return true;
        }
        return CTestElement::OnEvent(ev);
    }
    int m_nKeys = 0;
};

// An edit of a pane's window that takes the window focus while the host's focused element is one
// outside the pane (as a combo box does when it is clicked) gets the keys typed: the element the
// host still holds as focused is not their receiver.
TEST_F(UIPaneWindow, KeysGoToTheWindowThatHasTheFocusNotToAnElementThatDoesNotHoldIt) {
    CNerRefPtr<CKeyEater> eater(new CKeyEater);
    CNerRefPtr<CNerUIEdit> edit(new CNerUIEdit(u""));
    m_pane = new CNerUITablePaneWnd;
    m_pane->GetTableBuilder().AddRow(edit.p).EndRow().Done();
    auto* page = new CNerUITablePane;
    page->GetTableBuilder().AddRow(eater.p).EndRow().AddRow(m_pane.p).FillBoth().EndRow().Done();
    Host(page, 300, 200);
    HWND hEdit = edit->GetOwnWindow();
    ASSERT_NE(nullptr, hEdit);
    eater->SetFocusEx(true, false, false);
    Pump();
    ASSERT_TRUE(eater->HasFocus());
    SetFocus(hEdit);
    Pump();
    ASSERT_EQ(hEdit, GetFocus());
    m_backend.KeyPress('A', u"a");
    m_backend.KeyPress('B', u"b");
    Pump();
    char16_t text[16] = {};
    GetWindowTextW(hEdit, text, 16);
    EXPECT_EQ(std::u16string(u"ab"), std::u16string(text));
    EXPECT_EQ(0, eater->m_nKeys);
}

// ---- list panes ----

class UIListPane : public UIPaneWindow {
protected:
    // Rows of two cells (a 60 x 30 block and a 40 x 20 one, 10 apart) in a pane of 200 x 100.
    void MakeList(int rows) {
        m_list = new CNerUIListPane;
        m_list->EnableScrolling();
        Shrinkable(m_list.p);
        m_list->GetTableBuilder().SetProperty(NerUIProp::ColumnGap, 10);
        for (int i = 0; i < rows; ++i) {
            std::string n = std::to_string(i);
            CTestElement* a = Block(("a" + n).c_str(), 60, 30, kColours[i % 10]);
            CTestElement* b = Block(("b" + n).c_str(), 40, 20, kColours[(i + 5) % 10]);
            m_blocks.emplace_back(a);
            m_blocks.emplace_back(b);
            m_list->AppendRow().Add(a).Add(b).NoVerticalFill().EndRow();
            m_list->CloseLastRow();
        }
        m_list->GetTableBuilder().Done();
        m_list->ChosenRowEvents().Add(CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>>(
            new CNer1ArgEventHandlerT<UIListPane, int>(this, &UIListPane::OnChosen)));
        auto* page = new CNerUITablePane;
        page->GetTableBuilder().Add(m_list.p).FillBoth().Done();
        Host(page, 200, 100);
    }
    bool OnChosen(int row) {
        m_chosen.push_back(row);
        return false;
    }
    // A left click at a client point of the list's window, as the user gives it.
    void Press(int x, int y) {
        POINT pt{x, y};
        ClientToScreen(m_list->GetOwnWindow(), &pt);
        ClickAtScreen(pt);
    }
    std::vector<int> m_chosen;
};

TEST_F(UIListPane, RowsHoldTheirCellsAndElementsFindTheirRow) {
    MakeList(4);
    EXPECT_EQ(4, m_list->GetCount());
    EXPECT_EQ(-1, m_list->GetCurrentIndex());
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(2, m_list->GetRowCellCount(r));
        EXPECT_EQ(m_blocks[2 * r].p, m_list->GetRowElement(r, 0));
        EXPECT_EQ(r, m_list->IndexOf(m_blocks[2 * r + 1].p));
    }
    EXPECT_EQ(-1, m_list->IndexOf(m_list->GetPane()));
    auto* stranger = new CTestElement("x", 1, 1);
    CNerRefPtr<INerUIElement> hold(stranger);
    EXPECT_EQ(-1, m_list->IndexOf(stranger));
    m_list->RemoveAllRows();
    EXPECT_EQ(0, m_list->GetCount());
    EXPECT_EQ(0, m_list->GetPane()->GetCount());
}

TEST_F(UIListPane, TheCurrentRowFollowsPressesAndEachChangeIsChosenOnce) {
    MakeList(2);
    const CNerUIRect a1 = m_blocks[2].p->GetRect();
    const CNerUIRect b1 = m_blocks[3].p->GetRect();
    // The second cell is lower than the first: between them the row still spans the point.
    ASSERT_LT(b1.bottom, a1.bottom);
    ASSERT_LT(a1.bottom + 2, m_list->GetClientSize().cy);
    struct Case {
        const char* what;
        int x, y;
        int current;
    };
    const Case cases[] = {
        {"right of the client width", m_list->GetClientSize().cx + 1, a1.top + 5, -1},
        {"on row 1's first cell", a1.left + 5, a1.top + 5, 1},
        {"on row 1 again", b1.left + 2, b1.top + 2, 1},
        {"on row 0", m_blocks[0].p->GetRect().left + 1, m_blocks[0].p->GetRect().top + 1, 0},
        {"between row 1's cells, below the second", a1.right + 2, a1.bottom - 2, 1},
        {"below the last row", 5, a1.bottom + 2, 1},
    };
    for (const Case& c : cases) {
        Press(c.x, c.y);
        EXPECT_EQ(c.current, m_list->GetCurrentIndex()) << c.what;
    }
    EXPECT_EQ((std::vector<int>{1, 0, 1}), m_chosen);
}

TEST_F(UIListPane, APressChoosesTheRowUnderItThoughThePointerMovedOnBeforeItWasTaken) {
    MakeList(2);
    const CNerUIRect a1 = m_blocks[2].p->GetRect();
    POINT pt{a1.left + 5, a1.top + 5};
    ClientToScreen(m_list->GetOwnWindow(), &pt);
    MoveToScreen(pt);
    m_backend.AdvanceClock(600);
    Pump();
    // The press, its release and a move far off all wait in the queue together.
    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseButton(NerMouseButton::Left, false);
    m_backend.MouseMove(pt.x + 500, pt.y + 400);
    Pump();
    EXPECT_EQ(1, m_list->GetCurrentIndex());
    EXPECT_EQ((std::vector<int>{1}), m_chosen);
}

// An element that takes every button event for itself.
struct CPressTaker {
    bool Take(CNerUIEvent& ev) { return ev.m_nMouseKind == NerUIEvent::MouseButton; }
};

TEST_F(UIListPane, APressTakenByAnElementOfTheRowLeavesTheCurrentRow) {
    MakeList(2);
    CPressTaker taker;
    m_blocks[3]->AddEventHandler(
        NerUIEvent::Mouse, new CNer1ArgEventHandlerT<CPressTaker, CNerUIEvent&>(&taker, &CPressTaker::Take));
    HWND own = m_list->GetOwnWindow();
    auto clientCentre = [&](INerUIElement* e) {
        const CNerUIRect r = e->GetRect();
        POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(own, &pt);
        return pt;
    };
    ClickAtScreen(clientCentre(m_blocks[3].p));
    EXPECT_EQ(-1, m_list->GetCurrentIndex()) << "the cell kept the press";
    ClickAtScreen(clientCentre(m_blocks[2].p));
    EXPECT_EQ(1, m_list->GetCurrentIndex());
    EXPECT_EQ(std::vector<int>{1}, m_chosen);
}

TEST_F(UIListPane, TheCurrentRowFollowsTheKeysAndComesIntoView) {
    MakeList(8);
    HWND own = m_list->GetOwnWindow();
    SendMessageW(own, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(0, m_list->GetCurrentIndex());
    SendMessageW(own, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(1, m_list->GetCurrentIndex());
    SendMessageW(own, WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(7, m_list->GetCurrentIndex());
    // The last row came into view at the bottom.
    EXPECT_GT(m_list->GetOffset().y, 0);
    EXPECT_EQ(m_list->GetClientSize().cy, m_blocks[14].p->GetRect().bottom);
    SendMessageW(own, WM_KEYDOWN, VK_DOWN, 0); // already the last: nothing chosen
    SendMessageW(own, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(0, m_list->GetCurrentIndex());
    EXPECT_EQ(0, m_list->GetOffset().y);
    EXPECT_EQ((std::vector<int>{0, 1, 7, 0}), m_chosen);
}

TEST_F(UIListPane, AMenuAskedForFromTheKeyboardLeavesTheRowAndOneAtARowChoosesIt) {
    MakeList(3);
    HWND own = m_list->GetOwnWindow();
    m_list->SetCurrentIndex(0);
    SendMessageW(own, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(own), MAKELPARAM(0xFFFF, 0xFFFF));
    EXPECT_EQ(0, m_list->GetCurrentIndex());
    const CNerUIRect a2 = m_blocks[4].p->GetRect();
    POINT pt{a2.left + 3, a2.top + 3};
    ClientToScreen(own, &pt);
    SendMessageW(own, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(own), MAKELPARAM(pt.x, pt.y));
    EXPECT_EQ(2, m_list->GetCurrentIndex());
    EXPECT_EQ(std::vector<int>{2}, m_chosen);
}

TEST(UIStringListView, ItemsAreRowsOfTextInOrder) {
    CNerRefPtr<CNerUIStringListView> view(new CNerUIStringListView);
    view->AddItem(CStringW(u"one"));
    view->AddItem(CStringW(u"two"));
    EXPECT_EQ(2, view->GetCount());
    EXPECT_EQ(CStringW(u"two"), view->GetItemText(1));
    EXPECT_EQ(CStringW(), view->GetItemText(2));
    EXPECT_EQ(CStringW(), view->GetItemText(-1));
    EXPECT_TRUE(view->GetBoolProperty(NerUIProp::VScroll));
    view->RemoveAll();
    EXPECT_EQ(0, view->GetCount());
}

// Rows of a label (a control of its own) and a block, as a job list shows them, scrolled by the
// bar, the keys and the wheel: the pane shows what a fresh paint at the new offset shows, and
// each label's control lies where its element now is.
TEST_F(UIListPane, RowsScrolledByOneOrSeveralLinesShowAsAFreshPaintOfTheNewOffset) {
    struct Case {
        const char* name;
        UINT msg;
        WPARAM wParam;
        int times;
    };
    const Case cases[] = {
        {"bar-line-down", WM_VSCROLL, SB_LINEDOWN, 1},
        {"bar-three-lines-down", WM_VSCROLL, SB_LINEDOWN, 3},
        {"bar-page-down", WM_VSCROLL, SB_PAGEDOWN, 1},
        {"bar-line-up", WM_VSCROLL, SB_LINEUP, 1},
        {"bar-page-up", WM_VSCROLL, SB_PAGEUP, 1},
        {"down-key-five-times", WM_KEYDOWN, VK_DOWN, 5},
        {"wheel-towards-the-user", WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 1},
        {"wheel-twice-away", WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_list = new CNerUIListPane;
        m_list->EnableScrolling();
        Shrinkable(m_list.p);
        std::vector<CNerUIStatic*> labels;
        for (int i = 0; i < 20; ++i) {
            const std::string n = std::to_string(i);
            auto* label = new CNerUIStatic(
                CNerUITextID(CStringW((u"Job number " + std::u16string(n.begin(), n.end())).c_str())));
            label->SetProperty(NerUIProp::MinWidth, 100);
            labels.push_back(label);
            CTestElement* b = Block(("b" + n).c_str(), 40, 20, kColours[i % 10]);
            m_blocks.emplace_back(b);
            m_list->AppendRow().Add(label).Add(b).NoVerticalFill().EndRow();
            m_list->CloseLastRow();
        }
        m_list->GetTableBuilder().Done();
        auto* page = new CNerUITablePane;
        page->GetTableBuilder().Add(m_list.p).FillBoth().Done();
        Host(page, 200, 120);
        Settle();
        HWND own = m_list->GetOwnWindow();
        ASSERT_NE(nullptr, own);
        // From the middle, so that both ways have room.
        SendMessageW(own, WM_VSCROLL, SB_PAGEDOWN, 0);
        SendMessageW(own, WM_VSCROLL, SB_PAGEDOWN, 0);
        Settle();
        const int before = m_list->GetOffset().y;
        for (int i = 0; i < c.times; ++i)
            SendMessageW(own, c.msg, c.wParam, 0);
        Settle();
        ASSERT_NE(before, m_list->GetOffset().y);
        for (CNerUIStatic* label : labels) {
            RECT at{};
            GetWindowRect(label->GetOwnWindow(), &at);
            MapWindowPoints(nullptr, own, reinterpret_cast<POINT*>(&at), 2);
            EXPECT_EQ(label->GetRect().top, at.top);
        }
        std::vector<uint32_t> shown, fresh;
        auto shot = [&](std::vector<uint32_t>& out) {
            NerSurfacePixels px;
            ASSERT_TRUE(NerGuiGetSurfacePixels(m_backend.GetSurfaceIds().front(), px));
            NerSurfacePixelsLock hold;
            for (int y = 0; y < px.height; ++y) {
                const auto* row =
                    reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
                out.insert(out.end(), row, row + px.width);
            }
        };
        shot(shown);
        RedrawWindow(m_window->m_hWnd, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
        Pump();
        shot(fresh);
        ASSERT_EQ(shown.size(), fresh.size());
        int differing = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            differing += shown[i] != fresh[i];
        EXPECT_EQ(0, differing);
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
        m_list = nullptr;
        m_blocks.clear();
        Pump();
    }
}

} // namespace
} // namespace NER::gui::test
