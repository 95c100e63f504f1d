// WTL's tooltip wrapper over "tooltips_class32" (platform-gui/controls/tooltip.h describes the
// control): CToolInfo fills a TOOLINFOW, CToolTipCtrl sends the control's messages.
//
// Threads: as the window it wraps.
#pragma once

#include "windows-gui/atl/atl-window.h"

namespace WTL {

// Describes one tool for the control, which CToolTipCtrl fills on the stack and sends by address.
// It adds no fields to TOOLINFOW, so the object can be passed wherever the plain structure is
// expected. The text is held as a pointer, not copied, so it must stay valid while the object is
// in use.
class CToolInfo : public TOOLINFOW {
public:
    CToolInfo(UINT flags, HWND hWnd, UINT_PTR id = 0, const RECT* rect = nullptr,
              LPWSTR text = LPSTR_TEXTCALLBACKW, LPARAM param = 0)
        : TOOLINFOW{} {
        cbSize = sizeof(TOOLINFOW);
        uFlags = flags;
        hwnd = hWnd;
        uId = id;
        // Without a rectangle the field keeps the zeros from TOOLINFOW{}.
        if (rect != nullptr)
            this->rect = *rect;
        lpszText = text;
        lParam = param;
    }
    operator TOOLINFOW*() { return this; }
};

class CToolTipCtrl : public ATL::CWindow {
public:
    CToolTipCtrl(HWND hWnd = nullptr) : CWindow(hWnd) {}
    CToolTipCtrl& operator=(HWND hWnd) {
        m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return TOOLTIPS_CLASSW; }

    // A tip owned by hWndParent; WS_POPUP and topmost whatever the style says.
    HWND Create(HWND hWndParent, DWORD dwStyle = 0, DWORD dwExStyle = 0) {
        // Position and size are zero because the control sizes and places itself when it shows a
        // tip. On failure m_hWnd becomes null.
        m_hWnd = ::CreateWindowExW(dwExStyle | WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, dwStyle | WS_POPUP, 0,
                                   0, 0, 0, hWndParent, nullptr, nullptr, nullptr);
        return m_hWnd;
    }

    BOOL AddTool(TOOLINFOW* info) { return static_cast<BOOL>(Send(TTM_ADDTOOLW, 0, info)); }
    // With flags 0 the control does not watch the mouse itself; TTF_SUBCLASS makes it do so.
    BOOL AddTool(HWND hWnd, LPWSTR text = LPSTR_TEXTCALLBACKW, const RECT* rect = nullptr, UINT_PTR id = 0,
                 UINT flags = 0) {
        CToolInfo ti(flags, hWnd, id, rect, text);
        return AddTool(&ti);
    }
    // The control finds a tool by window and id together, so both must equal those given to
    // AddTool.
    void DelTool(HWND hWnd, UINT_PTR id = 0) {
        CToolInfo ti(0, hWnd, id, nullptr, nullptr);
        Send(TTM_DELTOOLW, 0, &ti);
    }
    int GetToolCount() const { return static_cast<int>(::SendMessageW(m_hWnd, TTM_GETTOOLCOUNT, 0, 0)); }
    void Activate(BOOL activate) { ::SendMessageW(m_hWnd, TTM_ACTIVATE, activate, 0); }
    void TrackActivate(TOOLINFOW* info, BOOL activate) { Send(TTM_TRACKACTIVATE, activate, info); }
    void TrackPosition(int x, int y) { ::SendMessageW(m_hWnd, TTM_TRACKPOSITION, 0, MAKELPARAM(x, y)); }
    int SetMaxTipWidth(int width) {
        return static_cast<int>(::SendMessageW(m_hWnd, TTM_SETMAXTIPWIDTH, 0, width));
    }
    int GetMaxTipWidth() const { return static_cast<int>(::SendMessageW(m_hWnd, TTM_GETMAXTIPWIDTH, 0, 0)); }
    int GetDelayTime(DWORD type) const {
        return static_cast<int>(::SendMessageW(m_hWnd, TTM_GETDELAYTIME, type, 0));
    }
    // The time travels in the low 16 bits, so ms has to fit there: 70000 would arrive as 4464.
    void SetDelayTime(DWORD type, int ms) {
        ::SendMessageW(m_hWnd, TTM_SETDELAYTIME, type, MAKELPARAM(ms, 0));
    }
    // The cast only satisfies the structure's non-const field; this message reads the text.
    void UpdateTipText(LPCWSTR text, HWND hWnd, UINT_PTR id = 0) {
        CToolInfo ti(0, hWnd, id, nullptr, const_cast<LPWSTR>(text));
        Send(TTM_UPDATETIPTEXTW, 0, &ti);
    }
    void Pop() { ::SendMessageW(m_hWnd, TTM_POP, 0, 0); }
    void Update() { ::SendMessageW(m_hWnd, TTM_UPDATE, 0, 0); }

private:
    // SendMessageW returns only after the message is handled, so callers may pass a local
    // CToolInfo.
    LRESULT Send(UINT msg, WPARAM wp, TOOLINFOW* info) {
        return ::SendMessageW(m_hWnd, msg, wp, reinterpret_cast<LPARAM>(info));
    }
};

} // namespace WTL
