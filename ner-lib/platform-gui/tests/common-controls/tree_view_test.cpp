// The tree view's tables: the expand and selection notifications with their actions, keyboard
// navigation and the type-ahead search, every hit-test result and every TVM_GETNEXTITEM code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/common-controls/tree_view_fixture.h"

namespace NER::gui::test {
namespace {

// Buttons and lines reach the root level too, so a top-level item such as A has its own button
// column. The tests click it at x = 9, inside the first indent of 19 pixels.
constexpr DWORD kPlain = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;

// A
//   A1
//   A2
//     A2a
// B
//   B1
// C
class TreeTablesTest : public TreeViewTest {
protected:
    // Makes a fresh seven-item tree for one table row. A parent has to be added before its
    // children, because I() looks up the handle of an item already added. The closing Pump() and
    // Notes() throw away what the construction itself reported, so the caller starts from an empty
    // log and can compare exact lists. No item is expanded or selected afterwards.
    void Build(DWORD style = kPlain, RECT r = {10, 10, 210, 170}) {
        // Nothing to destroy on the first call of a test; later calls replace the window of the
        // row before.
        if (m_tree != nullptr)
            DestroyWindow(m_tree);
        // The handles belong to the window just destroyed, so both lookups are emptied before the
        // same names are added again.
        m_items.clear();
        m_names.clear();
        MakeTree(style, r);
        Add("A");
        Add("A1", I("A"));
        Add("A2", I("A"));
        Add("A2a", I("A2"));
        Add("B");
        Add("B1", I("B"));
        Add("C");
        Pump();
        Notes();
    }
    // Opens the three items that have children by writing their state bit through TVM_SETITEMW
    // instead of sending TVM_EXPAND. The rows are then, from the top, A, A1, A2, A2a, B, B1, C,
    // and the page and scroll expectations count on that order.
    void ExpandAllQuietly() {
        for (const char* n : {"A", "A2", "B"}) {
            TVITEMW item{};
            item.mask = TVIF_STATE | TVIF_HANDLE;
            item.hItem = I(n);
            item.state = TVIS_EXPANDED;
            // The mask limits the write to the expanded bit, so the item's other state bits stay
            // as they were.
            item.stateMask = TVIS_EXPANDED;
            SendMessageW(m_tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        Pump();
        Notes();
    }
    // Gives the vertical middle of an item's row, to be paired with an x chosen by the caller. A
    // row from 16 to 32 gives 24. The item has to be on show for its rectangle to mean anything.
    int RowY(const char* name) {
        RECT r = ItemRect(I(name), false);
        return (r.top + r.bottom) / 2;
    }
};

// Prefixes, not whole names: "ITEMEXPAND" lets through both ITEMEXPANDING and ITEMEXPANDED, and
// "SELCHANG" both halves of a selection change. Other notes that a click or key causes are left
// out of the comparison.
const std::vector<std::string> kExpandNotes = {"ITEMEXPAND", "NM_DBLCLK", "DELETEITEM", "SELCHANG"};

// Runs each action on a new tree and compares the notes left in the log with the expected list, in
// order. The rows show the difference between the user and the program: mouse and keys report an
// expansion even if the item was open before, while TVM_EXPAND reports it the first time and is
// silent after that.
TEST_F(TreeTablesTest, ExpandingSendsItemExpandingThenExpanded) {
    struct Row {
        const char* name;
        std::function<void()> act;
        // What the log holds when act returns. Steps of preparation inside act therefore end with
        // Notes(), which drops their share.
        std::vector<std::string> notes;
        bool expanded; // A's state after
    };
    // Keys work on the selected item, so the key rows select A first and drop the selection's own
    // notes.
    auto selectA = [&] {
        Select(I("A"));
        Notes();
    };
    std::vector<Row> rows = {
        {"click on the button",
         [&] { ClickAt(9, RowY("A")); },
         {"ITEMEXPANDING expand A", "ITEMEXPANDED expand A"},
         true},
        {"second click collapses",
         [&] {
             ClickAt(9, RowY("A"));
             // Drops the expansion caused by the first click, which leaves the collapse as the
             // thing measured.
             Notes();
             ClickAt(9, RowY("A"));
         },
         {"ITEMEXPANDING collapse A", "ITEMEXPANDED collapse A"},
         false},
        {"Right key",
         [&] {
             selectA();
             Key(VK_RIGHT);
         },
         {"ITEMEXPANDING expand A", "ITEMEXPANDED expand A"},
         true},
        {"plus key",
         [&] {
             selectA();
             Key(VK_ADD, u"+");
         },
         {"ITEMEXPANDING expand A", "ITEMEXPANDED expand A"},
         true},
        {"Left key on an expanded item",
         [&] {
             selectA();
             // Opens A by message, so the key that follows finds an item to collapse.
             Expand(I("A"));
             Notes();
             Key(VK_LEFT);
         },
         {"ITEMEXPANDING collapse A", "ITEMEXPANDED collapse A"},
         false},
        {"minus key, expanded once before: the user is always told",
         [&] {
             selectA();
             // A has now been expanded once, the condition under which TVM_EXPAND goes silent. The
             // minus key must still send both notifications.
             Expand(I("A"));
             Notes();
             Key(VK_SUBTRACT, u"-");
         },
         {"ITEMEXPANDING collapse A", "ITEMEXPANDED collapse A"},
         false},
        {"star expands the branch",
         [&] {
             selectA();
             // The branch opens from the top down: A first, then A2 inside it. A1 has no children
             // and so adds nothing to the list.
             Key(VK_MULTIPLY, u"*");
         },
         {"ITEMEXPANDING expand A", "ITEMEXPANDED expand A", "ITEMEXPANDING expand A2",
          "ITEMEXPANDED expand A2"},
         true},
        {"TVM_EXPAND the first time",
         [&] { Expand(I("A")); },
         {"ITEMEXPANDING expand A", "ITEMEXPANDED expand A"},
         true},
        {"TVM_EXPAND once expanded: no notifications",
         [&] {
             Expand(I("A"));
             // Closes A but leaves its expanded-once mark, so the toggle below opens it again
             // without a word to the parent.
             Expand(I("A"), TVE_COLLAPSE);
             Notes();
             Expand(I("A"), TVE_TOGGLE);
         },
         {},
         true},
        {"TVM_EXPAND collapse after the first expand: none",
         [&] {
             Expand(I("A"));
             Notes();
             Expand(I("A"), TVE_COLLAPSE);
         },
         {},
         false},
        {"double click on the label",
         [&] {
             POINT p = LabelPoint(I("A"));
             // The order matters here: the first press selects A, then the double click is
             // reported, and the expansion comes last.
             DoubleClickAt(p.x, p.y);
         },
         {"SELCHANGING mouse -->A", "SELCHANGED mouse -->A", "NM_DBLCLK", "ITEMEXPANDING expand A",
          "ITEMEXPANDED expand A"},
         true},
        {"expanding refused by the parent",
         [&] {
             // TRUE from the ITEMEXPANDING handler is a veto. The closing ITEMEXPANDED is not sent
             // and A stays shut.
             m_answers[TVN_ITEMEXPANDINGW] = [](NMHDR*) -> LRESULT { return TRUE; };
             ClickAt(9, RowY("A"));
         },
         {"ITEMEXPANDING expand A"},
         false},
        {"collapse and reset deletes the children, quietly once expanded",
         [&] {
             Expand(I("A2"));
             Notes();
             // The reset flag goes together with the collapse flag and removes the children, hence
             // DELETEITEM for A2a. The false in this row is about A, which was not opened; A2 is
             // the item worked on.
             Expand(I("A2"), TVE_COLLAPSE | TVE_COLLAPSERESET);
         },
         {"DELETEITEM A2a"},
         false},
    };
    for (const Row& row : rows) {
        Build();
        // Removes the refusal an earlier row may have installed; left in place, it would block the
        // expansions of the rows after it.
        m_answers.clear();
        row.act();
        EXPECT_EQ(row.notes, Notes(kExpandNotes)) << row.name;
        EXPECT_EQ(row.expanded, (State(I("A"), TVIS_EXPANDED) & TVIS_EXPANDED) != 0) << row.name;
    }
}

// A collapse with reset returns the item to the state before its first expansion: both the
// expanded and the expanded-once bit are gone, and so is its child.
TEST_F(TreeTablesTest, CollapseResetClearsExpandedOnce) {
    Build();
    ASSERT_TRUE(Expand(I("A2")));
    EXPECT_EQ(TVIS_EXPANDEDONCE, State(I("A2"), TVIS_EXPANDEDONCE));
    Expand(I("A2"), TVE_COLLAPSE | TVE_COLLAPSERESET);
    EXPECT_EQ(0u, State(I("A2"), TVIS_EXPANDEDONCE | TVIS_EXPANDED));
    // Seven items less A2a.
    EXPECT_EQ(6, SendMessageW(m_tree, TVM_GETCOUNT, 0, 0));
    EXPECT_EQ(nullptr, Next(TVGN_CHILD, I("A2")));
}

// Checks who is named as the cause of a selection change (mouse, keyboard or unknown for a
// message), the old and new item, and the caret afterwards. In the texts "-" stands for no item,
// so "-->B" reads as from nothing to B.
TEST_F(TreeTablesTest, SelectionChangesCarryTheirAction) {
    struct Row {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> notes;
        const char* caret;
    };
    std::vector<Row> rows = {
        {"click on a label",
         [&] { ClickLabel(I("B")); },
         {"SELCHANGING mouse -->B", "SELCHANGED mouse -->B"},
         "B"},
        {"click on the icon-less row's right: nothing selected",
         [&] {
             // The label's rectangle, so 20 pixels past its right edge is still B's row but off
             // its text. Without TVS_FULLROWSELECT a click there selects nothing.
             RECT r = ItemRect(I("B"), true);
             ClickAt(r.right + 20, (r.top + r.bottom) / 2);
         },
         {},
         "-"},
        {"Down key",
         [&] {
             Select(I("A"));
             Notes();
             Key(VK_DOWN);
         },
         {"SELCHANGING keyboard A->B", "SELCHANGED keyboard A->B"},
         "B"},
        {"TVM_SELECTITEM",
         [&] { Select(I("C")); },
         {"SELCHANGING unknown -->C", "SELCHANGED unknown -->C"},
         "C"},
        {"deleting the selected item selects its next sibling",
         [&] {
             Select(I("B"));
             Notes();
             // B goes together with its child B1, and the selection moves to the sibling C rather
             // than to a parent or child.
             SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(I("B")));
         },
         {"SELCHANGING unknown B->C", "SELCHANGED unknown B->C"},
         "C"},
        {"deleting the last selected sibling selects the previous one",
         [&] {
             Select(I("C"));
             Notes();
             // C has no next sibling, so the choice falls back to the one before it.
             SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(I("C")));
         },
         {"SELCHANGING unknown C->B", "SELCHANGED unknown C->B"},
         "B"},
        {"collapsing an ancestor selects it",
         [&] {
             Select(I("A2a"));
             Notes();
             // A2a would be hidden two levels down in a closed A. The selection climbs straight to
             // the item being collapsed, not to A2 in between.
             Expand(I("A"), TVE_COLLAPSE);
         },
         {"SELCHANGING unknown A2a->A", "SELCHANGED unknown A2a->A"},
         "A"},
        {"selecting a hidden item expands its ancestors first",
         [&] { Select(I("A2a")); },
         {"SELCHANGING unknown -->A2a", "SELCHANGED unknown -->A2a"},
         "A2a"},
        {"the parent keeps the old selection",
         [&] {
             Select(I("A"));
             Notes();
             // TRUE refuses the change: SELCHANGED is missing from the expected list and the caret
             // stays on A.
             m_answers[TVN_SELCHANGINGW] = [](NMHDR*) -> LRESULT { return TRUE; };
             Key(VK_DOWN);
         },
         {"SELCHANGING keyboard A->B"},
         "A"},
    };
    for (const Row& row : rows) {
        Build();
        m_answers.clear();
        row.act();
        EXPECT_EQ(row.notes, Notes({"SELCHANG"})) << row.name;
        EXPECT_EQ(row.caret, NameOf(Caret())) << row.name;
        // Some rows end with no selection, and then there is no item whose state could be asked.
        if (Caret() != nullptr)
            EXPECT_EQ(TVIS_SELECTED, State(Caret(), TVIS_SELECTED)) << row.name;
    }
    // The hidden item's ancestors are open after the selection.
    m_answers.clear();
    Build();
    Select(I("A2a"));
    // Build() leaves the tree closed, so these two open items can only be the work of selecting
    // A2a.
    EXPECT_EQ(TVIS_EXPANDED, State(I("A"), TVIS_EXPANDED));
    EXPECT_EQ(TVIS_EXPANDED, State(I("A2"), TVIS_EXPANDED));
}

// Presses one key from a known item in the fully opened tree and checks where the caret lands. The
// window is low enough for paging to matter, and the parent must also be told of the key itself.
TEST_F(TreeTablesTest, KeysMoveTheSelection) {
    struct Row {
        const char* from;
        UINT vk;
        const char* to;
        const char* collapsed; // an item collapsed by the key, or ""
    };
    // A page key moves by two rows, one less than the three on show, and stops at the ends.
    // Counted from 0, A at 0 goes to A2 at 2 and C at 6 goes up to B at 4, while B1 at 5 stops at
    // C. Left first closes an open item and keeps the caret there; on a closed or childless one it
    // goes to the parent, if there is one.
    const Row rows[] = {
        {"A", VK_DOWN, "A1", ""},    {"A1", VK_UP, "A", ""},    {"A", VK_UP, "A", ""},
        {"A2a", VK_DOWN, "B", ""},   {"B", VK_UP, "A2a", ""},   {"C", VK_DOWN, "C", ""},
        {"A1", VK_END, "C", ""},     {"C", VK_HOME, "A", ""},   {"A2a", VK_LEFT, "A2", ""},
        {"A2", VK_LEFT, "A2", "A2"}, {"A", VK_RIGHT, "A1", ""}, {"A2a", VK_BACK, "A2", ""},
        {"A", VK_NEXT, "A2", ""},    {"C", VK_PRIOR, "B", ""},  {"B1", VK_NEXT, "C", ""},
        {"A1", VK_PRIOR, "A", ""},   {"C", VK_LEFT, "C", ""},   {"B1", VK_RIGHT, "B1", ""},
    };
    for (const Row& row : rows) {
        // Three rows a page.
        Build(kPlain, RECT{10, 10, 210, 60});
        // Done before the selection, so that selecting a nested item does not have to open its
        // ancestors.
        ExpandAllQuietly();
        Select(I(row.from));
        Notes();
        Key(row.vk);
        std::string label = std::string(row.from) + " key " + std::to_string(row.vk);
        EXPECT_EQ(row.to, NameOf(Caret())) << label;
        // An empty string means the key is not expected to close anything.
        if (*row.collapsed != 0)
            EXPECT_EQ(0u, State(I(row.collapsed), TVIS_EXPANDED)) << label;
        auto notes = Notes({"KEYDOWN"});
        ASSERT_FALSE(notes.empty()) << label;
        EXPECT_EQ("KEYDOWN " + std::to_string(row.vk), notes.front()) << label;
    }
}

// With Control held, each Down moves the view by one row: the first visible item goes from A to A1
// and then A2, while the caret stays on A.
TEST_F(TreeTablesTest, ControlArrowsScrollWithoutMovingTheSelection) {
    Build(kPlain, RECT{10, 10, 210, 60});
    ExpandAllQuietly();
    Select(I("A"));
    m_backend.Key(VK_CONTROL, true);
    Key(VK_DOWN);
    Key(VK_DOWN);
    // Lets go of Control again, so the backend does not keep it down for later keys.
    m_backend.Key(VK_CONTROL, false);
    Pump();
    EXPECT_EQ("A", NameOf(Caret()));
    EXPECT_EQ("A2", NameOf(Next(TVGN_FIRSTVISIBLE)));
}

// Types each text from a caret on apple. One letter searches from the item after the caret, so "a"
// gives apricot. Repeating it steps on: "aa" reaches avocado and "aaa" wraps round to apple. A
// differing second letter makes a prefix, and the current item may still match it: "ap" stays on
// apricot. With no match, as for "x", the caret does not move.
TEST_F(TreeTablesTest, TypeAheadFindsTheTypedPrefix) {
    struct Row {
        const char* typed;
        const char* to;
    };
    const Row rows[] = {
        {"b", "banana"},   {"bl", "blueberry"}, {"a", "apricot"}, {"aa", "avocado"},
        {"ap", "apricot"}, {"av", "avocado"},   {"c", "cherry"},  {"x", "apple"},
        {"B", "banana"},   {"CH", "cherry"},    {"aaa", "apple"},
    };
    for (const Row& row : rows) {
        if (m_tree != nullptr)
            DestroyWindow(m_tree);
        m_items.clear();
        m_names.clear();
        MakeTree(kPlain);
        for (const char* n : {"apple", "apricot", "banana", "blueberry", "cherry", "avocado"})
            Add(n);
        Select(I("apple"));
        // The clock moves before the first letter and not between letters, so the letters of one
        // row count as one search.
        m_backend.AdvanceClock(2000);
        for (const char* c = row.typed; *c != 0; ++c) {
            char16_t ch = static_cast<char16_t>(*c);
            // The virtual key of a letter is its capital: 'b' is 98, less 32 is 66, the code of
            // 'B'. The typed text keeps its own case, which lets the "B" and "CH" rows show that
            // case is ignored.
            char16_t up = (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - 32) : ch;
            Key(up, std::u16string(1, ch));
        }
        EXPECT_EQ(row.to, NameOf(Caret())) << row.typed;
    }
}

TEST_F(TreeTablesTest, TypeAheadStartsAgainAfterAPauseAndObeysKeyDown) {
    MakeTree(kPlain);
    for (const char* n : {"apple", "banana", "blueberry", "lime"})
        Add(n);
    Select(I("apple"));
    Key('B', u"b");
    // Long enough to end the search begun with "b". Without the pause the letters would join to
    // "bl" and find blueberry.
    m_backend.AdvanceClock(1500);
    Key('L', u"l");
    EXPECT_EQ("lime", NameOf(Caret())); // "l" alone, not "bl"
    char16_t buffer[16] = {};
    // The answer is the length of the current search text, and the buffer confirms that the "b" is
    // gone.
    EXPECT_EQ(1, SendMessageW(m_tree, TVM_GETISEARCHSTRINGW, 0, reinterpret_cast<LPARAM>(buffer)));
    EXPECT_EQ(std::u16string(u"l"), buffer);
    m_backend.AdvanceClock(1500);
    // A parent that answers TRUE to the key notification keeps the letter from the search.
    // Otherwise "a" would have moved the caret to apple.
    m_answers[TVN_KEYDOWN] = [](NMHDR*) -> LRESULT { return TRUE; };
    Key('A', u"a");
    EXPECT_EQ("lime", NameOf(Caret()));
}

// Lays out two rows with known column widths and probes the middle of each column, then the space
// round the items. Only A1 has a state image, so the same x falls in different columns on the two
// rows.
TEST_F(TreeTablesTest, HitTestGivesEveryResult) {
    MakeTree(kPlain);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 2, 0);
    ImageList_SetImageCount(images, 2);
    HIMAGELIST states = ImageList_Create(16, 16, ILC_COLOR32, 2, 0);
    ImageList_SetImageCount(states, 2);
    SendMessageW(m_tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    SendMessageW(m_tree, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(states));
    Add("A");
    Add("A1", I("A"));
    TVITEMW item{};
    item.mask = TVIF_STATE | TVIF_HANDLE;
    item.hItem = I("A1");
    // State image 1 gives A1 a state column. A keeps index 0, which means no state image and no
    // column for it.
    item.state = INDEXTOSTATEIMAGEMASK(1);
    item.stateMask = TVIS_STATEIMAGEMASK;
    SendMessageW(m_tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    Expand(I("A"));
    int h = static_cast<int>(SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    // The fixed x values in the table depend on this indent, so a different one ends the test
    // here.
    ASSERT_EQ(19, SendMessageW(m_tree, TVM_GETINDENT, 0, 0));
    // The middles of the first and second row; for a height of 16 they are 8 and 24.
    int a = h / 2, a1 = h + h / 2;
    RECT la = ItemRect(I("A"), true), la1 = ItemRect(I("A1"), true);
    EXPECT_EQ(19 + 16 + 3, la.left);
    // A1 is one level deeper: two indents make 38, the state image takes it to 54, the icon to 70,
    // and a gap of 3 puts the label at 73. Hence 45 is the state icon and 60 the icon.
    EXPECT_EQ(2 * 19 + 16 + 16 + 3, la1.left);
    struct Row {
        int x, y;
        UINT flags;
        const char* item;
    };
    // At 3 * h the point is inside the window but below the two rows, so it is nowhere. Points
    // outside name the side, and a corner combines two flags.
    const Row rows[] = {
        {9, a, TVHT_ONITEMBUTTON, "A"},
        {25, a, TVHT_ONITEMICON, "A"},
        {la.left + 2, a, TVHT_ONITEMLABEL, "A"},
        {la.right + 5, a, TVHT_ONITEMRIGHT, "A"},
        {9, a1, TVHT_ONITEMINDENT, "A1"},
        {25, a1, TVHT_ONITEMINDENT, "A1"},
        {45, a1, TVHT_ONITEMSTATEICON, "A1"},
        {60, a1, TVHT_ONITEMICON, "A1"},
        {la1.left + 1, a1, TVHT_ONITEMLABEL, "A1"},
        {10, 3 * h, TVHT_NOWHERE, "-"},
        {-5, 10, TVHT_TOLEFT, "-"},
        {500, 10, TVHT_TORIGHT, "-"},
        {10, -3, TVHT_ABOVE, "-"},
        {10, 500, TVHT_BELOW, "-"},
        {-5, -5, TVHT_ABOVE | TVHT_TOLEFT, "-"},
        {500, 500, TVHT_BELOW | TVHT_TORIGHT, "-"},
    };
    for (const Row& row : rows) {
        TVHITTESTINFO ht{};
        ht.pt = POINT{row.x, row.y};
        auto got =
            reinterpret_cast<HTREEITEM>(SendMessageW(m_tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)));
        std::string label = std::to_string(row.x) + "," + std::to_string(row.y);
        EXPECT_EQ(row.flags, ht.flags) << label;
        EXPECT_EQ(row.item, NameOf(ht.hItem)) << label;
        // The message's result and the field it fills in must name the same item.
        EXPECT_EQ(got, ht.hItem) << label;
    }
    // Scrolled to the right, the columns move with the picture.
    SendMessageW(m_tree, TVM_SETIMAGELIST, TVSIL_STATE, 0);
    ImageList_Destroy(images);
    ImageList_Destroy(states);
}

TEST_F(TreeTablesTest, FullRowSelectMakesTheWholeRowTheItem) {
    Build(kPlain | TVS_FULLROWSELECT);
    RECT r = ItemRect(I("B"), true);
    // The same kind of click beside the label selects nothing in a plain tree; the full-row style
    // makes it select B.
    ClickAt(r.right + 30, (r.top + r.bottom) / 2);
    EXPECT_EQ("B", NameOf(Caret()));
}

// Asks for relatives, visible neighbours and marked items in a tree where A alone is open, so the
// shown rows are A, A1, A2, B, C. The later steps open more and check that the answers follow.
TEST_F(TreeTablesTest, GetNextItemAnswersEveryCode) {
    Build(kPlain, RECT{10, 10, 210, 60});
    Expand(I("A"));
    Select(I("A2"));
    // The drop highlight is kept apart from the caret, which stays on A2; the table asks for both.
    SendMessageW(m_tree, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(I("B")));
    struct Row {
        UINT code;
        const char* from;
        const char* to;
    };
    // An empty from passes no item, and "-" expects none back. The last visible item is the last
    // one in an open branch, even when it lies below the window: C is the fifth row while three
    // fit.
    const Row rows[] = {
        {TVGN_ROOT, "", "A"},
        {TVGN_NEXT, "A", "B"},
        {TVGN_NEXT, "C", "-"},
        {TVGN_PREVIOUS, "B", "A"},
        {TVGN_PREVIOUS, "A1", "-"},
        {TVGN_PARENT, "A2a", "A2"},
        {TVGN_PARENT, "A", "-"},
        {TVGN_CHILD, "A", "A1"},
        {TVGN_CHILD, "", "A"},
        {TVGN_CHILD, "C", "-"},
        {TVGN_FIRSTVISIBLE, "", "A"},
        {TVGN_NEXTVISIBLE, "A2", "B"}, // A2 is collapsed
        {TVGN_NEXTVISIBLE, "A1", "A2"},
        {TVGN_NEXTVISIBLE, "A2a", "-"}, // not shown
        {TVGN_PREVIOUSVISIBLE, "B", "A2"},
        {TVGN_PREVIOUSVISIBLE, "A", "-"},
        {TVGN_DROPHILITE, "", "B"},
        {TVGN_CARET, "", "A2"},
        {TVGN_LASTVISIBLE, "", "C"},
        {TVGN_NEXTSELECTED, "", "A2"},
        {TVGN_NEXTSELECTED, "A2", "-"},
    };
    for (const Row& row : rows) {
        HTREEITEM from = *row.from == 0 ? nullptr : I(row.from);
        EXPECT_EQ(row.to, NameOf(Next(row.code, from))) << row.code << " " << row.from;
    }
    // The last visible item follows the expansions.
    Expand(I("B"));
    EXPECT_EQ("C", NameOf(Next(TVGN_LASTVISIBLE)));
    Expand(I("A2"));
    SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(I("C")));
    // With C gone and B open, its child B1 ends the list.
    EXPECT_EQ("B1", NameOf(Next(TVGN_LASTVISIBLE)));
    // A page is three rows; the first visible item scrolls with the selection.
    Select(I("B1"));
    // The rows are now A, A1, A2, A2a, B, B1. Bringing B1 into view as the bottom row of three
    // leaves A2a at the top.
    EXPECT_EQ("A2a", NameOf(Next(TVGN_FIRSTVISIBLE)));
    EXPECT_EQ(3, SendMessageW(m_tree, TVM_GETVISIBLECOUNT, 0, 0));
}

} // namespace
} // namespace NER::gui::test
