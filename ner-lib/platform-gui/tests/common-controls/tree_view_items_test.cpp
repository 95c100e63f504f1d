// The tree view's items: get and set with the text and image callbacks, deleting with its
// notifications, sorting, item rectangles, indent and height, and the shown-row counts kept
// through expanding, collapsing, inserting and deleting.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform-gui/tests/common-controls/tree_view_fixture.h"

namespace NER::gui::test {
namespace {

// TVS_LINESATROOT gives the root level an indent column too. The label positions in
// ItemRectsIndentAndHeight count on it: an item one level down starts at two indents.
constexpr DWORD kPlain = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;

// These tests change the tree by messages and read it back by more than one route: fields with
// TVM_GETITEM, order with TVM_GETNEXTITEM, rows with item rectangles and the scroll range. Because
// the routes must agree, a count or text that has gone stale inside the tree shows up as a
// mismatch.
class TreeItemsTest : public TreeViewTest {
protected:
    // Holds 63 characters and the terminator; a longer text would come back cut. With a callback
    // text each call may ask the parent.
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
    // Follows the sibling links and so lists hidden children too, one level deep. TVI_ROOT gives
    // the top-level items.
    std::vector<std::string> Children(HTREEITEM parent) {
        std::vector<std::string> names;
        for (HTREEITEM c = Next(TVGN_CHILD, parent); c != nullptr; c = Next(TVGN_NEXT, c))
            names.push_back(NameOf(c));
        return names;
    }
};

TEST_F(TreeItemsTest, InsertPlacesItemsWhereAsked) {
    MakeTree(kPlain);
    Add("m");
    Add("z");
    Add("a", TVI_ROOT, TVI_FIRST);
    // A plain item handle as the insert position means right after that sibling, so n lands
    // between m and z.
    Add("n", TVI_ROOT, I("m"));
    Add("b", TVI_ROOT, TVI_SORT); // after a, before m
    EXPECT_EQ((std::vector<std::string>{"a", "b", "m", "n", "z"}), Children(TVI_ROOT));
    Add("child", I("m"));
    EXPECT_EQ((std::vector<std::string>{"child"}), Children(I("m")));
    EXPECT_EQ(6, SendMessageW(m_tree, TVM_GETCOUNT, 0, 0));
    // A stale handle is refused.
    HTREEITEM gone = I("z");
    SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(gone));
    // "?" shows that TVM_GETITEM refused the handle of the deleted item.
    EXPECT_EQ("?", NameOf(gone));
    Add("y"); // takes z's slot
    // The new item may occupy the same storage, so a handle must tell more than the place;
    // otherwise the old one would now read "y".
    EXPECT_EQ("?", NameOf(gone));
    TVINSERTSTRUCTW tvis{};
    // A dead parent must make the insert fail with 0 and not put the item somewhere else.
    tvis.hParent = gone;
    tvis.hInsertAfter = TVI_LAST;
    EXPECT_EQ(0, SendMessageW(m_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
}

// Texts live in one pool the tree closes up now and then; renames and deletes must leave
// every other item's text whole.
TEST_F(TreeItemsTest, TextsStayWholeThroughRenamesAndDeletes) {
    MakeTree(kPlain);
    std::vector<HTREEITEM> items;
    std::vector<std::u16string> expected;
    for (int i = 0; i < 60; ++i) {
        items.push_back(Add("item " + std::to_string(i)));
        std::string t = "item " + std::to_string(i);
        expected.emplace_back(t.begin(), t.end());
    }
    for (int round = 0; round < 40; ++round) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i] == nullptr)
                continue;
            // The text is longer than the first "item N" and grows by one character when round
            // goes from 9 to 10, so the renames need new room again and again.
            std::string t =
                "renamed " + std::to_string(round) + " of item " + std::to_string(i) + " with room";
            std::u16string text(t.begin(), t.end());
            TVITEMW item{};
            item.mask = TVIF_TEXT | TVIF_HANDLE;
            item.hItem = items[i];
            item.pszText = text.data();
            ASSERT_TRUE(SendMessageW(m_tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
            // Recorded for the comparison at the end of the round, where each surviving item must
            // still have its own text.
            expected[i] = text;
        }
        size_t gone = static_cast<size_t>(round) % items.size();
        // Happens in rounds 3, 10, 17, 24, 31 and 38, each time to the item with the round's
        // number. The null left in items makes later renames and checks pass over it.
        if (round % 7 == 3 && items[gone] != nullptr) {
            SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(items[gone]));
            items[gone] = nullptr;
        }
        // Every surviving text is compared in every round, so damage is reported in the round that
        // did it.
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] != nullptr)
                ASSERT_EQ(expected[i], TextOf(items[i])) << round << " " << i;
    }
}

// A branch of thousands of texts goes at once; the pool closes up after it, and an emptied tree
// starts its pool again, without losing a text of the items that stay or come.
TEST_F(TreeItemsTest, TextsStayWholeThroughTheDeleteOfBigBranches) {
    MakeTree(kPlain);
    auto text = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    // Repeats the cycle, so the second and third rounds start on a tree that has already been
    // filled and emptied.
    for (int round = 0; round < 3; ++round) {
        const std::string r = std::to_string(round);
        HTREEITEM big = Add("big " + r);
        for (int i = 0; i < 3000; ++i)
            Add("a long name of the child number " + std::to_string(i) + " of round " + r, big);
        // Added after the big branch, so these texts were stored behind thousands that are about
        // to go.
        HTREEITEM keep = Add("keep " + r);
        std::vector<HTREEITEM> kept;
        for (int i = 0; i < 20; ++i)
            kept.push_back(Add("kept " + std::to_string(i) + " of " + r, keep));
        SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(big));
        // The "keep" item and its 20 children; the delete took the whole big branch with it.
        ASSERT_EQ(21, SendMessageW(m_tree, TVM_GETCOUNT, 0, 0));
        EXPECT_EQ(text("keep " + r), TextOf(keep));
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(text("kept " + std::to_string(i) + " of " + r), TextOf(kept[static_cast<size_t>(i)]))
                << round << " " << i;
        // TVI_ROOT as the item deletes everything in the tree.
        SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        ASSERT_EQ(0, SendMessageW(m_tree, TVM_GETCOUNT, 0, 0));
        HTREEITEM fresh = Add("fresh " + r);
        EXPECT_EQ(text("fresh " + r), TextOf(fresh));
        // Empties the tree again, so the count of 21 holds in the next round too.
        SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(fresh));
    }
}

TEST_F(TreeItemsTest, GetAndSetItemFields) {
    MakeTree(kPlain);
    HTREEITEM a = Add("a");
    TVITEMEXW set{};
    set.mask =
        TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_PARAM | TVIF_CHILDREN;
    set.hItem = a;
    std::u16string text = u"Renamed";
    set.pszText = text.data();
    set.iImage = 3;
    set.iSelectedImage = 4;
    // The state image index sits in bits 12 to 15: index 2 is 0x2000, and with TVIS_BOLD (0x10)
    // the state becomes 0x2010.
    set.state = TVIS_BOLD | INDEXTOSTATEIMAGEMASK(2);
    // Only the bits named in the mask are changed by the set.
    set.stateMask = TVIS_BOLD | TVIS_STATEIMAGEMASK;
    // Must stay the index of "a" in m_names, which is 0 for the first item, or the ITEMEXPANDING
    // lines below would carry the wrong name.
    set.lParam = 0;
    set.cChildren = 1;
    ASSERT_TRUE(SendMessageW(m_tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&set)));
    char16_t buffer[4] = {};
    TVITEMEXW get{};
    get.mask = set.mask;
    get.hItem = a;
    get.pszText = buffer;
    get.cchTextMax = 4; // cut to fit, terminated
    // Asks for the whole state word, so the equality below also shows that no other bit came on.
    get.stateMask = 0xFFFF;
    ASSERT_TRUE(SendMessageW(m_tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));
    // Four characters of room hold three of the text and the terminator.
    EXPECT_EQ(std::u16string(u"Ren"), buffer);
    EXPECT_EQ(3, get.iImage);
    EXPECT_EQ(4, get.iSelectedImage);
    EXPECT_EQ(TVIS_BOLD | INDEXTOSTATEIMAGEMASK(2), get.state);
    EXPECT_EQ(1, get.cChildren);
    // cChildren 1 shows a button and lets the item expand with no children yet.
    EXPECT_TRUE(Expand(a));
    EXPECT_EQ((std::vector<std::string>{"ITEMEXPANDING expand a", "ITEMEXPANDED expand a"}),
              Notes({"ITEMEXP"}));
    // An item without children and no cChildren does not expand.
    HTREEITEM b = Add("b");
    EXPECT_FALSE(Expand(b));
    EXPECT_TRUE(Notes({"ITEMEXP"}).empty());
    get.hItem = b;
    EXPECT_TRUE(SendMessageW(m_tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));
    EXPECT_EQ(0, get.cChildren);
    // Without an item the message must fail and not fall back to some default one.
    get.hItem = nullptr;
    EXPECT_FALSE(SendMessageW(m_tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));
}

TEST_F(TreeItemsTest, CallbacksAskTheParent) {
    MakeTree(kPlain);
    int asked = 0;
    // Captures asked by reference, so the test can reset the count between readings; TearDown
    // clears the answer before a later notification could use it.
    m_answers[TVN_GETDISPINFOW] = [&](NMHDR* hdr) -> LRESULT {
        auto* di = reinterpret_cast<NMTVDISPINFOW*>(hdr);
        ++asked;
        if (di->item.mask & TVIF_TEXT) {
            // Makes the text from the item's lParam: u'0' + 1 gives "cb1" and u'0' + 2 gives
            // "cb2", so a mixed-up item would show.
            std::u16string t = u"cb" + std::u16string(1, static_cast<char16_t>(u'0' + di->item.lParam));
            // Writes into the buffer the tree provided; the copy has no terminator, so the next
            // line adds one.
            std::copy(t.begin(), t.end(), di->item.pszText);
            di->item.pszText[t.size()] = 0;
        }
        if (di->item.mask & TVIF_IMAGE)
            di->item.iImage = 5;
        if (di->item.mask & TVIF_SELECTEDIMAGE)
            di->item.iSelectedImage = 6;
        if (di->item.mask & TVIF_CHILDREN)
            di->item.cChildren = 1;
        // Only the second item's answers are kept, which leaves the first as the contrast for the
        // counts below.
        if (di->item.lParam == 2)
            di->item.mask |= TVIF_DI_SETITEM; // keep the answer
        return 0;
    };
    // Filled in by hand because Add always passes a real text, while these items need the callback
    // values.
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = TVI_ROOT;
    tvis.hInsertAfter = TVI_LAST;
    tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
    tvis.item.pszText = LPSTR_TEXTCALLBACKW;
    tvis.item.iImage = I_IMAGECALLBACK;
    tvis.item.iSelectedImage = I_IMAGECALLBACK;
    tvis.item.cChildren = I_CHILDRENCALLBACK;
    tvis.item.lParam = 1;
    auto one = reinterpret_cast<HTREEITEM>(
        SendMessageW(m_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
    tvis.item.lParam = 2;
    auto two = reinterpret_cast<HTREEITEM>(
        SendMessageW(m_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
    // Add was not used, so the names are supplied to fit the lParams 1 and 2. Index 0 only fills
    // the gap; without entries 1 and 2, naming these items in a notification would throw.
    m_names = {"zero", "one", "two"};
    EXPECT_EQ(std::u16string(u"cb1"), TextOf(one));
    TVITEMW get{};
    get.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_HANDLE;
    get.hItem = one;
    SendMessageW(m_tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get));
    EXPECT_EQ(5, get.iImage);
    EXPECT_EQ(6, get.iSelectedImage);
    EXPECT_EQ(1, get.cChildren);
    // Each reading asks again, unless the parent said to keep the answer.
    asked = 0;
    TextOf(one);
    TextOf(one);
    EXPECT_EQ(2, asked);
    // Makes sure the kept answer has been fetched once, so the count after the reset shows whether
    // the tree asks again.
    TextOf(two);
    asked = 0;
    EXPECT_EQ(std::u16string(u"cb2"), TextOf(two));
    EXPECT_EQ(0, asked);
    // Painting asks for what it shows.
    asked = 0;
    InvalidateRect(m_tree, nullptr, TRUE);
    // Paints at once, so the count can be checked without a Pump.
    UpdateWindow(m_tree);
    // Item one still has callback values, so drawing it has to ask.
    EXPECT_LT(0, asked);
}

TEST_F(TreeItemsTest, DeleteTellsTheParentChildrenFirst) {
    MakeTree(kPlain);
    Add("a");
    Add("a1", I("a"));
    Add("a1x", I("a1"));
    Add("a2", I("a"));
    Add("b");
    Notes();
    EXPECT_TRUE(SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(I("a"))));
    // Depth first, children in order and each before its parent: a1x goes before a1, then a2, and
    // a itself last. The parent can thus free a child's data while the data of the item above it
    // still exists.
    EXPECT_EQ((std::vector<std::string>{"DELETEITEM a1x", "DELETEITEM a1", "DELETEITEM a2", "DELETEITEM a"}),
              Notes({"DELETEITEM"}));
    EXPECT_EQ(1, SendMessageW(m_tree, TVM_GETCOUNT, 0, 0));
    Add("c");
    SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    EXPECT_EQ((std::vector<std::string>{"DELETEITEM b", "DELETEITEM c"}), Notes({"DELETEITEM"}));
    EXPECT_EQ(0, SendMessageW(m_tree, TVM_GETCOUNT, 0, 0));
    EXPECT_EQ(nullptr, Next(TVGN_ROOT));
    // The window going tells the parent of every item.
    Add("d");
    // Drops what came before, so the single expected line can only come from destroying the
    // window.
    Notes();
    DestroyWindow(m_tree);
    // The handle is dead from here on, and the null keeps it from being used again.
    m_tree = nullptr;
    EXPECT_EQ((std::vector<std::string>{"DELETEITEM d"}), Notes({"DELETEITEM"}));
}

// A positive result puts the first item after the second. With sign 1, params 0 and 2 give 2, so
// the item with 2 comes first. The sign arrives through TVSORTCB's lParam.
int CALLBACK_ByParamDescending(LPARAM a, LPARAM b, LPARAM sign) {
    return static_cast<int>(sign * (b - a));
}

TEST_F(TreeItemsTest, SortByTextAndByCallback) {
    MakeTree(kPlain);
    // Add numbers them in this order: pear gets 0, Apple 1 and fig 2, which the callback sort uses
    // later.
    for (const char* n : {"pear", "Apple", "fig"})
        Add(n);
    Add("z", I("fig"));
    Add("b", I("fig"));
    // No item in lParam sorts the top level; FALSE in wParam leaves the children as they are.
    SendMessageW(m_tree, TVM_SORTCHILDREN, FALSE, 0);
    EXPECT_EQ((std::vector<std::string>{"Apple", "fig", "pear"}), Children(TVI_ROOT));
    EXPECT_EQ((std::vector<std::string>{"z", "b"}), Children(I("fig"))); // not recursive
    // TRUE goes down into the children as well, so z and b change places this time.
    SendMessageW(m_tree, TVM_SORTCHILDREN, TRUE, 0);
    EXPECT_EQ((std::vector<std::string>{"b", "z"}), Children(I("fig")));
    // The last member is handed to the comparison as its third argument.
    TVSORTCB sort{TVI_ROOT, &CALLBACK_ByParamDescending, 1};
    SendMessageW(m_tree, TVM_SORTCHILDRENCB, FALSE, reinterpret_cast<LPARAM>(&sort));
    EXPECT_EQ((std::vector<std::string>{"fig", "Apple", "pear"}), Children(TVI_ROOT)); // params 2, 1, 0
}

TEST_F(TreeItemsTest, ItemRectsIndentAndHeight) {
    MakeTree(kPlain, RECT{10, 10, 210, 100});
    Add("a");
    Add("a1", I("a"));
    int h = static_cast<int>(SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    EXPECT_EQ(16, h);
    bool ok = false;
    ItemRect(I("a1"), false, &ok);
    EXPECT_FALSE(ok); // a is collapsed
    Expand(I("a"));
    RECT row = ItemRect(I("a1"), false, &ok);
    EXPECT_TRUE(ok);
    // A full row runs over the whole client width whatever the item's depth: 0 to 200 for a window
    // from 10 to 210.
    EXPECT_EQ(0, row.left);
    EXPECT_EQ(h, row.top);
    EXPECT_EQ(200, row.right);
    EXPECT_EQ(2 * h, row.bottom);
    RECT label = ItemRect(I("a1"), true);
    // The default indent is 19 pixels. One column belongs to the root level and one to the child
    // level, so the label starts at 38.
    EXPECT_EQ(2 * 19, label.left);
    SendMessageW(m_tree, TVM_SETINDENT, 30, 0);
    EXPECT_EQ(30, SendMessageW(m_tree, TVM_GETINDENT, 0, 0));
    EXPECT_EQ(60, ItemRect(I("a1"), true).left);
    // Heights: even unless TVS_NONEVENHEIGHT, -1 back to the font's.
    EXPECT_EQ(h, SendMessageW(m_tree, TVM_SETITEMHEIGHT, 25, 0));
    EXPECT_EQ(24, SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    // a1 is the second row, so its top equals one row height, and the new height has reached the
    // layout.
    EXPECT_EQ(24, ItemRect(I("a1"), false).top);
    SendMessageW(m_tree, TVM_SETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(h, SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    SetWindowLongW(m_tree, GWL_STYLE, GetWindowLongW(m_tree, GWL_STYLE) | TVS_NONEVENHEIGHT);
    SendMessageW(m_tree, TVM_SETITEMHEIGHT, 25, 0);
    // With TVS_NONEVENHEIGHT set the same request is taken as it is.
    EXPECT_EQ(25, SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    // An image list taller than the text sets the height.
    SendMessageW(m_tree, TVM_SETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    HIMAGELIST images = ImageList_Create(32, 32, ILC_COLOR32, 1, 0);
    SendMessageW(m_tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    // The 32-pixel images outgrow the 16-pixel text height, once the height is back to automatic.
    EXPECT_EQ(32, SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(images), SendMessageW(m_tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
    EXPECT_EQ(0, SendMessageW(m_tree, TVM_GETIMAGELIST, TVSIL_STATE, 0));
    // Detached before the list is destroyed, so the tree does not hold a dead handle; the test
    // made the list and destroys it.
    SendMessageW(m_tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
    ImageList_Destroy(images);
}

TEST_F(TreeItemsTest, EnsureVisibleScrollsAndExpands) {
    // 48 pixels at 16 a row.
    MakeTree(kPlain, RECT{10, 10, 210, 58}); // three rows
    std::vector<HTREEITEM> items;
    for (int i = 0; i < 10; ++i)
        items.push_back(Add("r" + std::to_string(i)));
    Add("deep", items[8]);
    EXPECT_EQ("r0", NameOf(Next(TVGN_FIRSTVISIBLE)));
    EXPECT_TRUE(SendMessageW(m_tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(items[5])));
    // Scrolls just far enough: r5 becomes the last of the three rows, so r3 is at the top.
    EXPECT_EQ("r3", NameOf(Next(TVGN_FIRSTVISIBLE)));
    // Expanding to show it answers 0.
    EXPECT_FALSE(SendMessageW(m_tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(I("deep"))));
    EXPECT_EQ(TVIS_EXPANDED, State(items[8], TVIS_EXPANDED));
    // "deep" is row 9 once r8 is open. With it at the bottom the page shows r7, r8 and deep.
    EXPECT_EQ("r7", NameOf(Next(TVGN_FIRSTVISIBLE)));
    // Never past the last row.
    Select(items[0], TVGN_FIRSTVISIBLE);
    EXPECT_EQ("r0", NameOf(Next(TVGN_FIRSTVISIBLE)));
    Select(items[9], TVGN_FIRSTVISIBLE);
    // Open, the tree has 11 rows, so the last page starts at row 8: r8, deep, r9. Asking for r9 at
    // the top stops there.
    EXPECT_EQ("r8", NameOf(Next(TVGN_FIRSTVISIBLE)));
    // Collapsing shortens the tree; the first row moves up to keep the page full.
    Expand(items[8], TVE_COLLAPSE);
    // Ten rows are left, so the last page now starts at row 7, and r8 can no longer be first.
    EXPECT_EQ("r7", NameOf(Next(TVGN_FIRSTVISIBLE)));
    // The wheel scrolls three rows a notch.
    Select(items[0], TVGN_FIRSTVISIBLE);
    SetFocus(m_tree);
    POINT p = Screen(20, 20);
    // The pointer and the focus are both on the tree before the wheel turns; a negative delta
    // scrolls down.
    m_backend.MouseMove(p.x, p.y);
    m_backend.Wheel(-WHEEL_DELTA);
    Pump();
    EXPECT_EQ("r3", NameOf(Next(TVGN_FIRSTVISIBLE)));
}

TEST_F(TreeItemsTest, ScrollBarsFollowTheRowsAndScrollingMovesThePixels) {
    MakeTree(kPlain, RECT{10, 10, 210, 58}); // three rows
    std::vector<HTREEITEM> items;
    for (int i = 0; i < 20; ++i)
        items.push_back(Add("r" + std::to_string(i)));
    Add("inner", items[0]);
    Pump();
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(m_tree, SB_VERT, &si));
    EXPECT_EQ(0, si.nMin);
    // The range is inclusive, so 20 rows end at 19, and the hidden "inner" is not counted.
    EXPECT_EQ(19, si.nMax);
    EXPECT_EQ(3u, si.nPage);
    EXPECT_EQ(0, si.nPos);
    EXPECT_TRUE(GetWindowLongW(m_tree, GWL_STYLE) & WS_VSCROLL);
    // "inner" becomes row 1 and every root item after r0 moves down one row, which the names in
    // the table allow for.
    Expand(items[0]);
    Pump();
    GetScrollInfo(m_tree, SB_VERT, &si);
    EXPECT_EQ(20, si.nMax);
    struct Row {
        WORD code;
        int pos; // for the thumb
        const char* first;
    };
    // Each row starts where the one before left the tree. Rows count r0 as 0, inner as 1 and r1 as
    // 2, so a page down from r1 adds 3 and reaches row 5, r4. The second SB_LINEUP at r0 must stay
    // there, and the bottom is 21 - 3 = row 18, r17.
    const Row rows[] = {
        {SB_LINEDOWN, 0, "inner"},    {SB_LINEDOWN, 0, "r1"},  {SB_PAGEDOWN, 0, "r4"},
        {SB_LINEUP, 0, "r3"},         {SB_PAGEUP, 0, "inner"}, {SB_LINEUP, 0, "r0"},
        {SB_LINEUP, 0, "r0"},         {SB_BOTTOM, 0, "r17"},   {SB_TOP, 0, "r0"},
        {SB_THUMBPOSITION, 10, "r9"},
    };
    for (const Row& row : rows) {
        SendMessageW(m_tree, WM_VSCROLL, MAKEWPARAM(row.code, static_cast<WORD>(row.pos)), 0);
        EXPECT_EQ(row.first, NameOf(Next(TVGN_FIRSTVISIBLE))) << row.code;
        GetScrollInfo(m_tree, SB_VERT, &si);
        RECT r = ItemRect(Next(TVGN_FIRSTVISIBLE), false);
        // The first visible row must sit exactly at the top edge, so scrolling goes by whole rows.
        EXPECT_EQ(0, r.top) << row.code;
        Pump();
    }
    // One row down repaints only the row coming in.
    SendMessageW(m_tree, WM_VSCROLL, SB_TOP, 0);
    // Paints everything outstanding, so the update rectangle read below comes from the one-row
    // scroll alone.
    Pump();
    SendMessageW(m_tree, WM_VSCROLL, SB_LINEDOWN, 0);
    RECT update{};
    ASSERT_TRUE(GetUpdateRect(m_tree, &update, FALSE));
    int h = static_cast<int>(SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    // Of the three rows, two are moved as pixels and only the third, from 32 to 48, is left to
    // paint.
    EXPECT_EQ(2 * h, update.top);
    EXPECT_EQ(3 * h, update.bottom);
    Pump();
    GetScrollInfo(m_tree, SB_VERT, &si);
    EXPECT_EQ(1, si.nPos);
    // Nothing left to scroll hides the bar; TVS_NOSCROLL never shows one.
    for (int i = 19; i >= 1; --i)
        SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(items[static_cast<size_t>(i)]));
    Pump();
    EXPECT_FALSE(GetWindowLongW(m_tree, GWL_STYLE) & WS_VSCROLL);
    DestroyWindow(m_tree);
    MakeTree(kPlain | TVS_NOSCROLL, RECT{10, 10, 210, 58});
    for (int i = 0; i < 20; ++i)
        Add("s" + std::to_string(i));
    Pump();
    EXPECT_FALSE(GetWindowLongW(m_tree, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL));
}

TEST_F(TreeItemsTest, HorizontalBarFollowsTheWidestRow) {
    MakeTree(kPlain, RECT{10, 10, 110, 110});
    Add("a label far too wide for this narrow tree");
    Add("short");
    Pump();
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(m_tree, SB_HORZ, &si));
    RECT wide = ItemRect(I("a label far too wide for this narrow tree"), true);
    // The range is counted in pixels and is inclusive, so content reaching up to wide.right ends
    // at one less.
    EXPECT_EQ(wide.right - 1, si.nMax);
    EXPECT_TRUE(GetWindowLongW(m_tree, GWL_STYLE) & WS_HSCROLL);
    SendMessageW(m_tree, WM_HSCROLL, SB_LINERIGHT, 0);
    // One line to the right moves the picture by 5 pixels.
    EXPECT_EQ(wide.left - 5, ItemRect(I("a label far too wide for this narrow tree"), true).left);
    // The hit test moves with the picture.
    TVHITTESTINFO ht{};
    // After the scroll the label starts at wide.left - 5, so this point lies 2 pixels inside it.
    ht.pt = POINT{wide.left - 3, 8}; // left of the label before the scroll, on it after
    SendMessageW(m_tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
    EXPECT_EQ(TVHT_ONITEMLABEL, ht.flags);
    SendMessageW(m_tree, WM_HSCROLL, SB_RIGHT, 0);
    GetScrollInfo(m_tree, SB_HORZ, &si);
    // The largest position that still fills the page: with nMax 299 and nPage 100 it would be 299
    // - 100 + 1 = 200.
    EXPECT_EQ(static_cast<int>(si.nMax - si.nPage + 1), si.nPos);
    DestroyWindow(m_tree);
    MakeTree(kPlain | TVS_NOHSCROLL, RECT{10, 10, 110, 110});
    Add("a label far too wide for this narrow tree");
    Pump();
    EXPECT_FALSE(GetWindowLongW(m_tree, GWL_STYLE) & WS_HSCROLL);
}

// Painting a long expanded tree asks only for the rows on screen.
TEST_F(TreeItemsTest, PaintingAsksOnlyForTheRowsOnScreen) {
    MakeTree(kPlain, RECT{10, 10, 210, 170}); // ten rows
    m_names = {"row"};                        // every item's lParam is 0
    int asked = 0;
    m_answers[TVN_GETDISPINFOW] = [&](NMHDR* hdr) -> LRESULT {
        auto* di = reinterpret_cast<NMTVDISPINFOW*>(hdr);
        ++asked;
        // Four characters, the terminator included.
        if (di->item.mask & TVIF_TEXT)
            std::copy_n(u"row", 4, di->item.pszText);
        return 0;
    };
    TVINSERTSTRUCTW tvis{};
    // One struct serves for all inserts and only hParent changes. TVIF_PARAM is left out of the
    // mask, so the lParams stay 0 and fit the single entry in m_names.
    tvis.hInsertAfter = TVI_LAST;
    tvis.item.mask = TVIF_TEXT;
    tvis.item.pszText = LPSTR_TEXTCALLBACKW;
    std::vector<HTREEITEM> folders;
    // 100 folders of 99 children make 10000 rows once expanded.
    for (int f = 0; f < 100; ++f) {
        tvis.hParent = TVI_ROOT;
        auto folder = reinterpret_cast<HTREEITEM>(
            SendMessageW(m_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
        folders.push_back(folder);
        tvis.hParent = folder;
        for (int i = 0; i < 99; ++i)
            SendMessageW(m_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis));
    }
    for (HTREEITEM f : folders)
        Expand(f);
    // Inserting and expanding must not fetch texts; with 10000 callback items that would cost a
    // notification for each.
    EXPECT_EQ(0, asked); // nothing drawn yet, nothing asked
    Pump();
    EXPECT_GT(asked, 0);
    EXPECT_LE(asked, 3 * 10); // text for the label and its width, a row or two more
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    GetScrollInfo(m_tree, SB_VERT, &si);
    // The full row count is known although almost none of the items has been asked for.
    EXPECT_EQ(9999, si.nMax);
    asked = 0;
    // Jumping to the far end must not ask for the rows passed over either.
    SendMessageW(m_tree, WM_VSCROLL, SB_BOTTOM, 0);
    Pump();
    EXPECT_LE(asked, 3 * 10);
}

// The rows every expand, collapse, insert and delete leaves, checked against a count made
// from scratch: each shown item's rectangle is its row.
TEST_F(TreeItemsTest, ShownRowCountsStayTrueThroughChanges) {
    MakeTree(kPlain, RECT{10, 10, 210, 2000});
    // A fixed seed, so a failing step comes back on the next run of the same build.
    std::mt19937 rng(7);
    std::vector<HTREEITEM> all;
    int h = static_cast<int>(SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    for (int step = 0; step < 400; ++step) {
        int op = static_cast<int>(rng() % 10);
        // Of ten values, 0 to 4 insert, 5 to 7 expand or collapse and 8 and 9 delete. An empty
        // list always inserts, so the other branches never take a remainder by zero.
        if (op < 5 || all.empty()) {
            // The test for an empty list comes first and keeps the remainder from being taken.
            // Otherwise one insert in four goes to the root and the rest go under a random item,
            // hidden or not.
            HTREEITEM parent = all.empty() || rng() % 4 == 0 ? TVI_ROOT : all[rng() % all.size()];
            HTREEITEM after = rng() % 3 == 0 ? TVI_FIRST : TVI_LAST;
            all.push_back(Add("n" + std::to_string(step), parent, after));
        } else if (op < 8) {
            Expand(all[rng() % all.size()], rng() % 2 ? TVE_EXPAND : TVE_COLLAPSE);
        } else {
            HTREEITEM gone = all[rng() % all.size()];
            SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(gone));
            // Deleting an item takes its whole branch, so other handles in the list may be dead
            // too. Each is tried with NameOf, and those answering "?" are dropped.
            std::vector<HTREEITEM> kept;
            for (HTREEITEM x : all)
                if (NameOf(x) != "?")
                    kept.push_back(x);
            all = kept;
        }
        // From scratch: walk the shown items in order.
        Select(Next(TVGN_ROOT), TVGN_FIRSTVISIBLE);
        int row = 0;
        // A std::function, so the lambda can call itself. Its ASSERT lines leave just the current
        // call, not the whole test.
        std::function<void(HTREEITEM)> walk = [&](HTREEITEM first) {
            for (HTREEITEM c = first; c != nullptr; c = Next(TVGN_NEXT, c)) {
                bool ok = false;
                RECT r = ItemRect(c, false, &ok);
                ASSERT_TRUE(ok) << step;
                ASSERT_EQ(row * h, r.top) << "step " << step << " " << NameOf(c);
                ++row;
                // An item may stay marked expanded after its last child is deleted; walk then gets
                // null and counts nothing.
                if (State(c, TVIS_EXPANDED))
                    walk(Next(TVGN_CHILD, c));
                else if (HTREEITEM k = Next(TVGN_CHILD, c)) {
                    // Children of a collapsed item must have no rectangle; checking the first
                    // stands for its siblings.
                    ItemRect(k, false, &ok);
                    ASSERT_FALSE(ok) << step;
                }
            }
        };
        walk(Next(TVGN_ROOT));
        // TVGN_LASTVISIBLE names the last shown item of the tree, so its row must be one less than
        // the rows walked.
        if (row > 0)
            ASSERT_EQ(row - 1, ItemRect(Next(TVGN_LASTVISIBLE), false).top / h) << step;
    }
}

// Long sibling lists keep their rows in an index: after each change of the table, every shown
// item's rectangle is its row and scrolling to each row shows the item a walk finds there.
TEST_F(TreeItemsTest, RowLookupsInLongListsFollowEveryChange) {
    // 100 pixels show six full rows, so nearly all rows have to be reached by scrolling.
    MakeTree(kPlain, RECT{10, 10, 210, 110});
    int h = static_cast<int>(SendMessageW(m_tree, TVM_GETITEMHEIGHT, 0, 0));
    int serial = 0;
    auto fill = [&](HTREEITEM parent, const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i)
            Add(prefix + std::to_string(i), parent);
    };
    // The serial number gives each added item its own name, so no entry in m_items is overwritten.
    auto fresh = [&](HTREEITEM parent, HTREEITEM after = TVI_LAST) {
        return Add("x" + std::to_string(serial++), parent, after);
    };
    // Sets the state bit through TVM_SETITEM and not TVM_EXPAND, a second way to show or hide a
    // branch that must keep the rows right as well.
    auto setExpanded = [&](HTREEITEM h, bool expanded) {
        TVITEMW item{};
        item.mask = TVIF_STATE | TVIF_HANDLE;
        item.hItem = h;
        item.state = expanded ? TVIS_EXPANDED : 0;
        item.stateMask = TVIS_EXPANDED;
        SendMessageW(m_tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    };
    auto drop = [&](HTREEITEM h) { SendMessageW(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(h)); };
    // Long lists at three levels, r above a above b, and with the three items under r20 a short
    // one beside them.
    fill(TVI_ROOT, "r", 60);
    fill(I("r10"), "a", 50);
    fill(I("a5"), "b", 40);
    fill(I("r20"), "c", 3);
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    // The changes build on each other and their order matters: each starts from the tree the one
    // before left, and items such as a20, r30 and a5 must still exist when their row uses them.
    const Change changes[] = {
        {"nothing yet", [] {}},
        {"a folder expanded", [&] { Expand(I("r10")); }},
        {"a folder in it expanded", [&] { Expand(I("a5")); }},
        {"appended to the root", [&] { fresh(TVI_ROOT); }},
        {"appended to a folder", [&] { fresh(I("r10")); }},
        {"inserted first", [&] { fresh(I("r10"), TVI_FIRST); }},
        {"inserted after a middle sibling", [&] { fresh(I("r10"), I("a20")); }},
        {"inserted sorted", [&] { Add("r33z", TVI_ROOT, TVI_SORT); }},
        {"the last of a folder deleted",
         [&] {
             // Finds the last sibling by its links, because it is no longer a49: an earlier change
             // appended x1 to this folder.
             HTREEITEM last = Next(TVGN_CHILD, I("r10"));
             while (Next(TVGN_NEXT, last) != nullptr)
                 last = Next(TVGN_NEXT, last);
             drop(last);
         }},
        {"the first of a folder deleted", [&] { drop(Next(TVGN_CHILD, I("r10"))); }},
        {"a middle one deleted", [&] { drop(I("r30")); }},
        {"a folder in a folder collapsed", [&] { Expand(I("a5"), TVE_COLLAPSE); }},
        {"the outer folder collapsed", [&] { Expand(I("r10"), TVE_COLLAPSE); }},
        {"the inner one expanded while hidden", [&] { Expand(I("a5")); }},
        {"the outer one expanded again", [&] { Expand(I("r10")); }},
        {"expanded through its state", [&] { setExpanded(I("r20"), true); }},
        {"collapsed through its state", [&] { setExpanded(I("r10"), false); }},
        {"and expanded again", [&] { setExpanded(I("r10"), true); }},
        {"appended to a hidden folder", [&] { fresh(I("b3")); }},
        {"the root sorted with every folder",
         [&] { SendMessageW(m_tree, TVM_SORTCHILDREN, TRUE, reinterpret_cast<LPARAM>(TVI_ROOT)); }},
        {"a folder sorted backwards",
         [&] {
             // Larger lParams come first, so the folder ends up in reverse order of creation.
             TVSORTCB sort{I("r10"), [](LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }, 0};
             SendMessageW(m_tree, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
         }},
        {"appended after the sort", [&] { fresh(I("r10")); }},
        {"a long folder deleted, its slots taken again by folders",
         [&] {
             // Takes the children of a5 along, b3 and the item added under it included.
             drop(I("a5"));
             fill(I("r11"), "d", 45);
             // Every fourth of the new items, d0, d4 and so on up to d44, gets two children and is
             // opened before r11 itself, so their rows are counted while still hidden.
             for (int i = 0; i < 45; i += 4) {
                 std::string d = "d" + std::to_string(i);
                 fill(I(d), d + "k", 2);
                 Expand(I(d));
             }
             Expand(I("r11"));
         }},
        {"a folder collapsed and reset, then filled",
         [&] {
             // TVE_COLLAPSERESET also removes the children, so the handles kept for them in
             // m_items are dead and later changes must not use them.
             Expand(I("r10"), TVE_COLLAPSE | TVE_COLLAPSERESET);
             fill(I("r10"), "e", 40);
             Expand(I("r10"));
         }},
        {"everything deleted and filled again",
         [&] {
             // Every older handle is dead after this; only the names added below may be used
             // again.
             drop(TVI_ROOT);
             fill(TVI_ROOT, "f", 45);
             fill(I("f40"), "g", 35);
             Expand(I("f40"));
         }},
    };
    for (const Change& change : changes) {
        change.make();
        Pump();
        // The expected order comes from sibling links and state bits alone, not from rows or
        // rectangles, so it is an independent measure of the row lookup.
        std::vector<HTREEITEM> order;
        std::function<void(HTREEITEM)> walk = [&](HTREEITEM first) {
            for (HTREEITEM c = first; c != nullptr; c = Next(TVGN_NEXT, c)) {
                order.push_back(c);
                if (State(c, TVIS_EXPANDED))
                    walk(Next(TVGN_CHILD, c));
            }
        };
        walk(Next(TVGN_ROOT));
        // A change may have left the tree scrolled; with row 0 at the top each rectangle's top is
        // simply row times height.
        SendMessageW(m_tree, WM_VSCROLL, SB_TOP, 0);
        for (size_t row = 0; row < order.size(); ++row) {
            bool ok = false;
            RECT r = ItemRect(order[row], false, &ok);
            ASSERT_TRUE(ok) << change.name << ": " << NameOf(order[row]);
            // Covers item to row, for rows far below the window too; the scrolling loop below
            // covers the other direction, row to item.
            ASSERT_EQ(static_cast<int>(row) * h, r.top) << change.name << ": " << NameOf(order[row]);
        }
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(m_tree, SB_VERT, &si);
        ASSERT_EQ(static_cast<int>(order.size()) - 1, si.nMax) << change.name;
        // Guards the loop below: with a page of 0 it would run on to row == order.size() and read
        // past the end.
        ASSERT_GT(si.nPage, 0u) << change.name;
        // Stops at the last position that fills a page: 80 rows and a page of 6 give the positions
        // 0 to 74. Beyond that the tree would hold its place and show an earlier item.
        for (size_t row = 0; row + si.nPage <= order.size(); ++row) {
            SendMessageW(m_tree, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, row), 0);
            ASSERT_EQ(NameOf(order[row]), NameOf(Next(TVGN_FIRSTVISIBLE))) << change.name << ": row " << row;
        }
    }
}

} // namespace
} // namespace NER::gui::test
