/*
 * Checks the rectangles and total sizes that the flow layout works out for children of known size.
 * Most tests call ComputeGrid or ComputeWrap directly with a pane, an item array and an available
 * width, and get back one rectangle per child, counted from (0, 0), plus the width and height
 * used. The last test goes through the pane itself, which adds its own position to those
 * rectangles.
 */
#include <gtest/gtest.h>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-flow-layout.h"

namespace {

using NER::CNerUIFlowItem;
using NER::CNerUIFlowLayout;
using NER::CNerUIRect;
using uitest::TestLeaf;

struct Flow {
    CNerRefPtr<NER::CNerUIFlowPane> pane{new NER::CNerUIFlowPane()};
    // The pane gets new leaves in the order of the list. The returned pointers are plain ones,
    // good as long as the pane keeps the leaves.
    std::vector<TestLeaf*> Add(std::initializer_list<std::pair<int, int>> sizes) {
        std::vector<TestLeaf*> out;
        for (auto [w, h] : sizes) {
            out.push_back(new TestLeaf(w, h));
            pane->Add(out.back());
        }
        return out;
    }
};

TEST(UIFlowLayout, GridKeepsTheColumnsThatFit) {
    Flow f;
    f.Add({{50, 10}, {20, 10}, {20, 12}, {20, 10}});
    CNerUIFlowLayout layout;
    layout.m_bGridMode = true;
    NER::CNerArray<CNerUIFlowItem> items;
    int w = 0, h = 0;
    // Four columns would need 50+20+20+20 = 110, more than 100. Three fit, with widths 50, 20 and
    // 20, which gives the total of 90.
    layout.ComputeGrid(f.pane, items, 100, w, h);
    ASSERT_EQ(items.GetCount(), 4u);
    // An item takes the width of its column but keeps its own height: this one is 10 high in a row
    // that is 12 high.
    EXPECT_EQ(items[0].m_rect, CNerUIRect(0, 0, 50, 10));
    EXPECT_EQ(items[1].m_rect, CNerUIRect(50, 0, 70, 10));
    EXPECT_EQ(items[2].m_rect, CNerUIRect(70, 0, 90, 12));
    // The fourth child starts the second grid row, under the 50-wide column.
    EXPECT_EQ(items[3].m_rect, CNerUIRect(0, 12, 50, 22));
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, 22);
}

TEST(UIFlowLayout, GridEdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> sizes;
        int available, gap, maxPerLine;
        bool hideSecond;
        std::vector<CNerUIRect> rects;
        int w, h;
    };
    // In the first case even one column of 50 does not fit in 30, so it is cut to 30. In the
    // second, four columns need 85 with gaps and three need 70, both over 60; two columns are
    // max(10, 20) = 20 and max(30, 10) = 30, and 20+5+30 = 55 fits.
    const Case cases[] = {
        {"narrower than the widest child",
         {{50, 10}, {20, 10}},
         30,
         0,
         100,
         false,
         {CNerUIRect(0, 0, 30, 10), CNerUIRect(0, 10, 30, 20)},
         30,
         20},
        {"a column grows to its widest child",
         {{10, 5}, {30, 5}, {20, 5}, {10, 5}},
         60,
         5,
         100,
         false,
         {CNerUIRect(0, 0, 20, 5), CNerUIRect(25, 0, 55, 5), CNerUIRect(0, 10, 20, 15),
          CNerUIRect(25, 10, 55, 15)},
         55,
         15},
        {"maximum per line",
         {{10, 5}, {10, 5}, {10, 5}},
         100,
         0,
         2,
         false,
         {CNerUIRect(0, 0, 10, 5), CNerUIRect(10, 0, 20, 5), CNerUIRect(0, 5, 10, 10)},
         20,
         10},
        {"a hidden child keeps its slot",
         {{10, 5}, {40, 5}, {10, 5}},
         100,
         0,
         100,
         true,
         {CNerUIRect(0, 0, 10, 5), CNerUIRect(10, 0, 10, 0), CNerUIRect(10, 0, 20, 5)},
         20,
         5},
        {"maximum of 0 gives one column",
         {{10, 5}, {10, 5}},
         100,
         0,
         0,
         false,
         {CNerUIRect(0, 0, 10, 5), CNerUIRect(0, 5, 10, 10)},
         10,
         10},
    };
    for (const Case& c : cases) {
        Flow f;
        std::vector<TestLeaf*> leaves;
        for (auto [w, h] : c.sizes) {
            leaves.push_back(new TestLeaf(w, h));
            f.pane->Add(leaves.back());
        }
        // The hidden child still gets an item, an empty rectangle at x = 10, so item indexes keep
        // matching child indexes. The third child starts at that same x.
        if (c.hideSecond)
            leaves[1]->SetVisible(false);
        CNerUIFlowLayout layout;
        layout.m_bGridMode = true;
        layout.m_nColumnGap = c.gap;
        layout.m_nRowGap = c.gap;
        layout.m_nMaxPerLine = c.maxPerLine;
        NER::CNerArray<CNerUIFlowItem> items;
        // Starting from -1 makes sure that a call which leaves the sizes unwritten cannot pass.
        int w = -1, h = -1;
        layout.ComputeGrid(f.pane, items, c.available, w, h);
        ASSERT_EQ(items.GetCount(), c.rects.size()) << c.name;
        for (size_t i = 0; i < c.rects.size(); ++i)
            EXPECT_EQ(items[i].m_rect, c.rects[i]) << c.name << " item " << i;
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
    }
}

TEST(UIFlowLayout, NoChildrenLeavesTheItemsAlone) {
    Flow f;
    CNerUIFlowLayout layout;
    NER::CNerArray<CNerUIFlowItem> items;
    // The array is filled beforehand to show that a pane without children sets both sizes to 0 but
    // does not clear or resize the items. A caller cannot take the item count as the child count
    // here.
    items.SetCount(2);
    items[1].m_rect = CNerUIRect(1, 2, 3, 4);
    int w = 9, h = 9;
    layout.ComputeGrid(f.pane, items, 100, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(items.GetCount(), 2u);
    EXPECT_EQ(items[1].m_rect, CNerUIRect(1, 2, 3, 4));
}

TEST(UIFlowLayout, WrapAdvancesByTheTallestSoFar) {
    Flow f;
    f.Add({{40, 30}, {40, 10}, {40, 10}, {40, 10}});
    CNerUIFlowLayout layout;
    layout.m_nColumnGap = 5;
    layout.m_nRowGap = 2;
    NER::CNerArray<CNerUIFlowItem> items;
    int w = 0, h = 0;
    // Two children and the gap take 40+5+40 = 85 of the 100; a third would end at 130, so it
    // wraps.
    layout.ComputeWrap(f.pane, items, 100, w, h);
    EXPECT_EQ(items[0].m_rect, CNerUIRect(0, 0, 40, 30));
    EXPECT_EQ(items[1].m_rect, CNerUIRect(45, 0, 85, 10));
    // Each new line advances by the tallest child met so far (30), plus the gap.
    EXPECT_EQ(items[2].m_rect, CNerUIRect(0, 32, 40, 42));
    EXPECT_EQ(items[3].m_rect, CNerUIRect(45, 32, 85, 42));
    EXPECT_EQ(w, 90); // includes the gap after the widest line's last item
    // Unlike the width, the height has no gap at its end: 32 + 10.
    EXPECT_EQ(h, 42);
}

TEST(UIFlowLayout, Centring) {
    struct Case {
        const char* name;
        int available;
        int left, w;
    };
    // The left edge is half of the spare room: (100-40)/2 = 30, and (101-40)/2 is cut from 30.5 to
    // 30. With negative room the child stays at 0. A centred layout reports the available width,
    // not the 40 its content needs.
    const Case cases[] = {
        {"room to spare", 100, 30, 100},
        {"odd room truncates", 101, 30, 101},
        {"too narrow moves nothing", 30, 0, 30},
    };
    for (const Case& c : cases) {
        Flow f;
        f.Add({{40, 10}});
        CNerUIFlowLayout layout;
        layout.m_bCentre = true;
        NER::CNerArray<CNerUIFlowItem> items;
        int w = 0, h = 0;
        layout.ComputeWrap(f.pane, items, c.available, w, h);
        EXPECT_EQ(items[0].m_rect.left, c.left) << c.name;
        EXPECT_EQ(w, c.w) << c.name;
    }
}

TEST(UIFlowPane, ArrangesOffsetByThePane) {
    CNerRefPtr<NER::CNerUIFlowPane> pane(new NER::CNerUIFlowPane(false, false));
    auto* a = new TestLeaf(40, 10);
    auto* b = new TestLeaf(40, 10);
    pane->Add(a);
    pane->Add(b);
    pane->SetProperty(NerUIProp::ColumnGap, 4);
    // The pane is 50 wide and two children with their gap need 84, so the second one goes to a new
    // line at y = 30. Both keep the pane's left edge of 10.
    pane->SetRect(CNerUIRect(10, 20, 60, 100), true);
    EXPECT_EQ(a->GetRect(), CNerUIRect(10, 20, 50, 30));
    EXPECT_EQ(b->GetRect(), CNerUIRect(10, 30, 50, 40));
    NER::CNerUISize pref;
    ASSERT_TRUE(pane->CalcPreferredSize(pref));
    // The preferred size is that of a single line, whatever width the pane has now: 40+4+40+4 =
    // 88, again with the gap after the last child.
    EXPECT_EQ(pref, NER::CNerUISize(88, 10));
}

} // namespace
