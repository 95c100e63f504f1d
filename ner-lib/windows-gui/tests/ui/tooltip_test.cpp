// Tooltips of a host on the headless backend's clock: the delays of the tracking tooltip
// control, the suppression after a click and the rich tooltip's popup window.
#include <gtest/gtest.h>

#include <string>

#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/mouse_support.h"
#include "windows-gui/ui/NerUITooltip.h"

namespace NER::gui::test {
namespace {

// Answers every tooltip query with a new pane of a fixed preferred size holding one element.
// The element inside is focusable when asked (a popup one can work in, such as one with a link).
struct CPopupMaker {
    // Counts the answered queries, so a case can tell that one showing asks for the pane just
    // once.
    int m_nMade = 0;
    bool m_bFocusable = false;
    // A reference of the maker's own: the pane can still be asked about its state after the popup
    // that hosted it is gone.
    CNerRefPtr<INerUIElement> m_pLast;
    bool On(CNerUITooltipQuery& q) {
        ++m_nMade;
        auto* pane = new CMousePane("popup");
        auto* inside = new CMouseElement("inside");
        inside->SetProperty(NerUIProp::Focusable, m_bFocusable);
        pane->Put(inside, CNerUIRect(5, 5, 60, 25));
        q.pPopup = pane;
        m_pLast = pane;
        return true;
    }
};

// The fixture hosts four elements in a two by two grid. In client coordinates (20, 20) is over a,
// (110, 20) over b, (20, 60) over the one without a tip and (110, 60) over the rich one; the cases
// move between these points. Time passes only through the backend's clock, so a delay can be
// checked to the millisecond.
class Tooltips : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_pWindow = new CTestWindow;
        m_pWindow->AddRef();
        m_pWindow->m_bTraceLayout = false;
        m_pPane = new CMousePane("pane");
        m_pA = new CMouseElement("a");
        m_pA->SetTooltipText(u"Alpha");
        m_pB = new CMouseElement("b");
        m_pB->SetTooltipText(u"Beta");
        m_pNone = new CMouseElement("none");
        m_pRich = new CMouseElement("rich");
        // The tracking finds tooltips by their text; the popup wins when the tip is shown.
        m_pRich->SetTooltipText(u"Rich");
        // The handler calls back into the fixture's m_maker, so the maker has to live as long as
        // the element can be queried. TearDown destroys the window while the fixture's members
        // still exist.
        m_pRich->AddTooltipHandler(
            new CNer1ArgEventHandlerT<CPopupMaker, CNerUITooltipQuery&>(&m_maker, &CPopupMaker::On), true);
        m_pPane->Put(m_pA, CNerUIRect(10, 10, 60, 40));
        m_pPane->Put(m_pB, CNerUIRect(100, 10, 150, 40));
        m_pPane->Put(m_pNone, CNerUIRect(10, 50, 60, 80));
        m_pPane->Put(m_pRich, CNerUIRect(100, 50, 150, 80));
        m_pWindow->GetRootPane()->AddPage(m_pPane);
        m_pPane->SetNativeSource(m_pWindow);
        RECT r{100, 100, 400, 300};
        m_hWnd = m_pWindow->Create(nullptr, &r, u"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
        m_hTip = m_pWindow->GetTooltipWindow();
        ASSERT_TRUE(IsWindow(m_hTip));
        // The delays are read from the control rather than written down as numbers, so the cases
        // hold for whatever delays it uses.
        m_nInitial = static_cast<int>(SendMessageW(m_hTip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
        m_nReshow = static_cast<int>(SendMessageW(m_hTip, TTM_GETDELAYTIME, TTDT_RESHOW, 0));
        ASSERT_GT(m_nInitial, m_nReshow + 1) << "the cases tell the two delays apart";
        // The cases wait one millisecond less than this delay, which has to leave some time to
        // wait.
        ASSERT_GT(m_nReshow, 1);
        POINT origin{0, 0};
        ClientToScreen(m_hWnd, &origin);
        m_origin = origin;
        // Screen point (5, 5) lies outside the host, whose corner is at (100, 100), so each case
        // starts with the cursor over no element.
        m_backend.MouseMove(5, 5);
        Pump();
    }
    void TearDown() override {
        // A case may have destroyed the host itself, as the last one does.
        if (IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        // The messages left by the destruction are handled while the fixture's reference still
        // keeps the window object alive.
        Pump();
        m_pWindow->Release();
        m_maker.m_pLast = nullptr;
        Events().clear();
        HostTrace().clear();
        GuiTest::TearDown();
    }

    CNerUIHostTooltip& Tip() { return m_pWindow->Tooltip(); }
    // Takes client coordinates of the host and adds m_origin, since the backend wants screen ones.
    // The pump delivers the move before the caller checks anything.
    void MoveTo(int x, int y) {
        m_backend.MouseMove(m_origin.x + x, m_origin.y + y);
        Pump();
    }
    // Advancing the clock only makes timers due; the pump is what lets them run. A wait without it
    // would change nothing the cases look at.
    void Wait(int ms) {
        m_backend.AdvanceClock(ms);
        Pump();
    }
    // The text the tooltip control shows, empty while it is hidden.
    std::u16string Shown() {
        if (!IsWindowVisible(m_hTip))
            return u"";
        // The buffer's 80 characters are the limit passed with the message below; a longer text
        // would not come back whole.
        char16_t buf[80] = {};
        TOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        // The control finds a tool by window and id together, so both must match what the host
        // registered or the buffer stays empty.
        ti.hwnd = m_hWnd;
        ti.uId = 1;
        ti.lpszText = buf;
        SendMessageW(m_hTip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&ti));
        return buf;
    }
    void Click() {
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
        m_backend.MouseButton(NerMouseButton::Left, false);
        Pump();
    }
    // Over a from the idle state until its tip shows.
    void ShowAlpha() {
        MoveTo(20, 20);
        Wait(m_nInitial);
        // A failed assertion here leaves only this helper; the calling case goes on.
        ASSERT_EQ(u"Alpha", Shown());
    }
    // For a text too long for the buffer in Shown, so only the visibility of the control is
    // checked.
    void ShowLong() {
        MoveTo(20, 20);
        Wait(m_nInitial);
        ASSERT_TRUE(IsWindowVisible(m_hTip));
    }

    CTestWindow* m_pWindow = nullptr;
    CMousePane* m_pPane = nullptr;
    CMouseElement* m_pA = nullptr;
    CMouseElement* m_pB = nullptr;
    CMouseElement* m_pNone = nullptr;
    CMouseElement* m_pRich = nullptr;
    CPopupMaker m_maker;
    HWND m_hWnd = nullptr;
    HWND m_hTip = nullptr;
    // Screen position of the client area's corner. It goes stale when the host moves, so a case
    // that moves the window has to read it again before using MoveTo.
    POINT m_origin{};
    int m_nInitial = 0;
    int m_nReshow = 0;
};

TEST_F(Tooltips, TheFirstTipWaitsTheInitialDelayAndShowsBelowTheCursorShape) {
    MoveTo(20, 20);
    EXPECT_EQ(m_pA, Tip().GetElement()) << "pending";
    // The two waits bracket the delay: nothing one millisecond before its end, the tip exactly at
    // it.
    Wait(m_nInitial - 1);
    EXPECT_EQ(u"", Shown());
    EXPECT_FALSE(Tip().IsShown());
    Wait(1);
    EXPECT_EQ(u"Alpha", Shown());
    EXPECT_TRUE(Tip().IsShown());
    RECT rc;
    ASSERT_TRUE(GetWindowRect(m_hTip, &rc));
    EXPECT_EQ(m_origin.x + 20, rc.left);
    EXPECT_EQ(m_origin.y + 20 + NerUICursorOffset(), rc.top) << "below the cursor shape, not at the hot spot";
    EXPECT_GT(NerUICursorOffset(), 1) << "the arrow reaches below its hot spot";
}

TEST_F(Tooltips, TextsLongerThanTheTipWidthWrap) {
    ShowAlpha();
    RECT one;
    ASSERT_TRUE(GetWindowRect(m_hTip, &one));
    // Off the element first, so the short tip is gone and the new text is taken up by a fresh
    // showing.
    MoveTo(20, 60);
    m_pA->SetTooltipText(u"a text long enough to need more than one line at the tooltip's width of three "
                         u"hundred pixels, so it breaks at its words");
    ShowLong();
    RECT rc;
    ASSERT_TRUE(GetWindowRect(m_hTip, &rc));
    EXPECT_LE(rc.right - rc.left, 300 + (one.right - one.left)) << "at most the width and the tip's margins";
    // Two lines share one set of margins, so a wrapped tip is a little less than twice as high as
    // a one-line tip; the 4 pixels allow for that.
    EXPECT_GE(rc.bottom - rc.top, 2 * (one.bottom - one.top) - 4) << "on more than one line";
}

TEST_F(Tooltips, MovingToAnotherElementWhilePendingRestartsTheInitialDelay) {
    MoveTo(20, 20);
    Wait(m_nInitial - 10);
    // Had the delay run on from a, only 10 milliseconds would be left and a tip would show well
    // within the next wait.
    MoveTo(110, 20);
    EXPECT_EQ(m_pB, Tip().GetElement());
    Wait(m_nInitial - 1);
    EXPECT_EQ(u"", Shown()) << "the delay started again over b";
    Wait(1);
    EXPECT_EQ(u"Beta", Shown());
}

TEST_F(Tooltips, LeavingTheTipElementsWhilePendingShowsNothing) {
    MoveTo(20, 20);
    MoveTo(20, 60);
    EXPECT_EQ(nullptr, Tip().GetElement());
    Wait(m_nInitial * 2);
    EXPECT_EQ(u"", Shown());
    EXPECT_FALSE(Tip().IsShown());
}

TEST_F(Tooltips, MovingOnWhileShownWaitsOnlyTheReshowDelay) {
    ShowAlpha();
    MoveTo(110, 20);
    EXPECT_EQ(u"", Shown()) << "the old tip goes at once";
    EXPECT_EQ(m_pB, Tip().GetElement());
    Wait(m_nReshow - 1);
    EXPECT_EQ(u"", Shown());
    Wait(1);
    EXPECT_EQ(u"Beta", Shown()) << "the reshow delay, not the initial one";
}

TEST_F(Tooltips, ACursorLeavingTheElementsOrTheWindowHidesTheTip) {
    ShowAlpha();
    MoveTo(20, 60);
    EXPECT_EQ(u"", Shown());
    EXPECT_FALSE(Tip().IsShown());

    // Waits the full initial delay, which is enough even if the shorter reshow delay should apply.
    ShowAlpha();
    // The window does not hear of the cursor going: the hover poll finds it out.
    m_backend.MouseMove(5, 5);
    Pump();
    // Time enough for the poll to run at least once.
    Wait(300);
    EXPECT_EQ(u"", Shown());
    EXPECT_FALSE(Tip().IsShown());
}

TEST_F(Tooltips, AClickHidesTheTipUntilTheCursorHasBeenElsewhere) {
    ShowAlpha();
    Click();
    EXPECT_EQ(u"", Shown());
    EXPECT_TRUE(Tip().IsSuppressed());
    // Small moves inside the clicked element must not end the suppression, however long the cursor
    // then rests.
    MoveTo(21, 21);
    MoveTo(22, 22);
    Wait(m_nInitial * 3);
    EXPECT_EQ(u"", Shown()) << "still on the clicked element";

    // Off onto an element without a tip and back: shown again after the initial delay.
    MoveTo(20, 60);
    MoveTo(20, 20);
    EXPECT_FALSE(Tip().IsSuppressed());
    Wait(m_nInitial - 1);
    EXPECT_EQ(u"", Shown());
    Wait(1);
    EXPECT_EQ(u"Alpha", Shown());

    // Clicked again, then onto another element with a tip: its tip waits the initial delay.
    Click();
    MoveTo(110, 20);
    Wait(m_nReshow);
    EXPECT_EQ(u"", Shown());
    // The rest of the initial delay: reshow plus (initial - reshow) makes exactly initial since
    // the move.
    Wait(m_nInitial - m_nReshow);
    EXPECT_EQ(u"Beta", Shown());
}

TEST_F(Tooltips, ARichTipShowsItsElementTreeInAnOwnedPopup) {
    MoveTo(110, 60);
    Wait(m_nInitial);
    // IsShown covers both kinds of tip, while Shown reads only the text control.
    EXPECT_TRUE(Tip().IsShown());
    EXPECT_EQ(u"", Shown()) << "the text control stays hidden";
    HWND popup = Tip().GetPopupWindow();
    ASSERT_TRUE(IsWindow(popup));
    EXPECT_TRUE(IsWindowVisible(popup));
    EXPECT_EQ(m_hWnd, GetWindow(popup, GW_OWNER));
    EXPECT_NE(popup, GetActiveWindow()) << "shown without activation";
    EXPECT_TRUE((GetWindowLongW(popup, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    ASSERT_EQ(1, m_maker.m_nMade);
    ASSERT_NE(nullptr, m_maker.m_pLast);
    EXPECT_TRUE(m_maker.m_pLast->IsInitialized()) << "the popup hosts the answered tree";
    RECT client;
    ASSERT_TRUE(GetClientRect(popup, &client));
    EXPECT_EQ(200, client.right) << "the tree's preferred size inside the frame";
    EXPECT_EQ(100, client.bottom);
    RECT rc;
    ASSERT_TRUE(GetWindowRect(popup, &rc));
    EXPECT_EQ(m_origin.x + 110, rc.left);
    EXPECT_EQ(m_origin.y + 60 + NerUICursorOffset(), rc.top);

    // Nothing in it takes the focus, so moving onto an element without a tip closes it.
    MoveTo(20, 60);
    EXPECT_FALSE(Tip().IsShown());
    EXPECT_EQ(nullptr, Tip().GetPopupWindow());
    // The popup is destroyed, not just hidden, and its tree is let go; the maker's reference keeps
    // the pane readable for the last check.
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(m_maker.m_pLast->IsInitialized());
}

TEST_F(Tooltips, AnInteractiveRichTipStaysWhileTheCursorReachesIt) {
    // Must be set before the tip is shown, because the maker reads the flag when it builds the
    // pane.
    m_maker.m_bFocusable = true;
    MoveTo(110, 60);
    Wait(m_nInitial);
    HWND popup = Tip().GetPopupWindow();
    ASSERT_TRUE(IsWindow(popup));
    RECT rc;
    ASSERT_TRUE(GetWindowRect(popup, &rc));

    // Onto another element without reaching the popup: it goes one second later.
    MoveTo(110, 20);
    EXPECT_TRUE(Tip().IsShown()) << "kept for now";
    EXPECT_EQ(popup, Tip().GetPopupWindow());
    // 999 and 1 milliseconds bracket the second of grace.
    Wait(999);
    EXPECT_TRUE(IsWindow(popup));
    Wait(1);
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(Tip().IsShown());

    // Shown again, then onto another element and on into the popup within the second.
    MoveTo(110, 60);
    Wait(m_nInitial);
    popup = Tip().GetPopupWindow();
    ASSERT_TRUE(IsWindow(popup));
    ASSERT_TRUE(GetWindowRect(popup, &rc));
    MoveTo(110, 20);
    // The popup's rectangle is already in screen coordinates, so this goes to the backend
    // directly; MoveTo would add the host's origin.
    m_backend.MouseMove(rc.left + 40, rc.top + 40);
    Pump();
    // Makes sure the cursor really is on the popup, without which the long wait below would prove
    // nothing.
    ASSERT_EQ(popup, WindowFromPoint(POINT{rc.left + 40, rc.top + 40}));
    Wait(3000);
    EXPECT_TRUE(IsWindow(popup)) << "the hover poll keeps a popup the cursor is on";
    EXPECT_TRUE(Tip().IsShown());
}

TEST_F(Tooltips, ARichTipNearTheWorkAreasBottomOpensAboveTheCursor) {
    RECT work{};
    GetWindowWorkArea(m_hWnd, work);
    RECT wr;
    ASSERT_TRUE(GetWindowRect(m_hWnd, &wr));
    // The host moved so that the rich element ends 20 pixels above the work area's bottom.
    const int top = work.bottom - 20 - 80 - (m_origin.y - wr.top);
    // The rich element ends at client y 80, and m_origin.y - wr.top is the height of the frame
    // above the client area. With a work area ending at 1000 and a frame of 30, top is 870, the
    // client area starts at 900 and the element ends at 980. The cursor at client y 70 is then at
    // 970, leaving 30 pixels for a popup whose client area alone is 100 high.
    ASSERT_TRUE(
        SetWindowPos(m_hWnd, nullptr, wr.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    Pump();
    // The window has moved, so the origin from SetUp no longer fits.
    POINT origin{0, 0};
    ClientToScreen(m_hWnd, &origin);
    m_origin = origin;
    MoveTo(110, 70);
    Wait(m_nInitial);
    HWND popup = Tip().GetPopupWindow();
    ASSERT_TRUE(IsWindow(popup));
    RECT rc;
    ASSERT_TRUE(GetWindowRect(popup, &rc));
    // Opening upwards adds no cursor offset, as the shape reaches down from the hot spot and not
    // up.
    EXPECT_EQ(m_origin.y + 70, rc.bottom) << "the popup ends at the cursor";
}

TEST_F(Tooltips, ClosingThePopupByMessageLeavesTheStateAlone) {
    MoveTo(110, 60);
    Wait(m_nInitial);
    HWND popup = Tip().GetPopupWindow();
    ASSERT_TRUE(IsWindow(popup));
    // Sent to the host, not to the popup. The popup window goes, but the tip still counts as shown
    // for its element.
    SendMessageW(m_hWnd, 4024, 0, 0);
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_EQ(nullptr, Tip().GetPopupWindow());
    EXPECT_TRUE(Tip().IsShown());
    EXPECT_EQ(m_pRich, Tip().GetElement());
}

TEST_F(Tooltips, DestroyingTheHostHidesTheTip) {
    MoveTo(110, 60);
    Wait(m_nInitial);
    HWND popup = Tip().GetPopupWindow();
    ASSERT_TRUE(IsWindow(popup));
    // An owned popup is destroyed along with its owner; that the tip no longer counts as shown is
    // the host's own bookkeeping.
    DestroyWindow(m_hWnd);
    Pump();
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(Tip().IsShown());
}

} // namespace
} // namespace NER::gui::test
