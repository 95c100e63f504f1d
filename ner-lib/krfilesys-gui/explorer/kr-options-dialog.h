// CKreOptionsDlg: the explorer's options dialog. It edits one thing, the proxy through which the
// explorer's file systems reach remote servers: none, the system's proxy (the http_proxy,
// https_proxy and no_proxy variables as the HTTP client reads them) or a proxy given by host,
// port, user and password. The owner fills m_settings, runs the dialog and, after IDOK, reads
// the copy back (m_bChanged says whether it differs) and applies and saves it; the dialog
// itself neither applies nor saves anything.
//
// Threads: the UI thread.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/net/ner-proxy-settings.h"
#include "windows-gui/atl/atl-dialog.h"

namespace NER {

class CKreOptionsDlg : public CDialogImpl<CKreOptionsDlg> {
public:
    enum { IDD = 0 }; // built in memory, never loaded by id
    enum {
        kIdPage = 1100,
        kIdGroup = 1101,
        kIdNoProxy = 1102,
        kIdAutoProxy = 1103,
        kIdManualProxy = 1104,
        kIdHostLabel = 1105,
        kIdHost = 1106,
        kIdPortLabel = 1107,
        kIdPort = 1108,
        kIdUserLabel = 1109,
        kIdUser = 1110,
        kIdPasswdLabel = 1111,
        kIdPasswd = 1112,
    };

    // IDOK after a valid OK, IDCANCEL for Cancel or a closed window.
    INT_PTR DoModal(HWND hOwner = ::GetActiveWindow(), LPARAM dwInitParam = 0);

    // The port text as the dialog reads it: its leading decimal digits (none: 0), saturated at
    // the largest 32-bit value.
    static int32_t ReadPort(const CStringW& sText);

    BEGIN_MSG_MAP(CKreOptionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_RANGE_HANDLER(kIdNoProxy, kIdManualProxy, OnRadio)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    END_MSG_MAP()

    NerProxySettings m_settings;
    bool m_bChanged = false;

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRadio(WORD, WORD wID, HWND, BOOL&);
    LRESULT OnOK(WORD wNotifyCode, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD wNotifyCode, WORD, HWND, BOOL&);
    bool Validate();
    void Save();
    void UpdateStates();
    CStringW ItemText(int id) const;
};

} // namespace NER

using NER::CKreOptionsDlg;
