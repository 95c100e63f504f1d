/*
 * Pins the wording of the element dump from the smallest pieces up: property names, values, style
 * rules and HTML rows, then whole leaves and table grids. The small helpers are mostly compared as
 * full strings, while whole dumps are mostly searched for pieces, so that a new row elsewhere does
 * not break them. Which rows appear depends on the element's state, so the leaf test dumps,
 * changes the state and dumps again. Some grid tests write straight into the layout's fields to
 * reach the state they need.
 */
#include <gtest/gtest.h>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace {

using NER::CNerUIRect;
using NER::CNerUIStyleRule;
using NER::CNerUIVariant;
using uitest::Narrow;
using uitest::TestLeaf;

TEST(UIDumpTexts, PropertyNamesAndLabels) {
    EXPECT_EQ(Narrow(NerUIPropertyIdName(1)), "Visible(1)");
    EXPECT_EQ(Narrow(NerUIPropertyIdName(117)), "HoldPlace(117)");
    // Numbers without a name inside the range, and those just outside it (0, 118 and -1), give an
    // empty text rather than an error.
    for (int id : {6, 44, 45, 57, 79, 82, 83, 0, 118, -1})
        EXPECT_TRUE(NerUIPropertyIdName(id).IsEmpty()) << id;
    // The label falls back to the bare number where the name is empty, so it can be used for any
    // id in this test.
    EXPECT_EQ(Narrow(NerUIPropertyLabel(6)), "6");
    EXPECT_EQ(Narrow(NerUIPropertyLabel(13)), "PaddingLeft(13)");
}

TEST(UIDumpTexts, ValueTexts) {
    // The type is overwritten with a number that the dump has no text for. It must come out as
    // "undefined", like a default-built variant.
    CNerUIVariant five;
    five.m_enType = 5;
    // The prefix keeps kinds apart that would otherwise look alike: an empty string gives
    // "string:" while an unset value gives "undefined".
    const std::pair<CNerUIVariant, const char*> cases[] = {
        {CNerUIVariant(CNerUIVariant::enInherited), "inherited"},
        {CNerUIVariant(-4), "int:-4"},
        {CNerUIVariant(true), "bool:true"},
        {CNerUIVariant(false), "bool:false"},
        {CNerUIVariant(u"x y"), "string:x y"},
        {CNerUIVariant(u""), "string:"},
        {CNerUIVariant(), "undefined"},
        {five, "undefined"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(Narrow(v.DumpText()), text);
}

TEST(UIDumpTexts, StyleRuleTexts) {
    CNerUIStyleRule empty;
    EXPECT_TRUE(empty.DumpText().IsEmpty());
    CNerUIStyleRule one;
    // Property 6 has no name, so the rule text starts with the bare number.
    one.Set(6, 256);
    EXPECT_EQ(Narrow(one.DumpText()), "6=int:256");
    CNerUIStyleRule both;
    // The same property in both maps prints the dynamic value first and the static one in
    // brackets: 6, then 4.
    both.Set(13, 4);
    both.SetDynamic(13, 6);
    both.SetDynamic(14, 9); // only in the dynamic map: not shown
    EXPECT_EQ(Narrow(both.DumpText()), "PaddingLeft(13)=int:6 (static - int:4)");
    // With a second static property the checks turn to searching, so the order of the two entries
    // stays open and only the "; " between them is required.
    both.Set(1, true);
    const std::string text = Narrow(both.DumpText());
    EXPECT_NE(text.find("Visible(1)=bool:true"), std::string::npos);
    EXPECT_NE(text.find("; "), std::string::npos);
    // Property 14 was set only dynamically and has to stay hidden even after another static
    // property joins the rule.
    EXPECT_EQ(text.find("PaddingTop"), std::string::npos);
}

TEST(UIDumpTexts, RowsAndTableStarts) {
    // An empty colour drops its whole attribute, here BORDERCOLOR and in the next call BGCOLOR.
    // The border width is written even when it is 0.
    EXPECT_EQ(Narrow(NerUIHtmlTableStart(u"LightCyan", 0, CStringW())),
              "<table width=100% BGCOLOR='LightCyan' BORDER=0>");
    EXPECT_EQ(Narrow(NerUIHtmlTableStart(CStringW(), 1, u"Black")),
              "<table width=100% BORDER=1 BORDERCOLOR='Black'>");
    EXPECT_EQ(Narrow(NerUIHtmlRow(u"tag", u"v")), "<tr><td>tag='v'</td></tr>");
    EXPECT_EQ(Narrow(NerUIHtmlFlagRow(u"same row")), "<tr><td>same row</td></tr>");
    NER::CNerList<CStringA> classes;
    EXPECT_TRUE(NerUIClassListText(classes).IsEmpty());
    // Each class goes into its own brackets in list order, without a separator.
    classes.AddTail("a");
    classes.AddTail("__TEXT__");
    EXPECT_EQ(Narrow(NerUIClassListText(classes)), "[a][__TEXT__]");
    // The second argument selects the form: 1 is a percentage, 0 pixels, 2 flexible and 3 by
    // content. An unknown form such as 7 gives an empty text.
    EXPECT_EQ(Narrow(NerUICellLengthText(50, 1)), "50%");
    EXPECT_EQ(Narrow(NerUICellLengthText(120, 0)), "120 Pixels");
    EXPECT_EQ(Narrow(NerUICellLengthText(0, 2)), "Flexible");
    EXPECT_EQ(Narrow(NerUICellLengthText(0, 3)), "By Content");
    EXPECT_TRUE(NerUICellLengthText(0, 7).IsEmpty());
}

bool Has(const CStringW& dump, const char16_t* piece) {
    // Find gives 0 for a piece at the very start, so the test has to be ">= 0" and not "> 0".
    return dump.Find(piece) >= 0;
}

TEST(UIDumpBase, RowsByCondition) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(20, 10));
    // Dumped before the leaf has a rectangle, an id or a created mark, so the rows that depend on
    // them must be missing.
    CStringW d = leaf->DumpHtml();
    EXPECT_TRUE(d.StartsWith(
        u"<table width=100% BGCOLOR='LightCyan' BORDER=0><tr><td>class='CNerUIElementBase'</td></tr>"));
    EXPECT_TRUE(d.EndsWith(u"</table>"));
    EXPECT_FALSE(Has(d, u"X="));
    EXPECT_FALSE(Has(d, u"MIN Width"));
    EXPECT_FALSE(Has(d, u"ID="));
    // The selector and style rows are written even when they are empty.
    EXPECT_TRUE(Has(d, u"<tr><td>Style Selector=''</td></tr><tr><td>Style=''</td></tr>"));
    EXPECT_TRUE(Has(d, u"Effective Style="));
    // Left 10, top 20, right 110 and bottom 45 give the X of 10, Y of 20, width of 100 and height
    // of 25 expected below.
    leaf->SetRect(CNerUIRect(10, 20, 110, 45), true);
    // An id of -3 and a command id of 0 both leave no ID row in the second dump.
    leaf->SetID(-3);
    leaf->SetCommandID(0);
    leaf->MarkCreated();
    uitest::Counter c;
    leaf->AddEventHandler(NerUIEvent::Click, c.Simple());
    leaf->AddEventHandler(NerUIEvent::Click, c.Simple());
    leaf->SetDelayInit(true);
    d = leaf->DumpHtml();
    EXPECT_TRUE(Has(d, u"<tr><td>X='10'</td></tr><tr><td>Y='20'</td></tr><tr><td>Width='100'</td></"
                       u"tr><tr><td>Height='25'</td></tr>"));
    EXPECT_TRUE(Has(d, u"<tr><td>MIN Width='20'</td></tr><tr><td>MIN Height='10'</td></tr><tr><td>PREF "
                       u"Width='20'</td></tr>"));
    EXPECT_FALSE(Has(d, u"ID='"));
    EXPECT_TRUE(Has(d, u"<tr><td>delay init='true'</td></tr>"));
    EXPECT_TRUE(Has(d, u"<tr><td>OnClick='2'</td></tr>"));
    EXPECT_FALSE(Has(d, u"OnFocus"));
    // The leaf cannot notice that this test field changed. Without the refresh of sizes the dump
    // could still show the cached preferred width.
    leaf->m_bHasPref = false;
    leaf->Refresh(NerUIRefresh::Sizes);
    d = leaf->DumpHtml();
    EXPECT_TRUE(Has(d, u"MIN Height"));
    EXPECT_FALSE(Has(d, u"PREF Width"));
}

// Texts from elements go into the dump escaped: a name shown in an element cannot put markup
// or script into a dump opened in a browser.
TEST(UIDumpBase, InsertedTextsAreEscaped) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(1, 1));
    leaf->SetTagText(u"<script>alert('x')</script>");
    leaf->AddClass("a&b\"c");
    leaf->SetProperty(NerUIProp::AccName, u"it's <b>");
    leaf->SetTooltipText(u"R&D > 'all'");
    leaf->SetHelpText(u"\"quoted\"");
    const CStringW d = leaf->DumpHtml();
    // The quotes around the value belong to the row and stay raw, while an apostrophe inside it
    // becomes &#39; and so cannot end the value early.
    EXPECT_TRUE(Has(d, u"<tr><td>tag='&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;'</td></tr>"));
    EXPECT_TRUE(Has(d, u"Style Selector='[a&amp;b&quot;c]'"));
    EXPECT_TRUE(Has(d, u"AccName(75)=string:it&#39;s &lt;b&gt;"));
    EXPECT_TRUE(Has(d, u"<tr><td>Tooltip='R&amp;D &gt; &#39;all&#39;'</td></tr>"));
    EXPECT_TRUE(Has(d, u"<tr><td>Help='&quot;quoted&quot;'</td></tr>"));
    // Searches the whole dump, so a raw copy of the tag written outside the tag row would be
    // caught as well.
    EXPECT_FALSE(Has(d, u"<script>"));
}

// Holds the pane for the length of a test. The layout is a reference into the pane and is valid
// only as long as the Grid lives.
struct Grid {
    CNerRefPtr<NER::CNerUITablePane> pane{new NER::CNerUITablePane()};
    NER::CNerUITableLayout& layout() { return pane->GetTableLayout(); }
};

TEST(UIDumpTable, GridCells) {
    Grid g;
    // Before the first SetRect the layout has nothing to show and gives an empty text, not an
    // empty table.
    EXPECT_TRUE(g.layout().DumpHtml(g.pane).IsEmpty()); // not computed yet
    auto* wide = new TestLeaf(5, 5);
    auto* tall = new TestLeaf(5, 5);
    auto* last = new TestLeaf(5, 5);
    // The first cell is given a width by mode and value, 1 and 50, which prints as "50%". The
    // second uses SetCellWidth(120), which prints as "120 Pixels".
    g.pane->GetTableBuilder()
        .Add(wide)
        .SetColSpan(2)
        .SetRowSpan(2)
        .SetProperty(NerUIProp::CellWidthLengthMode, 1)
        .SetProperty(NerUIProp::CellWidthLengthValue, 50)
        .Add(tall)
        .SetCellWidth(120)
        .SetProperty(NerUIProp::CellNextInRow, false)
        .SetProperty(NerUIProp::CellColumn, -1)
        .Add(last)
        .SetProperty(NerUIProp::CellNextInColumn, true)
        .Done();
    g.pane->SetRect(CNerUIRect(0, 0, 100, 100), true);
    const CStringW d = g.layout().DumpHtml(g.pane);
    // The spans appear twice: as attributes of the cell that shape the dumped table, and as
    // readable rows inside it.
    EXPECT_TRUE(d.StartsWith(u"<table width=100% BGCOLOR='DarkTurquoise' BORDER=1 "
                             u"BORDERCOLOR='Black'><tr><td VALIGN=top  ROWSPAN=2 COLSPAN=2>"));
    EXPECT_TRUE(Has(d, u"<tr><td>column span='2'</td></tr><tr><td>row span='2'</td></tr>"));
    EXPECT_TRUE(Has(d, u"<tr><td>width='50%'</td></tr>"));
    EXPECT_TRUE(Has(d, u"<tr><td>width='120 Pixels'</td></tr>"));
    EXPECT_TRUE(Has(d, u"<tr><td>relative columns from the right='-1'</td></tr>"));
    EXPECT_TRUE(Has(d, u"<tr><td>next row</td></tr>"));
    // Next in row: no column placement row for the first cell.
    const int first = d.Find(u"<tr><td>height=");
    // Both searches start at the first height row, and the next "column" after it has to come
    // later than the next "same row".
    const int placement = d.Find(u"column", first);
    EXPECT_GT(placement, d.Find(u"same row", first));
}

TEST(UIDumpTable, EmptyGridRows) {
    Grid g;
    // The layout is marked valid by hand, as one that was not computed dumps as nothing. Two rows
    // without children then give two empty table rows and no cell.
    g.layout().m_bValid = true;
    g.layout().m_nRowsCount = 2;
    g.layout().m_nColumnsCount = 1;
    EXPECT_EQ(
        Narrow(g.layout().DumpHtml(g.pane)),
        "<table width=100% BGCOLOR='DarkTurquoise' BORDER=1 BORDERCOLOR='Black'><tr></tr><tr></tr></table>");
}

TEST(UIDumpTable, ChildOutsideTheGridIsReported) {
    Grid g;
    auto* leaf = new TestLeaf(5, 5);
    g.pane->Add(leaf);
    g.pane->SetRect(CNerUIRect(0, 0, 10, 10), true);
    // SetRect has to run first, because it fills the entry that Lookup finds here. The column is
    // then moved to 4, outside the grid of this single child.
    g.layout().m_elements_info.Lookup(leaf)->m_value.m_nActualColumn = 4;
    // Collects failed checks while it is in scope, so it is created just before the dump that
    // should cause one.
    uitest::Reports reports;
    const CStringW d = g.layout().DumpHtml(g.pane);
    EXPECT_TRUE(reports.Has(u"info.m_nActualColumn < m_nColumnsCount"));
    // The misplaced child is reported and left out: no cell is written for it.
    EXPECT_FALSE(Has(d, u"<td"));
}

} // namespace
