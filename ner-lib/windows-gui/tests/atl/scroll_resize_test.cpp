// CScrollImpl: the SB_ codes and the wheel move the offset, the bars follow it and DoPaint
// draws with it. CDialogResize: the controls' rectangles for the sizes of their window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-dialog.h"
#include "windows-gui/atl/atl-dlgresize.h"
#include "windows-gui/atl/atl-scroll.h"

namespace NER::gui::test {
namespace {

using WTL::CPoint;
using WTL::CRect;

// A scrolling view that draws nothing and records, for each DoPaint call, the origin and clip of
// the device context it was given. Tests clear the list before an action to see only the paints
// that action caused.
class CView : public WTL::CScrollWindowImpl<CView> {
public:
    struct Paint {
        POINT origin;
        RECT clip; // logical, that is in the coordinates of the whole
    };
    std::vector<Paint> paints;

    // The view's own entry comes before the chain, so erasing is answered here and adds no
    // drawing; the other messages go on to the scrolling base.
    BEGIN_MSG_MAP(CView)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
    CHAIN_MSG_MAP(WTL::CScrollWindowImpl<CView>)
    END_MSG_MAP()

    LRESULT OnErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    void DoPaint(HDC hdc) {
        Paint p{};
        ::GetViewportOrgEx(hdc, &p.origin);
        ::GetClipBox(hdc, &p.clip);
        paints.push_back(p);
    }
};

class AtlScroll : public GuiTest {
protected:
    // The window is created before its scroll sizes are set. Pump lets the first paint happen, and
    // that record is then dropped so each test starts with an empty list. The whole, 1000 by 600,
    // is larger than the view both ways, so the client is measured with both bars in place.
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300});
        RECT r{0, 0, 220, 120};
        ASSERT_NE(nullptr,
                  m_view.Create(m_top, &r, nullptr, WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL));
        m_view.SetScrollSize(1000, 600);
        m_view.SetScrollLine(10, 20);
        Pump();
        m_view.GetClientRect(&m_client);
        m_view.paints.clear();
    }
    // This runs even when an assertion in SetUp failed, so the view may have no window. The view
    // goes before the base class takes down what it was built on.
    void TearDown() override {
        if (m_view.m_hWnd != nullptr)
            m_view.DestroyWindow();
        GuiTest::TearDown();
    }
    POINT Offset() {
        POINT p{};
        m_view.GetScrollOffset(p);
        return p;
    }
    // Reads the position from the window's bar itself, not from the view, so a bar that was not
    // updated with the offset shows up as a difference.
    int BarPos(int bar) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_POS;
        ::GetScrollInfo(m_view, bar, &si);
        return si.nPos;
    }

    HWND m_top = nullptr;
    CView m_view;
    // The client size at the start; a test that resizes the view has to read it again.
    RECT m_client{};
};

TEST_F(AtlScroll, TheScrollCodesMoveTheOffsetAndTheBars) {
    // A page is one client height or width, and the largest offset is the whole less the client:
    // 600 - ch down and 1000 - cw across.
    int ch = m_client.bottom, cw = m_client.right;
    ASSERT_GT(ch, 0);
    ASSERT_GT(cw, 0);
    struct Case {
        const char* name;
        int bar;
        WORD code;
        POINT start;
        POINT expected;
    };
    // One line is 20 down and 10 across, from SetScrollLine in SetUp: a line down from 100 gives
    // 120, a line right from 0 gives 10. Several cases start with the other axis off zero, to show
    // that it is left alone.
    const Case cases[] = {
        {"line down", SB_VERT, SB_LINEDOWN, {0, 100}, {0, 120}},
        {"line up", SB_VERT, SB_LINEUP, {0, 100}, {0, 80}},
        {"line up at the top stays", SB_VERT, SB_LINEUP, {0, 0}, {0, 0}},
        {"page down", SB_VERT, SB_PAGEDOWN, {0, 100}, {0, 100 + ch}},
        {"page up stops at the top", SB_VERT, SB_PAGEUP, {0, 50}, {0, 0}},
        {"top", SB_VERT, SB_TOP, {30, 300}, {30, 0}},
        {"bottom", SB_VERT, SB_BOTTOM, {30, 0}, {30, 600 - ch}},
        {"line down at the bottom stays", SB_VERT, SB_LINEDOWN, {0, 600 - ch}, {0, 600 - ch}},
        {"thumb position without a drag stays", SB_VERT, SB_THUMBPOSITION, {0, 100}, {0, 100}},
        {"line right", SB_HORZ, SB_LINERIGHT, {0, 40}, {10, 40}},
        {"page right", SB_HORZ, SB_PAGERIGHT, {10, 0}, {10 + cw, 0}},
        {"all right", SB_HORZ, SB_RIGHT, {0, 0}, {1000 - cw, 0}},
        {"all left", SB_HORZ, SB_LEFT, {500, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        // Each case sets its own start, so none depends on the one before it.
        m_view.SetScrollOffset(c.start, FALSE);
        // The thumb place in the high word is 0. In the thumb position case the offset must stay
        // at 100, so that 0 must not be taken as a new position.
        m_view.SendMessage(c.bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(c.code, 0), 0);
        EXPECT_EQ(CPoint(c.expected), CPoint(Offset())) << c.name;
        EXPECT_EQ(c.expected.x, BarPos(SB_HORZ)) << c.name;
        EXPECT_EQ(c.expected.y, BarPos(SB_VERT)) << c.name;
    }
}

// Dragging the thumb: the bar's tracking sends SB_THUMBTRACK with the thumb's place, and the
// view follows it there and keeps it when the button comes up.
TEST_F(AtlScroll, TheViewFollowsADraggedThumb) {
    SCROLLBARINFO sbi{};
    sbi.cbSize = sizeof sbi;
    ASSERT_TRUE(GetScrollBarInfo(m_view, OBJID_VSCROLL, &sbi));
    int x = (sbi.rcScrollBar.left + sbi.rcScrollBar.right) / 2;
    // The bar's rectangle is in screen coordinates, but the thumb's ends are measured from the top
    // of the bar, so the bar's top is added. The press has to land on the thumb, since elsewhere
    // on the bar it would page instead of drag.
    int y = sbi.rcScrollBar.top + (sbi.xyThumbTop + sbi.xyThumbBottom) / 2;
    m_backend.MouseMove(x, y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseMove(x, y + 20);
    m_backend.MouseMove(x, y + 40);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    POINT p = Offset();
    // The exact offset depends on the sizes of the bar and thumb, so only the direction, the
    // agreement with the bar and the untouched other axis are checked.
    EXPECT_GT(p.y, 0);
    EXPECT_EQ(p.y, BarPos(SB_VERT));
    EXPECT_EQ(0, p.x);
}

TEST_F(AtlScroll, DoPaintDrawsWithTheOffsetAndOnlyWhatCameIntoView) {
    m_view.SetScrollOffset(0, 100, FALSE);
    m_view.Invalidate();
    m_view.UpdateWindow();
    ASSERT_EQ(1u, m_view.paints.size());
    // An offset of 100 moves the origin up by 100, so DoPaint can draw in coordinates of the
    // whole: logical y 100 falls on client y 0.
    EXPECT_EQ(CPoint(0, -100), CPoint(m_view.paints[0].origin));
    EXPECT_EQ(CRect(0, 100, m_client.right, 100 + m_client.bottom), CRect(m_view.paints[0].clip));

    // The pixels already drawn move; the strip below is the only part painted again.
    m_view.paints.clear();
    m_view.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    m_view.UpdateWindow();
    ASSERT_EQ(1u, m_view.paints.size());
    EXPECT_EQ(CPoint(0, -120), CPoint(m_view.paints[0].origin));
    // The offset goes from 100 to 120, so the last 20 client rows are new. In logical terms they
    // run from 100 plus the client height to 120 plus the client height.
    EXPECT_EQ(CRect(0, 100 + m_client.bottom, m_client.right, 120 + m_client.bottom),
              CRect(m_view.paints[0].clip));
}

TEST_F(AtlScroll, TheWheelScrollsWholeNotchesOfThreeLines) {
    m_view.SetScrollOffset(0, 200, FALSE);
    // The wheel's distance is the signed high word, and the cast keeps the bits of the negative
    // value. One notch down is three lines of 20, so 200 becomes 260.
    m_view.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
    EXPECT_EQ(CPoint(0, 260), CPoint(Offset()));
    // Half a notch waits; the second half completes it.
    m_view.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(WHEEL_DELTA / 2)), 0);
    // Half a notch is not rounded to a line or two: the offset does not move until the halves add
    // up to a full WHEEL_DELTA, which then takes 60 off again.
    EXPECT_EQ(CPoint(0, 260), CPoint(Offset()));
    m_view.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(WHEEL_DELTA / 2)), 0);
    EXPECT_EQ(CPoint(0, 200), CPoint(Offset()));
    EXPECT_EQ(200, BarPos(SB_VERT));
}

TEST_F(AtlScroll, AWiderWindowKeepsTheOffsetInsideTheWhole) {
    // 600 is past the end, so the offset is cut to the last one that still fills the client.
    m_view.SetScrollOffset(0, 600, FALSE);
    int bottom = 600 - m_client.bottom;
    EXPECT_EQ(CPoint(0, bottom), CPoint(Offset()));
    // The window grows by 100 in height, so the largest offset falls by as much. Keeping the old
    // offset would leave an empty band below the end of the whole.
    m_view.SetWindowPos(nullptr, 0, 0, 220, 220, SWP_NOZORDER | SWP_NOMOVE);
    RECT grown{};
    m_view.GetClientRect(&grown);
    EXPECT_EQ(CPoint(0, 600 - grown.bottom), CPoint(Offset()));
}

// --- CDialogResize --------------------------------------------------------------------------

enum { kList = 101, kOk = 102, kLeft = 103, kRight = 104, kStatus = 105, kMiddle = 106, kFixed = 107 };

// The popup has no border or caption, so its client size equals its window size and the tests can
// pass client sizes straight to SetWindowPos.
class CResizeWnd : public CWindowImpl<CResizeWnd, CWindow, CWinTraits<WS_POPUP | WS_VISIBLE, 0>>,
                   public WTL::CDialogResize<CResizeWnd> {
public:
    // SIZE flags move only the right or bottom edge by the change, MOVE flags shift the whole
    // control, and DLSZ_CENTER_X shifts it by half. Controls in a group share the change between
    // them. kFixed is not listed and so must stay where it is.
    BEGIN_DLGRESIZE_MAP(CResizeWnd)
    DLGRESIZE_CONTROL(kList, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(kOk, DLSZ_MOVE_X | DLSZ_MOVE_Y | DLSZ_REPAINT)
    BEGIN_DLGRESIZE_GROUP()
    DLGRESIZE_CONTROL(kLeft, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    DLGRESIZE_CONTROL(kRight, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_GROUP()
    DLGRESIZE_CONTROL(kStatus, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    DLGRESIZE_CONTROL(kMiddle, DLSZ_CENTER_X)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(CResizeWnd)
    CHAIN_MSG_MAP(WTL::CDialogResize<CResizeWnd>)
    END_MSG_MAP()
};

class AtlDialogResize : public GuiTest {
protected:
    HWND Child(HWND parent, int id, RECT r) { return MakeChild(parent, "c" + std::to_string(id), id, r); }
    // Gives the control's rectangle in its parent's client coordinates; the two corners are mapped
    // from the screen in one call.
    CRect RectOf(HWND parent, int id) {
        RECT r{};
        ::GetWindowRect(::GetDlgItem(parent, id), &r);
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        return CRect(r);
    }
};

TEST_F(AtlDialogResize, ControlsFollowTheSizeOfTheirWindow) {
    CResizeWnd wnd;
    RECT r{0, 0, 300, 200};
    ASSERT_NE(nullptr, wnd.Create(nullptr, &r));
    Child(wnd, kList, {10, 10, 290, 140});
    Child(wnd, kOk, {220, 160, 290, 185});
    Child(wnd, kLeft, {10, 150, 60, 170});
    Child(wnd, kRight, {60, 150, 110, 170});
    Child(wnd, kStatus, {10, 185, 200, 198});
    Child(wnd, kMiddle, {120, 150, 180, 170});
    Child(wnd, kFixed, {5, 5, 9, 9});
    // This comes after the children are made, because their rectangles and the client size at this
    // moment are the base for every later layout. The arguments ask for a grip and for the present
    // size as the minimum.
    wnd.DlgResize_Init(true, true);

    struct Case {
        SIZE client;
        std::vector<std::pair<int, RECT>> rects;
    };
    // Every expected rectangle is the starting one plus the change from 300 by 200, not from the
    // case before. At 260 wide the change is -40, so each half of the group loses 20: kLeft ends
    // at 40, and kRight starts there and ends at 70. kMiddle shifts by -20, from 120 to 100.
    const Case cases[] = {
        {{300, 200},
         {{kList, {10, 10, 290, 140}},
          {kOk, {220, 160, 290, 185}},
          {kLeft, {10, 150, 60, 170}},
          {kRight, {60, 150, 110, 170}},
          {kStatus, {10, 185, 200, 198}},
          {kMiddle, {120, 150, 180, 170}},
          {kFixed, {5, 5, 9, 9}}}},
        // 100 wider, 60 taller: the group's two halves share the 100 (50 each).
        {{400, 260},
         {{kList, {10, 10, 390, 200}},
          {kOk, {320, 220, 390, 245}},
          {kLeft, {10, 210, 110, 230}},
          {kRight, {110, 210, 210, 230}},
          {kStatus, {10, 245, 300, 258}},
          {kMiddle, {170, 150, 230, 170}},
          {kFixed, {5, 5, 9, 9}}}},
        // Narrower than at the start.
        {{260, 200},
         {{kList, {10, 10, 250, 140}},
          {kOk, {180, 160, 250, 185}},
          {kLeft, {10, 150, 40, 170}},
          {kRight, {40, 150, 70, 170}},
          {kStatus, {10, 185, 160, 198}},
          {kMiddle, {100, 150, 160, 170}},
          {kFixed, {5, 5, 9, 9}}}},
    };
    for (const auto& c : cases) {
        wnd.SetWindowPos(nullptr, 0, 0, c.client.cx, c.client.cy, SWP_NOZORDER | SWP_NOMOVE);
        for (const auto& [id, expected] : c.rects) {
            EXPECT_EQ(CRect(expected), RectOf(wnd, id))
                << c.client.cx << "x" << c.client.cy << " control " << id << " at " << RectOf(wnd, id).left
                << "," << RectOf(wnd, id).top << "," << RectOf(wnd, id).right << ","
                << RectOf(wnd, id).bottom;
        }
        // The grip keeps to the bottom right corner.
        CRect grip = RectOf(wnd, WTL::ATL_IDW_DLGRESIZE_GRIP);
        EXPECT_EQ(c.client.cx, grip.right);
        EXPECT_EQ(c.client.cy, grip.bottom);
    }

    // The size at the start is the smallest the user can drag the window to.
    MINMAXINFO mmi{};
    // The message is sent directly to read the limit. The 260 wide case above could still go below
    // it, as this popup has no sizing frame.
    wnd.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(300, mmi.ptMinTrackSize.x);
    EXPECT_EQ(200, mmi.ptMinTrackSize.y);
    wnd.DestroyWindow();
}

TEST_F(AtlDialogResize, AChildPageGetsNoGrip) {
    HWND top = MakeTop("top", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300});
    CResizeWnd page;
    RECT r{0, 0, 300, 200};
    // The style given here replaces the popup style from the window's traits, making the page a
    // child of top.
    ASSERT_NE(nullptr, page.Create(top, &r, nullptr, WS_CHILD | WS_VISIBLE));
    Child(page, kList, {10, 10, 290, 140});
    page.DlgResize_Init(true, true);
    // A grip was asked for, but a child window must not get one.
    EXPECT_EQ(nullptr, page.GetDlgItem(WTL::ATL_IDW_DLGRESIZE_GRIP));
    // 20 wider and 10 taller: the layout works without the grip, and the list's far corner goes
    // from 290, 140 to 310, 150.
    page.SetWindowPos(nullptr, 0, 0, 320, 210, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_EQ(CRect(10, 10, 310, 150), RectOf(page, kList));
    page.DestroyWindow();
}

// The same map in a real dialog, set up from WM_INITDIALOG: the rectangles move by the change
// of the client size from the ones the template gave.
class CResizeDlg : public CDialogImpl<CResizeDlg>, public WTL::CDialogResize<CResizeDlg> {
public:
    BEGIN_DLGRESIZE_MAP(CResizeDlg)
    DLGRESIZE_CONTROL(kList, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(kOk, DLSZ_MOVE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(CResizeDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(WTL::CDialogResize<CResizeDlg>)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
        // The template's controls already exist when WM_INITDIALOG arrives, so their rectangles
        // can be taken as the base. The default arguments include the grip and the minimum size.
        DlgResize_Init();
        return TRUE;
    }
};

TEST_F(AtlDialogResize, ADialogSetUpFromItsInitialisation) {
    NerDialogTemplateInfo head;
    head.style = WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE;
    head.cx = 200;
    head.cy = 120;
    head.title = u"Resize";
    head.pointSize = 8;
    head.face = u"MS Shell Dlg";
    CNerDialogTemplate t(head);
    t.Add(WS_VISIBLE | WS_BORDER, 5, 5, 190, 80, kList, u"Static", u"");
    t.Add(WS_VISIBLE | BS_PUSHBUTTON, 140, 95, 50, 14, kOk, u"Button", u"OK");
    std::vector<uint8_t> bytes = NerWriteDialogTemplate(t.Info());
    // A dialog template has to start on a 4-byte boundary, which a byte vector does not promise,
    // so the bytes are copied into 32-bit words. The count is rounded up: 70 bytes would need 18
    // words.
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());

    HWND owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    CResizeDlg dlg;
    ASSERT_NE(nullptr, dlg.CreateIndirect(reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()), owner));
    // The template is in dialog units, whose pixel size depends on the font, so the starting
    // rectangles are measured instead of written as numbers.
    CRect list0 = RectOf(dlg, kList), ok0 = RectOf(dlg, kOk);
    CRect window0, client0;
    dlg.GetWindowRect(&window0);
    dlg.GetClientRect(&client0);
    ASSERT_NE(nullptr, dlg.GetDlgItem(WTL::ATL_IDW_DLGRESIZE_GRIP));

    struct Case {
        int dx, dy;
    };
    // The steps go up, partly back and then to no change, all measured from the first size. An
    // error that built up from one resize to the next would show in the last step.
    for (const Case& c : {Case{80, 40}, Case{20, 70}, Case{0, 0}}) {
        dlg.SetWindowPos(nullptr, 0, 0, window0.Width() + c.dx, window0.Height() + c.dy,
                         SWP_NOZORDER | SWP_NOMOVE);
        CRect client;
        dlg.GetClientRect(&client);
        // The frame keeps its thickness, so the client must change by the same amount as the
        // window; the expected rectangles below rest on that.
        ASSERT_EQ(client0.Width() + c.dx, client.Width());
        EXPECT_EQ(CRect(list0.left, list0.top, list0.right + c.dx, list0.bottom + c.dy), RectOf(dlg, kList))
            << c.dx << "," << c.dy;
        // Adding a point shifts both corners, so the button moves and keeps its size, while the
        // list above only stretches.
        EXPECT_EQ(ok0 + CPoint(c.dx, c.dy), RectOf(dlg, kOk)) << c.dx << "," << c.dy;
    }
    MINMAXINFO mmi{};
    dlg.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    // The limit is the size of the whole window with its frame and caption, not of the client.
    EXPECT_EQ(window0.Width(), mmi.ptMinTrackSize.x);
    EXPECT_EQ(window0.Height(), mmi.ptMinTrackSize.y);
    // The layer holds a sizable window to that size.
    dlg.SetWindowPos(nullptr, 0, 0, window0.Width() - 30, window0.Height() - 20, SWP_NOZORDER | SWP_NOMOVE);
    CRect after;
    dlg.GetWindowRect(&after);
    // The request was 30 narrower and 20 shorter than the minimum, so the window must still have
    // its first size.
    EXPECT_EQ(window0.Size(), after.Size());
    dlg.DestroyWindow();
}

} // namespace
} // namespace NER::gui::test
