// The forms' builder and style rules, headless: groups made and nested as the dialog describes
// them, the style classes of ids, items of selects and list selectors, the registration of each
// Add, and the rules BuildForm writes (the default rules, then the dialog's own), seen through
// the layout and the properties of a shown form dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows-gui/gui/NerFormStyle.h"
#include "windows-gui/tests/gui/form_test_support.h"

namespace NER::gui::test {
namespace {

// An element without a base gives false, the same answer as a missing class. A check that expects
// false therefore does not prove that the element exists.
bool HasClass(INerUIElement* p, const char* pszClass) {
    CNerUIElementBase* pBase = NerUIElementBaseOf(p);
    return pBase != nullptr && pBase->HasClass(pszClass);
}

// GetNext returns the entry at pos and moves pos on, so the loop needs no step of its own. The
// order of the list is kept, which the exact comparisons of class lists below depend on.
std::vector<std::string> ClassesOf(CNerUIElementBase* p) {
    std::vector<std::string> out;
    const CNerList<CStringA>& classes = p->GetClasses();
    for (POSITION pos = classes.GetHeadPosition(); pos != nullptr;)
        out.push_back(classes.GetNext(pos).GetString());
    return out;
}

// A leaf of a fixed size, to see where the rules put a cell.
class CBox : public CNerUIElementBase {
public:
    CBox(int cx, int cy) : m_cx(cx), m_cy(cy) {}

protected:
    // The size is the one given to the constructor whatever the content, so a cell that holds the
    // box has a known extent.
    CNerUISize CalcContentMinSize() override { return CNerUISize(m_cx, m_cy); }
    int m_cx;
    int m_cy;
};

class FormBuilder : public FormTest {};

TEST(FormBuilderIds, StyleClassesOfIds) {
    struct Case {
        const char* name;
        CNerUIVariant id;
        const char* cls;
    };
    // Integers get a prefix and keep their sign, while a text id becomes the class as it stands. A
    // rule written for the class "hour" therefore matches the field with the id u"hour". An empty
    // string means that the id gives no class.
    const Case cases[] = {
        {"an integer id", CNerUIVariant(1), "NERFORM_CLASS_1"},
        {"a negative integer id", CNerUIVariant(-12), "NERFORM_CLASS_-12"},
        {"a text id", CNerUIVariant(u"proxy-passwd"), "proxy-passwd"},
        {"a text id outside ASCII, as UTF-8", CNerUIVariant(u"gr\u00FC\u00DF"), "gr\xC3\xBC\xC3\x9F"},
        {"a generated-looking text id", CNerUIVariant(u"NERFORM_UNIQUE_7"), ""},
        {"a truth value", CNerUIVariant(true), ""},
        {"the undefined id", CNerUIVariant(), ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.cls, CNerFormBuilder::ClassForId(c.id).GetString()) << c.name;
}

TEST(FormBuilderIds, GeneratedIdsCountUpAndGetNoClass) {
    CNerUIVariant a = CNerFormBuilder::NewUniqueId();
    CNerUIVariant b = CNerFormBuilder::NewUniqueId();
    ASSERT_EQ(CNerUIVariant::enString, a.GetType());
    // The prefix is 15 characters long, so Left(15) is the fixed part and Mid(15) the counter.
    ASSERT_EQ(u"NERFORM_UNIQUE_", a.m_sValue.Left(15));
    CNerUIVariant number(a.m_sValue.Mid(15));
    CStringW expected;
    // The test assumes no starting number, as other forms in the same process may have drawn ids
    // before. If the first id ends in 7, the second must end in 8.
    expected.Format(u"NERFORM_UNIQUE_%d", number.GetInt() + 1);
    EXPECT_EQ(expected, b.m_sValue);
    EXPECT_TRUE(CNerFormBuilder::ClassForId(a).IsEmpty());
}

TEST_F(FormBuilder, AFieldBeforeAnyGroupOpensAVerticalRootThatLaterGroupsNestIn) {
    CStringW name;
    bool on = false;
    // The form is filled but not shown. Groups, parents and class lists can be read without a
    // window, so the structural tests do without Show.
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) {
        f.AddEditBox(CNerUIVariant(u"name"), &name, u"Name", u"");
        // No group was begun, so the depth of 1 comes from the edit box, which opened the root
        // itself.
        EXPECT_EQ(1u, f.GetGroupDepth());
        f.BeginHGroup(CNerUIVariant(u"row"));
        f.AddCheckBox(CNerUIVariant(u"on"), &on, u"On", u"");
        f.EndGroup();
    }));
    CNerFormGroup* root = d->GetRootGroup();
    ASSERT_NE(nullptr, root);
    EXPECT_TRUE(root->IsVertical());
    EXPECT_FALSE(root->IsScrollable());
    EXPECT_EQ(std::vector<std::string>{"NERFORM_VGROUP"},
              std::vector<std::string>{root->GetClassList()[0].GetString()})
        << "the root has no id class";
    EXPECT_EQ(1u, root->GetClassList().GetCount());
    // A group is registered under its id like a field, so GetField finds it and its parent can be
    // checked.
    CNerFormField* row = d->GetField(CNerUIVariant(u"row"));
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(root->GetElement(), row->GetElement()->GetParentElement()) << "the group nests in the root";
    EXPECT_EQ(row->GetElement(), d->GetField(CNerUIVariant(u"on"))->GetElement()->GetParentElement());
    EXPECT_EQ(root->GetElement(), d->GetField(CNerUIVariant(u"name"))->GetElement()->GetParentElement());
    // EndGroup has closed the row and made the root current again, so a further field would land
    // beside the row and not in it.
    EXPECT_EQ(root, d->GetCurrentGroup());
}

TEST_F(FormBuilder, TheFirstGroupIsNeverClosed) {
    struct Case {
        const char* name;
        int begins;
        int ends;
    };
    // With 2 begins and 5 ends the depth goes from 2 to 1 at the first EndGroup, and the other
    // four leave it there. With 0 begins the edit box opens the root, and the one EndGroup finds
    // nothing it may close.
    const Case cases[] = {
        {"EndGroup on a root made by a field", 0, 1},
        {"more EndGroup calls than BeginGroup calls", 2, 5},
        {"EndGroup on a root opened by BeginGroup", 1, 3},
    };
    for (const Case& c : cases) {
        CStringW text;
        CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) {
            for (int i = 0; i < c.begins; ++i)
                f.BeginVGroup();
            f.AddEditBox(&text, u"", u"");
            for (int i = 0; i < c.ends; ++i)
                f.EndGroup();
            // This field is added after the surplus EndGroup calls. Had one of them closed the
            // root, the field would have no open group to go into, and its parent would differ
            // from the root's element.
            f.AddEditBox(CNerUIVariant(u"after"), &text, u"", u"");
        }));
        EXPECT_EQ(1u, d->GetGroupDepth()) << c.name;
        EXPECT_EQ(d->GetRootGroup(), d->GetCurrentGroup()) << c.name;
        EXPECT_EQ(d->GetRootGroup()->GetElement(),
                  d->GetField(CNerUIVariant(u"after"))->GetElement()->GetParentElement())
            << c.name << ": a later field lands in the root";
    }
}

TEST_F(FormBuilder, FieldElementsCarryTheirKindAndIdClasses) {
    CStringW text;
    int32_t n = 0;
    CNerRefPtr<CEditStorage> number(new CEditStorage(CNerUIVariant(5)));
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) {
        f.AddEditBox(CNerUIVariant(1), &text, u"One", u"");
        f.AddEditBox(CNerUIVariant(u"the_form"), &text, u"Form", u"");
        f.AddEditBox(CNerUIVariant(u"NERFORM_UNIQUE_7"), &text, u"Seven", u"");
        f.AddSelect(CNerUIVariant(2), &n, u"Kind", u"", Items({{0, u"a"}}));
        f.AddNumEditWithSpin(CNerUIVariant(3), number, u"Count", u"", 0, 10);
    }));
    // The layout's classes first, then the field's class list: the kind's, then the id's.
    EXPECT_EQ((std::vector<std::string>{"__TABLE__", "NERFORM_FIELD", "NERFORM_EDITBOX", "NERFORM_CLASS_1"}),
              ClassesOf(d->GetField(CNerUIVariant(1))->GetElement()));
    // The text id is the last class unchanged, where the integer id above became NERFORM_CLASS_1.
    // The comparison is exact, so an extra class or another order fails too.
    EXPECT_EQ((std::vector<std::string>{"__TABLE__", "NERFORM_FIELD", "NERFORM_EDITBOX", "the_form"}),
              ClassesOf(d->GetField(CNerUIVariant(u"the_form"))->GetElement()));
    EXPECT_EQ((std::vector<std::string>{"__TABLE__", "NERFORM_FIELD", "NERFORM_EDITBOX"}),
              ClassesOf(d->GetField(CNerUIVariant(u"NERFORM_UNIQUE_7"))->GetElement()))
        << "an id that looks generated gets no class";
    // From here the checks ask just for membership; the order of the classes is settled by the
    // three comparisons above.
    EXPECT_TRUE(HasClass(d->GetField(CNerUIVariant(2))->GetElement(), "NERFORM_SELECT"));
    EXPECT_TRUE(HasClass(d->GetField(CNerUIVariant(2))->GetElement(), "NERFORM_CLASS_2"));
    EXPECT_TRUE(HasClass(d->GetField(CNerUIVariant(3))->GetElement(), "NERFORM_NUMEDITWITHSPIN"));
}

TEST_F(FormBuilder, SetItemsAppendsToASelectAndReplacesAListSelector) {
    int32_t kind = 0;
    CStringW choice;
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) {
        // The positions 0 and 1 stand for the stored values 10 and 20. Values that differ from
        // their positions make a mix-up of the two visible further down.
        f.AddSelect(CNerUIVariant(u"kind"), &kind, u"Kind", u"", Items({{10, u"ten"}, {20, u"twenty"}}));
        f.AddListSelector(CNerUIVariant(u"pick"), &choice, u"Pick", u"",
                          Items({{u"a", u"Alpha"}, {u"b", u"Beta"}}));
        // The same call acts by the kind of the field. The select grows from 2 to 3 entries, while
        // the list selector goes from 2 to 3 because the old ones are dropped; appending would
        // give it 5.
        EXPECT_TRUE(f.SetItems(CNerUIVariant(u"kind"), Items({{30, u"thirty"}})));
        EXPECT_TRUE(f.SetItems(CNerUIVariant(u"pick"), Items({{u"x", u"X"}, {u"y", u"Y"}, {u"z", u"Z"}})));
        EXPECT_FALSE(f.SetItems(CNerUIVariant(u"none"), Items({{1, u"one"}}))) << "no such field";
        CStringW text;
        f.AddEditBox(CNerUIVariant(u"edit"), &text, u"", u"");
        EXPECT_FALSE(f.SetItems(CNerUIVariant(u"edit"), Items({{1, u"one"}}))) << "not a select";
    }));
    auto* select = d->Field<CNerFormSelect>(CNerUIVariant(u"kind"));
    ASSERT_NE(nullptr, select);
    CNerUIComboBox* combo = select->GetComboBox();
    // This is an assertion that stops the test, since entries 0 and 2 are read next.
    ASSERT_EQ(3, combo->GetItemCount());
    EXPECT_EQ(u"ten", combo->GetItem(0));
    EXPECT_EQ(u"thirty", combo->GetItem(2));
    auto* list = d->Field<CNerFormListSelector>(CNerUIVariant(u"pick"));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(3, list->GetList()->GetCount());

    // Each entry of the select stores its own item's value, the appended ones too.
    struct Pick {
        int position;
        int value;
    };
    // The field itself takes a position and the dialog gives back the value of the item there:
    // position 1 is read as 20. Position 2 is the appended item, so the map from positions to
    // values has to grow together with the list.
    for (Pick p : {Pick{0, 10}, Pick{1, 20}, Pick{2, 30}}) {
        select->SetValue(CNerUIVariant(p.position));
        EXPECT_EQ(CNerUIVariant(p.value), d->GetFieldValue(CNerUIVariant(u"kind")))
            << "position " << p.position;
    }
    // The other direction: the value 30 is looked up and selects position 2 in the combo box.
    d->SetFieldValue(CNerUIVariant(u"kind"), CNerUIVariant(30));
    EXPECT_EQ(2, combo->GetCurSel());
    // The list selector works alike with text values. Position 2 gives u"z" and the value u"y"
    // gives position 1, both from the replaced items, so nothing of Alpha and Beta may remain in
    // its map.
    list->SetValue(CNerUIVariant(2));
    EXPECT_EQ(CNerUIVariant(u"z"), d->GetFieldValue(CNerUIVariant(u"pick")));
    d->SetFieldValue(CNerUIVariant(u"pick"), CNerUIVariant(u"y"));
    CNerUIVariant shown;
    // GetValue on the field gives the position, unlike GetFieldValue on the dialog, which gives
    // the item's value. Code that mixes the two reads 1 where it expects u"y".
    list->GetValue(shown);
    EXPECT_EQ(CNerUIVariant(1), shown);
}

TEST_F(FormBuilder, EachAddRegistersAsItsRowSays) {
    struct Seen {
        std::vector<std::string> added;
    };
    // Records the ids reported by OnFieldAdded in the order of the calls, as UTF-8 text, so an
    // integer id and a text id can be compared in one list.
    class CCounting : public CTestFormDialog {
    public:
        explicit CCounting(Seen& seen) : m_seen(seen) {}
        void OnFieldAdded(const CNerUIVariant& id) override {
            m_seen.added.push_back(std::string(NerWideToUtf8(id.ToString()).GetString()));
        }
        // A reference, so the list must outlive the dialog. It is declared before the dialog's
        // pointer below and is therefore destroyed after it.
        Seen& m_seen;
    };
    Seen seen;
    CStringW text;
    CNerRefPtr<CCounting> d(new CCounting(seen));
    CNerRefPtr<CNerUIElementBase> spacer(new CBox(10, 10));
    // The Adds are made on the finished object and not in a callback given to the constructor: a
    // virtual call made while the base is constructed does not reach the override in CCounting.
    // Calling them here also keeps the returned field pointers at hand for the checks.
    CNerFormButton* ok = d->AddButton(1, u"OK", u"Keeps the settings");
    d->AddEditBox(CNerUIVariant(u"text"), &text, u"Text", u"");
    d->AddElement(CNerUIVariant(u"spacer"), spacer);
    CNerFormStatic* note = d->AddStatic(u"A note");
    CNerFormLink* link = d->AddLink(u"Help", u"Opens the help", u"https://example.org/help");

    // Five Adds, five reports: the button, the edit box, the plain element, the static text and
    // the link. The test stops here on another count, as the entries are read by index below.
    ASSERT_EQ(5u, seen.added.size());
    EXPECT_EQ("1", seen.added[0]);
    EXPECT_EQ("text", seen.added[1]);
    EXPECT_EQ("spacer", seen.added[2]);
    // AddStatic takes no id, so the form draws one, and what is reported is that generated id. Its
    // number depends on the ids drawn before, so just the prefix is compared.
    EXPECT_EQ(u"NERFORM_UNIQUE_", CNerUIVariant(CStringW(seen.added[3].c_str())).m_sValue.Left(15));

    EXPECT_EQ(1, ok->GetButton()->GetID()) << "the button carries its command id";
    // The button control has a class made from its command id, while the element of the field
    // around it has the form's own class for the same id. Rules can address either one.
    EXPECT_TRUE(ok->GetButton()->HasClass("__ID__1"));
    EXPECT_TRUE(HasClass(ok->GetElement(), "NERFORM_CLASS_1"));
    EXPECT_EQ(u"Keeps the settings", ok->GetElement()->GetTooltipText().GetText());
    EXPECT_EQ(ok, d->GetField(CNerUIVariant(1)));
    // The button has an entry, which is dereferenced here, but no storage behind it: it is found
    // by its id and holds no value to load or save.
    EXPECT_EQ(nullptr, d->FindEntry(CNerUIVariant(1))->storage.p);

    // An element made outside the form still gets the class of its id, so the form's rules can
    // address it.
    EXPECT_TRUE(spacer->HasClass("spacer"));
    // The spacer was reported by OnFieldAdded and yet has no entry. A reported id is therefore no
    // proof of a value, and the two-argument GetFieldValue says so by returning false.
    EXPECT_EQ(nullptr, d->FindEntry(CNerUIVariant(u"spacer"))) << "the view model does not learn the id";
    CNerUIVariant v;
    EXPECT_FALSE(d->GetFieldValue(CNerUIVariant(u"spacer"), v));
    EXPECT_EQ(d->GetRootGroup()->GetElement(), spacer->GetParentElement()) << "placed like a field";

    EXPECT_FALSE(note->GetPicture()->IsVisible()) << "a static text without image hides its picture";
    EXPECT_EQ(u"A note", note->GetTextElement()->GetText());
    EXPECT_EQ(u"https://example.org/help", link->GetUrl());
    EXPECT_FALSE(link->GetPicture()->IsVisible());
    EXPECT_TRUE(HasClass(link->GetElement(), "NERFORM_LINK"));
}

TEST_F(FormBuilder, AReadOnlyStorageMarksTheFieldAtPlacement) {
    CNerRefPtr<CEditStorage> locked(new CEditStorage(CNerUIVariant(u"fixed")));
    // The flag is set before the form is filled, because the class is given when the field is
    // placed. The second storage keeps its default and serves as the counterpart.
    locked->m_bReadOnly = true;
    CNerRefPtr<CEditStorage> open(new CEditStorage(CNerUIVariant(u"free")));
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) {
        f.AddEditBox(CNerUIVariant(u"locked"), locked, u"Locked", u"");
        f.AddEditBox(CNerUIVariant(u"open"), open, u"Open", u"");
    }));
    EXPECT_TRUE(HasClass(d->GetField(CNerUIVariant(u"locked"))->GetElement(), "NERFORM_FIELD_READONLY"));
    EXPECT_FALSE(HasClass(d->GetField(CNerUIVariant(u"open"))->GetElement(), "NERFORM_FIELD_READONLY"));
}

TEST_F(FormBuilder, GroupsTitledAndScrollable) {
    CStringW text;
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) {
        f.BeginTitledVGroup(CNerUIVariant(u"box"), u"Connection");
        f.AddEditBox(&text, u"Host", u"");
        f.EndGroup();
        // The last argument makes the group scroll. It has no title, so the frame's class must be
        // missing below.
        f.BeginGroup(CNerUIVariant(u"scroll"), false, CNerUITextID(), true, true);
        f.AddEditBox(CNerUIVariant(u"inner"), &text, u"Inner", u"");
        f.EndGroup();
    }));
    auto* box = d->Field<CNerFormGroup>(CNerUIVariant(u"box"));
    ASSERT_NE(nullptr, box);
    EXPECT_TRUE(HasClass(box->GetElement(), "NERFORM_GROUP_BOX"));
    EXPECT_TRUE(HasClass(box->GetElement(), "NERFORM_VGROUP"));
    EXPECT_TRUE(HasClass(box->GetElement(), "box"));
    ASSERT_NE(nullptr, box->GetPane());
    EXPECT_TRUE(box->GetPane()->HasGroupTitle());
    EXPECT_EQ(u"Connection", box->GetPane()->GetGroupTitle());

    auto* scroll = d->Field<CNerFormGroup>(CNerUIVariant(u"scroll"));
    ASSERT_NE(nullptr, scroll);
    ASSERT_NE(nullptr, scroll->GetScrollPane()) << "a scrollable group is a scrolling window pane";
    // For a scrolling group the element of the field is the window pane itself, whereas the
    // children have the inner pane as their parent. Code that walks from a child to its group
    // passes one more level than in a plain group. The cast brings both sides of the comparison to
    // one pointer type.
    EXPECT_EQ(static_cast<CNerUIElementBase*>(scroll->GetScrollPane()), scroll->GetElement());
    EXPECT_TRUE(HasClass(scroll->GetElement(), "NERFORM_GROUP_SCROLLABLE"));
    EXPECT_FALSE(HasClass(scroll->GetElement(), "NERFORM_GROUP_BOX"));
    EXPECT_EQ(scroll->GetScrollPane()->GetPane(),
              d->GetField(CNerUIVariant(u"inner"))->GetElement()->GetParentElement())
        << "its children go into the pane inside the scrolling window";
}

TEST_F(FormBuilder, ARadioGroupFramedOrCaptioned) {
    int32_t a = 0, b = 0;
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) {
        // The argument after the caption asks for the frame. With true the caption becomes the
        // title of the wrapper pane and the caption element is hidden; with false the wrapper has
        // no title and the caption element shows the text. The caption thus appears once either
        // way.
        f.AddRadioGroup(CNerUIVariant(u"framed"), &a, u"Mode", true, u"", Items({{1, u"One"}, {2, u"Two"}}));
        f.AddRadioGroup(CNerUIVariant(u"plain"), &b, u"Mode", false, u"", Items({{1, u"One"}, {2, u"Two"}}));
    }));
    auto* framed = d->Field<CNerFormRadioGroup>(CNerUIVariant(u"framed"));
    auto* plain = d->Field<CNerFormRadioGroup>(CNerUIVariant(u"plain"));
    ASSERT_NE(nullptr, framed);
    ASSERT_NE(nullptr, plain);
    ASSERT_NE(nullptr, framed->GetWrapperPane());
    EXPECT_TRUE(framed->GetWrapperPane()->HasGroupTitle());
    EXPECT_EQ(u"Mode", framed->GetWrapperPane()->GetGroupTitle());
    EXPECT_FALSE(framed->GetCaptionElement()->IsVisible());
    EXPECT_FALSE(plain->GetWrapperPane()->HasGroupTitle());
    EXPECT_EQ(u"Mode", plain->GetCaptionElement()->GetText());
    EXPECT_TRUE(plain->GetCaptionElement()->IsVisible());
    ASSERT_NE(nullptr, d->FindEntry(CNerUIVariant(u"framed")));
    // The items have the values 1 and 2 while the buttons are counted from 0, so the entry needs a
    // converter between the two.
    EXPECT_NE(nullptr, d->FindEntry(CNerUIVariant(u"framed"))->converter.p) << "the item value map";
}

TEST_F(FormBuilder, BuildFormOnAnEmptyFormGivesNullAndWritesNothing) {
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog());
    // Without a callback nothing is added and no root is opened. The rule that follows does not
    // make the form count as filled.
    d->GetStyleSheet().BeginRule("mine").Set(NerUIProp::RowGap, 1);
    CNerUIStyleSheet sheet;
    // The defaults are asked for and the form has a rule of its own, yet the sheet stays empty: a
    // form without a root returns before it writes either.
    EXPECT_EQ(nullptr, d->BuildForm(sheet, true));
    EXPECT_EQ(0, sheet.GetRuleCount()) << "neither the defaults nor the form's own rules";
}

TEST_F(FormBuilder, BuildFormWritesTheDefaultsThenTheFormsOwnRules) {
    CStringW text;
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) {
        f.AddEditBox(&text, u"", u"");
        f.GetStyleSheet().BeginRule("mine").Set(NerUIProp::RowGap, 1);
    }));
    CNerUIStyleSheet defaults;
    // The default rules are counted in a sheet of their own, so the test does not break when a
    // default is added. With n defaults the full sheet must hold n + 1 rules and the other one
    // just the form's own.
    NerFormAddDefaultRules(defaults, false);
    CNerUIStyleSheet with, without;
    // The same form is built twice into separate sheets. The second argument decides about the
    // defaults, and the form's own rule goes into both.
    EXPECT_EQ(d->GetRootGroup()->GetElement(), d->BuildForm(with, true));
    EXPECT_EQ(d->GetRootGroup()->GetElement(), d->BuildForm(without, false));
    EXPECT_EQ(defaults.GetRuleCount() + 1, with.GetRuleCount());
    EXPECT_EQ(1, without.GetRuleCount());
}

// ---- the rules, seen on a shown form ----

TEST_F(FormBuilder, ASelectCaptionStandsLeftOrRightByCaptionAfterInput) {
    for (bool after : {false, true}) {
        int32_t kind = 0;
        auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
            f.SetInitialSize(400, -1);
            f.m_bCaptionAfterInput = after;
            f.AddSelect(CNerUIVariant(u"kind"), &kind, u"Kind", u"",
                        Items({{0, u"first item"}, {1, u"second"}}));
        }));
        auto* select = d->Field<CNerFormSelect>(CNerUIVariant(u"kind"));
        CNerUIRect caption = RectOf(select->GetCaptionElement());
        CNerUIRect input = RectOf(select->GetComboBox());
        CNerUIRect field = RectOf(select->GetElement());
        // The caption's preferred size is the yardstick for its width: when it stands before the
        // list it must not be stretched beyond its text.
        CNerUISize text(0, 0);
        select->GetCaptionElement()->CalcPreferredSize(text);
        if (after) {
            EXPECT_GE(caption.left, input.right) << "after: the caption stands right of the list";
            // The list starts at the field's left edge and the caption follows. Here the caption
            // just has to have some width, as the exact text width is claimed for the other order.
            EXPECT_EQ(field.left, input.left);
            EXPECT_GT(caption.Width(), 0);
        } else {
            EXPECT_LE(caption.right, input.left) << "before: the caption stands left of the list";
            EXPECT_EQ(field.left, caption.left);
            EXPECT_EQ(text.cx, caption.Width()) << "as wide as its text";
        }
        // Together the two checks say that the vertical ranges overlap. A caption from 3 to 16
        // beside a list from 0 to 21 passes both; a caption from 0 to 13 above a list from 15 to
        // 36 fails the second, as 15 is not below 13.
        EXPECT_LT(caption.top, input.bottom) << "in one row";
        EXPECT_LT(input.top, caption.bottom) << "in one row";
    }
}

TEST_F(FormBuilder, AnEditBoxCaptionStandsAboveItsEdit) {
    CStringW name;
    auto* d = Show(new CTestFormDialog(
        [&](CTestFormDialog& f) { f.AddEditBox(CNerUIVariant(u"name"), &name, u"Name", u""); }));
    auto* edit = d->Field<CNerFormEditBox>(CNerUIVariant(u"name"));
    EXPECT_LE(RectOf(edit->GetCaptionElement()).bottom, RectOf(edit->GetEdit()).top);
    // The callback sets neither a border nor a width, so the frame and the minimum of 10
    // characters come from the default rules.
    EXPECT_TRUE(edit->GetEdit()->GetProperty(NerUIProp::Border).GetBool())
        << "edits of edit boxes are framed";
    EXPECT_EQ(10, edit->GetEdit()->GetProperty(NerUIProp::MinWidthChars).GetInt());
}

TEST_F(FormBuilder, AReadOnlyFieldIsDisabledOnTheTooltipColourWhateverItsKind) {
    // The vector owns the storages, as the helper below hands out plain pointers. When it grows it
    // moves the references and not the objects, so pointers given out earlier stay valid.
    std::vector<CNerRefPtr<CEditStorage>> storages;
    auto locked = [&](const CNerUIVariant& v) {
        storages.emplace_back(new CEditStorage(v));
        storages.back()->m_bReadOnly = true;
        return storages.back().p;
    };
    auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
        f.AddEditBox(CNerUIVariant(u"edit"), locked(CNerUIVariant(u"x")), u"Edit", u"");
        f.AddCheckBox(CNerUIVariant(u"check"), locked(CNerUIVariant(true)), u"Check", u"");
        f.AddSelect(CNerUIVariant(u"select"), locked(CNerUIVariant(0)), u"Select", u"", Items({{0, u"a"}}));
        f.AddNumEditWithSpin(CNerUIVariant(u"number"), locked(CNerUIVariant(3)), u"Number", u"", 0, 9);
        f.AddRadioGroup(CNerUIVariant(u"radio"), locked(CNerUIVariant(0)), u"Radio", false, u"",
                        Items({{0, u"a"}}));
        f.AddListSelector(CNerUIVariant(u"list"), locked(CNerUIVariant(u"a")), u"List", u"",
                          Items({{u"a", u"a"}}));
    }));
    // The checks read the element of the field and not the control inside it. Six kinds with
    // different inner controls must give the same result, so a new kind of field belongs in this
    // list too.
    for (const char16_t* id : {u"edit", u"check", u"select", u"number", u"radio", u"list"}) {
        CNerUIElementBase* e = d->GetField(CNerUIVariant(id))->GetElement();
        std::string name(NerWideToUtf8(CStringW(id)).GetString());
        EXPECT_FALSE(e->IsEnabled()) << name;
        // 24 is COLOR_INFOBK, the background colour of tooltips in Windows.
        EXPECT_EQ(24, e->GetProperty(NerUIProp::BackgroundSysColor).GetInt()) << name;
    }
}

TEST_F(FormBuilder, TheDialogsOwnRulesComeAfterTheDefaults) {
    CStringW text;
    auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
        f.AddEditBox(&text, u"A", u"");
        f.AddEditBox(&text, u"B", u"");
        // The rule names the class that a vertical root carries. It stands after the defaults in
        // the sheet, so its gap of 9 is the one that remains on the root.
        f.GetStyleSheet().BeginRule("NERFORM_VGROUP").Set(NerUIProp::RowGap, 9);
    }));
    EXPECT_EQ(9, d->GetRootGroup()->GetElement()->GetProperty(NerUIProp::RowGap).GetInt());
    // A placement written after the build reaches nothing: the sheet was appended then.
    d->SetCaptionPlacement("NERFORM_EDITBOX", NerFormCaption::Before);
    // The subtree is matched against the sheet again. Without this step the check below would pass
    // merely because nothing had been restyled since the late call.
    d->GetRootGroup()->GetElement()->RestyleSubtree();
    // Both edit boxes were added without an id, so the first one is reached through the list of
    // generated ids.
    CNerFormField* a = d->GetField(d->GetFieldIds()[0]);
    auto* edit = dynamic_cast<CNerFormEditBox*>(a);
    ASSERT_NE(nullptr, edit);
    // Row 1 is the row below the caption. Had the late placement taken effect, the edit would
    // stand beside its caption and no longer under it.
    EXPECT_EQ(1, edit->GetEdit()->GetProperty(NerUIProp::CellRow).GetInt()) << "still under its caption";
}

// A field takes the form's rules wherever it sits: a scrolling group hosts its children in a
// window of its own, and so does a list selector its items; both must still be matched against
// the rules the dialog's window holds.
TEST_F(FormBuilder, AFieldAndAListsItemsGetTheFormsRulesInAPlainOrAScrollingGroup) {
    for (bool scrolling : {false, true}) {
        SCOPED_TRACE(scrolling ? "scrolling group" : "plain group");
        CStringW hours = u"12";
        CNerRefPtr<CEditStorage> count(new CEditStorage(CNerUIVariant(5)));
        CStringW where = u"b";
        auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
            f.SetInitialSize(400, 300);
            f.m_bCaptionAfterInput = true;
            f.BeginGroup(CNerUIVariant(u"sheets"), false, CNerUITextID(), true, scrolling);
            f.AddEditBox(CNerUIVariant(u"hour"), &hours, u"hour", u"");
            // The placement is addressed by a style class, here the one that the text id hour
            // gives its field. It therefore leaves the number and the list in the same group
            // alone.
            f.SetCaptionPlacement("hour", NerFormCaption::After);
            f.AddNumEditWithSpin(CNerUIVariant(u"count"), count, u"times", u"", 0, 99);
            f.AddListSelector(CNerUIVariant(u"where"), &where, u"", u"", Items({{u"a", u"A"}, {u"b", u"B"}}));
            f.EndGroup();
            // Taken by reference, since the rules have to go into the form's own sheet; a copy
            // would be lost at the end of the callback.
            CNerUIStyleSheet& sheet = f.GetStyleSheet();
            // The class of the field, a step to its descendants and the class of the input are put
            // together, so the limits are aimed at the edit inside the field hour. The properties
            // are read back from that edit below.
            sheet.BeginRule("hour");
            sheet.DescendantStep();
            sheet.BeginRule("NERFORM_FIELD_INPUT").NumbersOnly().SetMaxTextLength(3).SetMinWidthChars(4);
        }));
        auto* hour = d->Field<CNerFormEditBox>(CNerUIVariant(u"hour"));
        auto* times = d->Field<CNerFormNumEditWithSpin>(CNerUIVariant(u"count"));
        ASSERT_NE(nullptr, hour);
        ASSERT_NE(nullptr, times);
        // The dialog's own rules: the caption after its input, digits only, at most 3 of them.
        EXPECT_EQ(1, hour->GetCaptionElement()->GetProperty(NerUIProp::CellColumn).GetInt());
        // The cell columns show that the rule was matched, and the rectangles that the layout
        // followed it. In the scrolling run the field sits in another window than the dialog's, so
        // a rule that does not reach that far fails at the columns already.
        EXPECT_EQ(0, hour->GetEdit()->GetProperty(NerUIProp::CellColumn).GetInt());
        EXPECT_GE(RectOf(hour->GetCaptionElement()).left, RectOf(hour->GetEdit()).right);
        EXPECT_TRUE(hour->GetEdit()->GetProperty(NerUIProp::Number).GetBool());
        EXPECT_EQ(3, hour->GetEdit()->GetProperty(NerUIProp::MaxTextLength).GetInt());
        EXPECT_EQ(4, hour->GetEdit()->GetProperty(NerUIProp::MinWidthChars).GetInt());
        // The default rules: framed edits, and a numeric edit's caption after it.
        EXPECT_TRUE(hour->GetEdit()->GetProperty(NerUIProp::Border).GetBool());
        // No rule in the callback names the numeric edit, so its frame shows that the defaults
        // reach into the group as well.
        EXPECT_TRUE(times->GetEdit()->GetProperty(NerUIProp::Border).GetBool());
        EXPECT_EQ(1, times->GetCaptionElement()->GetProperty(NerUIProp::CellColumn).GetInt());
        EXPECT_GE(RectOf(times->GetCaptionElement()).left, RectOf(times->GetEdit()).right);
        // The list's items: the chosen one on the highlight colour, the texts padded.
        auto* list = d->Field<CNerFormListSelector>(CNerUIVariant(u"where"))->GetList();
        // The stored value u"b" belongs to the second item, so item 1 must be the selected one
        // before its colour means anything.
        ASSERT_EQ(list->GetItemAt(1), list->GetSelectedItem());
        // 13 is COLOR_HIGHLIGHT in Windows. The check on item 0 shows that the colour follows the
        // selection and is not given to the list as a whole.
        EXPECT_EQ(13, list->GetItemAt(1)->GetProperty(NerUIProp::BackgroundSysColor).GetInt());
        EXPECT_NE(13, list->GetItemAt(0)->GetProperty(NerUIProp::BackgroundSysColor).GetInt());
        // Cell 1 of an item holds its text, and the padding of 4 is set on that element and not on
        // the item.
        CNerUIElementBase* text = NerUIElementBaseOf(list->GetItemAt(0)->GetItem(1));
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(4, text->GetProperty(NerUIProp::CellPaddingLeft).GetInt());
    }
}

TEST_F(FormBuilder, RadioGroupPlacementModesPutTheExtensionAroundTheButton) {
    struct Case {
        int mode;
        const char* where;
    };
    // The modes 0 to 3 name the four sides. 7 stands for a value outside that range, which must
    // fall back to the place of mode 0.
    const Case cases[] = {{0, "right"}, {1, "left"}, {2, "under"}, {3, "above"}, {7, "right"}};
    for (const Case& c : cases) {
        int32_t choice = 0;
        auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
            f.AddRadioGroup(CNerUIVariant(u"mode"), &choice, u"", false, u"", Items({{0, u"Choice"}}));
            // The rules go into the form's own sheet, which is written after the defaults, so the
            // chosen mode prevails over the default placement.
            NerFormAddRadioGroupRules(f.GetStyleSheet(), "NERFORM_RADIOGROUP", c.mode);
        }));
        auto* radio = d->Field<CNerFormRadioGroup>(CNerUIVariant(u"mode"));
        // The extension pane gets its content here, after the form is shown. The box of 30 by 12
        // gives it an extent, without which its edges would say little about the side it stands
        // on.
        radio->GetExtensionPane(0)->GetTableBuilder().Add(new CBox(30, 12)).Done();
        // The form was laid out before the box existed, so a new layout has to be asked for and
        // the messages handled before the rectangles are read. Without these steps the test would
        // measure the old positions.
        radio->GetElement()->RequestRelayout();
        Pump();
        d->UpdateLayoutDefault();
        Pump();
        CNerUIRect button = RectOf(radio->GetButton(0));
        CNerUIRect ext = RectOf(radio->GetExtensionPane(0));
        std::string where = c.where;
        // The comparisons are one-sided and allow a gap: with the button ending at 60, an
        // extension that starts at 60 or at 66 passes and one that starts at 59 fails.
        if (where == "right")
            EXPECT_GE(ext.left, button.right) << "mode " << c.mode;
        else if (where == "left")
            EXPECT_LE(ext.right, button.left) << "mode " << c.mode;
        else if (where == "under")
            EXPECT_GE(ext.top, button.bottom) << "mode " << c.mode;
        else
            EXPECT_LE(ext.bottom, button.top) << "mode " << c.mode;
    }
}

} // namespace
} // namespace NER::gui::test
