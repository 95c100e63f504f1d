// KrMsgBox and KrMsgBoxTimeout over the layer's message-box dialog.
#include "krfilesys-gui/main-window/kr-msg-box.h"

#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

namespace {

HWND g_hMainWindow = nullptr;
HINSTANCE g_hResourceModule = nullptr;
// Kept per thread: KrGetShownMsgBox called from another thread does not see this thread's box. The
// pointer holds no reference of its own; Show holds one until the pointer has been put back.
thread_local CNerMsgBoxDlg* t_pShown = nullptr;

// Writes the caller's integer at each click of the check box, as the box writes its own flag.
class CDontAskWriter {
public:
    // Both pointers are borrowed. They may be null for a box without a check box, because Show
    // connects OnClick only when the caller passed a target and the check box exists.
    CDontAskWriter(CNerUICheckBox* pCheck, int32_t* pTarget) : m_pCheck(pCheck), m_pTarget(pTarget) {}
    bool OnClick() {
        *m_pTarget = m_pCheck->GetValue().GetBool() ? 1 : 0;
        return true;
    }

private:
    CNerUICheckBox* m_pCheck;
    int32_t* m_pTarget;
};

// False for an id missing from g_mStrings as well as for an entry without a translation; in both
// cases the box keeps its own label.
bool IsTranslated(int nStringId) {
    const auto* held = g_mStrings.Lookup(nStringId);
    return held != nullptr && held->m_value.m_bTranslated;
}

// A translated caption of the program's table replaces the box's English label; the box's own
// labels carry their keyboard mnemonic, so a translation without one is given one on its first
// letter.
void ApplyTranslatedTexts() {
    const CNerArray<CStringW>& captions = KrMsgBoxCaptions();
    CNerArray<CStringW>& labels = CNerMsgBoxDlg::MsgBoxButtonTexts();
    // Both arrays are indexed by the same button number, starting at 1. The loop stops at the
    // shorter one, so a caption without a matching label is ignored.
    for (int i = 1; i < static_cast<int>(captions.GetCount()) && i < static_cast<int>(labels.GetCount());
         ++i) {
        if (!IsTranslated(KrMsgBoxCaptionStringId(i)) || captions[i].IsEmpty())
            continue;
        // "Ja" becomes "&Ja", while "&Nein" is copied as it is.
        labels[i] = captions[i].FindChar(u'&') >= 0 ? captions[i] : u"&" + captions[i];
    }
    if (IsTranslated(Str_MsgBoxTimeout) && !KrMsgBoxTimeoutText().IsEmpty())
        CNerMsgBoxDlg::MsgBoxClosingText() = KrMsgBoxTimeoutText();
    if (IsTranslated(Chk_DoNotAsk) && !KrMsgBoxDontAskText().IsEmpty())
        CNerMsgBoxDlg::MsgBoxDontAskText() = KrMsgBoxDontAskText();
}

int32_t Show(const char16_t* szWho, HWND hOwner, const CStringW& sText, UINT uType, int32_t* pDontAsk,
             uint16_t nSeconds) {
    NerMainLog().Printf(u"%s: %s\n", szWho, sText.GetString());
    // Leaves before a box is created, so the caller's pDontAsk integer keeps its value.
    if (g_bUnattendedRunner.load()) {
        NerMainLog().Printf(u"%s: Runner Service Unattended Mode, return IDCANCEL\n", szWho);
        return IDCANCEL;
    }
    // IsWindow catches a registered handle whose window has already been destroyed; the box then
    // opens without an owner.
    if (hOwner == nullptr && g_hMainWindow != nullptr && ::IsWindow(g_hMainWindow))
        hOwner = g_hMainWindow;
    auto* box = new CNerMsgBoxDlg();
    box->AddRef();
    ApplyTranslatedTexts();
    bool bDontAsk = false;
    HINSTANCE hModule = g_hResourceModule != nullptr ? g_hResourceModule : NerGetResourceModule();
    if (hModule == nullptr)
        hModule = ::GetModuleHandleW(nullptr);
    const UINT nIcon = KrIsPortableEdition() ? kKrMsgBoxIconIdPortable : kKrMsgBoxIconId;
    box->Build(uType, KrGetProductName(), sText, CStringW(CNerMsgBoxDlg::kProgramMarker), hModule, nIcon,
               pDontAsk != nullptr ? &bDontAsk : nullptr, nSeconds);
    // Lives on this stack frame until DoModal has returned, so each click finds it alive. The
    // caller's integer is written only by a click and otherwise keeps what it held.
    CDontAskWriter writer(box->GetCheckBox(), pDontAsk);
    if (pDontAsk != nullptr && box->GetCheckBox() != nullptr)
        box->GetCheckBox()->OnClick(&writer, &CDontAskWriter::OnClick);
    // The modal loop dispatches messages, and one of them may open a second box on this thread.
    // Saving the outer pointer lets it be the shown box again once the inner one closes.
    CNerMsgBoxDlg* pOuter = t_pShown;
    t_pShown = box;
    const int32_t nResult = static_cast<int32_t>(box->DoModal(hOwner));
    t_pShown = pOuter;
    NerMainLog().Printf(u"%s: return %d\n", szWho, nResult);
    box->Release();
    return nResult;
}

} // namespace

int32_t KrMsgBox(HWND hOwner, const CStringW& sText, UINT uType, int32_t* pDontAskAgain) {
    return Show(u"KrMsgBox", hOwner, sText, uType, pDontAskAgain, 0);
}

int32_t KrMsgBoxTimeout(HWND hOwner, const CStringW& sText, UINT uType, uint32_t nSeconds) {
    // The mask makes 65546 seconds 10, and 65536 becomes 0, a box without a time limit.
    return Show(u"KrMsgBoxTimeout", hOwner, sText, uType, nullptr, static_cast<uint16_t>(nSeconds & 0xFFFF));
}

void KrSetMsgBoxMainWindow(HWND hMainWindow) {
    g_hMainWindow = hMainWindow;
}

HWND KrGetMsgBoxMainWindow() {
    return g_hMainWindow;
}

CNerMsgBoxDlg* KrGetShownMsgBox() {
    return t_pShown;
}

void KrSetMsgBoxResourceModule(HINSTANCE hModule) {
    g_hResourceModule = hModule;
}

} // namespace NER
