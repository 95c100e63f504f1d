// What the change tree's rows and their cells share: the localised texts they show, the action a
// row stands for, and the few node tests both the tree and the cells make.
#pragma once

#include "portable/base/ner-string.h"
#include "synclib/engine/sync-tree.h"
#include "windows-gui/gui/TreeListView.h"

namespace NER {

class CSyncJobFromList;

// The text of a key in the language table, or its English default when the table lacks it.
CStringW KrSyncTreeText(const char16_t* szKey, const char16_t* szEnglish);
// "(" + the text + ")".
CStringW KrSyncTreeParenText(const char16_t* szKey, const char16_t* szEnglish);

// The user action when set, else the engine's action (a done item keeps its codes here).
BYTE KrRowAction(const KrSyncTreeNode* pNode);
// The root, or either side's record is a folder.
bool KrRowIsFolderLike(const KrSyncTreeNode* pNode);
// The node has shown items below it.
bool KrRowHasShownItems(const KrSyncTreeNode* pNode);
// The job's current view mode, 0 to 24.
int KrRowViewMode(const CSyncJobFromList* pJob);

// The placeholder row's text: "Double-click to see next 5000 items".
CStringW KrSyncTreeMoreText();
// The background of every other file row: a lighter shade of the button face.
COLORREF KrAlternateRowColour();
// The stored column-width text applied to the header: field i sets column i when it is 8 to
// 2048; and the text of the header's widths (each at least 8, above 2048 written as 100).
void KrApplyColumnWidths(CTreeListViewCtrl& ctrl, const CStringW& sWidths);
CStringW KrColumnWidthsText(CTreeListViewCtrl& ctrl);

// Dark red of rows in error.
constexpr COLORREF kKrRowDarkRed = RGB(150, 0, 0);

} // namespace NER

using NER::KrAlternateRowColour;
using NER::KrApplyColumnWidths;
using NER::KrColumnWidthsText;
using NER::KrRowAction;
using NER::KrRowHasShownItems;
using NER::KrRowIsFolderLike;
using NER::KrRowViewMode;
using NER::KrSyncTreeMoreText;
using NER::KrSyncTreeParenText;
using NER::KrSyncTreeText;
