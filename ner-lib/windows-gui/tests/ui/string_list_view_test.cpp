// The string list view on a headless host, driven by the user's input: a table of mouse and
// key operations (plain, Ctrl and Shift clicks, double and right clicks, the arrows at both
// ends, Enter, Delete, Escape and Enter in the edit box, presses while editing) against the
// rows, the selection and the change events; the ordinal re-ordering after an edit; the rows
// an edit box stands among; copy and paste over the desktop's clipboard (the fake peer); the
// colours and separator of the rows in the paint list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/headless/fake-selection-peer.h"
#include "platform-gui/shell/selection-peer.h"
#include "portable/system/ner-textconv.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIListPane.h"

namespace NER::gui::test {
namespace {

// Turns wide text into UTF-8 so that gtest can compare and print it; the length is passed along,
// so the copy does not stop at an embedded null.
std::string S(const CStringW& s) {
    const CStringA a = NerWideToUtf8(s);
    return std::string(a.GetString(), a.GetLength());
}

// Global because the assert hook is a plain function without access to the fixture; SetUp sets it
// back to zero for each test.
int g_asserts = 0;
int CountAssert(const char*, int, int, const char16_t*, int) {
    ++g_asserts;
    return 0;
}

// One step of the user: a press (with modifiers) at a row, a key, or the edit box's keys.
struct Step {
    // Key and EditKey run the same code and differ just in telling the reader where the focus
    // should be; ClickBelow ignores its argument.
    enum Kind { Click, CtrlClick, ShiftClick, RightClick, DoubleClick, ClickBelow, Key, ShiftKey, EditKey };
    Kind kind;
    int arg; // the row, or the virtual key
};

// Make builds a view in a fresh host, Run plays one user step on it, and Rows, Selection and
// m_changes are what the tests then compare.
class StringListView : public PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        g_asserts = 0;
        NerSetAssertHook(&CountAssert);
        NerSetSelectionPeer(&m_peer);
    }
    // The order matters: the clipboard is emptied while the peer is still installed, the peer is
    // uninstalled before the member it points to dies, and the view is let go before the base
    // fixture takes down the rest.
    void TearDown() override {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        NerSetSelectionPeer(nullptr);
        NerSetAssertHook(nullptr);
        m_view = nullptr;
        PaintTest::TearDown();
    }

    // A view of the rows in a host of 200 by 200 that gives it the whole client area.
    void Make(const std::vector<const char16_t*>& rows) {
        m_view = new CNerUIStringListView;
        for (const char16_t* r : rows)
            m_view->AddItem(CStringW(r));
        // Attached after the rows are in, so filling the view cannot add to m_changes. The counter
        // itself is not reset here; a test that calls Make again does that first.
        m_view->ChangeEvents().Add(CNerRefPtr<INerUISimpleHandler>(
            new CNerSimpleEventHandlerT<StringListView>(this, &StringListView::OnChange)));
        auto* page = new CNerUITablePane;
        page->GetTableBuilder().Add(m_view.p).FillBoth().Done();
        Host(page, 200, 200);
    }
    // Counts the notifications, not the rows touched: deleting two rows at once is expected to add
    // one.
    bool OnChange() {
        ++m_changes;
        return false;
    }

    // A point 20 in from the row's left edge and halfway down, in screen coordinates as the mouse
    // calls take them. With rows 22 high, row 1 spans 22 to 44 and is pressed at y 33. The row
    // must already be laid out.
    POINT RowPoint(int row) {
        const CNerUIRect r = m_view->GetRow(row)->GetRect();
        POINT pt{r.left + 20, (r.top + r.bottom) / 2};
        ClientToScreen(m_view->GetOwnWindow(), &pt);
        return pt;
    }
    void Button(NerMouseButton button, POINT pt, bool twice) {
        m_backend.MouseMove(pt.x, pt.y);
        // Lets more than the usual double-click time pass, so a press does not pair with the one
        // from the step before. The two presses of a double click follow each other with no clock
        // advance between them.
        m_backend.AdvanceClock(600);
        Pump();
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            m_backend.MouseButton(button, true);
            Pump();
            m_backend.MouseButton(button, false);
            Pump();
        }
    }
    // The modifier is held for the whole of f, including the messages f pumps, and goes up
    // afterwards; a step pumped after the release would be handled as a plain one.
    void WithKey(UINT modifier, const std::function<void()>& f) {
        m_backend.Key(modifier, true);
        Pump();
        f();
        m_backend.Key(modifier, false);
        Pump();
    }
    // RowPoint is evaluated before Button pumps, so a click aims at the layout left by earlier
    // pumping.
    void Run(const Step& s) {
        switch (s.kind) {
        case Step::Click:
            Button(NerMouseButton::Left, RowPoint(s.arg), false);
            break;
        case Step::CtrlClick:
            WithKey(VK_CONTROL, [&] { Button(NerMouseButton::Left, RowPoint(s.arg), false); });
            break;
        case Step::ShiftClick:
            WithKey(VK_SHIFT, [&] { Button(NerMouseButton::Left, RowPoint(s.arg), false); });
            break;
        case Step::RightClick:
            Button(NerMouseButton::Right, RowPoint(s.arg), false);
            break;
        case Step::DoubleClick:
            Button(NerMouseButton::Left, RowPoint(s.arg), true);
            break;
        case Step::ClickBelow: {
            // Below the rows as long as there are at most eight: five rows of 22 end at 110, eight
            // at 176, but nine would reach 198 and cover y 190.
            POINT pt{20, 190};
            ClientToScreen(m_view->GetOwnWindow(), &pt);
            Button(NerMouseButton::Left, pt, false);
            break;
        }
        case Step::Key:
        case Step::EditKey:
            // No target is named: the key goes wherever the focus is, so the steps before it
            // decide whether the table or the edit box gets it.
            m_backend.KeyPress(static_cast<UINT>(s.arg));
            Pump();
            break;
        case Step::ShiftKey:
            WithKey(VK_SHIFT, [&] {
                m_backend.KeyPress(static_cast<UINT>(s.arg));
                Pump();
            });
            break;
        }
    }

    // Joins the texts with commas, so an empty row shows as nothing beside its comma: \",E,c\" is
    // three rows. A list with no rows and a list of one empty row both give an empty string.
    std::string Rows() {
        std::string out;
        for (int i = 0; i < m_view->GetCount(); ++i)
            out += (i ? "," : "") + S(m_view->GetItemText(i));
        return out;
    }
    // Joins the indexes in the order the view returns them. The tests expect rising order whatever
    // the order of the clicks: row 3 and then row 1 reads \"1,3\".
    std::string Selection() {
        std::string out;
        const CNerArray<int> sel = m_view->GetSelectedIndexes();
        for (size_t i = 0; i < sel.GetCount(); ++i)
            out += (i ? "," : "") + std::to_string(sel[i]);
        return out;
    }
    // The colours follow the marks: each row's background and text say whether it is selected.
    void ExpectColoursFollowSelection() {
        // Checks the unselected rows too, so a row that lost its mark but kept the highlight
        // colours fails here.
        for (int i = 0; i < m_view->GetCount(); ++i) {
            CNerUIElementBase* row = m_view->GetRow(i);
            const bool sel = m_view->IsSelected(i);
            EXPECT_EQ(static_cast<int32_t>(sel ? m_view->m_clrSelectedBack : kNerUIColorTransparent),
                      row->GetProperty(NerUIProp::BackgroundColor).GetInt())
                << "row " << i;
            EXPECT_EQ(static_cast<int32_t>(sel ? m_view->m_clrSelectedText : m_view->m_clrText),
                      row->GetProperty(NerUIProp::ForegroundColor).GetInt())
                << "row " << i;
        }
    }
    // The clipboard's wide text, "(none)" without one.
    std::string ClipboardWide() {
        std::string out = "(none)";
        if (!OpenClipboard(nullptr))
            return "(not open)";
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            // The text is copied while the memory is locked and the clipboard open; the handle
            // belongs to the clipboard and must not be used after closing or freed here.
            out = S(CStringW(static_cast<const char16_t*>(GlobalLock(h))));
            GlobalUnlock(h);
        }
        CloseClipboard();
        return out;
    }

    // A counted reference, which keeps the view alive after its host window is gone; tests that
    // build several views drop it with each host.
    CNerRefPtr<CNerUIStringListView> m_view;
    // Installed by address in SetUp, so it has to stay in place until TearDown uninstalls it.
    CNerFakeSelectionPeer m_peer;
    int m_changes = 0;
};

// Every case gets its own host and five fresh rows, so no selection or open edit carries over from
// the case before.
TEST_F(StringListView, MouseAndKeyOperationsOnRowsSelectionAndChanges) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* rows;
        const char* selection;
        // How often OnChange ran: selecting counts nothing, a delete counts one however many rows
        // go, and a committed edit counts one even when the text stayed the same.
        int changes;
        bool editing;
    };
    using K = Step;
    // Shift ranges start at the lowest selected row. With 1 and 4 selected, Shift on 2 adds 1 to 2
    // and keeps 4, giving 1,2,4; with 3 and 4 selected, Shift on 1 lies above, so the range 1 to 3
    // replaces everything and 4 is dropped. A press elsewhere during an edit is used up by the
    // commit, which is why row 4 does not become selected.
    const Case cases[] = {
        {"a plain click selects the row", {{K::Click, 1}}, "a,b,c,d,e", "1", 0, false},
        {"a plain click replaces the selection", {{K::Click, 1}, {K::Click, 3}}, "a,b,c,d,e", "3", 0, false},
        {"Ctrl toggles rows in and out",
         {{K::Click, 1}, {K::CtrlClick, 3}, {K::CtrlClick, 4}, {K::CtrlClick, 1}},
         "a,b,c,d,e",
         "3,4",
         0,
         false},
        {"Shift below the first selected adds the range, keeping the rest",
         {{K::Click, 1}, {K::CtrlClick, 4}, {K::ShiftClick, 2}},
         "a,b,c,d,e",
         "1,2,4",
         0,
         false},
        {"Shift above the first selected replaces the selection with the range",
         {{K::Click, 3}, {K::CtrlClick, 4}, {K::ShiftClick, 1}},
         "a,b,c,d,e",
         "1,2,3",
         0,
         false},
        {"Shift with nothing selected selects one row", {{K::ShiftClick, 2}}, "a,b,c,d,e", "2", 0, false},
        {"a right click selects nothing", {{K::RightClick, 2}}, "a,b,c,d,e", "", 0, false},
        {"Up on the first row keeps it", {{K::Click, 0}, {K::Key, VK_UP}}, "a,b,c,d,e", "0", 0, false},
        {"Down on the last row keeps it", {{K::Click, 4}, {K::Key, VK_DOWN}}, "a,b,c,d,e", "4", 0, false},
        {"Down goes below the highest selected and clears the rest",
         {{K::Click, 1}, {K::CtrlClick, 2}, {K::Key, VK_DOWN}},
         "a,b,c,d,e",
         "3",
         0,
         false},
        {"Up goes above the lowest selected",
         {{K::Click, 1}, {K::CtrlClick, 3}, {K::Key, VK_UP}},
         "a,b,c,d,e",
         "0",
         0,
         false},
        {"Shift+Down adds the next row",
         {{K::Click, 2}, {K::ShiftKey, VK_DOWN}},
         "a,b,c,d,e",
         "2,3",
         0,
         false},
        {"Shift+Up adds the row above", {{K::Click, 2}, {K::ShiftKey, VK_UP}}, "a,b,c,d,e", "1,2", 0, false},
        {"Delete of rows 0 and 1 selects the new row 0",
         {{K::Click, 0}, {K::CtrlClick, 1}, {K::Key, VK_DELETE}},
         "c,d,e",
         "0",
         1,
         false},
        {"Delete of rows 3 and 4 selects row 2",
         {{K::Click, 3}, {K::ShiftClick, 4}, {K::Key, VK_DELETE}},
         "a,b,c",
         "2",
         1,
         false},
        {"Delete with nothing selected changes nothing", {{K::Key, VK_DELETE}}, "a,b,c,d,e", "", 0, false},
        {"Enter edits the lowest selected row",
         {{K::Click, 3}, {K::CtrlClick, 1}, {K::Key, VK_RETURN}},
         "a,b,c,d,e",
         "1,3",
         0,
         true},
        {"Escape in the edit cancels it",
         {{K::Click, 2}, {K::Key, VK_RETURN}, {K::EditKey, VK_ESCAPE}},
         "a,b,c,d,e",
         "2",
         0,
         false},
        {"Enter in the edit commits it unchanged",
         {{K::Click, 2}, {K::Key, VK_RETURN}, {K::EditKey, VK_RETURN}},
         "a,b,c,d,e",
         "2",
         1,
         false},
        {"keys of the table do nothing while an edit runs",
         {{K::Click, 2}, {K::Key, VK_RETURN}, {K::Key, VK_DOWN}, {K::Key, VK_DELETE}},
         "a,b,c,d,e",
         "2",
         0,
         true},
        {"a double click edits the row", {{K::DoubleClick, 4}}, "a,b,c,d,e", "4", 0, true},
        {"a press on another row commits the edit and keeps the selection",
         {{K::Click, 2}, {K::Key, VK_RETURN}, {K::Click, 4}},
         "a,b,c,d,e",
         "2",
         1,
         false},
        {"a press below the rows commits the edit",
         {{K::Click, 2}, {K::Key, VK_RETURN}, {K::ClickBelow, 0}},
         "a,b,c,d,e",
         "2",
         1,
         false},
        {"a press below the rows leaves the selection",
         {{K::Click, 1}, {K::ClickBelow, 0}},
         "a,b,c,d,e",
         "1",
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_changes = 0;
        Make({u"a", u"b", u"c", u"d", u"e"});
        for (const Step& s : c.steps)
            Run(s);
        EXPECT_EQ(c.rows, Rows());
        EXPECT_EQ(c.selection, Selection());
        EXPECT_EQ(c.changes, m_changes);
        EXPECT_EQ(c.editing, m_view->IsEditing());
        ExpectColoursFollowSelection();
        // The edit box and the edited row are looked at just for cases that end with an edit open,
        // as there is neither to ask about otherwise.
        if (c.editing) {
            EXPECT_NE(nullptr, m_view->GetEditElement());
            EXPECT_FALSE(m_view->GetEditedRow()->IsVisible()) << "the edit box stands in for the row";
        }
        // The counter is not reset between cases, so one assert also fails the cases after it; the
        // first failing case is the one to look at.
        EXPECT_EQ(0, g_asserts);
        // Takes the host down by hand because the next Make hosts a new one: the window is
        // destroyed if it still exists, then the reference is released and the pointers cleared so
        // TearDown finds no stale ones.
        if (IsWindow(m_window->m_hWnd))
            DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
        m_view = nullptr;
    }
}

// The selection belongs to the row and not to the index. Turning a into f makes a,c,e into c,e,f,
// so the mark goes from index 0 to 2 with its row.
TEST_F(StringListView, ACommittedEditReordersByOrdinalTextAndTheMarkMovesWithIt) {
    Make({u"a", u"c", u"e"});
    Run({Step::Click, 0});
    Run({Step::Key, VK_RETURN});
    // A fatal check, since the next line uses the edit box, which exists while an edit runs.
    ASSERT_TRUE(m_view->IsEditing());
    m_view->GetEditElement()->SetEditText(CStringW(u"f"));
    Run({Step::EditKey, VK_RETURN});
    EXPECT_EQ("c,e,f", Rows());
    EXPECT_EQ("2", Selection());
    EXPECT_EQ(1, m_changes);
    ExpectColoursFollowSelection();

    // Upper case sorts before lower case, and an empty text first.
    Run({Step::Click, 1});
    Run({Step::Key, VK_RETURN});
    m_view->GetEditElement()->SetEditText(CStringW(u"E"));
    Run({Step::EditKey, VK_RETURN});
    // Ordinal order compares character codes: E is 0x45 and c is 0x63, so the edited row moves
    // from index 1 to the front.
    EXPECT_EQ("E,c,f", Rows());
    EXPECT_EQ("0", Selection());
    // Edits a row that is not selected: the mark is on E at index 0. Emptying f sends that row to
    // the front and pushes E to index 1, so the mark has to follow E and not the edited row.
    m_view->BeginEdit(m_view->GetRow(2));
    m_view->GetEditElement()->SetEditText(CStringW());
    m_view->EndEdit();
    EXPECT_EQ(",E,c", Rows()) << "a text emptied is kept, and sorted";
    EXPECT_EQ("1", Selection());
}

// Each case edits the list the one before left. r150 becomes a and goes first; that row becomes zz
// and goes last, to 199; there it becomes r100x and lands right after r100, at 101; the last case
// commits r057 unchanged and it stays at 57.
TEST_F(StringListView, AListInOrderBeforeAnEditIsInOrderAfterIt) {
    std::vector<CStringW> texts;
    for (int i = 0; i < 200; ++i) {
        CStringW t;
        // Padded to three digits so that text order is number order; without it r10 would sort
        // before r9 and the list would not start in order.
        t.Format(u"r%03d", i);
        texts.push_back(t);
    }
    // Holds pointers into the strings of texts, which therefore must stay alive and unchanged
    // until Make has added them.
    std::vector<const char16_t*> rows;
    for (const CStringW& t : texts)
        rows.push_back(t.GetString());
    Make(rows);
    struct Case {
        int row;
        const char16_t* text;
        int markAt;
    };
    const Case cases[] = {{150, u"a", 0}, {0, u"zz", 199}, {199, u"r100x", 101}, {57, u"r057", 57}};
    for (const Case& c : cases) {
        SCOPED_TRACE(S(CStringW(c.text)));
        // Marks the row about to be edited, so the selection afterwards tells where the commit put
        // it.
        m_view->SelectOnly(c.row);
        m_view->BeginEdit(m_view->GetRow(c.row));
        m_view->GetEditElement()->SetEditText(CStringW(c.text));
        m_view->EndEdit();
        // Comparing neighbours is enough to prove the whole order. The texts are plain ASCII, so
        // comparing their UTF-8 bytes gives the same order as comparing the wide characters.
        for (int i = 1; i < m_view->GetCount(); ++i)
            ASSERT_LE(S(m_view->GetItemText(i - 1)), S(m_view->GetItemText(i))) << "at " << i;
        EXPECT_EQ(std::to_string(c.markAt), Selection());
        EXPECT_EQ(S(CStringW(c.text)), S(m_view->GetItemText(c.markAt)));
    }
    ExpectColoursFollowSelection();
}

// The pane's indexes and the view's row indexes differ during an edit: with the box at pane item
// 1, row 1 is pane item 2. Code that goes from one to the other has to skip the box.
TEST_F(StringListView, WhileEditingTheRowsAreCountedAndReadWithoutTheEditBox) {
    Make({u"a", u"b", u"c"});
    m_view->BeginEdit(m_view->GetRow(1));
    ASSERT_TRUE(m_view->IsEditing());
    EXPECT_EQ(4, m_view->GetPane()->GetCount()) << "the edit box sits among the rows";
    EXPECT_EQ(m_view->GetEditElement(), m_view->GetPane()->GetItem(1)) << "just before its row";
    EXPECT_EQ(3, m_view->GetCount());
    EXPECT_EQ("a,b,c", Rows());
    EXPECT_EQ(S(m_view->GetEditElement()->GetEditText()), "b");
    EXPECT_TRUE(m_view->GetEditElement()->HasFocus());
    // Lets the layout run, so the rectangles read below include the edit box.
    Pump();
    // The edit box takes the hidden row's place: no gap above or below it.
    const CNerUIRect edit = m_view->GetEditElement()->GetRect();
    EXPECT_EQ(CNerUIStringListView::kRowHeight, edit.top);
    EXPECT_EQ(CNerUIStringListView::kRowHeight, edit.Height());
    // Row 2 starts two row heights down: row 0 and the edit box take one each, and the hidden row
    // 1 takes none.
    EXPECT_EQ(2 * CNerUIStringListView::kRowHeight, m_view->GetRow(2)->GetRect().top);
    // Adding a row commits the edit first; removing all cancels one.
    m_view->GetEditElement()->SetEditText(CStringW(u"z"));
    // The commit turns b into z and sorts to a,c,z; d is then put at the end and not sorted in.
    // The one change counted is the commit, as adding a row reports none.
    m_view->AddItem(CStringW(u"d"));
    EXPECT_FALSE(m_view->IsEditing());
    EXPECT_EQ("a,c,z,d", Rows()) << "the commit re-ordered before the row was added";
    EXPECT_EQ(1, m_changes);
    m_view->BeginEdit(m_view->GetRow(0));
    // The edit is dropped without a commit, so the change count stays at 1, and the box leaves the
    // pane along with the rows.
    m_view->RemoveAll();
    EXPECT_FALSE(m_view->IsEditing());
    EXPECT_EQ(0, m_view->GetCount());
    EXPECT_EQ(0, m_view->GetPane()->GetCount());
    EXPECT_EQ(1, m_changes);
}

// Covers both outcomes of Ctrl+C: with nothing selected the clipboard keeps its owner, and with
// rows selected their texts replace what was there.
TEST_F(StringListView, CopyPutsTheSelectedRowsOnTheClipboardAsUtf8Lines) {
    Make({u"a", u"b\u00E9", u"c"});
    m_peer.TakeClipboard({{"UTF8_STRING", "theirs"}});
    // A selection made and taken back: Ctrl+C then leaves the other program's clipboard alone.
    Run({Step::Click, 2});
    // The pair of clicks leaves nothing selected but the focus in the list, so Ctrl+C does reach
    // it and the empty selection is what is tested.
    Run({Step::CtrlClick, 2});
    ASSERT_EQ("", Selection());
    WithKey(VK_CONTROL, [&] { Run({Step::Key, 'C'}); });
    // No offered types means this program did not take the clipboard, which a look at the text
    // alone could not show.
    EXPECT_TRUE(m_peer.OfferedTypes().empty());
    EXPECT_EQ("theirs", ClipboardWide());

    Run({Step::Click, 0});
    Run({Step::ShiftClick, 1});
    WithKey(VK_CONTROL, [&] { Run({Step::Key, 'C'}); });
    EXPECT_EQ("a\r\nb\u00E9", ClipboardWide()) << "CR LF between the rows, none after the last";
    std::string got;
    // Reads as another program would, through the peer: U+00E9 must arrive as the two bytes C3 A9.
    ASSERT_TRUE(m_peer.Read("text/plain;charset=utf-8", got));
    EXPECT_EQ("a\r\nb\xC3\xA9", got) << "other programs read UTF-8";
    EXPECT_EQ(0, m_changes) << "copying changes nothing";
}

// With rows 0 and 2 of a,b,c,d selected, pasting p, q and r puts p in row 0 and q in row 2 and
// inserts r at index 3, giving p,b,q,r,d. Inserted rows are not selected, and unlike a committed
// edit a paste does not sort: z stays before c in the first case.
TEST_F(StringListView, PasteFillsTheSelectedRowsAndInsertsTheRestAfterTheLastFilled) {
    struct Case {
        const char* what;
        std::vector<const char16_t*> rows;
        std::vector<int> selected;
        const char* clipboard;
        const char* expected;
        const char* selection;
    };
    const Case cases[] = {
        {"three lines over one selected row", {u"a", u"b", u"c", u"d"}, {1}, "x\ny\nz", "a,x,y,z,c,d", "1"},
        {"a trailing line feed is one more, empty, row", {u"a", u"b"}, {1}, "x\ny\n", "a,x,y,", "1"},
        {"CR LF ends and spaces around a line are cut", {u"a"}, {0}, "  p \r\nq\r\n", "p,q,", "0"},
        {"lines go to the selected rows in order, the rest after the last one filled",
         {u"a", u"b", u"c", u"d"},
         {0, 2},
         "p\nq\nr",
         "p,b,q,r,d",
         "0,2"},
        {"more selected rows than lines leaves the others",
         {u"a", u"b", u"c"},
         {0, 1, 2},
         "p\nq",
         "p,q,c",
         "0,1,2"},
        {"nothing selected appends every line", {u"a", u"b"}, {}, "p\nq", "a,b,p,q", ""},
        {"UTF-8 of another program", {u"a"}, {}, "\xC3\xA9t\xC3\xA9", "a,\u00E9t\u00E9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_changes = 0;
        Make(c.rows);
        // Ctrl clicks build the selection up from nothing; plain clicks would each replace the one
        // before.
        for (int row : c.selected)
            Run({Step::CtrlClick, row});
        if (c.selected.empty()) {
            // The keys reach the list once a press gave it the focus; the selection goes again.
            Run({Step::Click, 0});
            Run({Step::CtrlClick, 0});
        }
        ASSERT_EQ(c.selection, Selection());
        // Put on the clipboard after the clicks and before the keys, as text owned by another
        // program, so the paste has to fetch and decode UTF-8.
        m_peer.TakeClipboard({{"UTF8_STRING", c.clipboard}});
        WithKey(VK_CONTROL, [&] { Run({Step::Key, 'V'}); });
        EXPECT_EQ(c.expected, Rows());
        EXPECT_EQ(c.selection, Selection());
        // One notification for the whole paste, however many rows it filled or inserted.
        EXPECT_EQ(1, m_changes);
        ExpectColoursFollowSelection();
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
        m_view = nullptr;
    }
}

std::string Hex(COLORREF c) {
    // Exactly the size needed: the hash sign, six digits and the closing null. Red is taken out
    // first because a COLORREF keeps it in the lowest byte.
    char buf[8];
    snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// Rows are 22 high, so row 0 spans 0 to 22 with its separator on the last pixel line, 21 to 22,
// and row 1 spans 22 to 44 with its own at 43 to 44. Texts start at x 10, while fills and
// separators run the full width.
TEST_F(StringListView, RowsPaintTheirColoursTheirInsetAndASeparatorUnderEach) {
    Make({u"alpha", u"beta"});
    Run({Step::Click, 1});
    CanvasDc canvas(200, 200);
    CNerPaintRecorder rec;
    // The name stands for the device context in the recorded text, and the searches below depend
    // on it.
    rec.Name(canvas.Dc(), "canvas");
    // Started after the click, so what the click itself painted is not in the record.
    rec.Start();
    m_view->PaintTree(canvas.Dc());
    rec.Stop();
    const std::string list = rec.Text();
    SCOPED_TRACE(list);
    const std::string sep = "brush(solid," + Hex(CNerUIStringListView::kSeparatorColour) + ")";
    // Row 0, not selected: no background of its own, the normal text colour, 10 in.
    EXPECT_NE(std::string::npos, list.find("DrawTextW(canvas, \"alpha\", {10,0,200,22}, ")) << "the inset";
    EXPECT_NE(std::string::npos, list.find("\"alpha\", {10,0,200,22}, 0x2864) font(Verdana,-12,400) text=" +
                                           Hex(m_view->m_clrText) + " bk=transparent"));
    EXPECT_EQ(std::string::npos, list.find("{0,0,200,22}, null)")) << "an unselected row fills nothing";
    EXPECT_NE(std::string::npos, list.find("FillRect(canvas, {0,21,200,22}, " + sep));
    // Row 1, selected: the highlight behind the highlight text.
    EXPECT_NE(std::string::npos,
              list.find("{0,22,200,44}, null) font(Microsoft Sans Serif,-13,700) text=#000000 bk=" +
                        Hex(m_view->m_clrSelectedBack)));
    EXPECT_NE(std::string::npos, list.find("\"beta\", {10,22,200,44}, 0x2864) font(Verdana,-12,400) text=" +
                                           Hex(m_view->m_clrSelectedText)));
    EXPECT_NE(std::string::npos, list.find("FillRect(canvas, {0,43,200,44}, " + sep));
    // A call found earlier in the record was made earlier. Drawn the other way round, a selected
    // row's background could cover its separator.
    EXPECT_LT(list.find("\"beta\""), list.find("FillRect(canvas, {0,43,200,44}"))
        << "the line after the text";
}

} // namespace
} // namespace NER::gui::test
