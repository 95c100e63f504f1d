// The runner's message boxes over the layer's message box.
#include "kr-runner/runner/runner-boxes.h"

#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/system/ner-log.h"
#include "windows-gui/gui/NerMsgBox.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

namespace {

// nSeconds 0: the box waits for the user.
int ShowRunnerBox(const char16_t* szWho, HWND hOwner, const CStringW& sText, UINT uType, int nSeconds) {
    // The text goes in as an argument, never as the format, so a percent sign in it is logged as
    // it stands.
    NerMainLog().Printf(u"%s: %s\n", szWho, sText.GetString());
    if (hOwner == nullptr) {
        HWND hMain = KrGetMsgBoxMainWindow();
        // The registered main window may be gone already; the owner then stays null and the box
        // opens without one.
        if (hMain != nullptr && ::IsWindow(hMain))
            hOwner = hMain;
    }
    CNerMsgBox box(uType);
    // Marker, icon, timeout and texts all have to be set before DoModal, which returns only once
    // the box has closed.
    box.m_marker = CNerMsgBoxDlg::kProgramMarker;
    HINSTANCE hModule = NerGetResourceModule();
    // Without a resource module the icon is looked up in the running executable.
    box.m_windowIconModule = hModule != nullptr ? hModule : ::GetModuleHandleW(nullptr);
    box.m_windowIconId = kKrRunnerBoxIconId;
    if (nSeconds > 0)
        box.SetTimeout(nSeconds);
    box.SetTexts(CStringW(u"Korvelan Runner"), sText);
    const int nResult = static_cast<int>(box.DoModal(hOwner));
    NerMainLog().Printf(u"%s: return %d\n", szWho, nResult);
    return nResult;
}

} // namespace

int KrRunnerMessageBox(HWND hOwner, const CStringW& sText, UINT uType) {
    return ShowRunnerBox(u"KrRunner MsgBox", hOwner, sText, uType, 0);
}

int KrRunnerMessageBoxTimeout(HWND hOwner, const CStringW& sText, UINT uType) {
    return ShowRunnerBox(u"KrRunner MsgBoxTimeout", hOwner, sText, uType, kKrRunnerBoxTimeoutSeconds);
}

} // namespace NER
