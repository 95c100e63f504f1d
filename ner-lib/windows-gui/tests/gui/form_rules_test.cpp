// The field rules, driven as the user drives them: changes raised on the fields' elements reach
// the form, which runs the rules that read the changed field.
#include <gtest/gtest.h>

#include <memory>

#include "windows-gui/gui/NerFormViewModel.h"
#include "windows-gui/tests/gui/form_field_support.h"

namespace NER::gui::test {
namespace {

// Turns each name into a text id, keeping the order given, so Ids({u"A", u"B"}) holds A at 0 and B
// at 1. The ids match the ones SetUp binds, which are text as well.
CNerArray<CNerUIVariant> Ids(std::initializer_list<const char16_t*> names) {
    CNerArray<CNerUIVariant> ids;
    for (const char16_t* name : names)
        ids.Add(CNerUIVariant(name));
    return ids;
}

// Two check boxes A and B, an edit T and a check box C, each with a variable of its own.
class FormRules : public GuiTest {
protected:
    // Binds the fields but loads nothing, so a test can still add rules or change a variable
    // before it calls Load. Until then the fields do not show the variables' values.
    void SetUp() override {
        GuiTest::SetUp();
        m_a = NerFormCreateCheckBox(CStringA());
        m_b = NerFormCreateCheckBox(CStringA());
        m_t = NerFormCreateEditBox(CStringA());
        m_c = NerFormCreateCheckBox(CStringA());
        // The storage is given the variable's address, not its value. What m_bA holds when Load
        // runs is what the check box shows, which is why a test may set m_bA after this point.
        BindField(m_form, CNerUIVariant(u"A"), m_a, new CNerFormVariableStorage(&m_bA));
        BindField(m_form, CNerUIVariant(u"B"), m_b, new CNerFormVariableStorage(&m_bB));
        BindField(m_form, CNerUIVariant(u"T"), m_t, new CNerFormVariableStorage(&m_sT));
        BindField(m_form, CNerUIVariant(u"C"), m_c, new CNerFormVariableStorage(&m_bC));
    }
    void TearDown() override {
        // The form goes first, then the test's own references to the fields, and the base fixture
        // last. m_form refers to the object destroyed here, so nothing may use it after this line.
        m_pForm.reset();
        m_a = nullptr;
        m_b = nullptr;
        m_t = nullptr;
        m_c = nullptr;
        GuiTest::TearDown();
    }
    // The assertion leaves only this helper: a failed load marks the test as failed, but its body
    // runs on. Loading also runs the rules, so a target is already in its ruled state when this
    // returns.
    void Load() {
        CStringW sError;
        ASSERT_TRUE(m_form.LoadValues(sError));
    }
    bool Enabled(CNerFormField* p) { return p->GetElement()->IsEnabled(); }

    // Starting values the tests count on: A and B are off, so an all-false condition holds at
    // once, T has a text to be replaced, and C is on so that clearing it can be seen.
    bool m_bA = false;
    bool m_bB = false;
    CStringW m_sT = u"text";
    bool m_bC = true;
    std::unique_ptr<CNerForm> m_pForm = std::make_unique<CNerForm>();
    // Must stay declared after m_pForm. Members are initialised in the order of declaration, and
    // this reference is bound through the pointer.
    CNerForm& m_form = *m_pForm;
    CNerRefPtr<CNerFormCheckBox> m_a;
    CNerRefPtr<CNerFormCheckBox> m_b;
    CNerRefPtr<CNerFormEditBox> m_t;
    CNerRefPtr<CNerFormCheckBox> m_c;
};

TEST_F(FormRules, DisableWhenAllFalseFollowsEitherCheckBoxBothWays) {
    m_form.DisableWhenAllFalse(CNerUIVariant(u"T"), Ids({u"A", u"B"}));
    Load();
    // A and B both load as false, so the condition holds and the load itself disables T without
    // any click.
    EXPECT_FALSE(Enabled(m_t));

    struct Step {
        const char* what;
        CNerFormCheckBox* box;
        bool checked;
        bool enabled;
    };
    // The steps share state. After "A off" B is still on, so T stays enabled; "B off" leaves both
    // false and disables it; "B on again" shows that the rule can be undone more than once.
    const Step steps[] = {
        {"A on", m_a, true, true},    {"B on", m_b, true, true},       {"A off", m_a, false, true},
        {"B off", m_b, false, false}, {"B on again", m_b, true, true},
    };
    for (const Step& s : steps) {
        UserClicks(s.box->GetCheckBox(), s.checked);
        EXPECT_EQ(s.enabled, Enabled(m_t)) << s.what;
    }
}

TEST_F(FormRules, AChangeOfTheTargetItselfDoesNotRunItsRules) {
    m_form.DisableWhenAllFalse(CNerUIVariant(u"T"), Ids({u"A", u"B"}));
    Load();
    ASSERT_FALSE(Enabled(m_t));
    // A turned on from code tells the form nothing; T's own change must not re-evaluate T.
    m_a->SetValue(CNerUIVariant(true));
    UserTypes(m_t->GetEdit(), u"typed");
    EXPECT_FALSE(Enabled(m_t));
    // A change of B does.
    UserClicks(m_b->GetCheckBox(), false);
    // The click leaves B at false. T is enabled because the rule is evaluated again and now reads
    // A, which has been true since the silent SetValue, so not all of the ids are false any more.
    EXPECT_TRUE(Enabled(m_t));
}

TEST_F(FormRules, AnEnableRuleCannotEnableAReadOnlyFieldButItsInverseDisablesIt) {
    CNerRefPtr<CountingStorage> locked(new CountingStorage(CNerUIVariant(u"locked")));
    locked->m_bReadOnly = true;
    CNerRefPtr<CNerFormEditBox> ro(NerFormCreateEditBox(CStringA()));
    BindField(m_form, CNerUIVariant(u"RO"), ro, locked);
    // Gives two effects: A equal to true enables RO, and anything else runs the inverse, which
    // disables it. The read-only storage holds back the first effect but not the second.
    m_form.EnableWhenEquals(CNerUIVariant(u"RO"), CNerUIVariant(u"A"), CNerUIVariant(true));
    // Shown disabled from the start, as a read-only field is.
    ro->SetEnabled(false);
    Load();
    EXPECT_FALSE(Enabled(ro));
    UserClicks(m_a->GetCheckBox(), true);
    EXPECT_FALSE(Enabled(ro));
    // Enabled by someone else, the inverse still disables it when A goes off.
    ro->SetEnabled(true);
    UserClicks(m_a->GetCheckBox(), false);
    EXPECT_FALSE(Enabled(ro));
    // The text comes from the load: a read-only storage still fills its field, and neither click
    // on A altered it.
    EXPECT_EQ(CStringW(u"locked"), ro->GetEdit()->GetEditText());
}

TEST_F(FormRules, SetValueWhenFalseClearsTheTargetAndHasNoInverse) {
    m_form.SetValueWhenFalse(CNerUIVariant(u"C"), CNerUIVariant(false), CNerUIVariant(u"A"));
    // Has to come before Load. With A still false the rule would clear C during the load, and the
    // next check could not tell a loaded value from a ruled one.
    m_bA = true;
    Load();
    EXPECT_TRUE(m_c->GetCheckBox()->IsChecked());
    UserClicks(m_a->GetCheckBox(), false);
    EXPECT_FALSE(m_c->GetCheckBox()->IsChecked());
    UserClicks(m_a->GetCheckBox(), true);
    // A is on again, but C stays cleared: setting a value has no inverse that could bring the old
    // one back.
    EXPECT_FALSE(m_c->GetCheckBox()->IsChecked());
    m_c->SetValue(CNerUIVariant(true));
    // C was checked from code just before, and A is true, so the condition "A is false" fails and
    // this change leaves C alone.
    UserClicks(m_a->GetCheckBox(), true);
    EXPECT_TRUE(m_c->GetCheckBox()->IsChecked());
}

TEST_F(FormRules, SetValueWhenTrueAndWhenEqualsSetTheirValue) {
    m_form.SetValueWhenTrue(CNerUIVariant(u"T"), CNerUIVariant(u"on"), CNerUIVariant(u"A"));
    m_form.SetValueWhenEquals(CNerUIVariant(u"T"), CNerUIVariant(u"both"), CNerUIVariant(u"B"),
                              CNerUIVariant(true));
    Load();
    // With A and B both false neither condition holds, and as neither rule has an inverse, T keeps
    // the text it was loaded with.
    EXPECT_EQ(CStringW(u"text"), m_t->GetEdit()->GetEditText());
    UserClicks(m_a->GetCheckBox(), true);
    EXPECT_EQ(CStringW(u"on"), m_t->GetEdit()->GetEditText());
    UserClicks(m_b->GetCheckBox(), true);
    // A is still on, yet "on" does not come back: the click changed B, and the rule that reads B
    // was also added after the one that reads A.
    EXPECT_EQ(CStringW(u"both"), m_t->GetEdit()->GetEditText());
}

TEST_F(FormRules, AConditionOnAnIdWithoutEntryIsFalseSoItsInverseActs) {
    m_form.EnableWhenEquals(CNerUIVariant(u"T"), CNerUIVariant(u"ghost"), CNerUIVariant(true));
    // Compares with false on purpose. If a missing id counted as false, this condition would hold
    // and C would be shown; instead it fails like the one above, and the inverse hides C.
    m_form.ShowWhenEquals(CNerUIVariant(u"C"), CNerUIVariant(u"ghost"), CNerUIVariant(false));
    Load();
    EXPECT_FALSE(Enabled(m_t));
    EXPECT_FALSE(m_c->GetElement()->IsVisible());
}

TEST_F(FormRules, TwoConflictingRulesOnOneTargetLetTheLaterWin) {
    // The order of these two calls decides the result. With A true the first disables T and the
    // second then enables it; swapping them would turn both expectations round.
    m_form.DisableWhenEquals(CNerUIVariant(u"T"), CNerUIVariant(u"A"), CNerUIVariant(true));
    m_form.EnableWhenEquals(CNerUIVariant(u"T"), CNerUIVariant(u"A"), CNerUIVariant(true));
    Load();
    // A false: the first rule's inverse enables, the second's disables.
    EXPECT_FALSE(Enabled(m_t));
    UserClicks(m_a->GetCheckBox(), true);
    EXPECT_TRUE(Enabled(m_t));
}

TEST_F(FormRules, ShowWhenEqualsFollowsASelectsItemValue) {
    CNerRefPtr<CNerFormSelect> select(NerFormCreateSelect(CStringA()));
    CNerArray<CNerFormItem> items;
    items.Add(CNerFormItem(CNerUIVariant(u"ftp"), CStringW(u"FTP"), CStringW()));
    items.Add(CNerFormItem(CNerUIVariant(u"sftp"), CStringW(u"SFTP"), CStringW()));
    select->SetItems(items);
    CNerRefPtr<CNerFormItemValueMap> map(new CNerFormItemValueMap());
    // Pairs an item's value with its position in the combo box. The rule below can then compare
    // with "sftp" although the control itself works with 1.
    map->AddPair(CNerUIVariant(u"ftp"), CNerUIVariant(0));
    map->AddPair(CNerUIVariant(u"sftp"), CNerUIVariant(1));
    CStringW sProtocol = u"ftp";
    BindField(m_form, CNerUIVariant(u"P"), select, new CNerFormVariableStorage(&sProtocol), map);
    m_form.ShowWhenEquals(CNerUIVariant(u"C"), CNerUIVariant(u"P"), CNerUIVariant(u"sftp"));
    Load();
    EXPECT_FALSE(m_c->GetElement()->IsVisible());
    // The combo box's own bubbling change reaches the field's element.
    select->GetComboBox()->SetCurSel(1);
    // The selection is changed before the event is raised, because the rule reads the field when
    // the event arrives: position 1 maps to "sftp", the condition holds and C is shown.
    select->GetComboBox()->RaiseEvent(NerUIEvent::Change, true);
    EXPECT_TRUE(m_c->GetElement()->IsVisible());
}

TEST_F(FormRules, RevertRunsAllRulesAgain) {
    // A storage with an initial value is needed here, as a variable storage has none and a revert
    // would leave its field as it is.
    CNerRefPtr<CountingStorage> switchStorage(new CountingStorage(CNerUIVariant(true)));
    CNerRefPtr<CNerFormCheckBox> sw(NerFormCreateCheckBox(CStringA()));
    BindField(m_form, CNerUIVariant(u"S"), sw, switchStorage);
    m_form.DisableWhenEquals(CNerUIVariant(u"T"), CNerUIVariant(u"S"), CNerUIVariant(false));
    Load();
    ASSERT_TRUE(Enabled(m_t));
    // Cleared from code, so no rule ran: the revert puts back true and runs the rules.
    sw->SetValue(CNerUIVariant(false));
    m_t->SetEnabled(false);
    // S goes back to true, so the condition "S is false" fails and the inverse enables T. T was
    // disabled by hand just before, so a revert that ran no rules would leave it disabled.
    m_form.RevertValues();
    EXPECT_TRUE(sw->GetCheckBox()->IsChecked());
    EXPECT_TRUE(Enabled(m_t));
}

TEST_F(FormRules, AnEmptyIdListIsReportedAndAddsNoRule) {
    AssertRecorder recorder;
    CNerArray<CNerUIVariant> none;
    m_form.DisableWhenAllFalse(CNerUIVariant(u"T"), none);
    ASSERT_EQ(1u, AssertRecorder::Reports().size());
    EXPECT_EQ(u"id_to_test.GetCount()>0", AssertRecorder::Reports()[0].first);
    EXPECT_EQ(924, AssertRecorder::Reports()[0].second);
    Load();
    // A and B are both false here, and a condition over no ids at all could count as met, which
    // would disable T. T being enabled shows that no rule was added.
    EXPECT_TRUE(Enabled(m_t));
}

TEST_F(FormRules, ConditionsTellWhichFieldsTheyRead) {
    CNerArray<CNerUIVariant> ids;
    ids.Add(CNerUIVariant(u"A"));
    ids.Add(CNerUIVariant(u"B"));
    ids.Add(CNerUIVariant(3));
    CNerRefPtr<CNerFormCondition> chain(m_form.MakeAllEqualCondition(ids, CNerUIVariant(false)));
    // The negation wraps the same chain object. It turns the result round but not the set of ids
    // read, so both must answer DependsOn alike, and so must a rule built on them.
    CNerRefPtr<CNerFormCondition> negated(m_form.MakeNotCondition(chain));
    struct Case {
        CNerUIVariant id;
        bool reads;
    };
    // Exactly the ids: the text "3" is not the integer 3.
    const Case cases[] = {{CNerUIVariant(u"A"), true},  {CNerUIVariant(u"B"), true},
                          {CNerUIVariant(3), true},     {CNerUIVariant(u"3"), false},
                          {CNerUIVariant(u"a"), false}, {CNerUIVariant(u"T"), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.reads, chain->DependsOn(c.id)) << Dump(c.id);
        EXPECT_EQ(c.reads, negated->DependsOn(c.id)) << Dump(c.id);
        const CNerFormRule rule(negated, new CNerFormEnableAction(true));
        EXPECT_EQ(c.reads, rule.DependsOn(c.id));
    }
}

TEST_F(FormRules, BrokenRulesAndConditionsAreReportedAndActOnNothing) {
    AssertRecorder recorder;
    // The action would disable T if it were applied. That is what gives the check of T at the end
    // its meaning, since RunOn is called on T without a condition.
    const CNerFormRule rule(nullptr, new CNerFormEnableAction(false));
    EXPECT_FALSE(rule.DependsOn(CNerUIVariant(u"A")));
    rule.RunOn(m_form, CNerUIVariant(u"T"));
    CNerRefPtr<CNerFormCondition> halfAnd(new CNerFormAndCondition(
        m_form.MakeEqualsCondition(CNerUIVariant(u"A"), CNerUIVariant(false)), nullptr));
    EXPECT_FALSE(halfAnd->Evaluate(m_form));
    CNerRefPtr<CNerFormCondition> emptyNot(new CNerFormNotCondition(nullptr));
    // A negation of nothing is false, not the opposite of a false part. Otherwise a condition
    // without its operand would count as met and its action would run.
    EXPECT_FALSE(emptyNot->Evaluate(m_form));
    EXPECT_FALSE(emptyNot->DependsOn(CNerUIVariant(u"A")));
    Load();
    EXPECT_TRUE(Enabled(m_t));
    // One entry for each broken call, in the order made: the rule's DependsOn and RunOn, the half
    // conjunction's Evaluate, then the negation's Evaluate and DependsOn. Moving a call above
    // means moving its entry here.
    const std::vector<std::pair<std::u16string, int>> expected = {{u"m_condition!=NULL", 1047},
                                                                  {u"m_condition!=NULL", 1062},
                                                                  {u"m_condition2!=NULL", 907},
                                                                  {u"m_condition!=NULL", 1022},
                                                                  {u"m_condition!=NULL", 1017}};
    EXPECT_EQ(expected, AssertRecorder::Reports());
}

TEST_F(FormRules, SetValueActsOnlyWhenTheValueDiffers) {
    CNerRefPtr<CNerFormSetValueAction> action(new CNerFormSetValueAction(CNerUIVariant(u"text")));
    Load();
    // The result tells whether something was changed. T already shows "text" after the load, so
    // the answer is false, as it is for an id without an entry.
    EXPECT_FALSE(action->Apply(m_form, CNerUIVariant(u"T")));
    EXPECT_FALSE(action->Apply(m_form, CNerUIVariant(u"ghost")));
    m_t->SetValue(CNerUIVariant(u"other"));
    EXPECT_TRUE(action->Apply(m_form, CNerUIVariant(u"T")));
    EXPECT_EQ(CStringW(u"text"), m_t->GetEdit()->GetEditText());
    // No inverse means that a rule with this action does nothing when its condition fails, so the
    // target keeps the value it was given.
    EXPECT_EQ(nullptr, action->CreateInverse());
}

} // namespace
} // namespace NER::gui::test
