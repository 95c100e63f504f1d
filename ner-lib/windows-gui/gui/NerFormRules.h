// The field rules of the option forms: a condition on the current values of fields and an
// action on one target field.
//
// A rule is kept under its target's id in the view model (NerFormViewModel.h). All rules run
// after the values are loaded or reverted; after a change of one field only the rules of other
// targets whose condition reads that field run. An enabling or showing rule brings its opposite
// along under the negated condition, so the target follows its condition both ways; setting a
// value has no opposite. The conditions read the fields through the form, so a field without
// entry reads as "no value" and a value condition on it is false.
//
// Every object here is counted (made with count 0, the holder takes the first reference) and
// shared by pointer.
//
// Threads: the UI thread of the form.
#pragma once

#include "portable/collections/ner-ref.h"
#include "portable/ui/ner-ui-value.h"

namespace NER {

class CNerFormViewModel;

class CNerFormCondition : public INerReference {
public:
    // Whether the condition reads the field with this id.
    virtual bool DependsOn(const CNerUIVariant& id) = 0;
    virtual bool Evaluate(CNerFormViewModel& form) = 0;
    virtual ~CNerFormCondition() = default;
};

// The field's value equals the operand (the toolkit's value comparison: texts as texts, else
// integers, else truth values); false when the field's value cannot be read.
class CNerFormValueCondition : public CNerReferenceCountingT<CNerFormValueCondition, CNerFormCondition> {
public:
    enum : int32_t { enEquals = 0 };
    CNerFormValueCondition(const CNerUIVariant& fieldId, const CNerUIVariant& operand);
    // Exactly the condition's field id: same kind and same value.
    bool DependsOn(const CNerUIVariant& id) override;
    bool Evaluate(CNerFormViewModel& form) override;

    CNerUIVariant m_fieldId;
    int32_t m_nComparison = enEquals;
    CNerUIVariant m_operand;
};

// Both hold; the second is asked only when the first holds.
class CNerFormAndCondition : public CNerReferenceCountingT<CNerFormAndCondition, CNerFormCondition> {
public:
    CNerFormAndCondition(CNerFormCondition* pFirst, CNerFormCondition* pSecond);
    bool DependsOn(const CNerUIVariant& id) override;
    bool Evaluate(CNerFormViewModel& form) override;

    CNerRefPtr<CNerFormCondition> m_condition1;
    CNerRefPtr<CNerFormCondition> m_condition2;
};

class CNerFormNotCondition : public CNerReferenceCountingT<CNerFormNotCondition, CNerFormCondition> {
public:
    explicit CNerFormNotCondition(CNerFormCondition* pCondition);
    bool DependsOn(const CNerUIVariant& id) override;
    bool Evaluate(CNerFormViewModel& form) override;

    CNerRefPtr<CNerFormCondition> m_condition;
};

class CNerFormAction : public INerReference {
public:
    // The result is informative only: the rules do not use it.
    virtual bool Apply(CNerFormViewModel& form, const CNerUIVariant& targetId) = 0;
    // The opposite action with count 0, or null when there is none.
    virtual CNerFormAction* CreateInverse() = 0;
    virtual ~CNerFormAction() = default;
};

class CNerFormEnableAction : public CNerReferenceCountingT<CNerFormEnableAction, CNerFormAction> {
public:
    explicit CNerFormEnableAction(bool bEnable) : m_bEnable(bEnable) {}
    bool Apply(CNerFormViewModel& form, const CNerUIVariant& targetId) override;
    CNerFormAction* CreateInverse() override;

    bool m_bEnable;
};

class CNerFormShowAction : public CNerReferenceCountingT<CNerFormShowAction, CNerFormAction> {
public:
    explicit CNerFormShowAction(bool bShow) : m_bShow(bShow) {}
    bool Apply(CNerFormViewModel& form, const CNerUIVariant& targetId) override;
    CNerFormAction* CreateInverse() override;

    bool m_bShow;
};

// Sets the target to the value (in the storage's form) unless it already has it; true when it
// set it.
class CNerFormSetValueAction : public CNerReferenceCountingT<CNerFormSetValueAction, CNerFormAction> {
public:
    explicit CNerFormSetValueAction(const CNerUIVariant& value) : m_value(value) {}
    bool Apply(CNerFormViewModel& form, const CNerUIVariant& targetId) override;
    CNerFormAction* CreateInverse() override { return nullptr; }

    CNerUIVariant m_value;
};

class CNerFormRule {
public:
    CNerFormRule() = default;
    CNerFormRule(CNerFormCondition* pCondition, CNerFormAction* pAction)
        : m_condition(pCondition), m_action(pAction) {}

    bool DependsOn(const CNerUIVariant& id) const;
    // Applies the action to the target when the condition holds.
    void RunOn(CNerFormViewModel& form, const CNerUIVariant& targetId) const;

    CNerRefPtr<CNerFormCondition> m_condition;
    CNerRefPtr<CNerFormAction> m_action;
};

} // namespace NER

using NER::CNerFormAction;
using NER::CNerFormAndCondition;
using NER::CNerFormCondition;
using NER::CNerFormEnableAction;
using NER::CNerFormNotCondition;
using NER::CNerFormRule;
using NER::CNerFormSetValueAction;
using NER::CNerFormShowAction;
using NER::CNerFormValueCondition;
