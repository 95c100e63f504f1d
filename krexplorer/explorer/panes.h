// The explorer's two layout windows over the window layer's pane container and splitter:
// CKrPaneContainer, whose caption and close button take the active-caption colour while the
// keyboard focus is inside it (the title then in system colour 19), and CKrSplitterWindow,
// whose bar carries a grip of three dots and whose position is clamped into the window.
//
// Threads: the UI thread.
#pragma once

#include "platform-gui/api/win32.h"
#include "windows-gui/atl/atl-panecontainer.h"
#include "windows-gui/atl/atl-splitter.h"

namespace NER {

// The caption's title colour while active: the inactive caption text's system colour.
constexpr int kKrPaneActiveTextColor = 19;

class CKrPaneContainer : public WTL::CPaneContainerImpl<CKrPaneContainer> {
public:
    using Base = WTL::CPaneContainerImpl<CKrPaneContainer>;
    DECLARE_WND_CLASS_EX(u"KrPaneContainer", 0, -1)

    // Whether the focus is in the container or one of its descendants.
    bool IsActive() const;
    // Repaints the caption when the focus went in or out since the last call; true when it did.
    bool UpdateActive();
    // The caption band's ground colour index for the state.
    static int CaptionColorIndex(bool bActive) { return bActive ? COLOR_ACTIVECAPTION : COLOR_3DFACE; }

    void DrawPaneTitle(HDC hdc);
    LRESULT OnCloseButtonDraw(NMCUSTOMDRAW* cd);

    bool m_bShownActive = false;
};

class CKrSplitterWindow : public WTL::CSplitterWindowImpl<CKrSplitterWindow, true> {
public:
    using Base = WTL::CSplitterWindowImpl<CKrSplitterWindow, true>;
    DECLARE_WND_CLASS_EX(u"KrSplitterWindow", CS_DBLCLKS, COLOR_WINDOW)

    // The bar in the face colour with three dots 7 pixels apart at its middle; nothing in
    // single-pane mode or before a position is set.
    void DrawSplitterBar(HDC hdc);
    // The centres of the three dots for a bar rectangle.
    static void GripCentres(const RECT& bar, POINT (&centres)[3]);
};

} // namespace NER

using NER::CKrPaneContainer;
using NER::CKrSplitterWindow;
