/*
 * Runs declarative rules over a form's fields, pairing a condition on current field values with an
 * action on one target field. The CNerForm methods build the two halves and hand them to AddRule,
 * which files them under the target and adds the opposite rule when the action has one. The view
 * model then walks its ids in registration order and runs either all rules or those that read a
 * changed field. Conditions and actions go back to the view model for values, so a rule works on
 * what the fields hold at that moment.
 */
#include "windows-gui/gui/NerFormRules.h"

#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerFormViewModel.h"

namespace NER {

namespace {

const char* const kFormSource = "ner-forms";

// A missing member is reported with its expression; the caller then answers false.
bool Present(const void* p, const char16_t* pszExpr, int nLine, int nLevel = 0) {
    if (p != nullptr)
        return true;
    NerAssertReport(kFormSource, nLine, 0, pszExpr, nLevel);
    return false;
}

} // namespace

// ---- conditions ----------------------------------------------------------------------------

CNerFormValueCondition::CNerFormValueCondition(const CNerUIVariant& fieldId, const CNerUIVariant& operand)
    : m_fieldId(fieldId), m_operand(operand) {}

bool CNerFormValueCondition::DependsOn(const CNerUIVariant& id) {
    return m_fieldId.StrictEquals(id);
}

bool CNerFormValueCondition::Evaluate(CNerFormViewModel& form) {
    CNerUIVariant value;
    // The value arrives in storage form, after the field's converter, so the operand must be given
    // in that form too. For a field with an item map that is the item's value and not its index.
    if (!form.GetFieldValue(m_fieldId, value))
        return false;
    return value.Compare(m_operand) == 0;
}

CNerFormAndCondition::CNerFormAndCondition(CNerFormCondition* pFirst, CNerFormCondition* pSecond)
    : m_condition1(pFirst), m_condition2(pSecond) {}

bool CNerFormAndCondition::DependsOn(const CNerUIVariant& id) {
    // Both members are checked before either is asked, so two missing halves give two reports. One
    // remaining half can still establish a dependency here, while Evaluate needs both.
    const bool bFirst = Present(m_condition1.p, u"m_condition1!=NULL", 900);
    const bool bSecond = Present(m_condition2.p, u"m_condition2!=NULL", 901);
    return (bFirst && m_condition1->DependsOn(id)) || (bSecond && m_condition2->DependsOn(id));
}

bool CNerFormAndCondition::Evaluate(CNerFormViewModel& form) {
    const bool bFirst = Present(m_condition1.p, u"m_condition1!=NULL", 906);
    const bool bSecond = Present(m_condition2.p, u"m_condition2!=NULL", 907);
    return bFirst && bSecond && m_condition1->Evaluate(form) && m_condition2->Evaluate(form);
}

CNerFormNotCondition::CNerFormNotCondition(CNerFormCondition* pCondition) : m_condition(pCondition) {}

bool CNerFormNotCondition::DependsOn(const CNerUIVariant& id) {
    // The negation reads the same fields as its inner condition, so a rule and its opposite are
    // picked together when one of those fields changes.
    return Present(m_condition.p, u"m_condition!=NULL", 1017) && m_condition->DependsOn(id);
}

// Without its condition the negation holds nothing either: no action runs on a broken rule.
bool CNerFormNotCondition::Evaluate(CNerFormViewModel& form) {
    return Present(m_condition.p, u"m_condition!=NULL", 1022) && !m_condition->Evaluate(form);
}

// ---- actions -------------------------------------------------------------------------------

bool CNerFormEnableAction::Apply(CNerFormViewModel& form, const CNerUIVariant& targetId) {
    form.SetFieldEnabled(targetId, m_bEnable);
    return false;
}

CNerFormAction* CNerFormEnableAction::CreateInverse() {
    return new CNerFormEnableAction(!m_bEnable);
}

bool CNerFormShowAction::Apply(CNerFormViewModel& form, const CNerUIVariant& targetId) {
    form.SetFieldVisible(targetId, m_bShow);
    return false;
}

CNerFormAction* CNerFormShowAction::CreateInverse() {
    return new CNerFormShowAction(!m_bShow);
}

bool CNerFormSetValueAction::Apply(CNerFormViewModel& form, const CNerUIVariant& targetId) {
    CNerUIVariant current;
    // The comparison uses the storage form on both sides. A target that can't be read, or that
    // already equals the value, is left alone, so running the rule again does not write it again.
    if (!form.GetFieldValue(targetId, current) || current.Compare(m_value) == 0)
        return false;
    form.SetFieldValue(targetId, m_value);
    return true;
}

// ---- rules ---------------------------------------------------------------------------------

bool CNerFormRule::DependsOn(const CNerUIVariant& id) const {
    return Present(m_condition.p, u"m_condition!=NULL", 1047, 1) && m_condition->DependsOn(id);
}

void CNerFormRule::RunOn(CNerFormViewModel& form, const CNerUIVariant& targetId) const {
    if (!Present(m_condition.p, u"m_condition!=NULL", 1062))
        return;
    // The condition is evaluated even when the action is missing; a missing action is passed over
    // without a report.
    if (m_condition->Evaluate(form) && m_action != nullptr)
        m_action->Apply(form, targetId);
}

// The rules of each target in registration order; an id listed twice runs its rules twice.
void CNerFormViewModel::ApplyAllRules() {
    for (size_t i = 0; i < m_ids.GetCount(); ++i) {
        // Values set for an earlier id are visible to the conditions of later ids, so the order in
        // which fields were added can change the result of one pass.
        const CNerUIVariant id = m_ids[i];
        auto* pPair = m_rules.Lookup(id);
        if (pPair == nullptr)
            continue;
        CNerArray<CNerFormRule>& rules = pPair->m_value;
        for (size_t k = 0; k < rules.GetCount(); ++k)
            rules[k].RunOn(*this, id);
    }
}

// A field's own rules do not run on its own change.
void CNerFormViewModel::ApplyRulesFor(const CNerUIVariant& changedId) {
    for (size_t i = 0; i < m_ids.GetCount(); ++i) {
        const CNerUIVariant id = m_ids[i];
        if (id.StrictEquals(changedId))
            continue;
        auto* pPair = m_rules.Lookup(id);
        if (pPair == nullptr)
            continue;
        CNerArray<CNerFormRule>& rules = pPair->m_value;
        for (size_t k = 0; k < rules.GetCount(); ++k) {
            // The dependency is tested per rule, because one target may have rules on different
            // fields. With target T enabled by A and shown by B, a change of A runs the enabling
            // pair and leaves the showing pair untouched.
            if (rules[k].DependsOn(changedId))
                rules[k].RunOn(*this, id);
        }
    }
}

// ---- the form's rule declarations ----------------------------------------------------------

void CNerForm::AddRule(const CNerUIVariant& targetId, CNerFormCondition* pCondition,
                       CNerFormAction* pAction) {
    // The holders take their references before the null check, so when one argument is null the
    // other object is released on return instead of being left with count 0.
    CNerRefPtr<CNerFormCondition> condition(pCondition);
    CNerRefPtr<CNerFormAction> action(pAction);
    if (condition == nullptr || action == nullptr) {
        NerAssertReport(kFormSource, 0, 0, condition == nullptr ? u"pCondition!=NULL" : u"pAction!=NULL", 0);
        return;
    }
    // Indexing creates the target's list on first use; further calls for the same target append to
    // it, and the rules run in that order.
    CNerArray<CNerFormRule>& rules = m_rules[targetId];
    rules.Add(CNerFormRule(condition, action));
    CNerRefPtr<CNerFormAction> inverse(action->CreateInverse());
    // Both rules share one condition object. For "enable T when A equals 1", A = 1 runs the first
    // rule and A = 2 the second, which disables T. An unreadable A makes the value condition
    // false, so the disabling rule runs then as well.
    if (inverse != nullptr)
        rules.Add(CNerFormRule(new CNerFormNotCondition(condition), inverse));
}

CNerFormCondition* CNerForm::MakeEqualsCondition(const CNerUIVariant& id, const CNerUIVariant& value) {
    return new CNerFormValueCondition(id, value);
}

CNerFormCondition* CNerForm::MakeAllEqualCondition(const CNerArray<CNerUIVariant>& ids,
                                                   const CNerUIVariant& value) {
    if (ids.GetCount() == 0) {
        NerAssertReport(kFormSource, 924, 0, u"id_to_test.GetCount()>0", 0);
        return nullptr;
    }
    // The chain grows to the left: ids a, b, c become And(And(a, b), c), which is evaluated in the
    // order a, b, c and stops at the first one that fails. A single id needs no And at all.
    CNerFormCondition* pChain = new CNerFormValueCondition(ids[0], value);
    for (size_t i = 1; i < ids.GetCount(); ++i)
        pChain = new CNerFormAndCondition(pChain, new CNerFormValueCondition(ids[i], value));
    return pChain;
}

CNerFormCondition* CNerForm::MakeNotCondition(CNerFormCondition* pCondition) {
    return new CNerFormNotCondition(pCondition);
}

void CNerForm::DisableWhenAllFalse(const CNerUIVariant& targetId, const CNerArray<CNerUIVariant>& ids) {
    CNerFormCondition* pCondition = MakeAllEqualCondition(ids, CNerUIVariant(false));
    // An empty id list has already been reported. Returning here avoids a second report from
    // AddRule and comes before the action is created.
    if (pCondition == nullptr)
        return;
    AddRule(targetId, pCondition, new CNerFormEnableAction(false));
}

void CNerForm::DisableWhenEquals(const CNerUIVariant& targetId, const CNerUIVariant& id,
                                 const CNerUIVariant& value) {
    AddRule(targetId, MakeEqualsCondition(id, value), new CNerFormEnableAction(false));
}

void CNerForm::EnableWhenEquals(const CNerUIVariant& targetId, const CNerUIVariant& id,
                                const CNerUIVariant& value) {
    AddRule(targetId, MakeEqualsCondition(id, value), new CNerFormEnableAction(true));
}

void CNerForm::ShowWhenEquals(const CNerUIVariant& targetId, const CNerUIVariant& id,
                              const CNerUIVariant& value) {
    AddRule(targetId, MakeEqualsCondition(id, value), new CNerFormShowAction(true));
}

void CNerForm::SetValueWhenEquals(const CNerUIVariant& targetId, const CNerUIVariant& newValue,
                                  const CNerUIVariant& id, const CNerUIVariant& value) {
    // This action has no inverse, so the target keeps the new value when the condition stops
    // holding.
    AddRule(targetId, MakeEqualsCondition(id, value), new CNerFormSetValueAction(newValue));
}

void CNerForm::SetValueWhenFalse(const CNerUIVariant& targetId, const CNerUIVariant& newValue,
                                 const CNerUIVariant& id) {
    SetValueWhenEquals(targetId, newValue, id, CNerUIVariant(false));
}

void CNerForm::SetValueWhenTrue(const CNerUIVariant& targetId, const CNerUIVariant& newValue,
                                const CNerUIVariant& id) {
    SetValueWhenEquals(targetId, newValue, id, CNerUIVariant(true));
}

} // namespace NER
