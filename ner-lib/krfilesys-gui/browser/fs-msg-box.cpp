#include "krfilesys-gui/browser/fs-msg-box.h"

#include "portable/system/ner-log.h"
#include "windows-gui/gui/NerMsgBox.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

namespace {

constexpr const char16_t* kCaption = u"Korvelan";

// pCheck null: no check box; nSeconds 0: no count-down. Both boxes share every other step.
int ShowFsBox(const char16_t* szWho, HWND hOwner, const CStringW& sText, UINT uType, int* pCheck,
              int nSeconds) {
    NerMainLog().Printf(u"%s: %s\n", szWho, sText.GetString());
    CNerMsgBox box(uType);
    box.m_marker = CNerMsgBoxDlg::kProgramMarker;
    HINSTANCE hModule = NerGetResourceModule();
    box.m_windowIconModule = hModule != nullptr ? hModule : ::GetModuleHandleW(nullptr);
    box.m_windowIconId = kKrFsMsgBoxIconId;
    if (pCheck != nullptr)
        box.SetCheckBox(*pCheck != 0);
    if (nSeconds > 0)
        box.SetTimeout(nSeconds);
    box.SetTexts(CStringW(kCaption), sText);
    // A modal dialog over an owner that is no window fails with 0; the layer would show it.
    const int nResult = hOwner != nullptr && !::IsWindow(hOwner) ? 0 : static_cast<int>(box.DoModal(hOwner));
    if (pCheck != nullptr)
        *pCheck = box.GetCheckBox() ? 1 : 0;
    NerMainLog().Printf(u"%s: return %d\n", szWho, nResult);
    return nResult;
}

} // namespace

int KrFsMsgBox(HWND hOwner, const CStringW& sText, UINT uType, int* pCheck) {
    return ShowFsBox(u"KrFsMsgBox", hOwner, sText, uType, pCheck, 0);
}

int KrFsMsgBoxTimeout(HWND hOwner, const CStringW& sText, UINT uType, int nSeconds) {
    return ShowFsBox(u"KrFsMsgBoxTimeout", hOwner, sText, uType, nullptr, nSeconds);
}

} // namespace NER
