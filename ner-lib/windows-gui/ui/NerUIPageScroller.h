// The part of a dialog's page that scrolls when the window cannot grow to show all of it.
//
// A window-backed pane that scrolls up and down only: its content (a wizard's pages) is laid out
// in the pane's width and as high as it asks, and the pane itself asks for no height of its own
// below that, so a table short of room gives this row less and leaves the rows beside it (the
// buttons) whole. While the content is higher than the pane, the pane shows its vertical bar
// (the content then gets the width beside it), turns with the wheel, and a control inside that
// takes the focus while not wholly in view is scrolled into view.
//
// Threads: the UI thread that owns the windows.
#pragma once

#include "windows-gui/ui/NerUIPaneWindow.h"

namespace NER {

class CNerUIPageScroller : public CNerUIScrollablePaneWindow {
public:
    explicit CNerUIPageScroller(INerUIElement* pContent = nullptr);
    ~CNerUIPageScroller() override;

    // The width of the content, its full height whatever the height proposed.
    bool GetCachedSize(CNerUISize& size) override;
    void OnChildFocused(INerUIElement* pFocused, INerUIElement* pChild, bool bUser) override;
    // After the content's layout in the pane's window: a content whose height changed there
    // (measured in that window's fonts, at its monitor's DPI) drops the sizes kept for the pane.
    void LayoutClient(const RECT& rc) override;
    // The content lies higher than the pane: the bar is shown.
    bool IsScrolling() const { return m_sizeAll.cy > m_sizeClient.cy; }

protected:
    bool LaysOutTheWholeHeight() const override { return true; }

private:
    int m_nLaidOutHeight = -1;
};

} // namespace NER

using NER::CNerUIPageScroller;
