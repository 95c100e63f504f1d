// Tooltips of an element host: the text of the element under the cursor shown by the host's
// tracking tooltip control, or a whole element answered for the tooltip shown in a popup
// window that hosts it (a rich tooltip).
//
// Each mouse tracking pass hands over the element it found with a tooltip (or none); three
// window timers of the host decide when the tooltip shows: 5002 the control's initial delay
// for the first one, 5003 its reshow delay when the cursor moves on to another element while
// one is shown, 5004 one second before an interactive popup the cursor left goes. A popup is
// interactive when its tree holds something focusable: it stays while the cursor moves onto it
// or the keyboard focus is inside it.
//
// A button pressed while a tooltip shows hides it, and the tooltip stays off until a pass
// finds another element or none, so a click does not bring the tip straight back.
//
// Threads: the UI thread of the host window.
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"

namespace NER {

class CNerUIElementPopupWindowImpl;
class CNerUITooltipPopup;

// The visible height of the current cursor below its hot spot; 8 when it cannot be measured.
int NerUICursorOffset();

class CNerUIHostTooltip {
public:
    explicit CNerUIHostTooltip(CNerUIElementPopupWindowImpl* pHost) : m_pHost(pHost) {}
    ~CNerUIHostTooltip();
    CNerUIHostTooltip(const CNerUIHostTooltip&) = delete;
    CNerUIHostTooltip& operator=(const CNerUIHostTooltip&) = delete;

    // The bookkeeping after a tracking pass, with the element the pass found (null for none,
    // and for passes that do not look for tooltips).
    void AfterTrackPass(INerUIElement* pFound);
    // WM_SETCURSOR carrying a button message.
    void OnButtonMessage();
    // The tooltip part of the hover poll, run before its hover part.
    void OnHoverPoll();
    // Timers 5002 to 5004, message 4024 and WM_DESTROY; TRUE when handled, with the result.
    BOOL ProcessMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

    void ShowToolTip();
    void HideToolTip();
    bool IsCursorInClient();

    bool IsShown() const { return m_bShown; }
    bool IsSuppressed() const { return m_bSuppressed; }
    INerUIElement* GetElement() const { return m_pElement.p; }
    // The window of the rich tooltip's popup; null when none is shown.
    HWND GetPopupWindow() const;

private:
    HWND HostWindow() const;
    void ClosePopup();
    bool PopupIsInteractive() const;
    bool CursorOverPopup() const;
    bool FocusInPopup() const;
    void ShowPopup(INerUIElement* pPopup, POINT ptCursor, int nOffset);

    CNerUIElementPopupWindowImpl* m_pHost;
    CNerRefPtr<INerUIElement> m_pElement;
    CNerUITooltipPopup* m_pPopup = nullptr;
    bool m_bShown = false;
    bool m_bSuppressed = false;
};

} // namespace NER

using NER::CNerUIHostTooltip;
using NER::NerUICursorOffset;
