/*
 * Checks the classes that show, hide or check elements as a set. The selector pane has at most one
 * page visible, picked by key or index, and raises Change when the shown page changes or goes
 * away. The pane selector and the element groups switch elements by a number they were filed
 * under, and the radio group keeps one button checked. The tests hold references to the elements
 * they look at after a removal or outside a tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-groups.h"
#include "portable/ui/ner-ui-selector.h"

namespace {

using NER::CNerUIRect;
using uitest::TestLeaf;

TEST(UISelectorPane, PagesByKeyAndIndex) {
    CNerRefPtr<NER::CNerUISelectorPane> pane(new NER::CNerUISelectorPane());
    uitest::Counter changes;
    // Attached before the first page is added, because that page is selected at once and already
    // raises a Change, the first of the two counted here.
    pane->AddEventHandler(NerUIEvent::Change, changes.Simple());
    auto* a = new TestLeaf(10, 10);
    auto* b = new TestLeaf(30, 20);
    EXPECT_EQ(pane->AddPage(a, u"a", NER::CNerUITextID(u"First")), 0);
    EXPECT_EQ(pane->AddPage(b, u"b", NER::CNerUITextID(u"Second")), 1);
    // A second page under a used key is refused, and the page that holds the key stays.
    EXPECT_EQ(pane->AddPage(new TestLeaf(1, 1), u"a"), -1); // a key once
    EXPECT_TRUE(a->IsVisible());                            // the first page is selected
    EXPECT_FALSE(b->IsVisible());                           // later pages are hidden when added
    EXPECT_EQ(changes.m_nCalls, 1);
    EXPECT_TRUE(pane->GetTitle(1) == u"Second");
    // The size is that of the shown page, not of the largest one: b would need 30 by 20 but is
    // hidden.
    EXPECT_EQ(pane->CalcMinSize(), NER::CNerUISize(10, 10));
    EXPECT_TRUE(pane->SelectKey(u"b"));
    EXPECT_FALSE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());
    EXPECT_EQ(changes.m_nCalls, 2);
    EXPECT_TRUE(pane->GetCurrentKey() == u"b");
    EXPECT_EQ(pane->CalcMinSize(), NER::CNerUISize(30, 20));
    pane->SetRect(CNerUIRect(0, 0, 50, 50), true);
    // The shown page gets the whole rectangle of the pane, beyond the 30 by 20 it asks for.
    EXPECT_EQ(b->GetRect(), CNerUIRect(0, 0, 50, 50));
    EXPECT_FALSE(a->IsShown());
    EXPECT_FALSE(pane->SelectKey(u"missing"));
    EXPECT_FALSE(pane->SelectIndex(5));
    EXPECT_TRUE(pane->DumpHtml().Find(u"<tr><td></td></tr>") >= 0); // its layout dumps nothing
}

// Three pages a, b, c with b shown; each case removes pages and reads what is left and shown.
TEST(UISelectorPane, RemovingPagesLeavesTheShownPageOrNothingShown) {
    struct Case {
        const char* name;
        const char* remove; // page names, or "*" for every page
        bool byKey;
        const char* left;  // the keys left, in order
        const char* shown; // the shown page's key, "" for none
        int shownIndex;
        int changes; // change events raised by the removal
    };
    // Removing a moves b from index 1 to 0 but raises no Change, since the shown page is still the
    // same. Removing b itself leaves nothing shown: neither neighbour takes its place. Clearing
    // three pages raises one Change, not three.
    const Case cases[] = {
        {"the shown page", "b", false, "ac", "", -1, 1},
        {"the shown page by key", "b", true, "ac", "", -1, 1},
        {"a page before the shown one", "a", false, "bc", "b", 0, 0},
        {"a page after the shown one", "c", true, "ab", "b", 1, 0},
        {"every page", "*", false, "", "", -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<NER::CNerUISelectorPane> pane(new NER::CNerUISelectorPane());
        // These references keep a removed page alive, so that its parent can still be read after
        // the pane has let go of it.
        CNerRefPtr<TestLeaf> pages[3];
        const char16_t* keys[] = {u"a", u"b", u"c"};
        for (int i = 0; i < 3; ++i) {
            pages[i] = new TestLeaf(10 * (i + 1), 10);
            ASSERT_EQ(i, pane->AddPage(pages[i], keys[i]));
        }
        ASSERT_TRUE(pane->SelectKey(u"b"));
        // Attached after the pages are added and b is selected, so that it counts just what the
        // removal raises.
        uitest::Counter changes;
        pane->AddEventHandler(NerUIEvent::Change, changes.Simple());
        if (std::string(c.remove) == "*") {
            pane->RemoveAllPages();
        } else {
            // Turns the letter into the index the page was added at, so "c" gives 2.
            const int at = c.remove[0] - 'a';
            if (c.byKey) {
                EXPECT_TRUE(pane->RemoveKey(keys[at]));
            } else {
                EXPECT_TRUE(pane->RemovePage(at));
            }
            EXPECT_EQ(nullptr, pages[at]->GetParentElement());
        }
        std::string left;
        // Compares page pointers, not keys, so that a key left beside the wrong page would be
        // noticed.
        for (int i = 0; i < pane->GetCount(); ++i) {
            for (int k = 0; k < 3; ++k) {
                if (pane->GetItem(i) == pages[k])
                    left += static_cast<char>('a' + k);
            }
        }
        EXPECT_EQ(c.left, left);
        EXPECT_EQ(c.shownIndex, pane->GetCurrentIndex());
        const bool bNone = std::string(c.shown).empty();
        EXPECT_TRUE(pane->GetCurrentKey() == CStringW(bNone ? u"" : keys[c.shown[0] - 'a']));
        // Counts visible pages apart from the current index, which would reveal a page that is no
        // longer current but was left visible.
        int visible = 0;
        for (int i = 0; i < pane->GetCount(); ++i)
            visible += pane->GetItem(i)->IsVisible() ? 1 : 0;
        EXPECT_EQ(bNone ? 0 : 1, visible);
        EXPECT_EQ(c.changes, changes.m_nCalls);
        // Nothing shown: the pane measures as empty.
        if (bNone)
            EXPECT_EQ(pane->CalcMinSize(), NER::CNerUISize());
        // A later page added to a pane with pages but none shown stays hidden for the owner
        // to select; to an emptied pane it is the first page and shows.
        CNerRefPtr<TestLeaf> extra(new TestLeaf(5, 5));
        pane->AddPage(extra, u"d");
        // The count is 1 only in the case that removed every page. In the others two pages were
        // left, so the count is 3 and the new page must be hidden.
        EXPECT_EQ(pane->GetCount() == 1, extra->IsVisible());
    }
    CNerRefPtr<NER::CNerUISelectorPane> pane(new NER::CNerUISelectorPane());
    // On a pane without pages, removal by index or by key answers false.
    EXPECT_FALSE(pane->RemovePage(0));
    EXPECT_FALSE(pane->RemovePage(-1));
    EXPECT_FALSE(pane->RemoveKey(u"a"));
}

TEST(UIPaneSelector, ShowsTheMappedPanes) {
    CNerRefPtr<TestLeaf> a(new TestLeaf(1, 1)), b(new TestLeaf(1, 1)), c(new TestLeaf(1, 1));
    NER::CNerUIPaneSelector selector;
    // One number may stand for several elements. Show makes those of its number visible and hides
    // those mapped to another.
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
    // Hidden elements still count as members of their group.
    EXPECT_EQ(groups.GetCount(1), 2);
}

TEST(UIRadioGroup, CurrentAndMoves) {
    NER::CNerUIRadioGroup group;
    CNerRefPtr<NER::CNerUIRadioButtonBase> r1(new NER::CNerUIRadioButtonBase());
    CNerRefPtr<NER::CNerUIRadioButtonBase> r2(new NER::CNerUIRadioButtonBase());
    EXPECT_TRUE(group.Add(r1));
    EXPECT_TRUE(group.Add(r2));
    // A button can be in the group once; adding it again is refused.
    EXPECT_FALSE(group.Add(r2));
    // Adding a button checks nothing, so the group has no current button until one is set.
    EXPECT_EQ(group.GetCurrent(), nullptr);
    group.SetCurrent(r1);
    EXPECT_TRUE(r1->IsChecked());
    // These buttons have no parent and no focus, so this shows that Move changes the checks by
    // itself.
    EXPECT_TRUE(group.Move(r1, true));
    EXPECT_FALSE(r1->IsChecked());
    EXPECT_TRUE(r2->IsChecked());
    EXPECT_FALSE(group.Move(r2, true)); // no wrap
    // The checked state can also be read as the button's value.
    EXPECT_TRUE(r2->GetValue().GetBool());
}

} // namespace
