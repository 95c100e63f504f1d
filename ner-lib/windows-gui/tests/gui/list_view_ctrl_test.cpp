// The owner-drawn list: its rows on the paint list, sorting by the header, the best column
// width, tooltips for cut cells, in-place editing and the row drag.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/KrListViewCtrl.h"

namespace NER::gui::test {
namespace {

// Drives the owner-drawn list through a headless desktop with simulated mouse, keys and clock, and
// reads the results from recorded GDI calls, the host's log and the list's own fields. The host
// reflects notifications back to the list and logs commits, focus changes and commands; the test
// list adds the cell drawing and notes where rows are dropped. Messages are handled when Pump runs
// and timers move when the clock is advanced, so a typical step is input, Pump, then the checks.
// The geometry is shared by the tests: a header of 21 pixels, rows of 25 and columns of 100 unless
// a test changes them. Derived fixtures add the steps that open the editor or begin a row drag.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Widens byte by byte, which is right for ASCII text alone.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

int g_reports = 0;
// Keeps the text of each report, so a test can tell which assertion was raised and not just how
// many.
std::vector<std::string> g_reportTexts;
int CountReport(const char*, int, int, const char16_t* expr, int) {
    ++g_reports;
    g_reportTexts.push_back(expr != nullptr ? Utf8(expr) : "");
    return 1;
}

// The parent: reflects the list's notifications back to it and logs what the list tells it.
class CListHost : public CWindowImpl<CListHost, CWindow, CFrameWinTraits> {
public:
    std::vector<std::string> log;
    // Set once the list exists; OnNotify compares the sender with it to tell the list from its
    // editor.
    HWND list = nullptr;

    // OnNotify comes first and leaves most notifications unhandled, so they go on to the
    // reflection, which sends them back to the list. Commands stop at OnCommand.
    BEGIN_MSG_MAP(CListHost)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    REFLECT_NOTIFICATIONS()
    END_MSG_MAP()

    LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
        log.push_back("command " + std::to_string(LOWORD(wParam)));
        return 0;
    }

    LRESULT OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // Unhandled unless a branch below says otherwise; without this the list would not get its
        // own notifications back.
        bHandled = FALSE;
        if (hdr->code == LVEN_COMMIT || hdr->code == LVEN_COMMITEMPTY) {
            auto* di = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            // The log names the sender because the two commits differ in it: a text is sent in the
            // list's name, an empty one in the editor's.
            std::string from = hdr->hwndFrom == list ? "list" : "editor";
            log.push_back(std::string(hdr->code == LVEN_COMMIT ? "commit" : "commit-empty") + " row " +
                          std::to_string(di->item.iItem) + " '" + Utf8(di->item.pszText) + "' from " + from +
                          " id " + std::to_string(hdr->idFrom));
            bHandled = TRUE;
        } else if (hdr->hwndFrom == list && (hdr->code == NM_KILLFOCUS || hdr->code == NM_SETFOCUS)) {
            log.push_back(hdr->code == NM_KILLFOCUS ? "killfocus" : "setfocus");
            bHandled = TRUE;
        }
        return 0;
    }
};

class CTestList : public CKrListViewCtrlImpl<CTestList> {
public:
    // The row before which each drop landed, with -1 for the end. The rows themselves are not
    // moved.
    std::vector<int> drops;
    void OnItemsDropped(int at) { drops.push_back(at); }
    // Cut rows, marked in the row state by the list itself, get the prepared colour.
    void PrepareItemDC(const DRAWITEMSTRUCT* dis, HDC dc) {
        // The list sets KR_ROW_CUT in the state before it calls this hook; style 0 gives the
        // highlight colour, any other the grey one.
        if (dis->itemState & KR_ROW_CUT)
            ::SetTextColor(dc, m_nCutStyle == 0 ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_GRAYTEXT));
        else
            ::SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    }
    void DrawSubItem(const DRAWITEMSTRUCT* dis, int column, const RECT& cell) override {
        RECT rc = cell;
        // The margin is why the text of a cell that starts at 24 is recorded at 27.
        rc.left += m_nTextMargin;
        std::u16string text = GetCellText(static_cast<int>(dis->itemID), column);
        // These flags appear as 0x824 in the recorded calls. DT_NOPREFIX keeps an ampersand in a
        // name as it is.
        DrawTextW(dis->hDC, text.c_str(), static_cast<int>(text.size()), &rc,
                  DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    }
};

class KrListView : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Counters are cleared before the hook goes in. A list created without a message loop adds
        // a report of its own, so the count is not zero after MakeList.
        g_reports = 0;
        g_reportTexts.clear();
        NerSetAssertHook(&CountReport);
        // A popup has no frame here, so the host's client area starts at screen point 100,100.
        RECT r{100, 100, 600, 500};
        ASSERT_NE(nullptr, host.Create(nullptr, &r, u"host", WS_POPUP | WS_VISIBLE));
    }
    void TearDown() override {
        // A test may have destroyed the host already; otherwise it goes here, together with its
        // children, before the window objects do.
        if (host.m_hWnd != nullptr)
            host.DestroyWindow();
        Pump();
        NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }

    // A list of the rows' texts in column 0 and "r.c" cells, columns of 100 pixels.
    void MakeList(const std::vector<std::string>& rows, int columns = 2, DWORD style = 0) {
        RECT r{0, 0, 400, 200};
        ASSERT_NE(nullptr, list.Create(host, &r, nullptr,
                                       WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED |
                                           LVS_EDITLABELS | LVS_SHOWSELALWAYS | style,
                                       0, 21));
        // Follows the creation, as the handle does not exist earlier.
        host.list = list;
        for (int c = 0; c < columns; ++c)
            list.InsertColumn(c, (u"Col" + U16(std::to_string(c))).c_str(), LVCFMT_LEFT, 100);
        // The row goes in first with its text for column 0, since the other cells can be set only
        // on an existing row.
        for (size_t i = 0; i < rows.size(); ++i) {
            list.InsertItem(static_cast<int>(i), U16(rows[i]).c_str());
            for (int c = 1; c < columns; ++c)
                list.SetItemText(static_cast<int>(i), c,
                                 U16(std::to_string(i) + "." + std::to_string(c)).c_str());
        }
        Pump();
        // Drops what the creation and the filling logged, so a test sees its own notifications
        // alone.
        host.log.clear();
    }

    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        for (int i = 0; i < list.GetItemCount(); ++i)
            out.push_back(Utf8(list.GetCellText(i, 0)));
        return out;
    }

    // The point of a cell's middle in screen coordinates.
    POINT ScreenPoint(int x, int y) {
        POINT pt{x, y};
        ClientToScreen(list, &pt);
        return pt;
    }

    // The tooltip's text with the pointer moved to the point of the client area; null for no tip.
    std::optional<std::string> TipAt(int x, int y) {
        // The pointer moves first, so the list knows the cell under it; then the tooltip's
        // question is sent by hand, which gives the answer without waiting for the delay.
        POINT pt = ScreenPoint(x, y);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
        NMTTDISPINFOW di{};
        di.hdr = NMHDR{list.m_ctrlToolTip, 1, TTN_GETDISPINFOW};
        list.SendMessage(WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&di));
        // The structure began as zeros, so a null pointer means that the list offered no text.
        if (di.lpszText == nullptr)
            return std::nullopt;
        return Utf8(di.lpszText);
    }

    CListHost host;
    CTestList list;
};

// The calls of a paint list that show what a row looks like.
std::vector<std::string> Shape(const CNerPaintRecorder& rec) {
    std::vector<std::string> out;
    static const char* kCalls[] = {"RoundRect(", "GradientFill(", "DrawFocusRect(", "ImageList_DrawIndirect(",
                                   "DrawTextW(", "FillRect("};
    for (const std::string& line : rec.Lines()) {
        // Keeps the lines that start in the first column; indented and blank ones are passed over.
        size_t at = line.find_first_not_of(' ');
        if (at != 0)
            continue;
        // Handles as their kind alone: their numbers depend on what ran before.
        static const std::regex kNumbers("\\b(dc|imagelist)[0-9]+");
        for (const char* call : kCalls)
            if (line.compare(0, std::char_traits<char>::length(call), call) == 0)
                out.push_back(std::regex_replace(line, kNumbers, "$1"));
    }
    return out;
}

// Invalidate and UpdateWindow make the list paint at once, between the recorder's start and stop,
// so the recording holds one whole repaint.
std::string Paint(CTestList& list) {
    CNerPaintRecorder rec;
    rec.Start();
    list.Invalidate();
    list.UpdateWindow();
    rec.Stop();
    return Join(Shape(rec));
}

TEST_F(KrListView, RowsAreDrawnOnThePaintList) {
    MakeList({"alpha", "beta", "gamma"});
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 2, 1);
    // A strip of 32 x 16 adds two images of 16 x 16 in one call. The drawing order is checked and
    // not the pixels, so its contents do not matter.
    HBITMAP strip = CreateBitmap(32, 16, 1, 32, nullptr);
    ImageList_Add(images, strip, nullptr);
    list.SetImageList(images, LVSIL_SMALL);
    // Row 2 gets image 1, while the other rows stay at image 0, as the recorded image indexes
    // show.
    LVITEMW image{};
    image.mask = LVIF_IMAGE;
    image.iItem = 2;
    image.iImage = 1;
    list.SetItem(&image);
    // Selection and focus are both needed for the focused box with its focus rectangle.
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetItemState(2, LVIS_CUT, LVIS_CUT);
    list.SetFocus();
    Pump();

    // Rows of 25 pixels under a 21-pixel header; the image takes 16 + 2 x 4 pixels of column 0.
    // A plain row, the selected and focused one (focused box, blended image, focus rectangle),
    // and a cut row in the highlight colour (cut style 0).
    EXPECT_EQ(Paint(list),
              Join({
                  "FillRect(dc, {0,21,400,200}, brush(solid,#FFFFFF))",
                  "ImageList_DrawIndirect(dc, imagelist, 0, 7, 25, 16, 16, 0x0)",
                  "FillRect(dc, {24,21,200,46}, brush(sys 5,#FFFFFF))",
                  "DrawTextW(dc, \"alpha\", {27,21,100,46}, 0x824) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "DrawTextW(dc, \"0.1\", {103,21,200,46}, 0x824) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "ImageList_DrawIndirect(dc, imagelist, 0, 7, 50, 16, 16, 0x2)",
                  "RoundRect(dc, 24, 46, 200, 71, 5, 5) pen(solid,1,#AAC8F5) brush(solid,#FFFFFF)",
                  "RoundRect(dc, 25, 47, 199, 70, 2, 2) pen(solid,1,#E6FAFA) brush(solid,#FFFFFF)",
                  "GradientFill(dc, 2, 1, 1, (26,48), 0xFFD2F0FA, (198,69), 0xFFB9D7FA)",
                  "DrawFocusRect(dc, {25,47,199,70})",
                  "DrawTextW(dc, \"beta\", {27,46,100,71}, 0x824) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "DrawTextW(dc, \"1.1\", {103,46,200,71}, 0x824) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "ImageList_DrawIndirect(dc, imagelist, 1, 7, 75, 16, 16, 0x0)",
                  "FillRect(dc, {24,71,200,96}, brush(sys 5,#FFFFFF))",
                  "DrawTextW(dc, \"gamma\", {27,71,100,96}, 0x824) font(MS Shell Dlg,-11,400) "
                  "text=#0078D7 bk=transparent",
                  "DrawTextW(dc, \"2.1\", {103,71,200,96}, 0x824) font(MS Shell Dlg,-11,400) "
                  "text=#0078D7 bk=transparent",
                  "DrawTextW(dc, \"Col0\", {6,1,94,20}, 0x8824) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "DrawTextW(dc, \"Col1\", {106,1,194,20}, 0x8824) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
              }));

    // The list without the focus: the grey box, no focus rectangle; cut style 1 greys the text;
    // without images the rows start at the left edge.
    SetFocus(host);
    list.m_nCutStyle = 1;
    // Without images the text of column 0 starts at 0 + 3 instead of 24 + 3.
    list.m_bShowImages = false;
    Pump();
    std::string unfocused = Paint(list);
    EXPECT_NE(std::string::npos, unfocused.find("RoundRect(dc, 0, 46, 200, 71, 5, 5) pen(solid,1,#DCDCDC)"))
        << unfocused;
    EXPECT_NE(std::string::npos,
              unfocused.find("GradientFill(dc, 2, 1, 1, (2,48), 0xFFFAFAFA, (198,69), 0xFFEBEBEB)"))
        << unfocused;
    EXPECT_EQ(std::string::npos, unfocused.find("DrawFocusRect")) << unfocused;
    EXPECT_EQ(std::string::npos, unfocused.find("ImageList_DrawIndirect")) << unfocused;
    EXPECT_NE(std::string::npos, unfocused.find("\"gamma\", {3,71,100,96}, 0x824) font(MS Shell Dlg,-11,400) "
                                                "text=#6D6D6D"))
        << unfocused;
    list.DestroyWindow();
    ImageList_Destroy(images);
    DeleteObject(NerGdiObj(strip));
}

TEST_F(KrListView, HeaderClicksSortUpDownAndBackInTriStateMode) {
    struct Case {
        bool triState;
        std::vector<std::string> orders; // after each click
        std::vector<int> arrows;         // HDF_SORTUP / HDF_SORTDOWN / 0 after each click
    };
    // The names go in as b, a, C. Ascending without regard to case is a b C and descending C b a;
    // the third click starts over in two-state mode and brings back b a C in tri-state mode.
    const Case cases[] = {
        {false, {"a b C", "C b a", "a b C"}, {HDF_SORTUP, HDF_SORTDOWN, HDF_SORTUP}},
        {true, {"a b C", "C b a", "b a C"}, {HDF_SORTUP, HDF_SORTDOWN, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.triState ? "tri-state" : "two-state");
        // Each case gets its own host and list, so no sort state is carried over.
        CListHost host2;
        RECT hr{100, 100, 600, 500};
        ASSERT_NE(nullptr, host2.Create(nullptr, &hr, u"host", WS_POPUP | WS_VISIBLE));
        // Adds an order for mode 2, the unsorted one: the item data holds the position at
        // insertion, so comparing it restores the first order. The other modes keep the inherited
        // comparison.
        struct CList : CKrListViewCtrlImpl<CList> {
            int CompareItems(int column, int item1, int item2, int mode) {
                if (mode == 2)
                    return static_cast<int>(GetItemData(item1)) - static_cast<int>(GetItemData(item2));
                return CKrListViewCtrlImpl<CList>::CompareItems(column, item1, item2, mode);
            }
        } sorted;
        RECT r{0, 0, 400, 200};
        ASSERT_NE(nullptr, sorted.Create(host2, &r, nullptr,
                                         WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 21));
        sorted.InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
        sorted.InsertColumn(1, u"Other", LVCFMT_LEFT, 100);
        const char16_t* names[] = {u"b", u"a", u"C"};
        for (int i = 0; i < 3; ++i) {
            sorted.InsertItem(i, names[i]);
            // This number moves with the row and is what the comparison for mode 2 reads.
            sorted.SetItemData(i, static_cast<DWORD_PTR>(i));
        }
        sorted.m_bSortable = true;
        sorted.m_bTriStateSort = c.triState;
        sorted.SetItemState(2, LVIS_FOCUSED, LVIS_FOCUSED);
        Pump();
        for (size_t k = 0; k < c.orders.size(); ++k) {
            // Clicks apart, not a double click.
            m_backend.AdvanceClock(1000);
            // Lies in the header above column 0, which spans 0 to 100 and is 21 pixels high.
            POINT pt{50, 10};
            ClientToScreen(sorted, &pt);
            m_backend.Click(pt.x, pt.y);
            Pump();
            std::string order;
            for (int i = 0; i < sorted.GetItemCount(); ++i)
                order += (i ? " " : "") + Utf8(sorted.GetCellText(i, 0));
            EXPECT_EQ(c.orders[k], order) << "click " << k + 1;
            HDITEMW item{};
            item.mask = HDI_FORMAT;
            // The arrow is part of the header item's format bits and not a property of the list.
            sorted.GetHeader().GetItem(0, &item);
            EXPECT_EQ(c.arrows[k], item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) << "click " << k + 1;
            // Dragging rows is off while the list is sorted.
            EXPECT_EQ(c.arrows[k] == 0, sorted.m_bDragReorder) << "click " << k + 1;
        }
        // A click on the other column takes the arrow off the first.
        m_backend.AdvanceClock(1000);
        POINT pt{150, 10};
        ClientToScreen(sorted, &pt);
        m_backend.Click(pt.x, pt.y);
        Pump();
        HDITEMW first{};
        first.mask = HDI_FORMAT;
        sorted.GetHeader().GetItem(0, &first);
        EXPECT_EQ(0, first.fmt & (HDF_SORTUP | HDF_SORTDOWN));
        // The window objects go out of scope at the end of this pass, so their windows must be
        // gone and the messages drained before that.
        host2.DestroyWindow();
        Pump();
    }
}

TEST_F(KrListView, ARowDragDoesNotStartWhileSorted) {
    MakeList({"b", "a", "c"});
    list.m_bSortable = true;
    POINT pt = ScreenPoint(50, 10);
    // One click sorts the list, which switches the row drag off.
    m_backend.Click(pt.x, pt.y);
    Pump();
    ASSERT_FALSE(list.m_bDragReorder);
    // Sends the drag notification in the reflected form, as it would come back from the parent, so
    // the test needs no mouse movement.
    NMLISTVIEW nm{};
    nm.hdr = NMHDR{list, 21, LVN_BEGINDRAG};
    list.SendMessage(OCM_NOTIFY, 21, reinterpret_cast<LPARAM>(&nm));
    EXPECT_FALSE(list.m_bDragging);
    list.DestroyWindow();
}

// Measures with the list's own font, as a new DC would use another one and give a different width.
int TextWidth(HWND list, const std::u16string& text) {
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // The font belongs to the list and must leave the DC before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return size.cx;
}

TEST_F(KrListView, ADividerDoubleClickFitsTheWidestCell) {
    MakeList({"x", "a much longer name", "mid"}, 2);
    list.SetItemText(1, 1, u"wide cell of column one");
    Pump();
    // The divider of column 1 at x 200 of the header.
    POINT pt = ScreenPoint(200, 10);
    // Two clicks without advancing the clock count as a double click.
    m_backend.Click(pt.x, pt.y);
    m_backend.Click(pt.x, pt.y);
    Pump();
    // The width is that of the widest text plus 5 pixels.
    EXPECT_EQ(TextWidth(list, u"wide cell of column one") + 5, list.GetColumnWidth(1));
    // Column 0 adds the row's height for the image.
    RECT row{};
    list.GetSubItemRect(0, 0, LVIR_BOUNDS, &row);
    // With rows of 25 pixels column 0 gets 25 + 5 on top of its text.
    EXPECT_EQ(TextWidth(list, u"a much longer name") + (row.bottom - row.top) + 5,
              list.GetColumnAutoWidth(0));
    list.DeleteAllItems();
    // Without rows just the 5 pixels remain, so the header's own text plays no part in the width.
    EXPECT_EQ(5, list.GetColumnAutoWidth(1));
    list.DestroyWindow();
}

TEST_F(KrListView, OnlyACutCellGivesTheTooltipItsText) {
    MakeList({"short", "a name far too long for a column of one hundred pixels"}, 2);
    struct Case {
        POINT at;
        const char* text; // null: no tooltip
    };
    // The heights 33 and 58 are the middles of rows 0 and 1, since the rows start at 21 and take
    // 25 each. At x 150 the pointer is over the short text "1.1".
    const Case cases[] = {
        {{50, 33}, nullptr},
        {{50, 58}, "a name far too long for a column of one hundred pixels"},
        {{150, 58}, nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> tip = TipAt(c.at.x, c.at.y);
        if (c.text == nullptr)
            EXPECT_FALSE(tip.has_value()) << c.at.x << "," << c.at.y;
        else
            EXPECT_EQ(c.text, tip.value_or("(no tip)")) << c.at.x << "," << c.at.y;
    }
    list.DestroyWindow();
}

TEST_F(KrListView, TheDefaultComparisonOrdersTextsIgnoringCase) {
    MakeList({"beta", "Alpha", "ALPHA"});
    struct Case {
        int a, b, mode;
        int sign;
    };
    const Case cases[] = {
        {0, 1, 0, 1},  {1, 0, 0, -1}, {1, 2, 0, 0}, // ascending, case ignored
        {0, 1, 1, -1}, {1, 0, 1, 1},                // descending
        {0, 1, 2, 0},  {1, 0, 2, 0},                // unsorted: every pair equal
        {0, 1, 3, -1}, {1, 0, 7, 1},                // any other mode is descending too
    };
    for (const Case& c : cases) {
        int r = list.CompareCellTexts(0, c.a, c.b, c.mode);
        // Reduced to -1, 0 or 1, because the comparison promises a sign and not a certain value.
        EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " vs " << c.b << " mode " << c.mode;
        // The overridable CompareItems must agree with the text comparison as long as a class does
        // not replace it.
        int hook = list.CompareItems(0, c.a, c.b, c.mode);
        EXPECT_EQ(c.sign, (hook > 0) - (hook < 0)) << "the default hook is the text comparison";
    }
    list.DestroyWindow();
}

TEST_F(KrListView, ASortKeepsTheFocusedRowInViewAmongEqualFirstColumnTexts) {
    // Column 0 without text, as in the job list; column 1 "i.1".
    MakeList(std::vector<std::string>(30, ""));
    list.m_bSortable = true;
    list.SetItemState(0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    Pump();
    for (int click = 0; click < 2; ++click) {
        // Keeps the two clicks from becoming a double click, so they sort ascending and then
        // descending.
        m_backend.AdvanceClock(1000);
        POINT pt = ScreenPoint(150, 10);
        m_backend.Click(pt.x, pt.y);
        Pump();
    }
    // Descending by column 1: "0.1" is last, and the list has scrolled to it.
    ASSERT_EQ(29, list.GetNextItem(-1, LVNI_FOCUSED));
    EXPECT_EQ("0.1", Utf8(list.GetCellText(29, 1)));
    // The header covers the first 21 pixels of the client area, so a row in view must begin at or
    // below that and end inside the client.
    RECT row{}, client{};
    list.GetItemRect(29, &row, LVIR_BOUNDS);
    ::GetClientRect(list, &client);
    EXPECT_GE(row.top, 21) << "below the header";
    EXPECT_LE(row.bottom, client.bottom);
    EXPECT_GT(list.GetTopIndex(), 0);
    list.DestroyWindow();
}

TEST_F(KrListView, ACellScrolledOutToTheLeftGivesItsTextEvenWhenShort) {
    MakeList({"short"}, 2);
    // Two columns of 300 in a client area of 400 leave 200 pixels to scroll.
    list.SetColumnWidth(0, 300);
    list.SetColumnWidth(1, 300);
    Pump();
    struct Case {
        int scroll; // pixels scrolled to the right
        POINT at;
        const char* text; // null: no tooltip
    };
    // Column 0's image takes a row height (25) and 3 pixels: a cell that starts less than that
    // far out still shows its text's start.
    const Case cases[] = {
        {0, {50, 33}, nullptr},
        {20, {50, 33}, nullptr},
        {50, {50, 33}, "short"},
        {50, {300, 33}, nullptr}, // column 1's "0.1" fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scroll);
        // A move far to the left ends at the start, so the scroll of each case counts from zero
        // and not from the case before.
        list.Scroll(SIZE{-2000, 0});
        list.Scroll(SIZE{c.scroll, 0});
        Pump();
        // Confirms the position before the tooltip is asked: after 50 pixels the cell starts at
        // -50, which is past the 28 pixels of image and margin, while 20 is not.
        ASSERT_EQ(-c.scroll, list.GetCellRect(0, 0).left);
        const std::optional<std::string> tip = TipAt(c.at.x, c.at.y);
        if (c.text == nullptr)
            EXPECT_FALSE(tip.has_value()) << c.at.x;
        else
            EXPECT_EQ(c.text, tip.value_or("(no tip)")) << c.at.x;
    }
    list.DestroyWindow();
}

// What the list's tooltip shows now, "(hidden)" when it shows nothing.
std::string ShownTip(CTestList& list) {
    HWND tip = list.m_ctrlToolTip;
    if (tip == nullptr || !IsWindowVisible(tip))
        return "(hidden)";
    // The control copies its text in here; the buffer stays an empty string if it writes nothing.
    char16_t buf[512] = {};
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // The window and the id 1 together name the tool, and they must match the ones the list
    // registered.
    ti.hwnd = list;
    ti.uId = 1;
    ti.lpszText = buf;
    SendMessageW(tip, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&ti));
    return Utf8(buf);
}

TEST_F(KrListView, TheTipShowsAfterTheDelayForCutCellsAndGoesWhenTheCellChanges) {
    const std::string first = "a name far too long for a column of one hundred pixels";
    const std::string second = "another name that is much too long for its column";
    MakeList({"short", first, second}, 2);
    // The job list's rows are hit across all their cells.
    list.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT);
    // The delay is read from the control, so the steps follow its setting and not a number fixed
    // here.
    const UINT delay = static_cast<UINT>(SendMessageW(list.m_ctrlToolTip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
    ASSERT_GT(delay, 0u);
    // The steps build on one another: the clock, the pointer and the remembered cell carry over,
    // so their order matters.
    struct Step {
        const char* name;
        POINT at;
        UINT wait; // after the move
        std::string shown;
        int row, column; // the cell the list remembers
    };
    // Entering a cell takes the tip down and drops a pending showing, so the delay runs from the
    // next move inside the cell.
    const Step steps[] = {
        {"arriving on a cut cell", {50, 58}, delay, "(hidden)", 1, 0},
        {"the next move in it starts the delay", {51, 58}, delay - 1, "(hidden)", 1, 0},
        {"the delay over, the whole text shows", {52, 58}, 1, first, 1, 0},
        {"moving inside the cell keeps it", {60, 60}, 0, first, 1, 0},
        {"another cell takes it down", {50, 83}, 0, "(hidden)", 2, 0},
        {"a move there shows that cell's text after the delay", {52, 83}, delay, second, 2, 0},
        {"a cell that fits takes it down", {150, 83}, 0, "(hidden)", 2, 1},
        {"and shows nothing after the delay", {152, 83}, delay, "(hidden)", 2, 1},
        {"no cell at all", {50, 150}, delay, "(hidden)", -1, -1},
        {"nor on a move there", {52, 150}, delay, "(hidden)", -1, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The move comes before the wait, so the time counts from it. The second step waits one
        // millisecond less than the delay and the third adds that one, which shows that a further
        // move inside the cell does not start the delay again.
        POINT pt = ScreenPoint(s.at.x, s.at.y);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
        m_backend.AdvanceClock(s.wait);
        Pump();
        EXPECT_EQ(s.shown, ShownTip(list));
        // The list remembers the cell under the pointer even while no tip is shown; away from the
        // cells both numbers are -1.
        EXPECT_EQ(s.row, list.m_nTipItem);
        EXPECT_EQ(s.column, list.m_nTipColumn);
    }
    list.DestroyWindow();
}

TEST_F(KrListView, TheTipsToolGrowsWithTheList) {
    MakeList({"r0"}, 5);
    const std::string text = "a text far too long for a column of one hundred pixels";
    list.SetItemText(0, 4, U16(text).c_str());
    list.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT);
    // Column 4 lies at x 400 to 500, beyond the list's first 400 pixels.
    list.SetWindowPos(nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    const UINT delay = static_cast<UINT>(SendMessageW(list.m_ctrlToolTip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
    // Two moves, because the first enters the cell and the second starts the delay.
    for (int x : {450, 452}) {
        POINT pt = ScreenPoint(x, 33);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
    }
    m_backend.AdvanceClock(delay);
    Pump();
    // The text can show here only if the tool's area has grown from 400 to 500 pixels with the
    // list.
    EXPECT_EQ(text, ShownTip(list));
    list.DestroyWindow();
}

TEST_F(KrListView, TheInsertMarkIsDrawnInItsBandAndErasedWithIt) {
    MakeList({"r0", "r1", "r2"});
    // Rows of 25 pixels from y 21; the list is 400 wide.
    struct Case {
        // The row before which the mark stands; -1 puts it after the last row, and -2 means no
        // mark.
        int index;
        int top; // of the band
    };
    // Row 1 starts at 46, so its band starts at 42. At row 0 the band is one pixel lower than that
    // rule gives, at 18, and after the last row it starts 3 pixels above the row's end at 96.
    const Case cases[] = {
        {1, 46 - 4},
        {0, 21 - 4 + 1},
        {-1, 96 - 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Pump();
        CNerPaintRecorder rec;
        // The recorder stops right after the call and no messages run in between, so the mark is
        // drawn by SetInsertMark itself and not by a later repaint.
        rec.Start();
        list.SetInsertMark(c.index);
        rec.Stop();
        std::vector<std::string> drawn;
        for (const std::string& line : rec.Lines())
            if (line.rfind("Polygon(", 0) == 0 || line.rfind("MoveToEx(", 0) == 0 ||
                line.rfind("LineTo(", 0) == 0)
                drawn.push_back(std::regex_replace(line, std::regex("\\bdc[0-9]+"), "dc"));
        const int t = c.top;
        auto pt = [](int x, int y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; };
        // Two filled triangles in the window text colour at the edges, a line between their tips.
        const std::string fill = " pen(solid,1,#000000) brush(solid,#000000)";
        // The tips of the triangles lie halfway down the band: for a top of 42 the line runs at y
        // 45 from x 3 to 396.
        const std::string y = std::to_string(t + 3);
        EXPECT_EQ(
            Join({"Polygon(dc, [" + pt(0, t) + " " + pt(3, t + 3) + " " + pt(0, t + 6) + "])" + fill,
                  "MoveToEx(dc, 3, " + y + ")", "LineTo(dc, 396, " + y + ") pen(solid,1,#000000)",
                  "Polygon(dc, [" + pt(399, t) + " " + pt(396, t + 3) + " " + pt(399, t + 6) + "])" + fill}),
            Join(drawn));
        EXPECT_EQ(c.index, list.m_nInsertMark);
        // Taking the mark away invalidates just its band, for the rows to paint over it.
        ValidateRect(list, nullptr);
        list.SetInsertMark(-2);
        RECT dirty{};
        // ValidateRect emptied the update area just before, so what is found here comes from
        // taking the mark away.
        ASSERT_TRUE(GetUpdateRect(list, &dirty, FALSE));
        EXPECT_EQ(t, dirty.top);
        // The band covers 7 rows of pixels, from t to t + 6, and the bottom of a RECT lies one
        // past the last.
        EXPECT_EQ(t + 7, dirty.bottom);
        EXPECT_EQ(-2, list.m_nInsertMark);
    }
    list.DestroyWindow();
}

TEST_F(KrListView, TheRowHeightComesFromTheFontAndScalesWithTheDpiWhenAsked) {
    // 144 DPI is one and a half times the normal 96.
    m_backend.SetMonitorDpi(0, 144);
    Pump();
    auto rowHeight = [&](bool scaled) {
        CTestList l;
        l.m_bDpiRowHeight = scaled;
        RECT r{0, 0, 400, 200};
        // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda must return
        // the height.
        EXPECT_NE(nullptr, l.Create(host, &r, nullptr,
                                    WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 22));
        l.InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
        l.InsertItem(0, u"row");
        RECT row{};
        l.GetSubItemRect(0, 0, LVIR_BOUNDS, &row);
        // The font's height with the padding above and below, as the rows are measured.
        HDC dc = GetDC(l);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        ReleaseDC(l, dc);
        // The line height of the font with 5 pixels above and 5 below.
        int font = tm.tmHeight + tm.tmExternalLeading + 2 * 5;
        // Adding 48, half of 96, rounds to the nearest pixel: a height of 25 gives (3600 + 48) /
        // 96 = 38 for an exact 37.5.
        EXPECT_EQ(scaled ? (font * 144 + 48) / 96 : font, row.bottom - row.top)
            << (scaled ? "scaled" : "plain");
        l.DestroyWindow();
        return row.bottom - row.top;
    };
    EXPECT_LT(rowHeight(false), rowHeight(true));
}

TEST_F(KrListView, TheAcceleratorTableTakesKeysOfTheListsOwnWindow) {
    MakeList({"r0"});
    // Ctrl+R as a virtual key; the command number 4321 is not checked.
    ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'R', 4321}};
    list.m_hAccel = CreateAcceleratorTableW(keys, 1);
    ASSERT_NE(nullptr, list.m_hAccel);
    MSG ctrlR{list, WM_KEYDOWN, 'R', 0, 0, {0, 0}};
    MSG plainR{list, WM_KEYDOWN, 'R', 0, 0, {0, 0}};
    MSG elsewhere{host, WM_KEYDOWN, 'R', 0, 0, {0, 0}};
    // Tested while Ctrl is still up: the messages carry the same key, and it is the keyboard state
    // that tells them apart.
    EXPECT_FALSE(list.PreTranslateMessage(&plainR)) << "no Ctrl: not in the table";
    m_backend.Key(VK_CONTROL, true);
    Pump();
    EXPECT_TRUE(list.PreTranslateMessage(&ctrlR));
    // Ctrl is still down here, so the refusal comes from the message's window alone.
    EXPECT_FALSE(list.PreTranslateMessage(&elsewhere)) << "another window's key";
    // Let go again, so that the key is not left held down.
    m_backend.Key(VK_CONTROL, false);
    Pump();
    list.DestroyWindow(); // the table goes with the control
}

// Column 0 shown in the middle of a reordered header: its cell is where the header shows it, for
// the hit test, the tooltip and the edit box alike.
TEST_F(KrListView, ColumnZerosCellIsWhereTheReorderedHeaderShowsIt) {
    const std::string longName = "a name far too long for a column of one hundred pixels";
    MakeList({longName, "short"}, 3);
    // Whole rows answer the list's hit test, as in the job lists.
    list.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT);
    // Column 2 comes first at 0 to 100, column 0 follows at 100 to 200 and column 1 at 200 to 300.
    int order[] = {2, 0, 1};
    ASSERT_TRUE(list.SetColumnOrderArray(3, order));
    RECT row{};
    list.GetItemRect(0, &row, LVIR_BOUNDS);
    // GetItemRect gives the whole row, and so do the bounds of subitem 0 in a list view; the cell
    // rectangle must be narrowed to the column.
    const RECT cell = list.GetCellRect(0, 0);
    EXPECT_EQ(100, cell.left);
    EXPECT_EQ(200, cell.right);
    EXPECT_EQ(row.top, cell.top);
    EXPECT_EQ(row.bottom, cell.bottom);
    const int y = (row.top + row.bottom) / 2;
    struct Case {
        int x;
        int column;
        const char* tip; // null: no tooltip
    };
    const Case cases[] = {
        {50, 2, nullptr},
        {150, 0, longName.c_str()},
        {250, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        int item = -1, column = -1;
        // The answer is the column's own index and not its place on screen, so x 50 gives 2.
        ASSERT_TRUE(list.HitTestCell(POINT{c.x, y}, item, column));
        EXPECT_EQ(0, item);
        EXPECT_EQ(c.column, column);
        const std::optional<std::string> tip = TipAt(c.x, y);
        if (c.tip == nullptr)
            EXPECT_FALSE(tip.has_value());
        else
            EXPECT_EQ(c.tip, tip.value_or("(no tip)"));
    }
    // The edit box covers column 0's cell of the edited row.
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Return edits the focused row when the list has the keyboard focus.
    list.SetFocus();
    m_backend.KeyPress(VK_RETURN);
    Pump();
    ASSERT_TRUE(list.m_edit.IsWindowVisible());
    RECT edit{};
    ::GetWindowRect(list.m_edit, &edit);
    ::MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&edit), 2);
    // The editor's screen rectangle was mapped to the list's client area, so it compares directly
    // with the column's 100 to 200.
    EXPECT_EQ(100, edit.left);
    EXPECT_EQ(200, edit.right);
    m_backend.KeyPress(VK_ESCAPE);
    Pump();
    list.DestroyWindow();
}

// A host that runs the dialog keys leaves Return to the list, which edits the focused row with
// it; Escape and Tab stay the host's.
TEST_F(KrListView, AHostsDialogKeysLeaveReturnToTheList) {
    MakeList({"r0", "r1"});
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetFocus();
    Pump();
    host.log.clear();
    MSG enter{list, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    // True means that the dialog handling took the message, so a loop must not dispatch it again.
    EXPECT_TRUE(IsDialogMessageW(host, &enter));
    Pump();
    EXPECT_TRUE(list.m_edit.IsWindowVisible()) << "Return edits the row";
    EXPECT_EQ(1, list.m_nEditItem);
    // A dialog would turn Return into the default button's command; none may reach the host.
    for (const std::string& line : host.log)
        EXPECT_NE(0u, line.rfind("command", 0)) << line;
    // Closes the editor, so that the Escape sent below goes to the list and not to an open edit
    // box.
    m_backend.KeyPress(VK_ESCAPE);
    Pump();
    ASSERT_FALSE(list.m_edit.IsWindowVisible());
    list.SetFocus();
    Pump();
    host.log.clear();
    MSG escape{list, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_TRUE(IsDialogMessageW(host, &escape));
    // The 2 is IDCANCEL, which the dialog handling makes out of Escape.
    EXPECT_EQ((std::vector<std::string>{"command 2"}), host.log) << "Escape is the host's cancel";
    // The list's own answer stays for other keys and for a plain question.
    const LRESULT plain = list.SendMessage(WM_GETDLGCODE, 0, 0);
    // This question carries no message in lParam, so the list must not claim a key; it still asks
    // for the arrows.
    EXPECT_EQ(0, plain & DLGC_WANTMESSAGE);
    EXPECT_NE(0, plain & DLGC_WANTARROWS);
    list.DestroyWindow();
}

// Adds the way into editing: select and focus a row, press Return, and check that the editor is
// open there.
class KrListEdit : public KrListView {
protected:
    // A failed ASSERT leaves just this helper and not the calling test, which goes on and reports
    // its own failures.
    void StartEditing(int row) {
        list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        list.SetFocus();
        Pump();
        m_backend.KeyPress(VK_RETURN);
        Pump();
        ASSERT_TRUE(list.m_edit.IsWindowVisible());
        ASSERT_EQ(row, list.m_nEditItem);
        // What opening the editor logged is dropped, so the log holds the end of the editing
        // alone.
        host.log.clear();
    }
};

TEST_F(KrListEdit, KeysEndEditingAndMoveBetweenRows) {
    struct Case {
        const char* name;
        int row;
        std::u16string text;
        UINT key;
        std::vector<std::string> log;
        int editingAfter; // -1: the editor is hidden
    };
    // Return trims the text before it is sent, so three spaces become an empty commit. The arrow
    // keys commit first and then open the editor on the neighbouring row, or on the same row at
    // either end of the list.
    const Case cases[] = {
        {"Enter commits the trimmed text",
         1,
         u"  word  ",
         VK_RETURN,
         {"commit row 1 'word' from list id 21"},
         -1},
        {"Enter on spaces only commits empty",
         1,
         u"   ",
         VK_RETURN,
         {"commit-empty row 1 '' from editor id 21"},
         -1},
        {"Escape sends nothing", 1, u"changed", VK_ESCAPE, {}, -1},
        {"Down moves to the next row", 0, u"x", VK_DOWN, {"commit row 0 'x' from list id 21"}, 1},
        {"Down on the last row stays", 2, u"x", VK_DOWN, {"commit row 2 'x' from list id 21"}, 2},
        {"Up on row 0 stays", 0, u"x", VK_UP, {"commit row 0 'x' from list id 21"}, 0},
        {"Up moves to the row above", 2, u"x", VK_UP, {"commit row 2 'x' from list id 21"}, 1},
    };
    // One list serves all the cases, so each must leave the editor closed.
    MakeList({"r0", "r1", "r2"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartEditing(c.row);
        list.m_edit.SetWindowText(c.text.c_str());
        m_backend.KeyPress(c.key);
        Pump();
        // The focus notices (the list's own and the layer's) are left out here.
        std::vector<std::string> commits;
        for (auto& line : host.log)
            if (line.rfind("commit", 0) == 0)
                commits.push_back(line);
        EXPECT_EQ(Join(c.log), Join(commits));
        // The visibility is turned into a bool before the comparison, as a BOOL may hold any
        // nonzero value.
        EXPECT_EQ(c.editingAfter != -1, list.m_edit.IsWindowVisible() != FALSE);
        if (c.editingAfter != -1) {
            EXPECT_EQ(c.editingAfter, list.m_nEditItem);
            // The row focus has to move with the editor, or the next Return would edit another
            // row.
            EXPECT_EQ(c.editingAfter, list.GetNextItem(-1, LVNI_FOCUSED));
            // Closes the editor that the arrow key opened; Escape sends no commit.
            m_backend.KeyPress(VK_ESCAPE);
            Pump();
        }
    }
    list.DestroyWindow();
}

TEST_F(KrListEdit, AClickElsewhereCommitsOnceThenReportsTheFocusLoss) {
    MakeList({"r0", "r1"});
    // Placed at y 300, below the list's 200 pixels, so a click on it takes the focus away from the
    // editor.
    HWND other = CreateWindowExW(0, u"EDIT", nullptr, WS_CHILD | WS_VISIBLE, 0, 300, 100, 20, host, nullptr,
                                 nullptr, nullptr);
    StartEditing(0);
    list.m_edit.SetWindowText(u"renamed");
    POINT pt{10, 10};
    ClientToScreen(other, &pt);
    m_backend.Click(pt.x, pt.y);
    Pump();
    // One commit, then the focus-loss notice last.
    std::vector<std::string> committed;
    for (auto& line : host.log)
        if (line.rfind("commit", 0) == 0)
            committed.push_back(line);
    EXPECT_EQ(Join({"commit row 0 'renamed' from list id 21"}), Join(committed));
    // Stops here on an empty log, because back() needs at least one line.
    ASSERT_FALSE(host.log.empty());
    // The order matters to the host: it gets the new text before it learns that the focus has
    // gone.
    EXPECT_EQ("killfocus", host.log.back());
    EXPECT_FALSE(list.m_edit.IsWindowVisible());
    EXPECT_EQ(other, GetFocus());

    // Enter, then the focus leaving: reported once.
    StartEditing(1);
    list.m_edit.SetWindowText(u"once");
    m_backend.KeyPress(VK_RETURN);
    Pump();
    // The editor has already committed on Return; the focus moving away afterwards must not send
    // the text again.
    SetFocus(other);
    Pump();
    int commits = 0;
    for (auto& line : host.log)
        commits += line.rfind("commit", 0) == 0;
    EXPECT_EQ(1, commits) << Join(host.log);
    list.DestroyWindow();
}

TEST_F(KrListEdit, AThousandCharacterTextIsCommittedWhole) {
    MakeList({"r0"});
    StartEditing(0);
    std::u16string text(1000, u'n');
    // A different last letter shows that the end of the text arrives and not just the right number
    // of letters.
    text[999] = u'z';
    list.m_edit.SetWindowText(text.c_str());
    m_backend.KeyPress(VK_RETURN);
    Pump();
    std::string commit;
    for (auto& line : host.log)
        if (line.rfind("commit", 0) == 0)
            commit = line;
    EXPECT_EQ("commit row 0 '" + Utf8(text) + "' from list id 21", commit);
    list.DestroyWindow();
}

TEST_F(KrListEdit, AScrollHidesTheEditorWithoutANotice) {
    MakeList({"r0", "r1"});
    StartEditing(0);
    // Both rows fit, so nothing needs to move; the scroll message alone is enough to close the
    // editor.
    list.SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    Pump();
    EXPECT_FALSE(list.m_edit.IsWindowVisible());
    // No row counts as edited any more, so a later focus loss has nothing to commit.
    EXPECT_EQ(-1, list.m_nEditItem);
    for (auto& line : host.log)
        EXPECT_NE(0u, line.rfind("commit", 0)) << line;
    list.DestroyWindow();
}

TEST_F(KrListEdit, TheThreadsLoopAsksTheListAndTheEditorFirst) {
    // Without a loop: one report for the list and its editor, and the keys still work.
    MakeList({"r0", "r1"});
    // The fixture set the count to zero, so this one report comes from creating the list in
    // MakeList.
    EXPECT_EQ(1, g_reports);
    EXPECT_EQ(std::vector<std::string>{"ListViewCtrl: pLoop != NULL"}, g_reportTexts);
    list.DestroyWindow();
    EXPECT_EQ(1, g_reports) << "not again at the end";

    CMessageLoop loop;
    // The loop must be known to the thread's module before Create, where the list looks for it and
    // adds its filters.
    ASSERT_TRUE(KrGuiAppModule().AddMessageLoop(&loop));
    g_reports = 0;
    CTestList looped;
    RECT r{0, 0, 400, 200};
    ASSERT_NE(nullptr, looped.Create(host, &r, nullptr,
                                     WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 21));
    host.list = looped;
    looped.InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
    looped.InsertItem(0, u"r0");
    EXPECT_EQ(0, g_reports);
    // One filter for the list and one for its editor.
    EXPECT_EQ(2u, loop.m_aMsgFilter.size());
    // Enter reaching the editor through the loop is taken before translation.
    looped.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    looped.EditLabel(0);
    Pump();
    ASSERT_TRUE(looped.m_edit.IsWindowVisible());
    looped.m_edit.SetWindowText(u"through the filter");
    host.log.clear();
    // Asks the filters directly with a message addressed to the editor, as the loop does before it
    // translates a key.
    MSG msg{looped.m_edit, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_TRUE(loop.PreTranslateMessage(&msg));
    Pump();
    EXPECT_EQ(
        1u, std::count(host.log.begin(), host.log.end(), "commit row 0 'through the filter' from list id 21"))
        << Join(host.log);
    // Another key goes on to translation.
    MSG other{looped.m_edit, WM_KEYDOWN, 'A', 0, 0, {0, 0}};
    // False lets the loop translate the key, without which no letter would reach the editor.
    EXPECT_FALSE(loop.PreTranslateMessage(&other));
    looped.DestroyWindow();
    // The controls must take their filters out with them, or the loop would go on calling windows
    // that are gone.
    EXPECT_TRUE(loop.m_aMsgFilter.empty());
    // The loop is a local variable, so the module has to let go of it before the test returns.
    KrGuiAppModule().RemoveMessageLoop();
}

// Adds the steps of a row drag with real mouse input: press and pull away, move on, let go.
class KrListDrag : public KrListView {
protected:
    // Presses on a row and moves past the drag distance: the list starts the row drag.
    void BeginDrag(int row) {
        m_backend.AdvanceClock(1000); // not a double click
        // The middle of the row: 21 for the header, 25 for each row above and 12 for half a row,
        // so row 0 is pressed at y 33.
        POINT pt = ScreenPoint(50, 21 + 25 * row + 12);
        m_backend.MouseMove(pt.x, pt.y);
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
        // 10 pixels to the side pass the drag distance, while 2 down stay inside the pressed row.
        m_backend.MouseMove(pt.x + 10, pt.y + 2);
        Pump();
        ASSERT_TRUE(list.m_bDragging);
    }
    // Takes client coordinates of the list; points outside it are allowed, as the drag goes on
    // there.
    void MoveTo(int x, int y) {
        POINT pt = ScreenPoint(x, y);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
    }
    void Release() {
        m_backend.MouseButton(NerMouseButton::Left, false);
        Pump();
    }
};

TEST_F(KrListDrag, DropsLandBeforeTheRowUnderThePointer) {
    struct Case {
        const char* name;
        POINT at;
        std::vector<int> drops;
    };
    // Rows of 25 pixels from y 21: row 1 spans 46 to 71, row 2 71 to 96.
    const Case cases[] = {
        {"the upper half of row 2", {50, 75}, {2}},
        {"the lower half of row 1", {50, 66}, {2}},
        {"the lower half of the last row appends", {50, 92}, {-1}},
        {"below all rows appends", {50, 150}, {-1}},
        {"on the selected row nothing moves", {50, 25}, {}},
        {"outside the list cancels", {50, 260}, {}},
    };
    // The drops are noted and the rows stay where they are, so one list and the same heights serve
    // the cases.
    MakeList({"r0", "r1", "r2"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.drops.clear();
        BeginDrag(0);
        MoveTo(c.at.x, c.at.y);
        Release();
        // The lower half of a row means before the next one: 66 is past row 1's middle at 58.5 and
        // gives 2. After the last row there is no next one, which gives -1.
        EXPECT_EQ(c.drops, list.drops);
        EXPECT_FALSE(list.m_bDragging);
        // A drag that ends takes its mark away, whether it dropped rows or was cancelled.
        EXPECT_EQ(-2, list.m_nInsertMark);
    }
    list.DestroyWindow();
}

TEST_F(KrListDrag, TheMarkFollowsThePointerAndHidesOutside) {
    MakeList({"r0", "r1", "r2"});
    BeginDrag(0);
    MoveTo(50, 75);
    // The height 75 is in the upper half of row 2, so the mark stands before that row.
    EXPECT_EQ(2, list.m_nInsertMark);
    MoveTo(50, 120);
    EXPECT_EQ(-1, list.m_nInsertMark);
    MoveTo(50, 260);
    // The list is 200 high, so 260 is outside and the mark is hidden, though the drag is still on.
    EXPECT_EQ(-2, list.m_nInsertMark);
    MoveTo(50, 55);
    // Coming back in brings the mark back: 55 is in the upper half of row 1.
    EXPECT_EQ(1, list.m_nInsertMark);
    Release();
    list.DestroyWindow();
}

TEST_F(KrListDrag, TheDragCursorShowsOverTheListAndTheNoDropCursorOutside) {
    MakeList({"r0", "r1", "r2"});
    ASSERT_NE(list.m_hDragCursor, list.m_hNoDropCursor);
    // The list must have loaded cursors of its own and not fallen back to the system's arrow.
    EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), list.m_hDragCursor);
    EXPECT_NE(LoadCursorW(nullptr, IDC_NO), list.m_hNoDropCursor);
    EXPECT_EQ(NerGetDragCursor(DROPEFFECT_MOVE), list.m_hDragCursor) << "the layer's drag cursor";
    EXPECT_EQ(NerGetDragCursor(DROPEFFECT_NONE), list.m_hNoDropCursor);
    BeginDrag(0);
    // Set as soon as the drag starts, before the next move.
    EXPECT_EQ(list.m_hDragCursor, GetCursor());
    MoveTo(50, 260);
    EXPECT_EQ(list.m_hNoDropCursor, GetCursor());
    MoveTo(50, 75);
    EXPECT_EQ(list.m_hDragCursor, GetCursor());
    // Lets go outside, where the no-drop cursor is showing, so the check below can see it being
    // replaced.
    MoveTo(50, 260);
    Release();
    EXPECT_NE(list.m_hNoDropCursor, GetCursor()) << "the drop gives the class's cursor back";
    list.DestroyWindow();
}

TEST_F(KrListDrag, EachOfItsOwnTimerMessagesScrollsALineTowardsTheEdge) {
    std::vector<std::string> rows;
    // 30 rows take 750 pixels in a list of 200, so there is room to scroll both ways.
    for (int i = 0; i < 30; ++i)
        rows.push_back("row " + std::to_string(i));
    MakeList(rows);
    BeginDrag(0);
    struct Step {
        const char* name;
        POINT at;       // the pointer, where the timer's step tracks the drag again
        bool ownTimer;  // the control's own id, else another control's
        int top;        // the first visible row afterwards
        bool scrolling; // the timer still on
    };
    // Half a row is 12 pixels, so the bottom zone starts at about 188 and the top zone ends at
    // about 33, header included; 190 and 30 lie just inside.
    const Step steps[] = {
        {"half a row above the bottom scrolls down", {50, 190}, true, 1, true},
        {"again", {50, 190}, true, 2, true},
        {"another control's timer is not this one's", {50, 190}, false, 2, true},
        {"the top zone (header and a half row) turns it upwards", {50, 30}, true, 1, true},
        {"the middle stops", {50, 110}, true, 1, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The move decides whether the timer runs and in which direction; the message below then
        // does one step.
        MoveTo(s.at.x, s.at.y);
        // The timer message itself, never the clock: one line a message.
        UINT_PTR id = s.ownTimer ? list.TimerId() : list.TimerId() + 1;
        list.SendMessage(WM_TIMER, id, 0);
        Pump();
        // In the last step the move to the middle has switched the timer off, and a late message
        // of the list's own must not scroll any more.
        EXPECT_EQ(s.top, list.GetTopIndex());
        EXPECT_EQ(s.scrolling, list.m_bScrollTimer);
    }
    Release();
    // Letting go in the middle or at an edge must leave no timer behind.
    EXPECT_FALSE(list.m_bScrollTimer);
    list.DestroyWindow();
}

TEST_F(KrListDrag, HoldingThePointerAtAnEdgeScrollsALineEvery200Ms) {
    std::vector<std::string> rows;
    for (int i = 0; i < 30; ++i)
        rows.push_back("row " + std::to_string(i));
    MakeList(rows);
    BeginDrag(0);
    // The bottom strip: the last half row of the client area (200 high).
    MoveTo(50, 195);
    ASSERT_TRUE(list.m_bScrollTimer);
    // Reaching the edge starts the timer but does not scroll yet; the first line comes after a
    // full interval.
    EXPECT_EQ(0, list.GetTopIndex());
    for (int step = 1; step <= 3; ++step) {
        // 199 and then 1 millisecond pin the interval: the line must come with the last one and
        // not before.
        m_backend.AdvanceClock(199);
        Pump();
        EXPECT_EQ(step - 1, list.GetTopIndex()) << "not before 200 ms";
        m_backend.AdvanceClock(1);
        Pump();
        EXPECT_EQ(step, list.GetTopIndex());
    }
    // At y 195 the pointer is over the seventh visible row. With three rows scrolled away that is
    // row 9, so the mark has to be past 6 although the pointer did not move.
    int markAtBottom = list.m_nInsertMark;
    EXPECT_GT(markAtBottom, 6) << "the mark follows the scrolled rows";
    // The middle stops the timer; the top strip scrolls back.
    MoveTo(50, 110);
    EXPECT_FALSE(list.m_bScrollTimer);
    MoveTo(50, 30);
    // One interval in the top zone takes back one line, from 3 to 2.
    m_backend.AdvanceClock(200);
    Pump();
    EXPECT_EQ(2, list.GetTopIndex());
    MoveTo(50, 110);
    EXPECT_FALSE(list.m_bScrollTimer);
    // Five intervals pass in the middle, and the top row stays the same because the timer is off.
    m_backend.AdvanceClock(1000);
    Pump();
    EXPECT_EQ(2, list.GetTopIndex());
    Release();
    list.DestroyWindow();
}

} // namespace
} // namespace NER::gui::test
