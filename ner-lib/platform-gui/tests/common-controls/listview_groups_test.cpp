// The report list view's groups: rows laid out under their group headers, hit tests and keys that
// pass the headers over, and the look of a grouped list.
#include "platform-gui/tests/common-controls/common_controls_test_util.h"
#include "platform-gui/tests/support/golden.h"

namespace NER::gui::test {
namespace {

// Checks a grouped report list view through its messages, simulated input and recorded painting.
// MakeGrouped builds the same five-item, two-group list for each test, with AddGroup inserting the
// groups. RowTop and HeaderBottom turn the layout into pixel positions, and DrawnTexts reads the
// drawing order back from a recorded paint. The tests compare all of these with one line order, in
// which group headers take up lines of their own. The last test compares a screenshot with a
// stored picture.
const char* const kData = "ner-lib/platform-gui/tests/common-controls/data";

class ListViewGroupsTest : public CommonControlTest {
protected:
    // Items 0 to 4 in groups 3, 1, 3, 1 and 7 (never inserted), the groups 1 "Bookmarks" and
    // 3 "Korvelan" in that order: lines Bookmarks, Item 1, Item 3, Korvelan, Item 0, Item 2, Item 4.
    HWND MakeGrouped(DWORD style = 0) {
        // The list starts with one column and no rows, so that each item can be inserted with its
        // group id already set.
        HWND list = MakeList(0, 1, style);
        const int groups[] = {3, 1, 3, 1, 7};
        for (int i = 0; i < 5; ++i) {
            std::u16string text = u"Item " + Num(i);
            LVITEMW it{};
            it.mask = LVIF_TEXT | LVIF_GROUPID;
            it.iItem = i;
            it.pszText = text.data();
            it.iGroupId = groups[i];
            EXPECT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)), i);
        }
        // The return value 1 says that the view was switched on by this call. The items already
        // name groups 1 and 3, which are inserted only afterwards, so the layout has to pick up
        // groups that arrive later.
        EXPECT_EQ(SendMessageW(list, LVM_ENABLEGROUPVIEW, TRUE, 0), 1);
        AddGroup(list, 1, u"Bookmarks", 1, 0);
        AddGroup(list, 3, u"Korvelan", 3, 1);
        Pump();
        // Notifications from the set-up are dropped here, so a test starts with an empty log.
        Notes().clear();
        return list;
    }
    static void AddGroup(HWND list, int id, std::u16string header, int at, int expected) {
        LVGROUP g{};
        g.cbSize = sizeof g;
        g.mask = LVGF_HEADER | LVGF_GROUPID;
        g.iGroupId = id;
        g.pszHeader = header.data();
        // The result is the index of the new group, or -1 when the id is already taken, as the
        // second group with id 1 in the first test shows.
        EXPECT_EQ(SendMessageW(list, LVM_INSERTGROUP, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&g)),
                  expected);
    }
    static int RowTop(HWND list, int item) {
        // LVM_GETITEMRECT reads the wanted part of the item from the left field and then
        // overwrites the structure with the rectangle.
        RECT r{LVIR_BOUNDS, 0, 0, 0};
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
        return r.top;
    }
    static int HeaderBottom(HWND list) {
        RECT header;
        GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &header);
        return header.bottom - header.top;
    }
    // The texts the list drew, in order, from a paint of the whole list (not the header's).
    std::vector<std::string> DrawnTexts(HWND list) {
        CNerPaintRecorder rec;
        rec.Start();
        InvalidateRect(list, nullptr, TRUE);
        // UpdateWindow paints before it returns, so the whole paint falls between Start and Stop.
        UpdateWindow(list);
        rec.Stop();
        std::vector<std::string> out;
        for (const std::string& line : rec.Lines()) {
            auto at = line.find("DrawTextW(");
            // A line counts only when the call is the first thing on it after the indentation.
            if (at == std::string::npos || line.find_first_not_of(' ') != at)
                continue;
            auto q = line.find('"', at);
            auto e = line.find('"', q + 1);
            // The column header's caption Col0 is in the same recording and is left out here. The
            // npos checks come first because substr needs both quotes.
            if (q != std::string::npos && e != std::string::npos && line.substr(q + 1, e - q - 1) != "Col0")
                out.push_back(line.substr(q + 1, e - q - 1));
        }
        return out;
    }
};

TEST_F(ListViewGroupsTest, RowsLieUnderTheirGroupHeadersInGroupOrder) {
    HWND list = MakeGrouped();
    EXPECT_EQ(SendMessageW(list, LVM_ISGROUPVIEWENABLED, 0, 0), TRUE);
    EXPECT_EQ(SendMessageW(list, LVM_ENABLEGROUPVIEW, TRUE, 0), 0); // already on
    AddGroup(list, 1, u"Again", -1, -1);                            // one group per id
    std::vector<std::string> texts = DrawnTexts(list);
    EXPECT_EQ(Join(texts), Join({"Bookmarks", "Item 1", "Item 3", "Korvelan", "Item 0", "Item 2", "Item 4"}));
    int top = HeaderBottom(list);
    // Items 1 and 3 are neighbours in group Bookmarks, so the distance between their tops is the
    // height of one row.
    int h = RowTop(list, 3) - RowTop(list, 1);
    ASSERT_GT(h, 0);
    const int lineOf[] = {4, 1, 5, 2, 6};
    const int groupOf[] = {3, 1, 3, 1, 7};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RowTop(list, i), top + lineOf[i] * h);
        LVITEMW it{};
        it.mask = LVIF_GROUPID;
        it.iItem = i;
        ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
        EXPECT_EQ(it.iGroupId, groupOf[i]);
    }
    // Moving an item to the other group moves its row there.
    LVITEMW move{};
    move.mask = LVIF_GROUPID;
    move.iItem = 4;
    move.iGroupId = 1;
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&move)));
    EXPECT_EQ(RowTop(list, 4), top + 3 * h);
    EXPECT_EQ(RowTop(list, 0), top + 5 * h);
    // Without group view, or without groups, the rows are in item order and no header is drawn.
    EXPECT_EQ(SendMessageW(list, LVM_ENABLEGROUPVIEW, FALSE, 0), 1);
    EXPECT_EQ(SendMessageW(list, LVM_ISGROUPVIEWENABLED, 0, 0), FALSE);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(RowTop(list, i), top + i * h);
    // Group view is on again here, so the plain item order that follows comes from the missing
    // groups alone.
    SendMessageW(list, LVM_ENABLEGROUPVIEW, TRUE, 0);
    SendMessageW(list, LVM_REMOVEALLGROUPS, 0, 0);
    texts = DrawnTexts(list);
    EXPECT_EQ(Join(texts), Join({"Item 0", "Item 1", "Item 2", "Item 3", "Item 4"}));
}

TEST_F(ListViewGroupsTest, AHitOnAGroupHeaderFindsNoItem) {
    HWND list = MakeGrouped(0);
    int top = HeaderBottom(list);
    int h = RowTop(list, 3) - RowTop(list, 1);
    const int expected[] = {-1, 1, 3, -1, 0, 2, 4, -1}; // by line; line 7 is below the last row
    for (int line = 0; line < 8; ++line) {
        SCOPED_TRACE(line);
        LVHITTESTINFO info{};
        // The point is at half the height of the line, away from the borders between rows.
        info.pt = POINT{40, top + line * h + h / 2};
        EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)), expected[line]);
        EXPECT_EQ(info.flags, expected[line] < 0 ? LVHT_NOWHERE : LVHT_ONITEMLABEL);
    }
    // A click on a header selects nothing and clears the selection.
    ClickAt(list, RowPoint(list, 2));
    EXPECT_EQ(Selection(list), "2SF ");
    ClickAt(list, POINT{40, top + 3 * h + h / 2});
    // The click takes away the selection S, while the focus F stays on item 2.
    EXPECT_EQ(Selection(list), "2F ");
}

TEST_F(ListViewGroupsTest, KeysGoByTheLayoutAndPassTheHeadersOver) {
    struct Case {
        const char* name;
        std::vector<UINT> keys;
        std::string selection;
    };
    // Item 1 is clicked first: the first row of the first group.
    const Case cases[] = {
        {"down", {VK_DOWN}, "3SF "},
        {"down over the second header", {VK_DOWN, VK_DOWN}, "0SF "},
        {"down to the end and up over the header", {VK_DOWN, VK_DOWN, VK_UP}, "3SF "},
        {"up from the first row stays", {VK_UP}, "1SF "},
        {"end is the last row of the layout", {VK_END}, "4SF "},
        {"home is the first row of the layout", {VK_END, VK_HOME}, "1SF "},
        {"page down ends on a row", {VK_NEXT}, "4SF "},
        {"page up ends on a row", {VK_END, VK_PRIOR}, "1SF "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own list, so focus and selection do not carry over from the case
        // before.
        HWND list = MakeGrouped();
        ClickAt(list, RowPoint(list, 1));
        for (UINT k : c.keys) {
            m_backend.KeyPress(k);
            Pump();
        }
        EXPECT_EQ(Selection(list), c.selection);
        DestroyWindow(list);
        Pump();
    }
}

TEST_F(ListViewGroupsTest, OwnerDrawnRowsAreDrawnByTheOwnerAndHeadersByTheList) {
    std::vector<UINT> drawn;
    // The handler is in place before the list exists, because the set-up may already paint rows.
    // Those early draws are cleared below.
    Handlers()[WM_DRAWITEM] = [&](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        drawn.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lp)->itemID);
        r = TRUE;
        return true;
    };
    HWND list = MakeGrouped(LVS_OWNERDRAWFIXED);
    drawn.clear();
    std::vector<std::string> texts = DrawnTexts(list);
    // The owner is asked in layout order, not in index order, and the list itself draws no item
    // text.
    EXPECT_EQ(drawn, (std::vector<UINT>{1, 3, 0, 2, 4}));
    EXPECT_EQ(Join(texts), Join({"Bookmarks", "Korvelan"}));
}

TEST_F(ListViewGroupsTest, AGroupedListLooksAsItsSnapshot) {
    HWND list = MakeGrouped();
    // A mask of 0 in wParam applies the whole style value in lParam.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 300);
    ClickAt(list, RowPoint(list, 0));
    // RDW_UPDATENOW paints the parent and its children before the picture is taken.
    RedrawWindow(m_parent, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    NerImage image = ShotOf(list);
    ExpectGoldenPng(kData, "listview-groups.png", image);
}

} // namespace
} // namespace NER::gui::test
