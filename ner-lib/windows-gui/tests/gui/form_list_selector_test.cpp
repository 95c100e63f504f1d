// The list selector: the chosen row by clicks and arrow keys, the selected and highlighted
// looks as style classes, the change raised only when the choice moved, and the field's value.
#include <gtest/gtest.h>

#include <memory>

#include "portable/ui/ner-ui-container.h"
#include "windows-gui/gui/NerFormListSelector.h"
#include "windows-gui/tests/gui/form_field_support.h"
#include "windows-gui/tests/gui/form_test_support.h"

namespace NER::gui::test {
namespace {

// Win32 virtual-key codes of the Up and Down arrows, handed as they are to the key events built in
// Key.
constexpr uint32_t kUp = 0x26;
constexpr uint32_t kDown = 0x28;

// Three rows in a field without a form around it. The items carry the values "local", "ftp" and
// "s3", but the field itself gives and takes a row's position, so the tests compare with 0, 1 and
// 2. With no value set beforehand, each test starts without a chosen row.
class FormListSelector : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_field = NerFormCreateListSelector(CStringA("NERFORM_CLASS_4"));
        CNerArray<CNerFormItem> items;
        items.Add(CNerFormItem(CNerUIVariant(u"local"), CStringW(u"Local folder"), CStringW()));
        // Only this row gets an image, so one set of items covers both the picture and the spacer
        // that stands in for a missing one.
        items.Add(CNerFormItem(CNerUIVariant(u"ftp"), CStringW(u"FTP server"), CStringW(),
                               new CNerUIImage(MAKEINTRESOURCEW(32512), true)));
        items.Add(CNerFormItem(CNerUIVariant(u"s3"), CStringW(u"Amazon S3"), CStringW()));
        m_field->SetItems(items);
        m_field->GetElement();
        // Attached last, after the items are in, so nothing raised while the list is being filled
        // can count as a change.
        m_pChanges = std::make_unique<ChangeCounter>(m_field->GetElement());
    }
    // The fixture's reference to the field goes first, then the counter, and the base class comes
    // last, so neither member is still held when GuiTest takes its own state down.
    void TearDown() override {
        m_field = nullptr;
        m_pChanges.reset();
        GuiTest::TearDown();
    }
    CNerUIListSelector* List() { return m_field->GetList(); }
    CNerUIListSelectorItem* Item(int i) { return List()->GetItemAt(i); }
    // Hands the event straight to the list, with no window or focus involved. The result tells
    // whether the list handled the key, not whether the choice moved.
    bool Key(uint32_t vk, bool bDown = true) {
        CNerUIEvent event = KeyDown(vk, bDown);
        return List()->OnEvent(event);
    }
    // The event goes to the row itself, not through the list, so no position has to hit it. The
    // result again means handled, not changed.
    bool Mouse(int nRow, uint32_t kind, uint32_t button = 0, bool bDown = false) {
        CNerUIEvent event = MouseEvent(kind, button, bDown);
        return Item(nRow)->OnEvent(event);
    }
    bool Click(int nRow) { return Mouse(nRow, NerUIEvent::MouseButton, 1, true); }
    // The row carrying the selected look, -1 when none; fails when more than one does.
    int SelectedRow() {
        // The loop runs on after the first hit, which is how a second selected row is noticed. In
        // that case the last one is returned and the test has already failed.
        int nFound = -1;
        for (int i = 0; i < List()->GetCount(); ++i) {
            if (Item(i)->HasClass("NERUI_LISTSELECTOR_ITEM_SELECTED")) {
                EXPECT_EQ(-1, nFound) << "two rows look selected";
                nFound = i;
            }
        }
        return nFound;
    }
    CNerUIVariant Value() {
        // Starts undefined on every call, so an earlier answer cannot leak into the next
        // comparison.
        CNerUIVariant v;
        m_field->GetValue(v);
        return v;
    }
    int Changes() const { return m_pChanges->m_nCount; }

    CNerRefPtr<CNerFormListSelector> m_field;
    std::unique_ptr<ChangeCounter> m_pChanges;
};

TEST_F(FormListSelector, ItemsHoldTheirImageOrAHiddenSpacerAndTheirText) {
    ASSERT_EQ(3, List()->GetCount());
    EXPECT_TRUE(List()->HasClass("NERUI_LISTSELECTOR"));
    EXPECT_TRUE(List()->GetBoolProperty(NerUIProp::Focusable));
    EXPECT_TRUE(List()->GetBoolProperty(NerUIProp::WantArrows));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(nullptr, Item(i));
        EXPECT_TRUE(Item(i)->HasClass("NERUI_LISTSELECTOR_ITEM"));
        // Each row has two children in a fixed order: the image or its spacer at 0, the text at 1.
        // The casts below rely on these positions.
        ASSERT_EQ(2, Item(i)->GetCount());
    }
    auto* picture = dynamic_cast<CNerUIPicture*>(Item(1)->GetItem(0));
    ASSERT_NE(nullptr, picture);
    EXPECT_TRUE(picture->HasClass("NERFORM_LISTSELECTOR_ITEM_IMAGE"));
    ASSERT_NE(nullptr, picture->GetImage());
    EXPECT_EQ(32512, picture->GetImage()->GetResourceId());
    auto* spacer = dynamic_cast<CNerUISpace*>(Item(0)->GetItem(0));
    ASSERT_NE(nullptr, spacer);
    // The row without an image still has a first child, but a hidden one, so the text stays at
    // index 1 in every row.
    EXPECT_FALSE(spacer->IsVisible());
    auto* text = dynamic_cast<CNerUIText*>(Item(2)->GetItem(1));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(CStringW(u"Amazon S3"), text->GetText());
    EXPECT_TRUE(text->HasClass("NERFORM_LISTSELECTOR_ITEM_TEXT"));
    // The field: caption beside the list, its classes on the wrapper.
    EXPECT_TRUE(m_field->GetElement()->HasClass("NERFORM_LISTSELECTOR"));
    EXPECT_TRUE(m_field->GetElement()->HasClass("NERFORM_CLASS_4"));
    EXPECT_TRUE(List()->HasClass("NERFORM_FIELD_INPUT"));
}

TEST_F(FormListSelector, WithoutACurrentRowTheArrowsAreHandledAndMoveNothing) {
    EXPECT_TRUE(Value().IsUndefined());
    // Down does not enter the list at row 0 when nothing is chosen. The key is still taken, the
    // index stays -1 and no change is raised.
    EXPECT_TRUE(Key(kDown));
    EXPECT_TRUE(Key(kUp));
    EXPECT_EQ(-1, List()->GetCurrentIndex());
    EXPECT_EQ(-1, SelectedRow());
    EXPECT_EQ(0, Changes());
}

TEST_F(FormListSelector, AClickChoosesItsRowOnceAndAgainChangesNothing) {
    EXPECT_TRUE(Click(1));
    EXPECT_EQ(1, SelectedRow());
    EXPECT_EQ(CNerUIVariant(1), Value());
    EXPECT_EQ(1, Changes());
    // The repeated click is still handled, since true does not stand for a change. The counter
    // tells the two apart: it stays at 1.
    EXPECT_TRUE(Click(1));
    EXPECT_EQ(1, Changes());
    // Only a left press chooses.
    EXPECT_FALSE(Mouse(2, NerUIEvent::MouseButton, 3, true));
    // The left button again, but its release. A release leaves the choice on row 1 and is reported
    // as not handled.
    EXPECT_FALSE(Mouse(2, NerUIEvent::MouseButton, 1, false));
    EXPECT_EQ(1, SelectedRow());
    EXPECT_TRUE(Click(2));
    EXPECT_EQ(2, SelectedRow());
    EXPECT_EQ(2, Changes());
}

TEST_F(FormListSelector, ArrowsMoveTheChoiceAndStopAtBothEnds) {
    // This click is the first change, which is why the table below starts at a count of 1, not 0.
    ASSERT_TRUE(Click(0));
    // One key with the row and the running count expected after it. From row 0 with count 1, Up
    // stays at 0 and 1, two Downs reach row 2 with count 3, and a third Down leaves both alone.
    // Two Ups return to row 0 with count 5, and the last Up adds nothing.
    struct Step {
        uint32_t key;
        int row;
        int changes;
    };
    // Up on the first row and Down on the last change nothing, and are still handled.
    const Step steps[] = {{kUp, 0, 1}, {kDown, 1, 2}, {kDown, 2, 3}, {kDown, 2, 3},
                          {kUp, 1, 4}, {kUp, 0, 5},   {kUp, 0, 5}};
    for (const Step& s : steps) {
        EXPECT_TRUE(Key(s.key));
        EXPECT_EQ(s.row, List()->GetCurrentIndex());
        EXPECT_EQ(s.row, SelectedRow());
        EXPECT_EQ(s.changes, Changes());
    }
    // Key releases and other keys are left to others.
    EXPECT_FALSE(Key(kDown, false));
    EXPECT_FALSE(Key(0x24));
    EXPECT_EQ(0, List()->GetCurrentIndex());
}

TEST_F(FormListSelector, TheFocusGivesTheCurrentRowTheSelectedLook) {
    ASSERT_TRUE(Click(0));
    // The list pane's own handling moved the current row.
    List()->SetCurrentIndex(2);
    // The click on row 0 made the count 1. Once the focus event is through, the look has followed
    // the current index to row 2 and the count is 2. A second focus finds both in step and adds
    // nothing.
    List()->RaiseEvent(NerUIEvent::Focus, false);
    EXPECT_EQ(2, SelectedRow());
    EXPECT_EQ(2, Changes());
    List()->RaiseEvent(NerUIEvent::Focus, false);
    EXPECT_EQ(2, Changes());
}

TEST_F(FormListSelector, HoveringHighlightsOtherRowsNotTheCurrentOne) {
    ASSERT_TRUE(Click(0));
    // Enter and leave return false even where they change a row's look: highlighting does not
    // claim the event.
    EXPECT_FALSE(Mouse(0, NerUIEvent::MouseEnter));
    EXPECT_FALSE(Item(0)->HasClass("NERUI_LISTSELECTOR_ITEM_HILIGHTED"));
    EXPECT_FALSE(Mouse(1, NerUIEvent::MouseEnter));
    EXPECT_TRUE(Item(1)->HasClass("NERUI_LISTSELECTOR_ITEM_HILIGHTED"));
    EXPECT_FALSE(Mouse(1, NerUIEvent::MouseLeave));
    EXPECT_FALSE(Item(1)->HasClass("NERUI_LISTSELECTOR_ITEM_HILIGHTED"));
    // Choosing a highlighted row takes its highlight away.
    Mouse(2, NerUIEvent::MouseEnter);
    ASSERT_TRUE(Item(2)->HasClass("NERUI_LISTSELECTOR_ITEM_HILIGHTED"));
    Click(2);
    EXPECT_FALSE(Item(2)->HasClass("NERUI_LISTSELECTOR_ITEM_HILIGHTED"));
    // The two looks exclude each other on a chosen row, so the click must remove one class as well
    // as add the other.
    EXPECT_TRUE(Item(2)->HasClass("NERUI_LISTSELECTOR_ITEM_SELECTED"));
    EXPECT_FALSE(Mouse(2, NerUIEvent::MouseMove));
}

TEST_F(FormListSelector, SetValueTakesOnlyARowInsideTheListAndReportsNothing) {
    m_field->SetValue(CNerUIVariant(1));
    ASSERT_EQ(CNerUIVariant(1), Value());
    // One past the end, below zero, and three values that are not integers. The text "2" is not
    // converted to row 2 here, whereas the radio group does accept a text number as a position.
    const CNerUIVariant ignored[] = {CNerUIVariant(3), CNerUIVariant(-1), CNerUIVariant(u"2"),
                                     CNerUIVariant(true), CNerUIVariant()};
    for (const CNerUIVariant& v : ignored) {
        m_field->SetValue(v);
        EXPECT_EQ(CNerUIVariant(1), Value()) << Dump(v);
        EXPECT_EQ(1, SelectedRow());
    }
    m_field->SetValue(CNerUIVariant(2));
    EXPECT_EQ(CNerUIVariant(2), Value());
    EXPECT_EQ(2, SelectedRow());
    // Values set by code moved the choice twice, from none to 1 and from 1 to 2, and neither
    // raised a change. Only the user's actions are meant to be counted.
    EXPECT_EQ(0, Changes());
}

TEST_F(FormListSelector, SelectItemAndSelectRaiseNothing) {
    EXPECT_FALSE(List()->SelectItem(3));
    EXPECT_FALSE(List()->SelectItem(-1));
    // SelectItem moves the selected item but leaves the current index at -1. It returns false for
    // a row outside the list and for the row already selected, as the repeated call shows.
    EXPECT_TRUE(List()->SelectItem(1));
    EXPECT_EQ(-1, List()->GetCurrentIndex());
    EXPECT_FALSE(List()->SelectItem(1));
    // Select moves both, the current index and the selected item, and like SelectItem it raises no
    // change.
    EXPECT_TRUE(List()->Select(2));
    EXPECT_EQ(2, List()->GetCurrentIndex());
    EXPECT_EQ(Item(2), List()->GetSelectedItem());
    EXPECT_EQ(0, Changes());
}

class FormListSelectorShown : public FormTest {};

// A vertical list: in a shown form every item has a row of its own, one below the other.
TEST_F(FormListSelectorShown, ItsItemsStandOneBelowTheOther) {
    // The form is given this variable's address, so it has to live until the form is closed at the
    // end of the test.
    CStringW choice = u"ftp";
    auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
        f.AddListSelector(CNerUIVariant(u"kind"), &choice, u"Kind", u"",
                          Items({{u"local", u"Local folder"}, {u"ftp", u"FTP server"}, {u"s3", u"Amazon S3"}}));
    }));
    auto* field = d->Field<CNerFormListSelector>(CNerUIVariant(u"kind"));
    ASSERT_NE(nullptr, field);
    CNerUIListSelector* list = field->GetList();
    ASSERT_EQ(3, list->GetCount());
    for (int i = 1; i < 3; ++i) {
        const CNerUIRect above = list->GetItemAt(i - 1)->GetRect();
        const CNerUIRect rect = list->GetItemAt(i)->GetRect();
        EXPECT_EQ(above.left, rect.left) << i;
        // Less or equal, because rows may touch: the bottom edge of one can be the top edge of the
        // next.
        EXPECT_LE(above.bottom, rect.top) << i;
    }
    Close();
}

} // namespace
} // namespace NER::gui::test
