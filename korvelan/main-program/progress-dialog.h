// CProgressDlg: the small modeless window with one line of text that shows how the preparation
// of a support ticket goes. It is made from a fixed in-memory extended dialog template (caption
// "Preparing file for Support Ticket", 312 x 70 dialog units of "MS Shell Dlg" 8, one static
// text, item 101, "Progress message") and centres itself on its parent, or on the screen
// without one, when it starts.
//
// Use: Create with the parent; whoever does the work writes its progress into item 101
// (SetDlgItemTextW) and destroys the window when done. The object destroys a window still
// there when it goes.
//
// Threads: the UI thread that made it.
#pragma once

#include <cstdint>

#include "windows-gui/atl/atl-dialog.h"

namespace NER {

class CProgressDlg : public ATL::CDialogImpl<CProgressDlg> {
public:
    static constexpr int kIdText = 101;

    CProgressDlg() = default;
    ~CProgressDlg() override;
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    // The modeless window over the parent (initialisation value 0); null when it cannot be made.
    HWND Create(HWND hWndParent);

    // The template's bytes, DWORD-aligned as the dialog calls want them.
    static LPCDLGTEMPLATEW Template();
    static size_t TemplateSize();

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
};

} // namespace NER

using NER::CProgressDlg;
