// CJobDirectionDropdown: the popup under the toolbar's direction control that makes the current
// job a one-way Backup job or a two-way Synchronize job. The main window makes it on the first
// click of the control (owned by the frame, window style 0), anchors it under the toolbar and
// shows it; a choice asks the frame to change the job's direction and hides the popup, and so
// does turning elsewhere (the root pane losing the focus). It keeps its content and is shown
// and hidden again; it goes with the main window.
//
// Threads: the UI thread of the main window.
#pragma once

#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUITablePaneBase.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace NER {

class CMainFrameV10;

// The choices' icons and the width of their description cells.
constexpr int kKrDirectionBackupIcon = 274;
constexpr int kKrDirectionSyncIcon = 273;
constexpr int kKrDirectionTextWidth = 550;

// The height a wrapped text takes at a width (0 when it cannot say).
int32_t KrWrappedTextHeight(CNerUIText* pText, int nWidth);

class CJobDirectionDropdown : public CNerUIWindowT<CJobDirectionDropdown> {
public:
    explicit CJobDirectionDropdown(CMainFrameV10* pFrame);

    // The title and the two choices as the root pane's rows (once, before the window is made).
    void CreateContent();

    // Each reports its event handled.
    bool OnChooseBackup();
    bool OnChooseSync();
    bool OnDismiss();

    CNerUITablePaneBase* GetBackupChoice() const { return m_pBackup; }
    CNerUITablePaneBase* GetSyncChoice() const { return m_pSync; }
    CNerUITablePane* GetContentPane() const { return m_pContent; }

private:
    CNerUITablePaneBase* MakeChoice(int nIcon, const char16_t* szTitleKey, const char16_t* szDescKey);
    bool Choose(int32_t nDirection);

    CMainFrameV10* m_pFrame;
    CNerUIFontDesc m_fontTitle;
    CNerUIFontDesc m_fontChoice;
    CNerUITablePane* m_pContent = nullptr;
    CNerUITablePaneBase* m_pBackup = nullptr;
    CNerUITablePaneBase* m_pSync = nullptr;
};

} // namespace NER

using NER::CJobDirectionDropdown;
using NER::KrWrappedTextHeight;
