// A multi-line edit's own scroll bars: their values following the view, the bar's requests
// scrolling it with EN_VSCROLL and EN_HSCROLL, the bar greyed while the text fits, a click on
// the bar's arrow, and a rich edit's ENM_SCROLL.
#include <gtest/gtest.h>

#include "platform-gui/tests/controls/edit_fixture.h"

namespace NER::gui::test {
namespace {

// Builds numbered text for edits and checks that the first visible line, the bar's values and the
// notifications agree after each scroll. Lines(2) gives "line A" and "line B" with a break between
// but none at the end, so n lines make exactly n rows; the letters run out after 26. The tests
// read the page size from the bar, because it depends on the font, and derive their expected
// positions from it. Scrolls empties the notes, so each check sees only what came since the last
// one.
std::u16string Lines(int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i)
        s += (i ? u"\r\n" : u"") + std::u16string(u"line ") + static_cast<char16_t>(u'A' + i);
    return s;
}

class EditScroll : public EditTest {
protected:
    // The fields start at -1 where a real value can't be, so a failed read can't pass for a bar at
    // position 0.
    SCROLLINFO Bar(int bar) {
        SCROLLINFO si{sizeof si, SIF_ALL, -1, -1, 0, -1, -1};
        EXPECT_TRUE(GetScrollInfo(m_edit, bar, &si));
        return si;
    }
    int First() { return static_cast<int>(SendMessageW(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0)); }
    // Matches by prefix because each line ends with the control's id. 1537 is EN_HSCROLL and 1538
    // is EN_VSCROLL. Notes of other kinds are taken too and dropped.
    std::vector<std::string> Scrolls() {
        std::vector<std::string> out;
        for (const std::string& n : TakeNotes())
            if (n.rfind("code 1537", 0) == 0 || n.rfind("code 1538", 0) == 0)
                out.push_back(n.rfind("code 1538", 0) == 0 ? "EN_VSCROLL" : "EN_HSCROLL");
        return out;
    }
};

TEST_F(EditScroll, TheVerticalBarFollowsTheView) {
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, Lines(20).c_str(), RECT{10, 10, 210, 110});
    SCROLLINFO si = Bar(SB_VERT);
    EXPECT_EQ(0, si.nMin);
    // The range is inclusive: 20 lines are 0 to 19.
    EXPECT_EQ(19, si.nMax) << "one place a line";
    int page = static_cast<int>(si.nPage);
    EXPECT_GE(page, 3);
    EXPECT_EQ(0, si.nPos);
    SendMessageW(m_edit, EM_LINESCROLL, 0, 5);
    EXPECT_EQ(5, Bar(SB_VERT).nPos);
    SendMessageW(m_edit, EM_SETSEL, 0, 0);
    SendMessageW(m_edit, EM_SCROLLCARET, 0, 0);
    EXPECT_EQ(0, Bar(SB_VERT).nPos) << "the caret brought the view back";
    // Typing lines at the end moves the range with the text.
    SendMessageW(m_edit, EM_SETSEL, 1000, 1000);
    // The selection at 1000 lies beyond the text's 158 characters and is clamped to its end, so
    // this appends. Two breaks add two lines, making 22, with 21 as the last index.
    SendMessageW(m_edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"\r\nmore\r\nmore"));
    si = Bar(SB_VERT);
    EXPECT_EQ(21, si.nMax);
    EXPECT_EQ(First(), si.nPos);
    // With a page of 7, for example, the first line is 15 and the view shows 15 to 21.
    EXPECT_EQ(22 - page, si.nPos) << "the caret's line at the foot of the view";
}

TEST_F(EditScroll, TheBarsRequestsScrollTheViewAndNotify) {
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, Lines(20).c_str(), RECT{10, 10, 210, 110});
    int page = static_cast<int>(Bar(SB_VERT).nPage);
    TakeNotes();
    // The rows are one sequence, each starting where the last one left the view, so they can't be
    // reordered. pos matters only to the thumb codes. The second page up would go above the top
    // and stops at 0, and the line up after it moves nothing but is still expected to notify.
    struct Row {
        WORD code;
        int pos;
        int first;
    } rows[] = {
        {SB_LINEDOWN, 0, 1}, {SB_LINEDOWN, 0, 2},   {SB_PAGEDOWN, 0, 2 + page}, {SB_LINEUP, 0, 1 + page},
        {SB_PAGEUP, 0, 1},   {SB_PAGEUP, 0, 0},     {SB_LINEUP, 0, 0},          {SB_BOTTOM, 0, 20 - page},
        {SB_TOP, 0, 0},      {SB_THUMBTRACK, 7, 7}, {SB_THUMBPOSITION, 9, 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        // The thumb position travels in the high word, beside the request code in the low word.
        SendMessageW(m_edit, WM_VSCROLL, MAKEWPARAM(r.code, r.pos), 0);
        EXPECT_EQ(r.first, First());
        // The bar can't go past the last full page, which starts at 20 - page.
        EXPECT_EQ(std::min(r.first, 20 - page), Bar(SB_VERT).nPos);
        EXPECT_EQ(Join({"EN_VSCROLL"}), Join(Scrolls()));
    }
    SendMessageW(m_edit, WM_VSCROLL, SB_ENDSCROLL, 0);
    EXPECT_EQ("", Join(Scrolls())) << "the end of a request is no scroll";
    // A negative delta turns the wheel towards the user. One notch is three lines by default, so
    // the view goes from 9 to 12.
    SendMessageW(m_edit, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
    EXPECT_EQ(12, First());
    EXPECT_EQ(Join({"EN_VSCROLL"}), Join(Scrolls())) << "the wheel notifies too";
}

TEST_F(EditScroll, AClickOnTheBarsArrowScrollsALine) {
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, Lines(20).c_str(), RECT{10, 10, 210, 110});
    SCROLLBARINFO sbi{};
    sbi.cbSize = sizeof sbi;
    ASSERT_TRUE(GetScrollBarInfo(m_edit, OBJID_VSCROLL, &sbi));
    RECT wr{};
    GetWindowRect(m_edit, &wr);
    // Both rectangles are in screen coordinates, so they compare directly.
    EXPECT_EQ(wr.right, sbi.rcScrollBar.right) << "along the edit's right edge";
    TakeNotes();
    // Eight pixels in from the bar's lower right corner falls inside the down arrow.
    int x = sbi.rcScrollBar.left + 8, y = sbi.rcScrollBar.bottom - 8;
    // Puts time between this click and any earlier one, so it can't count as the second half of a
    // double-click.
    m_backend.AdvanceClock(1000);
    m_backend.MouseMove(x, y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    EXPECT_EQ(1, First());
    EXPECT_EQ(1, Bar(SB_VERT).nPos);
    EXPECT_EQ(Join({"EN_VSCROLL"}), Join(Scrolls()));
}

TEST_F(EditScroll, TheBarIsGreyedWhileTheTextFits) {
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, u"one\r\ntwo", RECT{10, 10, 210, 110});
    SCROLLBARINFO sbi{};
    sbi.cbSize = sizeof sbi;
    ASSERT_TRUE(GetScrollBarInfo(m_edit, OBJID_VSCROLL, &sbi));
    // Element 0 holds the state of the bar as a whole. It must be unavailable yet not invisible:
    // the bar keeps its place and the window its style.
    EXPECT_NE(0u, sbi.rgstate[0] & STATE_SYSTEM_UNAVAILABLE);
    EXPECT_EQ(0u, sbi.rgstate[0] & STATE_SYSTEM_INVISIBLE);
    EXPECT_NE(0, GetWindowLongPtrW(m_edit, GWL_STYLE) & WS_VSCROLL);
    SetWindowTextW(m_edit, Lines(20).c_str());
    ASSERT_TRUE(GetScrollBarInfo(m_edit, OBJID_VSCROLL, &sbi));
    EXPECT_EQ(0u, sbi.rgstate[0]) << "enabled once the text is longer than the view";
}

TEST_F(EditScroll, TheHorizontalBarCountsPixels) {
    MakeEdit(ES_MULTILINE | ES_AUTOHSCROLL | WS_HSCROLL,
             u"a line long enough to run well past the right edge of this small edit", RECT{10, 10, 110, 60});
    SCROLLINFO si = Bar(SB_HORZ);
    RECT fr{};
    SendMessageW(m_edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&fr));
    EXPECT_EQ(static_cast<UINT>(fr.right - fr.left), si.nPage) << "a page is the view's width";
    EXPECT_GT(si.nMax, 300);
    EXPECT_EQ(0, si.nPos);
    TakeNotes();
    // The x coordinate of the first character, read as a signed value because it turns negative
    // once the text is scrolled to the left.
    auto x0 = [&] { return GET_X_LPARAM(SendMessageW(m_edit, EM_POSFROMCHAR, 0, 0)); };
    int before = x0();
    SendMessageW(m_edit, WM_HSCROLL, SB_LINERIGHT, 0);
    si = Bar(SB_HORZ);
    EXPECT_GT(si.nPos, 0);
    // Ties the bar to the pixels: if the text began at 1 and the bar stands at 10, the first
    // character is now at -9.
    EXPECT_EQ(before - si.nPos, x0()) << "the text moved by the bar's position";
    EXPECT_EQ(Join({"EN_HSCROLL"}), Join(Scrolls()));
    SendMessageW(m_edit, WM_HSCROLL, SB_RIGHT, 0);
    si = Bar(SB_HORZ);
    // The range is inclusive, hence the extra one: a maximum of 399 with a page of 100 ends at
    // position 300.
    EXPECT_EQ(si.nMax - static_cast<int>(si.nPage) + 1, si.nPos) << "the last page";
    SendMessageW(m_edit, WM_HSCROLL, SB_LEFT, 0);
    EXPECT_EQ(0, Bar(SB_HORZ).nPos);
    EXPECT_EQ(before, x0());
}

TEST_F(EditScroll, AnEditThatGrowsShowsItsTextFromTheStart) {
    // Filled while it had no width yet, with the caret at the end (a page filled before it was
    // laid out): once wide enough it shows the whole text.
    MakeEdit(ES_AUTOHSCROLL, u"", RECT{10, 10, 10, 34});
    SetWindowTextW(m_edit, u"alice");
    // 0 and -1 select everything and leave the caret at the end, which forces the scroll asserted
    // below.
    SendMessageW(m_edit, EM_SETSEL, 0, -1);
    auto x0 = [&] { return GET_X_LPARAM(SendMessageW(m_edit, EM_POSFROMCHAR, 0, 0)); };
    ASSERT_LT(x0(), 0) << "scrolled to show the caret in no width";
    SetWindowPos(m_edit, nullptr, 0, 0, 300, 24, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT fr{};
    SendMessageW(m_edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&fr));
    // The first character is back at the left edge of the formatting rectangle, with nothing
    // hidden.
    EXPECT_EQ(fr.left, x0());
    // A text longer than the view stays scrolled only as far as the caret needs.
    SetWindowTextW(m_edit, u"a line long enough to run well past the right edge of this edit");
    SendMessageW(m_edit, EM_SETSEL, 0, -1);
    SetWindowPos(m_edit, nullptr, 0, 0, 100, 24, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Kept for comparison with the wider size; the exact offset depends on the font, so only its
    // direction is checked.
    const int scrolled = x0();
    EXPECT_LT(scrolled, fr.left);
    SetWindowPos(m_edit, nullptr, 0, 0, 200, 24, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_GT(x0(), scrolled) << "wider, less of the start is hidden";
    // The start may reach the left edge but not pass it, which would leave a blank gap before the
    // text.
    EXPECT_LE(x0(), fr.left);
}

TEST_F(EditScroll, ARichEditNotifiesOnlyWithTheScrollEventMask) {
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, Lines(20).c_str(), RECT{10, 10, 210, 110},
             u"RichEdit20W");
    // Drops the notes of the creation, so the empty result below speaks for the scroll alone.
    TakeNotes();
    // A rich edit starts with an empty event mask, so the view moves by a line without a
    // notification.
    SendMessageW(m_edit, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(1, First());
    EXPECT_EQ("", Join(Scrolls()));
    // The same request now moves the view from 1 to 2 and is reported, so the mask governs the
    // notification and not the scrolling.
    SendMessageW(m_edit, EM_SETEVENTMASK, 0, ENM_SCROLL);
    SendMessageW(m_edit, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(2, First());
    EXPECT_EQ(Join({"EN_VSCROLL"}), Join(Scrolls()));
}

} // namespace
} // namespace NER::gui::test
