// The programs' own message box: a modal toolkit dialog that takes MessageBoxW's type flags
// (button set, icon, default button) and adds a "Do not ask me again" check box that writes
// its state back to the caller, a countdown that closes the box by itself, and a read-only
// message text the user can select. A hidden static control (id 13749) carries the program's
// marker text, by which a second start finds a running instance that shows a box.
//
// Use: construct (on the heap, referenced, as every toolkit dialog), Build once, DoModal once;
// the result is the id of the pressed button, or the dialog's initial result (-1) when the
// countdown closed the box. OK, Cancel, Abort, Retry, Ignore, Yes, No, Try Again and Continue
// all end it.
//
// The button texts, the closing text and the check box text are process-wide: the first box
// fills the button texts (and the closing text) when they are empty, so a program that wants
// localised ones fills them before its first box.
//
// NerInstallMsgBoxDlgHandler makes this box the one NerSevereMessageBox shows; the window
// programs call it once at their start, after the window layer is up.
//
// Threads: the UI thread only; the process-wide texts are filled on first use without a lock.
#pragma once

#include <cstdint>
#include <memory>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

class CNerMsgBoxDlg : public CNerUIDialog {
public:
    static constexpr int kMarkerId = 13749;
    static constexpr UINT_PTR kCountdownTimerId = 5108;
    // The marker the main program's boxes carry.
    static constexpr const char16_t* kProgramMarker = u"_Korvelan_Dialog_220373_";

    CNerMsgBoxDlg();
    ~CNerMsgBoxDlg() override;

    // Builds the content. dontAsk null hides the check box; timeoutSeconds 0 shows no
    // countdown. resourceModule only switches the window icon on (windowIconId).
    void Build(UINT type, const CStringW& title, const CStringW& text, const CStringW& marker,
               HINSTANCE resourceModule, UINT windowIconId, bool* dontAsk, uint16_t timeoutSeconds);

    // The process-wide texts, indexed by button id for the buttons.
    static CNerArray<CStringW>& MsgBoxButtonTexts();
    static CStringW& MsgBoxClosingText();
    static CStringW& MsgBoxDontAskText();

    // What Build made, for the program and for tests.
    CNerUIEdit* GetMessageElement() const { return m_pMessage; }
    CNerUICheckBox* GetCheckBox() const { return m_pCheckBox; }
    CNerUIStatic* GetCountdownLabel() const { return m_pCountdown; }
    CNerUIStatic* GetMarker() const { return m_pMarker; }
    CNerUIImage* GetIconImage() const { return m_pIconImage; }
    CNerUITablePane* GetButtonPane() const { return m_pButtonPane; }
    // The page of the root pane that holds the whole box.
    CNerUITablePane* GetContentPane() const { return m_pContent; }
    int GetSecondsLeft() const { return m_nSecondsLeft; }
    COLORREF GetWindowColour() const { return m_crWindow; }
    COLORREF GetMenuColour() const { return m_crMenu; }
    COLORREF GetSeparatorColour() const { return m_crSeparator; }

private:
    void AddIcon(UINT type, CNerUITablePane* pPane);
    void AddButtons(UINT type, CNerUITablePane* pPane);
    void UpdateCountdownText(int nSeconds);
    bool OnDontAskClicked();
    bool OnCountdownTick();
    bool OnUserIdle();
    bool OnRootNotify(int nCode);

    CNerUIFontDesc m_font;
    COLORREF m_crWindow = 0;
    COLORREF m_crMenu = 0;
    COLORREF m_crSeparator = 0;
    CNerUIImage* m_pIconImage = nullptr; // owned by the picture that shows it
    std::unique_ptr<CNerUIImage> m_pWindowIcon;
    CNerUIEdit* m_pMessage = nullptr;
    CNerUICheckBox* m_pCheckBox = nullptr;
    bool* m_pDontAsk = nullptr;
    CNerUIStatic* m_pCountdown = nullptr;
    CNerUIStatic* m_pMarker = nullptr;
    CNerUITablePane* m_pButtonPane = nullptr;
    CNerUITablePane* m_pContent = nullptr;
    int m_nSecondsLeft = 0;
};

// Shows a box of this kind for NerSevereMessageBox: the main program's marker, no check box,
// no countdown; answers the pressed button's id.
int NerShowMsgBoxDlg(HWND owner, const char16_t* text, const char16_t* caption, UINT type);
// Installs NerShowMsgBoxDlg as NerSevereMessageBox's handler.
void NerInstallMsgBoxDlgHandler();

} // namespace NER

using NER::CNerMsgBoxDlg;
using NER::NerInstallMsgBoxDlgHandler;
using NER::NerShowMsgBoxDlg;
