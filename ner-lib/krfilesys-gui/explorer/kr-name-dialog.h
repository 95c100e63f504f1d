// CEnterNameDlg: the small modal dialog in which the explorer asks for a name (a new bookmark's,
// or a bookmark's new name). The caller sets the title (empty keeps "Enter Name") and the
// initial name; the dialog refuses what cannot serve as a file name, with the reason in a
// message box, and leaves the accepted name in m_sName. Blanks at the ends are not refused here:
// the callers trim the accepted name.
//
// Threads: the UI thread.
#pragma once

#include "portable/base/ner-string.h"
#include "windows-gui/atl/atl-dialog.h"

namespace NER {

class CEnterNameDlg : public CDialogImpl<CEnterNameDlg> {
public:
    enum { IDD = 202 };
    enum { kIdLabel = 1053, kIdName = 1002 };

    // Runs the dialog modally: IDOK when a valid name was accepted, IDCANCEL otherwise.
    INT_PTR DoModal(HWND hOwner = ::GetActiveWindow(), LPARAM dwInitParam = 0);

    // The refusals, tried in this order: "Empty", "Too long" (256 characters or more),
    // "Contains invalid characters" (any of / \ ? < > : * | and the double quote), "Don't try
    // to fool me" ("." and "..").
    static bool Validate(const CStringW& sName, CStringW& sErr);

    BEGIN_MSG_MAP(CEnterNameDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(kIdName, EN_CHANGE, OnNameChange)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    END_MSG_MAP()

    CStringW m_sTitle;
    CStringW m_sName;

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNameChange(WORD, WORD, HWND, BOOL&);
    LRESULT OnOK(WORD wNotifyCode, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD wNotifyCode, WORD, HWND, BOOL&);
    CStringW ReadName() const;

    bool m_bLoading = false;
};

} // namespace NER

using NER::CEnterNameDlg;
