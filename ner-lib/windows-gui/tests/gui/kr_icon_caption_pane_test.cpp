// The main window's icon-and-caption panes: the record's three elements, the icon in the first
// row with its horizontal cell padding, the caption in the second, neither filling its cell,
// the inner pane's padding and gaps, and the texts of the two ids.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/KrIconCaptionPane.h"

namespace NER::gui::test {
namespace {

// Checks the element tree that KrIconCaptionPane::Create builds from three numbers. This
// translator turns an id into "text <id>", so the caption and the tooltip reveal which argument
// reached them. The fixture installs it before the pane is created and puts the former one back
// afterwards, because the translator is shared by the program. The test then walks from the record
// to its pane, the table inside and the two cells, and compares their properties.
bool Texts(int id, CStringW& text) {
    text.Format(u"text %d", id);
    return true;
}

class KrIconCaption : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_saved = GetTextIDTranslator();
        SetTextIDTranslator(&Texts);
    }
    void TearDown() override {
        SetTextIDTranslator(m_saved);
        GuiTest::TearDown();
    }
    NerUITextIDTranslator m_saved = nullptr;
};

TEST_F(KrIconCaption, TheIconAboveTheCaptionInAClickablePane) {
    KrIconCaptionPane record;
    // The texts checked at the end show that 8 is the caption's id and 250 the tooltip's.
    record.Create(157, 8, 250);
    ASSERT_NE(nullptr, record.m_pPane);
    ASSERT_NE(nullptr, record.m_pCaption);
    ASSERT_NE(nullptr, record.m_pIcon);
    // Holds a reference to the pane, so the elements reached through the record stay alive during
    // the checks.
    CNerRefPtr<CNerUITablePaneBase> hold(record.m_pPane);

    CNerUITablePane* table = record.m_pPane->GetTablePane();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(table, record.m_pPane->GetContentElement());
    ASSERT_EQ(2, table->GetCount());
    // Both sides are compared as the same interface type, since a cast between base classes can
    // change the address.
    EXPECT_EQ(static_cast<INerUIElement*>(record.m_pIcon), table->GetItem(0));
    EXPECT_EQ(static_cast<INerUIElement*>(record.m_pCaption), table->GetItem(1));
    for (int id :
         {NerUIProp::PaddingLeft, NerUIProp::PaddingTop, NerUIProp::PaddingRight, NerUIProp::PaddingBottom})
        EXPECT_EQ(2, table->GetPropertyAs(id)) << id;
    EXPECT_EQ(1, table->GetPropertyAs(NerUIProp::RowGap));
    EXPECT_EQ(1, table->GetPropertyAs(NerUIProp::ColumnGap));

    struct Cell {
        CNerUIElementBase* element;
        int left, top, right, bottom;
    };
    // The icon has 8 pixels of padding at the left and right, the caption none at all.
    for (const Cell& c : {Cell{record.m_pIcon, 8, 0, 8, 0}, Cell{record.m_pCaption, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.element == record.m_pIcon ? "icon" : "caption");
        EXPECT_EQ(0, c.element->GetPropertyAs(NerUIProp::CellColSpan)) << "the whole row";
        EXPECT_TRUE(c.element->GetProperty(NerUIProp::CellLastInRow).GetBool()) << "a row of its own";
        EXPECT_FALSE(c.element->GetProperty(NerUIProp::CellHorizontalFill).GetBool());
        EXPECT_FALSE(c.element->GetProperty(NerUIProp::CellVerticalFill).GetBool());
        EXPECT_EQ(c.left, c.element->GetPropertyAs(NerUIProp::CellPaddingLeft));
        EXPECT_EQ(c.top, c.element->GetPropertyAs(NerUIProp::CellPaddingTop));
        EXPECT_EQ(c.right, c.element->GetPropertyAs(NerUIProp::CellPaddingRight));
        EXPECT_EQ(c.bottom, c.element->GetPropertyAs(NerUIProp::CellPaddingBottom));
    }

    EXPECT_EQ((std::vector<int>{16, 32, 48}), record.m_pIcon->GetSizes());
    EXPECT_EQ(32, record.m_pIcon->GetDisplaySize()) << "at 96 DPI";
    EXPECT_EQ(CStringW(u"text 8"), record.m_pCaption->GetText());
    EXPECT_EQ(CStringW(u"text 250"), record.m_pPane->GetTooltipText().GetText());
}

} // namespace
} // namespace NER::gui::test
