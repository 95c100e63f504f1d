// The main window's command panes: an icon above its caption in one clickable pane. The record
// keeps the three elements the main window needs later: the outer pane (which it lays out and
// on which it registers the click handler), the caption and the icon. The pane tree holds the
// elements; the record's pointers are plain and live as long as the tree does.
//
// Threads: the UI thread of the main window.
#pragma once

#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUITablePaneBase.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

struct KrIconCaptionPane {
    // Fills the record with a new pane: the icon resource (shown at 32 pixels, from its 48, 32
    // and 16 pixel sizes), the caption's text id, and the text id of the pane's tooltip.
    void Create(int nIconId, int nCaptionTextId, int nSecondTextId);

    CNerUITablePaneBase* m_pPane = nullptr;
    CNerUIText* m_pCaption = nullptr;
    CKrMultiscaleIcon* m_pIcon = nullptr;
};

} // namespace NER

using NER::KrIconCaptionPane;
