// The tree-list view: cell records following items and columns, the column geometry and
// sideways scrolling, the drawn rows, marks by mouse and keys, the click notification, the hot
// image cell and tooltips of cut cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/TreeListView.h"

namespace NER::gui::test {
namespace {

// Narrows a text for comparing and printing. Anything outside ASCII becomes a question mark, so
// two texts that differ only there would look the same; the row names and expressions used here
// are plain ASCII.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::vector<std::string> g_reports;
// The assert hook of the fixture. It keeps the text of the failed expression, so a test can
// compare g_reports with the exact checks it expects to fail, and it goes on without stopping. A
// null expression is kept as an empty string, so the number of reports stays right.
int Report(const char*, int, int, const char16_t* expr, int) {
    g_reports.push_back(expr != nullptr ? Utf8(expr) : "");
    return 1;
}

// The parent of the control: what the control tells it.
class CTreeHost : public CWindowImpl<CTreeHost, CWindow, CFrameWinTraits> {
public:
    // Readable lines for clicks, selection changes and tip requests in the order they came.
    // Nothing here empties it; a test clears it before the step whose lines it wants to see.
    std::vector<std::string> log;
    std::u16string parentTip;
    // Every notification code that reached the parent, and the messages it was passed.
    std::vector<int> codes;
    std::vector<UINT> messages;
    NMITEMACTIVATE lastClick{};
    // Starts at 1 because the click notification is expected to carry 0: a 0 found later shows
    // that a click really wrote it.
    WPARAM lastClickWParam = 1;
    int trackedWidth = -1;
    // The window the control names as the sender of its own selection change. The test for several
    // marks expects the tree here and not the control.
    HWND selChangeFrom = nullptr;
    // Called with each notification code as it arrives.
    std::function<void(UINT)> onCode;

    BEGIN_MSG_MAP(CTreeHost)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnPassed)
    MESSAGE_HANDLER(0x002E, OnPassed) // WM_VKEYTOITEM
    END_MSG_MAP()

    LRESULT OnPassed(UINT uMsg, WPARAM, LPARAM, BOOL&) {
        // The answer 7 is one that no default handling is likely to give, so a test that gets 7
        // back from the control knows that the message went to the parent and that the parent's
        // answer came back.
        messages.push_back(uMsg);
        return 7;
    }

    LRESULT OnNotify(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // Recorded before anything is decided, so codes lists the notifications the parent leaves
        // unhandled as well. Codes are negative numbers kept in an unsigned field; they are stored
        // as int and compared as int in Reached.
        codes.push_back(static_cast<int>(hdr->code));
        if (onCode)
            onCode(hdr->code);
        // Handled unless the last branch says otherwise. A tip request with parentTip empty falls
        // to that branch too, so the control sees a parent that gave no text.
        bHandled = TRUE;
        if (hdr->code == HDN_ENDTRACKW) {
            auto* nm = reinterpret_cast<NMHEADERW*>(lParam);
            // The width is copied out because the item belongs to the sender and need not be there
            // once the notification returns. The -1 stands for a notification that carried no
            // item.
            trackedWidth = nm->pitem != nullptr ? nm->pitem->cxy : -1;
            return 0;
        }
        if (hdr->code == NER::TLVN_ITEMCLICK || hdr->code == NM_DBLCLK) {
            auto* nm = reinterpret_cast<NMITEMACTIVATE*>(lParam);
            // The whole structure is copied, since it too is the sender's and tests look at its
            // fields long after the call.
            lastClick = *nm;
            lastClickWParam = wParam;
            log.push_back(std::string(hdr->code == NM_DBLCLK ? "dblclick" : "click") + " column " +
                          std::to_string(nm->iSubItem));
        } else if (hdr->code == TVN_SELCHANGEDW && hdr->idFrom == 0) {
            // The control's own (the tree's carries the control's id).
            selChangeFrom = hdr->hwndFrom;
            log.push_back("selchange " + std::to_string(reinterpret_cast<NMTREEVIEWW*>(lParam)->action));
        } else if (hdr->code == TTN_GETDISPINFOW && !parentTip.empty()) {
            auto* di = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            log.push_back("tip asked for column " + std::to_string(hdr->idFrom));
            // The tooltip gets a pointer into parentTip and not a copy of it, so the text has to
            // live in a member that outlasts this call.
            di->lpszText = parentTip.data();
        } else {
            bHandled = FALSE;
        }
        return 0;
    }
};

class TreeList : public GuiTest {
protected:
    // The hook goes in before the host window is made, so a check that fails while a window is
    // being created is recorded as well. The reports are emptied first, for they are global and
    // would carry over between tests.
    void SetUp() override {
        GuiTest::SetUp();
        g_reports.clear();
        NerSetAssertHook(&Report);
        RECT r{100, 100, 700, 500};
        ASSERT_NE(nullptr, host.Create(nullptr, &r, u"host", WS_POPUP | WS_VISIBLE));
    }
    void TearDown() override {
        // The windows are destroyed and the queue emptied while the hook is still in place, so
        // checks that fail during the destruction reach Report too. A test may have destroyed the
        // host itself, hence the question.
        if (host.m_hWnd != nullptr)
            host.DestroyWindow();
        Pump();
        NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }

    // A control of width w with columns of the widths given.
    void Make(const std::vector<int>& widths, int w = 400, DWORD style = 0) {
        RECT r{0, 0, w, 300};
        // The id 30 is what the notification tests expect in idFrom, and what they use when they
        // send the tree's notifications by hand. The control starts without columns; they come
        // through the header afterwards.
        ASSERT_NE(nullptr, ctrl.Create(host, &r, nullptr, WS_CHILD | WS_VISIBLE | style, 0, 30));
        // Wraps the handle of the tree inside the control, which stays its owner. After a new
        // control is made the wrapper has to be set again, which is why this stands in Make.
        tree = ctrl.GetTreeCtrl();
        // The columns are named C0, C1 and so on by adding the index to the character 0, which
        // gives a digit for the first ten columns.
        for (size_t i = 0; i < widths.size(); ++i)
            ctrl.GetHeaderCtrl().AddItem((u"C" + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str(),
                                         widths[i]);
        Pump();
    }

    HTREEITEM Add(const std::u16string& text, HTREEITEM parent = TVI_ROOT) {
        return tree.InsertItem(TVIF_TEXT, text.c_str(), 0, 0, 0, 0, 0, parent, TVI_LAST);
    }

    // Rows r0 (root) with children a, b, c, d expanded: the root is never part of a range.
    void MakeRows() {
        // The right edges of the columns lie at 150, 250 and 350 in a control 400 wide. That is
        // why the tests click at 60 for column 0, 200 for column 1, 290 for column 2 and 380 for
        // the empty part right of them all.
        Make({150, 100, 100});
        root = Add(u"r0");
        for (const char16_t* t : {u"a", u"b", u"c", u"d"})
            rows.push_back(Add(t, root));
        // The children have to be shown before they can be clicked: RowPoint asks the tree for a
        // rectangle, and a row in a closed branch has none.
        tree.Expand(root, TVE_EXPAND);
        Pump();
    }

    POINT RowPoint(HTREEITEM item, int x) {
        RECT r{};
        // TVM_GETITEMRECT takes the item's handle in the first bytes of the rectangle it then
        // fills. Copying the bytes avoids writing a handle through a pointer to RECT. FALSE in the
        // next line asks for the whole row, not the label alone.
        std::memcpy(&r, &item, sizeof item);
        tree.SendMessage(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r));
        // The middle of the row's height, at the x given in the tree's own coordinates, turned
        // into screen coordinates because the backend's mouse works in those.
        POINT pt{x, (r.top + r.bottom) / 2};
        ClientToScreen(tree, &pt);
        return pt;
    }

    std::string Marked() {
        std::string out;
        // Walks the rows in display order, so the result reads from top to bottom whatever order
        // the marks were set in. Rows inside a closed branch are passed over, marked or not.
        for (HTREEITEM item = tree.GetRootItem(); item != nullptr; item = tree.GetNextVisibleItem(item))
            if (ctrl.IsMarked(item))
                out += (out.empty() ? "" : " ") + Utf8(ctrl.GetItemText(item, 0));
        return out;
    }

    void ClickRow(HTREEITEM item, int x = 60, UINT modifier = 0) {
        // Without a second between them, two clicks on the same row would be taken for a double
        // click.
        m_backend.AdvanceClock(1000);
        if (modifier != 0)
            m_backend.Key(modifier, true);
        // The queue is pumped only after the button and the modifier are up again. The control
        // therefore has to go by the keys as they were at the click, not by those held when it
        // gets round to the message.
        POINT pt = RowPoint(item, x);
        m_backend.Click(pt.x, pt.y);
        if (modifier != 0)
            m_backend.Key(modifier, false);
        Pump();
    }

    // A press on the row moved past the drag distance, then released.
    void DragRow(HTREEITEM item, UINT modifier = 0) {
        m_backend.AdvanceClock(1000);
        if (modifier != 0)
            m_backend.Key(modifier, true);
        const POINT pt = RowPoint(item, 60);
        m_backend.MouseMove(pt.x, pt.y);
        m_backend.MouseButton(NerMouseButton::Left, true);
        // The press is handled before the pointer moves, so the tree meets the move with the
        // button already down.
        Pump();
        // Rows are 16 pixels high, so 12 pixels down from the middle of a row ends in the row
        // below. What is dragged must still be the row of the press.
        m_backend.MouseMove(pt.x, pt.y + 12);
        Pump();
        m_backend.MouseButton(NerMouseButton::Left, false);
        if (modifier != 0)
            m_backend.Key(modifier, false);
        Pump();
    }

    void Keys(UINT vk, UINT modifier = 0) {
        if (modifier != 0)
            m_backend.Key(modifier, true);
        // The modifier goes down before the key and up after it, and the messages are handled once
        // both are done, as in ClickRow.
        m_backend.KeyPress(vk);
        if (modifier != 0)
            m_backend.Key(modifier, false);
        Pump();
    }

    // What the control draws over the rows of the whole tree repainted.
    std::vector<std::string> PaintedCells();

    CTreeHost host;
    CTreeListViewCtrl ctrl;
    WTL::CTreeViewCtrl tree;
    HTREEITEM root = nullptr;
    std::vector<HTREEITEM> rows;
};

TEST_F(TreeList, RecordsFollowItemsAndColumns) {
    Make({100, 80});
    HTREEITEM a = Add(u"alpha");
    HTREEITEM b = Add(u"beta");
    // Both items must have an entry of their own: the counts are 0 or 1 each, so only 2 will do.
    // The entry is there from the insertion, before any text is set in column 1.
    ASSERT_EQ(2u, ctrl.m_mapItems.count(a) + ctrl.m_mapItems.count(b));
    EXPECT_EQ(2u, ctrl.m_mapItems[a].size());
    EXPECT_EQ(u"alpha", ctrl.GetItemText(a, 0)) << "the tree's text is column 0's";
    EXPECT_TRUE(ctrl.SetItemText(a, 1, u"a1"));
    EXPECT_TRUE(ctrl.SetItemText(b, 1, u"b1"));

    // A column is appended: every item gets an empty record at the end.
    ctrl.GetHeaderCtrl().AddItem(u"C2", 60);
    ASSERT_EQ(3u, ctrl.m_mapItems[a].size());
    CTreeListCell* fresh = ctrl.GetCellRecord(b, 2);
    ASSERT_NE(nullptr, fresh);
    // An empty record has no mask bits and CLR_INVALID for both colours. CLR_INVALID means no
    // colour of the cell's own; zero would not do, as it is black.
    EXPECT_EQ(0u, fresh->mask);
    EXPECT_EQ(CLR_INVALID, fresh->clrText);
    EXPECT_EQ(CLR_INVALID, fresh->clrBk);
    EXPECT_EQ(3, ctrl.ColumnCount());

    // Inserting anywhere but at the end is reported and still appends.
    HDITEMW hdi{};
    hdi.mask = HDI_WIDTH;
    hdi.cxy = 40;
    g_reports.clear();
    // There are three columns, so index 0 is not the end. The check fails and is recorded, the
    // column goes to the end all the same, and alpha is still the text of column 0.
    ctrl.GetHeaderCtrl().InsertItem(0, &hdi);
    EXPECT_EQ(std::vector<std::string>{"TreeListView: (int)wParam==m_ctrlHeader.GetItemCount()"}, g_reports);
    EXPECT_EQ(4u, ctrl.m_mapItems[a].size());
    EXPECT_EQ(u"alpha", ctrl.GetItemText(a, 0));

    // Deleting column 1 removes that record from every item.
    ctrl.GetHeaderCtrl().DeleteItem(1);
    // Four records less one. The text "a1" went with the old column 1, and what was the empty
    // column 2 now answers as column 1, while column 0 is untouched.
    EXPECT_EQ(3u, ctrl.m_mapItems[a].size());
    EXPECT_EQ(u"", ctrl.GetItemText(a, 1));
    EXPECT_EQ(u"alpha", ctrl.GetItemText(a, 0));

    // A deleted item takes its records with it; a new one starts with empty ones.
    tree.DeleteItem(a);
    Pump();
    EXPECT_EQ(0u, ctrl.m_mapItems.count(a));
    // Only the entry of b is left, so deleting an item leaves nothing behind that a reused handle
    // could pick up.
    EXPECT_EQ(1u, ctrl.m_mapItems.size());
    HTREEITEM c = Add(u"gamma");
    // The new item gets three records because there are three columns now, not the two the control
    // began with.
    EXPECT_EQ(3u, ctrl.m_mapItems[c].size());

    // A callback text is reported and not copied.
    g_reports.clear();
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = TVI_ROOT;
    tvis.hInsertAfter = TVI_LAST;
    tvis.item.mask = TVIF_TEXT;
    // LPSTR_TEXTCALLBACKW is a marker and not an address of characters. Copying from it would read
    // through an invalid pointer, so the control has to recognise it; the cell then stays empty.
    tvis.item.pszText = LPSTR_TEXTCALLBACKW;
    HTREEITEM d = tree.InsertItem(&tvis);
    EXPECT_EQ(u"", ctrl.GetItemText(d, 0));
    EXPECT_EQ(std::vector<std::string>{"TreeListView: pTVIS->item.pszText != LPSTR_TEXTCALLBACK"}, g_reports);
}

// The row's block against a model of its texts: texts set out of order, longer, shorter and
// empty, a text set from the row's own, parameters, columns appended and removed.
TEST(TreeListRow, TextsFollowEveryChangeOfTheirCells) {
    CTreeListRow row(5);
    std::vector<std::u16string> model(5);
    // Compares each cell with the model and adds up the lengths. TextUsed must equal that sum,
    // which leaves no room for terminators or for gaps where a longer text once stood; TextRoom,
    // the space held, may be larger but not smaller.
    auto check = [&](const std::string& step) {
        ASSERT_EQ(model.size(), row.size()) << step;
        size_t used = 0;
        for (size_t i = 0; i < model.size(); ++i) {
            EXPECT_EQ(model[i], std::u16string(row.Text(i))) << step << ", cell " << i;
            used += model[i].size();
        }
        EXPECT_EQ(used, row.TextUsed()) << step;
        EXPECT_LE(row.TextUsed(), row.TextRoom()) << step;
    };
    struct Set {
        size_t cell;
        std::u16string text;
    };
    // The order matters, since each set starts from the block the one before left. After the
    // first, 19 characters are in use; the second adds 15 before them, which makes 34; the third
    // makes 49. Shortening cell 3 from 19 to 10 brings the sum down to 40.
    const Set sets[] = {
        {3, u"2027-01-02 08:35:12"}, // a cell after empty ones
        {0, u"file_012345.dat"},     // one before it moves it
        {4, u"  copy new file"},
        {3, u"2027-01-02"}, // shorter
        {3, u"2027-01-02 08:35:12 and a good deal longer than before"},
        {0, u""}, // empty
        {1, u"4,096"},
        {0, u"x"},
        {4, u""},
        {2, std::u16string(700, u'w')}, // longer than anything kept
        {2, u"w"},                      // and back
    };
    for (const Set& s : sets) {
        row.SetText(s.cell, s.text);
        model[s.cell] = s.text;
        check("set cell " + std::to_string(s.cell) + " to " + std::to_string(s.text.size()) + " characters");
    }
    // Many changes of every cell in turn, of lengths that move the texts after each.
    uint32_t seed = 12345;
    for (int step = 0; step < 2000; ++step) {
        // A fixed seed and unsigned arithmetic, which wraps without error, give the same sequence
        // on each run, so a failure can be repeated. Higher bits choose the cell and the length,
        // because the lowest bits of such a generator repeat after a few steps.
        seed = seed * 1103515245u + 12345u;
        const size_t cell = (seed >> 8) % model.size();
        // Lengths run from 0 to 39, so empty texts come up as well and a text is as likely to
        // shrink as to grow.
        const size_t len = (seed >> 16) % 40;
        std::u16string text(len, static_cast<char16_t>(u'a' + step % 26));
        row.SetText(cell, text);
        model[cell] = text;
        // Fitting now and then in between means that texts are also set in a block with no room to
        // spare, where the next longer one has to make room again.
        if (step % 7 == 0)
            row.Fit();
    }
    check("after 2000 changes");
    row.Fit();
    // The bound leaves some slack for growth: with 50 characters in use the row may keep room for
    // 116, and with none for 16. Without Fit the row could still hold the space of the text of 700
    // characters.
    EXPECT_LE(row.TextRoom(), 2 * row.TextUsed() + 16) << "the room of the long texts is given back";

    // A text set from a text of the same row, which moves as it is stored.
    row.SetText(1, u"the first cell's text, long enough to move the block once more");
    model[1] = u"the first cell's text, long enough to move the block once more";
    // The argument is a view into the very block that SetText is about to change or replace. If
    // the row made room before taking the characters, it would read from the old place or from
    // text already moved.
    row.SetText(0, row.Text(1));
    model[0] = model[1];
    // A part of the row's own text this time: five characters from index 4 of "the first cell's
    // text" are "first". The source begins in the middle of a cell, so comparing start addresses
    // with the cells would not be enough to notice it.
    row.SetText(2, row.Text(1).substr(4, 5));
    model[2] = u"first";
    check("texts set from the row's own");

    // Parameters come with the first one set and keep the texts; columns move both.
    EXPECT_EQ(0, row.Param(3));
    row.SetParam(3, 77);
    row.At(3).mask = TLVIF_PARAM;
    row.SetCustomState(1);
    check("a parameter set");
    EXPECT_EQ(77, row.Param(3));
    // The row grows from five cells to six after parameters exist, so the new cell needs a
    // parameter too; it must come out as 0 and not as whatever lay there.
    row.Append();
    model.emplace_back();
    row.SetText(5, u"new column");
    model[5] = u"new column";
    check("a column appended");
    EXPECT_EQ(0, row.Param(5));
    // Cells behind the removed one move down by one: the parameter 77 and its mask bit go from
    // cell 3 to cell 2. The custom state belongs to the row and stays as it is.
    row.Erase(1);
    model.erase(model.begin() + 1);
    check("column 1 removed");
    EXPECT_EQ(77, row.Param(2)) << "the parameter moved with its cell";
    EXPECT_EQ(static_cast<UINT>(TLVIF_PARAM), row.At(2).mask);
    EXPECT_EQ(1, row.CustomState());
    // Five cells are left, so index 4 is the last one, the column appended above. Nothing comes
    // after it to move, which is the edge case of the removal.
    row.Erase(4);
    model.pop_back();
    check("the last column removed");
}

// Cells of many looks, shared by some and set apart by others: changing one cell's colour or
// format changes no other cell, and the looks no cell names any more are given up.
TEST_F(TreeList, ColoursAndFormatsOfManyCellsAreKeptApart) {
    Make({100, 80, 80, 80});
    std::vector<HTREEITEM> items;
    // Names repeat after Z, which does no harm: the test goes by the handles in items and not by
    // the texts.
    for (int r = 0; r < 40; ++r)
        items.push_back(Add(u"row " + std::u16string(1, static_cast<char16_t>(u'A' + r % 26))));
    // The look each cell should have: rows share looks in groups of 4, column by column.
    auto textColour = [](int r, int c) { return RGB(r / 4, c, 1); };
    auto backColour = [](int r, int c) { return RGB(2, r / 4, c); };
    auto format = [](int r, int c) {
        // The top byte holds the font style, which goes round with r % 3, and the low bits hold
        // the alignment. Rows of one colour group can thus differ in style: rows 0 and 3 agree,
        // row 1 does not.
        return static_cast<UINT>(((r % 3) << 24) | (c == 2 ? DT_RIGHT : DT_LEFT));
    };
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 4; ++c) {
            TLVITEM it{};
            // The mask has both TLVIF_FORMAT and TLVIF_FONT, so the whole format word is stored.
            // Progress is left out, so the 42 given to one cell further down must be the only one
            // found.
            it.mask = TLVIF_COLORS | TLVIF_FORMAT | TLVIF_FONT | TLVIF_IMAGE | TLVIF_EDGE;
            it.iSubItem = c;
            it.clrText = textColour(r, c);
            it.clrBk = backColour(r, c);
            it.format = format(r, c);
            it.iImage = c == 3 ? r % 5 : 0;
            it.edge = c == 1 ? BF_RECT : 0;
            ASSERT_TRUE(ctrl.SetItem(items[r], &it));
        }
    // One cell changed of each kind: its own look only.
    ASSERT_TRUE(ctrl.SetItemColors(items[5], 1, RGB(200, 0, 0), RGB(0, 200, 0)));
    // The mask leaves the font byte out: the alignment becomes centred and the top byte stays. The
    // check below builds the same value from the old format, its top byte joined with DT_CENTER.
    ASSERT_TRUE(ctrl.SetItemFormat(items[6], 2, DT_CENTER, 0x00FFFFFF));
    TLVITEM progress{};
    progress.mask = TLVIF_PROGRESS;
    progress.iSubItem = 3;
    progress.progress = 42;
    ASSERT_TRUE(ctrl.SetItem(items[7], &progress));
    std::set<std::tuple<COLORREF, COLORREF, UINT, int, int, int>> distinct;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 4; ++c) {
            const std::string at = "row " + std::to_string(r) + ", column " + std::to_string(c);
            // All 160 cells are checked and not just the three changed ones: if a shared look were
            // changed in place, the wrong values would appear in cells that nobody touched.
            const CTreeListCell cell = *ctrl.GetCellRecord(items[r], c);
            const bool recoloured = r == 5 && c == 1, aligned = r == 6 && c == 2;
            EXPECT_EQ(recoloured ? RGB(200, 0, 0) : textColour(r, c), cell.clrText) << at;
            EXPECT_EQ(recoloured ? RGB(0, 200, 0) : backColour(r, c), cell.clrBk) << at;
            EXPECT_EQ(aligned ? ((format(r, c) & 0xFF000000u) | DT_CENTER) : format(r, c), cell.format) << at;
            EXPECT_EQ(c == 3 ? r % 5 : 0, cell.iImage) << at;
            EXPECT_EQ(c == 1 ? static_cast<int>(BF_RECT) : 0, static_cast<int>(cell.edge)) << at;
            EXPECT_EQ(r == 7 && c == 3 ? 42 : 0, cell.progress) << at;
            TLVITEM out{};
            out.mask = TLVIF_COLORS | TLVIF_FORMAT | TLVIF_IMAGE;
            out.iSubItem = c;
            ASSERT_TRUE(ctrl.GetItem(items[r], &out));
            EXPECT_EQ(cell.clrText, out.clrText) << at;
            EXPECT_EQ(cell.format, out.format) << at;
            EXPECT_EQ(cell.iImage, out.iImage) << at;
            // The set holds each combination once, so its size is the number of looks the cells
            // really need. It is compared with what the control holds, which catches looks stored
            // twice as well as looks not given up.
            distinct.emplace(cell.clrText, cell.clrBk, cell.format, cell.iImage, cell.edge, cell.progress);
        }
    EXPECT_EQ(distinct.size(), ctrl.m_looks.InUse()) << "cells of the same look share it";
    // 40 rows by 4 columns are 160 cells. Fewer looks than that proves that the data does make
    // cells share; otherwise the equality above would say little.
    EXPECT_LT(distinct.size(), 160u);
    // Every row but one deleted, then that one's cells set back to the look of a fresh cell.
    for (int r = 1; r < 40; ++r)
        tree.DeleteItem(items[r]);
    Pump();
    // Row 0 has a different look in each of its columns, so four stay. More would mean that
    // deleting a row does not give up the looks its cells named.
    EXPECT_EQ(4u, ctrl.m_looks.InUse()) << "the looks of row 0's four cells";
    ctrl.GetHeaderCtrl().DeleteItem(3);
    EXPECT_EQ(3u, ctrl.m_looks.InUse()) << "a column removed takes its cells' looks";
    for (int c = 0; c < 3; ++c) {
        TLVITEM it{};
        it.mask = TLVIF_COLORS | TLVIF_FORMAT | TLVIF_FONT | TLVIF_IMAGE | TLVIF_EDGE;
        it.iSubItem = c;
        // CLR_INVALID for both colours and zero for the rest is exactly what a new cell has. Such
        // a cell holds no look of its own, so the number in use falls to 0 and not to 1.
        it.clrText = it.clrBk = CLR_INVALID;
        ASSERT_TRUE(ctrl.SetItem(items[0], &it));
    }
    EXPECT_EQ(0u, ctrl.m_looks.InUse());
    HTREEITEM fresh = Add(u"fresh");
    EXPECT_EQ(CLR_INVALID, ctrl.GetCellRecord(fresh, 1)->clrText);
    EXPECT_EQ(0u, ctrl.GetCellRecord(fresh, 1)->format);
}

// The texts of a row through the control: cells set out of order, in one call and one by one,
// longer, shorter and empty, with a column removed between.
TEST_F(TreeList, CellTextsSetAgainKeepEveryOtherCellsText) {
    Make({100, 80, 80, 80, 80});
    HTREEITEM a = Add(u"alpha");
    HTREEITEM b = Add(u"beta");
    // Arrays and not literals, because pszText is a pointer to characters that may be written.
    char16_t t4[] = u"status of alpha", t2[] = u"2027-01-02 08:35:12", t1[] = u"4,096";
    // Columns 4, 2 and 1, in that order: each text belongs before the ones already stored in the
    // row, so each has to move them.
    TLVITEM cells[3] = {{TLVIF_TEXT, 4, 0, 0, t4, 0, 0, 0, 0, 0},
                        {TLVIF_TEXT, 2, 0, 0, t2, 0, 0, 0, 0, 0},
                        {TLVIF_TEXT, 1, 0, 0, t1, 0, 0, 0, 0, 0}};
    ASSERT_TRUE(ctrl.SetItems(a, cells, 3));
    ASSERT_TRUE(ctrl.SetItemText(b, 3, u"beta's third"));
    auto texts = [&](HTREEITEM item) {
        std::string out;
        // Joining with a bar shows empty cells too: the double bar in the expected texts is column
        // 3, which has no text yet.
        for (int c = 0; c < ctrl.KnownColumns(); ++c)
            out += (c == 0 ? "" : "|") + Utf8(ctrl.GetItemText(item, c));
        return out;
    };
    EXPECT_EQ("alpha|4,096|2027-01-02 08:35:12||status of alpha", texts(a));
    ASSERT_TRUE(ctrl.SetItemText(a, 2, u"a much longer time text than the one before it"));
    EXPECT_EQ("alpha|4,096|a much longer time text than the one before it||status of alpha", texts(a));
    ASSERT_TRUE(ctrl.SetItemText(a, 2, u"short"));
    // Column 0 is emptied while the others have text. The cells behind it must keep theirs
    // although their characters move to the front.
    ASSERT_TRUE(ctrl.SetItemText(a, 0, u""));
    ASSERT_TRUE(ctrl.SetItemText(a, 3, u"three"));
    EXPECT_EQ("|4,096|short|three|status of alpha", texts(a));
    char16_t buf[4];
    ASSERT_TRUE(ctrl.GetItemText(a, 4, buf, 4));
    // Four places take three characters and the terminator, so "status of alpha" is cut to "sta".
    // The call still answers true.
    EXPECT_EQ(u"sta", std::u16string(buf)) << "a text cut to the buffer given";
    ASSERT_TRUE(ctrl.GetItemText(a, 0, buf, 4));
    EXPECT_EQ(u"", std::u16string(buf));
    // Both rows lose column 2. In row a that was "short"; in row b it was empty and "beta's third"
    // moves from column 3 to column 2.
    ctrl.GetHeaderCtrl().DeleteItem(2);
    EXPECT_EQ("|4,096|three|status of alpha", texts(a));
    EXPECT_EQ("beta||beta's third|", texts(b));
}

TEST_F(TreeList, SetItemAndGetItemCopyWhatTheMaskAsks) {
    Make({100, 80, 80});
    HTREEITEM a = Add(u"alpha");
    struct Case {
        const char* name;
        TLVITEM in;
        UINT recordMask; // the record's mask after SetItem
    };
    char16_t text[] = u"cell";
    // The cases write to the same cell one after another, so the expected mask grows from row to
    // row and the order matters. Two bits go away again: setting an image without
    // TLVIF_OWNIMAGELIST clears that one, and a set without TLVIF_PROGRESS clears the progress.
    const Case cases[] = {
        {"text", {TLVIF_TEXT, 1, 0, 0, text, 0, 0, 0, 0, 0}, TLVIF_TEXT},
        {"image of the own list",
         {TLVIF_IMAGE | TLVIF_OWNIMAGELIST, 1, 0, 0, nullptr, 4, 0, 0, 0, 0},
         TLVIF_TEXT | TLVIF_IMAGE | TLVIF_OWNIMAGELIST},
        {"image of the tree's list",
         {TLVIF_IMAGE, 1, 0, 0, nullptr, 5, 0, 0, 0, 0},
         TLVIF_TEXT | TLVIF_IMAGE},
        {"format and font",
         {TLVIF_FORMAT | TLVIF_FONT, 1, 0x03000002, 0, nullptr, 0, 0, 0, 0, 0},
         TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT | TLVIF_FONT},
        {"colours",
         {TLVIF_COLORS, 1, 0, 0, nullptr, 0, 0, RGB(1, 2, 3), RGB(4, 5, 6), 0},
         TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT | TLVIF_FONT | TLVIF_COLORS},
        {"edge and param",
         {TLVIF_EDGE | TLVIF_PARAM, 1, 0, BF_RECT, nullptr, 0, 0, 0, 0, 77},
         TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT | TLVIF_FONT | TLVIF_COLORS | TLVIF_EDGE | TLVIF_PARAM},
        {"progress",
         {TLVIF_PROGRESS, 1, 0, 0, nullptr, 0, 50, 0, 0, 0},
         TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT | TLVIF_FONT | TLVIF_COLORS | TLVIF_EDGE | TLVIF_PARAM |
             TLVIF_PROGRESS},
        {"without progress in the mask a progress cell is text again",
         {TLVIF_TEXT, 1, 0, 0, text, 0, 0, 0, 0, 0},
         TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT | TLVIF_FONT | TLVIF_COLORS | TLVIF_EDGE | TLVIF_PARAM},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(ctrl.SetItem(a, &c.in)) << c.name;
        EXPECT_EQ(c.recordMask, ctrl.GetCellRecord(a, 1)->mask) << c.name;
    }
    char16_t buf[16];
    TLVITEM out{};
    out.mask = TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT | TLVIF_FONT | TLVIF_PARAM | TLVIF_COLORS;
    out.iSubItem = 1;
    out.pszText = buf;
    // The mask asks for the colours, yet only the text colour is written. A value put in
    // beforehand shows that the background is left alone, where a zero could have come from
    // either.
    out.clrBk = RGB(9, 9, 9);
    ASSERT_TRUE(ctrl.GetItem(a, &out, 16));
    EXPECT_EQ(u"cell", std::u16string(buf));
    // What remains is the last value written for each field: image 5 replaced 4, and the later
    // cases without TLVIF_IMAGE in their mask did not touch it.
    EXPECT_EQ(5, out.iImage);
    EXPECT_EQ(0x03000002u, out.format);
    EXPECT_EQ(77, out.lParam);
    EXPECT_EQ(RGB(1, 2, 3), out.clrText);
    EXPECT_EQ(RGB(9, 9, 9), out.clrBk) << "the background is not copied back";

    // Columns outside the records fail; a null item is reported.
    TLVITEM bad{};
    bad.mask = TLVIF_TEXT;
    // The columns are 0 to 2, so 3 is the first index outside the records.
    bad.iSubItem = 3;
    bad.pszText = text;
    EXPECT_FALSE(ctrl.SetItem(a, &bad));
    g_reports.clear();
    EXPECT_FALSE(ctrl.SetItemText(nullptr, 0, u"x"));
    EXPECT_EQ(std::vector<std::string>{"TreeListView: hItem"}, g_reports);
    // The first item is good and the second names column 7. The call as a whole answers false and
    // reports it, so a caller cannot take a true answer for granted because the first cell was
    // fine.
    TLVITEM many[2] = {{TLVIF_TEXT, 0, 0, 0, text, 0, 0, 0, 0, 0},
                       {TLVIF_TEXT, 7, 0, 0, text, 0, 0, 0, 0, 0}};
    g_reports.clear();
    EXPECT_FALSE(ctrl.SetItems(a, many, 2));
    EXPECT_EQ(std::vector<std::string>{"TreeListView: FALSE"}, g_reports);

    // SetItemFormat sets the format bits and the mask bits its mask reaches.
    EXPECT_TRUE(ctrl.SetItemFormat(a, 2, DT_RIGHT, 0x00FFFFFF));
    EXPECT_EQ(static_cast<UINT>(TLVIF_FORMAT), ctrl.GetCellRecord(a, 2)->mask & (TLVIF_FORMAT | TLVIF_FONT));
    // The second call reaches only the font byte. The mask bits are replaced and not added to, so
    // TLVIF_FORMAT goes, but the alignment 2 from the first call stays in the word, which gives
    // 0x01000002.
    EXPECT_TRUE(ctrl.SetItemFormat(a, 2, 0x01000000, 0xFF000000));
    EXPECT_EQ(static_cast<UINT>(TLVIF_FONT), ctrl.GetCellRecord(a, 2)->mask & (TLVIF_FORMAT | TLVIF_FONT));
    EXPECT_EQ(0x01000002u, ctrl.GetCellRecord(a, 2)->format);
}

TEST_F(TreeList, GetItemGivesTheWholeFormatWordOrTheFontByteAlone) {
    Make({100, 80});
    HTREEITEM a = Add(u"alpha");
    ASSERT_TRUE(ctrl.SetItemFormat(a, 1, 0x05000002, 0xFFFFFFFF));
    struct Case {
        UINT mask;
        UINT before, after;
    };
    // Each case starts from a format word filled beforehand. With the format asked for it is
    // replaced as a whole; with the font alone only the top byte changes, from 0xAA0000F0 to
    // 0x050000F0; with neither it stays.
    const Case cases[] = {
        {TLVIF_FORMAT, 0xAA0000F0, 0x05000002},
        {TLVIF_FORMAT | TLVIF_FONT, 0xAA0000F0, 0x05000002},
        {TLVIF_FONT, 0xAA0000F0, 0x050000F0},
        {TLVIF_PARAM, 0xAA0000F0, 0xAA0000F0},
    };
    for (const Case& c : cases) {
        TLVITEM out{};
        out.mask = c.mask;
        out.iSubItem = 1;
        out.format = c.before;
        ASSERT_TRUE(ctrl.GetItem(a, &out));
        EXPECT_EQ(c.after, out.format) << c.mask;
    }
    // An existing cell that has not been found cut, a column that does not exist and a null item
    // all answer false, so a caller may ask without checking first.
    EXPECT_FALSE(ctrl.IsSubItemTruncated(a, 1));
    EXPECT_FALSE(ctrl.IsSubItemTruncated(a, 5));
    EXPECT_FALSE(ctrl.IsSubItemTruncated(nullptr, 0));
}

TEST_F(TreeList, WithoutVisualStylesTheTreeDrawsItsLines) {
    struct Case {
        DWORD style;
        bool lines, fullRow;
    };
    // The tree cannot show lines and full-row selection together, and the control settles it: with
    // lines it takes TVS_FULLROWSELECT away even when it was asked for, and without lines it sets
    // the style even when it was not.
    const Case cases[] = {
        {0, false, true},
        {TVS_HASLINES, true, false},
        {TVS_HASLINES | TVS_FULLROWSELECT, true, false},
        {TVS_FULLROWSELECT, false, true},
    };
    for (const Case& c : cases) {
        // From the second case on there is a control left by the case before. It has to go before
        // Make creates another in the same object; the handle is null the first time round.
        if (ctrl.m_hWnd != nullptr)
            ctrl.DestroyWindow();
        g_reports.clear();
        Make({150, 100}, 400, c.style);
        EXPECT_FALSE(ctrl.m_theme.IsAppThemed());
        EXPECT_EQ(std::vector<std::string>{}, g_reports) << "no failed theme call";
        root = Add(u"r0");
        HTREEITEM a = Add(u"a", root);
        Add(u"b", root);
        tree.Expand(root, TVE_EXPAND);
        Pump();
        EXPECT_EQ(c.fullRow, (tree.GetStyle() & TVS_FULLROWSELECT) != 0) << c.style;
        CNerPaintRecorder rec;
        rec.Start();
        tree.Invalidate();
        tree.UpdateWindow();
        rec.Stop();
        // The lines between the items are the only thing here drawn with LineTo, so finding the
        // word in the recording is enough to know that they were drawn.
        EXPECT_EQ(c.lines, rec.Text().find("LineTo") != std::string::npos) << c.style;
        // A click in a column right of the label marks the row either way.
        ClickRow(a, 200);
        EXPECT_EQ("a", Marked()) << c.style;
        EXPECT_EQ(reinterpret_cast<LPARAM>(a), host.lastClick.lParam) << c.style;
        EXPECT_EQ(1, host.lastClick.iSubItem) << c.style;
    }
}

TEST_F(TreeList, TheHeaderTakesTheMenuFontOfTheNonClientMetrics) {
    Make({100});
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = 500;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0));
    HFONT font = reinterpret_cast<HFONT>(ctrl.GetHeaderCtrl().SendMessage(WM_GETFONT));
    ASSERT_NE(nullptr, font);
    EXPECT_EQ(ctrl.m_hHeaderFont, font);
    LOGFONTW lf{};
    GetObjectW(NerGdiObj(font), sizeof lf, &lf);
    // The font handle is the control's own, so it cannot be compared with the metrics. Face and
    // height are what can be compared.
    EXPECT_EQ(std::u16string(ncm.lfMenuFont.lfFaceName), std::u16string(lf.lfFaceName));
    EXPECT_EQ(ncm.lfMenuFont.lfHeight, lf.lfHeight);
    // Another setting leaves the fonts; the metrics make the header font anew.
    ctrl.SendMessage(WM_SETTINGCHANGE, 0x0001, 0);
    EXPECT_EQ(font, ctrl.m_hHeaderFont);
    ctrl.SendMessage(WM_SETTINGCHANGE, 0x002A, 0);
    EXPECT_EQ(ctrl.m_hHeaderFont, reinterpret_cast<HFONT>(ctrl.GetHeaderCtrl().SendMessage(WM_GETFONT)));
    // Index 0 is not a copy but the tree's font itself; after the metrics changed it must be the
    // one the tree uses now.
    EXPECT_EQ(reinterpret_cast<HFONT>(tree.SendMessage(WM_GETFONT)), ctrl.m_hFonts[0]);
}

TEST_F(TreeList, CellFontsFollowTheStyleIndex) {
    Make({100});
    // Index 0 is the tree's own font (or, while it has none, the default one).
    HFONT treeFont = reinterpret_cast<HFONT>(tree.SendMessage(WM_GETFONT));
    HFONT plain = ctrl.GetCellFont(0);
    ASSERT_NE(nullptr, plain);
    if (treeFont != nullptr)
        EXPECT_EQ(treeFont, plain);
    LOGFONTW base{};
    GetObjectW(NerGdiObj(plain), sizeof base, &base);
    // Four style bits give the indexes 1 to 15, every combination among them, shifted into the top
    // byte where the format word keeps the font style.
    for (UINT style = 1; style < 16; ++style) {
        HFONT f = ctrl.GetCellFont(style << 24);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(f, ctrl.GetCellFont(style << 24)) << "made once";
        LOGFONTW lf{};
        GetObjectW(NerGdiObj(f), sizeof lf, &lf);
        // Bold is made by adding 300 to the weight of the tree's font, so 400 becomes 700. The
        // other three styles set a flag of the font and leave the weight.
        EXPECT_EQ((style & TLVFS_BOLD) ? base.lfWeight + 300 : base.lfWeight, lf.lfWeight) << style;
        EXPECT_EQ((style & TLVFS_ITALIC) != 0, lf.lfItalic != 0) << style;
        EXPECT_EQ((style & TLVFS_UNDERLINE) != 0, lf.lfUnderline != 0) << style;
        EXPECT_EQ((style & TLVFS_STRIKEOUT) != 0, lf.lfStrikeOut != 0) << style;
    }
    g_reports.clear();
    // There is a place for each of the 16 styles, so 15 is the last index. The one after it is
    // reported and answered with null instead of being read from behind the array.
    EXPECT_EQ(nullptr, ctrl.GetCellFont(16u << 24));
    EXPECT_EQ(std::vector<std::string>{"TreeListView: idx >=0 && idx < _countof( m_hFonts )"}, g_reports);
}

TEST_F(TreeList, ColumnGeometryFollowsTheHeaderAndTheScrollBar) {
    Make({100, 80}, 400);
    Add(u"row");
    // 100 and 80 make 180, which is less than the 400 of the control. The right edge of the last
    // column and the total are the same number while nothing is scrolled.
    EXPECT_EQ(180, ctrl.m_nTotalWidth);
    EXPECT_EQ(180, ctrl.m_rcColumns[1].right);
    EXPECT_FALSE(ctrl.GetStyle() & WS_HSCROLL) << "narrower than the control: no bar";
    EXPECT_EQ(0, ctrl.m_nScrollOffset);

    // A header item resized: the columns follow.
    HDITEMW hdi{};
    hdi.mask = HDI_WIDTH;
    hdi.cxy = 300;
    ctrl.GetHeaderCtrl().SetItem(0, &hdi);
    Pump();
    // 300 and 80 make 380, still under 400. Only the 580 after the next change is wider than the
    // control and brings the scroll bar.
    EXPECT_EQ(380, ctrl.m_nTotalWidth);
    EXPECT_EQ(300, ctrl.m_rcColumns[1].left);
    EXPECT_EQ(380, ctrl.m_rcColumns[1].right);
    hdi.cxy = 500;
    ctrl.GetHeaderCtrl().SetItem(0, &hdi);
    Pump();
    EXPECT_EQ(580, ctrl.m_nTotalWidth);
    ASSERT_TRUE(ctrl.GetStyle() & WS_HSCROLL);

    struct Case {
        WORD code;
        int thumb;
        int pos;
    };
    // Each case starts where the one before stopped. A line is 6 pixels, a step left at 0 stays at
    // 0, and thumb positions go up to the next multiple of 6: 1 becomes 6 and 13 becomes 18.
    // SB_ENDSCROLL moves nothing.
    const Case cases[] = {
        {SB_LINERIGHT, 0, 6},  {SB_LINERIGHT, 0, 12}, {SB_LINELEFT, 0, 6},      {SB_LINELEFT, 0, 0},
        {SB_LINELEFT, 0, 0},   {SB_THUMBTRACK, 1, 6}, {SB_THUMBPOSITION, 0, 0}, {SB_THUMBTRACK, 13, 18},
        {SB_ENDSCROLL, 0, 18}, {SB_LEFT, 0, 0},
    };
    for (const Case& c : cases) {
        ctrl.SendMessage(WM_HSCROLL, MAKEWPARAM(c.code, c.thumb), 0);
        EXPECT_EQ(c.pos, GetScrollPos(ctrl, SB_HORZ)) << c.code << " " << c.thumb;
        // The offset is the position with its sign turned, as it is added to a column's place to
        // get where the column is drawn.
        EXPECT_EQ(-c.pos, ctrl.m_nScrollOffset);
    }
    ctrl.SendMessage(WM_HSCROLL, SB_RIGHT, 0);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(ctrl, SB_HORZ, &si);
    // The last position is not nMax: a page of nPage units has to fit behind it, and the range
    // counts both of its ends, hence the 1.
    EXPECT_EQ(si.nMax - static_cast<int>(si.nPage) + 1, si.nPos);
    // The header moves with the columns; hit tests take the offset off.
    RECT header{};
    GetWindowRect(ctrl.GetHeaderCtrl(), &header);
    POINT origin{0, 0};
    ClientToScreen(ctrl, &origin);
    EXPECT_EQ(-si.nPos, header.left - origin.x);
    HTREEITEM row = tree.GetRootItem();
    // Column 1 begins at 500 when nothing is scrolled. Less the scroll position plus 10 is a point
    // ten pixels inside it as seen in the window.
    POINT inColumn1{500 - si.nPos + 10, 5};
    EXPECT_EQ(1, ctrl.GetColumnFromPoint(row, inColumn1));
    EXPECT_EQ(row, ctrl.HitTest(POINT{20, 5}));
}

TEST_F(TreeList, ADividerDoubleClickFitsTheWidestCellUnlessTheColumnKeepsItsWidth) {
    Make({100, 50});
    HTREEITEM a = Add(u"x");
    HTREEITEM b = Add(u"y");
    ctrl.SetItemText(a, 1, u"short");
    ctrl.SetItemText(b, 1, u"a good deal longer");
    // The notification is sent by hand, as the header would send it to the control, so the test
    // needs no pointer on the divider.
    NMHEADERW nm{};
    nm.hdr = NMHDR{ctrl.GetHeaderCtrl(), 1, HDN_DIVIDERDBLCLICKW};
    nm.iItem = 1;
    ctrl.SendMessage(WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&nm));
    // The expected width is measured here apart from the control: the widest text of the column,
    // in the tree's font, and 5 pixels more. The old font is selected again before the context is
    // given back.
    HDC dc = GetDC(tree);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(tree.SendMessage(WM_GETFONT)));
    SIZE size{};
    GetTextExtentPoint32W(dc, u"a good deal longer", 18, &size);
    SelectObject(dc, old);
    ReleaseDC(tree, dc);
    RECT r{};
    ctrl.GetHeaderCtrl().GetItemRect(1, &r);
    EXPECT_EQ(size.cx + 5, r.right - r.left);

    HDITEMW keep{};
    keep.mask = HDI_FORMAT | HDI_WIDTH;
    // This flag in the header item's format marks a column that keeps its width. The same
    // notification is sent again, and the 44 must stay although the texts need more.
    keep.fmt = HDF_STRING | TLV_HDF_FIXEDWIDTH;
    keep.cxy = 44;
    ctrl.GetHeaderCtrl().SetItem(1, &keep);
    ctrl.SendMessage(WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&nm));
    ctrl.GetHeaderCtrl().GetItemRect(1, &r);
    EXPECT_EQ(44, r.right - r.left);
}

// Widths are kept from one fitting to the next: a cell whose text, style or font changed
// in between is measured afresh, as a control that measured every time would find it.
TEST_F(TreeList, TheBestWidthFollowsTextStyleAndFontChangesAfterAFirstFitting) {
    Make({100, 50});
    HTREEITEM a = Add(u"x");
    ctrl.SetItemText(a, 1, u"mmm");
    // Measures a text without the control's help, with the 5 pixels that the control adds, so the
    // two ways of reaching a width can be compared.
    auto extent = [&](HFONT font, const char16_t* text) {
        HDC dc = GetDC(tree);
        HGDIOBJ old = SelectObject(dc, NerGdiObj(font));
        SIZE size{};
        GetTextExtentPoint32W(dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &size);
        SelectObject(dc, old);
        ReleaseDC(tree, dc);
        return static_cast<int>(size.cx) + 5;
    };
    HFONT plain = reinterpret_cast<HFONT>(tree.SendMessage(WM_GETFONT));
    // The bold cell font and a font twice the tree's size, made before any fitting.
    HFONT boldFont = ctrl.GetCellFont(TLVFS_BOLD << 24);
    ASSERT_NE(nullptr, boldFont);
    LOGFONTW lf{};
    GetObjectW(NerGdiObj(ctrl.GetCellFont(0)), sizeof lf, &lf);
    // A negative height counts the characters, a positive one the cell, and 0 means a default. A
    // negative one is doubled; for the others at least 12 is assumed, so the result is -24 or
    // beyond and the font is clearly larger in each case.
    lf.lfHeight = lf.lfHeight < 0 ? lf.lfHeight * 2 : -2 * std::max<LONG>(lf.lfHeight, 12);
    HFONT big = CreateFontIndirectW(&lf);
    ASSERT_NE(nullptr, big);
    // This first call is what fills the kept widths. Without it the checks that follow would pass
    // even if nothing were ever measured again.
    EXPECT_EQ(extent(plain, u"mmm"), ctrl.GetBestColumnWidth(1));

    ctrl.SetItemText(a, 1, u"mmmmmmmmmmmm");
    EXPECT_EQ(extent(plain, u"mmmmmmmmmmmm"), ctrl.GetBestColumnWidth(1)) << "new text";

    ctrl.SetItemFormat(a, 1, TLVFS_BOLD << 24, 0xFF000000u);
    const int bold = extent(boldFont, u"mmmmmmmmmmmm");
    EXPECT_EQ(bold, ctrl.GetBestColumnWidth(1)) << "bold style";

    // A cell without a style of its own is measured in the tree's font.
    HTREEITEM b = Add(u"y");
    ctrl.SetItemText(b, 1, u"mmmmmmmmmmmm");
    // The column now has a bold cell and a plain one with the same text, so the result must be the
    // larger of the two widths and not the one measured last.
    EXPECT_EQ(std::max(bold, extent(plain, u"mmmmmmmmmmmm")), ctrl.GetBestColumnWidth(1));
    tree.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(big), FALSE);
    const int wide = extent(big, u"mmmmmmmmmmmm");
    EXPECT_GT(wide, extent(plain, u"mmmmmmmmmmmm"));
    // The plain cell is now measured in the big font and is the widest. Its text did not change,
    // so a width kept by text alone would give the old number.
    EXPECT_EQ(wide, ctrl.GetBestColumnWidth(1)) << "the tree's new font";
    // The tree gets its old font back before the big one is deleted, since a window must not be
    // left with a font that is gone.
    tree.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(plain), FALSE);
    DeleteObject(NerGdiObj(big));
}

TEST_F(TreeList, ClicksCtrlShiftAndKeysMarkRows) {
    MakeRows();
    // The log checks after the steps depend on this flag being set before any of them runs.
    ctrl.m_bNotifySelChange = true;
    HTREEITEM a = rows[0], b = rows[1], c = rows[2], d = rows[3];
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string marked;
    };
    // Each step goes on from the marks and the anchor left by the one before. Unmarking b with
    // ctrl still makes b the anchor, so the shift+click on a gives "a b" and not everything up to
    // d.
    const Step steps[] = {
        {"click b", [&] { ClickRow(b); }, "b"},
        {"ctrl+click d", [&] { ClickRow(d, 60, VK_CONTROL); }, "b d"},
        {"ctrl+click b unmarks it", [&] { ClickRow(b, 60, VK_CONTROL); }, "d"},
        {"shift+click a ranges from the anchor", [&] { ClickRow(a, 60, VK_SHIFT); }, "a b"},
        {"click c", [&] { ClickRow(c); }, "c"},
        {"shift+down", [&] { Keys(VK_DOWN, VK_SHIFT); }, "c d"},
        {"shift+up twice",
         [&] {
             Keys(VK_UP, VK_SHIFT);
             Keys(VK_UP, VK_SHIFT);
         },
         "b c"},
        {"ctrl+a marks all but the root", [&] { Keys('A', VK_CONTROL); }, "a b c d"},
        {"down moves the mark", [&] { Keys(VK_DOWN); }, ""},
    };
    for (const Step& s : steps) {
        s.act();
        // The last step is checked against the caret: whatever row the key moved to has to be the
        // one marked row. Its expected text in the table is therefore not used.
        if (std::string(s.name) == "down moves the mark") {
            HTREEITEM caret = tree.GetSelectedItem();
            EXPECT_EQ(Utf8(ctrl.GetItemText(caret, 0)), Marked()) << s.name;
            continue;
        }
        EXPECT_EQ(s.marked, Marked()) << s.name;
    }
    // The number is the action of the notification: 1 for a change by mouse and 2 for one by
    // keyboard. The steps contain both, so both must be in the log.
    EXPECT_NE(host.log.end(), std::find(host.log.begin(), host.log.end(), "selchange 1"));
    EXPECT_NE(host.log.end(), std::find(host.log.begin(), host.log.end(), "selchange 2"));
    // Every marked row carries the mark in its column-0 record.
    ClickRow(b);
    EXPECT_TRUE(ctrl.GetCellRecord(b, 0)->mask & TLVIF_MARKED);
    EXPECT_FALSE(ctrl.GetCellRecord(a, 0)->mask & TLVIF_MARKED);
    // Inserting an item clears the marks.
    Add(u"e", root);
    EXPECT_EQ("", Marked());
}

TEST_F(TreeList, ShiftUpBelowTheRootChangesNothing) {
    MakeRows();
    ClickRow(rows[0]);
    ASSERT_EQ("a", Marked());
    // Row a lies directly below the root, and the root is never part of a range. There is nowhere
    // to go, so neither the mark nor the caret may move.
    Keys(VK_UP, VK_SHIFT);
    EXPECT_EQ("a", Marked());
    EXPECT_EQ(rows[0], tree.GetSelectedItem());
    // A shift+click without an anchor ranges from the caret.
    ctrl.m_hAnchor = nullptr;
    ClickRow(rows[2], 60, VK_SHIFT);
    EXPECT_EQ("a b c", Marked());
}

TEST_F(TreeList, TheClickNotificationNamesTheColumn) {
    MakeRows();
    struct Case {
        int x;
        const char* line;
    };
    const Case cases[] = {
        {60, "click column 0"}, {200, "click column 1"}, {290, "click column 2"}, {380, "click column -1"}};
    for (const Case& c : cases) {
        host.log.clear();
        ClickRow(rows[1], c.x);
        std::vector<std::string> clicks;
        // Other lines come in as well, so those that begin with "click" are picked out. Comparing
        // the whole list shows too that each click is told once.
        for (auto& l : host.log)
            if (l.rfind("click", 0) == 0)
                clicks.push_back(l);
        EXPECT_EQ(std::vector<std::string>{c.line}, clicks) << c.x;
    }
}

// Rows with an image in column 0 and in column 1.
class TreeListImages : public TreeList {
protected:
    void SetUp() override {
        // The base makes the host first, as MakeRows needs it for the control's parent.
        TreeList::SetUp();
        images = ImageList_Create(16, 16, ILC_COLOR32, 2, 1);
        // One bitmap of 32 by 16 pixels gives two images of 16 by 16, so image 1, which the cells
        // use, exists.
        strip = CreateBitmap(32, 16, 1, 32, nullptr);
        ImageList_Add(images, strip, nullptr);
        MakeRows();
        tree.SetImageList(images, TVSIL_NORMAL);
        for (HTREEITEM item : rows) {
            for (int column : {0, 1}) {
                TLVITEM it{};
                // The format is in the mask with the value 0, so the images stand at the left of
                // their cells, where the tests put the pointer.
                it.mask = TLVIF_IMAGE | TLVIF_FORMAT;
                it.iSubItem = column;
                it.iImage = 1;
                ctrl.SetItem(item, &it);
            }
        }
        Pump();
    }
    void TearDown() override {
        // The base destroys the windows first. The image list and the bitmap go after them, so no
        // window is left drawing from a list that is gone.
        TreeList::TearDown();
        ImageList_Destroy(images);
        DeleteObject(NerGdiObj(strip));
    }
    HIMAGELIST images = nullptr;
    HBITMAP strip = nullptr;
};

TEST_F(TreeListImages, TheHotCellMovesWithThePointerAndItsFrameIsRepainted) {
    RECT label{};
    std::memcpy(&label, &rows[0], sizeof rows[0]);
    // TRUE asks for the label alone. Its left edge is where column 0's picture begins, so five
    // pixels further is a point on the image.
    tree.SendMessage(TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label));
    POINT pt = RowPoint(rows[0], label.left + 5);
    m_backend.MouseMove(pt.x, pt.y);
    Pump();
    EXPECT_EQ(rows[0], ctrl.m_hHotItem);
    EXPECT_EQ(0, ctrl.m_nHotColumn);

    // To row 1's image in column 1: both the old frame in column 0 and the new one repaint.
    pt = RowPoint(rows[1], 160);
    m_backend.MouseMove(pt.x, pt.y);
    MSG msg;
    // Only mouse moves are taken from the queue. Pump would also paint, which empties the update
    // region before the test could look at it.
    while (PeekMessageW(&msg, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_EQ(rows[1], ctrl.m_hHotItem);
    EXPECT_EQ(1, ctrl.m_nHotColumn);
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    GetUpdateRgn(tree, update, FALSE);
    RECT row0{};
    std::memcpy(&row0, &rows[0], sizeof rows[0]);
    tree.SendMessage(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row0));
    // The middle of row a's image, where the frame was before. If only the new cell were
    // invalidated, this point would be missing from the region and the old frame would stay on the
    // screen.
    POINT oldImage{label.left + 5, (row0.top + row0.bottom) / 2};
    EXPECT_TRUE(PtInRegion(update, oldImage.x, oldImage.y))
        << "the stale frame about the column-0 image goes";
    // One row height further down is row b, and x 160 lies ten pixels into column 1, on its image.
    EXPECT_TRUE(PtInRegion(update, 160, oldImage.y + (row0.bottom - row0.top)));
    DeleteObject(NerGdiObj(update));
    Pump();

    // Leaving the tree forgets the hot cell.
    tree.SendMessage(WM_MOUSELEAVE);
    EXPECT_EQ(nullptr, ctrl.m_hHotItem);
    EXPECT_TRUE(ctrl.m_bTrackLeave);
}

std::u16string TipText(HWND tip, HWND tree) {
    char16_t buf[256]{};
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // The window and the id 0 name the tool that the control keeps for the tree. The buffer starts
    // zeroed, so a tooltip without text gives an empty string.
    ti.hwnd = tree;
    ti.uId = 0;
    ti.lpszText = buf;
    SendMessageW(tip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&ti));
    return buf;
}

TEST_F(TreeList, TooltipsGiveTheWholeTextOfACutCell) {
    MakeRows();
    ctrl.SetItemText(rows[0], 1, u"fits");
    ctrl.SetItemText(rows[1], 1, u"a text far too long for the hundred pixels of its column");
    ctrl.Invalidate();
    ctrl.UpdateWindow();
    // A cell learns whether its text is cut when it is drawn, so the rows must be painted before
    // TLVIF_TRUNCATED can be asked for or a tip can depend on it.
    tree.UpdateWindow();
    EXPECT_FALSE(ctrl.GetCellRecord(rows[0], 1)->mask & TLVIF_TRUNCATED);
    ASSERT_TRUE(ctrl.GetCellRecord(rows[1], 1)->mask & TLVIF_TRUNCATED);

    POINT pt = RowPoint(rows[1], 200);
    m_backend.MouseMove(pt.x, pt.y);
    Pump();
    EXPECT_EQ(u"a text far too long for the hundred pixels of its column", TipText(ctrl.m_ctrlToolTip, tree));
    EXPECT_EQ(rows[1], ctrl.m_hTipItem);
    EXPECT_EQ(1, ctrl.m_nTipColumn);
    pt = RowPoint(rows[0], 200);
    m_backend.MouseMove(pt.x, pt.y);
    Pump();
    // The tip's cell moves on even when the new cell has nothing to show. The text itself stays
    // the old one, which is why the two are checked apart.
    EXPECT_EQ(rows[0], ctrl.m_hTipItem);
    EXPECT_EQ(u"a text far too long for the hundred pixels of its column", TipText(ctrl.m_ctrlToolTip, tree))
        << "a cell that fits sets no text";

    // A column whose header asks the parent: every cell, once per cell.
    HDITEMW hdi{};
    hdi.mask = HDI_FORMAT;
    hdi.fmt = HDF_STRING | TLV_HDF_TIPFROMPARENT;
    ctrl.GetHeaderCtrl().SetItem(2, &hdi);
    host.parentTip = u"from the parent";
    host.log.clear();
    pt = RowPoint(rows[0], 280);
    m_backend.MouseMove(pt.x, pt.y);
    // A second move of 3 pixels inside the same cell. The log must hold one request, so the
    // control has to remember the cell it asked for last.
    m_backend.MouseMove(pt.x + 3, pt.y);
    Pump();
    EXPECT_EQ(std::vector<std::string>{"tip asked for column 2"}, host.log);
    EXPECT_EQ(u"from the parent", TipText(ctrl.m_ctrlToolTip, tree));
}

// What the control draws over a row: from the row's fill (ExtTextOutW) to the end, top-level
// calls without the selections of objects.
std::vector<std::string> CellCalls(const CNerPaintRecorder& rec) {
    std::vector<std::string> out;
    bool rows = false;
    for (const std::string& line : rec.Lines()) {
        // Indented lines are calls made inside another call; they are left out, so the lists
        // compare what the control asked for and not how it was carried out.
        if (line.empty() || line[0] == ' ' || line.rfind("SelectObject", 0) == 0)
            continue;
        if (line.rfind("ExtTextOutW", 0) == 0)
            rows = true;
        // The copy of the finished picture ends the drawing of the rows; what comes after it is of
        // no interest here.
        if (line.rfind("BitBlt", 0) == 0)
            break;
        if (rows) {
            // Handles as their kind alone: their numbers depend on what ran before.
            static const std::regex kNumbers("\\b(dc|imagelist)[0-9]+");
            out.push_back(std::regex_replace(line, kNumbers, "$1"));
        }
    }
    return out;
}

std::vector<std::string> TreeList::PaintedCells() {
    CNerPaintRecorder rec;
    rec.Start();
    // The whole tree is made invalid and painted at once, between Start and Stop, so the recording
    // holds one full repaint and nothing from earlier messages.
    tree.Invalidate();
    tree.UpdateWindow();
    rec.Stop();
    return CellCalls(rec);
}

TEST_F(TreeList, RowsOfEveryCellKindOnThePaintList) {
    Make({150, 100, 100, 100, 100}, 600);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 2, 1);
    HBITMAP strip = CreateBitmap(32, 16, 1, 32, nullptr);
    ImageList_Add(images, strip, nullptr);
    HIMAGELIST own = ImageList_Create(8, 8, ILC_COLOR32, 1, 1);
    HBITMAP small = CreateBitmap(8, 8, 1, 32, nullptr);
    ImageList_Add(own, small, nullptr);
    tree.SetImageList(images, TVSIL_NORMAL);
    // Cells with TLVIF_OWNIMAGELIST take their image from this list of 8 by 8 pixels, the others
    // from the tree's list of 16 by 16. The different sizes show in the positions of the expected
    // calls.
    ctrl.m_imlCells = own;
    root = Add(u"r0");
    HTREEITEM a = Add(u"a", root), b = Add(u"b", root), c = Add(u"c", root);
    tree.Expand(root, TVE_EXPAND);
    char16_t right[] = u"right", mid[] = u"mid", red[] = u"red", edge[] = u"edge";
    const TLVITEM cellsA[] = {
        {TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT, 1, DT_RIGHT, 0, right, 1, 0, 0, 0, 0},
        {TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT | TLVIF_OWNIMAGELIST, 2, DT_CENTER, 0, mid, 0, 0, 0, 0, 0},
        {TLVIF_TEXT | TLVIF_COLORS, 3, 0, 0, red, 0, 0, RGB(200, 0, 0), RGB(255, 255, 200), 0},
        {TLVIF_TEXT | TLVIF_EDGE, 4, 0, BF_RECT, edge, 0, 0, 0, 0, 0},
    };
    EXPECT_TRUE(ctrl.SetItems(a, cellsA, 4));
    char16_t bold[] = u"bold", italic[] = u"italic", under[] = u"under", strike[] = u"strike";
    const TLVITEM cellsB[] = {
        {TLVIF_TEXT | TLVIF_FONT, 1, TLVFS_BOLD << 24, 0, bold, 0, 0, 0, 0, 0},
        {TLVIF_TEXT | TLVIF_FONT, 2, TLVFS_ITALIC << 24, 0, italic, 0, 0, 0, 0, 0},
        {TLVIF_TEXT | TLVIF_FONT, 3, TLVFS_UNDERLINE << 24, 0, under, 0, 0, 0, 0, 0},
        {TLVIF_TEXT | TLVIF_FONT, 4, TLVFS_STRIKEOUT << 24, 0, strike, 0, 0, 0, 0, 0},
    };
    EXPECT_TRUE(ctrl.SetItems(b, cellsB, 4));
    const TLVITEM cellsC[] = {
        {TLVIF_PROGRESS, 1, 0, 0, nullptr, 0, 0, 0, 0, 0},
        {TLVIF_PROGRESS, 2, 0, 0, nullptr, 0, 50, 0, 0, 0},
        {TLVIF_PROGRESS, 3, 0, 0, nullptr, 0, 100, 0, 0, 0},
        {TLVIF_PROGRESS, 4, 0, 0, nullptr, 0, 42, 0, 0, 0},
    };
    EXPECT_TRUE(ctrl.SetItems(c, cellsC, 4));
    Pump();

    CNerPaintRecorder rec;
    rec.Start();
    tree.Invalidate();
    tree.UpdateWindow();
    rec.Stop();
    // Rows a, b, c (after the root's): images at the right and centred from both lists, a
    // coloured cell, a raised edge; the four font styles; progress at 0, 50, 100 and 42 percent.
    std::vector<std::string> calls = CellCalls(rec);
    // The first eight calls belong to the root's row and are cut off below. Fewer than that would
    // make the erase run past the end, so the test stops here instead.
    ASSERT_GT(calls.size(), 8u);
    calls.erase(calls.begin(), calls.begin() + 8);
    // Some positions traced: the right image ends a pixel before column 1's edge, 250 - 1 - 16 =
    // 233, and its text stops at 232. The small image is centred at 250 + (100 - 8) / 2 = 296. A
    // bar has 96 pixels, so 50 percent ends at 252 + 48 = 300 and 42 percent at 452 + 40 = 492.
    EXPECT_EQ(Join({
                  "ExtTextOutW(dc, 57, 16, 0x2, {57,16,600,32}, null) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "DrawTextW(dc, \"a\", {59,17,148,31}, 0x50824) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "ImageList_DrawIndirect(dc, imagelist, 1, 233, 16, 16, 16, 0x1)",
                  "DrawTextW(dc, \"right\", {152,17,232,31}, 0x50826) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "ImageList_DrawIndirect(dc, imagelist, 0, 296, 20, 8, 8, 0x1)",
                  "DrawTextW(dc, \"mid\", {252,17,348,31}, 0x50825) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "FillRect(dc, {352,17,448,31}, brush(solid,#FFFFC8))",
                  "DrawTextW(dc, \"red\", {352,17,448,31}, 0x50824) font(MS Shell Dlg,-11,400) text=#C80000 "
                  "bk=transparent",
                  "DrawEdge(dc, {450,16,551,32}, 0x5, 0xF)",
                  "DrawTextW(dc, \"edge\", {452,17,548,31}, 0x50824) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "ImageList_DrawIndirect(dc, imagelist, 0, 38, 32, 0, 0, 0x1)",
                  "DrawTextW(dc, \"b\", {59,32,73,48}, 0x824) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "ExtTextOutW(dc, 57, 32, 0x2, {57,32,600,48}, null) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "DrawTextW(dc, \"b\", {59,33,148,47}, 0x50824) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "DrawTextW(dc, \"bold\", {152,33,248,47}, 0x50824) font(MS Shell Dlg,-11,700) text=#000000 "
                  "bk=transparent",
                  "DrawTextW(dc, \"italic\", {252,33,348,47}, 0x50824) font(MS Shell Dlg,-11,400,italic) "
                  "text=#000000 bk=transparent",
                  "DrawTextW(dc, \"under\", {352,33,448,47}, 0x50824) font(MS Shell Dlg,-11,400,underline) "
                  "text=#000000 bk=transparent",
                  "DrawTextW(dc, \"strike\", {452,33,548,47}, 0x50824) font(MS Shell Dlg,-11,400,strikeout) "
                  "text=#000000 bk=transparent",
                  "ImageList_DrawIndirect(dc, imagelist, 0, 38, 48, 0, 0, 0x1)",
                  "DrawTextW(dc, \"c\", {59,48,73,64}, 0x824) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "ExtTextOutW(dc, 57, 48, 0x2, {57,48,600,64}, null) font(MS Shell Dlg,-11,400) "
                  "text=#000000 bk=transparent",
                  "DrawTextW(dc, \"c\", {59,49,148,63}, 0x50824) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "DrawTextW(dc, \"0%\", {152,50,248,62}, 0x25) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "FillRect(dc, {252,50,300,62}, brush(solid,#4FB633))",
                  "DrawTextW(dc, \"50%\", {252,50,348,62}, 0x25) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "FillRect(dc, {352,50,448,62}, brush(solid,#4FB633))",
                  "DrawTextW(dc, \"100%\", {352,50,448,62}, 0x25) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
                  "FillRect(dc, {452,50,492,62}, brush(solid,#4FB633))",
                  "DrawTextW(dc, \"42%\", {452,50,548,62}, 0x25) font(MS Shell Dlg,-11,400) text=#000000 "
                  "bk=transparent",
              }),
              Join(calls));

    // The selected row in the focused tree takes the highlight and ignores its cells' colours; a
    // marked row with a background in column 0 shows the framed selection look; the striped bar.
    ctrl.SetItemColors(c, 0, CLR_INVALID, RGB(240, 240, 240));
    // A progress of 255 is not a percentage: it asks for the striped bar, which shows no number.
    TLVITEM striped{TLVIF_PROGRESS, 4, 0, 0, nullptr, 0, 255, 0, 0, 0};
    ctrl.SetItem(c, &striped);
    ctrl.MarkItem(c, true, false);
    tree.SelectItem(a);
    tree.SetFocus();
    Pump();
    // The recorder still holds the first picture. Its 42 percent and its coloured cell would make
    // the searches for missing lines fail.
    rec.Clear();
    rec.Start();
    tree.Invalidate();
    tree.UpdateWindow();
    rec.Stop();
    std::string again = Join(CellCalls(rec));
    char hilite[16];
    COLORREF ht = GetSysColor(COLOR_HIGHLIGHTTEXT);
    // The highlight colour comes from the system and is turned into the recorder's notation, so
    // the check holds for other colour settings too.
    std::snprintf(hilite, sizeof hilite, "text=#%02X%02X%02X", GetRValue(ht), GetGValue(ht), GetBValue(ht));
    EXPECT_NE(
        std::string::npos,
        again.find(std::string("\"red\", {352,17,448,31}, 0x50824) font(MS Shell Dlg,-11,400) ") + hilite))
        << again;
    EXPECT_NE(std::string::npos, again.find("ExtTextOutW(dc, 57, 16, 0x2, {57,16,600,32}, null)")) << again;
    EXPECT_EQ(std::string::npos, again.find("FillRect(dc, {352,17,448,31}, brush(solid,#FFFFC8))"))
        << "the selected row ignores the cell's background";
    // The framed look is two fills: the whole row in the frame's colour, then the same rectangle
    // smaller by one pixel on each side in the inner colour.
    EXPECT_NE(std::string::npos, again.find("FillRect(dc, {57,48,600,64}, brush(solid,#26A0DA))")) << again;
    EXPECT_NE(std::string::npos, again.find("FillRect(dc, {58,49,599,63}, brush(solid,#CBE8F6))")) << again;
    EXPECT_NE(std::string::npos, again.find("FillRect(dc, {452,50,548,62}, brush(solid,#5EC542))")) << again;
    // The stripes are 4 pixels wide and 8 apart, counted from the bar's left edge: 452 + 11 * 8 =
    // 540 is the last one, and it ends at 544, before the bar does at 548.
    EXPECT_NE(std::string::npos, again.find("FillRect(dc, {540,50,544,62}, brush(solid,#4FB633))")) << again;
    EXPECT_EQ(std::string::npos, again.find("\"42%\"")) << "no number on a striped bar";
    EXPECT_NE(std::string::npos, again.find("DrawFocusRect(dc, {58,17,599,31})")) << again;
    ImageList_Destroy(images);
    ImageList_Destroy(own);
    DeleteObject(NerGdiObj(strip));
    DeleteObject(NerGdiObj(small));
}

// The tree's colour messages reach the tree class itself: each answer is the colour before.
TEST_F(TreeList, ColourMessagesReachTheTreeClass) {
    Make({100});
    struct Case {
        UINT msg;
        COLORREF first, second;
    } cases[] = {{TVM_SETBKCOLOR, RGB(10, 20, 30), RGB(40, 50, 60)},
                 {TVM_SETTEXTCOLOR, RGB(1, 2, 3), RGB(4, 5, 6)}};
    for (const Case& c : cases) {
        tree.SendMessage(c.msg, 0, static_cast<LPARAM>(c.first));
        // The first message has an unknown colour to answer with, so its answer is dropped; the
        // second one must answer with the first colour.
        EXPECT_EQ(static_cast<LRESULT>(c.first), tree.SendMessage(c.msg, 0, static_cast<LPARAM>(c.second)))
            << c.msg;
    }
    EXPECT_EQ(RGB(40, 50, 60), tree.GetBkColor());
    EXPECT_EQ(RGB(4, 5, 6), tree.GetTextColor());
}

TEST_F(TreeList, CustomDrawStagesAnswerInOrder) {
    Make({100, 100});
    HTREEITEM a = Add(u"a");
    HTREEITEM b = Add(u"b");
    ctrl.SetItemColors(a, 0, RGB(1, 2, 3), RGB(4, 5, 6));
    ctrl.SetItemColors(b, 0, RGB(1, 2, 3), RGB(4, 5, 6));
    // Both rows have the same colours in column 0, so what sets b apart in the cases is only that
    // it is the selected row.
    tree.SelectItem(b);
    tree.SetFocus();
    Pump();
    HDC dc = GetDC(tree);
    struct Case {
        const char* name;
        DWORD stage;
        HTREEITEM item;
        HWND from;
        LRESULT answer;
        COLORREF text, back; // the colours the notification leaves
        // A row of 16 pixels inside the client area unless the case gives another. The last three
        // cases move it across the edges.
        RECT rc = RECT{0, 0, 200, 16};
    };
    RECT client{};
    tree.GetClientRect(&client);
    const Case cases[] = {
        {"pre-paint asks for the items", CDDS_PREPAINT, nullptr, tree, CDRF_NOTIFYITEMDRAW, 0, 0},
        {"an item asks for its post stage, column 0's colours given", CDDS_ITEMPREPAINT, a, tree,
         CDRF_NOTIFYPOSTPAINT, RGB(1, 2, 3), RGB(4, 5, 6)},
        {"the selected row keeps the tree's colours", CDDS_ITEMPREPAINT, b, tree, CDRF_NOTIFYPOSTPAINT, 0, 0},
        {"the post stage draws the row itself", CDDS_ITEMPOSTPAINT, a, tree, CDRF_SKIPDEFAULT, 0, 0},
        {"post-paint", CDDS_POSTPAINT, nullptr, tree, 0, 0, 0},
        {"pre-erase", CDDS_PREERASE, nullptr, tree, 0, 0, 0},
        {"another window's pre-paint", CDDS_PREPAINT, nullptr, ctrl.GetHeaderCtrl(), 0, 0, 0},
        {"another window's item", CDDS_ITEMPREPAINT, a, ctrl.GetHeaderCtrl(), CDRF_DODEFAULT, 0, 0},
        {"the tree's pre-paint again", CDDS_PREPAINT, nullptr, tree, CDRF_NOTIFYITEMDRAW, 0, 0},
        {"a row from above the client area to below it is not drawn", CDDS_ITEMPREPAINT, a, tree,
         CDRF_SKIPDEFAULT, 0, 0, RECT{0, -2, 200, client.bottom + 2}},
        {"a row above it alone is", CDDS_ITEMPREPAINT, a, tree, CDRF_NOTIFYPOSTPAINT, RGB(1, 2, 3),
         RGB(4, 5, 6), RECT{0, -2, 200, 14}},
        {"a row below it alone is", CDDS_ITEMPREPAINT, a, tree, CDRF_NOTIFYPOSTPAINT, RGB(1, 2, 3),
         RGB(4, 5, 6), RECT{0, client.bottom - 10, 200, client.bottom + 6}},
    };
    for (const Case& c : cases) {
        // The structure is new and zeroed for each case, so a colour of 0 afterwards means that
        // the control did not write one.
        NMTVCUSTOMDRAW cd{};
        cd.nmcd.hdr = NMHDR{c.from, 30, NM_CUSTOMDRAW};
        cd.nmcd.dwDrawStage = c.stage;
        cd.nmcd.hdc = dc;
        cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(c.item);
        // Both bits are set every time, also for the row that is not selected, so the check can
        // see the control take them away. The tree would otherwise draw its own selection under
        // the control's.
        cd.nmcd.uItemState = CDIS_SELECTED | CDIS_FOCUS;
        cd.nmcd.rc = c.rc;
        EXPECT_EQ(c.answer, ctrl.SendMessage(WM_NOTIFY, 30, reinterpret_cast<LPARAM>(&cd))) << c.name;
        // The state and the colours are looked at only where the control prepares a row for
        // drawing: a row it skips, or a notification from another window, makes no promise about
        // them.
        if (c.stage == CDDS_ITEMPREPAINT && c.answer != CDRF_SKIPDEFAULT && c.from == tree.m_hWnd) {
            EXPECT_EQ(0u, cd.nmcd.uItemState & (CDIS_SELECTED | CDIS_FOCUS)) << c.name;
            EXPECT_EQ(c.text, cd.clrText) << c.name;
            EXPECT_EQ(c.back, cd.clrTextBk) << c.name;
        }
    }
    EXPECT_EQ(b, ctrl.m_hHilite) << "the focused tree's caret";
    ReleaseDC(tree, dc);
}

TEST_F(TreeList, TheHighlightTextGetsAYellowBox) {
    Make({200});
    Add(u"Find the WORD here");
    ctrl.m_strHighlight = u"word";
    Pump();
    CNerPaintRecorder rec;
    rec.Start();
    tree.Invalidate();
    tree.UpdateWindow();
    rec.Stop();
    std::vector<std::string> calls = CellCalls(rec);
    std::vector<std::string> texts;
    int boxes = 0;
    for (auto& l : calls) {
        // Keeps the call up to the end of its first quoted text: the search for the comma starts
        // at the opening quote, so it stops behind the closing one. This works because none of the
        // texts here has a comma in it.
        if (l.rfind("DrawTextW", 0) == 0)
            texts.push_back(l.substr(0, l.find(',', l.find('"', 12))));
        boxes += l.find("brush(solid,#FFFF00)") != std::string::npos;
    }
    // The text is split round the match, and the match is drawn as it stands in the row, "WORD",
    // though the search text is "word".
    EXPECT_EQ((std::vector<std::string>{"DrawTextW(dc, \"Find the \"", "DrawTextW(dc, \"WORD\"",
                                        "DrawTextW(dc, \" here\""}),
              texts);
    EXPECT_EQ(2, boxes) << "frame and inside";
    // The same search text with the case now taken into account no longer matches "WORD", so no
    // yellow may be left in the whole recording.
    ctrl.m_bHighlightCase = true;
    rec.Clear();
    rec.Start();
    tree.Invalidate();
    tree.UpdateWindow();
    rec.Stop();
    EXPECT_EQ(std::string::npos, rec.Text().find("#FFFF00")) << "a case-sensitive search finds nothing";
    ctrl.ClearHighlightText();
    EXPECT_TRUE(ctrl.m_strHighlight.empty());
}

TEST_F(TreeList, TheHeaderSitsAboveTheTreeInAWindowNotShownYet) {
    CTreeHost hidden;
    RECT hr{0, 0, 400, 300};
    // Made without WS_VISIBLE and not shown later. The layout therefore has to be done when the
    // control is created and cannot wait for a message that comes with showing.
    ASSERT_NE(nullptr, hidden.Create(nullptr, &hr, u"hidden", WS_POPUP));
    CTreeListViewCtrl inHidden;
    RECT r{0, 0, 300, 200};
    ASSERT_NE(nullptr, inHidden.Create(hidden, &r, nullptr, WS_CHILD | WS_VISIBLE, 0, 31));
    RECT header{}, treeRect{};
    GetWindowRect(inHidden.GetHeaderCtrl(), &header);
    GetWindowRect(inHidden.GetTreeCtrl(), &treeRect);
    EXPECT_GT(header.bottom - header.top, 0);
    EXPECT_EQ(header.bottom, treeRect.top);
    // Destroyed here by hand, since the fixture knows only its own host. The window objects are
    // locals and must not go out of scope with live windows behind them.
    hidden.DestroyWindow();
}

bool Has(const std::vector<std::string>& calls, const std::string& part) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

bool Reached(const CTreeHost& host, UINT code) {
    return std::find(host.codes.begin(), host.codes.end(), static_cast<int>(code)) != host.codes.end();
}

// A header notification as the header sends it to the control.
NMHEADERW HeaderNote(HWND header, UINT code, int item, HDITEMW* hdi = nullptr) {
    NMHEADERW nm{};
    nm.hdr = NMHDR{header, 1, code};
    nm.iItem = item;
    nm.pitem = hdi;
    return nm;
}

TEST_F(TreeList, NotificationsThroughTheThreeMapsAreAnsweredKeptOrPassedOn) {
    MakeRows();
    HWND header = ctrl.GetHeaderCtrl();
    // The drop point of a header drag is the position of the last message taken from the queue.
    auto pointerAt = [&](int x) {
        POINT pt{x, 5};
        ClientToScreen(ctrl, &pt);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
    };
    HDITEMW narrow{};
    narrow.mask = HDI_WIDTH;
    HDITEMW fixed{};
    fixed.mask = HDI_FORMAT | HDI_WIDTH;
    fixed.fmt = HDF_STRING | TLV_HDF_FIXEDWIDTH;
    // With 150 and 100 for the other columns this makes a total of 327, the number one of the
    // cases below looks for.
    fixed.cxy = 77;
    ctrl.GetHeaderCtrl().SetItem(2, &fixed);
    // Two extra rows to lose: one is deleted through the tree, for the other only the notification
    // is sent.
    HTREEITEM gone = Add(u"gone", root), goneA = Add(u"gone too", root);
    auto notify = [&](NMHDR* hdr) {
        return ctrl.SendMessage(WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
    };
    auto headerNote = [&](UINT code, int item, HDITEMW* hdi = nullptr) {
        NMHEADERW nm = HeaderNote(header, code, item, hdi);
        return notify(&nm.hdr);
    };
    // Column 2 dropped with the pointer at x; column 1 tracked to a width.
    auto dropAt = [&](int x) {
        pointerAt(x);
        return headerNote(HDN_ENDDRAG, 2);
    };
    auto trackTo = [&](int width) {
        // The item is shared by the cases and the control may write a new width into it, as it
        // does when 3 becomes 5. It is set afresh each time.
        narrow.cxy = width;
        return headerNote(HDN_ENDTRACKW, 1, &narrow);
    };
    struct Case {
        const char* name;
        std::function<LRESULT()> send;
        LRESULT result;
        UINT code; // what the parent should see, 0 for nothing
        bool passedOn;
        std::function<void()> check;
    };
    // The cases run in order on one control and lean on each other: the marks set for one
    // expansion are still there in the next. The drops at 120, 150 and 151 lie on both sides of
    // column 0's right edge at 150, which itself still counts as column 0.
    const Case cases[] = {
        {"HDN_BEGINDRAG on column 0 is refused", [&] { return headerNote(HDN_BEGINDRAG, 0); }, 1,
         HDN_BEGINDRAG, false, nullptr},
        {"HDN_BEGINDRAG on column 2 goes on", [&] { return headerNote(HDN_BEGINDRAG, 2); }, 0, HDN_BEGINDRAG,
         true, nullptr},
        {"HDN_ENDDRAG left of column 0's right edge is refused", [&] { return dropAt(120); }, 1, HDN_ENDDRAG,
         false, nullptr},
        {"HDN_ENDDRAG on column 0's right edge is refused", [&] { return dropAt(150); }, 1, HDN_ENDDRAG,
         false, nullptr},
        {"HDN_ENDDRAG right of it goes on", [&] { return dropAt(151); }, 0, HDN_ENDDRAG, true, nullptr},
        {"HDN_ENDDRAG of column 0 itself is refused wherever it is dropped",
         [&] {
             pointerAt(300);
             return headerNote(HDN_ENDDRAG, 0);
         },
         1, HDN_ENDDRAG, false, nullptr},
        {"a custom-draw stage the control does not know is passed on",
         [&] {
             NMTVCUSTOMDRAW cd{};
             cd.nmcd.hdr = NMHDR{tree, 30, NM_CUSTOMDRAW};
             cd.nmcd.dwDrawStage = 0x00400000;
             return notify(&cd.nmcd.hdr);
         },
         0, static_cast<UINT>(NM_CUSTOMDRAW), true, nullptr},
        {"HDN_ENDTRACKW with width 3 reaches the parent as 5", [&] { return trackTo(3); }, 0, HDN_ENDTRACKW,
         true, [&] { EXPECT_EQ(5, host.trackedWidth); }},
        {"HDN_ENDTRACKW with width 40 keeps it", [&] { return trackTo(40); }, 0, HDN_ENDTRACKW, true,
         [&] { EXPECT_EQ(40, host.trackedWidth); }},
        {"a divider double click on a fixed-width column is kept and changes nothing",
         [&] { return headerNote(HDN_DIVIDERDBLCLICKW, 2); }, 0, HDN_DIVIDERDBLCLICKW, false,
         [&] {
             RECT r{};
             ctrl.GetHeaderCtrl().GetItemRect(2, &r);
             EXPECT_EQ(77, r.right - r.left);
         }},
        {"TVN_DELETEITEMW frees the cells and goes on",
         [&] {
             tree.DeleteItem(gone);
             return LRESULT{0};
         },
         0, TVN_DELETEITEMW, true, [&] { EXPECT_EQ(0u, ctrl.m_mapItems.count(gone)); }},
        {"TVN_DELETEITEMW of an item without cells is reported and kept",
         [&] {
             NMTREEVIEWW nm{};
             nm.hdr = NMHDR{tree, 30, TVN_DELETEITEMW};
             // A handle that no item has. The control only looks it up and finds no cells, which
             // it reports; it must not follow it.
             nm.itemOld.hItem = reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(0x5151));
             g_reports.clear();
             LRESULT r = notify(&nm.hdr);
             EXPECT_EQ(std::vector<std::string>{"TreeListView: pVal"}, g_reports);
             return r;
         },
         0, TVN_DELETEITEMW, false, nullptr},
        {"TVN_DELETEITEMA frees the cells as well and goes on",
         [&] {
             NMTREEVIEWW nm{};
             nm.hdr = NMHDR{tree, 30, static_cast<UINT>(-409)};
             // The tree itself is not told to delete this row, so it stays on view without cells
             // for the remaining cases, and functions that look up its cells have to cope with
             // that.
             nm.itemOld.hItem = goneA;
             return notify(&nm.hdr);
         },
         0, static_cast<UINT>(-409), true, [&] { EXPECT_EQ(0u, ctrl.m_mapItems.count(goneA)); }},
        {"HDN_ITEMCHANGEDA updates the columns and goes on",
         [&] {
             // The total is spoiled beforehand. The header did not change, so only a fresh
             // calculation can bring 327 back.
             ctrl.m_nTotalWidth = 0;
             NMHEADERW nm = HeaderNote(header, static_cast<UINT>(-301), 1);
             return notify(&nm.hdr);
         },
         0, static_cast<UINT>(-301), true, [&] { EXPECT_EQ(327, ctrl.m_nTotalWidth); }},
        {"TVN_ITEMEXPANDINGW goes on",
         [&] {
             NMTREEVIEWW nm{};
             nm.hdr = NMHDR{tree, 30, TVN_ITEMEXPANDINGW};
             return notify(&nm.hdr);
         },
         0, TVN_ITEMEXPANDINGW, true, nullptr},
        {"TVN_ITEMEXPANDEDW leaves the pressed row the only mark and goes on",
         [&] {
             ctrl.MarkItem(rows[0], true, false);
             // Set by hand as if the button had gone down on row c and the expansion had come
             // before the release. The control then finishes the click itself: c alone is marked,
             // becomes the anchor, and the press is forgotten.
             ctrl.m_hPressItem = rows[2];
             NMTREEVIEWW nm{};
             nm.hdr = NMHDR{tree, 30, TVN_ITEMEXPANDEDW};
             return notify(&nm.hdr);
         },
         0, TVN_ITEMEXPANDEDW, true,
         [&] {
             EXPECT_EQ("c", Marked());
             EXPECT_EQ(rows[2], ctrl.m_hAnchor);
             EXPECT_EQ(nullptr, ctrl.m_hPressItem);
         }},
        {"TVN_ITEMEXPANDEDW over a marked row keeps the marks",
         [&] {
             ctrl.MarkItem(rows[3], true, false);
             // The same with a pressed row that is already marked: nothing is cleared, so c from
             // the case before is still there beside d.
             ctrl.m_hPressItem = rows[3];
             NMTREEVIEWW nm{};
             nm.hdr = NMHDR{tree, 30, TVN_ITEMEXPANDEDW};
             return notify(&nm.hdr);
         },
         0, TVN_ITEMEXPANDEDW, true, [&] { EXPECT_EQ("c d", Marked()); }},
        {"the header's own custom draw gets 0 and stays",
         [&] {
             NMCUSTOMDRAW cd{};
             cd.hdr = NMHDR{header, 1, NM_CUSTOMDRAW};
             cd.dwDrawStage = CDDS_PREPAINT;
             return notify(&cd.hdr);
         },
         0, NM_CUSTOMDRAW, false, nullptr},
        {"another notification of the tree goes on",
         [&] {
             NMHDR hdr{tree, 30, NM_RETURN};
             return notify(&hdr);
         },
         0, NM_RETURN, true, nullptr},
        {"WM_COMMAND goes to the parent with its answer", [&] { return ctrl.SendMessage(WM_COMMAND, 5, 0); },
         7, 0, false, [&] { EXPECT_EQ(std::vector<UINT>{WM_COMMAND}, host.messages); }},
        {"WM_VKEYTOITEM likewise", [&] { return ctrl.SendMessage(0x002E, 5, 0); }, 7, 0, false,
         [&] {
             // The list of messages is not emptied between the cases, unlike codes, so the earlier
             // WM_COMMAND is expected in front.
             EXPECT_EQ((std::vector<UINT>{WM_COMMAND, 0x002E}), host.messages);
         }},
        {"HDM_INSERTITEMW at a wrong index still appends",
         [&] {
             HDITEMW hdi{};
             hdi.mask = HDI_WIDTH | HDI_TEXT;
             hdi.cxy = 30;
             hdi.pszText = const_cast<LPWSTR>(u"Z");
             // Index 1 is asked for among three columns. The answer is 3, the place the column
             // really got, and the check that follows finds its text there and a fourth record in
             // the rows.
             return ctrl.GetHeaderCtrl().SendMessage(HDM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&hdi));
         },
         3, 0, false,
         [&] {
             char16_t text[8]{};
             HDITEMW hdi{};
             hdi.mask = HDI_TEXT;
             hdi.pszText = text;
             hdi.cchTextMax = 8;
             ctrl.GetHeaderCtrl().GetItem(3, &hdi);
             EXPECT_EQ(u"Z", std::u16string(text));
             EXPECT_EQ(4u, ctrl.m_mapItems[rows[0]].size());
             EXPECT_EQ(4, ctrl.KnownColumns());
         }},
    };
    for (const Case& c : cases) {
        // Emptied before each case, so a code found afterwards was sent by this case. The result
        // is compared first because evaluating it is what sends the message.
        host.codes.clear();
        EXPECT_EQ(c.result, c.send()) << c.name;
        if (c.code != 0)
            EXPECT_EQ(c.passedOn, Reached(host, c.code)) << c.name;
        if (c.check)
            c.check();
    }
}

TEST_F(TreeList, TheWheelWithAModifierScrollsNothing) {
    Make({150});
    // Sixty rows need far more than the 300 pixels of the control, so the tree can scroll and an
    // unmoved first row means something.
    for (int i = 0; i < 60; ++i)
        Add(u"row " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
    Pump();
    HTREEITEM top = tree.GetFirstVisibleItem();
    struct Case {
        HWND to;
        WPARAM keys;
        bool scrolls;
    };
    const Case cases[] = {
        {ctrl, MK_CONTROL, false}, {tree, MK_CONTROL, false}, {ctrl, MK_SHIFT, false},
        {ctrl, 0, true},           {tree, 0, true},
    };
    for (const Case& c : cases) {
        // Each case starts from the same first row; otherwise a case that scrolled would hide
        // whether the next one did.
        tree.SelectSetFirstVisible(top);
        // Minus 120 is one notch towards the user. It is sent both to the control and to the tree,
        // since the pointer may be over either.
        LRESULT r = ::SendMessageW(c.to, WM_MOUSEWHEEL, MAKEWPARAM(c.keys, static_cast<WORD>(-120)), 0);
        if (!c.scrolls)
            EXPECT_EQ(0, r);
        EXPECT_EQ(c.scrolls, tree.GetFirstVisibleItem() != top) << (c.to == tree.m_hWnd) << " " << c.keys;
        // The flag is up while a wheel message is being handled and has to be down again
        // afterwards, also when the message was refused.
        EXPECT_FALSE(ctrl.m_bInWheel);
    }
}

TEST_F(TreeList, MultiSelectionByMouseAndKeys) {
    MakeRows();
    ctrl.m_bNotifySelChange = true;
    HTREEITEM a = rows[0], b = rows[1], c = rows[2], d = rows[3];
    auto rightClick = [&](HTREEITEM item) {
        // The same second of distance as in ClickRow, which has no way to use the right button.
        m_backend.AdvanceClock(1000);
        POINT pt = RowPoint(item, 60);
        m_backend.Click(pt.x, pt.y, NerMouseButton::Right);
        Pump();
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string marked;
        HTREEITEM anchor;
        HTREEITEM caret;    // null: not asked
        const char* notice; // the selection change the parent saw last, null for none
    };
    // The steps are one long session: marks, anchor and caret of one are the start of the next.
    // With only c marked, the two ctrl+clicks on c first take its mark and then give it back, and
    // as the one mark left it becomes the caret.
    const Step steps[] = {
        {"click a", [&] { ClickRow(a); }, "a", a, a, "selchange 1"},
        {"ctrl+click c toggles it and anchors there", [&] { ClickRow(c, 60, VK_CONTROL); }, "a c", c, nullptr,
         "selchange 1"},
        {"ctrl+click a toggles only a", [&] { ClickRow(a, 60, VK_CONTROL); }, "c", a, nullptr, "selchange 1"},
        {"ctrl+click c again: one mark left, it becomes the caret",
         [&] {
             ClickRow(c, 60, VK_CONTROL);
             ClickRow(c, 60, VK_CONTROL);
         },
         "c", c, c, "selchange 1"},
        {"a following shift+click selects the range from the anchor", [&] { ClickRow(a, 60, VK_SHIFT); },
         "a b c", c, a, "selchange 1"},
        {"click d, the last visible row", [&] { ClickRow(d); }, "d", d, d, "selchange 1"},
        {"shift+down on it changes nothing and the tree stays", [&] { Keys(VK_DOWN, VK_SHIFT); }, "d", d, d,
         nullptr},
        {"ctrl+a never marks the first root item", [&] { Keys('A', VK_CONTROL); }, "a b c d", nullptr, d,
         "selchange 2"},
        {"a right click on a marked row keeps the marks", [&] { rightClick(b); }, "a b c d", nullptr, nullptr,
         nullptr},
        {"a right click on the unmarked root leaves only it", [&] { rightClick(root); }, "r0", nullptr,
         nullptr, "selchange 2"},
        {"click a, then page down goes to the last row",
         [&] {
             ClickRow(a);
             Keys(VK_NEXT);
         },
         "d", nullptr, d, "selchange 2"},
        {"shift+page up adds the range up to the row below the root", [&] { Keys(VK_PRIOR, VK_SHIFT); },
         "a b c d", nullptr, nullptr, "selchange 2"},
        {"ctrl+d marks the caret alone: the tree took it up to the root", [&] { Keys('D', VK_CONTROL); },
         "r0", nullptr, root, "selchange 2"},
        {"shift+down from the root anchors nothing", [&] { Keys(VK_DOWN, VK_SHIFT); }, "a", nullptr, a,
         "selchange 2"},
        {"shift+down again ranges from a", [&] { Keys(VK_DOWN, VK_SHIFT); }, "a b", a, b, "selchange 2"},
        {"down clears and moves", [&] { Keys(VK_DOWN); }, "c", nullptr, c, "selchange 2"},
    };
    for (const Step& s : steps) {
        // Emptied so that a step without a selection change is seen as such: the last line then
        // stays empty, which is what a null notice stands for.
        host.log.clear();
        s.act();
        EXPECT_EQ(s.marked, Marked()) << s.name;
        // The anchor is compared in every step, so a null there means that no anchor is expected.
        // A null caret only means that the step does not ask.
        EXPECT_EQ(s.anchor, ctrl.m_hAnchor) << s.name;
        if (s.caret != nullptr)
            EXPECT_EQ(s.caret, tree.GetSelectedItem()) << s.name;
        std::string last;
        for (const std::string& l : host.log)
            if (l.rfind("selchange", 0) == 0)
                last = l;
        EXPECT_EQ(s.notice != nullptr ? s.notice : "", last) << s.name;
    }
    EXPECT_EQ(tree.m_hWnd, host.selChangeFrom) << "the change is told as the tree's";
    // The marks in display order; one inside a collapsed branch is not among them.
    std::vector<HTREEITEM> items;
    ctrl.ClearMarks();
    // Marked out of order on purpose: the result has to follow the display, r0, b, d, and not the
    // order in which the marks were set.
    for (HTREEITEM item : {d, root, b})
        ctrl.MarkItem(item, true, false);
    ctrl.GetSelectedItems(items);
    EXPECT_EQ((std::vector<HTREEITEM>{root, b, d}), items);
    tree.Expand(root, TVE_COLLAPSE);
    // The vector still holds the three items from before, so the result shows as well that the
    // call replaces its contents. The marks on b and d are hidden, not counted.
    ctrl.GetSelectedItems(items);
    EXPECT_EQ(std::vector<HTREEITEM>{root}, items);
}

TEST_F(TreeList, TheClickNotificationRightOfALabelCarriesItsFields) {
    MakeRows();
    struct Case {
        int x;
        int column;
        bool twice;
    };
    // 130 is right of the short label but still left of the edge at 150, so it belongs to column
    // 0. A click there has to work although the tree's own label ends earlier.
    const Case cases[] = {{60, 0, false}, {130, 0, false}, {200, 1, false}, {290, 2, true}};
    for (const Case& c : cases) {
        host.lastClick = NMITEMACTIVATE{};
        ClickRow(rows[1], c.x);
        if (c.twice) {
            POINT pt = RowPoint(rows[1], c.x);
            // A second click at the same point with the clock standing still makes the double
            // click. ClickRow could not do this, as it lets a second pass first.
            m_backend.Click(pt.x, pt.y);
            Pump();
        }
        const NMITEMACTIVATE& nm = host.lastClick;
        EXPECT_EQ(ctrl.m_hWnd, nm.hdr.hwndFrom) << c.x;
        EXPECT_EQ(30u, nm.hdr.idFrom) << "the tree carries the control's id";
        EXPECT_EQ(c.twice ? NM_DBLCLK : TLVN_ITEMCLICK, nm.hdr.code) << c.x;
        EXPECT_EQ(0, nm.iItem);
        EXPECT_EQ(c.column, nm.iSubItem) << c.x;
        EXPECT_EQ(0u, nm.uNewState | nm.uOldState | nm.uChanged);
        POINT at = RowPoint(rows[1], c.x);
        // The position in the notification is in the tree's client coordinates, so the screen
        // point is turned back before comparing.
        ScreenToClient(tree, &at);
        EXPECT_EQ(at.x, nm.ptAction.x) << c.x;
        EXPECT_EQ(at.y, nm.ptAction.y) << c.x;
        EXPECT_EQ(reinterpret_cast<LPARAM>(rows[1]), nm.lParam);
        // The member starts at 1, so this 0 came from the notification.
        EXPECT_EQ(0u, host.lastClickWParam);
    }
}

TEST_F(TreeList, EveryCellWithAnImageIndexOtherThanMinusOneIsHot) {
    MakeRows();
    ctrl.SetItemText(rows[1], 1, u"text only");
    // An index of -1 is how a cell says that it has no image. The text cell in column 1 was given
    // no image at all, its index is 0, and so it counts as hot.
    TLVITEM none{TLVIF_IMAGE, 2, 0, 0, nullptr, -1, 0, 0, 0, 0};
    ctrl.SetItem(rows[1], &none);
    struct Case {
        int x;
        HTREEITEM item;
        int column;
    };
    // Where nothing is hot the item is null and the column goes back to 0. The last case returns
    // to column 1 after two such places, so the hot cell must be found again and not just kept.
    const Case cases[] = {
        {60, rows[1], 0}, {200, rows[1], 1}, {290, nullptr, 0}, {380, nullptr, 0}, {200, rows[1], 1}};
    for (const Case& c : cases) {
        POINT pt = RowPoint(rows[1], c.x);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
        EXPECT_EQ(c.item, ctrl.m_hHotItem) << c.x;
        EXPECT_EQ(c.column, ctrl.m_nHotColumn) << c.x;
    }
}

// Rows drawn one cell kind each, column 1 104 pixels wide (a bar of 100) and column 2 24 (20).
TEST_F(TreeList, PaintListsOfImagesProgressAndMarkedText) {
    // The edges lie at 150, 254, 278 and 378. A bar is 4 pixels narrower than its column, so these
    // widths give bars of 100 and 20 pixels and percentages that are easy to follow.
    Make({150, 104, 24, 100}, 600);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 2, 1);
    HBITMAP strip = CreateBitmap(32, 16, 1, 32, nullptr);
    ImageList_Add(images, strip, nullptr);
    tree.SetImageList(images, TVSIL_NORMAL);
    root = Add(u"r0");
    HTREEITEM plain = Add(u"xAbx", root), right = Add(u"b", root), centre = Add(u"c", root),
              bars = Add(u"d", root);
    tree.Expand(root, TVE_EXPAND);
    char16_t t[] = u"t", x[] = u"xAbx";
    const TLVITEM cells[] = {
        {TLVIF_TEXT | TLVIF_IMAGE, 1, 0, 0, t, 1, 0, 0, 0, 0},
        {TLVIF_TEXT, 3, 0, 0, x, 0, 0, 0, 0, 0},
    };
    ctrl.SetItems(plain, cells, 2);
    const TLVITEM rightCell{TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT, 1, DT_RIGHT, 0, t, 1, 0, 0, 0, 0};
    ctrl.SetItem(right, &rightCell);
    const TLVITEM centreCell{TLVIF_TEXT | TLVIF_IMAGE | TLVIF_FORMAT, 1, DT_CENTER, 0, t, 1, 0, 0, 0, 0};
    ctrl.SetItem(centre, &centreCell);
    const TLVITEM barCells[] = {
        {TLVIF_PROGRESS, 1, 0, 0, nullptr, 0, 50, 0, 0, 0},
        {TLVIF_PROGRESS, 2, 0, 0, nullptr, 0, 255, 0, 0, 0},
    };
    ctrl.SetItems(bars, barCells, 2);
    // Lower case against the "Ab" in the text. The same text stands in column 0 and in column 3,
    // and only column 0 may be split and marked.
    ctrl.m_strHighlight = u"ab";
    Pump();
    std::vector<std::string> calls = PaintedCells();
    // Rows of 16 pixels under the root's; column 1 from 150 to 254, column 2 to 278.
    struct Case {
        const char* name;
        std::string line;
        bool drawn;
    };
    // The parts of the lines left open are those that do not matter to the case. The right image
    // stands at 254 - 1 - 16 = 237 and the centred one at 150 + (104 - 16) / 2 = 194; the centred
    // text keeps the whole cell.
    const Case cases[] = {
        {"an image without a format at the cell's left", "ImageList_DrawIndirect(dc, imagelist, 1, 151, 16,",
         true},
        {"and its text from the same left edge", "DrawTextW(dc, \"t\", {152,17,252,31}", true},
        {"an image at the right", "ImageList_DrawIndirect(dc, imagelist, 1, 237, 32,", true},
        {"the text beside it", "DrawTextW(dc, \"t\", {152,33,236,47}", true},
        {"a centred image", "ImageList_DrawIndirect(dc, imagelist, 1, 194, 48,", true},
        {"over the whole text", "DrawTextW(dc, \"t\", {152,49,252,63}", true},
        {"progress 50 fills 50 of 100 pixels", "FillRect(dc, {152,66,202,78}, brush(solid,#4FB633))", true},
        {"and centres 50%", "DrawTextW(dc, \"50%\", {152,66,252,78}, 0x25)", true},
        {"the striped bar's lighter fill", "FillRect(dc, {256,66,276,78}, brush(solid,#5EC542))", true},
        {"its stripe at 0-4", "FillRect(dc, {256,66,260,78}, brush(solid,#4FB633))", true},
        {"at 8-12", "FillRect(dc, {264,66,268,78}, brush(solid,#4FB633))", true},
        {"at 16-20", "FillRect(dc, {272,66,276,78}, brush(solid,#4FB633))", true},
        {"no number on it", "\"255%\"", false},
        {"\"ab\" marked in xAbx: the text before", "DrawTextW(dc, \"x\",", true},
        {"the match", "DrawTextW(dc, \"Ab\",", true},
        {"over the yellow box", "brush(solid,#FFFF00)", true},
        {"column 3 draws the same text whole", "DrawTextW(dc, \"xAbx\", {280,17,376,31}", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.drawn, Has(calls, c.line)) << c.name << "\n" << Join(calls);
    EXPECT_EQ(3, std::count_if(calls.begin(), calls.end(),
                               [](const std::string& l) {
                                   // The bar at 50 percent uses the same green, but its rectangle
                                   // begins at 152. Those of the striped bar begin at 256, 264 and
                                   // 272, so the 2 after the brace picks them out.
                                   return l.find("#4FB633") != std::string::npos &&
                                          l.find("{2") != std::string::npos;
                               }))
        << "three stripes, the last cut at the bar's end";

    ctrl.m_bHighlightCase = true;
    calls = PaintedCells();
    EXPECT_FALSE(Has(calls, "#FFFF00")) << "matching the case finds nothing";
    // Without a match the text is drawn in one piece again, over the full width of the cell.
    EXPECT_TRUE(Has(calls, "DrawTextW(dc, \"xAbx\", {59,17,148,31}")) << Join(calls);
    ImageList_Destroy(images);
    DeleteObject(NerGdiObj(strip));
}

// A cell with its own background and an image, at each alignment: the background goes under the
// image, never over it (the root row's direction cells are coloured so).
TEST_F(TreeList, ACellsBackgroundNeverCoversItsImage) {
    struct Case {
        const char* name;
        UINT format;
    };
    const Case cases[] = {{"left", DT_LEFT}, {"right", DT_RIGHT}, {"centred", DT_CENTER}};
    Make({150, 40, 100}, 400);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    HBITMAP strip = CreateBitmap(16, 16, 1, 32, nullptr);
    ImageList_Add(images, strip, nullptr);
    // The image comes from the control's own list, and there is none for the tree, so the only
    // image calls are those of the cell under test.
    ctrl.m_imlCells = images;
    root = Add(u"r0");
    char16_t empty[] = u"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same cell is written again for each case with nothing but the alignment changed. The
        // odd background colour is one that nothing else in the picture uses.
        const TLVITEM cell{TLVIF_TEXT | TLVIF_IMAGE | TLVIF_OWNIMAGELIST | TLVIF_FORMAT | TLVIF_COLORS,
                           1,
                           c.format,
                           0,
                           empty,
                           0,
                           0,
                           RGB(0, 0, 0),
                           RGB(0x12, 0x34, 0x56),
                           0};
        ctrl.SetItem(root, &cell);
        Pump();
        const std::vector<std::string> calls = PaintedCells();
        int x = -1, y = -1;
        // The number of calls means that no image was found yet. The loop ends at the first image,
        // and the check after it makes sure that there was one.
        size_t nImage = calls.size();
        for (size_t i = 0; i < calls.size() && nImage == calls.size(); ++i)
            if (std::sscanf(calls[i].c_str(), "ImageList_DrawIndirect(dc, imagelist, 0, %d, %d,", &x, &y) ==
                2)
                nImage = i;
        ASSERT_LT(nImage, calls.size()) << Join(calls);
        bool bFilled = false;
        for (size_t i = 0; i < calls.size(); ++i) {
            int l = 0, t = 0, r = 0, b = 0;
            if (std::sscanf(calls[i].c_str(), "FillRect(dc, {%d,%d,%d,%d}, brush(solid,#123456))", &l, &t, &r,
                            &b) != 4)
                continue;
            bFilled = true;
            // Two rectangles overlap when each begins before the other ends, in both directions.
            // The image is 16 by 16; rectangles that only touch do not count.
            const bool bOverImage = l < x + 16 && x < r && t < y + 16 && y < b;
            // A fill that comes before the image may lie under it. Only one that comes later and
            // overlaps would hide it.
            EXPECT_FALSE(i > nImage && bOverImage) << calls[i] << "\n" << Join(calls);
        }
        EXPECT_TRUE(bFilled) << "the cell's background was drawn\n" << Join(calls);
    }
    ImageList_Destroy(images);
    DeleteObject(NerGdiObj(strip));
}

TEST_F(TreeList, ASelectedRowShowsItsSelectionThroughColouredCellsAndTheCaretItsFocusRectangle) {
    MakeRows();
    HTREEITEM a = rows[0], b = rows[1];
    ctrl.SetItemColors(b, 0, CLR_INVALID, RGB(240, 240, 240));
    ctrl.SetItemColors(b, 1, CLR_INVALID, RGB(255, 255, 200));
    ctrl.SetItemText(b, 1, u"coloured");
    tree.SelectItem(a);
    tree.SetFocus();
    Pump();
    RECT rowA{}, rowB{}, full{};
    // Three rectangles from the tree: the whole row for its right end, and the two labels for the
    // left edge at which the selection and the focus rectangle begin.
    std::memcpy(&full, &a, sizeof a);
    tree.SendMessage(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&full));
    std::memcpy(&rowA, &a, sizeof a);
    tree.SendMessage(TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rowA));
    std::memcpy(&rowB, &b, sizeof b);
    tree.SendMessage(TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rowB));
    char fillB[96], frameB[96], focusA[96];
    // Column 1 runs from 150 to 250. A cell's background leaves out two pixels on each side and
    // one above and below, hence 152 to 248.
    std::snprintf(fillB, sizeof fillB, "FillRect(dc, {152,%d,248,%d}, brush(solid,#FFFFC8))", rowB.top + 1,
                  rowB.bottom - 1);
    std::snprintf(frameB, sizeof frameB, "FillRect(dc, {%d,%d,%d,%d}, brush(solid,#26A0DA))", rowB.left,
                  rowB.top, full.right, rowB.bottom);
    std::snprintf(focusA, sizeof focusA, "DrawFocusRect(dc, {%d,%d,%d,%d})", rowA.left + 1, rowA.top + 1,
                  full.right - 1, rowA.bottom - 1);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool filled, framed, focus;
    };
    // What a case sets up stays for those after it: the mark on b is given once and holds to the
    // end, so the coloured cell is not filled again.
    const Case cases[] = {
        {"an unmarked row fills its coloured cell", [] {}, true, false, true},
        {"a marked row does not: its framed selection shows", [&] { ctrl.MarkItem(b, true, false); }, false,
         true, true},
        {"no focus, no focus rectangle even with TVS_SHOWSELALWAYS",
         [&] {
             // The style goes on both windows, so neither can be the reason why no focus rectangle
             // appears; the lost focus is.
             ctrl.ModifyStyle(0, TVS_SHOWSELALWAYS);
             tree.ModifyStyle(0, TVS_SHOWSELALWAYS);
             ::SetFocus(host);
         },
         false, true, false},
        {"TLVS_EX_NOFOCUSRECT draws none in the focused tree",
         [&] {
             tree.SetFocus();
             // The focus is given back in the line before, so it is the extended style alone that
             // keeps the rectangle away here.
             ctrl.SetExtendedStyle(TLVS_EX_NOFOCUSRECT);
         },
         false, true, false},
    };
    for (const Case& c : cases) {
        c.setUp();
        Pump();
        std::vector<std::string> calls = PaintedCells();
        EXPECT_EQ(c.filled, Has(calls, fillB)) << c.name << "\n" << Join(calls);
        EXPECT_EQ(c.framed, Has(calls, frameB)) << c.name << "\n" << Join(calls);
        EXPECT_EQ(c.focus, Has(calls, focusA)) << c.name << "\n" << Join(calls);
    }
}

// The tree's picture as a row of pixels through the line at y.
std::vector<COLORREF> PictureLine(HWND tree, int width, int y) {
    HDC screen = GetDC(tree);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, width, y + 1);
    ReleaseDC(tree, screen);
    HGDIOBJ old = SelectObject(dc, NerGdiObj(bmp));
    SendMessageW(tree, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    std::vector<COLORREF> line;
    for (int x = 0; x < width; ++x)
        line.push_back(GetPixel(dc, x, y));
    // The old bitmap is selected again first, because a bitmap still selected in a context cannot
    // be deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(NerGdiObj(bmp));
    return line;
}

TEST_F(TreeList, OneScrollLineMovesPictureAndHeaderSixPixels) {
    // Two columns of 300 in a control of 400: the scroll bar is there, and at least 200 pixels can
    // be scrolled.
    Make({300, 300}, 400);
    HTREEITEM row = Add(u"row");
    ctrl.SetItemText(row, 1, u"WWWW MMMM IIII");
    TLVITEM edge{TLVIF_EDGE, 1, 0, BF_RECT, nullptr, 0, 0, 0, 0, 0};
    ctrl.SetItem(row, &edge);
    Pump();
    ASSERT_TRUE(ctrl.GetStyle() & WS_HSCROLL);
    RECT client{};
    tree.GetClientRect(&client);
    // Height 8 is the middle of the first row, where the line crosses letters and both upright
    // edges of the cell.
    std::vector<COLORREF> before = PictureLine(tree, client.right, 8);
    RECT header{};
    GetWindowRect(ctrl.GetHeaderCtrl(), &header);
    ctrl.SendMessage(WM_HSCROLL, SB_LINERIGHT, 0);
    Pump();
    std::vector<COLORREF> after = PictureLine(tree, client.right, 8);
    RECT moved{};
    GetWindowRect(ctrl.GetHeaderCtrl(), &moved);
    EXPECT_EQ(header.left - 6, moved.left);
    EXPECT_EQ(-6, ctrl.m_nScrollOffset);
    int differing = 0, nonBackground = 0;
    // A pixel now at x must have been at x + 6 before. The last six pixels have come into view
    // with the scrolling and have nothing to be compared with, so the loop stops before them.
    for (int x = 0; x + 6 < client.right; ++x) {
        differing += after[static_cast<size_t>(x)] != before[static_cast<size_t>(x + 6)];
        nonBackground += before[static_cast<size_t>(x + 6)] != before[0];
    }
    EXPECT_EQ(0, differing) << "the picture moved 6 pixels left";
    // A picture of plain background would also look shifted by 6. This makes sure that there is
    // something in the line that could be seen to move.
    EXPECT_GT(nonBackground, 20) << "the line crosses the cells' text and edges";
    ctrl.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 13), 0);
    EXPECT_EQ(18, GetScrollPos(ctrl, SB_HORZ));
    EXPECT_EQ(-18, ctrl.m_nScrollOffset);
}

TEST_F(TreeListImages, InvalidatingColumn0RepaintsFromTheLabelToTheColumnsEdge) {
    RECT label{}, row{};
    std::memcpy(&label, &rows[1], sizeof rows[1]);
    tree.SendMessage(TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label));
    std::memcpy(&row, &rows[1], sizeof rows[1]);
    tree.SendMessage(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row));
    struct Case {
        int column;
        RECT expected;
    };
    // The rectangle goes one pixel beyond the cell on each side: column 1 from 150 to 250 gives
    // 149 to 251. Column 0 begins at the label and not at 0, so the lines and the button left of
    // it are not redrawn. With -1 the whole row is taken as it is.
    const Case cases[] = {
        {0, RECT{label.left - 1, row.top - 1, 151, row.bottom + 1}},
        {1, RECT{149, row.top - 1, 251, row.bottom + 1}},
        {-1, row},
    };
    for (const Case& c : cases) {
        tree.UpdateWindow();
        // Nothing may be left to repaint from the case before, or the update rectangle would be
        // the union of both.
        ValidateRect(tree, nullptr);
        ctrl.InvalidateCell(rows[1], c.column);
        RECT update{};
        GetUpdateRect(tree, &update, FALSE);
        EXPECT_EQ(c.expected.left, update.left) << c.column;
        EXPECT_EQ(c.expected.top, update.top) << c.column;
        EXPECT_EQ(c.expected.right, update.right) << c.column;
        EXPECT_EQ(c.expected.bottom, update.bottom) << c.column;
    }
    // The cell of a row: column 0 and columns that do not exist have none.
    const RECT none{};
    // Column 0 is answered with an empty rectangle like the columns outside, since its cell
    // depends on the label and cannot be told from the row's rectangle alone.
    for (int column : {0, 3, -1}) {
        RECT cell = ctrl.GetCellRect(row, column);
        EXPECT_TRUE(EqualRect(&none, &cell)) << column;
    }
    RECT cell = ctrl.GetCellRect(row, 2);
    EXPECT_EQ(250, cell.left);
    EXPECT_EQ(350, cell.right);
    EXPECT_EQ(row.top, cell.top);
    EXPECT_EQ(row.bottom, cell.bottom);
}

// What an owner keeps on the control: the row of the last click, its drag-start row and a mark
// of its own per row; a deleted row takes all three with it. A press moved past the drag
// distance reaches the tree, whose drag start the parent hears.
TEST_F(TreeList, TheOwnersRowsAndMarksGoWithTheirRowsAndAPressMovedStartsTheTreesDrag) {
    MakeRows();
    HTREEITEM b = rows[1], c = rows[2];
    m_backend.AdvanceClock(1000);
    POINT pt = RowPoint(b, 60);
    m_backend.Click(pt.x, pt.y);
    Pump();
    EXPECT_EQ(b, ctrl.m_hClickedItem);
    // This one is set by the owner and not by the control, yet the control has to clear it when
    // the row goes.
    ctrl.m_hDragStartItem = b;
    ctrl.SetItemCustomState(b, 1);
    ctrl.SetItemCustomState(c, 2);
    EXPECT_EQ(1, ctrl.GetItemCustomState(b));
    EXPECT_EQ(2, ctrl.GetItemCustomState(c));
    EXPECT_EQ(0, ctrl.GetItemCustomState(rows[0]));
    tree.DeleteItem(b);
    // Looked at without a Pump in between: the rows are forgotten while the deletion runs, so no
    // message handled later can meet a handle that is gone.
    EXPECT_EQ(nullptr, ctrl.m_hClickedItem);
    EXPECT_EQ(nullptr, ctrl.m_hDragStartItem);
    // The handle of a deleted row is only looked up here. Row c keeps its 2, so the deletion took
    // one row's mark and not all of them.
    EXPECT_EQ(0, ctrl.GetItemCustomState(b)) << "a deleted row has no mark";
    EXPECT_EQ(2, ctrl.GetItemCustomState(c));

    host.codes.clear();
    DragRow(c);
    // Exactly one: a drag that was told twice would start the owner's work a second time.
    EXPECT_EQ(1, std::count(host.codes.begin(), host.codes.end(), static_cast<int>(TVN_BEGINDRAGW)));
}

// A drag starts on the press, before the release that marks the pressed row: the owner, which
// drags the marked rows, must find the dragged row among them when it hears the drag start.
TEST_F(TreeList, ADragFromARowNotMarkedTakesThatRowAloneOrWithCtrlBesideTheMarked) {
    MakeRows();
    HTREEITEM b = rows[1], c = rows[2], d = rows[3];
    const struct {
        const char* name;
        HTREEITEM from;
        UINT modifier;
        const char* dragged;
    } cases[] = {
        {"from an unmarked row", c, 0, "c"},
        {"from a marked row", d, 0, "b d"},
        {"with ctrl from an unmarked row", c, VK_CONTROL, "b c d"},
    };
    for (const auto& k : cases) {
        // Every case begins with the same two marks, which the case before may have changed.
        ClickRow(b);
        ClickRow(d, 60, VK_CONTROL);
        ASSERT_EQ("b d", Marked()) << k.name;
        // Stays if the parent hears no drag start, so a missing notification fails the comparison
        // with a message that says so.
        std::string atStart = "(no drag)";
        host.onCode = [&](UINT code) {
            if (code == TVN_BEGINDRAGW)
                atStart = Marked();
        };
        DragRow(k.from, k.modifier);
        // The handler refers to a variable of this turn of the loop, so it has to go before the
        // turn ends. It also keeps the clicks of the next case from reaching it.
        host.onCode = nullptr;
        // The first check is about the moment of the drag start, the second about what the release
        // did afterwards. Dragging the marked row d keeps b marked as well, where a plain click on
        // d would have left d alone.
        EXPECT_EQ(k.dragged, atStart) << k.name;
        EXPECT_EQ(k.dragged, Marked()) << k.name << ": the marks after the drag";
    }
}

} // namespace
} // namespace NER::gui::test
