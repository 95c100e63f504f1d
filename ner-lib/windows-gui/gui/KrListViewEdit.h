// The single-line editor that the owner-drawn list view shows over a cell in place of the list's
// own label editor. It is a child of the list, hidden until editing starts, and tells the list
// the outcome with WM_NOTIFY records (NMLVDISPINFOW, hwndFrom the editor, item.iItem 0 with a
// text and -1 without): LVN_ENDLABELEDITW for Enter (the text) and Escape (no text),
// LVEN_PREVROW / LVEN_NEXTROW after committing on Up / Down, LVEN_FOCUSLOST when the focus goes
// to a window other than the list. One edit reports once, until the editor is shown again.
//
// Threads: the UI thread that owns the list.
#pragma once

#include <string>

#include "windows-gui/atl/atl-app.h"
#include "windows-gui/atl/atl-edit.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace NER {

// The list to its parent.
constexpr UINT LVEN_COMMIT = static_cast<UINT>(-1941);
constexpr UINT LVEN_COMMITEMPTY = static_cast<UINT>(-1942);
// The editor to the list.
constexpr UINT LVEN_NEXTROW = static_cast<UINT>(-1943);
constexpr UINT LVEN_PREVROW = static_cast<UINT>(-1944);
constexpr UINT LVEN_FOCUSLOST = 512;

// The message loop whose filters the list and its editor join: the WTL module of the window
// programs, one loop per thread.
WTL::CAppModule& KrGuiAppModule();

class CKrListViewEdit : public ATL::CWindowImpl<CKrListViewEdit, WTL::CEdit>, public WTL::CMessageFilter {
public:
    DECLARE_WND_SUPERCLASS(u"KrEdit", u"EDIT")

    bool m_bNotified = false;
    bool m_bNavigate = false;
    HBRUSH m_hBkBrush = nullptr;
    RECT m_rcBorder{};
    RECT m_rcMargins{};
    // Off when the owner has already reported that the thread runs no message loop.
    bool m_bReportNoLoop = true;

    ~CKrListViewEdit() override;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The whole text of the editor.
    std::u16string ReadText() const;
    // The key handling of WM_KEYDOWN and of the filter; true when the key was taken.
    bool HandleKey(UINT vk);
    // Sends the list a notice unless this edit has reported already.
    LRESULT Notify(UINT code, const char16_t* text, int item);
    // The list hides the editor without any notice (a scroll while editing).
    void HideQuietly();

private:
    void Commit();
    LRESULT OnNcCalcSize(WPARAM wParam, LPARAM lParam);
    void OnNcPaint(WPARAM wParam, LPARAM lParam);
    bool m_bFiltered = false;
};

} // namespace NER

using NER::CKrListViewEdit;
using NER::KrGuiAppModule;
using NER::LVEN_COMMIT;
using NER::LVEN_COMMITEMPTY;
using NER::LVEN_FOCUSLOST;
using NER::LVEN_NEXTROW;
using NER::LVEN_PREVROW;
