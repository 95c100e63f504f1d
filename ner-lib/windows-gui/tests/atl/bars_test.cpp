// CToolBarCtrl, CReBarCtrl, CStatusBarCtrl and CMultiPaneStatusBarCtrl: their members reach the
// controls as the messages they stand for, and the multi-pane status bar lays its panes out by
// id and again on WM_SIZE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-bars.h"

namespace NER::gui::test {
namespace {

// Each test builds one bar control as a child of a fresh top-level window, sets something through
// a wrapper member and reads it back through another member or a plain window call. SetUp makes
// that window and logs the id of every WM_COMMAND it receives in m_commands, which is how the
// toolbar test sees its click arrive. Within a test the steps build on one another: ids, widths
// and check states set early are what later lines expect, so moving a line usually changes the
// numbers below it.
class AtlBars : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Handlers()[WM_COMMAND] = [this](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            // The low word of wParam is the command id; the notification code in the high word is
            // dropped.
            m_commands.push_back(LOWORD(wp));
            r = 0;
            return true;
        };
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 600, 400});
        Pump();
    }
    HWND m_top = nullptr;
    std::vector<int> m_commands;
};

// Gives all four edges as one string, so a failed comparison shows the whole rectangle, as in
// "23,0,46,22".
std::string Rect(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST_F(AtlBars, ToolBarMembersDriveTheToolbar) {
    WTL::CToolBarCtrl tb;
    ASSERT_NE(nullptr, tb.Create(m_top, RECT{0, 0, 300, 30}, nullptr,
                                 WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NORESIZE, 0, 40));
    char16_t cls[32]{};
    GetClassNameW(tb, cls, 32);
    EXPECT_EQ(std::u16string(u"ToolbarWindow32"), cls);
    tb.SetBitmapSize(16, 16);
    EXPECT_TRUE(tb.AddButton(101, BTNS_BUTTON, TBSTATE_ENABLED, 0, u"Open", 0));
    EXPECT_TRUE(tb.AddButton(102, BTNS_CHECK, TBSTATE_ENABLED, 1, nullptr, 7));
    // With mixed buttons and the list style together, only a button with BTNS_SHOWTEXT draws its
    // text. "Open" is therefore stored but adds no width, and both buttons keep the 23 by 22 size
    // that goes with a 16 by 16 image.
    tb.SetExtendedStyle(TBSTYLE_EX_MIXEDBUTTONS);
    tb.SetStyle(tb.GetStyle() | TBSTYLE_LIST);
    EXPECT_TRUE(tb.GetStyle() & TBSTYLE_LIST);
    // The second look goes to the window's own style bits, so the member cannot pass by answering
    // from a copy.
    EXPECT_TRUE(::GetWindowLongW(tb, GWL_STYLE) & TBSTYLE_LIST);
    EXPECT_EQ(static_cast<DWORD>(TBSTYLE_EX_MIXEDBUTTONS), tb.GetExtendedStyle());
    EXPECT_EQ(2, tb.GetButtonCount());
    EXPECT_EQ(1, tb.CommandToIndex(102));
    EXPECT_EQ(u"Open", tb.GetButtonText(101));
    RECT r{};
    ASSERT_TRUE(tb.GetItemRect(1, &r));
    EXPECT_EQ("23,0,46,22", Rect(r));
    SIZE size = tb.GetButtonSize();
    EXPECT_EQ(23, size.cx);
    EXPECT_EQ(22, size.cy);

    EXPECT_TRUE(tb.CheckButton(102));
    EXPECT_TRUE(tb.IsButtonChecked(102));
    EXPECT_TRUE(tb.EnableButton(101, FALSE));
    EXPECT_FALSE(tb.IsButtonEnabled(101));
    // The mask names only the command and the size, so the zero state and null text are ignored
    // and the check set above survives. The button goes from id 102 to 202, which later calls must
    // use, and from 23 to 40 wide: its right edge is 23 + 40 = 63.
    EXPECT_TRUE(tb.SetButtonInfo(102, TBIF_COMMAND | TBIF_SIZE, 0, 0, nullptr, 0, 40, 202, 0));
    EXPECT_EQ(1, tb.CommandToIndex(202));
    ASSERT_TRUE(tb.GetRect(202, &r));
    EXPECT_EQ("23,0,63,22", Rect(r));
    TBBUTTON b{};
    ASSERT_TRUE(tb.GetButton(1, &b));
    EXPECT_EQ(7u, b.dwData);
    // Deleting the first button shifts the other left by 23, but r keeps the rectangle read before
    // that. The click point below makes up for it: (23 + 63) / 2 - 23 = 20, the middle of a button
    // that now spans 0 to 40.
    EXPECT_TRUE(tb.DeleteButton(0));
    EXPECT_EQ(1, tb.GetButtonCount());

    // A click reaches the parent as the button's command.
    POINT p{(r.left + r.right) / 2 - 23, 10};
    ClientToScreen(tb, &p);
    m_backend.Click(p.x, p.y);
    Pump();
    EXPECT_EQ(std::vector<int>{202}, m_commands);
    EXPECT_FALSE(tb.IsButtonChecked(202)) << "the click toggled it";
}

TEST_F(AtlBars, ReBarMembersDriveTheRebar) {
    WTL::CReBarCtrl rb;
    ASSERT_NE(nullptr,
              rb.Create(m_top, RECT{0, 0, 0, 0}, nullptr,
                        WS_CHILD | WS_VISIBLE | RBS_VARHEIGHT | RBS_BANDBORDERS | CCS_NODIVIDER, 0, 41));
    HWND child =
        CreateWindowExW(0, u"Static", u"x", WS_CHILD, 0, 0, 10, 10, m_top, nullptr, nullptr, nullptr);
    REBARBANDINFOW bi{};
    bi.cbSize = sizeof bi;
    // The rebar reads only the fields the mask names; without RBBIM_ID the wID of 9 would be
    // ignored and IdToIndex could not find the band.
    bi.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_ID;
    bi.hwndChild = child;
    bi.cxMinChild = 50;
    // This minimum height, not the child's own 10, is the 24 expected below for the bar, its
    // single row and the band's bottom edge.
    bi.cyMinChild = 24;
    bi.wID = 9;
    EXPECT_TRUE(rb.AddBand(&bi));
    EXPECT_EQ(1u, rb.GetBandCount());
    EXPECT_EQ(24u, rb.GetBarHeight());
    EXPECT_EQ(1u, rb.GetRowCount());
    EXPECT_EQ(24u, rb.GetRowHeight(0));
    EXPECT_EQ(0, rb.IdToIndex(9));
    RECT client{}, r{};
    GetClientRect(m_top, &client);
    ASSERT_TRUE(rb.GetRect(0, &r));
    EXPECT_EQ("0,0," + std::to_string(client.right) + ",24", Rect(r));
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    EXPECT_TRUE(rb.SetImageList(images));
    EXPECT_EQ(images, rb.GetImageList());
    EXPECT_TRUE(rb.ShowBand(0, FALSE));
    EXPECT_FALSE(IsWindowVisible(child));
    EXPECT_TRUE(rb.DeleteBand(0));
    EXPECT_EQ(0u, rb.GetBandCount());
    ImageList_Destroy(images);
}

TEST_F(AtlBars, StatusBarMembersDriveTheStatusBar) {
    WTL::CStatusBarCtrl sb;
    ASSERT_NE(nullptr, sb.Create(m_top, RECT{0, 0, 0, 0}, u"Ready", WS_CHILD | WS_VISIBLE, 0, 42));
    // These are right edges, not widths: the first part ends at 120 and -1 runs the second to the
    // end of the bar. The second part's rectangle starts at 122, after a gap of 2.
    int widths[] = {120, -1};
    EXPECT_TRUE(sb.SetParts(2, widths));
    int back[2]{};
    EXPECT_EQ(2, sb.GetParts(2, back));
    EXPECT_EQ(120, back[0]);
    EXPECT_EQ(u"Ready", sb.GetText(0)) << "the window text is the first part's";
    EXPECT_TRUE(sb.SetText(1, u"3 jobs", SBT_POPOUT));
    int type = 0;
    EXPECT_EQ(u"3 jobs", sb.GetText(1, &type));
    EXPECT_EQ(static_cast<int>(SBT_POPOUT), type);
    EXPECT_EQ(6, sb.GetTextLength(1));
    RECT r{};
    ASSERT_TRUE(sb.GetRect(1, &r));
    EXPECT_EQ(122, r.left);
    sb.SetSimple(TRUE);
    EXPECT_TRUE(sb.IsSimple());
    sb.SetSimple(FALSE);
    // A system icon loaded with a null instance is shared, so the test does not destroy it.
    HICON icon = LoadIconW(nullptr, IDI_WARNING);
    EXPECT_TRUE(sb.SetIcon(0, icon));
    EXPECT_EQ(icon, sb.GetIcon(0));
    sb.SetTipText(1, u"How many");
    char16_t tip[16]{};
    sb.GetTipText(1, tip, 16);
    EXPECT_EQ(std::u16string(u"How many"), tip);
}

TEST_F(AtlBars, MultiPaneStatusBarLaysOutPanesById) {
    WTL::CMultiPaneStatusBarCtrl sb;
    ASSERT_NE(nullptr, sb.Create(m_top, u"Ready"));
    EXPECT_EQ(WTL::ATL_IDW_STATUS_BAR, static_cast<UINT>(GetDlgCtrlID(sb)));
    // The order here gives the pane indexes, so 302 is found at 2; an id that is not listed gives
    // -1.
    const int panes[] = {WTL::ID_DEFAULT_PANE, 301, 302};
    ASSERT_TRUE(sb.SetPanes(panes, 3, false));
    EXPECT_EQ(3, sb.GetPaneCount());
    EXPECT_EQ(2, sb.GetPaneIndexFromID(302));
    EXPECT_EQ(-1, sb.GetPaneIndexFromID(303));
    int grip = GetSystemMetrics(SM_CXVSCROLL);
    // Reads the panes' right edges afresh on each call, so the same lambda serves after every
    // change of layout.
    auto rights = [&] {
        int r[3]{};
        sb.GetParts(3, r);
        return std::vector<int>{r[0], r[1], r[2]};
    };
    RECT c{};
    GetClientRect(sb, &c);
    // Panes without a string are 100 wide; the default pane takes the rest, the grip kept free.
    int first = c.right - 100 - 100 - 2 * 2 - grip;
    // On a bar 500 wide with a grip of 17, for instance, first is 500 - 200 - 4 - 17 = 279 and the
    // second edge 279 + 2 + 100 = 381. The last pane's edge is -1, the end of the bar.
    EXPECT_EQ((std::vector<int>{first, first + 2 + 100, -1}), rights());
    EXPECT_TRUE(sb.SetPaneWidth(301, 60));
    // Pane 301 gives up 40 and the default pane gains them, so only the edge between the two
    // moves: in the same example 279 becomes 319, while 319 + 2 + 60 is still 381.
    first = c.right - 60 - 100 - 2 * 2 - grip;
    EXPECT_EQ((std::vector<int>{first, first + 2 + 60, -1}), rights());
    EXPECT_FALSE(sb.SetPaneWidth(WTL::ID_DEFAULT_PANE, 10)) << "the default pane's width is what is left";

    EXPECT_TRUE(sb.SetPaneText(302, u"Online"));
    std::u16string text;
    EXPECT_TRUE(sb.GetPaneText(302, text));
    EXPECT_EQ(u"Online", text);
    EXPECT_FALSE(sb.SetPaneText(999, u"x"));
    char16_t buf[16]{};
    // kind starts at -1 so that the 0 expected below proves the call wrote it.
    int length = 0, kind = -1;
    EXPECT_TRUE(sb.GetPaneText(302, buf, &length, &kind));
    EXPECT_EQ(std::u16string(u"Online"), buf);
    EXPECT_EQ(6, length);
    EXPECT_EQ(0, kind);
    RECT pane{};
    ASSERT_TRUE(sb.GetPaneRect(301, &pane));
    EXPECT_EQ(first + 2, pane.left);
    EXPECT_EQ(first + 2 + 60, pane.right);

    // The frame grows: its WM_SIZE to the bar gives the default pane the new room.
    SetWindowPos(m_top, nullptr, 0, 0, 700, 300, SWP_NOMOVE | SWP_NOZORDER);
    // The message carries no size, so the bar has to take its new width from the parent; the
    // comparison with topClient checks that it did. The 60 set for pane 301 must outlast this
    // layout, and the default pane alone takes up the change.
    sb.SendMessage(WM_SIZE, 0, 0);
    Pump();
    GetClientRect(sb, &c);
    RECT topClient{};
    GetClientRect(m_top, &topClient);
    EXPECT_EQ(topClient.right, c.right);
    first = c.right - 60 - 100 - 2 * 2 - grip;
    EXPECT_EQ((std::vector<int>{first, first + 2 + 60, -1}), rights());
}

} // namespace
} // namespace NER::gui::test
