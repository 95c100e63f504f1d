// The status bar's part rectangles, texts and kinds, icons, the simple mode, the size grip's hit
// test and its place along the parent's bottom.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/common-controls/bars_test_util.h"

namespace NER::gui::test {
namespace {

// Part rectangles are compared as text, so one string covers all four edges and a failure prints
// the rectangle in full.
class StatusBarTest : public BarsTest {
protected:
    // A zero answer to SB_GETRECT becomes "-", which keeps a part that does not exist apart from a
    // part with an empty rectangle.
    std::string PartRect(HWND sb, int i) {
        RECT r{};
        if (!SendMessageW(sb, SB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)))
            return "-";
        return RectText(r);
    }
};

// The rows run on one bar, so each SB_SETPARTS replaces the parts of the row before. The last
// row's two parts, 50 and 120, are still in place for the simple mode checks after the loop; a row
// added after it changes what those checks must expect.
TEST_F(StatusBarTest, PartsHaveTheirRectangles) {
    HWND sb = MakeBar(STATUSCLASSNAMEW, 0);
    RECT c{};
    GetClientRect(sb, &c);
    // An ASSERT, because the bottom edge 22 is written into the expected rectangles below and
    // another height would fail them one after the other.
    ASSERT_EQ(22, c.bottom) << "the GUI font's status bar";
    // The bar's width comes from its window, so a part that runs to the edge is expected at the
    // measured right side and not at a fixed number.
    const std::string right = std::to_string(c.right);
    struct Row {
        const char* name;
        std::vector<int> rights;
        std::vector<std::string> rects;
    };
    // A part begins 2 pixels after the right edge of the one before: rights of 100 and 250 put the
    // next parts at 102 and 252. A right of -1 means the bar's edge. After such a part no room is
    // left, so the next one has its left and right both at the edge, even when 300 was asked for.
    const Row rows[] = {
        {"one part to the edge", {-1}, {"{0,2," + right + ",22}"}},
        {"three parts", {100, 250, -1}, {"{0,2,100,22}", "{102,2,250,22}", "{252,2," + right + ",22}"}},
        {"a part after one to the edge is empty",
         {-1, 300},
         {"{0,2," + right + ",22}", "{" + right + ",2," + right + ",22}"}},
        {"all given", {50, 120}, {"{0,2,50,22}", "{52,2,120,22}"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(
            SendMessageW(sb, SB_SETPARTS, row.rights.size(), reinterpret_cast<LPARAM>(row.rights.data())));
        EXPECT_EQ(static_cast<LRESULT>(row.rights.size()), SendMessageW(sb, SB_GETPARTS, 0, 0));
        std::vector<int> back(row.rights.size());
        // The rights come back as they were given: -1 stays -1 and is not turned into the pixel it
        // stands for.
        SendMessageW(sb, SB_GETPARTS, back.size(), reinterpret_cast<LPARAM>(back.data()));
        EXPECT_EQ(row.rights, back);
        for (size_t i = 0; i < row.rects.size(); ++i)
            EXPECT_EQ(row.rects[i], PartRect(sb, static_cast<int>(i))) << "part " << i;
        // The index one past the last part has no rectangle.
        EXPECT_EQ("-", PartRect(sb, static_cast<int>(row.rects.size())));
    }
    // The three widths explain the rectangles above: nothing at the sides (left edge 0), 2 above
    // the parts (top edge 2) and 2 between them (100 to 102).
    int borders[3]{};
    ASSERT_TRUE(SendMessageW(sb, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders)));
    EXPECT_EQ(0, borders[0]);
    EXPECT_EQ(2, borders[1]);
    EXPECT_EQ(2, borders[2]);
    // Simple mode: one part over the whole bar, told to the parent.
    TakeNotes();
    SendMessageW(sb, SB_SIMPLE, TRUE, 0);
    EXPECT_TRUE(SendMessageW(sb, SB_ISSIMPLE, 0, 0));
    // Part 1 would be {52,2,120,22}; in simple mode its index gives the whole bar.
    EXPECT_EQ("{0,2," + right + ",22}", PartRect(sb, 1));
    // Asking for the mode that is already on changes nothing and must add no second note.
    SendMessageW(sb, SB_SIMPLE, TRUE, 0);
    EXPECT_EQ(std::vector<std::string>{"SBN_SIMPLEMODECHANGE"}, TakeNotes()) << "once for one change";
    SendMessageW(sb, SB_SIMPLE, FALSE, 0);
    EXPECT_EQ(std::vector<std::string>{"SBN_SIMPLEMODECHANGE"}, TakeNotes());
    // The parts set before the simple mode come back unchanged.
    EXPECT_EQ("{52,2,120,22}", PartRect(sb, 1));
    // A taller least height is taken at the next size.
    SendMessageW(sb, SB_SETMINHEIGHT, 30, 0);
    // The bar works out its own height on WM_SIZE, so zero parameters are enough. A least height
    // of 30 gives a window 36 high.
    SendMessageW(sb, WM_SIZE, 0, 0);
    GetClientRect(sb, &c);
    EXPECT_EQ(36, c.bottom);
}

TEST_F(StatusBarTest, TextsKeepTheirKinds) {
    HWND sb = MakeBar(STATUSCLASSNAMEW, 0);
    int rights[] = {100, 200, -1};
    SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(rights));
    EXPECT_TRUE(SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(u"Ready")));
    // The WPARAM carries the part's index in its low byte and the drawing kind above it, so the
    // two are joined with an or.
    EXPECT_TRUE(SendMessageW(sb, SB_SETTEXTW, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>(u"12 files")));
    // For an owner-drawn part the LPARAM is a value kept for the owner, not a pointer to text, so
    // any number will do.
    EXPECT_TRUE(SendMessageW(sb, SB_SETTEXTW, 2 | SBT_OWNERDRAW, 0x1234));
    EXPECT_FALSE(SendMessageW(sb, SB_SETTEXTW, 7, reinterpret_cast<LPARAM>(u"no part")));
    char16_t buf[32]{};
    // The answer packs the length in the low word and the kind in the high word: "Ready" gives 5
    // and 0, and "12 files" below gives 8 and SBT_POPOUT.
    EXPECT_EQ(MAKELONG(5, 0), SendMessageW(sb, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(buf)));
    EXPECT_EQ(std::u16string(u"Ready"), std::u16string(buf));
    EXPECT_EQ(MAKELONG(8, SBT_POPOUT), SendMessageW(sb, SB_GETTEXTLENGTHW, 1, 0));
    EXPECT_EQ(0x1234, SendMessageW(sb, SB_GETTEXTW, 2, reinterpret_cast<LPARAM>(buf))) << "the owner's data";
    // WM_SETTEXT and WM_GETTEXT are the first part's.
    SetWindowTextW(sb, u"Working");
    EXPECT_EQ(MAKELONG(7, 0), SendMessageW(sb, SB_GETTEXTLENGTHW, 0, 0));
    EXPECT_EQ(7, GetWindowTextW(sb, buf, 32));
    EXPECT_EQ(std::u16string(u"Working"), std::u16string(buf));
    // The simple mode's text is its own; the parts keep theirs.
    SendMessageW(sb, SB_SIMPLE, TRUE, 0);
    // "Menu help" has 9 characters, so the length 7 read after leaving the mode proves that part 0
    // still holds "Working".
    SendMessageW(sb, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(u"Menu help"));
    SendMessageW(sb, SB_SIMPLE, FALSE, 0);
    EXPECT_EQ(MAKELONG(7, 0), SendMessageW(sb, SB_GETTEXTLENGTHW, 0, 0));
    // Icons by part, -1 the simple mode's.
    HICON icon = LoadIconW(nullptr, IDI_INFORMATION);
    EXPECT_TRUE(SendMessageW(sb, SB_SETICON, 1, reinterpret_cast<LPARAM>(icon)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(sb, SB_GETICON, 1, 0));
    // Part 0 was given no icon, nor was the simple mode: setting part 1's icon reaches neither.
    EXPECT_EQ(0, SendMessageW(sb, SB_GETICON, 0, 0));
    EXPECT_EQ(0, SendMessageW(sb, SB_GETICON, static_cast<WPARAM>(-1), 0));
}

TEST_F(StatusBarTest, TheSizeGripSizesTheTopLevelWindow) {
    HWND sb = MakeBar(STATUSCLASSNAMEW, SBARS_SIZEGRIP);
    RECT c{};
    GetClientRect(sb, &c);
    // The grip is as wide as a vertical scroll bar, so the edge cases below are worked out from
    // the system metric.
    int grip = GetSystemMetrics(SM_CXVSCROLL);
    struct Row {
        const char* name;
        POINT at;
        LRESULT hit;
    };
    // The grip's left edge belongs to it: right - grip still hits, one pixel further left does
    // not. Both points use y = 5, well above the corner, so the grip is not just a small triangle
    // at the bottom.
    const Row rows[] = {
        {"in the grip", POINT{c.right - 2, c.bottom - 2}, HTBOTTOMRIGHT},
        {"the grip's left edge", POINT{c.right - grip, 5}, HTBOTTOMRIGHT},
        {"just left of it", POINT{c.right - grip - 1, 5}, HTCLIENT},
        {"a part", POINT{10, 10}, HTCLIENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // WM_NCHITTEST takes screen coordinates, while the rows are in the bar's client area.
        POINT s = Screen(sb, row.at);
        EXPECT_EQ(row.hit, SendMessageW(sb, WM_NCHITTEST, 0, MAKELPARAM(s.x, s.y)));
    }
    // Without the style there is no grip.
    HWND plain = MakeBar(STATUSCLASSNAMEW, 0, 51);
    POINT s = Screen(plain, POINT{c.right - 2, c.bottom - 2});
    EXPECT_EQ(HTCLIENT, SendMessageW(plain, WM_NCHITTEST, 0, MAKELPARAM(s.x, s.y)));
    // Removed before the press below, so that no second bar can take the mouse in place of sb.
    DestroyWindow(plain);

    // A press on the grip sizes the frame from its corner.
    RECT before{};
    GetWindowRect(m_parent, &before);
    // The press lands 3 pixels inside the corner. The frame must grow by the distance moved, 30
    // and 20, and not jump so that its corner meets the pointer.
    POINT from = Screen(sb, POINT{c.right - 3, c.bottom - 3});
    m_backend.MouseMove(from.x, from.y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseMove(from.x + 30, from.y + 20);
    m_backend.MouseButton(NerMouseButton::Left, false);
    // The injected mouse input is handled here; the frame's rectangle is read after it.
    Pump();
    RECT after{};
    GetWindowRect(m_parent, &after);
    EXPECT_EQ(before.left, after.left);
    EXPECT_EQ(before.top, after.top);
    EXPECT_EQ(before.right + 30, after.right);
    EXPECT_EQ(before.bottom + 20, after.bottom);

    // Maximised, the frame cannot be sized: no grip.
    ShowWindow(m_parent, SW_MAXIMIZE);
    Pump();
    // Read again, because the frame has changed size twice since the last reading.
    GetClientRect(sb, &c);
    s = Screen(sb, POINT{c.right - 2, c.bottom - 2});
    EXPECT_EQ(HTCLIENT, SendMessageW(sb, WM_NCHITTEST, 0, MAKELPARAM(s.x, s.y)));
}

TEST_F(StatusBarTest, TheBarFollowsItsParentsBottom) {
    HWND sb = MakeBar(STATUSCLASSNAMEW, 0);
    HWND top = MakeBar(STATUSCLASSNAMEW, CCS_TOP, 51);
    Parent().bars = {sb, top};
    SetWindowPos(m_parent, nullptr, 0, 0, 333, 222, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    RECT client{}, r{};
    GetClientRect(m_parent, &client);
    GetWindowRect(sb, &r);
    // GetWindowRect answers in screen coordinates. A RECT is two POINTs, so mapping 2 points
    // brings it into the parent's client area.
    MapWindowPoints(nullptr, m_parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(RectText(RECT{0, client.bottom - 22, client.right, client.bottom}), RectText(r));
    GetWindowRect(top, &r);
    MapWindowPoints(nullptr, m_parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(RectText(RECT{0, 0, client.right, 22}), RectText(r));
}

TEST_F(StatusBarTest, AnOwnerDrawnPartIsDrawnByTheParent) {
    // Static, so the handler can reach it without a capture. It outlives one run of the test and
    // is therefore cleared first.
    static std::vector<std::string> drawn;
    drawn.clear();
    Handlers()[WM_DRAWITEM] = [](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        drawn.push_back(std::to_string(wp) + " part " + std::to_string(dis->itemID) + " data " +
                        std::to_string(dis->itemData) + " " + RectText(dis->rcItem) +
                        (dis->hDC != nullptr ? " dc" : " no dc"));
        r = TRUE;
        return true;
    };
    HWND sb = MakeBar(STATUSCLASSNAMEW, 0, 55);
    int rights[] = {100, -1};
    SendMessageW(sb, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(rights));
    SendMessageW(sb, SB_SETTEXTW, 1 | SBT_OWNERDRAW, 77);
    // Drops what was drawn while the bar was being set up, so that the forced redraw alone is
    // counted. RDW_UPDATENOW paints before RedrawWindow returns, and no Pump is needed.
    drawn.clear();
    RedrawWindow(sb, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // Part 1 is {102,2,right,22}; the owner gets it one pixel smaller on every side, {103,3,right
    // - 1,21}. The 55 in the expected text is the bar's control id, passed in the WPARAM.
    RECT c{};
    GetClientRect(sb, &c);
    // Inside the part's edge.
    EXPECT_EQ(std::vector<std::string>{"55 part 1 data 77 {103,3," + std::to_string(c.right - 1) + ",21} dc"},
              drawn);
}

TEST_F(StatusBarTest, AClickNamesThePart) {
    HWND sb = MakeBar(STATUSCLASSNAMEW, 0);
    int rights[] = {100, -1};
    SendMessageW(sb, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(rights));
    TakeNotes();
    // With the first part ending at 100, x = 150 falls in part 1 and x = 10 in part 0. Clicking
    // them in this order shows that the index follows the point and not the count of clicks.
    ClickAt(sb, POINT{150, 10});
    ClickAt(sb, POINT{10, 10});
    EXPECT_EQ((std::vector<std::string>{"NM_CLICK 1", "NM_CLICK 0"}), TakeNotes());
}

} // namespace
} // namespace NER::gui::test
