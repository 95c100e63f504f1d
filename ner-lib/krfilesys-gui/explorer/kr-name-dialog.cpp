#include "krfilesys-gui/explorer/kr-name-dialog.h"

#include "krfilesys-gui/explorer/kr-explorer-texts.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"

namespace NER {

namespace {

constexpr const char* kSource = "kr-name-dialog";

// The dialog's controls and the texts that replace theirs: (control id, text number).
constexpr int kLocalizeTable[][2] = {{IDOK, kKrTextBtnOk}, {IDCANCEL, kKrTextBtnCancel}, {-1, -1}};

gui::NerDialogTemplateInfo NameTemplate() {
    gui::NerDialogTemplateInfo t;
    t.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = 186;
    t.cy = 57;
    t.title = u"Enter Name";
    t.pointSize = 8;
    t.face = u"MS Shell Dlg";
    return t;
}

} // namespace

INT_PTR CEnterNameDlg::DoModal(HWND hOwner, LPARAM dwInitParam) {
    KrExplorerAddTexts();
    gui::CNerDialogTemplate t(NameTemplate());
    t.Add(WS_CHILD | WS_VISIBLE, 7, 8, 172, 8, kIdLabel, u"Static", u"Enter a Name:");
    t.Add(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 19, 172, 12, kIdName, u"Edit");
    t.Add(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 73, 36, 50, 14, IDOK, u"Button", u"OK");
    t.Add(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 129, 36, 50, 14, IDCANCEL, u"Button",
          u"Cancel");
    return DoModalIndirect(t.Get(), hOwner, dwInitParam);
}

bool CEnterNameDlg::Validate(const CStringW& sName, CStringW& sErr) {
    if (sName.IsEmpty()) {
        sErr = u"Empty";
        return false;
    }
    if (sName.GetLength() >= 256) {
        sErr = u"Too long";
        return false;
    }
    for (int i = 0; i < sName.GetLength(); ++i) {
        switch (sName[i]) {
        case u'/':
        case u'\\':
        case u'?':
        case u'<':
        case u'>':
        case u':':
        case u'*':
        case u'|':
        case u'"':
            sErr = u"Contains invalid characters";
            return false;
        default:
            break;
        }
    }
    if (sName == u"." || sName == u"..") {
        sErr = u"Don't try to fool me";
        return false;
    }
    return true;
}

CStringW CEnterNameDlg::ReadName() const {
    HWND edit = ::GetDlgItem(m_hWnd, kIdName);
    int n = ::GetWindowTextLengthW(edit);
    CStringW s;
    if (n > 0) {
        std::u16string buffer(static_cast<size_t>(n) + 1, u'\0');
        int got = ::GetWindowTextW(edit, buffer.data(), n + 1);
        s = CStringW(buffer.data(), got > 0 ? got : 0);
    }
    return s;
}

LRESULT CEnterNameDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    for (const auto& pair : kLocalizeTable) {
        if (pair[0] == -1)
            break;
        CStringW text = CLocalizedString::LookupString(pair[1]);
        if (text.IsEmpty()) {
            NerAssertReport(kSource, __LINE__, 0, u"0", 1);
            continue;
        }
        if (!::SetDlgItemTextW(m_hWnd, pair[0], text.GetString()))
            NerAssertReport(kSource, __LINE__, 0, u"bOK", 1);
    }
    if (!m_sTitle.IsEmpty())
        ::SetWindowTextW(m_hWnd, m_sTitle.GetString());
    // The name put in is no typing: OK stays enabled, so that an empty name meets its refusal.
    m_bLoading = true;
    ::SetDlgItemTextW(m_hWnd, kIdName, m_sName.GetString());
    m_bLoading = false;
    CenterWindow(::GetParent(m_hWnd));
    return TRUE;
}

LRESULT CEnterNameDlg::OnNameChange(WORD, WORD, HWND, BOOL&) {
    if (m_bLoading)
        return 0;
    m_sName = ReadName();
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), !m_sName.IsEmpty());
    return 0;
}

LRESULT CEnterNameDlg::OnOK(WORD wNotifyCode, WORD, HWND, BOOL& bHandled) {
    if (wNotifyCode > 1) {
        bHandled = FALSE;
        return 0;
    }
    m_sName = ReadName();
    CStringW sErr;
    if (!Validate(m_sName, sErr)) {
        ::MessageBoxW(m_hWnd, sErr.GetString(), u"Invalid file name", MB_ICONERROR);
        return 0;
    }
    EndDialog(IDOK);
    return 0;
}

LRESULT CEnterNameDlg::OnCancel(WORD wNotifyCode, WORD, HWND, BOOL& bHandled) {
    if (wNotifyCode > 1) {
        bHandled = FALSE;
        return 0;
    }
    EndDialog(IDCANCEL);
    return 0;
}

} // namespace NER
