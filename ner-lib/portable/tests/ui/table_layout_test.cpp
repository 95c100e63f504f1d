#include <gtest/gtest.h>

#include <tuple>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace {

using NER::CNerUIRect;
using NER::CNerUITableLayout;
using NER::CNerUITrackArray;
using uitest::TestLeaf;

CNerUITrackArray Tracks(std::initializer_list<std::pair<bool, int>> used_size) {
    CNerUITrackArray t;
    t.SetCount(used_size.size());
    size_t i = 0;
    for (auto [used, size] : used_size) {
        t[i].m_bUsed = used;
        t[i].m_length.m_nValue = size;
        ++i;
    }
    return t;
}

TEST(UITableLayout, OffsetsAndSums) {
    CNerUITrackArray three = Tracks({{true, 10}, {true, 20}, {true, 30}});
    NER::CNerArray<int32_t> offsets;
    CNerUITableLayout::TrackStartOffsets(three, 5, offsets);
    ASSERT_EQ(offsets.GetCount(), 4u);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 15);
    EXPECT_EQ(offsets[2], 40);
    EXPECT_EQ(offsets[3], 75); // one gap after the last used track
    EXPECT_EQ(CNerUITableLayout::SumVisibleTracks(three, 5), 70);

    // An unused track between used ones adds neither its size nor a gap.
    CNerUITrackArray gap = Tracks({{true, 10}, {false, 99}, {true, 30}});
    CNerUITableLayout::TrackStartOffsets(gap, 5, offsets);
    EXPECT_EQ(offsets[1], 15);
    EXPECT_EQ(offsets[2], 15);
    EXPECT_EQ(offsets[3], 50);
    EXPECT_EQ(CNerUITableLayout::SumVisibleTracks(gap, 5), 45);
    EXPECT_EQ(CNerUITableLayout::SumVisibleTracks(Tracks({{false, 10}}), 5), 0);
}

// A pane whose children carry explicit cell properties, measured directly with the layout.
struct Table {
    CNerRefPtr<CNerUITablePane> pane{new CNerUITablePane()};
    CNerUITableLayout& layout() { return pane->GetTableLayout(); }
    TestLeaf* Add(int w, int h) {
        auto* leaf = new TestLeaf(w, h);
        pane->Add(leaf);
        return leaf;
    }
};

TEST(UITableLayout, NoShownCellCountsNothing) {
    Table t;
    t.Add(10, 10)->SetVisible(false);
    t.layout().ComputeGrid(t.pane);
    CNerUITrackArray cols, rows;
    cols.SetCount(1);
    rows.SetCount(1);
    int vc = -1, vr = -1;
    t.layout().CountVisibleTracks(t.pane, cols, rows, vc, vr);
    EXPECT_EQ(vc, 0);
    EXPECT_EQ(vr, 0);
    EXPECT_EQ(CNerUITableLayout::SumVisibleTracks(cols, 5), 0);
}

TEST(UITableLayout, PercentageOfTheAvailableSize) {
    Table t;
    TestLeaf* leaf = t.Add(10, 10);
    leaf->SetProperty(NerUIProp::CellWidthLengthMode, 1);
    leaf->SetProperty(NerUIProp::CellWidthLengthValue, 50);
    t.layout().ComputeGrid(t.pane);
    CNerUITrackArray cols;
    cols.SetCount(1);
    NER::CNerUISizeCache cache;
    t.layout().DistributeCellSizes(t.pane, true, true, 301, 4, cols, cache);
    EXPECT_EQ(cols[0].m_length.m_nValue, 150);
    EXPECT_EQ(cols[0].m_length.m_nMode, 0);
    // The cache keeps the measured height beside the computed width.
    EXPECT_EQ(cache.Lookup(leaf)->m_value, NER::CNerUISize(150, 10));
    // In the size passes the percentage cell counts by content.
    CNerUITrackArray pref;
    pref.SetCount(1);
    NER::CNerUISizeCache cache2;
    t.layout().DistributeCellSizes(t.pane, true, true, 301, 1, pref, cache2);
    EXPECT_EQ(pref[0].m_length.m_nValue, 10);
    EXPECT_EQ(pref[0].m_nLargestPercentage, 50);
}

TEST(UITableLayout, MergingCellsOfOneColumn) {
    struct Case {
        const char* name;
        int mode1, value1, w1;
        int mode2, value2, w2;
        int size, mode;
    };
    const Case cases[] = {
        {"fixed after flexible replaces it, even smaller", 2, 0, 80, 0, 30, 5, 30, 0},
        {"two fixed keep the larger", 0, 30, 5, 0, 50, 5, 50, 0},
        {"two by content keep the larger", 3, 0, 40, 3, 0, 60, 60, 3},
        {"by content after fixed is ignored", 0, 30, 5, 3, 0, 90, 30, 0},
        {"flexible takes a by-content size", 2, 0, 20, 3, 0, 25, 25, 3},
    };
    for (const Case& c : cases) {
        Table t;
        TestLeaf* a = t.Add(c.w1, 10);
        a->SetProperty(NerUIProp::CellWidthLengthMode, c.mode1);
        a->SetProperty(NerUIProp::CellWidthLengthValue, c.value1);
        a->SetProperty(NerUIProp::CellLastInRow, true);
        TestLeaf* b = t.Add(c.w2, 10);
        b->SetProperty(NerUIProp::CellWidthLengthMode, c.mode2);
        b->SetProperty(NerUIProp::CellWidthLengthValue, c.value2);
        t.layout().ComputeGrid(t.pane);
        ASSERT_EQ(t.layout().m_nColumnsCount, 1) << c.name;
        CNerUITrackArray cols;
        cols.SetCount(1);
        NER::CNerUISizeCache cache;
        t.layout().DistributeCellSizes(t.pane, true, true, 200, 4, cols, cache);
        EXPECT_EQ(cols[0].m_length.m_nValue, c.size) << c.name;
        EXPECT_EQ(cols[0].m_length.m_nMode, c.mode) << c.name;
    }
}

TEST(UITableLayout, SpanningCellLandsOnItsFirstFreeTrack) {
    // Row 0: a 50-wide cell over columns 0 and 1; row 1: a 30-wide cell in column 1 only.
    for (bool forward : {true, false}) {
        Table t;
        TestLeaf* wide = t.Add(50, 10);
        wide->SetProperty(NerUIProp::CellColSpan, 2);
        wide->SetProperty(NerUIProp::CellLastInRow, true);
        TestLeaf* right = t.Add(30, 10);
        right->SetProperty(NerUIProp::CellNextInRow, false);
        right->SetProperty(NerUIProp::CellColumn, 1);
        t.layout().ComputeGrid(t.pane);
        ASSERT_EQ(t.layout().m_nColumnsCount, 2);
        t.layout().SetGaps(5, 0);
        CNerUITrackArray cols;
        cols.SetCount(2);
        NER::CNerUISizeCache cache;
        t.layout().DistributeCellSizes(t.pane, forward, true, 200, 1, cols, cache);
        EXPECT_EQ(cols[1].m_length.m_nValue, 30) << forward;
        EXPECT_TRUE(cols[1].m_bHasSize) << forward;
        if (!forward) {
            // Column 1 already gives 30 and the gap 5: the free column 0 gets the other 15.
            EXPECT_EQ(cols[0].m_length.m_nValue, 15);
            EXPECT_FALSE(cols[0].m_bHasSize);
        } else {
            // Forward, the spanning cell came first and put 50 less the gap into column 0.
            EXPECT_EQ(cols[0].m_length.m_nValue, 45);
        }
    }
}

TEST(UITableLayout, ResizeTrack) {
    Table t;
    TestLeaf* leaf = t.Add(40, 10);
    leaf->SetProperty(NerUIProp::CellPaddingLeft, 3);
    leaf->SetProperty(NerUIProp::CellPaddingRight, 2);
    t.layout().ComputeGrid(t.pane);
    NER::CNerArray<NER::CNerUITableTrackOptions> options;
    options.SetCount(1);
    options[0].m_nCurrentSize = 100;
    int applied = 0, size = 0;
    EXPECT_FALSE(t.layout().ResizeTrack(0, true, 0, true, options, applied, size));
    EXPECT_EQ(size, 100);
    EXPECT_TRUE(t.layout().ResizeTrack(-200, true, 0, true, options, applied, size));
    EXPECT_EQ(size, 0); // no limiting element: stops at 0
    EXPECT_EQ(applied, -100);
    options[0].m_pLimitingElement = leaf;
    EXPECT_TRUE(t.layout().ResizeTrack(-200, true, 0, true, options, applied, size));
    EXPECT_EQ(size, 45); // the minimum 40 plus both paddings
    EXPECT_TRUE(t.layout().ResizeTrack(-200, true, 0, false, options, applied, size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(t.layout().ResizeTrack(25, true, 0, true, options, applied, size));
    EXPECT_EQ(size, 125);
    uitest::Reports reports;
    EXPECT_FALSE(t.layout().ResizeTrack(5, true, 3, true, options, applied, size));
    EXPECT_EQ(reports.Count(), 1u);
}

TEST(UITableLayout, MirrorAndAlignment) {
    struct Case {
        const char* name;
        bool hfill;
        int halign;
        bool mirror;
        int left, right;
    };
    // One 100-wide column of a table spanning 0..100; the leaf is 20 wide at left 10 by padding.
    const Case cases[] = {
        {"fill", true, 0, false, 10, 100},
        {"left", false, 1, false, 10, 30},
        {"left mirrored", false, 1, true, 70, 90},
        {"right", false, 2, false, 80, 100},
        {"centre of the table", false, 0, false, 40, 60},
    };
    for (const Case& c : cases) {
        Table t;
        TestLeaf* leaf = t.Add(20, 10);
        leaf->SetProperty(NerUIProp::CellPaddingLeft, 10);
        leaf->SetProperty(NerUIProp::CellHorizontalFill, c.hfill);
        leaf->SetProperty(NerUIProp::CellHorizontalAlign, c.halign);
        leaf->SetProperty(NerUIProp::CellWidthLengthMode, 2);
        t.layout().ComputeGrid(t.pane);
        CNerUITrackArray cols, rows;
        t.layout().ComputeTracks(t.pane, 4, NER::CNerUISize(100, 10), cols, rows);
        t.layout().PlaceCells(t.pane, CNerUIRect(0, 0, 100, 10), cols, rows, true, c.mirror);
        EXPECT_EQ(leaf->GetRect().left, c.left) << c.name;
        EXPECT_EQ(leaf->GetRect().right, c.right) << c.name;
        EXPECT_TRUE(leaf->IsShown()) << c.name;
    }
}

TEST(UITableLayout, ANotFilledCellIsCentredInItsOwnTrackAtItsOwnSize) {
    struct Case {
        const char* name;
        bool rows; // the two leaves one above the other, else side by side
        CNerUIRect expected;
    };
    // Two flexible tracks share a 100 by 100 table; the second leaf (20 by 10) fills neither way.
    const Case cases[] = {
        {"second of two rows", true, CNerUIRect(40, 70, 60, 80)},
        {"second of two columns", false, CNerUIRect(65, 45, 85, 55)},
    };
    for (const Case& c : cases) {
        Table t;
        TestLeaf* first = t.Add(20, 10);
        TestLeaf* leaf = t.Add(20, 10);
        first->SetProperty(NerUIProp::CellLastInRow, c.rows);
        for (TestLeaf* l : {first, leaf}) {
            l->SetProperty(NerUIProp::CellWidthLengthMode, 2);
            l->SetProperty(NerUIProp::CellHeightLengthMode, 2);
        }
        leaf->SetProperty(NerUIProp::CellHorizontalFill, false);
        leaf->SetProperty(NerUIProp::CellVerticalFill, false);
        t.layout().ComputeGrid(t.pane);
        CNerUITrackArray cols, rows;
        t.layout().ComputeTracks(t.pane, 4, NER::CNerUISize(100, 100), cols, rows);
        t.layout().PlaceCells(t.pane, CNerUIRect(0, 0, 100, 100), cols, rows, true, false);
        const CNerUIRect r = leaf->GetRect();
        EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom),
                  std::make_tuple(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom))
            << c.name;
    }
}

TEST(UITableLayout, OptionsAndClear) {
    CNerUITableLayout layout;
    layout.SetColumnOptions(5, true, true);
    ASSERT_EQ(layout.m_columnOptions.GetCount(), 6u);
    EXPECT_TRUE(layout.m_columnOptions[5].m_bKeepsUserSize);
    EXPECT_TRUE(layout.m_columnOptions[5].m_bProportional);
    EXPECT_FALSE(layout.m_columnOptions[0].m_bKeepsUserSize);
    layout.m_columnOptions[5].m_bHasUserSize = true;
    layout.m_columnOptions[5].m_nUserSize = 17;
    layout.SetColumnOptions(5, true, false);
    EXPECT_FALSE(layout.m_columnOptions[5].m_bHasUserSize);
    EXPECT_EQ(layout.m_columnOptions[5].m_nUserSize, 17);
    layout.SetRowOptions(-1, true, true);
    EXPECT_EQ(layout.m_rowOptions.GetCount(), 0u);
    layout.m_bValid = true;
    layout.m_nCachedWidth = 3;
    layout.Clear();
    EXPECT_EQ(layout.m_columnOptions.GetCount(), 0u);
    EXPECT_FALSE(layout.m_bValid);
    EXPECT_EQ(layout.m_nCachedWidth, -1);
    EXPECT_EQ(layout.m_nCachedHeight, -1);
}

// Placement: where each child lands, given its placement properties.
TEST(UITableLayout, GridFromPlacements) {
    struct Cell {
        std::vector<std::pair<int, CNerUIVariant>> props;
        int col, row, colSpan, rowSpan;
    };
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        int columns, rows;
    };
    using P = std::pair<int, CNerUIVariant>;
    const Case cases[] = {
        {"one row", {{{}, 0, 0, 1, 1}, {{}, 1, 0, 1, 1}, {{}, 2, 0, 1, 1}}, 3, 1},
        {"last in row starts the next",
         {{{}, 0, 0, 1, 1}, {{P(106, true)}, 1, 0, 1, 1}, {{}, 0, 1, 1, 1}},
         2,
         2},
        {"span to the row's end",
         {{{}, 0, 0, 1, 1},
          {{}, 1, 0, 1, 1},
          {{}, 2, 0, 1, 1},
          {{P(104, 0), P(106, true)}, 3, 0, 1, 1},
          {{P(104, 0)}, 0, 1, 4, 1}},
         4,
         2},
        {"a row span is skipped by the next row",
         {{{P(105, 2)}, 0, 0, 1, 2}, {{P(106, true)}, 1, 0, 1, 1}, {{}, 1, 1, 1, 1}},
         2,
         2},
        {"next in column",
         {{{}, 0, 0, 1, 1},
          {{P(96, false), P(99, true), P(97, true)}, 0, 1, 1, 1},
          {{P(96, false), P(99, true), P(97, true)}, 0, 2, 1, 1}},
         1,
         3},
        {"absolute and from the right",
         {{{P(96, false), P(102, 2), P(98, false), P(103, 1)}, 2, 1, 1, 1},
          {{P(96, false), P(102, -1), P(98, false), P(103, 0)}, 2, 0, 1, 1}},
         3,
         2},
        {"relative column", {{{}, 0, 0, 1, 1}, {{P(96, false), P(100, 2)}, 2, 0, 1, 1}}, 3, 1},
        {"reset position", {{{}, 0, 0, 1, 1}, {{}, 1, 0, 1, 1}, {{P(108, true)}, 0, 0, 1, 1}}, 2, 1},
    };
    for (const Case& c : cases) {
        Table t;
        std::vector<TestLeaf*> leaves;
        for (const Cell& cell : c.cells) {
            TestLeaf* leaf = t.Add(10, 10);
            for (const auto& [id, v] : cell.props)
                leaf->SetProperty(id, v);
            leaves.push_back(leaf);
        }
        t.layout().ComputeGrid(t.pane);
        EXPECT_EQ(t.layout().m_nColumnsCount, c.columns) << c.name;
        EXPECT_EQ(t.layout().m_nRowsCount, c.rows) << c.name;
        for (size_t i = 0; i < leaves.size(); ++i) {
            const auto* info = t.layout().m_elements_info.Lookup(leaves[i]);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->m_value.m_nActualColumn, c.cells[i].col) << c.name << " cell " << i;
            EXPECT_EQ(info->m_value.m_nActualRow, c.cells[i].row) << c.name << " cell " << i;
            EXPECT_EQ(info->m_value.m_nActualColSpan, c.cells[i].colSpan) << c.name << " cell " << i;
            EXPECT_EQ(info->m_value.m_nActualRowSpan, c.cells[i].rowSpan) << c.name << " cell " << i;
        }
    }
}

TEST(UITableLayout, PaneArrangesFlexibleAndFixedColumns) {
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    auto* a = new TestLeaf(30, 10);
    auto* b = new TestLeaf(20, 15);
    pane->GetTableBuilder()
        .Add(a)
        .SetCellWidth(40)
        .Add(b)
        .FillWidth()
        .SetProperty(NerUIProp::ColumnGap, 10)
        .Done();
    NER::CNerUISize min = pane->CalcMinSize();
    EXPECT_EQ(min, NER::CNerUISize(40 + 10 + 20, 15));
    pane->SetRect(CNerUIRect(5, 5, 205, 35), true);
    // The row is sized by content: 15, the taller child; the cells fill it.
    EXPECT_EQ(a->GetRect(), CNerUIRect(5, 5, 45, 20));
    EXPECT_EQ(b->GetRect(), CNerUIRect(55, 5, 205, 20)); // the flexible column takes the rest
    EXPECT_EQ(pane->GetColumnSize(0), 40);
    EXPECT_EQ(pane->GetColumnSize(1), 150);
    // A size set by index is kept over the cells' sizes.
    pane->SetColumnSize(0, 70);
    pane->SetRect(CNerUIRect(5, 5, 205, 35), true);
    EXPECT_EQ(a->GetRect().Width(), 70);
    EXPECT_EQ(b->GetRect().left, 85);
}

// A fixed cell length is given for 96 DPI and grows with the pane's scale, as its gaps do: a
// button in a fixed cell kept 85 pixels at 192 DPI, where its text alone took more.
TEST(UITableLayout, AFixedCellLengthGrowsWithTheScale) {
    struct Case {
        int scale; // 1/256
        int width, height, gap;
    };
    const Case cases[] = {{256, 40, 12, 10}, {384, 60, 18, 15}, {512, 80, 24, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
        auto* a = new TestLeaf(30, 10);
        auto* b = new TestLeaf(20, 10);
        pane->GetTableBuilder()
            .Add(a)
            .SetCellSize(40, 12)
            .Add(b)
            .FillWidth()
            .SetProperty(NerUIProp::ColumnGap, 10)
            .Done();
        pane->SetProperty(NerUIProp::Scale, c.scale);
        EXPECT_EQ(pane->CalcMinSize(), NER::CNerUISize(c.width + c.gap + 20, c.height));
        pane->SetRect(CNerUIRect(0, 0, 300, 100), true);
        EXPECT_EQ(pane->GetColumnSize(0), c.width);
        EXPECT_EQ(a->GetRect().Width(), c.width);
        EXPECT_EQ(b->GetRect().left, c.width + c.gap);
    }
}

// A cell's padding is given for 96 DPI too: the 6 pixels before a dialog's Cancel stayed 6 at
// 192 DPI, where the buttons' texts doubled. A row of a filler, OK and Cancel, and below it a
// cell padded on each side, laid out at 96 DPI and then at the case's; the leaves' own sizes
// are pixels and stay.
TEST(UITableLayout, ACellPaddingGrowsWithTheScale) {
    struct Case {
        int dpi;
        int scale; // 1/256
        CNerUIRect ok, cancel, padded;
    };
    // Leaves: OK 40 x 10, Cancel 50 x 10, the padded one 30 x 10; the pane 200 wide. Paddings:
    // 6 before Cancel and 4 below the row; 5, 3, 7 and 2 around the padded cell.
    const Case cases[] = {
        {96, 256, {104, 0, 144, 10}, {150, 0, 200, 10}, {5, 17, 193, 27}},
        {144, 384, {101, 0, 141, 10}, {150, 0, 200, 10}, {7, 20, 190, 30}},
        {192, 512, {98, 0, 138, 10}, {150, 0, 200, 10}, {10, 24, 186, 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
        auto* ok = new TestLeaf(40, 10);
        auto* cancel = new TestLeaf(50, 10);
        auto* padded = new TestLeaf(30, 10);
        pane->GetTableBuilder()
            .AddFiller()
            .Add(ok)
            .SetCellPadding(0, 0, 0, 4)
            .Add(cancel)
            .SetCellPadding(6, 0, 0, 4)
            .EndRow()
            .AddRow(padded)
            .FillWidth()
            .SetCellPadding(5, 3, 7, 2)
            .Done();
        // Laid out at 96 DPI first: a window that moves to another monitor changes its scale.
        pane->SetRect(CNerUIRect(0, 0, 200, 100), true);
        pane->SetProperty(NerUIProp::Scale, c.scale);
        const int pad = 6 * c.scale / 256;
        EXPECT_EQ(pane->CalcMinSize(),
                  NER::CNerUISize(40 + pad + 50, 10 + 4 * c.scale / 256 + 10 + 5 * c.scale / 256));
        pane->SetRect(CNerUIRect(0, 0, 200, 100), true);
        auto ltrb = [](const CNerUIRect& r) { return std::make_tuple(r.left, r.top, r.right, r.bottom); };
        EXPECT_EQ(ltrb(ok->GetRect()), ltrb(c.ok));
        EXPECT_EQ(ltrb(cancel->GetRect()), ltrb(c.cancel));
        EXPECT_EQ(cancel->GetRect().left - ok->GetRect().right, pad) << "the room before Cancel";
        EXPECT_EQ(ltrb(padded->GetRect()), ltrb(c.padded));
    }
}

TEST(UITableLayout, HiddenCellTakesNoPlaceUnlessItHoldsIt) {
    for (bool hold : {false, true}) {
        CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
        auto* a = new TestLeaf(30, 10);
        auto* b = new TestLeaf(20, 10);
        pane->GetTableBuilder().Add(a).SetCellWidth(30).Add(b).SetCellWidth(20).Done();
        a->SetVisible(false);
        a->SetProperty(NerUIProp::HoldPlace, hold);
        pane->SetRect(CNerUIRect(0, 0, 100, 10), true);
        EXPECT_EQ(b->GetRect().left, hold ? 30 : 0) << hold;
        EXPECT_FALSE(a->IsShown());
    }
}

// The place held for a hidden element is room nobody sees: when the room is short it goes
// before a shown element beside it is cut, and it is no part of the minimum. A toolbar's folder
// name was cut to "Ple..." beside the empty places of its Stop and Pause buttons. A name that
// prefers 100 (at least 20), the place of a hidden button 40 wide, a shown button 30 wide.
TEST(UITableLayout, AHeldPlaceGivesItsRoomBeforeAShownElementIsCut) {
    struct Case {
        int width;
        bool shown; // the held button
        int name, button; // the name's width, the shown button's left
    };
    const Case cases[] = {
        {170, false, 100, 140}, // room for all: the place stays
        {150, false, 100, 120}, // the place gives what is missing
        {110, false, 80, 80},   // all of it, then the name shrinks
        {40, false, 10, 10},    // and below its minimum last
        {150, true, 80, 120},   // a shown button keeps its room; the name shrinks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << (c.shown ? " shown" : " held"));
        CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
        auto* name = new TestLeaf(20, 10, 100, 10);
        auto* held = new TestLeaf(40, 10);
        auto* button = new TestLeaf(30, 10);
        pane->GetTableBuilder()
            .Add(name)
            .FillWidth()
            .Add(held)
            .SetProperty(NerUIProp::HoldPlace, true)
            .Add(button)
            .Done();
        held->SetVisible(c.shown);
        NER::CNerUISize pref;
        ASSERT_TRUE(pane->CalcPreferredSize(pref));
        EXPECT_EQ(pref.cx, 170);
        EXPECT_EQ(pane->CalcMinSize().cx, c.shown ? 90 : 50);
        pane->SetRect(CNerUIRect(0, 0, c.width, 10), true);
        EXPECT_EQ(name->GetRect().Width(), c.name);
        EXPECT_EQ(button->GetRect().left, c.button);
    }
}

TEST(UITableLayout, CellOutsideTheTracksIsSkipped) {
    Table t;
    TestLeaf* a = t.Add(10, 10);
    t.layout().ComputeGrid(t.pane);
    auto* info = t.layout().m_elements_info.Lookup(a);
    info->m_value.m_nActualColumn = 7; // beyond the one column
    CNerUITrackArray cols, rows;
    cols.SetCount(1);
    rows.SetCount(1);
    NER::CNerUISizeCache cache;
    uitest::Reports reports;
    t.layout().DistributeCellSizes(t.pane, true, true, 100, 4, cols, cache);
    t.layout().PlaceCells(t.pane, CNerUIRect(0, 0, 100, 10), cols, rows, true, false);
    EXPECT_EQ(cols[0].m_length.m_nValue, 0);
    EXPECT_FALSE(a->IsShown());
    EXPECT_EQ(reports.Count(), 0u);
}

// A column splitter between two columns: dragging it resizes the column before it, within the
// minimum of the element that sized that column, and the pane tells the end of the drag.
TEST(UITableLayout, SplitterDrag) {
    struct Case {
        const char* name;
        bool controlsNext;
        int delta;
        int prevSize, nextSize, applied;
    };
    const Case cases[] = {
        {"grow the previous", false, 20, 80, 100, 20},
        {"shrink stops at the minimum", false, -100, 30, 100, -30},
        {"both tracks move together", true, 20, 80, 80, 20},
        {"the next track's minimum stops it", true, 90, 120, 40, 60},
    };
    for (const Case& c : cases) {
        CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
        auto* left = new TestLeaf(30, 10);
        auto* splitter = new TestLeaf(4, 10);
        auto* right = new TestLeaf(40, 10);
        auto& b = pane->GetTableBuilder();
        b.Add(left).SetCellWidth(60);
        b.Add(splitter).SetCellWidth(4).SetProperty(NerUIProp::IsColumnSplitter, true);
        if (c.controlsNext)
            b.SetProperty(NerUIProp::SplitterControlsNextColRow, true);
        b.Add(right).SetCellWidth(100).Done();
        uitest::Counter ends;
        struct Sink {
            int kind = 0, applied = 0, size = 0;
            bool On(NER::CNerUIEvent& e) {
                kind = static_cast<int>(e.m_nMouseKind);
                applied = e.m_ptX;
                size = e.m_ptY;
                return true;
            }
        } sink;
        pane->OnEvent(new CNer1ArgEventHandlerT<Sink, NER::CNerUIEvent&>(&sink, &Sink::On));
        pane->SetRect(CNerUIRect(0, 0, 300, 10), true);
        EXPECT_TRUE(pane->DragSplitter(splitter, c.delta, true)) << c.name;
        pane->SetRect(CNerUIRect(0, 0, 300, 10), true);
        EXPECT_EQ(pane->GetColumnSize(0), c.prevSize) << c.name;
        EXPECT_EQ(pane->GetColumnSize(2), c.nextSize) << c.name;
        EXPECT_EQ(sink.kind, 4) << c.name;
        EXPECT_EQ(sink.applied, c.applied) << c.name;
        EXPECT_EQ(right->GetRect().left, c.prevSize + 4) << c.name;
    }
}

TEST(UITableBuilder, PropertyRoutingAndReports) {
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    auto& b = pane->GetTableBuilder();
    uitest::Reports reports;
    auto* leaf = new TestLeaf(5, 5);
    b.Add(leaf).SetProperty(NerUIProp::RowGap, 7).SetProperty(NerUIProp::CellRowSpan, 2);
    EXPECT_EQ(pane->GetProperty(NerUIProp::RowGap).GetInt(), 7);
    EXPECT_EQ(b.GetPendingElement(), leaf);
    EXPECT_EQ(pane->GetCount(), 0); // not committed yet
    b.SetProperty(NerUIProp::Border, true);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.List()[0].line, 6096);
    EXPECT_TRUE(reports.Has(u"FALSE"));
    EXPECT_EQ(b.Done(), pane.p);
    EXPECT_EQ(pane->GetCount(), 1);
    EXPECT_EQ(leaf->GetProperty(NerUIProp::CellRowSpan).GetInt(), 2);
    EXPECT_EQ(b.GetAddedElements().GetCount(), 1u);
    EXPECT_EQ(b.GetPendingElement(), nullptr);
    EXPECT_FALSE(pane->GetTableLayout().IsValid());

    NER::CNerUITableBuilder orphan;
    reports.Clear();
    orphan.SetProperty(NerUIProp::ColumnGap, 3);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.List()[0].line, 6087);
    EXPECT_TRUE(reports.Has(u"m_pOwnerElement"));
}

TEST(UITableBuilder, InsertPointAndRowHelpers) {
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    auto& b = pane->GetTableBuilder();
    auto* first = new TestLeaf(5, 5);
    auto* last = new TestLeaf(5, 5);
    auto* middle = new TestLeaf(5, 5);
    TestLeaf* recorded = nullptr;
    b.Add(first)
        .Add(last)
        .InsertBefore(last)
        .Add(middle, &recorded)
        .ResetInsertPoint()
        .AddRow(new TestLeaf(1, 1));
    b.Done();
    EXPECT_EQ(recorded, middle);
    ASSERT_EQ(pane->GetCount(), 4);
    EXPECT_EQ(pane->GetItem(1), middle);
    EXPECT_EQ(pane->GetItem(3)->GetProperty(NerUIProp::CellColSpan).GetInt(), 0);
    EXPECT_TRUE(pane->GetItem(3)->GetProperty(NerUIProp::CellLastInRow).GetBool());
}

TEST(UITablePane, RemoveDropsTheCell) {
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    CNerRefPtr<TestLeaf> a(new TestLeaf(5, 5));
    pane->Add(a);
    pane->SetRect(CNerUIRect(0, 0, 10, 10), true);
    EXPECT_TRUE(pane->GetTableLayout().IsValid());
    EXPECT_TRUE(pane->Remove(a));
    EXPECT_EQ(pane->GetTableLayout().m_elements_info.Lookup(a.p), nullptr);
    EXPECT_FALSE(pane->GetTableLayout().IsValid());
    EXPECT_EQ(a->GetParentElement(), nullptr);
    pane->Add(a);
    pane->GetTableLayout().SetColumnOptions(2, true, false);
    pane->RemoveAll();
    EXPECT_EQ(pane->GetCount(), 0);
    EXPECT_EQ(pane->GetTableLayout().m_columnOptions.GetCount(), 0u);
}

// A leaf whose content grows when told.
class GrowingLeaf : public NER::CNerUIElementBase {
public:
    int m_nWidth = 30;

protected:
    NER::CNerUISize CalcContentMinSize() override { return NER::CNerUISize(m_nWidth, 10); }
};

// A child's new size is seen by the next layout even when only its sizes were refreshed and
// the grid stayed valid.
TEST(UITablePane, NewChildSizeWithTheSameGrid) {
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    auto* a = new GrowingLeaf();
    auto* b = new TestLeaf(20, 10);
    pane->Add(a);
    pane->Add(b);
    pane->SetRect(CNerUIRect(0, 0, 100, 10), true);
    EXPECT_EQ(b->GetRect().left, 30);
    a->m_nWidth = 47;
    a->Refresh(NerUIRefresh::Sizes);
    EXPECT_TRUE(pane->GetTableLayout().IsValid());
    pane->SetRect(CNerUIRect(0, 0, 101, 10), true);
    EXPECT_EQ(b->GetRect().left, 47);
}

} // namespace
