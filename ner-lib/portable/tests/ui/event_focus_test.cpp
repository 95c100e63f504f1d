/*
 * Checks how events travel from an element to its ancestors and how keyboard focus moves through a
 * tree of elements. The event tests hang Counter objects on elements as handlers: the flag given
 * to a Counter is the answer its handler returns, and m_nCalls tells how often it ran. The focus
 * tests build a FocusTree, which names its elements so that a run of Tab or arrow presses can be
 * compared as one string such as "a b d". Focus carries over from one call to the next inside a
 * test, so the order of the checks matters.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-groups.h"

namespace {

using NER::CNerUIEvent;
using uitest::Counter;
using uitest::TestHost;
using uitest::TestLeaf;
using uitest::TestPane;

// Two handlers answer differently, true and false, and RaiseEvent still returns true: one taker is
// enough. On a disabled leaf it returns false and neither count moves.
TEST(UIEvents, ClicksOnlyWhileEnabled) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(1, 1));
    Counter clicks(true);
    Counter bound(false);
    leaf->AddEventHandler(NerUIEvent::Click, clicks.Simple());
    // OnClick binds an object and its member function, and returns the leaf itself, so that calls
    // can be chained.
    EXPECT_EQ(leaf->OnClick(&bound, &Counter::OnCall), leaf.p);
    EXPECT_TRUE(leaf->RaiseEvent(NerUIEvent::Click, false));
    leaf->SetEnabled(false);
    EXPECT_FALSE(leaf->RaiseEvent(NerUIEvent::Click, false));
    EXPECT_EQ(clicks.m_nCalls, 1);
    EXPECT_EQ(bound.m_nCalls, 1); // every handler runs, whatever the others answered
}

TEST(UIEvents, BubblingStopsAtTheFirstHandler) {
    CNerRefPtr<TestPane> root(new TestPane());
    auto* mid = new TestPane();
    auto* leaf = new TestLeaf(1, 1);
    root->Add(mid);
    mid->Add(leaf);
    Counter atRoot(true), atMid(false), any(false);
    root->AddEventHandler(NerUIEvent::Key, atRoot.WithEvent());
    mid->AddEventHandler(NerUIEvent::Key, atMid.WithEvent());
    leaf->OnEvent(any.WithEvent());
    // The second argument makes the event bubble. The key starts at the leaf, goes through mid,
    // which answers false, and ends at root, which answers true; that last answer is the result.
    CNerUIEvent key(NerUIEvent::Key, true);
    EXPECT_TRUE(leaf->OnEvent(key));
    EXPECT_EQ(any.m_nCalls, 1);   // the any-event list sees it first
    EXPECT_EQ(atMid.m_nCalls, 1); // unhandled there
    EXPECT_EQ(atRoot.m_nCalls, 1);
    // The mark is set on the event object itself during the climb, so the next check builds a new
    // event instead of using this one again.
    EXPECT_TRUE(key.m_bFromDescendant);
    // Without bubbling the key ends at the leaf, where the one handler answers false. The result
    // is false and the count at root stays 1.
    CNerUIEvent noBubble(NerUIEvent::Key, false);
    EXPECT_FALSE(leaf->OnEvent(noBubble));
    EXPECT_EQ(atRoot.m_nCalls, 1);
    // Commands stop at the first handler that takes them.
    Counter first(true), second(true);
    // Handlers run in the order they were added, so swapping these two lines would swap the counts
    // below. This differs from Click, where both handlers run.
    leaf->AddEventHandler(NerUIEvent::Command, first.WithEvent());
    leaf->AddEventHandler(NerUIEvent::Command, second.WithEvent());
    CNerUIEvent command(NerUIEvent::Command, true);
    EXPECT_TRUE(leaf->OnEvent(command));
    EXPECT_EQ(first.m_nCalls, 1);
    EXPECT_EQ(second.m_nCalls, 0);
}

TEST(UIEvents, HoverAndPressedState) {
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(1, 1));
    // Mouse events are built as non-bubbling, which the end of this test shows to be required.
    // Button 1 is filled in for enter and leave too.
    auto mouse = [&](uint32_t kind, bool down) {
        CNerUIEvent e(NerUIEvent::Mouse, false);
        e.m_nMouseKind = kind;
        e.m_nButton = 1;
        e.m_bDown = down;
        leaf->OnEvent(e);
    };
    mouse(NerUIEvent::MouseEnter, false);
    EXPECT_TRUE(leaf->IsHot());
    EXPECT_STREQ(leaf->GetPseudoClasses().GetString(), "h");
    mouse(NerUIEvent::MouseButton, true);
    // The whole string is compared, so the order of the letters counts: pressed comes before hot.
    EXPECT_STREQ(leaf->GetPseudoClasses().GetString(), "ph");
    // Leaving clears the pressed state as well, although no button-up event was sent. With neither
    // state left the string falls back to "i".
    mouse(NerUIEvent::MouseLeave, false);
    EXPECT_FALSE(leaf->IsHot());
    EXPECT_FALSE(leaf->IsPressed());
    EXPECT_STREQ(leaf->GetPseudoClasses().GetString(), "i");
    leaf->SetEnabled(false);
    EXPECT_STREQ(leaf->GetPseudoClasses().GetString(), "d");
    // The collector has to exist before the faulty event is sent, since it is asked afterwards for
    // the text of the condition that failed.
    uitest::Reports reports;
    CNerUIEvent bubbling(NerUIEvent::Mouse, true);
    leaf->OnEvent(bubbling);
    EXPECT_TRUE(reports.Has(u"!pEvent->m_bBubble"));
}

// A focus tree: the names of the elements, and helpers that walk it with Tab and arrows.
struct FocusTree {
    // Declared before root, so it is destroyed after it; the root is given its address in the
    // constructor.
    TestHost host;
    CNerRefPtr<TestPane> root{new TestPane()};
    // Both maps hold plain pointers and do not keep the elements alive, so a name is good only
    // while its element stays in the tree.
    std::map<std::string, NER::INerUIElement*> byName;
    std::map<NER::INerUIElement*, std::string> names;

    TestLeaf* Leaf(NER::CNerUIPane* parent, const std::string& name) {
        auto* leaf = new TestLeaf(10, 10);
        leaf->m_bFocusable = true;
        parent->Add(leaf);
        Name(leaf, name);
        return leaf;
    }
    TestPane* Pane(NER::CNerUIPane* parent, const std::string& name) {
        auto* pane = new TestPane();
        parent->Add(pane);
        Name(pane, name);
        return pane;
    }
    // Fills both directions: tests look elements up by name, and Focused turns a pointer back into
    // a name. An element that was never named would read as "", just like no focus at all, so one
    // made without Leaf or Pane has to be passed here by hand.
    void Name(NER::INerUIElement* e, const std::string& name) {
        byName[name] = e;
        names[e] = name;
    }
    FocusTree() {
        root->SetHost(&host);
        root->MarkCreated();
    }
    // Follows the focus child of each element from the root down to the one that has none. With
    // root pointing to p and p to "a" the result is "a"; if the root has no focus child it is "".
    std::string Focused() {
        NER::INerUIElement* e = root;
        while (e->GetFocusChild() != nullptr)
            e = e->GetFocusChild();
        return e == root.p ? "" : names[e];
    }
    // Presses a key n times and lists where the focus went.
    std::string Walk(int n, bool forward, bool tab) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            NER::INerUIElement* focus = root;
            while (focus->GetFocusChild() != nullptr)
                focus = focus->GetFocusChild();
            // When nothing has focus yet, null is passed in place of the root. The first press
            // then picks an end of the order: "a" going forward and "d" going backward in the Tab
            // test.
            NerUIMoveFocus(root, focus == root.p ? nullptr : focus, forward, tab);
            // A press that moves nothing still adds the current name, which is how "a b b" shows a
            // stop at the end.
            out += (out.empty() ? "" : " ") + Focused();
        }
        return out;
    }
};

TEST(UIFocus, TabOrderOverPanes) {
    struct Case {
        const char* name;
        std::function<void(FocusTree&)> tweak;
        std::string forward, backward;
    };
    // The pane stands between two leaves, so the order a, b, c, d shows that a walk goes into the
    // pane and comes out on its far side.
    auto build = [](FocusTree& t) {
        t.Leaf(t.root, "a");
        TestPane* p = t.Pane(t.root, "p");
        t.Leaf(p, "b");
        t.Leaf(p, "c");
        t.Leaf(t.root, "d");
    };
    // Five presses are more than the four stops of the full tree, so each case also shows the
    // wrap. With c disabled three stops are left, and the walk reads a b d and then a b again.
    const Case cases[] = {
        {"all", [](FocusTree&) {}, "a b c d a", "d c b a d"},
        {"hidden pane skipped", [](FocusTree& t) { t.byName["p"]->SetVisible(false); }, "a d a d a",
         "d a d a d"},
        {"disabled pane skipped", [](FocusTree& t) { t.byName["p"]->SetEnabled(false); }, "a d a d a",
         "d a d a d"},
        {"disabled leaf skipped", [](FocusTree& t) { t.byName["c"]->SetEnabled(false); }, "a b d a b",
         "d b a d b"},
        {"not focusable", [](FocusTree& t) { t.byName["a"]->SetProperty(NerUIProp::Focusable, false); },
         "b c d b c", "d c b d c"},
    };
    for (const Case& c : cases) {
        for (bool forward : {true, false}) {
            // Each direction gets its own tree, as a walk leaves the focus where it ended. The
            // tweak finds elements by name and so must follow build.
            FocusTree t;
            build(t);
            c.tweak(t);
            EXPECT_EQ(t.Walk(5, forward, true), forward ? c.forward : c.backward) << c.name << " " << forward;
        }
    }
}

TEST(UIFocus, ArrowsDoNotWrap) {
    FocusTree t;
    t.Leaf(t.root, "a");
    t.Leaf(t.root, "b");
    EXPECT_EQ(t.Walk(3, true, false), "a b b");
    // Starts from b, where the walk above stopped: one press back reaches a and the other two stay
    // there.
    EXPECT_EQ(t.Walk(3, false, false), "a a a");
}

TEST(UIFocus, RadioGroupsAndArrows) {
    FocusTree t;
    t.Leaf(t.root, "before");
    NER::CNerUIRadioGroup group;
    std::vector<NER::CNerUIRadioButtonBase*> radios;
    for (const char* name : {"r1", "r2", "r3"}) {
        auto* r = new NER::CNerUIRadioButtonBase();
        t.root->Add(r);
        t.Name(r, name);
        group.Add(r);
        radios.push_back(r);
    }
    t.Leaf(t.root, "after");
    group.SetCurrent(radios[1]);
    // Tab enters the group at its checked button and leaves after it.
    EXPECT_EQ(t.Walk(3, true, true), "before r2 after");
    // The Tab walk ended on "after", so focus is put back on the checked button before the arrow
    // keys are tried.
    t.byName["r2"]->SetFocus();
    // Down moves check and focus to the third; again does nothing.
    EXPECT_EQ(t.Walk(2, true, false), "r3 r3");
    EXPECT_TRUE(radios[2]->IsChecked());
    EXPECT_FALSE(radios[1]->IsChecked());
    // Going up stops at r1 and does not step out to "before", although that leaf comes earlier in
    // the tree: arrows stay inside the group. The check moves along with the focus.
    EXPECT_EQ(t.Walk(3, false, false), "r2 r1 r1");
    EXPECT_EQ(group.GetCurrent(), radios[0]);
    // Asked directly, the group refuses a step past its first button, and below also a step from a
    // button it does not hold.
    EXPECT_FALSE(group.Move(radios[0], false));
    NER::CNerUIRadioButtonBase stranger;
    EXPECT_FALSE(group.Move(&stranger, true));
}

TEST(UIFocus, SetFocusOnAPaneFindsTheDefaults) {
    struct Case {
        const char* name;
        std::function<void(FocusTree&)> tweak;
        std::string focused;
    };
    const Case cases[] = {
        {"first focusable", [](FocusTree&) {}, "a"},
        {"default focus", [](FocusTree& t) { t.byName["c"]->SetProperty(NerUIProp::DefaultFocus, true); },
         "c"},
        {"a push button yields to the default button",
         [](FocusTree& t) {
             // The casts hold because a and c were made by Leaf. Both are push buttons here, so a
             // would win as the first focusable leaf if the default button did not take
             // precedence.
             static_cast<TestLeaf*>(t.byName["a"])->m_bPushButton = true;
             static_cast<TestLeaf*>(t.byName["c"])->m_bPushButton = true;
             t.byName["c"]->SetProperty(NerUIProp::Default, true);
         },
         "c"},
        {"nothing focusable",
         [](FocusTree& t) {
             for (const char* n : {"a", "b", "c"})
                 t.byName[n]->SetProperty(NerUIProp::Focusable, false);
         },
         ""},
    };
    for (const Case& c : cases) {
        FocusTree t;
        TestPane* p = t.Pane(t.root, "p");
        t.Leaf(p, "a");
        t.Leaf(p, "b");
        t.Leaf(p, "c");
        c.tweak(t);
        // Focus is asked of the pane, not of a leaf, so the pane has to choose among its children.
        // The tweak must come first because the choice is made during this call.
        t.byName["p"]->SetFocus();
        EXPECT_EQ(t.Focused(), c.focused) << c.name;
    }
}

TEST(UIFocus, ChainEventsAndHost) {
    FocusTree t;
    TestPane* p = t.Pane(t.root, "p");
    TestLeaf* a = t.Leaf(p, "a");
    TestLeaf* b = t.Leaf(t.root, "b");
    Counter aFocus, aBlur, pFocus, pBlur;
    a->AddEventHandler(NerUIEvent::Focus, aFocus.Simple());
    a->AddEventHandler(NerUIEvent::Blur, aBlur.Simple());
    p->AddEventHandler(NerUIEvent::Focus, pFocus.Simple());
    p->AddEventHandler(NerUIEvent::Blur, pBlur.Simple());
    EXPECT_EQ(a->SetFocusEx(true, false, false), a);
    EXPECT_TRUE(a->HasFocus());
    EXPECT_EQ(p->GetFocusChild(), a);
    EXPECT_EQ(t.root->GetFocusChild(), p);
    // Stops the test on a wrong size, because the next check reads the first entry.
    ASSERT_EQ(t.host.m_focused.size(), 1u);
    EXPECT_EQ(t.host.m_focused[0], a);
    EXPECT_EQ(aFocus.m_nCalls, 1);
    EXPECT_EQ(pFocus.m_nCalls, 1); // the focus newly entered the pane
    EXPECT_EQ(b->SetFocusEx(true, false, false), b);
    EXPECT_FALSE(a->HasFocus());
    // The pane drops its focus child when focus leaves its subtree, so the chain from the root has
    // a single end.
    EXPECT_EQ(p->GetFocusChild(), nullptr);
    EXPECT_EQ(aBlur.m_nCalls, 1);
    EXPECT_EQ(pBlur.m_nCalls, 1);
    EXPECT_EQ(t.root->GetFocusChild(), b);
    // Focusing again without force changes nothing.
    EXPECT_EQ(b->SetFocusEx(true, false, false), b);
    // Two entries, one for a and one for b: the repeated call told the host nothing.
    EXPECT_EQ(t.host.m_focused.size(), 2u);
    // A hidden leaf passes the request up when asked to.
    a->SetVisible(false);
    EXPECT_EQ(a->SetFocusEx(false, true, false), nullptr);
    // A leaf with no parent answers null when the walk starts at it.
    CNerRefPtr<TestLeaf> lone(new TestLeaf(1, 1));
    EXPECT_EQ(lone->OnChildFocus(nullptr, true, false), nullptr);
    lone->m_bFocusable = true;
    EXPECT_EQ(lone->NavigateFocus(NerUIFocus::First), lone.p);
    EXPECT_EQ(lone->NavigateFocus(NerUIFocus::EnabledDefaultButton), nullptr);
}

TEST(UIFocus, DefaultButtonKinds) {
    FocusTree t;
    TestPane* p = t.Pane(t.root, "p");
    TestLeaf* ok = t.Leaf(p, "ok");
    ok->m_bPushButton = true;
    ok->SetProperty(NerUIProp::Default, true);
    EXPECT_EQ(t.root->NavigateFocus(NerUIFocus::EnabledDefaultButton), ok);
    // Only the pane is disabled, not the button. The search for an enabled default button
    // therefore has to take the ancestors' state into account.
    p->SetEnabled(false);
    EXPECT_EQ(t.root->NavigateFocus(NerUIFocus::EnabledDefaultButton), nullptr);
    // A visible disabled pane still gives its default-looking button for kind 4.
    EXPECT_EQ(t.root->NavigateFocus(NerUIFocus::DefaultButton), ok);
    // Hiding the ancestor rules the button out even for the kind that accepts a disabled one.
    p->SetVisible(false);
    EXPECT_EQ(t.root->NavigateFocus(NerUIFocus::DefaultButton), nullptr);
}

} // namespace
