// The form's view model: loading, validating, storing and reverting through the field entries;
// read-only and undefined values; the variable storage and the converters; ids matched by the
// toolkit's comparison and registered twice; change notification from the elements.
#include <gtest/gtest.h>

#include <vector>

#include "windows-gui/gui/NerFormListSelector.h"
#include "windows-gui/gui/NerFormViewModel.h"
#include "windows-gui/tests/gui/form_field_support.h"

namespace NER::gui::test {
namespace {

using FormViewModel = GuiTest;

// The order of the list becomes the order of the items, so the first pair is at position 0. The
// tests with a value map or a click on an item depend on these positions.
CNerArray<CNerFormItem> Items(std::initializer_list<std::pair<CNerUIVariant, const char16_t*>> list) {
    CNerArray<CNerFormItem> items;
    for (const auto& [value, text] : list)
        items.Add(CNerFormItem(value, CStringW(text), CStringW()));
    return items;
}

TEST_F(FormViewModel, LoadShowsEveryStoredValueAndApplyStoresWhatTheFieldsShow) {
    CNerForm form;
    // The test keeps a reference of its own beside the form's, so that it can read the stored
    // value and the call counters after the form has worked on them.
    CNerRefPtr<CountingStorage> name(new CountingStorage(CNerUIVariant(u"alpha")));
    CNerRefPtr<CountingStorage> on(new CountingStorage(CNerUIVariant(true)));
    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    CNerRefPtr<CNerFormCheckBox> box(NerFormCreateCheckBox(CStringA()));
    BindField(form, CNerUIVariant(u"name"), edit, name);
    // Ids of both kinds can stand in one form: the edit goes by a text, the check box by an
    // integer.
    BindField(form, CNerUIVariant(1), box, on);

    CStringW sError;
    ASSERT_TRUE(form.LoadValues(sError));
    EXPECT_EQ(CStringW(u"alpha"), edit->GetEdit()->GetEditText());
    EXPECT_TRUE(box->GetCheckBox()->IsChecked());

    // Writes to the control directly, past the form. ApplyValues still finds the new text because
    // it reads the fields when it is called and needs no change notice before it.
    edit->GetEdit()->SetEditText(u"beta");
    box->GetCheckBox()->SetCheck(false);
    bool bChanged = false;
    ASSERT_TRUE(form.ApplyValues(bChanged, sError));
    EXPECT_TRUE(bChanged);
    EXPECT_EQ(CNerUIVariant(u"beta"), name->m_value);
    EXPECT_EQ(CNerUIVariant(false), on->m_value);
    // One validation and one store in all: the load adds to neither counter, and the apply asks
    // the storage once for each.
    EXPECT_EQ(1, name->m_nValidates);
    EXPECT_EQ(1, name->m_nStores);
}

TEST_F(FormViewModel, AnUndefinedValueIsNeitherValidatedNorStored) {
    CNerForm form;
    CNerRefPtr<CountingStorage> storage(new CountingStorage(CNerUIVariant(u"Run")));
    // A button shows its storage's text but has no value to give back.
    CNerRefPtr<CNerFormButton> button(NerFormCreateButton(CStringA()));
    BindField(form, CNerUIVariant(7), button, storage);
    CStringW sError;
    ASSERT_TRUE(form.LoadValues(sError));
    EXPECT_EQ(CStringW(u"Run"), button->GetButton()->GetText());

    bool bChanged = false;
    // Having nothing to store is a success, not a failure. Were the undefined value passed on, it
    // would replace "Run" in the storage.
    EXPECT_TRUE(form.ApplyValues(bChanged, sError));
    EXPECT_FALSE(bChanged);
    EXPECT_EQ(0, storage->m_nValidates);
    EXPECT_EQ(0, storage->m_nStores);
    EXPECT_EQ(CNerUIVariant(u"Run"), storage->m_value);
}

TEST_F(FormViewModel, AReadOnlyStorageIsLoadedButNeverValidatedStoredRevertedOrSet) {
    CNerForm form;
    CNerRefPtr<CountingStorage> storage(new CountingStorage(CNerUIVariant(u"fixed")));
    storage->m_bReadOnly = true;
    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    BindField(form, CNerUIVariant(u"ro"), edit, storage);

    CStringW sError;
    ASSERT_TRUE(form.LoadValues(sError));
    EXPECT_EQ(CStringW(u"fixed"), edit->GetEdit()->GetEditText());

    // Makes the field differ from its storage. Each later step that wrongly wrote to the field or
    // the storage would then show as a change of "typed" or of a counter.
    edit->GetEdit()->SetEditText(u"typed");
    bool bChanged = false;
    EXPECT_TRUE(form.ApplyValues(bChanged, sError));
    EXPECT_EQ(0, storage->m_nValidates);
    EXPECT_EQ(0, storage->m_nStores);

    // Differs from both "fixed" and "typed", so a revert that ignored the read-only state would be
    // visible in the edit.
    storage->m_initial = CNerUIVariant(u"initial");
    form.RevertValues();
    EXPECT_EQ(CStringW(u"typed"), edit->GetEdit()->GetEditText());

    form.SetFieldValue(CNerUIVariant(u"ro"), CNerUIVariant(u"by code"));
    EXPECT_EQ(CStringW(u"typed"), edit->GetEdit()->GetEditText());

    // Enabling answers true and leaves it disabled; disabling works.
    edit->GetElement()->SetEnabled(false);
    // True says that the id has an entry, not that the field is now enabled. An id without an
    // entry answers false, so a caller that needs the state has to ask the element.
    EXPECT_TRUE(form.SetFieldEnabled(CNerUIVariant(u"ro"), true));
    EXPECT_FALSE(edit->GetElement()->IsEnabled());
    edit->GetElement()->SetEnabled(true);
    EXPECT_TRUE(form.SetFieldEnabled(CNerUIVariant(u"ro"), false));
    EXPECT_FALSE(edit->GetElement()->IsEnabled());
}

TEST_F(FormViewModel, OneInvalidFieldMakesApplyStoreNothingAndGiveItsErrorText) {
    CNerForm form;
    std::vector<CNerRefPtr<CountingStorage>> storages;
    std::vector<CNerRefPtr<CNerFormEditBox>> edits;
    for (int i = 0; i < 5; ++i) {
        storages.emplace_back(new CountingStorage(CNerUIVariant(u"old")));
        edits.emplace_back(NerFormCreateEditBox(CStringA()));
        // The loop number is the id, so the fields have the ids 0 to 4 and the storage at index 3
        // belongs to the field with id 3.
        BindField(form, CNerUIVariant(i), edits.back(), storages.back());
    }
    CStringW sError;
    ASSERT_TRUE(form.LoadValues(sError));
    for (auto& edit : edits)
        edit->GetEdit()->SetEditText(u"new");
    // Refuses in the middle on purpose. Fields 0 to 2 are bound before it and have valid new
    // texts, so a form that stored while it validated would already have written them.
    storages[3]->m_bRefuse = true;
    storages[3]->m_sError = u"Enter a number between 1 and 9";

    bool bChanged = false;
    EXPECT_FALSE(form.ApplyValues(bChanged, sError));
    EXPECT_FALSE(bChanged);
    EXPECT_EQ(CStringW(u"Enter a number between 1 and 9"), sError);
    for (auto& storage : storages) {
        // Holds for the valid fields too: no storage is written until the validation of all of
        // them has passed, so a refused apply leaves no half-stored form.
        EXPECT_EQ(0, storage->m_nStores);
        EXPECT_EQ(CNerUIVariant(u"old"), storage->m_value);
    }
}

TEST_F(FormViewModel, AnUnreadableStorageStopsTheLoadBeforeAnyRuleRuns) {
    CNerForm form;
    CNerRefPtr<CountingStorage> storage(new CountingStorage(CNerUIVariant(true)));
    // Makes the read fail with the text set on the next line. LoadValues has to hand that text on
    // as its own error.
    storage->m_bUnreadable = true;
    storage->m_sError = u"The job file cannot be read";
    CNerRefPtr<CNerFormCheckBox> box(NerFormCreateCheckBox(CStringA()));
    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    BindField(form, CNerUIVariant(1), box, storage);
    BindField(form, CNerUIVariant(2), edit, nullptr);
    // Were the rules run, the check box (false now) would disable the edit.
    form.DisableWhenEquals(CNerUIVariant(2), CNerUIVariant(1), CNerUIVariant(false));
    CStringW sError;
    EXPECT_FALSE(form.LoadValues(sError));
    EXPECT_EQ(CStringW(u"The job file cannot be read"), sError);
    EXPECT_TRUE(edit->GetElement()->IsEnabled());
}

TEST_F(FormViewModel, RevertPutsBackTheInitialValuesOfTheStoragesThatKeepThem) {
    CNerForm form;
    CNerRefPtr<CountingStorage> kept(new CountingStorage(CNerUIVariant(u"first")));
    CNerRefPtr<CountingStorage> plain(new CountingStorage(CNerUIVariant(u"second")));
    // Without an initial value the revert passes this storage over.
    plain->m_bHasInitial = false;
    CNerRefPtr<CNerFormEditBox> a(NerFormCreateEditBox(CStringA()));
    CNerRefPtr<CNerFormEditBox> b(NerFormCreateEditBox(CStringA()));
    BindField(form, CNerUIVariant(1), a, kept);
    BindField(form, CNerUIVariant(2), b, plain);
    CStringW sError;
    ASSERT_TRUE(form.LoadValues(sError));
    a->GetEdit()->SetEditText(u"changed a");
    b->GetEdit()->SetEditText(u"changed b");
    form.RevertValues();
    EXPECT_EQ(CStringW(u"first"), a->GetEdit()->GetEditText());
    // The field keeps the edited text. The revert does not fall back on the storage's current
    // value, which would have put "second" here.
    EXPECT_EQ(CStringW(u"changed b"), b->GetEdit()->GetEditText());
}

TEST_F(FormViewModel, AnItemValueMapGivesTheChosenItemsValueNotItsPosition) {
    CNerForm form;
    CNerRefPtr<CountingStorage> storage(new CountingStorage(CNerUIVariant(u"weekly")));
    CNerRefPtr<CNerFormSelect> select(NerFormCreateSelect(CStringA()));
    const CNerArray<CNerFormItem> items = Items({{CNerUIVariant(u"daily"), u"Every day"},
                                                 {CNerUIVariant(u"weekly"), u"Every week"},
                                                 {CNerUIVariant(u"monthly"), u"Every month"}});
    select->SetItems(items);
    CNerRefPtr<CNerFormItemValueMap> map(new CNerFormItemValueMap());
    // Each item's value is paired with its index: "daily" with 0, "weekly" with 1 and "monthly"
    // with 2. The field works with the index, the storage and the form's callers with the value.
    for (size_t i = 0; i < items.GetCount(); ++i)
        map->AddPair(items[i].m_value, CNerUIVariant(static_cast<int>(i)));
    BindField(form, CNerUIVariant(u"when"), select, storage, map);

    CStringW sError;
    ASSERT_TRUE(form.LoadValues(sError));
    EXPECT_EQ(1, select->GetComboBox()->GetCurSel());
    // The way back: position 1 is turned into "weekly" again, so a caller of GetFieldValue gets
    // the item's value and not the number the combo box holds.
    EXPECT_EQ(CNerUIVariant(u"weekly"), form.GetFieldValue(CNerUIVariant(u"when")));

    form.SetFieldValue(CNerUIVariant(u"when"), CNerUIVariant(u"monthly"));
    EXPECT_EQ(2, select->GetComboBox()->GetCurSel());
    // A value in no pair reaches the field unchanged: the integer 0 is position 0.
    form.SetFieldValue(CNerUIVariant(u"when"), CNerUIVariant(0));
    EXPECT_EQ(0, select->GetComboBox()->GetCurSel());
    // The value set was the integer 0, but the one read is "daily": reading finds a pair for
    // position 0 although setting found none for the value 0.
    EXPECT_EQ(CNerUIVariant(u"daily"), form.GetFieldValue(CNerUIVariant(u"when")));

    bool bChanged = false;
    ASSERT_TRUE(form.ApplyValues(bChanged, sError));
    // The storage receives what the field shows, converted on the way, and not the 0 that was
    // passed to SetFieldValue.
    EXPECT_EQ(CNerUIVariant(u"daily"), storage->m_value);
}

TEST_F(FormViewModel, TheTrimConverterTrimsTextsOnTheWayToTheStorageOnly) {
    CNerRefPtr<CNerFormTrimConverter> trim(new CNerFormTrimConverter());
    struct Case {
        CNerUIVariant in;
        CNerUIVariant toStorage;
    };
    // Covers the edges: a text of nothing but white space becomes an empty text and not an
    // undefined value, inner spaces stay, and an integer and an undefined value pass through as
    // they are.
    const Case cases[] = {
        {CNerUIVariant(u"  host.example  "), CNerUIVariant(u"host.example")},
        {CNerUIVariant(u"\t\r\n"), CNerUIVariant(u"")},
        {CNerUIVariant(u"a b"), CNerUIVariant(u"a b")},
        {CNerUIVariant(12), CNerUIVariant(12)},
        {CNerUIVariant(), CNerUIVariant()},
    };
    for (const Case& c : cases) {
        CNerUIVariant out;
        trim->ToStorage(out, c.in);
        // The strict comparison takes the type into account. Under the looser one used for ids, 12
        // turned into the text "12" could pass unnoticed.
        EXPECT_TRUE(out.StrictEquals(c.toStorage)) << Dump(c.in);
        // Writes over the same variable, so the check that follows sees this call's result and not
        // the trimmed one. On the way to the field even outer spaces are kept.
        trim->ToUI(out, c.in);
        EXPECT_TRUE(out.StrictEquals(c.in));
    }
}

TEST_F(FormViewModel, TheVariableStorageWritesOnlyADifferentValueAndThenSaysSo) {
    bool b = false;
    int32_t n = 5;
    CStringW w = u"same";
    CStringA a = "gr\xc3\xbc\xc3\x9f";
    struct Case {
        const char* what;
        CNerFormVariableStorage* storage;
        CNerUIVariant read;
        CNerUIVariant same;
        CNerUIVariant other;
    };
    // For the integer, "same" and "other" are texts: "5" is converted before it is compared with 5
    // and so is no change, while "-17" is written as a number. "Same" differs from "same" only by
    // case, which does count.
    const Case cases[] = {
        {"truth value", new CNerFormVariableStorage(&b), CNerUIVariant(false), CNerUIVariant(false),
         CNerUIVariant(true)},
        {"integer", new CNerFormVariableStorage(&n), CNerUIVariant(5), CNerUIVariant(u"5"),
         CNerUIVariant(u"-17")},
        {"wide text", new CNerFormVariableStorage(&w), CNerUIVariant(u"same"), CNerUIVariant(u"same"),
         CNerUIVariant(u"Same")},
        {"UTF-8 text", new CNerFormVariableStorage(&a), CNerUIVariant(u"gr\u00fc\u00df"),
         CNerUIVariant(u"gr\u00fc\u00df"), CNerUIVariant(u"\u00e9t\u00e9")},
    };
    for (const Case& c : cases) {
        // Takes hold of the storage the table made with new, so it is released at the end of this
        // pass. The variable behind it belongs to the test and lives on.
        CNerRefPtr<CNerFormVariableStorage> storage(c.storage);
        CNerUIVariant value;
        CStringW sError;
        ASSERT_TRUE(storage->GetValue(value, sError)) << c.what;
        EXPECT_TRUE(value.StrictEquals(c.read)) << c.what;
        // Starts as false for each storage, because Store raises the flag but does not lower it.
        // One flag can thus collect the answers of many stores, as ApplyValues needs.
        bool bChanged = false;
        EXPECT_TRUE(storage->Store(c.same, bChanged, sError)) << c.what;
        EXPECT_FALSE(bChanged) << c.what;
        EXPECT_TRUE(storage->Store(c.other, bChanged, sError)) << c.what;
        EXPECT_TRUE(bChanged) << c.what;
        // A later store of the same value never clears the flag.
        EXPECT_TRUE(storage->Store(c.other, bChanged, sError)) << c.what;
        EXPECT_TRUE(bChanged) << c.what;
        EXPECT_FALSE(storage->IsReadOnly());
        // This is why a form's revert leaves fields over plain variables as they are: the old
        // value is not kept anywhere.
        EXPECT_FALSE(storage->HasInitialValue());
    }
    EXPECT_TRUE(b);
    EXPECT_EQ(-17, n);
    EXPECT_EQ(CStringW(u"Same"), w);
    // The wide text reaches the variable as UTF-8, two bytes for each accented letter, just as the
    // bytes it held at first were read as wide text.
    EXPECT_EQ(CStringA("\xc3\xa9t\xc3\xa9"), a);
}

TEST_F(FormViewModel, AVariableStorageOverNoVariableIsReportedAndNeverTouchesIt) {
    // Has to exist before the storage is made, since the report comes from the constructor.
    AssertRecorder recorder;
    // The cast picks the integer constructor. A bare nullptr would fit the pointer constructors
    // for the other variable types equally well, and the call would be ambiguous.
    CNerRefPtr<CNerFormVariableStorage> storage(new CNerFormVariableStorage(static_cast<int32_t*>(nullptr)));
    ASSERT_EQ(1u, AssertRecorder::Reports().size());
    EXPECT_EQ(u"p!=NULL", AssertRecorder::Reports()[0].first);
    EXPECT_EQ(1221, AssertRecorder::Reports()[0].second);
    CNerUIVariant value;
    CStringW sError;
    bool bChanged = false;
    EXPECT_FALSE(storage->GetValue(value, sError));
    // Both calls fail instead of using the null pointer, and the flag stays as it was, so a failed
    // store does not look like a change.
    EXPECT_FALSE(storage->Store(CNerUIVariant(3), bChanged, sError));
    EXPECT_FALSE(bChanged);
}

TEST_F(FormViewModel, AnIdRegisteredTwiceKeepsTheLaterEntryAndIsListedTwice) {
    CNerForm form;
    CNerRefPtr<CountingStorage> first(new CountingStorage(CNerUIVariant(u"one")));
    CNerRefPtr<CountingStorage> second(new CountingStorage(CNerUIVariant(u"two")));
    CNerRefPtr<CNerFormEditBox> a(NerFormCreateEditBox(CStringA()));
    CNerRefPtr<CNerFormEditBox> b(NerFormCreateEditBox(CStringA()));
    BindField(form, CNerUIVariant(u"dup"), a, first);
    BindField(form, CNerUIVariant(u"dup"), b, second);
    // The list of ids grows with each registration, while a lookup by id gives one entry, the
    // later. Code that walks the list therefore meets the same entry twice.
    ASSERT_EQ(2u, form.GetFieldIds().GetCount());
    EXPECT_EQ(CNerUIVariant(u"dup"), form.GetFieldIds()[0]);
    EXPECT_EQ(CNerUIVariant(u"dup"), form.GetFieldIds()[1]);
    EXPECT_EQ(b.p, form.GetField(CNerUIVariant(u"dup")));

    CStringW sError;
    ASSERT_TRUE(form.LoadValues(sError));
    EXPECT_EQ(CStringW(u"two"), b->GetEdit()->GetEditText());
    // The replaced entry takes no part in the load: its field stays empty and its storage is not
    // even read.
    EXPECT_TRUE(a->GetEdit()->GetEditText().IsEmpty());
    EXPECT_EQ(0, first->m_nReads);
}

// Counts the times it is applied.
class CountingAction : public CNerReferenceCountingT<CountingAction, CNerFormAction> {
public:
    bool Apply(CNerFormViewModel&, const CNerUIVariant&) override {
        ++m_nApplied;
        return false;
    }
    // With no inverse there is nothing to run when the condition fails, so the counter grows only
    // when the condition holds.
    CNerFormAction* CreateInverse() override { return nullptr; }
    int m_nApplied = 0;
};

TEST_F(FormViewModel, TheRulesOfAnIdListedTwiceRunTwiceWhenAllRulesRun) {
    CNerForm form;
    CNerRefPtr<CNerFormCheckBox> a(NerFormCreateCheckBox(CStringA()));
    CNerRefPtr<CNerFormCheckBox> b(NerFormCreateCheckBox(CStringA()));
    BindField(form, CNerUIVariant(1), a, nullptr);
    BindField(form, CNerUIVariant(1), b, nullptr);
    CNerRefPtr<CountingAction> action(new CountingAction());
    // Added once, after both registrations. Both check boxes are unchecked, so the condition "1
    // equals false" holds whichever of them is read.
    form.AddRule(CNerUIVariant(1), form.MakeEqualsCondition(CNerUIVariant(1), CNerUIVariant(false)), action);
    form.ApplyAllRules();
    // One rule, applied twice: running all rules goes by the list of ids, in which 1 stands twice.
    // An action for such an id must bear being repeated.
    EXPECT_EQ(2, action->m_nApplied);
}

TEST_F(FormViewModel, IdsMatchByTheToolkitsComparison) {
    CNerForm form;
    CNerRefPtr<CNerFormEditBox> number(NerFormCreateEditBox(CStringA()));
    CNerRefPtr<CNerFormEditBox> text(NerFormCreateEditBox(CStringA()));
    BindField(form, CNerUIVariant(5), number, nullptr);
    BindField(form, CNerUIVariant(u"Name"), text, nullptr);
    // The text "5" finds the field registered under the integer 5, so these two cannot serve as
    // separate ids in one form. Texts are matched with their case, as the lookup of "name" shows.
    EXPECT_EQ(number.p, form.GetField(CNerUIVariant(u"5")));
    EXPECT_EQ(text.p, form.GetField(CNerUIVariant(u"Name")));
    EXPECT_EQ(nullptr, form.GetField(CNerUIVariant(u"name")));
    EXPECT_EQ(nullptr, form.GetField(CNerUIVariant(6)));
    // Operations on an id without entry answer so and change nothing.
    CNerUIVariant value;
    // The two ways to read differ in how they tell of a missing id: this one returns false, the
    // one without an output argument gives an undefined value.
    EXPECT_FALSE(form.GetFieldValue(CNerUIVariant(6), value));
    EXPECT_TRUE(form.GetFieldValue(CNerUIVariant(6)).IsUndefined());
    EXPECT_FALSE(form.SetFieldEnabled(CNerUIVariant(6), false));
    EXPECT_FALSE(form.SetFieldVisible(CNerUIVariant(6), false));
    EXPECT_FALSE(form.SetFieldConverter(CNerUIVariant(6), nullptr));
    form.SetFieldValue(CNerUIVariant(6), CNerUIVariant(u"x"));
}

// Records the ids the form is told of.
class RecordingForm : public CNerForm {
public:
    // Notes the id first and then calls the base, which runs the rules. Without that call the form
    // would record changes but no longer act on them.
    void OnFieldChanged(const CNerUIVariant& id) override {
        m_changed.push_back(id);
        CNerForm::OnFieldChanged(id);
    }
    std::vector<CNerUIVariant> m_changed;
};

TEST_F(FormViewModel, AChangeRaisedOnAFieldsElementReachesTheFormWithItsId) {
    RecordingForm form;
    CNerRefPtr<CNerFormCheckBox> box(NerFormCreateCheckBox(CStringA()));
    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    CNerRefPtr<CNerFormListSelector> list(NerFormCreateListSelector(CStringA()));
    list->SetItems(Items({{CNerUIVariant(0), u"a"}, {CNerUIVariant(1), u"b"}}));
    BindField(form, CNerUIVariant(u"box"), box, nullptr);
    BindField(form, CNerUIVariant(u"edit"), edit, nullptr);
    BindField(form, CNerUIVariant(u"list"), list, nullptr);

    UserClicks(box->GetCheckBox(), true);
    UserTypes(edit->GetEdit(), u"typed");
    CNerUIEvent press = MouseEvent(NerUIEvent::MouseButton, 1, true);
    // The event goes straight to the second item, which has the value 1. The list selector has to
    // pass the change on to its own element for the form to hear of it.
    list->GetList()->GetItemAt(1)->OnEvent(press);
    // Values set from code tell the form nothing.
    form.SetFieldValue(CNerUIVariant(u"box"), CNerUIVariant(false));
    form.SetFieldValue(CNerUIVariant(u"edit"), CNerUIVariant(u"code"));
    form.SetFieldValue(CNerUIVariant(u"list"), CNerUIVariant(0));

    // Exactly three: the three SetFieldValue calls above add none. It is an assertion that ends
    // the test, because the lines below index the vector.
    ASSERT_EQ(3u, form.m_changed.size());
    EXPECT_EQ(CNerUIVariant(u"box"), form.m_changed[0]);
    EXPECT_EQ(CNerUIVariant(u"edit"), form.m_changed[1]);
    EXPECT_EQ(CNerUIVariant(u"list"), form.m_changed[2]);
}

TEST_F(FormViewModel, AChangeContextWithoutItsFormIsReportedAndConsumesNothing) {
    AssertRecorder recorder;
    // Made without a form, so its m_this is null. OnChange then reports this and answers false,
    // which leaves the event unconsumed.
    CNerFormViewModel::ChangeContext context;
    EXPECT_FALSE(context.OnChange());
    ASSERT_EQ(1u, AssertRecorder::Reports().size());
    EXPECT_EQ(u"m_this!=NULL", AssertRecorder::Reports()[0].first);
    EXPECT_EQ(1080, AssertRecorder::Reports()[0].second);
}

TEST_F(FormViewModel, EntriesHoldTheirObjectsAndTheFormReleasesThemAll) {
    CNerRefPtr<CountingStorage> storage(new CountingStorage(CNerUIVariant(u"x")));
    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    CNerRefPtr<CNerFormTrimConverter> trim(new CNerFormTrimConverter());
    // The counts are taken before the binding and compared with later ones, so the test does not
    // depend on how many references a new object starts with.
    const LONG nStorage = storage->GetRefCount();
    const LONG nField = edit->GetRefCount();
    {
        // The inner block ends the form's life before the last two checks. Declared outside it,
        // the form would still hold its references there.
        CNerForm form;
        BindField(form, CNerUIVariant(1), edit, storage, trim);
        // Asks only for more than before, as the number of references an entry takes is not part
        // of what is tested.
        EXPECT_GT(storage->GetRefCount(), nStorage);
        EXPECT_GT(edit->GetRefCount(), nField);
        EXPECT_TRUE(form.SetFieldConverter(CNerUIVariant(1), nullptr));
        // Replacing the converter with null drops the entry's reference at once, not at the end of
        // the form, so the test's own is the one left.
        EXPECT_EQ(1, trim->GetRefCount());
    }
    // Back to the exact starting counts: the destroyed form has given up each reference it took,
    // neither leaking one nor releasing one too many.
    EXPECT_EQ(nStorage, storage->GetRefCount());
    EXPECT_EQ(nField, edit->GetRefCount());
}

} // namespace
} // namespace NER::gui::test
