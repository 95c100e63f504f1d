// The clickable table pane: an element that wraps a table pane and makes it one clickable
// piece with a pressed look and a tooltip. Its owner builds the rows into the inner pane
// (GetTablePane) and binds its handlers to the wrapper's click and context-menu events.
//
// Threads: the UI thread of the host window.
#pragma once

#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIContentWrapper.h"

namespace NER {

class CNerUITablePaneBase : public CNerUIContentWrapperBase {
public:
    // Around a table pane (the wrapper takes a reference); null makes an empty one.
    explicit CNerUITablePaneBase(CNerUITablePane* pInner = nullptr);
    ~CNerUITablePaneBase() override;

    CNerUITablePane* GetTablePane() const { return m_pInner; }
    // The pressed look (a pane button that stays down).
    void SetPressed(bool bPressed) { SetPressedLook(bPressed); }
    bool IsPressed() const { return m_bPressedLook != 0; }

private:
    CNerUITablePane* m_pInner;
};

} // namespace NER

using NER::CNerUITablePaneBase;
