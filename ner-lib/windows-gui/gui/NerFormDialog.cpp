#include "windows-gui/gui/NerFormDialog.h"

namespace NER {

namespace {
// WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME.
constexpr DWORD kFormDialogStyle = 0x82CC0080;
} // namespace

const char16_t* const CNerFormDialog::kInvalidDataTitle = u"Invalid data";

CNerFormDialog::CNerFormDialog()
    : CNerUIDialog(u"", kFormDialogStyle, 0), CNerFormBuilder(this), m_pFormPane(new CNerUITablePane()) {
    GetRootPane()->AddPage(m_pFormPane);
    PreCreateEvents().Add(CNerRefPtr<INerUISimpleHandler>(
        new CNerSimpleEventHandlerT<CNerFormDialog>(this, &CNerFormDialog::OnBuildAndLoad)));
    CommandNotifyEvents().Add(CNerRefPtr<INerUIEventHandler>(
        new CNer1ArgEventHandlerT<CNerFormDialog, CNerUIEvent&>(this, &CNerFormDialog::OnCommandNotify)));
}

CNerFormDialog::~CNerFormDialog() = default;

bool CNerFormDialog::OnBuildAndLoad() {
    // The tree and the window's rules are made once: a later run of the same dialog shows the
    // same form again, loaded afresh.
    if (!m_bBuilt) {
        m_bBuilt = true;
        if (CNerUIElementBase* pRoot = BuildForm(GetHostStyleSheet(), true))
            m_pFormPane->GetTableBuilder().Add(pRoot).FillBoth().Done();
    }
    CStringW sError;
    LoadValues(sError);
    return false;
}

bool CNerFormDialog::OnCommandNotify(CNerUIEvent& event) {
    if (event.m_nType != NerUIEvent::Command || (event.m_nValue != IDOK && event.m_nValue != IDYES))
        return false;
    // The host tells of every WM_COMMAND; only a click, a menu item or an accelerator is the
    // command itself. The OK button also reports that it got the focus, as it does when the
    // error box gives the focus back to it.
    const MSG* pMsg = GetCurrentMessage();
    if (pMsg != nullptr && pMsg->message == WM_COMMAND && HIWORD(pMsg->wParam) > 1)
        return false;
    bool bChanged = false;
    CStringW sError;
    if (ApplyValues(bChanged, sError))
        return false;
    // Ending the dialog now would tell the caller that everything was stored.
    ShowApplyError(sError);
    return true;
}

void CNerFormDialog::ShowApplyError(const CStringW& sError) {
    ::MessageBoxW(GetHostWindowHandle(), sError.GetString(), kInvalidDataTitle, MB_OK);
}

} // namespace NER
