#include "krfilesys-gui/explorer/kr-options-dialog.h"

#include <cstdint>
#include <string>

#include "krfilesys-gui/explorer/kr-explorer-texts.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr short kIndent = 16; // the manual proxy's fields stand under their radio button

std::u16string Text(int id) {
    CStringW s = CLocalizedString::LookupString(id);
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

} // namespace

INT_PTR CKreOptionsDlg::DoModal(HWND hOwner, LPARAM dwInitParam) {
    KrExplorerAddTexts();
    gui::NerDialogTemplateInfo info;
    info.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    info.cx = 280;
    info.cy = 184;
    info.title = u"Options";
    info.pointSize = 8;
    info.face = u"MS Shell Dlg";
    gui::CNerDialogTemplate t(info);
    const DWORD child = WS_CHILD | WS_VISIBLE;
    // The one page, "Connection", framed as the page it is (the layer has no page selector).
    t.Add(child | BS_GROUPBOX, 7, 7, 266, 150, kIdPage, u"Button", Text(kKrTextTitleConnect));
    t.Add(child | BS_GROUPBOX, 14, 20, 252, 130, kIdGroup, u"Button", Text(kKrTextTitleProxy));
    t.Add(child | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 21, 33, 238, 10, kIdNoProxy, u"Button",
          Text(kKrTextUseProxyNo));
    t.Add(child | BS_AUTORADIOBUTTON, 21, 46, 238, 10, kIdAutoProxy, u"Button", Text(kKrTextUseProxyAuto));
    t.Add(child | BS_AUTORADIOBUTTON, 21, 59, 238, 10, kIdManualProxy, u"Button",
          Text(kKrTextUseProxyManual));
    const short labelX = 21 + kIndent;
    const short editX = labelX + 63;
    const struct {
        int label, edit, text;
        DWORD style;
    } rows[] = {{kIdHostLabel, kIdHost, kKrTextProxyHost, 0},
                {kIdPortLabel, kIdPort, kKrTextProxyPort, 0},
                {kIdUserLabel, kIdUser, kKrTextProxyUserId, 0},
                {kIdPasswdLabel, kIdPasswd, kKrTextProxyPasswd, ES_PASSWORD}};
    short y = 75;
    for (const auto& row : rows) {
        t.Add(child | WS_GROUP, labelX, static_cast<short>(y + 2), 60, 8, row.label, u"Static",
              Text(row.text));
        t.Add(child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | row.style, editX, y, 135, 12, row.edit,
              u"Edit");
        y = static_cast<short>(y + 16);
    }
    // Cancel, then OK, at the bottom right; each about 80 pixels wide.
    t.Add(child | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, 165, 163, 54, 14, IDCANCEL, u"Button",
          Text(kKrTextBtnCancel));
    t.Add(child | WS_TABSTOP | BS_DEFPUSHBUTTON, 219, 163, 54, 14, IDOK, u"Button", Text(kKrTextBtnOk));
    return DoModalIndirect(t.Get(), hOwner, dwInitParam);
}

int32_t CKreOptionsDlg::ReadPort(const CStringW& sText) {
    int64_t v = 0;
    for (int i = 0; i < sText.GetLength() && sText[i] >= u'0' && sText[i] <= u'9'; ++i) {
        v = v * 10 + (sText[i] - u'0');
        if (v > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

CStringW CKreOptionsDlg::ItemText(int id) const {
    HWND item = ::GetDlgItem(m_hWnd, id);
    int n = ::GetWindowTextLengthW(item);
    if (n <= 0)
        return CStringW();
    std::u16string buffer(static_cast<size_t>(n) + 1, u'\0');
    int got = ::GetWindowTextW(item, buffer.data(), n + 1);
    return CStringW(buffer.data(), got > 0 ? got : 0);
}

LRESULT CKreOptionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    int radio = m_settings.m_bUseProxy_Manual ? kIdManualProxy
                : m_settings.m_bUseProxy_Auto ? kIdAutoProxy
                                              : kIdNoProxy;
    ::CheckRadioButton(m_hWnd, kIdNoProxy, kIdManualProxy, radio);
    ::SetDlgItemTextW(m_hWnd, kIdHost, NerUtf8ToWide(m_settings.m_sHost).GetString());
    CStringW port;
    port.Format(u"%d", m_settings.m_nPort);
    ::SetDlgItemTextW(m_hWnd, kIdPort, port.GetString());
    ::SetDlgItemTextW(m_hWnd, kIdUser, NerUtf8ToWide(m_settings.m_sUserId).GetString());
    ::SetDlgItemTextW(m_hWnd, kIdPasswd, NerUtf8ToWide(m_settings.m_sPasswd).GetString());
    UpdateStates();
    CenterWindow(::GetParent(m_hWnd));
    return TRUE;
}

void CKreOptionsDlg::UpdateStates() {
    const BOOL manual = ::IsDlgButtonChecked(m_hWnd, kIdManualProxy) == BST_CHECKED;
    for (int id : {kIdHost, kIdPort, kIdUser, kIdPasswd})
        ::EnableWindow(::GetDlgItem(m_hWnd, id), manual);
}

LRESULT CKreOptionsDlg::OnRadio(WORD, WORD wID, HWND, BOOL&) {
    ::CheckRadioButton(m_hWnd, kIdNoProxy, kIdManualProxy, wID);
    UpdateStates();
    return 0;
}

bool CKreOptionsDlg::Validate() {
    if (::IsDlgButtonChecked(m_hWnd, kIdManualProxy) != BST_CHECKED)
        return true;
    const char16_t* problem = nullptr;
    int field = 0;
    if (ItemText(kIdHost).IsEmpty()) {
        problem = u"Proxy server not specified";
        field = kIdHost;
    } else if (ReadPort(ItemText(kIdPort)) < 1) {
        problem = u"Invalid proxy port";
        field = kIdPort;
    }
    if (problem == nullptr)
        return true;
    ::SetFocus(::GetDlgItem(m_hWnd, field));
    ::MessageBoxW(m_hWnd, problem, u"Invalid value", MB_ICONERROR);
    return false;
}

void CKreOptionsDlg::Save() {
    NerProxySettings s = m_settings;
    s.m_bUseProxy_Auto = ::IsDlgButtonChecked(m_hWnd, kIdAutoProxy) == BST_CHECKED;
    s.m_bUseProxy_Manual = ::IsDlgButtonChecked(m_hWnd, kIdManualProxy) == BST_CHECKED;
    s.m_sHost = NerWideToUtf8(ItemText(kIdHost));
    s.m_nPort = ReadPort(ItemText(kIdPort));
    s.m_sUserId = NerWideToUtf8(ItemText(kIdUser));
    s.m_sPasswd = NerWideToUtf8(ItemText(kIdPasswd));
    if (s != m_settings)
        m_bChanged = true;
    m_settings = s;
}

LRESULT CKreOptionsDlg::OnOK(WORD wNotifyCode, WORD, HWND, BOOL& bHandled) {
    if (wNotifyCode > 1) {
        bHandled = FALSE;
        return 0;
    }
    if (!Validate())
        return 0;
    Save();
    EndDialog(IDOK);
    return 0;
}

LRESULT CKreOptionsDlg::OnCancel(WORD wNotifyCode, WORD, HWND, BOOL& bHandled) {
    if (wNotifyCode > 1) {
        bHandled = FALSE;
        return 0;
    }
    EndDialog(IDCANCEL);
    return 0;
}

} // namespace NER
