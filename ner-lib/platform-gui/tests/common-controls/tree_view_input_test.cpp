// The tree view's mouse and label editing: clicks, double and right clicks, focus, dragging
// with its drag image, hot tracking, and the label editor with Enter, Escape and the focus
// leaving; and the tree's accessible object with its items as children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/common-controls/tree_view_fixture.h"

namespace NER::gui::test {
namespace {

// Has neither TVS_EDITLABELS nor TVS_TRACKSELECT; tests of editing and hot tracking add them on
// top.
constexpr DWORD kPlain = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;

// Tests here call Build for a known small tree, feed mouse and key input through m_backend, and
// compare the noted lines, the selection or the focus. Build may run many times in one test, so
// table rows each start from a new window.
class TreeInputTest : public TreeViewTest {
protected:
    void Build(DWORD style = kPlain) {
        // MakeTree only replaces m_tree, so without this the old window would stay at the same
        // place and keep notifying.
        if (m_tree != nullptr)
            DestroyWindow(m_tree);
        // Cleared after the window is gone, because its DELETEITEM notifications still look names
        // up in m_names, where a missing index throws.
        m_items.clear();
        m_names.clear();
        // The tree starts with "two" collapsed, so the shown rows are one, two, three and "child"
        // is hidden.
        MakeTree(style);
        Add("one");
        Add("two");
        Add("child", I("two"));
        Add("three");
        Pump();
        // Discards what the old tree's end and the inserts noted, so a test starts with an empty
        // list.
        Notes();
    }
    // The buffer starts zeroed, so a refused handle reads as an empty string.
    std::u16string TextOf(HTREEITEM h) {
        char16_t buffer[64] = {};
        TVITEMW item{};
        item.mask = TVIF_TEXT | TVIF_HANDLE;
        item.hItem = h;
        item.pszText = buffer;
        item.cchTextMax = 64;
        SendMessageW(m_tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        return buffer;
    }
    HWND EditControl() { return reinterpret_cast<HWND>(SendMessageW(m_tree, TVM_GETEDITCONTROL, 0, 0)); }
    // Keys to whatever has the focus.
    void Press(UINT vk, const std::u16string& text = {}) {
        // Leaves the focus where it is, unlike Key. During a label edit the focus is in the edit
        // control, and moving it to the tree would end the edit before the key arrived.
        m_backend.KeyPress(vk, text);
        Pump();
    }
};

TEST_F(TreeInputTest, MouseNotifications) {
    struct Row {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> notes;
    };
    // The actions run after Build, so I("one") finds the current tree's handle each time. In
    // "mouse -->one" the first dash is NameOfParam's sign for no old item, followed by the arrow
    // "->" and the new name.
    std::vector<Row> rows = {
        {"click on a label",
         [&] { ClickLabel(I("one")); },
         {"NM_SETFOCUS", "SELCHANGING mouse -->one", "SELCHANGED mouse -->one", "NM_CLICK"}},
        {"click below the items", [&] { ClickAt(50, 150); }, {"NM_SETFOCUS", "NM_CLICK"}},
        {"right click",
         [&] {
             // The expected lines hold no SELCHANGED: a right click reports itself but does not
             // select the item.
             POINT p = LabelPoint(I("three"));
             ClickAt(p.x, p.y, NerMouseButton::Right);
         },
         {"NM_SETFOCUS", "NM_RCLICK", "WM_CONTEXTMENU"}},
        {"right click the parent takes",
         [&] {
             // A nonzero answer says the parent dealt with the click, so no WM_CONTEXTMENU
             // follows, unlike in the row above.
             m_answers[NM_RCLICK] = [](NMHDR*) -> LRESULT { return TRUE; };
             POINT p = LabelPoint(I("three"));
             ClickAt(p.x, p.y, NerMouseButton::Right);
         },
         {"NM_SETFOCUS", "NM_RCLICK"}},
        {"double click the parent takes",
         [&] {
             // "two" has a child, so an unanswered double click would expand it; the nonzero
             // answer keeps ITEMEXPANDING out of the expected lines.
             m_answers[NM_DBLCLK] = [](NMHDR*) -> LRESULT { return TRUE; };
             POINT p = LabelPoint(I("two"));
             DoubleClickAt(p.x, p.y);
         },
         {"NM_SETFOCUS", "SELCHANGING mouse -->two", "SELCHANGED mouse -->two", "NM_CLICK", "NM_DBLCLK"}},
        {"focus leaving",
         [&] {
             SetFocus(m_tree);
             SetFocus(m_parent);
         },
         {"NM_SETFOCUS", "NM_KILLFOCUS"}},
        {"Enter", [&] { Key(VK_RETURN); }, {"NM_SETFOCUS", "KEYDOWN 13", "NM_RETURN"}},
    };
    for (const Row& row : rows) {
        Build();
        // With the focus on the parent, every action that focuses the tree starts its list with
        // NM_SETFOCUS.
        SetFocus(m_parent);
        Pump();
        // Drops the answer an earlier row set; a TRUE left for NM_RCLICK would change later rows.
        m_answers.clear();
        Notes();
        row.act();
        EXPECT_EQ(row.notes, Notes()) << row.name;
    }
}

TEST_F(TreeInputTest, DraggingAnItemSendsBeginDragAndSelectsNothing) {
    Build();
    // Selecting another item first makes a wrong selection visible: the caret must still be "one"
    // after the drag.
    Select(I("one"));
    Notes();
    POINT p = Screen(LabelPoint(I("three")).x, LabelPoint(I("three")).y);
    m_backend.MouseMove(p.x, p.y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump();
    m_backend.MouseMove(p.x + 2, p.y + 1); // within the drag distance
    Pump();
    // This also drains the lines of the button press, so the list checked after the release covers
    // the longer move and the release.
    EXPECT_TRUE(Notes({"BEGINDRAG"}).empty());
    m_backend.MouseMove(p.x + 10, p.y + 6);
    Pump();
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    // "SELCHANG" fits both SELCHANGING and SELCHANGED. The list shows that the release after a
    // drag counts as no click.
    EXPECT_EQ((std::vector<std::string>{"BEGINDRAG three"}), Notes({"BEGINDRAG", "SELCHANG", "NM_CLICK"}));
    EXPECT_EQ("one", NameOf(Caret()));
    // TVS_DISABLEDRAGDROP: no drag, the release selects nothing either.
    Build(kPlain | TVS_DISABLEDRAGDROP);
    // The point found in the first tree still fits, because Build lays out the same items at the
    // same place.
    m_backend.MouseMove(p.x, p.y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseMove(p.x + 10, p.y + 6);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    EXPECT_TRUE(Notes({"BEGINDRAG"}).empty());
    // The drag image: the label (and icon) as one image of the row's height.
    auto list = reinterpret_cast<HIMAGELIST>(
        SendMessageW(m_tree, TVM_CREATEDRAGIMAGE, 0, reinterpret_cast<LPARAM>(I("three"))));
    ASSERT_NE(nullptr, list);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(list, &cx, &cy);
    RECT label = ItemRect(I("three"), true);
    // The tree has no image list here, so the label alone makes up the width.
    EXPECT_EQ(label.right - label.left, cx);
    EXPECT_EQ(SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0), cy);
    EXPECT_EQ(1, ImageList_GetImageCount(list));
    // The list made by TVM_CREATEDRAGIMAGE belongs to the caller.
    ImageList_Destroy(list);
}

TEST_F(TreeInputTest, TrackSelectMakesTheItemUnderThePointerHot) {
    Build(kPlain | TVS_TRACKSELECT);
    int hot = 0;
    m_answers[NM_CUSTOMDRAW] = [&](NMHDR* hdr) -> LRESULT {
        auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(hdr);
        // Custom draw is asked for in stages: without this answer to the first one the tree sends
        // no per-item notification, and the hot check below would not run.
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && (cd->nmcd.uItemState & CDIS_HOT)) {
            ++hot;
            EXPECT_EQ("two", NameOf(reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec)));
            EXPECT_EQ(GetSysColor(COLOR_HOTLIGHT), cd->clrText);
        }
        return CDRF_DODEFAULT;
    };
    POINT p = Screen(LabelPoint(I("two")).x, LabelPoint(I("two")).y);
    m_backend.MouseMove(p.x, p.y);
    Pump();
    // The expectations inside the answer count only if it met a hot item, so at least one must
    // have been drawn.
    EXPECT_LT(0, hot);
}

TEST_F(TreeInputTest, LabelEditTable) {
    // endAnswer is what the parent returns for TVN_ENDLABELEDITW, and finish is the way the edit
    // ends.
    struct Row {
        const char* name;
        LRESULT endAnswer;
        std::function<void()> finish;
        std::vector<std::string> notes;
        const char16_t* text; // the item's text after
    };
    // The begin line carries the label as it stands, the end line the edited text, or "(null)"
    // when cancelled. TRUE changes the label only when there is text: Escape with TRUE still
    // leaves "two".
    std::vector<Row> rows = {
        {"Enter keeps the text the parent takes",
         TRUE,
         [&] { Press(VK_RETURN); },
         {"BEGINLABELEDIT two two", "ENDLABELEDIT two Renamed"},
         u"Renamed"},
        {"Enter, the parent refuses",
         FALSE,
         [&] { Press(VK_RETURN); },
         {"BEGINLABELEDIT two two", "ENDLABELEDIT two Renamed"},
         u"two"},
        {"Escape cancels",
         TRUE,
         [&] { Press(VK_ESCAPE); },
         {"BEGINLABELEDIT two two", "ENDLABELEDIT two (null)"},
         u"two"},
        {"the focus leaving ends it keeping the text",
         TRUE,
         [&] {
             SetFocus(m_parent);
             Pump();
         },
         {"BEGINLABELEDIT two two", "ENDLABELEDIT two Renamed"},
         u"Renamed"},
        {"TVM_ENDEDITLABELNOW cancelling",
         TRUE,
         [&] { SendMessageW(m_tree, TVM_ENDEDITLABELNOW, TRUE, 0); },
         {"BEGINLABELEDIT two two", "ENDLABELEDIT two (null)"},
         u"two"},
    };
    for (const Row& row : rows) {
        Build(kPlain | TVS_EDITLABELS);
        m_answers.clear();
        LRESULT answer = row.endAnswer;
        // Captures a copy, so the stored answer does not depend on the loop's row.
        m_answers[TVN_ENDLABELEDITW] = [answer](NMHDR*) { return answer; };
        HWND edit = reinterpret_cast<HWND>(
            SendMessageW(m_tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(I("two"))));
        Pump();
        ASSERT_NE(nullptr, edit) << row.name;
        EXPECT_EQ(edit, EditControl()) << row.name;
        EXPECT_EQ(edit, GetFocus()) << row.name;
        // Nothing was selected after Build, so this shows that starting an edit also selects the
        // item.
        EXPECT_EQ("two", NameOf(Caret())) << row.name;
        // Stands in for typing, so every way of ending starts from the same changed text.
        SetWindowTextW(edit, u"Renamed");
        row.finish();
        EXPECT_EQ(row.notes, Notes({"BEGINLABELEDIT", "ENDLABELEDIT"})) << row.name;
        EXPECT_EQ(std::u16string(row.text), TextOf(I("two"))) << row.name;
        // However the edit ends, the control is destroyed and the tree stops reporting it.
        EXPECT_FALSE(IsWindow(edit)) << row.name;
        EXPECT_EQ(nullptr, EditControl()) << row.name;
    }
}

TEST_F(TreeInputTest, LabelEditStartsFromF2AndASecondClickUnlessRefused) {
    Build(kPlain | TVS_EDITLABELS);
    Select(I("one"));
    // This is VK_F2; the virtual-key codes of the function keys are consecutive.
    Key(VK_F1 + 1);
    EXPECT_EQ((std::vector<std::string>{"BEGINLABELEDIT one one"}), Notes({"BEGINLABELEDIT"}));
    ASSERT_NE(nullptr, EditControl());
    Press(VK_ESCAPE);
    // Ending an edit gives the focus back to the tree, which the click below relies on: it must be
    // a click on an item already selected in a focused tree.
    EXPECT_EQ(m_tree, GetFocus());
    // A click on the selected item's label edits it after the double-click time.
    ClickLabel(I("one"));
    // The editor waits, because this click could still turn out to be the first half of a double
    // click.
    EXPECT_TRUE(Notes({"BEGINLABELEDIT"}).empty());
    // Moves the backend's clock just past the double-click time, so the delayed edit starts in the
    // next Pump without a real wait.
    m_backend.AdvanceClock(GetDoubleClickTime() + 10);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"BEGINLABELEDIT one one"}), Notes({"BEGINLABELEDIT"}));
    Press(VK_ESCAPE);
    // A double click is no second click.
    POINT p = LabelPoint(I("one"));
    // "one" is still selected, so either click alone would start the delay; the second must call
    // it off.
    DoubleClickAt(p.x, p.y);
    m_backend.AdvanceClock(GetDoubleClickTime() + 10);
    Pump();
    EXPECT_TRUE(Notes({"BEGINLABELEDIT"}).empty());
    // The parent refusing: no editor.
    m_answers[TVN_BEGINLABELEDITW] = [](NMHDR*) -> LRESULT { return TRUE; };
    // TRUE cancels here, the opposite of TVN_ENDLABELEDITW, where TRUE accepts. The message then
    // answers with no edit handle.
    EXPECT_EQ(0, SendMessageW(m_tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(I("three"))));
    EXPECT_EQ(nullptr, EditControl());
    // Without TVS_EDITLABELS neither F2 nor a second click edits.
    Build(kPlain);
    // Lifts the refusal, so only the missing style can keep the editor away.
    m_answers.clear();
    Select(I("one"));
    Key(VK_F1 + 1);
    ClickLabel(I("one"));
    ClickLabel(I("one"));
    m_backend.AdvanceClock(GetDoubleClickTime() + 10);
    Pump();
    EXPECT_TRUE(Notes({"BEGINLABELEDIT"}).empty());
}

TEST_F(TreeInputTest, AccessibleObjectHasTheShownItemsAsChildren) {
    Build();
    SetFocus(m_tree);
    Select(I("three"));
    IAccessible* acc = nullptr;
    // The returned interface carries a reference, given back by the Release at the end.
    ASSERT_EQ(S_OK, AccessibleObjectFromWindow(m_tree, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                               reinterpret_cast<void**>(&acc)));
    LONG count = 0;
    acc->get_accChildCount(&count);
    EXPECT_EQ(3, count); // "child" is hidden
    Expand(I("two"));
    acc->get_accChildCount(&count);
    EXPECT_EQ(4, count);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    acc->get_accRole(self, &role);
    // The number is ROLE_SYSTEM_OUTLINE; the items below answer 0x24, ROLE_SYSTEM_OUTLINEITEM.
    EXPECT_EQ(0x23, role.lVal); // outline
    struct Row {
        LONG id;
        const char16_t* name;
        const char16_t* value;
        LONG state; // the bits checked
    };
    // Child ids start at 1 and number the shown rows from top to bottom across levels, so the
    // expanded "child" takes 3 and moves "three" to 4. The value is the item's depth, with 0 for
    // the root level.
    const Row rows[] = {
        {1, u"one", u"0", 0},
        {2, u"two", u"0", 0x200}, // expanded
        {3, u"child", u"1", 0},
        {4, u"three", u"0", 0x2 | 0x4}, // selected and focused
    };
    for (const Row& row : rows) {
        VARIANT child{};
        child.vt = VT_I4;
        child.lVal = row.id;
        BSTR name = nullptr, value = nullptr;
        EXPECT_EQ(S_OK, acc->get_accName(child, &name));
        EXPECT_EQ(std::u16string(row.name), name);
        EXPECT_EQ(S_OK, acc->get_accValue(child, &value));
        EXPECT_EQ(std::u16string(row.value), value);
        // The caller owns the returned strings and frees them for every row.
        SysFreeString(name);
        SysFreeString(value);
        VARIANT state{};
        acc->get_accState(child, &state);
        // Compares just the bits the row names; other bits may be set, and a row with 0 asks for
        // none.
        EXPECT_EQ(row.state, state.lVal & row.state) << row.id;
        acc->get_accRole(child, &role);
        EXPECT_EQ(0x24, role.lVal);
    }
    VARIANT focus{};
    acc->get_accFocus(&focus);
    EXPECT_EQ(4, focus.lVal);
    // The default action toggles; hit testing finds the item.
    VARIANT two{};
    two.vt = VT_I4;
    two.lVal = 2;
    // "two" was expanded above, so its default action collapses it here and the next check finds
    // the bit cleared.
    EXPECT_EQ(S_OK, acc->accDoDefaultAction(two));
    EXPECT_EQ(0u, State(I("two"), TVIS_EXPANDED));
    POINT p = Screen(LabelPoint(I("three")).x, LabelPoint(I("three")).y);
    VARIANT hit{};
    // accHitTest takes screen coordinates, hence the Screen conversion.
    EXPECT_EQ(S_OK, acc->accHitTest(p.x, p.y, &hit));
    EXPECT_EQ(3, hit.lVal); // "child" collapsed again
    VARIANT bad{};
    bad.vt = VT_I4;
    // Three rows are shown now, so id 9 lies past the end and must be refused.
    bad.lVal = 9;
    BSTR none = nullptr;
    EXPECT_EQ(E_INVALIDARG, acc->get_accName(bad, &none));
    acc->Release();
}

} // namespace
} // namespace NER::gui::test
