// The form fields: their classes and layouts, captions by text and by text id, the values of
// each kind, when an edit box tells of a change, the button's label, groups, and the link that
// opens its URL through the desktop's opener with the URL as one argument.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "portable/ui/ner-ui-container.h"
#include "windows-gui/gui/NerFormField.h"
#include "windows-gui/gui/NerFormListSelector.h"
#include "windows-gui/gui/NerFormNumericEdit.h"
#include "windows-gui/gui/NerFormRadioGroup.h"
#include "windows-gui/tests/gui/form_field_support.h"

namespace NER::gui::test {
namespace {

using FormField = GuiTest;

// The forms' own classes of an element, in order (the toolkit's type classes left out).
std::vector<std::string> Classes(CNerUIElementBase* p) {
    std::vector<std::string> out;
    // GetNext returns the entry at pos and moves pos on, to null after the last one. An element
    // without classes has a null head position and gives an empty list.
    POSITION pos = p->GetClasses().GetHeadPosition();
    while (pos != nullptr) {
        const std::string name = p->GetClasses().GetNext(pos).GetString();
        // A prefix test: rfind from position 0 can match only at the very start, so a name with
        // NERFORM_ further inside is left out.
        if (name.rfind("NERFORM_", 0) == 0)
            out.push_back(name);
    }
    return out;
}

// The lists are compared in order: a caption or input class comes first where the outer element is
// that part itself, then the field class, the kind's class and last the id's class. Edit box and
// select lack the first, their caption and input being elements of their own; groups are not
// marked as fields.
TEST_F(FormField, EachKindGetsItsClassThenTheIdsClassAndItsLayout) {
    struct Case {
        const char* what;
        CNerFormField* field;
        std::vector<std::string> classes;
    };
    // An empty id class adds no entry, as the check box row shows, while the button row ends with
    // the class it was given.
    const Case cases[] = {
        {"button",
         NerFormCreateButton(CStringA("NERFORM_CLASS_1")),
         {"NERFORM_FIELD_CAPTION", "NERFORM_FIELD", "NERFORM_BUTTON", "NERFORM_CLASS_1"}},
        {"check box",
         NerFormCreateCheckBox(CStringA()),
         {"NERFORM_FIELD_INPUT", "NERFORM_FIELD", "NERFORM_CHECKBOX"}},
        {"edit box",
         NerFormCreateEditBox(CStringA("NERFORM_CLASS_port")),
         {"NERFORM_FIELD", "NERFORM_EDITBOX", "NERFORM_CLASS_port"}},
        {"select", NerFormCreateSelect(CStringA()), {"NERFORM_FIELD", "NERFORM_SELECT"}},
        {"static",
         NerFormCreateStatic(CStringA()),
         {"NERFORM_FIELD_CAPTION", "NERFORM_FIELD", "NERFORM_STATIC"}},
        {"link", NerFormCreateLink(CStringA()), {"NERFORM_FIELD_CAPTION", "NERFORM_FIELD", "NERFORM_LINK"}},
        {"vertical group", NerFormCreateGroup(CStringA(), true, false), {"NERFORM_VGROUP"}},
        {"scrolling group",
         NerFormCreateGroup(CStringA("NERFORM_CLASS_2"), false, true),
         {"NERFORM_GROUP_SCROLLABLE", "NERFORM_HGROUP", "NERFORM_CLASS_2"}},
    };
    for (const Case& c : cases) {
        // The factories return plain pointers. The reference pointer takes each field over for its
        // turn of the loop and releases it at the end.
        CNerRefPtr<CNerFormField> field(c.field);
        CNerUIElementBase* element = field->GetElement();
        ASSERT_NE(nullptr, element) << c.what;
        // The first call creates the element and later calls must return the same one, or handlers
        // and classes added to it would be lost.
        EXPECT_EQ(element, field->GetElement()) << c.what << ": made once";
        EXPECT_EQ(c.classes, Classes(element)) << c.what;
    }
}

TEST_F(FormField, CaptionAndInputStandSideBySideInOneRow) {
    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    // The cast gives null if the field is laid out in anything but a table pane, and the count is
    // asserted before the two cells are read.
    auto* pane = dynamic_cast<CNerUITablePane*>(edit->GetElement());
    ASSERT_NE(nullptr, pane);
    ASSERT_EQ(2, pane->GetCount());
    EXPECT_EQ(edit->GetCaptionElement(), pane->GetItem(0));
    EXPECT_EQ(edit->GetEdit(), pane->GetItem(1));
    EXPECT_TRUE(edit->GetCaptionElement()->HasClass("NERFORM_FIELD_CAPTION"));
    EXPECT_TRUE(edit->GetEdit()->HasClass("NERFORM_FIELD_INPUT"));
}

TEST_F(FormField, TheLayoutOfNothingIsReportedAndNull) {
    // The recorder must be in place before the call. Its constructor empties the list, which is
    // shared by all recorders, so reports of earlier tests do not count.
    AssertRecorder recorder;
    // A marker that is not null and is not dereferenced: finding null afterwards proves that the
    // call wrote to the pointer and did not just leave it alone.
    CNerUITablePane* wrapper = reinterpret_cast<CNerUITablePane*>(1);
    EXPECT_EQ(nullptr, NerFormMakeFieldLayout(nullptr, nullptr, &wrapper));
    EXPECT_EQ(nullptr, wrapper);
    ASSERT_EQ(1u, AssertRecorder::Reports().size());
    // The second member is the line argument that the assertion routine passed to the hook, and
    // the test holds it to this exact number.
    EXPECT_EQ(1486, AssertRecorder::Reports()[0].second);
}

// Knows a single id. For any other it returns false and leaves the text as it was.
bool Translate(int id, CStringW& text) {
    if (id != 8324)
        return false;
    text = u"Show Files and Links";
    return true;
}

TEST_F(FormField, AnEmptyCaptionHidesTheCaptionAndATextIdIsTranslated) {
    // The translator is set through a free function and not on a field, so the test has to take it
    // back at its end, or later tests would get their texts from it too.
    SetTextIDTranslator(&Translate);
    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    // A text id made without arguments counts as empty, just like the one made from an empty
    // string further down.
    edit->SetCaption(CNerUITextID());
    EXPECT_FALSE(edit->GetCaptionElement()->IsVisible());
    edit->SetCaption(CNerUITextID(8324));
    EXPECT_TRUE(edit->GetCaptionElement()->IsVisible());
    EXPECT_EQ(CStringW(u"Show Files and Links"), edit->GetCaptionElement()->GetText());

    // A check box and a button are their own caption: an empty one hides the control.
    CNerRefPtr<CNerFormCheckBox> box(NerFormCreateCheckBox(CStringA()));
    box->SetCaption(CNerUITextID(8324));
    EXPECT_EQ(CStringW(u"Show Files and Links"), box->GetCheckBox()->GetText());
    EXPECT_TRUE(box->GetElement()->IsVisible());
    box->SetCaption(CNerUITextID(u""));
    // For an edit box only the caption disappears, and the input stays; here caption and control
    // are one, so the whole element is hidden.
    EXPECT_FALSE(box->GetElement()->IsVisible());
    CNerRefPtr<CNerFormButton> button(NerFormCreateButton(CStringA()));
    button->SetCaption(CNerUITextID());
    EXPECT_FALSE(button->GetElement()->IsVisible());
    // Undoes the setting from the start of the test.
    SetTextIDTranslator(nullptr);
}

// Visibility follows the text on each call: shown with Go, hidden with the empty text, shown again
// with Connect. Hiding must not be final, as a button's label can change while the form is up.
TEST_F(FormField, AButtonHiddenByAnEmptyTextShowsAgainWithTheNextText) {
    CNerRefPtr<CNerFormButton> button(NerFormCreateButton(CStringA()));
    button->SetText(u"Go");
    EXPECT_TRUE(button->GetButton()->IsVisible());
    button->SetText(CStringW());
    EXPECT_FALSE(button->GetButton()->IsVisible());
    button->SetText(u"Connect");
    EXPECT_TRUE(button->GetButton()->IsVisible());
    EXPECT_EQ(CStringW(u"Connect"), button->GetButton()->GetText());
    // Its value relabels it; reading it gives nothing.
    button->SetValue(CNerUIVariant(u"Stop"));
    EXPECT_EQ(CStringW(u"Stop"), button->GetButton()->GetText());
    // Starts with a number so that the undefined value afterwards must have been written by
    // GetValue.
    CNerUIVariant v(5);
    button->GetValue(v);
    EXPECT_TRUE(v.IsUndefined());
}

TEST_F(FormField, TheKindsWithoutValueGiveTheUndefinedValue) {
    CNerRefPtr<CNerFormStatic> text(NerFormCreateStatic(CStringA()));
    CNerRefPtr<CNerFormLink> link(NerFormCreateLink(CStringA()));
    CNerRefPtr<CNerFormGroup> group(NerFormCreateGroup(CStringA(), true, false));
    // The array only borrows the fields; the reference pointers above keep them alive.
    CNerFormField* fields[] = {text, link, group};
    for (CNerFormField* f : fields) {
        // Setting a value on these kinds is allowed and changes what they show, yet reading gives
        // nothing back, neither the text set here nor the 1 that v starts with.
        f->SetValue(CNerUIVariant(u"Title"));
        CNerUIVariant v(1);
        f->GetValue(v);
        EXPECT_TRUE(v.IsUndefined());
    }
    EXPECT_EQ(CStringW(u"Title"), text->GetTextElement()->GetText());
    // A group shows its value as its title.
    EXPECT_TRUE(group->GetPane()->HasGroupTitle());
    EXPECT_EQ(CStringW(u"Title"), group->GetPane()->GetGroupTitle());
    // An empty text hides the element, as an empty caption does.
    text->SetValue(CNerUIVariant(u""));
    EXPECT_FALSE(text->GetTextElement()->IsVisible());
}

TEST_F(FormField, TheValueKindsReadAndWriteTheirControls) {
    CNerRefPtr<CNerFormCheckBox> box(NerFormCreateCheckBox(CStringA()));
    box->SetValue(CNerUIVariant(u"non-empty text is true"));
    CNerUIVariant v;
    box->GetValue(v);
    // The text went in, but a boolean comes out: the box keeps only whether the value counts as
    // true.
    EXPECT_TRUE(v.StrictEquals(CNerUIVariant(true)));

    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    edit->SetValue(CNerUIVariant(42));
    edit->GetValue(v);
    // An edit box gives back text whatever it was given, so the number 42 is read as the text
    // "42".
    EXPECT_TRUE(v.StrictEquals(CNerUIVariant(u"42")));

    CNerRefPtr<CNerFormSelect> select(NerFormCreateSelect(CStringA()));
    CNerArray<CNerFormItem> items;
    // Daily and Day begin alike, which tells an exact match from a prefix match: "Day" must give
    // 2, where a prefix search would stop at Daily and give 1.
    for (const char16_t* t : {u"Never", u"Daily", u"Day"})
        items.Add(CNerFormItem(CNerUIVariant(t), CStringW(t), CStringW()));
    select->SetItems(items);
    struct Case {
        CNerUIVariant in;
        // The position that GetValue must return as a number, counted from 0, with -1 for no
        // selection.
        int position;
    };
    // A text picks the item with exactly that text, else none.
    const Case cases[] = {{CNerUIVariant(1), 1},
                          {CNerUIVariant(u"Day"), 2},
                          {CNerUIVariant(u"Daily"), 1},
                          {CNerUIVariant(u"da"), -1},
                          {CNerUIVariant(0), 0}};
    // The cases share one select and follow each other, so each starts from the last selection.
    // "da" comes after Daily and must clear position 1, not keep it; it also shows that neither a
    // prefix nor another letter case is enough.
    for (const Case& c : cases) {
        select->SetValue(c.in);
        select->GetValue(v);
        EXPECT_TRUE(v.StrictEquals(CNerUIVariant(c.position))) << Dump(c.in);
    }
}

// Counts the changes that reach the field's element.
TEST_F(FormField, AnEditBoxTellsOfAChangeOnceWhenTheFocusLeaves) {
    CNerRefPtr<CNerFormEditBox> edit(NerFormCreateEditBox(CStringA()));
    // The counter listens on the field's outer element, where the form listens as well, and not on
    // the edit inside it.
    ChangeCounter changes(edit->GetElement());
    CNerUIEdit* e = edit->GetEdit();

    e->RaiseEvent(NerUIEvent::Focus, false);
    e->SetEditText(u"abc");
    e->RaiseEvent(NerUIEvent::Change, true);
    EXPECT_EQ(0, changes.m_nCount) << "typing alone does not reach the form";
    // Restored before the focus leaves: still one report.
    e->SetEditText(u"");
    e->RaiseEvent(NerUIEvent::Change, true);
    e->RaiseEvent(NerUIEvent::Blur, false);
    EXPECT_EQ(1, changes.m_nCount);
    // The report above has used up the change, so a visit without typing adds none.
    e->RaiseEvent(NerUIEvent::Focus, false);
    e->RaiseEvent(NerUIEvent::Blur, false);
    EXPECT_EQ(1, changes.m_nCount);

    // A change while the edit has no focus is forgotten at the next focus.
    e->RaiseEvent(NerUIEvent::Change, true);
    e->RaiseEvent(NerUIEvent::Focus, false);
    e->RaiseEvent(NerUIEvent::Blur, false);
    EXPECT_EQ(1, changes.m_nCount);

    // A value set from code is no user change.
    edit->SetValue(CNerUIVariant(u"code"));
    // Had SetValue left a change pending, this blur would report it and the count would go to 2.
    e->RaiseEvent(NerUIEvent::Blur, false);
    EXPECT_EQ(1, changes.m_nCount);
}

TEST_F(FormField, ACheckBoxClickReachesTheFieldAndOtherClickHandlersStillRun) {
    CNerRefPtr<CNerFormCheckBox> box(NerFormCreateCheckBox(CStringA()));
    ChangeCounter changes(box->GetElement());
    int nClicks = 0;
    // A second handler on the check box itself, beside the field's own. It returns false, not
    // handled, so it does not hold up others.
    struct Counter {
        int* p;
        bool On() {
            ++*p;
            return false;
        }
    } counter{&nClicks};
    box->GetCheckBox()->AddEventHandler(NerUIEvent::Click,
                                        new CNerSimpleEventHandlerT<Counter>(&counter, &Counter::On));
    // Moves the state first and raises the click afterwards, so a handler that reads the box sees
    // the new state.
    UserClicks(box->GetCheckBox(), true);
    EXPECT_EQ(1, changes.m_nCount);
    EXPECT_EQ(1, nClicks);
    // The box was ticked by the click, so this does change its state, and still nothing is
    // reported: only the user's action counts.
    box->SetValue(CNerUIVariant(false));
    EXPECT_EQ(1, changes.m_nCount);
}

TEST_F(FormField, AVerticalGroupStacksItsChildrenAHorizontalOneSetsThemSideBySide) {
    for (bool bVertical : {true, false}) {
        CNerRefPtr<CNerFormGroup> group(NerFormCreateGroup(CStringA(), bVertical, false));
        CNerUISpace* children[3];
        for (auto*& child : children) {
            child = new CNerUISpace();
            // All children have the same size, so differences between their places come from the
            // group's layout alone.
            child->SetSize(20, 10);
            group->AddChild(child);
        }
        CNerUITablePane* pane = group->GetPane();
        ASSERT_EQ(3, pane->GetCount());
        // Nothing here is shown in a window, so the layout is brought about by giving the pane a
        // rectangle. 300 by 300 has room for three children of 20 by 10 in either direction.
        pane->SetRect(CNerUIRect(0, 0, 300, 300), true);
        for (int i = 1; i < 3; ++i) {
            // Each child is compared with the one before it, hence the start at 1. A gap between
            // them is allowed, an overlap is not, and the shared left or top edge makes them one
            // column or one row.
            const CNerUIRect before = children[i - 1]->GetRect();
            const CNerUIRect rc = children[i]->GetRect();
            if (bVertical) {
                EXPECT_GE(rc.top, before.bottom) << "row " << i;
                EXPECT_EQ(rc.left, before.left);
            } else {
                EXPECT_GE(rc.left, before.right) << "cell " << i;
                EXPECT_EQ(rc.top, before.top);
            }
        }
    }
}

TEST_F(FormField, AScrollingGroupPutsItsChildrenIntoTheWindowsPane) {
    CNerRefPtr<CNerFormGroup> group(NerFormCreateGroup(CStringA(), true, true));
    ASSERT_NE(nullptr, group->GetScrollPane());
    // A scrolling group has no plain pane, so code that works on a group's pane must expect null
    // here and take the scroll pane's inner pane instead.
    EXPECT_EQ(nullptr, group->GetPane());
    group->AddChild(new CNerUISpace());
    group->AddChild(new CNerUISpace());
    EXPECT_EQ(2, group->GetScrollPane()->GetPane()->GetCount());
    group->SetValue(CNerUIVariant(u"Advanced"));
    // The title belongs to the scroll pane that surrounds the children and not to the inner pane
    // that holds them.
    EXPECT_TRUE(group->GetScrollPane()->HasGroupTitle());
}

TEST_F(FormField, EnableShowAndTooltipGoToTheOuterElement) {
    CNerRefPtr<CNerFormSelect> select(NerFormCreateSelect(CStringA()));
    EXPECT_TRUE(select->SetEnabled(false));
    // Checks the outer element only; whether the caption and the input follow is the matter of the
    // next test.
    EXPECT_FALSE(select->GetElement()->IsEnabled());
    EXPECT_TRUE(select->SetVisible(false));
    EXPECT_FALSE(select->GetElement()->IsVisible());
    select->SetTooltip(CNerUITextID(u"How often the job runs"));
    EXPECT_EQ(CStringW(u"How often the job runs"), select->GetElement()->GetTooltipText().GetText());
    select->AddClass("NERFORM_FIELD_READONLY");
    EXPECT_TRUE(select->GetElement()->HasClass("NERFORM_FIELD_READONLY"));
    // Straight onto the element: the class list keeps the kind's class alone.
    EXPECT_EQ(1u, select->GetClassList().GetCount());
}

// The toolkit's Enabled does not pass from a pane to its children: the caption and the input
// of a disabled field must be disabled themselves, and enabled again with the field.
TEST_F(FormField, DisablingAFieldDisablesItsCaptionAndInputAndEnablingRestoresThem) {
    struct Case {
        const char* what;
        CNerFormField* field;
        // The elements inside the field that must follow its state, beside the outer element that
        // is checked for all kinds.
        std::vector<CNerUIElementBase*> parts;
    };
    CNerArray<CNerFormItem> items;
    // Two items make two radio buttons, which the table below reads as buttons 0 and 1.
    items.Add(CNerFormItem(CNerUIVariant(1), CStringW(u"Ask"), CStringW()));
    items.Add(CNerFormItem(CNerUIVariant(2), CStringW(u"Keep"), CStringW()));
    // The fields are kept by their own types first, since the getters for the parts differ from
    // kind to kind; the table then holds them by the common base.
    CNerFormEditBox* edit = NerFormCreateEditBox(CStringA());
    CNerFormSelect* select = NerFormCreateSelect(CStringA());
    CNerFormStatic* text = NerFormCreateStatic(CStringA());
    CNerFormLink* link = NerFormCreateLink(CStringA());
    CNerFormNumEditWithSpin* number = NerFormCreateNumEditWithSpin(CStringA(), 0, 99);
    CNerFormListSelector* list = NerFormCreateListSelector(CStringA());
    CNerFormRadioGroup* radio = NerFormCreateRadioGroup(CStringA(), items, true);
    CNerFormCheckBox* check = NerFormCreateCheckBox(CStringA());
    CNerFormButton* button = NerFormCreateButton(CStringA());
    const Case cases[] = {
        {"edit box", edit, {edit->GetCaptionElement(), edit->GetEdit()}},
        {"select", select, {select->GetCaptionElement(), select->GetComboBox()}},
        {"static text", text, {text->GetTextElement(), text->GetPicture()}},
        {"link", link, {link->GetTextElement(), link->GetPicture()}},
        {"numeric edit", number, {number->GetCaptionElement(), number->GetEdit(), number->GetSpin()}},
        {"list selector", list, {list->GetCaptionElement(), list->GetList()}},
        {"radio group", radio, {radio->GetCaptionElement(), radio->GetButton(0), radio->GetButton(1)}},
        {"check box", check, {check->GetCheckBox()}},
        {"button", button, {button->GetButton()}},
    };
    for (const Case& c : cases) {
        // Takes the field over for this turn, so its parts stay valid until both directions have
        // been checked.
        CNerRefPtr<CNerFormField> hold(c.field);
        ASSERT_TRUE(c.field->SetEnabled(false)) << c.what;
        EXPECT_FALSE(c.field->GetElement()->IsEnabled()) << c.what;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            ASSERT_NE(nullptr, c.parts[i]) << c.what << " part " << i;
            EXPECT_FALSE(c.parts[i]->IsEnabled()) << c.what << " part " << i;
        }
        // Enabling is checked part by part as well: a part that stayed disabled would leave a
        // field that looks usable and takes no input.
        ASSERT_TRUE(c.field->SetEnabled(true)) << c.what;
        EXPECT_TRUE(c.field->GetElement()->IsEnabled()) << c.what;
        for (size_t i = 0; i < c.parts.size(); ++i)
            EXPECT_TRUE(c.parts[i]->IsEnabled()) << c.what << " part " << i;
    }
}

TEST_F(FormField, ItemRecordsCopyTheirImage) {
    CNerFormItem item(CNerUIVariant(1), CStringW(u"One"), CStringW(u"tip"),
                      new CNerUIImage(u"one.png", 16, 16, false));
    CNerFormItem copy(item);
    ASSERT_NE(nullptr, copy.m_pImage);
    // The copy has an image object of its own, a different pointer with the same file name, so the
    // two records do not depend on each other's image.
    EXPECT_NE(item.m_pImage, copy.m_pImage);
    EXPECT_EQ(item.m_pImage->m_sFileName, copy.m_pImage->m_sFileName);
    CNerFormItem assigned;
    // Assignment to an existing record is a path of its own beside the copy constructor and has to
    // copy the image as well.
    assigned = copy;
    EXPECT_NE(copy.m_pImage, assigned.m_pImage);
    EXPECT_EQ(CStringW(u"tip"), assigned.m_sTooltip);
    CNerArray<CNerFormItem> items;
    // The same record is added twice. The array holds copies, so its two entries have two images.
    items.Add(item);
    items.Add(item);
    EXPECT_NE(items[0].m_pImage, items[1].m_pImage);
}

// The opener the link starts: a script that writes each argument it gets on a line of its own.
class FormLink : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // mkdtemp writes the name it chose over the X characters, so this must be a writable
        // array, and the directory's name is taken from it only afterwards.
        char dir[] = "/tmp/kr-form-link-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        m_out = m_dir + "/args";
        const std::string script = m_dir + "/opener";
        // Each start of the script appends the line "call" and then one line for each argument. A
        // start with one argument gives two lines; an address split in two would give three.
        std::ofstream(script)
            << "#!/bin/sh\n{ printf 'call\\n'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \""
            << m_out << "\"\n";
        // The script is started as a program, so its file needs the right to be executed.
        ASSERT_EQ(0, chmod(script.c_str(), 0700));
        // The old setting is copied into a string before setenv, as the pointer from getenv may
        // not stay valid after it. Whether there was one is remembered apart, so an empty setting
        // differs from none.
        const char* old = getenv("KR_SHELL_OPENER");
        m_hadOpener = old != nullptr;
        if (m_hadOpener)
            m_oldOpener = old;
        setenv("KR_SHELL_OPENER", script.c_str(), 1);
    }
    void TearDown() override {
        // Puts the environment back as it was, removing the variable if it was not set before;
        // later tests in the same process would otherwise be pointed to a script that is deleted
        // below.
        if (m_hadOpener)
            setenv("KR_SHELL_OPENER", m_oldOpener.c_str(), 1);
        else
            unsetenv("KR_SHELL_OPENER");
        std::string cmd = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(0, system(cmd.c_str()));
        GuiTest::TearDown();
    }
    // What the opener was given once the line is there, waiting for it a bounded time.
    bool ReadArgumentsUpTo(const std::string& line, std::string& text) {
        // The opener runs as a process of its own, so its output may be late, missing or half
        // written. The file is opened and read anew up to 300 times, 100 milliseconds apart, about
        // 30 seconds in all. On failure text keeps what was read last.
        for (int i = 0; i < 300; ++i) {
            std::ifstream in(m_out);
            if (in) {
                std::stringstream ss;
                ss << in.rdbuf();
                text = ss.str();
                // The line feed belongs to the search, so a line that is still being written is
                // not taken for complete.
                if (text.find(line + "\n") != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::string m_dir;
    std::string m_out;
    bool m_hadOpener = false;
    std::string m_oldOpener;
};

TEST_F(FormLink, AClickOpensTheUrlAsOneArgumentWithNoShellBetween) {
    CNerRefPtr<CNerFormLink> link(NerFormCreateLink(CStringA()));
    // Without a URL a click opens nothing.
    EXPECT_FALSE(link->GetPane()->RaiseEvent(NerUIEvent::Click, false));
    const std::string marker = m_dir + "/ran";
    // The address holds a space and the characters &, ; and $( ), which a shell would act on: it
    // would cut the line into several commands and run touch, which creates the marker file.
    const std::string url = "https://example.test/help?a=1&b=$(touch " + marker + ");c d";
    link->SetUrl(NerUtf8ToWide(url.c_str()));
    EXPECT_FALSE(link->GetPane()->RaiseEvent(NerUIEvent::Click, false));
    std::string text;
    ASSERT_TRUE(ReadArgumentsUpTo(url, text));
    // The whole output is compared. A second "call" line would come from the click without a URL,
    // and further lines from an address that was split.
    EXPECT_EQ("call\n" + url + "\n", text);
    // access returns 0 for an existing file, so anything else means that the touch inside the
    // address was not carried out.
    EXPECT_NE(0, access(marker.c_str(), F_OK));
}

TEST_F(FormLink, TheLinkShowsTheHandCursorWhichEveryLinkShares) {
    CNerRefPtr<CNerFormLink> link(NerFormCreateLink(CStringA()));
    CNerRefPtr<CNerFormLink> other(NerFormCreateLink(CStringA()));
    // The cast gives null for a missing cursor or one of another type, so the assertion comes
    // before the members are read.
    auto* cursor = dynamic_cast<CNerUIImage*>(link->GetPane()->GetCursor());
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(32649, cursor->GetResourceId());
    EXPECT_NE(0, cursor->m_bCursor);
    EXPECT_NE(nullptr, cursor->GetCursor());
    // Both links return the same image object, not two equal ones, so a change made to it through
    // one link would show in the other.
    EXPECT_EQ(cursor, other->GetPane()->GetCursor());
    CNerRefPtr<CNerFormStatic> text(NerFormCreateStatic(CStringA()));
    // A static text has a pane as well but sets no cursor on it, so the hand is the link's own
    // addition.
    EXPECT_EQ(nullptr, text->GetPane()->GetCursor());
}

} // namespace
} // namespace NER::gui::test
