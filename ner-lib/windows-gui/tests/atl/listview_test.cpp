// CListViewCtrl and CHeaderCtrl: their members reach the controls as the messages they stand for.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-listview.h"

namespace NER::gui::test {
namespace {

class AtlListView : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    HWND m_top = nullptr;
};

TEST_F(AtlListView, BuildsAReportAndReadsItBack) {
    WTL::CListViewCtrl list;
    ASSERT_NE(nullptr,
              list.Create(m_top, RECT{10, 10, 310, 210}, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 4));
    EXPECT_EQ(0, list.InsertColumn(0, u"Name", LVCFMT_LEFT, 120));
    EXPECT_EQ(1, list.InsertColumn(1, u"Size", LVCFMT_RIGHT, 60));
    EXPECT_EQ(0, list.InsertItem(0, u"beta"));
    EXPECT_EQ(0, list.InsertItem(0, u"alpha"));
    EXPECT_TRUE(list.SetItemText(1, 1, u"20"));
    EXPECT_TRUE(list.SetItemData(1, 77));
    EXPECT_EQ(2, list.GetItemCount());
    EXPECT_EQ(u"beta", list.GetItemText(1, 0));
    EXPECT_EQ(u"20", list.GetItemText(1, 1));
    EXPECT_EQ(77u, list.GetItemData(1));
    EXPECT_EQ(60, list.GetColumnWidth(1));
    EXPECT_TRUE(list.SetColumnWidth(1, 90));
    EXPECT_EQ(90, list.GetColumnWidth(1));

    WTL::CHeaderCtrl header = list.GetHeader();
    EXPECT_EQ(2, header.GetItemCount());
    RECT r{};
    ASSERT_TRUE(header.GetItemRect(1, &r));
    EXPECT_EQ(120, r.left);
    EXPECT_EQ(210, r.right);

    EXPECT_TRUE(list.SelectItem(1));
    EXPECT_EQ(1, list.GetSelectedIndex());
    EXPECT_EQ(1u, list.GetSelectedCount());
    EXPECT_EQ(static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED),
              list.GetItemState(1, LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_TRUE(list.SelectItem(0));
    EXPECT_EQ(0u, list.GetItemState(1, LVIS_SELECTED));

    RECT label{};
    ASSERT_TRUE(list.GetItemRect(1, &label, LVIR_LABEL));
    UINT flags = 0;
    EXPECT_EQ(1, list.HitTest(POINT{label.left + 5, (label.top + label.bottom) / 2}, &flags));
    EXPECT_EQ(LVHT_ONITEMLABEL, flags);

    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = u"BETA";
    EXPECT_EQ(1, list.FindItem(&find));
    list.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    EXPECT_EQ(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES, list.GetExtendedListViewStyle());
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(u"beta", list.GetItemText(0, 0));
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(0, list.GetItemCount());
}

TEST_F(AtlListView, AHeaderOnItsOwn) {
    WTL::CHeaderCtrl header;
    ASSERT_NE(nullptr,
              header.Create(m_top, RECT{0, 0, 300, 24}, nullptr, WS_CHILD | WS_VISIBLE | HDS_BUTTONS));
    EXPECT_EQ(0, header.AddItem(u"One", 100));
    EXPECT_EQ(1, header.AddItem(u"Two", 50, HDF_RIGHT));
    HDHITTESTINFO hit{};
    hit.pt = POINT{120, 5};
    EXPECT_EQ(1, header.HitTest(&hit));
    EXPECT_EQ(HHT_ONHEADER, hit.flags);
    int order[2] = {1, 0};
    EXPECT_TRUE(header.SetOrderArray(2, order));
    EXPECT_EQ(1, header.OrderToIndex(0));
    char16_t text[16] = {};
    HDITEMW it{};
    it.mask = HDI_TEXT | HDI_FORMAT;
    it.pszText = text;
    it.cchTextMax = 16;
    ASSERT_TRUE(header.GetItem(1, &it));
    EXPECT_EQ(std::u16string(u"Two"), text);
    EXPECT_EQ(HDF_RIGHT | HDF_STRING, it.fmt);
}

} // namespace
} // namespace NER::gui::test
