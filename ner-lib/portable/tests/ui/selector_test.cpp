#include <gtest/gtest.h>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-groups.h"
#include "portable/ui/ner-ui-selector.h"

namespace {

using NER::CNerUIRect;
using uitest::TestLeaf;

TEST(UISelectorPane, PagesByKeyAndIndex) {
    CNerRefPtr<NER::CNerUISelectorPane> pane(new NER::CNerUISelectorPane());
    uitest::Counter changes;
    pane->AddEventHandler(NerUIEvent::Change, changes.Simple());
    auto* a = new TestLeaf(10, 10);
    auto* b = new TestLeaf(30, 20);
    EXPECT_EQ(pane->AddPage(a, u"a", NER::CNerUITextID(u"First")), 0);
    EXPECT_EQ(pane->AddPage(b, u"b", NER::CNerUITextID(u"Second")), 1);
    EXPECT_EQ(pane->AddPage(new TestLeaf(1, 1), u"a"), -1); // a key once
    EXPECT_TRUE(a->IsVisible());                            // the first page is selected
    EXPECT_FALSE(b->IsVisible());                           // later pages are hidden when added
    EXPECT_EQ(changes.m_nCalls, 1);
    EXPECT_TRUE(pane->GetTitle(1) == u"Second");
    EXPECT_EQ(pane->CalcMinSize(), NER::CNerUISize(10, 10));
    EXPECT_TRUE(pane->SelectKey(u"b"));
    EXPECT_FALSE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());
    EXPECT_EQ(changes.m_nCalls, 2);
    EXPECT_TRUE(pane->GetCurrentKey() == u"b");
    EXPECT_EQ(pane->CalcMinSize(), NER::CNerUISize(30, 20));
    pane->SetRect(CNerUIRect(0, 0, 50, 50), true);
    EXPECT_EQ(b->GetRect(), CNerUIRect(0, 0, 50, 50));
    EXPECT_FALSE(a->IsShown());
    EXPECT_FALSE(pane->SelectKey(u"missing"));
    EXPECT_FALSE(pane->SelectIndex(5));
    EXPECT_TRUE(pane->RemoveKey(u"b"));
    EXPECT_EQ(pane->GetCurrent(), a);
    EXPECT_TRUE(a->IsVisible());
    EXPECT_TRUE(pane->DumpHtml().Find(u"<tr><td></td></tr>") >= 0); // its layout dumps nothing
}

TEST(UIPaneSelector, ShowsTheMappedPanes) {
    CNerRefPtr<TestLeaf> a(new TestLeaf(1, 1)), b(new TestLeaf(1, 1)), c(new TestLeaf(1, 1));
    NER::CNerUIPaneSelector selector;
    selector.Map(0, a);
    selector.Map(0, b);
    selector.Map(1, c);
    selector.Show(1);
    EXPECT_FALSE(a->IsVisible());
    EXPECT_FALSE(b->IsVisible());
    EXPECT_TRUE(c->IsVisible());
    selector.Show(0);
    EXPECT_TRUE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());
    EXPECT_FALSE(c->IsVisible());
}

TEST(UIGroups, WholeGroups) {
    CNerRefPtr<TestLeaf> a(new TestLeaf(1, 1)), b(new TestLeaf(1, 1)), c(new TestLeaf(1, 1));
    NER::CNerUIElementGroups groups;
    groups.Add(1, a);
    groups.Add(1, b);
    groups.Add(2, c);
    groups.SetVisible(1, false);
    groups.SetEnabled(2, false);
    EXPECT_FALSE(a->IsVisible());
    EXPECT_FALSE(b->IsVisible());
    EXPECT_TRUE(c->IsVisible());
    EXPECT_FALSE(c->IsEnabled());
    EXPECT_EQ(groups.GetCount(1), 2);
}

TEST(UIRadioGroup, CurrentAndMoves) {
    NER::CNerUIRadioGroup group;
    CNerRefPtr<NER::CNerUIRadioButtonBase> r1(new NER::CNerUIRadioButtonBase());
    CNerRefPtr<NER::CNerUIRadioButtonBase> r2(new NER::CNerUIRadioButtonBase());
    EXPECT_TRUE(group.Add(r1));
    EXPECT_TRUE(group.Add(r2));
    EXPECT_FALSE(group.Add(r2));
    EXPECT_EQ(group.GetCurrent(), nullptr);
    group.SetCurrent(r1);
    EXPECT_TRUE(r1->IsChecked());
    EXPECT_TRUE(group.Move(r1, true));
    EXPECT_FALSE(r1->IsChecked());
    EXPECT_TRUE(r2->IsChecked());
    EXPECT_FALSE(group.Move(r2, true)); // no wrap
    EXPECT_TRUE(r2->GetValue().GetBool());
}

} // namespace
