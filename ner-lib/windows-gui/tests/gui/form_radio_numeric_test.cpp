// The radio group and the numeric edit with spin of the forms, headless: the chosen position
// by value, click and keys, the changes each reports, the items' rows and tool tips, the
// extension panes following their item through a rule; the range forced on typed values, the
// spin stepping the edit, the edit's width and the change reported when the focus leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows-gui/tests/gui/form_test_support.h"

namespace NER::gui::test {
namespace {

// ShowModes has to run before Position or any use of m_pRadio, since it fills both pointers. The
// group works in positions 0 to 2, while the form and its rules work in the items' values 10, 20
// and 30, and the tests check both sides of that mapping.
class FormRadioGroup : public FormTest {
protected:
    // A shown form with a radio group "mode" of three items (values 10, 20, 30), an edit "detail"
    // in the extension pane of the second, enabled only while that item is chosen, and a count
    // of the changes the group reports to the form.
    CTestFormDialog* ShowModes(int32_t& mode, CStringW& detail) {
        // The storages keep the addresses of mode and detail, so the caller's variables must live
        // as long as the form does.
        auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
            CNerFormRadioGroup* radio =
                f.AddRadioGroup(CNerUIVariant(u"mode"), new CNerFormVariableStorage(&mode), u"Mode", false,
                                u"", Items({{10, u"Plain"}, {20, u"Detailed"}, {30, u"Quiet"}}));
            // Attached while the form is still being built, so a change raised later, before Show
            // returns, is counted too.
            radio->GetElement()->AddEventHandler(
                NerUIEvent::Change,
                new CNerSimpleEventHandlerT<FormRadioGroup>(this, &FormRadioGroup::OnChange));
            // The detail field lives in the second item's extension pane.
            m_pDetail = new CNerFormEditBox(CStringA());
            m_pDetail->SetCaption(u"Detail");
            m_pDetail->GetElement();
            // The edit is placed by hand in the pane of position 1. AddField below then only has
            // to make it known to the form under the name "detail".
            radio->GetExtensionPane(1)->GetTableBuilder().Add(m_pDetail->GetElement()).FillWidth().Done();
            f.AddField(CNerUIVariant(u"detail"), new CNerFormVariableStorage(&detail), m_pDetail,
                       m_pDetail->GetValueInterface(), nullptr);
            // The rule compares with the item's value 20, not with its position 1.
            f.EnableWhenEquals(CNerUIVariant(u"detail"), CNerUIVariant(u"mode"), CNerUIVariant(20));
        }));
        m_pRadio = d->Field<CNerFormRadioGroup>(CNerUIVariant(u"mode"));
        return d;
    }
    // Counts and returns false. The tests of the detail field need the same change to reach the
    // form's rule as well.
    bool OnChange() {
        ++m_nChanges;
        return false;
    }
    // The position as the group itself gives it. The dialog's GetFieldValue gives the item's value
    // instead: position 0 is 10 there.
    CNerUIVariant Position() {
        CNerUIVariant v;
        m_pRadio->GetValue(v);
        return v;
    }

    CNerFormRadioGroup* m_pRadio = nullptr;
    CNerRefPtr<CNerFormEditBox> m_pDetail;
    int m_nChanges = 0;
};

// Builds a group without a form. The returned pointer is only a shorthand: hold carries the
// reference, so it must outlive each use of the pointer.
CNerFormRadioGroup* MakeGroup(int n, bool perRow, CNerRefPtr<CNerFormRadioGroup>& hold) {
    CNerArray<CNerFormItem> items;
    for (int i = 0; i < n; ++i) {
        CStringW text;
        text.Format(u"Item %d", i);
        // Only the second item has a tool tip, which lets one group show both the set and the
        // empty case.
        items.Add(CNerFormItem(CNerUIVariant(i), text, i == 1 ? CStringW(u"The second") : CStringW()));
    }
    hold = NerFormCreateRadioGroup(CStringA(), items, perRow);
    return hold;
}

TEST(FormRadioGroupValue, SetValueChoosesByPosition) {
    // Each case sets before, then value, and compares the position read back. Where the choice
    // should move, before differs from expected, so a SetValue that did nothing would fail. Where
    // it should stay, before is 1 or 2, so falling back to the first item would fail too.
    struct Case {
        const char* name;
        CNerUIVariant before;
        CNerUIVariant value;
        CNerUIVariant expected;
    };
    const Case cases[] = {
        {"a text number chooses that position", CNerUIVariant(0), CNerUIVariant(u"2"), CNerUIVariant(2)},
        {"a text that is no number chooses the first", CNerUIVariant(2), CNerUIVariant(u"x"),
         CNerUIVariant(0)},
        {"the undefined value chooses the first", CNerUIVariant(1), CNerUIVariant(), CNerUIVariant(0)},
        {"a truth value is 0 or 1", CNerUIVariant(0), CNerUIVariant(true), CNerUIVariant(1)},
        {"the number of items keeps the choice", CNerUIVariant(1), CNerUIVariant(3), CNerUIVariant(1)},
        {"a negative position keeps the choice", CNerUIVariant(2), CNerUIVariant(-1), CNerUIVariant(2)},
    };
    for (const Case& c : cases) {
        // A new group for every case, so no choice carries over from the one before.
        CNerRefPtr<CNerFormRadioGroup> hold;
        CNerFormRadioGroup* g = MakeGroup(3, true, hold);
        g->GetElement();
        g->SetValue(c.before);
        g->SetValue(c.value);
        CNerUIVariant v;
        g->GetValue(v);
        EXPECT_EQ(c.expected, v) << c.name;
        // Reading the position back is not enough: the buttons must agree with it, with no second
        // one left checked after the move.
        int checked = 0;
        for (int i = 0; i < 3; ++i)
            checked += g->GetButton(i)->IsChecked() ? 1 : 0;
        EXPECT_EQ(1, checked) << c.name << ": exactly one button is checked";
    }
}

TEST(FormRadioGroupValue, NothingIsChosenBeforeTheFirstValue) {
    CNerRefPtr<CNerFormRadioGroup> hold;
    CNerFormRadioGroup* g = MakeGroup(3, true, hold);
    // Starts at 5 so that GetValue has to overwrite it. Were the variable left untouched, the
    // check for undefined would fail.
    CNerUIVariant v(5);
    g->GetValue(v);
    EXPECT_TRUE(v.IsUndefined());
}

TEST_F(FormRadioGroup, ItemsStackOrLineUpAndKeepTheirToolTips) {
    for (bool perRow : {true, false}) {
        CNerRefPtr<CNerFormRadioGroup> hold;
        CNerFormRadioGroup* g = MakeGroup(3, perRow, hold);
        // Gives the pane a size by hand, as no form is shown to lay it out. The rectangles
        // compared below come from this.
        g->GetItemsPane()->SetRect(CNerUIRect(0, 0, 600, 200), true);
        std::vector<CNerUIRect> items;
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(g->GetButton(i)->HasClass("NERFORM_RADIOGROUP_ITEM_BUTTON"));
            EXPECT_TRUE(g->GetExtensionPane(i)->HasClass("NERFORM_RADIOGROUP_ITEM_EXTENSION"));
            EXPECT_EQ(0, g->GetExtensionPane(i)->GetCount()) << "an extension pane starts empty";
            // The button and the extension pane of one item share a parent, and that item element
            // sits directly in the items pane. It is the item's rectangle that tells rows from
            // columns.
            CNerUIElementBase* item = NerUIElementBaseOf(g->GetButton(i)->GetParentElement());
            ASSERT_NE(nullptr, item);
            EXPECT_TRUE(item->HasClass("NERFORM_RADIOGROUP_ITEM"));
            EXPECT_EQ(item, NerUIElementBaseOf(g->GetExtensionPane(i)->GetParentElement()));
            EXPECT_EQ(static_cast<INerUIElement*>(g->GetItemsPane()), item->GetParentElement());
            items.push_back(item->GetRect());
        }
        for (int i = 1; i < 3; ++i) {
            if (perRow) {
                // Greater or equal, since neighbours may touch. The equal left edges, or the equal
                // tops in the other case, show that the items are really aligned.
                EXPECT_GE(items[i].top, items[i - 1].bottom) << "one item per row";
                EXPECT_EQ(items[i].left, items[i - 1].left);
            } else {
                EXPECT_GE(items[i].left, items[i - 1].right) << "items side by side in one row";
                EXPECT_EQ(items[i].top, items[i - 1].top);
            }
        }
        EXPECT_TRUE(g->GetButton(0)->GetTooltipText().IsEmpty()) << "an empty tool tip gives none";
        EXPECT_EQ(u"The second", g->GetButton(1)->GetTooltipText().GetText());
    }
}

TEST_F(FormRadioGroup, ClicksChooseAndReportOnlyAChange) {
    // The value 30 belongs to the third item, so the group must start at position 2.
    int32_t mode = 30;
    CStringW detail;
    auto* d = ShowModes(mode, detail);
    EXPECT_EQ(CNerUIVariant(2), Position()) << "loaded from the variable through the item value map";
    EXPECT_EQ(0, m_nChanges) << "loading reports nothing";

    ClickOn(m_pRadio->GetButton(2));
    EXPECT_EQ(0, m_nChanges) << "clicking the chosen item";
    ClickOn(m_pRadio->GetButton(0));
    EXPECT_EQ(CNerUIVariant(0), Position());
    EXPECT_EQ(1, m_nChanges) << "clicking another item reports exactly one change";
    EXPECT_EQ(CNerUIVariant(10), d->GetFieldValue(CNerUIVariant(u"mode")))
        << "the item's value, not its position";
    ClickOn(m_pRadio->GetButton(0));
    EXPECT_EQ(1, m_nChanges);
    EXPECT_TRUE(m_pRadio->GetButton(0)->IsChecked());
    EXPECT_FALSE(m_pRadio->GetButton(2)->IsChecked());
}

TEST_F(FormRadioGroup, TheExtensionPaneFollowsItsItem) {
    // The rule asks for 20. The items hold 10, 20 and 30, so going through positions 0, 1 and 2
    // turns the detail field off, on and off again.
    int32_t mode = 10;
    CStringW detail;
    ShowModes(mode, detail);
    CNerUIElementBase* detailElement = m_pDetail->GetElement();
    EXPECT_FALSE(detailElement->IsEnabled()) << "the first item is chosen";
    ClickOn(m_pRadio->GetButton(1));
    EXPECT_TRUE(detailElement->IsEnabled()) << "its item is chosen";
    ClickOn(m_pRadio->GetButton(2));
    EXPECT_FALSE(detailElement->IsEnabled());
}

TEST_F(FormRadioGroup, ArrowKeysMoveTheChoice) {
    int32_t mode = 10;
    CStringW detail;
    ShowModes(mode, detail);
    // The key press goes to the window that has the focus, so the first button must have it, and
    // the messages must be worked off, before a key is sent.
    SetFocus(WindowOf(m_pRadio->GetButton(0)));
    Pump();
    m_backend.KeyPress(VK_DOWN);
    Pump();
    EXPECT_EQ(CNerUIVariant(1), Position());
    EXPECT_TRUE(m_pDetail->GetElement()->IsEnabled()) << "the form heard of the change";
    m_backend.KeyPress(VK_UP);
    Pump();
    EXPECT_EQ(CNerUIVariant(0), Position());
    EXPECT_FALSE(m_pDetail->GetElement()->IsEnabled());
}

// ---- the numeric edit ----

TEST(FormNumEdit, TheEditIsAsWideAsTheMaximumsDigits) {
    struct Case {
        int32_t maximum;
        int digits;
    };
    // A sign takes no room: -5 gives 1, as does 0. The largest 32-bit value gives 10.
    const Case cases[] = {{100, 3}, {99, 2}, {9, 1}, {1, 1}, {0, 1}, {-5, 1}, {2147483647, 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.digits, CNerFormNumEditWithSpin::DigitsOf(c.maximum)) << c.maximum;
        // The minimum -10 lies below every maximum in the table. It is longer than most of them
        // and still has no say in the width.
        CNerRefPtr<CNerFormNumEditWithSpin> f(NerFormCreateNumEditWithSpin(CStringA(), -10, c.maximum));
        EXPECT_EQ(c.digits, f->GetEdit()->GetProperty(NerUIProp::MinWidthChars).GetInt()) << c.maximum;
    }
}

TEST(FormNumEdit, TheSpinStaysInSixteenBitsAndTheEditStartsAtTheMinimum) {
    // The limits asked for, the limits the spin ends up with, and the edit's first text. From
    // -100000 to 100000 the spin is cut to -32768 and 32767, while the edit starts at the full
    // "-100000": only the spin is narrowed, not the field's range.
    struct Case {
        int32_t minimum, maximum, lower, upper;
        const char16_t* start;
    };
    const Case cases[] = {
        {-100000, 100000, -32768, 32767, u"-100000"},
        {1, 100, 1, 100, u"1"},
        {0, 70000, 0, 32767, u"0"},
    };
    for (const Case& c : cases) {
        CNerRefPtr<CNerFormNumEditWithSpin> f(NerFormCreateNumEditWithSpin(CStringA(), c.minimum, c.maximum));
        EXPECT_EQ(c.lower, f->GetSpin()->GetLower());
        EXPECT_EQ(c.upper, f->GetSpin()->GetUpper());
        // The buddy is the edit that the spin steps, so the two must be tied together from the
        // start.
        EXPECT_EQ(f->GetEdit(), f->GetSpin()->GetBuddy());
        EXPECT_EQ(CStringW(c.start), f->GetEdit()->GetEditText());
        EXPECT_TRUE(f->GetEdit()->GetProperty(NerUIProp::Number).GetBool());
        EXPECT_TRUE(f->GetEdit()->GetProperty(NerUIProp::NoPreferredWidth).GetBool());
        EXPECT_TRUE(f->GetEdit()->HasClass("NERFORM_NUMEDITWITHSPIN_EDIT"));
        EXPECT_TRUE(f->GetSpin()->HasClass("NERFORM_NUMEDITWITHSPIN_SPIN"));
    }
}

// A number field "n" and a second edit "other", which is there so that the focus has somewhere to
// go. Changes are counted on the element of "n", where the field reports them to the form.
class FormNumEditShown : public FormTest {
protected:
    CNerFormNumEditWithSpin* ShowNumber(int32_t& value, int32_t minimum, int32_t maximum) {
        auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
            f.AddNumEditWithSpin(CNerUIVariant(u"n"), new CNerFormVariableStorage(&value), u"Count", u"",
                                 minimum, maximum);
            // Stored in a member because the form keeps its address after this function has
            // returned.
            f.AddEditBox(CNerUIVariant(u"other"), &m_other, u"Other", u"");
            f.GetField(CNerUIVariant(u"n"))
                ->GetElement()
                ->AddEventHandler(NerUIEvent::Change, new CNerSimpleEventHandlerT<FormNumEditShown>(
                                                          this, &FormNumEditShown::OnChange));
        }));
        // Leave looks up the second edit through this pointer, so ShowNumber must have run first.
        // With several forms in one test it refers to the latest.
        m_pDialog = d;
        return d->Field<CNerFormNumEditWithSpin>(CNerUIVariant(u"n"));
    }
    bool OnChange() {
        ++m_nChanges;
        return false;
    }
    // The user's typing, as the control reports it.
    void Type(CNerFormNumEditWithSpin* f, const char16_t* text) {
        SetFocus(WindowOf(f->GetEdit()));
        Pump();
        // Replaces the whole text in one go: "250" arrives as a whole, not as "2", "25" and "250".
        // The focus is set first, as it would be for a user who types.
        SetWindowTextW(WindowOf(f->GetEdit()), text);
        Pump();
    }
    // Moving the focus to the other edit is what makes the number field report a change that was
    // pending.
    void Leave() {
        auto* other = m_pDialog->Field<CNerFormEditBox>(CNerUIVariant(u"other"));
        SetFocus(WindowOf(other->GetEdit()));
        Pump();
    }
    // Read from the window, not from the field, so the tests see the text the user would see.
    CStringW Shown(CNerFormNumEditWithSpin* f) {
        return CStringW(WindowText(WindowOf(f->GetEdit())).c_str());
    }

    CStringW m_other;
    CTestFormDialog* m_pDialog = nullptr;
    int m_nChanges = 0;
};

TEST_F(FormNumEditShown, TypedValuesAreForcedIntoTheRangeAtOnce) {
    // Here shown is compared right after the typing, with the focus still in the edit, and stored
    // after leaving and applying. For 1 to 100, "250" turns into "100" at once and 100 is stored.
    // The empty text is the one case where the two can differ: it may stay empty on screen and
    // store 0.
    struct Case {
        int32_t minimum, maximum;
        const char16_t* typed;
        const char16_t* shown;
        int32_t stored;
    };
    const Case cases[] = {
        {1, 100, u"250", u"100", 100},
        {1, 100, u"0", u"1", 1},
        {10, 100, u"5", u"10", 10}, // the first digit of a longer number
        {1, 100, u"", u"1", 1},     // an empty edit reads 0, below the range
        {-20, -5, u"", u"-5", -5},  // and above it
        {0, 100, u"", u"", 0},      // inside the range it stays empty and stores 0
        {0, 100, u"42", u"42", 42},
        {-100000, 100000, u"-99999", u"-99999", -99999},
        {0, 100, u"99999999999", u"100", 100}, // beyond 32 bits reads as the limit
    };
    for (const Case& c : cases) {
        // Starts at the minimum, so the loaded value is within the range before anything is typed.
        int32_t value = c.minimum;
        CNerFormNumEditWithSpin* f = ShowNumber(value, c.minimum, c.maximum);
        Type(f, c.typed);
        std::string name(NerWideToUtf8(CStringW(c.typed)).GetString());
        EXPECT_EQ(CStringW(c.shown), Shown(f)) << "typed \"" << name << "\"";
        Leave();
        bool changed = false;
        CStringW error;
        // The variable is written when the values are applied, so it is compared only after this
        // call.
        EXPECT_TRUE(m_pDialog->ApplyValues(changed, error));
        EXPECT_EQ(c.stored, value) << "typed \"" << name << "\"";
    }
}

TEST_F(FormNumEditShown, LeavingAfterAChangeReportsOnceAndWithoutNothing) {
    int32_t value = 5;
    CNerFormNumEditWithSpin* f = ShowNumber(value, 0, 50);
    EXPECT_EQ(CStringW(u"5"), Shown(f)) << "the stored value replaced the minimum";
    // The focus goes in and out without any typing: leaving alone is no reason to report.
    SetFocus(WindowOf(f->GetEdit()));
    Pump();
    Leave();
    EXPECT_EQ(0, m_nChanges) << "leaving without a change";
    Type(f, u"7");
    Type(f, u"8");
    EXPECT_EQ(0, m_nChanges) << "typing alone reaches nobody";
    // Two texts were typed since the last report, "7" and "8", and leaving once reports them as
    // one change.
    Leave();
    EXPECT_EQ(1, m_nChanges);
    SetFocus(WindowOf(f->GetEdit()));
    Pump();
    // The change is used up by the first report, so a second visit without typing adds nothing.
    Leave();
    EXPECT_EQ(1, m_nChanges);
}

TEST_F(FormNumEditShown, TheSpinStepsTheEdit) {
    // Two below the maximum, so three clicks upward go 48, 49, 50 and then meet the limit.
    int32_t value = 48;
    CNerFormNumEditWithSpin* f = ShowNumber(value, 0, 50);
    HWND spin = WindowOf(f->GetSpin());
    ASSERT_NE(nullptr, spin);
    // The rectangle is in screen coordinates and read once for all the clicks. A point just below
    // the top edge hits the upper arrow, one just above the bottom edge the lower arrow.
    RECT r{};
    GetWindowRect(spin, &r);
    auto up = [&] {
        m_backend.Click((r.left + r.right) / 2, r.top + 2);
        Pump();
    };
    up();
    EXPECT_EQ(CStringW(u"49"), Shown(f));
    up();
    up();
    EXPECT_EQ(CStringW(u"50"), Shown(f)) << "the spin stops at the maximum";
    m_backend.Click((r.left + r.right) / 2, r.bottom - 3);
    Pump();
    EXPECT_EQ(CStringW(u"49"), Shown(f));
    // Several steps and a single report: like typing, the spin only changes the edit, and the
    // field speaks up when the focus leaves.
    Leave();
    EXPECT_EQ(1, m_nChanges) << "the spin's steps are changes of the edit";
    bool changed = false;
    CStringW error;
    // The variable still has to be written by the form: the last text, "49", replaces the 48 it
    // started with.
    EXPECT_TRUE(m_pDialog->ApplyValues(changed, error));
    EXPECT_EQ(49, value);
}

} // namespace
} // namespace NER::gui::test
