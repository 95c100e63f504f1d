// CTreeViewCtrl: its members reach the tree view as the messages they stand for.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-treeview.h"

namespace NER::gui::test {
namespace {

class AtlTreeView : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    HWND m_top = nullptr;
};

TEST_F(AtlTreeView, BuildsWalksAndChangesATree) {
    WTL::CTreeViewCtrl tree;
    ASSERT_NE(nullptr, tree.Create(m_top, RECT{10, 10, 210, 210}, nullptr,
                                   WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, 0, 9));
    // The wrapper must create the system's own tree view class, since its members only send that
    // control's messages.
    char16_t cls[32]{};
    GetClassNameW(tree, cls, 32);
    EXPECT_EQ(std::u16string(u"SysTreeView32"), cls);
    EXPECT_EQ(9, GetDlgCtrlID(tree));

    HTREEITEM a = tree.InsertItem(u"a", TVI_ROOT, TVI_LAST);
    HTREEITEM c = tree.InsertItem(u"c", TVI_ROOT, TVI_LAST);
    // Inserted after a though c already exists, so the order is a, b, c and not the order of
    // creation. The 1 and 2 are the image indexes read back further down.
    HTREEITEM b = tree.InsertItem(u"b", 1, 2, TVI_ROOT, a);
    HTREEITEM a1 = tree.InsertItem(u"a1", a, TVI_LAST);
    EXPECT_EQ(4u, tree.GetCount());
    EXPECT_EQ(a, tree.GetRootItem());
    EXPECT_EQ(b, tree.GetNextSiblingItem(a));
    EXPECT_EQ(c, tree.GetNextSiblingItem(b));
    EXPECT_EQ(b, tree.GetPrevSiblingItem(c));
    EXPECT_EQ(a1, tree.GetChildItem(a));
    EXPECT_EQ(a, tree.GetParentItem(a1));
    EXPECT_TRUE(tree.ItemHasChildren(a));
    EXPECT_FALSE(tree.ItemHasChildren(c));
    // a is still collapsed, so its child is skipped and b comes next. Once a is expanded the same
    // call gives a1.
    EXPECT_EQ(b, tree.GetNextVisibleItem(a));
    EXPECT_TRUE(tree.Expand(a));
    EXPECT_EQ(a1, tree.GetNextVisibleItem(a));
    EXPECT_EQ(a, tree.GetPrevVisibleItem(a1));
    EXPECT_EQ(c, tree.GetLastVisibleItem());
    EXPECT_EQ(a, tree.GetFirstVisibleItem());

    EXPECT_EQ(u"b", tree.GetItemText(b));
    // 300 characters, so a read through a shorter fixed buffer would come back cut.
    std::u16string longText(300, u'x');
    tree.SetItemText(b, longText.c_str());
    EXPECT_EQ(longText, tree.GetItemText(b));
    int image = 0, selected = 0;
    EXPECT_TRUE(tree.GetItemImage(b, image, selected));
    EXPECT_EQ(1, image);
    EXPECT_EQ(2, selected);
    tree.SetItemImage(b, 3, 4);
    tree.GetItemImage(b, image, selected);
    EXPECT_EQ(3, image);
    tree.SetItemData(c, 77);
    EXPECT_EQ(77u, tree.GetItemData(c));
    // The last argument is the mask: only the bold bit is written and the other state bits stay.
    tree.SetItemState(c, TVIS_BOLD, TVIS_BOLD);
    EXPECT_EQ(TVIS_BOLD, tree.GetItemState(c, TVIS_BOLD));
    // The tree has no TVS_CHECKBOXES style, so this covers the check mark as stored in the item's
    // state and not its drawing.
    tree.SetCheckState(c, TRUE);
    EXPECT_TRUE(tree.GetCheckState(c));
    tree.SetCheckState(c, FALSE);
    EXPECT_FALSE(tree.GetCheckState(c));

    EXPECT_TRUE(tree.SelectItem(c));
    EXPECT_EQ(c, tree.GetSelectedItem());
    EXPECT_EQ(c, tree.GetNextSelectedItem(nullptr));
    // The drop highlight is kept apart from the selection, which was set to c just before.
    tree.SelectDropTarget(b);
    EXPECT_EQ(b, tree.GetDropHilightItem());
    RECT r{};
    // TRUE asks for the rectangle of the text alone, so a point one pixel inside it must hit the
    // label and nothing else. The item has a rectangle only because its parent was expanded above.
    EXPECT_TRUE(tree.GetItemRect(a1, &r, TRUE));
    UINT flags = 0;
    EXPECT_EQ(a1, tree.HitTest(POINT{r.left + 1, r.top + 1}, &flags));
    EXPECT_EQ(TVHT_ONITEMLABEL, flags);
    EXPECT_EQ(a1, tree.MapAccIDToHTREEITEM(tree.MapHTREEITEMToAccID(a1)));

    tree.SetIndent(25);
    EXPECT_EQ(25u, tree.GetIndent());
    // An even height, because a tree view without TVS_NONEVENHEIGHT rounds odd ones down.
    tree.SetItemHeight(30);
    EXPECT_EQ(30, tree.GetItemHeight());
    tree.SetBkColor(RGB(1, 2, 3));
    EXPECT_EQ(RGB(1, 2, 3), tree.GetBkColor());
    tree.SetTextColor(RGB(4, 5, 6));
    EXPECT_EQ(RGB(4, 5, 6), tree.GetTextColor());

    HWND edit = tree.EditLabel(a1);
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(edit, tree.GetEditControl());
    // TRUE cancels the edit and drops what was typed. The edit control is gone afterwards.
    EXPECT_TRUE(tree.EndEditLabelNow(TRUE));
    EXPECT_EQ(nullptr, tree.GetEditControl());

    tree.InsertItem(u"0", TVI_ROOT, TVI_FIRST);
    EXPECT_TRUE(tree.SortChildren(TVI_ROOT));
    EXPECT_EQ(u"0", tree.GetItemText(tree.GetRootItem()));
    HIMAGELIST drag = tree.CreateDragImage(c);
    EXPECT_NE(nullptr, drag);
    // The image list made for the drag belongs to the caller, and the tree does not free it.
    ImageList_Destroy(drag);
    // Deleting a takes its child a1 along: five items less two leaves three.
    EXPECT_TRUE(tree.DeleteItem(a));
    EXPECT_EQ(3u, tree.GetCount());
    EXPECT_TRUE(tree.DeleteAllItems());
    EXPECT_EQ(0u, tree.GetCount());
}

// The two handle wrappers: what one writes the other and the wrapper read back, and a write
// to an item that is gone fails.
TEST_F(AtlTreeView, HandleWrappersReadAndWriteAnItem) {
    WTL::CTreeViewCtrl tree;
    ASSERT_NE(nullptr, tree.Create(m_top, RECT{10, 10, 210, 210}, nullptr, WS_CHILD | WS_VISIBLE, 0, 9));
    HTREEITEM a = tree.InsertItem(u"a", TVI_ROOT, TVI_LAST);
    HTREEITEM b = tree.InsertItem(u"b", TVI_ROOT, TVI_LAST);
    EXPECT_TRUE(NerTreeSetItem(tree, a, TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_PARAM,
                               u"renamed", 5, 6, TVIS_BOLD, TVIS_BOLD, 0x123456789));
    // The value needs more than 32 bits, so a wrapper that narrowed the item data on its way in or
    // out would fail here.
    EXPECT_EQ(0x123456789u, NerTreeGetItemData(tree, a));
    EXPECT_EQ(0u, NerTreeGetItemData(tree, b));
    EXPECT_EQ(u"renamed", tree.GetItemText(a));
    int image = 0, selected = 0;
    ASSERT_TRUE(tree.GetItemImage(a, image, selected));
    EXPECT_EQ(5, image);
    EXPECT_EQ(6, selected);
    EXPECT_EQ(TVIS_BOLD, tree.GetItemState(a, TVIS_BOLD));
    // Only the fields the mask names change.
    EXPECT_TRUE(NerTreeSetItem(tree, a, TVIF_PARAM, nullptr, 0, 0, 0, 0, 7));
    EXPECT_EQ(7u, NerTreeGetItemData(tree, a));
    // The write before this passed a null text and zero images, and the text is still there
    // because the mask named the data field only.
    EXPECT_EQ(u"renamed", tree.GetItemText(a));
    ASSERT_TRUE(tree.DeleteItem(b));
    // b is now a handle to a deleted item. The write has to report failure and not land elsewhere.
    EXPECT_FALSE(NerTreeSetItem(tree, b, TVIF_PARAM, nullptr, 0, 0, 0, 0, 8));
    // A missing item reads as 0, just like an item whose data was never set, so a caller cannot
    // tell the two apart from this value.
    EXPECT_EQ(0u, NerTreeGetItemData(tree, b));
}

} // namespace
} // namespace NER::gui::test
