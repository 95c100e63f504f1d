/*
 * Checks how style sheets turn rules into the property values of an element and when a change
 * makes an element restyle. The first tests work on the keys and on the rule builder alone. The
 * later ones attach a sheet to a small tree, change classes, states or properties, and read the
 * result with GetProperty or through the restyle count. Properties are mostly given by number.
 * Several matching rules are settled by their order in the sheet, the last one winning, and many
 * expected values below follow from that.
 */
#include <gtest/gtest.h>

#include <functional>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-style-sheet.h"

namespace {

using NER::CNerUIStyleSheet;
using uitest::TestLeaf;
using uitest::TestPane;

CStringA Key(const char* name) {
    return NerUIClassKey(name);
}
CStringA Sep() {
    return NerUILevelSeparatorKey();
}
// A class key with the character 2 in front. In the lists below it marks a class of the direct
// parent, which is what a child step looks for.
CStringA Nearest(const char* name) {
    CStringA k;
    k.AppendChar(2);
    k += Key(name);
    return k;
}
// Two characters, 4 and then the property id. The id has to fit in one char.
CStringA Marker(int id) {
    CStringA k;
    k.AppendChar(4);
    k.AppendChar(static_cast<char>(id));
    return k;
}

// Keeps the order given, which has a meaning: the element's own classes come first, then a
// separator and the parent's classes, and so on outwards.
NER::CNerList<CStringA> Keys(std::initializer_list<CStringA> keys) {
    NER::CNerList<CStringA> list;
    for (const CStringA& k : keys)
        list.AddTail(k);
    return list;
}
NER::CNerList<int32_t> Ids(std::initializer_list<int> ids) {
    NER::CNerList<int32_t> list;
    for (int id : ids)
        list.AddTail(id);
    return list;
}

TEST(UIStyleKeys, PropertyKeyTest) {
    CStringA one;
    one.AppendChar(4);
    CStringA three = Marker(2);
    three.AppendChar('x');
    // A property key has exactly two characters and starts with 4, so the lengths 1, 3 and 0 are
    // refused, as is a plain class key.
    EXPECT_TRUE(NerUIIsPropertyKey(Marker(2)));
    EXPECT_FALSE(NerUIIsPropertyKey(one));
    EXPECT_FALSE(NerUIIsPropertyKey(three));
    EXPECT_FALSE(NerUIIsPropertyKey(Key("a")));
    EXPECT_FALSE(NerUIIsPropertyKey(CStringA()));
    CNerUIStyleSheet::CClassParents parents;
    EXPECT_TRUE(parents.m_parents.IsEmpty());
    EXPECT_TRUE(parents.m_rules.IsEmpty());
    EXPECT_FALSE(parents.m_bHasPseudoClass);
    EXPECT_EQ(parents.m_cPseudoClass, 0);
}

TEST(UIStyleSheet, IsAffectedByChange) {
    struct Case {
        const char* name;
        std::function<void(CNerUIStyleSheet&)> rules;
        NER::CNerList<CStringA> keys;
        NER::CNerList<int32_t> changed;
        bool affected;
    };
    // The state 'd' depends on property 2, so the change list {2} affects this rule and {3} does
    // not. One matching id in the list is enough.
    auto ownDisabled = [](CNerUIStyleSheet& s) { s.Rule("B").PseudoClass('d').Set(28, 1); };
    // The state belongs to A but the value goes to B: a change on the parent matters to the child.
    // This rule needs A as the direct parent, the next one accepts A at any level above.
    auto childOfDisabled = [](CNerUIStyleSheet& s) {
        s.Rule("A").PseudoClass('d').ChildStep().BeginRule("B").Set(28, 1);
    };
    auto insideDisabled = [](CNerUIStyleSheet& s) {
        s.Rule("A").PseudoClass('d').DescendantStep().BeginRule("B").Set(28, 1);
    };
    // In the grandparent case of the child step, A is in the list as a plain key but Nearest("A")
    // is missing, so the answer is false. The descendant step needs just the plain key and says
    // true for the same shape. Keys after a separator count as enclosing classes and no longer as
    // the element's own, which is why B behind a separator does not match its own rule.
    Case cases[] = {
        {"own rule, own key", ownDisabled, Keys({Key("B")}), Ids({2}), true},
        {"own rule, another id", ownDisabled, Keys({Key("B")}), Ids({3}), false},
        {"own rule, the second id hits", ownDisabled, Keys({Key("B")}), Ids({3, 2}), true},
        {"empty change list", ownDisabled, Keys({Key("B")}), Ids({}), false},
        {"empty id set never matches", [](CNerUIStyleSheet& s) { s.Rule("B").Set(28, 1); }, Keys({Key("B")}),
         Ids({2}), false},
        {"all-elements rule", [](CNerUIStyleSheet& s) { s.Rule("__ALL__").PseudoClass('d').Set(28, 1); },
         Keys({Key("Z")}), Ids({2}), true},
        {"markers are skipped", ownDisabled, Keys({Marker(2), Key("B")}), Ids({2}), true},
        {"own keys end at the separator", ownDisabled, Keys({Key("Z"), Sep(), Key("B")}), Ids({2}), false},
        {"no separator: no parent rules", insideDisabled, Keys({Key("B"), Key("A")}), Ids({2}), false},
        {"descendant rule, parent", insideDisabled, Keys({Key("B"), Sep(), Key("A")}), Ids({2}), true},
        {"descendant rule, grandparent", insideDisabled, Keys({Key("B"), Sep(), Key("P"), Sep(), Key("A")}),
         Ids({2}), true},
        {"nearest rule, parent", childOfDisabled, Keys({Key("B"), Sep(), Key("A"), Nearest("A")}), Ids({2}),
         true},
        {"nearest rule, grandparent", childOfDisabled,
         Keys({Key("B"), Sep(), Key("P"), Nearest("P"), Sep(), Key("A")}), Ids({2}), false},
        {"enclosing all-elements rule",
         [](CNerUIStyleSheet& s) {
             // The list names neither B nor a separator, and the answer is still true: a state on
             // __ALL__ in an enclosing step counts for an element of another class as well.
             s.Rule("__ALL__").PseudoClass('d').DescendantStep().BeginRule("B").Set(28, 1);
         },
         Keys({Key("Q")}), Ids({2}), true},
        {"default-button state depends on Default",
         [](CNerUIStyleSheet& s) { s.Rule("B").PseudoClass('u').Set(3, 1); }, Keys({Key("B")}), Ids({71}),
         true},
        {"hover is not a property", [](CNerUIStyleSheet& s) { s.Rule("B").PseudoClass('h').Set(3, 1); },
         Keys({Key("B")}), Ids({2, 71}), false},
    };
    for (Case& c : cases) {
        CNerUIStyleSheet sheet;
        c.rules(sheet);
        EXPECT_EQ(sheet.IsAffectedByChange(c.keys, c.changed), c.affected) << c.name;
    }
}

TEST(UIStyleSheet, BuilderReportsMisuse) {
    struct Case {
        const char* name;
        std::function<void(CNerUIStyleSheet&)> build;
        const char16_t* report;
    };
    // A pseudo-class has to follow directly on a class name. After ChildStep the builder waits for
    // the next class, and after Set the selector is closed, so both calls find the wrong stage.
    const Case cases[] = {
        {"pseudo-class without a rule", [](CNerUIStyleSheet& s) { s.PseudoClass('d'); },
         u"m_stage == enSelector_class"},
        {"pseudo-class after a step", [](CNerUIStyleSheet& s) { s.Rule("A").ChildStep().PseudoClass('d'); },
         u"m_stage == enSelector_class"},
        {"second pseudo-class", [](CNerUIStyleSheet& s) { s.Rule("A").PseudoClass('d').PseudoClass('f'); },
         u"!IsPseudoClassDef(m_sCurClassA)"},
        {"pseudo-class id 0", [](CNerUIStyleSheet& s) { s.Rule("A").PseudoClass(0); }, u"cPseudoClassId > 0"},
        {"pseudo-class of an empty class", [](CNerUIStyleSheet& s) { s.Rule("").PseudoClass('d'); },
         u"!m_sCurClassA.IsEmpty()"},
        {"end of no class", [](CNerUIStyleSheet& s) { s.Rule("A").Set(1, true).EndSelectorClass(); },
         u"m_stage == enSelector_class"},
        {"property without a rule", [](CNerUIStyleSheet& s) { s.Set(1, true); }, u"FALSE"},
    };
    for (const Case& c : cases) {
        // Has to be in place before the builder is misused, or the report would not be collected.
        uitest::Reports reports;
        CNerUIStyleSheet sheet;
        c.build(sheet);
        // One mistake gives one report, with no others in its wake. The expected text is the
        // failed condition itself, so rewording that condition in the builder also means changing
        // the table above.
        EXPECT_EQ(reports.Count(), 1u) << c.name;
        EXPECT_TRUE(reports.Has(c.report)) << c.name;
    }
}

// Trees and sheets: the value in force for an element.
struct Tree {
    // Both sheets are declared before the elements, so they are destroyed after the elements that
    // were given their addresses.
    CNerUIStyleSheet sheet;
    CNerUIStyleSheet inner;
    CNerRefPtr<TestPane> root{new TestPane()};
    CNerRefPtr<TestPane> group{new TestPane()};
    CNerRefPtr<TestLeaf> leaf{new TestLeaf(5, 5)};
    // Builds root, group and leaf, one inside the other, each with a class of the same name.
    Tree() {
        root->AddClass("root");
        group->AddClass("group");
        leaf->AddClass("leaf");
        root->Add(group);
        group->Add(leaf);
    }
};

TEST(UIStyleSheet, EffectiveValues) {
    struct Case {
        const char* name;
        std::function<void(Tree&)> setup;
        int id;
        CNerUIVariant expected;
    };
    // Two Rule calls in a row form a list that shares the values that follow, while a Rule after a
    // Set starts a new rule. So "nothing" then "leaf" gives the leaf 5, and two full rules for
    // "leaf" leave the later value, 6.
    const Case cases[] = {
        {"a rule for the class", [](Tree& t) { t.sheet.Rule("leaf").Set(13, 4); }, 13, 4},
        {"later rule wins", [](Tree& t) { t.sheet.Rule("leaf").Set(13, 4).Rule("leaf").Set(13, 6); }, 13, 6},
        {"order, not specificity",
         [](Tree& t) {
             // The first rule is the more exact one, asking for a parent too, yet the leaf gets 6
             // because the plain rule comes later.
             t.sheet.Rule("group").ChildStep().BeginRule("leaf").Set(13, 4).Rule("leaf").Set(13, 6);
         },
         13, 6},
        {"own value over every rule",
         [](Tree& t) {
             t.sheet.Rule("leaf").Set(13, 4);
             // A value set on the element itself stays 9 through the restyle that follows.
             t.leaf->SetProperty(13, 9);
         },
         13, 9},
        {"selector list", [](Tree& t) { t.sheet.Rule("nothing").Rule("leaf").Set(13, 5); }, 13, 5},
        {"child step needs the parent",
         [](Tree& t) { t.sheet.Rule("root").ChildStep().BeginRule("leaf").Set(13, 5); }, 13, CNerUIVariant()},
        {"descendant step any level up",
         [](Tree& t) { t.sheet.Rule("root").DescendantStep().BeginRule("leaf").Set(13, 5); }, 13, 5},
        {"all elements under a class",
         [](Tree& t) { t.sheet.Rule("group").ChildStep().BeginRule("__ALL__").Set(84, 2); }, 84, 2},
        {"type selector",
         [](Tree& t) {
             // A type selector is matched as a class: the leaf carries the class that
             // BeginTextRule selects.
             t.leaf->AddClass("__TEXT__");
             t.sheet.BeginTextRule().Set(47, true);
         },
         47, true},
        {"id rule",
         [](Tree& t) {
             t.leaf->SetID(1001);
             NerUIStyleBeginIdRule(t.sheet, 1001);
             NerUIStyleSetHidden(t.sheet);
         },
         1, 0},
        {"font inherited from the parent", [](Tree& t) { t.sheet.Rule("group").Set(24, 5004); }, 24, 5004},
        {"font at the root from __TOP__", [](Tree& t) { t.sheet.Rule("__TOP__").Set(24, 5003); }, 24, 5003},
        {"__TOP__ matches no element", [](Tree& t) { t.sheet.Rule("__TOP__").Set(13, 3); }, 13,
         CNerUIVariant()},
        {"explicitly inherited",
         [](Tree& t) {
             // The leaf's own rule asks for the parent's value and so gets 8. Property 24 comes
             // down from the group in a case above without being asked for.
             t.sheet.Rule("group").Set(13, 8).Rule("leaf").Set(13, CNerUIVariant(CNerUIVariant::enInherited));
         },
         13, 8},
        {"subtree sheet after the host's",
         [](Tree& t) {
             t.sheet.Rule("leaf").Set(13, 1);
             t.inner.Rule("leaf").Set(13, 2);
             // The leaf is under both sheets, and the one attached nearer to it is applied last.
             t.group->SetStyleSheet(&t.inner);
         },
         13, 2},
        {"pseudo-class of the element",
         [](Tree& t) {
             t.sheet.Rule("leaf").PseudoClass('d').Set(40, 7);
             // The rule is added first and the state changed after it, but the leaf is read only
             // after the restyle below, so each case sees both.
             t.leaf->SetEnabled(false);
         },
         40, 7},
        {"pseudo-class not in force", [](Tree& t) { t.sheet.Rule("leaf").PseudoClass('d').Set(40, 7); }, 40,
         -1},
        {"pseudo-class of the parent",
         [](Tree& t) {
             t.sheet.Rule("group").PseudoClass('d').ChildStep().BeginRule("leaf").Set(40, 3);
             t.group->SetEnabled(false);
         },
         40, 3},
        {"a rule's Enabled turns on the disabled state",
         [](Tree& t) { t.sheet.Rule("leaf").Set(2, false).Rule("leaf").PseudoClass('d').Set(29, 24); }, 29,
         24},
        {"base style shows", [](Tree&) {}, 1, true},
        {"unset colour", [](Tree&) {}, 28, -1},
    };
    for (const Case& c : cases) {
        Tree t;
        t.root->SetStyleSheet(&t.sheet);
        c.setup(t);
        // The cases add rules to a sheet that is already attached, so the values have to be worked
        // out again before they are read. Here a rule that sets property 2 to false also brings in
        // the rules for 'd'.
        t.root->RestyleSubtree();
        const CNerUIVariant v = t.leaf->GetProperty(c.id);
        EXPECT_TRUE(v.StrictEquals(c.expected)) << c.name << ": " << uitest::Narrow(v.DumpText());
    }
}

// The state rules of the custom-drawn button: the button's own background shows as the border,
// the content's inset is the text padding; together they stay 3 in every state.
class TestButton : public NER::CNerUIContentElementBase {
public:
    // The content becomes the child of the button. The first class is the one AddCustomButtonRules
    // selects on, so a change of that name has to be made in both places.
    explicit TestButton(INerUIElement* pContent) : CNerUIContentElementBase(pContent) {
        AddClassQuiet("default-custom-button-class");
        AddClassQuiet("__BUTTON__");
    }
    bool m_bDefault = false;
    // Adds the default-button letters to those of the base class: "u" without focus, "o" with
    // focus and hot, and nothing with focus alone, where the plain focus look is enough. A
    // disabled button gets neither, so a disabled default button looks like any disabled one.
    CStringA GetPseudoClasses() override {
        CStringA s = CNerUIElementBase::GetPseudoClasses();
        if (m_bDefault && IsEnabled())
            s += !HasFocus() ? "u" : (IsHot() ? "o" : "");
        return s;
    }
    // Makes the button focusable unless something else is set, which the focused cases need for
    // SetFocus to succeed.
    CNerUIVariant GetDefaultProperty(int id) override {
        return id == NerUIProp::Focusable ? CNerUIVariant(true) : CNerUIElementBase::GetDefaultProperty(id);
    }
    // The flag is a plain member and not a property, so no rule dependency can notice its change
    // and the restyle has to be asked for. It is set first, since the state letters are read from
    // it.
    void SetDefaultLook(bool b) {
        m_bDefault = b;
        RestyleForState();
    }
};

// Red is in the lowest byte, so Rgb(0, 120, 215) is 120*256 + 215*65536 = 14120960. A part above
// 255 would spill into the next colour.
int Rgb(int r, int g, int b) {
    return r | (g << 8) | (b << 16);
}

// The states are given in rising order of weight, i, u, f, h, p, o, d, because a later rule
// overrides an earlier one. For each state the inset of the content here and that of the button
// further down add up to 3, such as 1 and 2 for 'u', so the two have to be changed together.
void AddCustomButtonRules(CNerUIStyleSheet& s) {
    const char* btn = "default-custom-button-class";
    const char* content = "custom-button-content";
    s.Rule(btn).DescendantStep().BeginRule(content).Set(40, Rgb(0, 0, 0));
    s.Rule(btn).PseudoClass('i').ChildStep().BeginRule(content).Set(28, Rgb(225, 225, 225)).SetInset(2);
    // Sets the inset alone. The background of a default button's content still comes from the 'i'
    // rule above, which is in force at the same time.
    s.Rule(btn).PseudoClass('u').ChildStep().BeginRule(content).SetInset(1);
    s.Rule(btn).PseudoClass('f').ChildStep().BeginRule(content).SetInset(0);
    s.Rule(btn).PseudoClass('h').ChildStep().BeginRule(content).Set(28, Rgb(229, 241, 251)).SetInset(2);
    s.Rule(btn).PseudoClass('p').ChildStep().BeginRule(content).Set(28, Rgb(204, 228, 247)).SetInset(2);
    // Has to come after 'h': a focused, hot default button matches both, and this rule brings the
    // inset back from 2 to 1. The hot background stays, as nothing is set for it here.
    s.Rule(btn).PseudoClass('o').ChildStep().BeginRule(content).SetInset(1);
    s.Rule(btn)
        .PseudoClass('d')
        .ChildStep()
        .BeginRule(content)
        .Set(40, Rgb(131, 131, 131))
        .Set(28, Rgb(204, 204, 204))
        .SetInset(2)
        .Set(57, true);
    s.Rule(btn).Set(40, Rgb(255, 255, 255));
    s.Rule(btn).PseudoClass('i').SetInset(1).Set(28, Rgb(173, 173, 173));
    s.Rule(btn).PseudoClass('u').SetInset(2).Set(28, Rgb(0, 120, 215));
    s.Rule(btn).PseudoClass('f').SetInset(3).Set(28, Rgb(0, 120, 215));
    s.Rule(btn).PseudoClass('h').SetInset(1).Set(28, Rgb(0, 120, 215));
    s.Rule(btn).PseudoClass('p').SetInset(1).Set(28, Rgb(0, 84, 153));
    // No background is given, so the blue of the hot and focus rules stays.
    s.Rule(btn).PseudoClass('o').SetInset(2);
    s.Rule(btn).PseudoClass('d').SetInset(1).Set(28, Rgb(191, 191, 191)).Set(57, true);
}

TEST(UIStyleSheet, CustomButtonBorderPlusInsetStaysThree) {
    struct Case {
        const char* name;
        bool hot, pressed, focused, disabled, isDefault;
        int border, inset, buttonBackground, contentBackground;
    };
    // Rule order explains the mixed rows. Focused and hot gives a border of 3 by 'f' and then 1 by
    // 'h', so 1 remains. Hot and default goes from 2 to 1 in the same way. With focus, hot and
    // default together the 'o' rule comes last and makes it 2.
    const Case cases[] = {
        {"idle", false, false, false, false, false, 1, 2, Rgb(173, 173, 173), Rgb(225, 225, 225)},
        {"default", false, false, false, false, true, 2, 1, Rgb(0, 120, 215), Rgb(225, 225, 225)},
        {"focused", false, false, true, false, false, 3, 0, Rgb(0, 120, 215), Rgb(225, 225, 225)},
        {"hot", true, false, false, false, false, 1, 2, Rgb(0, 120, 215), Rgb(229, 241, 251)},
        {"hot default", true, false, false, false, true, 1, 2, Rgb(0, 120, 215), Rgb(229, 241, 251)},
        {"pressed", true, true, false, false, false, 1, 2, Rgb(0, 84, 153), Rgb(204, 228, 247)},
        {"focused and hot", true, false, true, false, false, 1, 2, Rgb(0, 120, 215), Rgb(229, 241, 251)},
        {"focused, hot, default", true, false, true, false, true, 2, 1, Rgb(0, 120, 215), Rgb(229, 241, 251)},
        {"disabled", false, false, false, true, false, 1, 2, Rgb(191, 191, 191), Rgb(204, 204, 204)},
        {"disabled default", false, false, false, true, true, 1, 2, Rgb(191, 191, 191), Rgb(204, 204, 204)},
    };
    for (const Case& c : cases) {
        CNerUIStyleSheet sheet;
        AddCustomButtonRules(sheet);
        CNerRefPtr<TestPane> root(new TestPane());
        auto* content = new TestLeaf(30, 10);
        content->AddClass("custom-button-content");
        auto* button = new TestButton(content);
        root->Add(button);
        root->SetStyleSheet(&sheet);
        if (c.isDefault)
            button->SetDefaultLook(true);
        // Hover goes before the press, as it would with a real mouse, and the pressed row has the
        // hot flag set too.
        if (c.hot) {
            NER::CNerUIEvent enter(NerUIEvent::Mouse, false);
            enter.m_nMouseKind = NerUIEvent::MouseEnter;
            button->OnEvent(enter);
        }
        if (c.pressed) {
            NER::CNerUIEvent down(NerUIEvent::Mouse, false);
            down.m_nMouseKind = NerUIEvent::MouseButton;
            down.m_nButton = 1;
            down.m_bDown = 1;
            button->OnEvent(down);
        }
        // The test stops here if the button does not take the focus, since the values below would
        // then belong to another state.
        if (c.focused)
            ASSERT_EQ(button->SetFocus(), button) << c.name;
        if (c.disabled)
            button->SetEnabled(false);
        // SetInset fills the ids 19 to 22, so each one is checked: first the sum of button and
        // content, then the button's share.
        for (int id = 19; id <= 22; ++id) {
            EXPECT_EQ(button->GetProperty(id).GetInt() + content->GetProperty(id).GetInt(), 3)
                << c.name << " id " << id;
            EXPECT_EQ(button->GetProperty(id).GetInt(), c.border) << c.name;
        }
        EXPECT_EQ(content->GetProperty(19).GetInt(), c.inset) << c.name;
        EXPECT_EQ(button->GetProperty(28).GetInt(), c.buttonBackground) << c.name;
        EXPECT_EQ(content->GetProperty(28).GetInt(), c.contentBackground) << c.name;
        // The button's own value for this property is white, but the content has a rule that sets
        // it to 0, and the disabled rule later in the sheet replaces that with grey.
        EXPECT_EQ(content->GetProperty(40).GetInt(), c.disabled ? Rgb(131, 131, 131) : 0) << c.name;
        EXPECT_EQ(button->GetProperty(57).GetBool(), c.disabled) << c.name;
    }
}

TEST(UIStyleSheet, ChangeClassesRestylesOnlyOnAChange) {
    Tree t;
    t.sheet.Rule("dark").Set(28, 0).Rule("leaf").Set(13, 2);
    t.root->SetStyleSheet(&t.sheet);
    // The counts are taken after the sheet is attached, so that the restyles of the setup are left
    // out.
    const uint64_t root = t.root->GetRestyleCount();
    const uint64_t leaf = t.leaf->GetRestyleCount();
    // Adding a class that is already there and removing one that is not leave the class set as it
    // was, so neither element restyles.
    const char* again[] = {"root"};
    const char* absent[] = {"never-added"};
    t.root->ChangeClasses(again, 1, absent, 1);
    EXPECT_EQ(t.root->GetRestyleCount(), root);
    EXPECT_EQ(t.leaf->GetRestyleCount(), leaf);
    // A class no rule names as an enclosing step restyles the element alone.
    const char* dark[] = {"dark"};
    t.root->ChangeClasses(dark, 1, nullptr, 0);
    EXPECT_EQ(t.root->GetRestyleCount(), root + 1);
    EXPECT_EQ(t.leaf->GetRestyleCount(), leaf);
    EXPECT_EQ(t.root->GetProperty(28).GetInt(), 0);
    // One that a rule names as enclosing restyles the subtree.
    t.sheet.Rule("dark").DescendantStep().BeginRule("leaf").Set(13, 7);
    const char* lightRemove[] = {"dark"};
    // The rule was added while the class was on, and the removal goes by the rules as they are
    // now. The leaf restyles although its value was 2 before and is 2 after: what decides is that
    // a rule names the class, not that a value changes.
    t.root->ChangeClasses(nullptr, 0, lightRemove, 1);
    EXPECT_EQ(t.leaf->GetRestyleCount(), leaf + 1);
    EXPECT_EQ(t.leaf->GetProperty(13).GetInt(), 2);
    t.root->ChangeClasses(dark, 1, nullptr, 0);
    // Both rules match the leaf again, and the one added later gives 7.
    EXPECT_EQ(t.leaf->GetProperty(13).GetInt(), 7);
}

TEST(UIStyleSheet, PropertyChangeRestylesOnlyWhenADependencyAsks) {
    Tree t;
    t.sheet.Rule("leaf").PseudoClass('d').Set(40, 5);
    t.root->SetStyleSheet(&t.sheet);
    const uint64_t before = t.leaf->GetRestyleCount();
    t.leaf->SetProperty(NerUIProp::PaddingLeft, 3); // no rule depends on it
    EXPECT_EQ(t.leaf->GetRestyleCount(), before);
    t.leaf->SetEnabled(false);
    // Asks just for an increase, so the test does not fix how many restyles one change takes.
    EXPECT_GT(t.leaf->GetRestyleCount(), before);
    EXPECT_EQ(t.leaf->GetProperty(40).GetInt(), 5);
    // The leaf's rule for 'd' looks at the leaf's own state and has no enclosing step, so
    // disabling the group gives the group no reason to restyle.
    const uint64_t group = t.group->GetRestyleCount();
    t.group->SetEnabled(false); // no rule names the group with a state
    EXPECT_EQ(t.group->GetRestyleCount(), group);
}

TEST(UIStyleSheet, FluentSettersAndCopy) {
    CNerUIStyleSheet a;
    a.Rule("x")
        .NoFillAlign(1, 2)
        .SetGap(4)
        .WrapWords()
        .SetMinWidthChars(9)
        .SetCellPaddingAll(3)
        .SetWidth(50)
        .FillBoth();
    CNerUIStyleSheet b;
    b.Rule("x").Set(13, 1);
    // The copy adds to what b already has: its own rule still gives 13 the value 1, and the rule
    // count ends at 2.
    b.CopyFrom(a);
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(1, 1));
    leaf->AddClass("x");
    // The leaf has no parent here; the sheet is attached to the leaf itself and applies to it.
    leaf->SetStyleSheet(&b);
    // One setter may fill several properties: SetGap(4) shows up in 80 and 81, and SetWidth(50) in
    // 7 and 8. The last pair is the value from b's own rule.
    const std::pair<int, int> expected[] = {{88, 0}, {89, 0}, {90, 1}, {91, 2}, {81, 4}, {80, 4},
                                            {47, 1}, {49, 0}, {54, 9}, {11, 1}, {92, 3}, {95, 3},
                                            {7, 50}, {8, 50}, {84, 2}, {86, 2}, {13, 1}};
    for (auto [id, v] : expected)
        EXPECT_EQ(leaf->GetProperty(id).GetInt(), v) << id;
    EXPECT_EQ(b.GetRuleCount(), 2);
}

} // namespace
