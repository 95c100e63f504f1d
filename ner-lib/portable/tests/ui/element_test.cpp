/*
 * Covers sizing, caching, refreshes, properties, child lists, hit tests and text ids of the UI
 * elements, using test leaves, panes and a host that count what reaches them. A change that
 * affects sizes clears the cached ones and climbs through the parents to the host, where it shows
 * as a relayout; a change of looks only repaints the element. Children are reference counted and
 * also point back at their parent, so the container tests check both sides after a move or
 * removal. Expected failures are caught by a report collector in scope.
 */
#include <gtest/gtest.h>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace {

using NER::CNerUIRect;
using NER::CNerUISize;
using uitest::TestHost;
using uitest::TestLeaf;
using uitest::TestPane;

TEST(UIElement, BoxModel) {
    // The props are pairs of property id and value, applied in the order given. The preferred size
    // counts only where hasPref is true, so the zeros in the row without one are never compared.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> props;
        CNerUISize min, pref;
        bool hasPref;
    };
    // In the second row the width gains 1 + 2 from ids 13 and 15, 3 + 4 from 19 and 21, and twice
    // the 5 of id 17: 20 becomes 40. The height gains 1 from id 14, 2 from id 22 and twice the 1
    // of id 18: 10 becomes 15. In the last row the 40 set through id 7 is scaled by 1.5 to 60,
    // while the measured heights 10 and 12 stay unscaled. Where a cap falls below the minimum the
    // minimum wins: a preferred width of 5 gives 20.
    const Case cases[] = {
        {"content alone", {}, {20, 10}, {30, 12}, true},
        {"paddings, insets and enlarge",
         {{13, 1}, {15, 2}, {19, 3}, {21, 4}, {17, 5}, {14, 1}, {22, 2}, {18, 1}},
         {20 + 1 + 2 + 3 + 4 + 10, 10 + 1 + 2 + 2},
         {30 + 20, 12 + 5},
         true},
        {"raised to the minimum", {{7, 50}, {9, 40}}, {50, 40}, {50, 40}, true},
        {"capped at the preferred", {{8, 25}}, {20, 10}, {25, 12}, true},
        {"a preferred below the minimum gives the minimum", {{8, 5}}, {20, 10}, {20, 12}, true},
        {"no preferred width", {{11, 1}}, {20, 10}, {20, 12}, true},
        {"no preferred size at all", {{11, 1}, {12, 1}}, {20, 10}, {0, 0}, false},
        {"scaled by 1.5", {{6, 384}, {7, 40}}, {60, 10}, {60, 12}, true},
    };
    for (const Case& c : cases) {
        // A new leaf for each row, so no property or cached size carries over.
        CNerRefPtr<TestLeaf> leaf(new TestLeaf(20, 10, 30, 12));
        for (auto [id, v] : c.props)
            leaf->SetProperty(id, v);
        EXPECT_EQ(leaf->CalcMinSize(), c.min) << c.name;
        CNerUISize pref;
        // The result tells whether there is a preferred size at all; the size itself comes back
        // through the argument.
        EXPECT_EQ(leaf->CalcPreferredSize(pref), c.hasPref) << c.name;
        if (c.hasPref)
            EXPECT_EQ(pref, c.pref) << c.name;
    }
}

TEST(UIElement, ContentRectMidpointRule) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(1, 1));
    leaf->SetPadding(4, 2, 4, 2);
    // The paddings come off each side: 0 + 4 and 0 + 2 at the left and top, 30 - 4 and 20 - 2 at
    // the right and bottom.
    leaf->SetRect(CNerUIRect(0, 0, 30, 20), true);
    EXPECT_EQ(leaf->GetContentRect(), CNerUIRect(4, 2, 26, 18));
    // Too small for its paddings: the left edge 14 passes the right edge 11, and the top 12 passes
    // the bottom 10. They collapse to (14 + 11 + 1) / 2 = 13 and (12 + 10 + 1) / 2 = 11, an empty
    // rectangle instead of an inverted one.
    leaf->SetRect(CNerUIRect(10, 10, 15, 12), true);
    // 14 > 11 and 12 > 10: each pair meets at (a + b + 1) / 2.
    EXPECT_EQ(leaf->GetContentRect(), CNerUIRect(13, 11, 13, 11));
}

TEST(UIElement, SizesAreCachedUntilRefreshed) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(20, 10, 30, 12));
    leaf->CalcMinSize();
    leaf->CalcMinSize();
    // The argument carries the available size in and the result out. With 100 by 100 on offer the
    // leaf takes only its preferred 30 by 12.
    CNerUISize s(100, 100);
    EXPECT_TRUE(leaf->GetCachedSize(s));
    EXPECT_EQ(s, CNerUISize(30, 12));
    // Less width than preferred is accepted down to the minimum, so 25 stays 25, while the height
    // is still held to the preferred 12.
    CNerUISize narrow(25, 100);
    EXPECT_TRUE(leaf->GetCachedSize(narrow));
    EXPECT_EQ(narrow, CNerUISize(25, 12));
    CNerUISize tiny(5, 5);
    leaf->GetCachedSize(tiny);
    EXPECT_EQ(tiny, CNerUISize(20, 10)); // never below the minimum
    // Two minimum calculations and three lookups so far have cost a single measurement.
    EXPECT_EQ(leaf->m_nMeasures, 1);
    leaf->Refresh(NerUIRefresh::Sizes);
    leaf->CalcMinSize();
    EXPECT_EQ(leaf->m_nMeasures, 2);
    // A repaint does not touch the cached sizes, so the count has to stay at 2.
    leaf->Refresh(NerUIRefresh::Repaint);
    leaf->CalcMinSize();
    EXPECT_EQ(leaf->m_nMeasures, 2);
}

TEST(UIElement, RefreshClimbsToTheHost) {
    // Declared before the root and so destroyed after it, as the root is given only the host's
    // address.
    TestHost host;
    CNerRefPtr<TestPane> root(new TestPane());
    root->SetHost(&host);
    auto* leaf = new TestLeaf(5, 5);
    root->Add(leaf);
    // Fills the size caches. A refresh of sizes climbs only if it had something to clear, so
    // without these calls the first check would see no relayout.
    root->CalcMinSize();
    leaf->CalcMinSize();
    // Drops the relayouts that building the tree may have caused.
    host.m_nRelayouts = 0;
    leaf->Refresh(NerUIRefresh::Sizes);
    EXPECT_EQ(host.m_nRelayouts, 1);
    // Caches already clear: nothing changes, nothing climbs, unless forced.
    leaf->Refresh(NerUIRefresh::Sizes);
    EXPECT_EQ(host.m_nRelayouts, 1);
    // Force makes the refresh climb although the caches are already empty.
    leaf->Refresh(NerUIRefresh::Sizes | NerUIRefresh::Force);
    EXPECT_EQ(host.m_nRelayouts, 2);
    // Repaint only stays with the element; 0x100 goes down, not up.
    leaf->Refresh(NerUIRefresh::Repaint);
    EXPECT_EQ(host.m_nRelayouts, 2);
    EXPECT_EQ(leaf->m_nRepaints, 1);
    // The repaint is passed down to the leaf, whose count rises to 2, and the host is not asked
    // for a relayout.
    root->Refresh(NerUIRefresh::Children | NerUIRefresh::Repaint);
    EXPECT_EQ(leaf->m_nRepaints, 2);
    EXPECT_EQ(host.m_nRelayouts, 2);
}

TEST(UIElement, PropertyReactions) {
    // The two flags say whether a relayout or a repaint happens at all, not how many of them.
    struct Case {
        const char* name;
        int id;
        CNerUIVariant value;
        bool relayout;
        bool repaint;
    };
    const Case cases[] = {
        {"padding", 13, 4, true, false},     {"font size", 24, 5004, true, false},
        {"cell width", 85, 30, true, false}, {"background", 28, 255, false, true},
        {"enabled", 2, false, false, true},  {"tag-like id", 75, u"name", false, false},
    };
    for (const Case& c : cases) {
        TestHost host;
        CNerRefPtr<NER::CNerUITablePane> root(new NER::CNerUITablePane());
        root->SetHost(&host);
        auto* leaf = new TestLeaf(5, 5);
        root->Add(leaf);
        // Laying out first fills the size caches; a refresh with nothing cached would not reach
        // the host.
        root->SetRect(CNerUIRect(0, 0, 50, 50), true);
        host.m_nRelayouts = 0;
        leaf->m_nRepaints = 0;
        leaf->SetProperty(c.id, c.value);
        EXPECT_EQ(host.m_nRelayouts > 0, c.relayout) << c.name;
        EXPECT_EQ(leaf->m_nRepaints > 0, c.repaint) << c.name;
        // Setting the same value again changes nothing.
        host.m_nRelayouts = 0;
        // Both counters are cleared between the two calls, so the zeros below speak for the
        // repeated one alone.
        leaf->m_nRepaints = 0;
        leaf->SetProperty(c.id, c.value);
        EXPECT_EQ(host.m_nRelayouts, 0) << c.name;
        EXPECT_EQ(leaf->m_nRepaints, 0) << c.name;
    }
}

TEST(UIElement, VisibilityEnablingAndValues) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(1, 1));
    EXPECT_TRUE(leaf->IsVisible());
    // An undefined value counts as not visible, although a leaf without the property set is
    // visible.
    leaf->SetProperty(NerUIProp::Visible, CNerUIVariant());
    EXPECT_FALSE(leaf->IsVisible());
    leaf->SetProperty(NerUIProp::Visible, CNerUIVariant(CNerUIVariant::enInherited));
    EXPECT_FALSE(leaf->IsVisible()); // a root has nothing to inherit from
    leaf->SetVisible(true);
    EXPECT_TRUE(leaf->IsVisible());
    leaf->SetEnabled(false);
    EXPECT_FALSE(leaf->IsEnabled());
    uitest::Reports reports;
    // Asking a plain leaf for a value yields 0 and files one report rather than stopping the run.
    EXPECT_EQ(leaf->GetValueInt(), 0);
    // ASSERT, because the next line reads the first report and there must be one.
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.List()[0].line, 3482);
    EXPECT_TRUE(reports.Has(u"FALSE && \"Getting value from element that can not have value\""));
    leaf->SetRawProperty(NerUIProp::TextSelectionStart, 4);
    EXPECT_EQ(leaf->GetProperty(NerUIProp::TextSelectionStart).GetInt(), 4);
    // Setting the id also gives the element the class "__ID__1001".
    leaf->SetID(1001);
    EXPECT_EQ(leaf->GetID(), 1001);
    EXPECT_TRUE(leaf->HasClass("__ID__1001"));
}

TEST(UIElement, ShownNeedsAnAppliedRectangle) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(1, 1));
    EXPECT_FALSE(leaf->IsShown());
    // The second argument decides: a rectangle that is set but not applied does not make the leaf
    // shown.
    leaf->SetRect(CNerUIRect(0, 0, 5, 5), false);
    EXPECT_FALSE(leaf->IsShown());
    leaf->SetRect(CNerUIRect(0, 0, 5, 5), true);
    EXPECT_TRUE(leaf->IsShown());
}

TEST(UIContainer, MoveExchangeRemove) {
    struct Case {
        const char* name;
        int from, to;
        bool ok;
        const char* order;
    };
    // The target is the index the item has after the move: taking A out of ABCD leaves BCD, and
    // putting it back at 2 gives BCAD. Index 4 equals the count and is refused for either
    // argument, with one report and the order unchanged.
    const Case cases[] = {
        {"same index", 2, 2, true, "ABCD"},
        {"forward", 0, 2, true, "BCAD"},
        {"backward", 3, 0, true, "DABC"},
        {"from beyond the count", 4, 0, false, "ABCD"},
        {"to beyond the count", 0, 4, false, "ABCD"},
    };
    for (const Case& c : cases) {
        CNerRefPtr<TestPane> pane(new TestPane());
        std::vector<CNerRefPtr<TestLeaf>> leaves;
        for (char name : std::string("ABCD")) {
            // The vector keeps its own reference to each leaf beside the pane's.
            leaves.emplace_back(new TestLeaf(1, 1));
            leaves.back()->SetTagText(CStringW(static_cast<char16_t>(name), 1));
            pane->Add(leaves.back());
        }
        // Taken after the leaves are added, so the later comparison shows that a move neither
        // gains nor loses a reference.
        const LONG refs = leaves[2]->GetRefCount();
        uitest::Reports reports;
        EXPECT_EQ(pane->MoveItem(c.from, c.to), c.ok) << c.name;
        EXPECT_EQ(reports.Count(), c.ok ? 0u : 1u) << c.name;
        std::string order;
        for (int i = 0; i < pane->GetCount(); ++i)
            order += static_cast<char>(NerUIElementBaseOf(pane->GetItem(i))->GetTagText()[0]);
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(leaves[2]->GetRefCount(), refs) << c.name;
    }
    CNerRefPtr<TestPane> pane(new TestPane());
    CNerRefPtr<TestLeaf> a(new TestLeaf(1, 1)), b(new TestLeaf(1, 1)), other(new TestLeaf(1, 1));
    pane->Add(a);
    // Inserting at 0 puts b before a, which the exchange below turns round again.
    pane->Insert(b, 0);
    EXPECT_EQ(pane->GetItem(0), b.p);
    EXPECT_EQ(a->GetParentElement(), pane.p);
    EXPECT_TRUE(pane->Exchange(a, b));
    EXPECT_EQ(pane->GetItem(0), a.p);
    uitest::Reports reports;
    // Exchanging a child with itself and with an element that is not in the pane both fail, and
    // each files a report.
    EXPECT_FALSE(pane->Exchange(a, a));
    EXPECT_FALSE(pane->Exchange(a, other));
    EXPECT_EQ(reports.Count(), 2u);
    EXPECT_TRUE(pane->Remove(a));
    // Removal clears the pointer to the parent but does not destroy the leaf, which a still holds.
    EXPECT_EQ(a->GetParentElement(), nullptr);
    EXPECT_FALSE(pane->Remove(other));
    pane->RemoveAll();
    EXPECT_EQ(pane->GetCount(), 0);
    EXPECT_EQ(b->GetParentElement(), nullptr);
}

TEST(UIContainer, ChildrenOutliveTheirPane) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(1, 1));
    {
        // The pane dies at the end of this block. It must drop its reference to the leaf and clear
        // the leaf's parent pointer, which would otherwise point at a destroyed pane.
        CNerRefPtr<TestPane> pane(new TestPane());
        pane->Add(leaf);
    }
    EXPECT_EQ(leaf->GetParentElement(), nullptr);
    EXPECT_EQ(leaf->GetRefCount(), 1);
}

TEST(UIElement, HitTestAndTooltip) {
    CNerRefPtr<TestPane> pane(new TestPane());
    auto* a = new TestLeaf(1, 1);
    auto* b = new TestLeaf(1, 1);
    pane->Add(a);
    pane->Add(b);
    // The children get their rectangles by hand after the pane has its own: a on the left half of
    // the top, b on the right, with nothing below y = 50.
    pane->SetRect(CNerUIRect(0, 0, 100, 100), true);
    a->SetRect(CNerUIRect(0, 0, 50, 50), true);
    b->SetRect(CNerUIRect(50, 0, 100, 50), true);
    EXPECT_EQ(pane->HitTest(10, 10), a);
    EXPECT_EQ(pane->HitTest(50, 10), b); // the left edge belongs, the right does not
    // A point inside the pane but in no child finds the pane itself; a point outside the pane
    // finds null.
    EXPECT_EQ(pane->HitTest(10, 60), pane.p);
    EXPECT_EQ(pane->HitTest(100, 10), nullptr);
    // A hidden child no longer takes the hit, which falls through to the pane behind it.
    b->SetVisible(false);
    EXPECT_EQ(pane->HitTest(60, 10), pane.p);

    a->SetTooltipText(u"stored");
    CStringW text;
    EXPECT_TRUE(a->GetTooltip(5, 5, text, nullptr));
    EXPECT_TRUE(text == u"stored");
    // The point lies outside a, so there is no tooltip even though a text is stored.
    EXPECT_FALSE(a->GetTooltip(60, 5, text, nullptr));
    struct Filler {
        bool On(NER::CNerUITooltipQuery& q) {
            q.sText = u"from handler";
            return true;
        }
    } filler;
    // Once a handler answers with true, its text wins over the stored one.
    a->AddTooltipHandler(new CNer1ArgEventHandlerT<Filler, NER::CNerUITooltipQuery&>(&filler, &Filler::On),
                         false);
    EXPECT_TRUE(a->GetTooltip(5, 5, text, nullptr));
    EXPECT_TRUE(text == u"from handler");
}

TEST(UIElement, TextIdTranslator) {
    NER::CNerUITextID lit(u"literal");
    EXPECT_TRUE(lit.GetText() == u"literal");
    EXPECT_TRUE(NER::CNerUITextID().IsEmpty());
    NER::CNerUITextID byId(42);
    EXPECT_FALSE(byId.IsEmpty());
    const auto saved = GetTextIDTranslator();
    // Without a translator an id gives an empty text and a report. The failure is not kept: the
    // same object resolves properly further down.
    SetTextIDTranslator(nullptr);
    {
        uitest::Reports reports;
        EXPECT_TRUE(byId.GetText().IsEmpty());
        EXPECT_TRUE(reports.Has(u"NERUI not initialized - SetTextIDTranslator must be called"));
    }
    // Static, because a lambda without captures cannot use an ordinary local variable.
    static int s_calls = 0;
    SetTextIDTranslator([](int id, CStringW& text) {
        ++s_calls;
        text.Format(u"text %d", id);
        return true;
    });
    EXPECT_TRUE(byId.GetText() == u"text 42");
    EXPECT_TRUE(byId.GetText() == u"text 42");
    EXPECT_EQ(s_calls, 1); // resolved once, then kept
    // Puts the global translator back for the tests that run after this one.
    SetTextIDTranslator(saved);
}

} // namespace
