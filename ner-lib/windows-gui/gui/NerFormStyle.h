// The style rules the option forms are drawn by: the default rules of every form and the
// caption placements.
//
// Fields set no sizes or spacing themselves; these rules give the forms' classes their gaps,
// fills, cell positions and colours. The default rules come first in the host window's sheet
// (CNerFormBuilder::BuildForm writes them), the dialog's own rules after them, so a dialog can
// override any of them.
//
// A caption placement puts a field's "NERFORM_FIELD_CAPTION" and "NERFORM_FIELD_INPUT" parts
// into the cells of its pane: 0 caption before the input (as wide as its text), 1 after it, 2
// above it, 3 below it (the last three let the caption take the free width). The radio group's
// placement modes put each item's extension pane right of (0), left of (1), under (2) or above
// (3) its button; any other mode is placed as 0 with the button as wide as the cell.
//
// Threads: the thread that builds the sheet.
#pragma once

#include "portable/ui/ner-ui-style-sheet.h"

namespace NER {

namespace NerFormCaption {
enum : int { Before = 0, After = 1, Above = 2, Below = 3 };
}

// Three rules on kindClass > caption and kindClass > input: the two cells, then the caption's
// width.
void NerFormAddCaptionPlacementRules(CNerUIStyleSheet& sheet, const char* pszKindClass, int nPlacement);
// Three rules on selectorClass > input > item > button and > extension: the two cells, then the
// button's width.
void NerFormAddRadioGroupRules(CNerUIStyleSheet& sheet, const char* pszSelectorClass, int nMode);
// Every form's rules, in their fixed order; bCaptionAfterInput puts the captions of selects and
// numeric edits after their input.
void NerFormAddDefaultRules(CNerUIStyleSheet& sheet, bool bCaptionAfterInput);

} // namespace NER

using NER::NerFormAddCaptionPlacementRules;
using NER::NerFormAddDefaultRules;
using NER::NerFormAddRadioGroupRules;
namespace NerFormCaption = NER::NerFormCaption;
