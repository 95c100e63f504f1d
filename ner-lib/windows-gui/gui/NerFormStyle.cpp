/*
 * Writes the option forms' look into a style sheet as a sequence of selectors followed by property
 * settings. Small helpers fix an element's cell, set its width or height mode and open a
 * parent-child selector; the placement functions combine them for captions and radio items. The
 * default rules call those functions first and then refine single classes, so their order carries
 * meaning. The sheet is the shared state: a setting goes to the rule opened last, and helpers that
 * return the sheet let a caller continue that rule.
 */
#include "windows-gui/gui/NerFormStyle.h"

namespace NER {

namespace {

// Lengths of a cell: flexible takes the free room, by content only what the element needs.
constexpr int kLengthFlexible = 2;
constexpr int kLengthByContent = 3;

// The window background, the tool-tip background, highlighted text, highlight and button face.
constexpr int kSysColorWindow = 5;
// These colour constants are Windows system colour indices, the COLOR_ values taken by
// GetSysColor, and not RGB values. They belong with the SysColor properties, while kLinkColour
// goes to ForegroundColor.
constexpr int kSysColorHighlight = 13;
constexpr int kSysColorHighlightText = 14;
constexpr int kSysColorButtonFace = 15;
constexpr int kSysColorInfoBackground = 24;

// The link's blue (red 0x10, green 0x6B, blue 0xD0) and its underlined font style.
constexpr int kLinkColour = 0x00D06B10;
constexpr int kFontStyleUnderline = 4;

// A cell at a fixed column and row, whatever cell came before it.
CNerUIStyleSheet& SetCell(CNerUIStyleSheet& sheet, int nColumn, int nRow) {
    // Six of the eight settings switch off placement relative to a previous cell; the other two
    // give the fixed column and row. Leaving one out could let a relative setting from an earlier
    // rule remain in force.
    return sheet.Set(NerUIProp::CellNextInRow, false)
        .Set(NerUIProp::CellSameCol, false)
        .Set(NerUIProp::CellRelativeColumns, 0)
        .Set(NerUIProp::CellColumn, nColumn)
        .Set(NerUIProp::CellNextInColumn, false)
        .Set(NerUIProp::CellSameRow, false)
        .Set(NerUIProp::CellRelativeRows, 0)
        .Set(NerUIProp::CellRow, nRow);
}

CNerUIStyleSheet& SetCellWidth(CNerUIStyleSheet& sheet, int nMode) {
    // The value is written together with the mode so that no length from an earlier rule is left
    // beside the new mode. The rule must already be open; this helper does not begin one.
    return sheet.Set(NerUIProp::CellWidthLengthMode, nMode).Set(NerUIProp::CellWidthLengthValue, 0);
}

CNerUIStyleSheet& SetCellHeight(CNerUIStyleSheet& sheet, int nMode) {
    return sheet.Set(NerUIProp::CellHeightLengthMode, nMode).Set(NerUIProp::CellHeightLengthValue, 0);
}

// A selector of classes, each the child of the one before it.
CNerUIStyleSheet& ChildChain(CNerUIStyleSheet& sheet, std::initializer_list<const char*> classes) {
    // The flag keeps the child step between classes and away from the front: {"A", "B"} gives rule
    // A, child step, rule B. The last class's rule stays open, so the caller's next settings
    // belong to the whole chain.
    bool bFirst = true;
    for (const char* pszClass : classes) {
        if (!bFirst)
            sheet.ChildStep();
        sheet.BeginRule(pszClass);
        bFirst = false;
    }
    return sheet;
}

struct CCells {
    int m_nFirstColumn;
    int m_nFirstRow;
    int m_nSecondColumn;
    int m_nSecondRow;
};

// Columns and rows of (caption, input) for a caption placement, and of (button, extension) for
// a radio group mode: the same four arrangements.
CCells CellsOf(int nPlacement) {
    // The first pair is the caption or button, the second the input or extension, each as column
    // and row. After gives {1, 0, 0, 0}: first part in column 1, second in column 0, both in row
    // 0. Before and any unknown number reach the default.
    switch (nPlacement) {
    case NerFormCaption::After:
        return {1, 0, 0, 0};
    case NerFormCaption::Above:
        return {0, 0, 0, 1};
    case NerFormCaption::Below:
        return {0, 1, 0, 0};
    default:
        return {0, 0, 1, 0};
    }
}

} // namespace

void NerFormAddCaptionPlacementRules(CNerUIStyleSheet& sheet, const char* pszKindClass, int nPlacement) {
    CCells cells = CellsOf(nPlacement);
    SetCell(ChildChain(sheet, {pszKindClass, "NERFORM_FIELD_CAPTION"}), cells.m_nFirstColumn,
            cells.m_nFirstRow);
    SetCell(ChildChain(sheet, {pszKindClass, "NERFORM_FIELD_INPUT"}), cells.m_nSecondColumn,
            cells.m_nSecondRow);
    // The caption's selector is opened again because the input's rule has been opened since;
    // without it the width would land on the input. A caption beside its input on the left takes
    // its text's width, in the other placements the free width.
    SetCellWidth(ChildChain(sheet, {pszKindClass, "NERFORM_FIELD_CAPTION"}),
                 nPlacement == NerFormCaption::Before ? kLengthByContent : kLengthFlexible);
}

void NerFormAddRadioGroupRules(CNerUIStyleSheet& sheet, const char* pszSelectorClass, int nMode) {
    CCells cells = CellsOf(nMode);
    // Each call opens a new rule on the button's selector. It is needed twice, since the
    // extension's rule is opened between the button's cell and its width.
    auto button = [&]() -> CNerUIStyleSheet& {
        return ChildChain(sheet, {pszSelectorClass, "NERFORM_FIELD_INPUT", "NERFORM_RADIOGROUP_ITEM",
                                  "NERFORM_RADIOGROUP_ITEM_BUTTON"});
    };
    SetCell(button(), cells.m_nFirstColumn, cells.m_nFirstRow);
    SetCell(ChildChain(sheet, {pszSelectorClass, "NERFORM_FIELD_INPUT", "NERFORM_RADIOGROUP_ITEM",
                               "NERFORM_RADIOGROUP_ITEM_EXTENSION"}),
            cells.m_nSecondColumn, cells.m_nSecondRow);
    // The mode is tested by number here because CellsOf folds unknown modes into mode 0. Mode 2,
    // for example, puts the button at column 0, row 0, the extension at column 0, row 1, and gives
    // the button the flexible width.
    SetCellWidth(button(), nMode == 0 || nMode == 1 ? kLengthByContent : kLengthFlexible);
}

void NerFormAddDefaultRules(CNerUIStyleSheet& sheet, bool bCaptionAfterInput) {
    sheet.BeginRule("NERFORM_VGROUP").Set(NerUIProp::RowGap, 4);
    // In a vertical group the gap lies between rows and the children share out the width; the
    // horizontal group below does the same with columns and height.
    SetCellWidth(ChildChain(sheet, {"NERFORM_VGROUP", "__ALL__"}), kLengthFlexible);
    sheet.BeginRule("NERFORM_HGROUP").Set(NerUIProp::ColumnGap, 6);
    SetCellHeight(ChildChain(sheet, {"NERFORM_HGROUP", "__ALL__"}), kLengthFlexible);
    SetCellHeight(SetCellWidth(sheet.BeginRule("NERFORM_GROUP_SCROLLABLE"), kLengthFlexible), kLengthFlexible)
        .Set(NerUIProp::VScroll, true)
        .Set(NerUIProp::HScroll, true);
    // Wrapping is on and all three ellipsis forms are off, so a long caption continues on further
    // lines instead of being shortened.
    ChildChain(sheet, {"NERFORM_FIELD", "NERFORM_FIELD_CAPTION"})
        .Set(NerUIProp::CellVerticalFill, false)
        .Set(NerUIProp::CellHorizontalFill, false)
        .Set(NerUIProp::Multiline, true)
        .Set(NerUIProp::WordWrap, true)
        .Set(NerUIProp::EndEllipsis, false)
        .Set(NerUIProp::PathEllipsis, false)
        .Set(NerUIProp::WordEllipsis, false);
    sheet.BeginRule("NERFORM_FIELD_READONLY")
        .Set(NerUIProp::Enabled, false)
        .Set(NerUIProp::BackgroundSysColor, kSysColorInfoBackground);
    sheet.BeginRule("NERFORM_GROUP_BOX").Set(NerUIProp::PaddingLeft, 6).Set(NerUIProp::PaddingRight, 6);

    int nSideCaption = bCaptionAfterInput ? NerFormCaption::After : NerFormCaption::Before;
    NerFormAddCaptionPlacementRules(sheet, "NERFORM_EDITBOX", NerFormCaption::Above);
    NerFormAddCaptionPlacementRules(sheet, "NERFORM_RADIOGROUP", NerFormCaption::Above);
    NerFormAddCaptionPlacementRules(sheet, "NERFORM_SELECT", nSideCaption);
    NerFormAddCaptionPlacementRules(sheet, "NERFORM_NUMEDITWITHSPIN", nSideCaption);
    NerFormAddCaptionPlacementRules(sheet, "NERFORM_LISTSELECTOR", NerFormCaption::Above);
    NerFormAddRadioGroupRules(sheet, "NERFORM_RADIOGROUP", 2);

    // The settings come after the whole run of selectors. Keep the run together: a setting placed
    // in between would go to the rule open at that point.
    sheet.BeginRule("NERFORM_STATIC")
        .BeginRule("NERFORM_BUTTON")
        .DescendantStep()
        .BeginRule("__TABLE__")
        .BeginRule("NERFORM_LINK")
        .Set(NerUIProp::ColumnGap, 4)
        .Set(NerUIProp::RowGap, 4);
    sheet.BeginRule("NERFORM_BUTTON")
        .Set(NerUIProp::EnlargeWidthBy, 10)
        .Set(NerUIProp::EnlargeHeightBy, 3)
        .Set(NerUIProp::MinWidth, 80);
    sheet.BeginRule("NERFORM_EDITBOX")
        .BeginRule("NERFORM_SELECT")
        .BeginRule("NERFORM_NUMEDITWITHSPIN")
        .BeginRule("NERFORM_RADIOGROUP")
        .BeginRule("NERFORM_LISTSELECTOR")
        .Set(NerUIProp::ColumnGap, 4)
        .Set(NerUIProp::RowGap, 3);
    sheet.BeginRule("NERFORM_STATIC")
        .DescendantStep()
        .BeginRule("__PICTURE__")
        .Set(NerUIProp::CellVerticalFill, false);
    SetCellWidth(sheet.BeginRule("NERFORM_STATIC").DescendantStep().BeginRule("__TEXT__"), kLengthFlexible);
    // Minimum and preferred size are both 16, and filling is off in both directions, so a button's
    // picture is not stretched to its cell.
    sheet.BeginRule("NERFORM_BUTTON")
        .DescendantStep()
        .BeginRule("__PICTURE__")
        .Set(NerUIProp::CellHorizontalFill, false)
        .Set(NerUIProp::CellVerticalFill, false)
        .Set(NerUIProp::MinWidth, 16)
        .Set(NerUIProp::PreferredWidth, 16)
        .Set(NerUIProp::MinHeight, 16)
        .Set(NerUIProp::PreferredHeight, 16);
    sheet.BeginRule("NERFORM_BUTTON")
        .DescendantStep()
        .BeginRule("__TEXT__")
        .Set(NerUIProp::Multiline, false)
        .Set(NerUIProp::WordWrap, false);
    // No rule is opened here, so these settings continue the button text's rule above. The cell
    // takes the free room while the text itself does not fill it. A BeginRule put in between would
    // redirect them.
    SetCellWidth(sheet, kLengthFlexible)
        .Set(NerUIProp::CellHorizontalFill, false)
        .Set(NerUIProp::CellVerticalFill, false);
    sheet.BeginRule("NERFORM_LINK")
        .DescendantStep()
        .BeginRule("__PICTURE__")
        .Set(NerUIProp::CellVerticalFill, false);
    // The colour constant has red in its lowest byte, as a Windows COLORREF does: 0x00D06B10 is
    // red 0x10, green 0x6B, blue 0xD0.
    SetCellWidth(sheet.BeginRule("NERFORM_LINK").DescendantStep().BeginRule("__TEXT__"), kLengthFlexible)
        .Set(NerUIProp::ForegroundColor, kLinkColour)
        .Set(NerUIProp::FontWeight, 0)
        .Set(NerUIProp::FontStyle, kFontStyleUnderline);
    sheet.BeginRule("NERFORM_EDITBOX")
        .DescendantStep()
        .BeginRule("__EDIT__")
        .Set(NerUIProp::DefaultColours, true)
        .Set(NerUIProp::Border, true)
        .Set(NerUIProp::MinWidthChars, 10);
    // This continues the edit control's rule opened just above: it may widen with the form, but
    // keeps its own height.
    SetCellWidth(sheet, kLengthFlexible).Set(NerUIProp::CellVerticalFill, false);
    ChildChain(sheet, {"NERFORM_RADIOGROUP", "NERFORM_FIELD_CAPTION"});
    ChildChain(sheet, {"NERFORM_RADIOGROUP", "NERFORM_FIELD_INPUT"});
    sheet.BeginRule("NERFORM_RADIOGROUP_ITEM").BeginRule("NERFORM_RADIOGROUP_ITEM_EXTENSION");
    // The width applies to the run of selectors begun in the three statements above, which set
    // nothing themselves.
    SetCellWidth(sheet, kLengthFlexible);
    sheet.BeginRule("NERFORM_RADIOGROUP")
        .DescendantStep()
        .BeginRule("__TABLE__")
        .Set(NerUIProp::ColumnGap, 4)
        .Set(NerUIProp::RowGap, 3);
    sheet.BeginRule("NERFORM_NUMEDITWITHSPIN_EDIT")
        .Set(NerUIProp::CellPaddingTop, 2)
        .Set(NerUIProp::CellPaddingBottom, 2);
    // The spin part has a fixed preferred width of 20 and a flexible height, so it can follow the
    // height of the edit beside it.
    SetCellHeight(sheet.BeginRule("NERFORM_NUMEDITWITHSPIN_SPIN"), kLengthFlexible)
        .Set(NerUIProp::MinWidth, 20)
        .Set(NerUIProp::PreferredWidth, 20);
    // The list control and its items use the NERUI_ prefix, while its field, item image and item
    // text use NERFORM_. A rule written with the wrong prefix addresses a different class.
    sheet.BeginRule("NERUI_LISTSELECTOR")
        .Set(NerUIProp::BackgroundSysColor, kSysColorWindow)
        .Set(NerUIProp::MinHeight, 30)
        .Set(NerUIProp::Border, true)
        .Set(NerUIProp::VScroll, true);
    SetCellWidth(sheet.BeginRule("NERUI_LISTSELECTOR_ITEM"), kLengthFlexible).Set(NerUIProp::ColumnGap, 6);
    sheet.BeginRule("NERFORM_LISTSELECTOR_ITEM_IMAGE")
        .BeginRule("NERFORM_LISTSELECTOR_ITEM_TEXT")
        .Set(NerUIProp::CellVerticalFill, false)
        .Set(NerUIProp::CellPaddingLeft, 4)
        .Set(NerUIProp::CellPaddingTop, 3)
        .Set(NerUIProp::CellPaddingRight, 4)
        .Set(NerUIProp::CellPaddingBottom, 3);
    sheet.BeginRule("NERUI_LISTSELECTOR_ITEM_SELECTED")
        .Set(NerUIProp::ForegroundSysColor, kSysColorHighlightText)
        .Set(NerUIProp::BackgroundSysColor, kSysColorHighlight);
    // This rule changes the background alone; the text colour is set just for selected items.
    sheet.BeginRule("NERUI_LISTSELECTOR_ITEM_HILIGHTED")
        .Set(NerUIProp::BackgroundSysColor, kSysColorButtonFace);
    SetCellHeight(
        SetCellWidth(ChildChain(sheet, {"NERFORM_LISTSELECTOR", "NERFORM_FIELD_INPUT"}), kLengthFlexible),
        kLengthFlexible);
    // This has to follow the placement rules above, which give a caption before its input the
    // width of its text. Here the numeric edit's caption gets the free width and, in the next
    // rule, its input the content width, so the spare room goes to the caption.
    SetCellWidth(ChildChain(sheet, {"NERFORM_NUMEDITWITHSPIN", "NERFORM_FIELD_CAPTION"})
                     .Set(NerUIProp::CellVerticalFill, false),
                 kLengthFlexible);
    SetCellWidth(sheet.BeginRule("NERFORM_NUMEDITWITHSPIN").DescendantStep().BeginRule("NERFORM_FIELD_INPUT"),
                 kLengthByContent)
        .Set(NerUIProp::CellVerticalFill, false);
    sheet.BeginRule("NERFORM_NUMEDITWITHSPIN")
        .DescendantStep()
        .BeginRule("__EDIT__")
        .Set(NerUIProp::DefaultColours, true)
        .Set(NerUIProp::Border, true);
    // The last rule is finished by the next BeginRule or by whatever the caller appends.
}

} // namespace NER
