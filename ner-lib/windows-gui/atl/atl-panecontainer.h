// WTL's pane container: a window with a caption (a title and a close button) over a client
// window it keeps sized to the rest.
//
// Behaviour:
// - Caption: a band along the top, max(22, |font height| + 10) pixels high (the font is
//   WM_SETFONT's, else the stock system font); with PANECNT_VERTICAL a band 22 pixels wide
//   along the left without a title. The title is at most 79 characters; it is drawn 4 pixels
//   in, short of the close button, single line, vertically centred, with an ellipsis when cut.
//   The band has an etched edge (flat with PANECNT_FLATBORDER, none with PANECNT_NOBORDER),
//   PANECNT_DIVIDER adds an etched line between the caption and the client.
// - Close button: unless PANECNT_NOCLOSEBUTTON, a flat toolbar with one 20x18 button, command
//   ID_PANE_CLOSE, at the caption's right end (3 pixels from its top; at (3, 3) when vertical),
//   drawn as a cross by the container (custom draw). Its click reaches the container's parent
//   as WM_COMMAND ID_PANE_CLOSE with the container as the sender.
// - Client: SetClient makes a window the client and lays it out under (beside) the caption;
//   the focus and a left click on the caption go on to it. Without a client the rest is painted
//   in COLOR_APPWORKSPACE.
// - The children's other notifications and commands go on to the container's parent.
//
// Threads: as CWindow.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "windows-gui/atl/atl-bars.h"
#include "windows-gui/atl/atl-splitter.h"

namespace WTL {

constexpr UINT ID_PANE_CLOSE = 0xE152;

constexpr DWORD PANECNT_NOCLOSEBUTTON = 0x00000001;
constexpr DWORD PANECNT_VERTICAL = 0x00000002;
constexpr DWORD PANECNT_FLATBORDER = 0x00000004;
constexpr DWORD PANECNT_NOBORDER = 0x00000008;
constexpr DWORD PANECNT_DIVIDER = 0x00000010;

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CControlWinTraits>
class CPaneContainerImpl : public ATL::CWindowImpl<T, TBase, TWinTraits> {
public:
    using BaseWindow = ATL::CWindowImpl<T, TBase, TWinTraits>;
    using BaseWindow::StartWindowProc;
    DECLARE_WND_CLASS_EX(nullptr, 0, -1)

    enum {
        m_cxyBorder = 2,
        m_cxyTextOffset = 4,
        m_cxyBtnOffset = 1,
        m_cchTitle = 80,
        m_cxImageTB = 13,
        m_cyImageTB = 11,
        m_cxyBtnAddTB = 7,
        m_cxToolBar = 20 + 3,
        m_xBtnImageLeft = 6,
        m_yBtnImageTop = 5,
        m_xBtnImageRight = 12,
        m_yBtnImageBottom = 11,
        m_nCloseBtnID = ID_PANE_CLOSE
    };

    CToolBarCtrl m_tb;
    ATL::CWindow m_wndClient;
    int m_cxyHeader = 0;
    char16_t m_szTitle[m_cchTitle] = {};
    DWORD m_dwExtendedStyle = 0;
    HFONT m_hFont = nullptr;

    HWND Create(HWND hWndParent, LPCWSTR lpstrTitle = nullptr,
                DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                DWORD dwExStyle = 0, UINT nID = 0, LPVOID lpCreateParam = nullptr) {
        SetTitleText(lpstrTitle);
        RECT r{0, 0, 0, 0};
        return BaseWindow::Create(hWndParent, &r, nullptr, dwStyle, dwExStyle, nID, lpCreateParam);
    }
    // The title from the string resource uTitleID.
    HWND Create(HWND hWndParent, UINT uTitleID,
                DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                DWORD dwExStyle = 0, UINT nID = 0, LPVOID lpCreateParam = nullptr) {
        char16_t title[m_cchTitle]{};
        ::LoadStringW(::GetModuleHandleW(nullptr), uTitleID, title, m_cchTitle);
        return Create(hWndParent, title, dwStyle, dwExStyle, nID, lpCreateParam);
    }

    DWORD GetPaneContainerExtendedStyle() const { return m_dwExtendedStyle; }
    DWORD SetPaneContainerExtendedStyle(DWORD dwExtendedStyle, DWORD dwMask = 0) {
        DWORD old = m_dwExtendedStyle;
        m_dwExtendedStyle = dwMask == 0 ? dwExtendedStyle : (old & ~dwMask) | (dwExtendedStyle & dwMask);
        if (this->m_hWnd != nullptr) {
            T* pT = static_cast<T*>(this);
            bool closeNow = (m_dwExtendedStyle & PANECNT_NOCLOSEBUTTON) == 0;
            if (closeNow && m_tb.m_hWnd == nullptr)
                pT->CreateCloseButton();
            else if (!closeNow && m_tb.m_hWnd != nullptr)
                pT->DestroyCloseButton();
            pT->CalcSize();
            pT->UpdateLayout();
        }
        return old;
    }

    HWND GetClient() const { return m_wndClient.m_hWnd; }
    // The old client.
    HWND SetClient(HWND hWndClient) {
        HWND old = m_wndClient.m_hWnd;
        m_wndClient = hWndClient;
        if (this->m_hWnd != nullptr)
            static_cast<T*>(this)->UpdateLayout();
        return old;
    }

    BOOL GetTitle(LPWSTR lpstrTitle, int cchLength) const {
        if (lpstrTitle == nullptr || cchLength <= 0)
            return FALSE;
        // Measured within the member, where the title always ends: so the compiler sees it too.
        size_t length = 0;
        while (length + 1 < m_cchTitle && m_szTitle[length] != 0)
            ++length;
        size_t n = std::min(length, static_cast<size_t>(cchLength - 1));
        std::copy_n(m_szTitle, n, lpstrTitle);
        lpstrTitle[n] = 0;
        return n == length;
    }
    BOOL SetTitle(LPCWSTR lpstrTitle) {
        SetTitleText(lpstrTitle);
        if (this->m_hWnd != nullptr) {
            RECT r{};
            GetCaptionRect(&r);
            this->InvalidateRect(&r);
        }
        return TRUE;
    }
    int GetTitleLength() const { return static_cast<int>(std::u16string_view(m_szTitle).size()); }

    BOOL EnableCloseButton(BOOL bEnable) {
        return m_tb.m_hWnd != nullptr && m_tb.EnableButton(m_nCloseBtnID, bEnable);
    }

    void UpdateLayout() {
        RECT r{};
        this->GetClientRect(&r);
        bool vertical = IsVertical();
        if (m_tb.m_hWnd != nullptr) {
            if (vertical)
                m_tb.SetWindowPos(nullptr, 3, 3, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            else
                m_tb.SetWindowPos(nullptr, r.right - m_cxToolBar, 3, 0, 0,
                                  SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (vertical)
            r.left = std::min(r.right, r.left + m_cxyHeader);
        else
            r.top = std::min(r.bottom, r.top + m_cxyHeader);
        if (m_wndClient.m_hWnd != nullptr)
            m_wndClient.SetWindowPos(nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                     SWP_NOZORDER | SWP_NOACTIVATE);
        else
            this->InvalidateRect(&r);
    }

    void CreateCloseButton() {
        m_tb.Create(this->m_hWnd, RECT{0, 0, 20, 18}, nullptr,
                    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_FLAT |
                        TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NOMOVEY,
                    0, ATL_IDW_PANE_CLOSE_BAR());
        if (m_tb.m_hWnd == nullptr)
            return;
        m_tb.SetBitmapSize(m_cxImageTB, m_cyImageTB);
        m_tb.SetButtonSize(20, 18);
        m_tb.AddButton(m_nCloseBtnID, BTNS_BUTTON, TBSTATE_ENABLED, -2, nullptr, 0);
        m_tb.SetWindowPos(nullptr, 0, 0, 20, 18, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void DestroyCloseButton() {
        if (m_tb.m_hWnd != nullptr)
            m_tb.DestroyWindow();
    }

    void CalcSize() {
        if (IsVertical()) {
            m_cxyHeader = 22;
            return;
        }
        HFONT font = m_hFont != nullptr ? m_hFont : reinterpret_cast<HFONT>(::GetStockObject(SYSTEM_FONT));
        LOGFONTW lf{};
        ::GetObjectW(reinterpret_cast<HGDIOBJ>(font), sizeof lf, &lf);
        m_cxyHeader = std::max(22, static_cast<int>(std::abs(lf.lfHeight)) + 10);
    }

    // The caption band: edge, ground, title.
    void DrawPaneTitle(HDC hdc) {
        RECT r{};
        GetCaptionRect(&r);
        if (!(m_dwExtendedStyle & PANECNT_NOBORDER)) {
            UINT flags = BF_LEFT | BF_TOP | BF_ADJUST | (IsVertical() ? BF_BOTTOM : BF_RIGHT);
            if (m_dwExtendedStyle & PANECNT_FLATBORDER)
                flags |= BF_FLAT;
            ::DrawEdge(hdc, &r, EDGE_ETCHED, flags);
        }
        ::FillRect(hdc, &r, ::GetSysColorBrush(COLOR_3DFACE));
        if (m_dwExtendedStyle & PANECNT_DIVIDER) {
            RECT line{};
            GetCaptionRect(&line);
            if (IsVertical())
                line.left = line.right - 2;
            else
                line.top = line.bottom - 2;
            ::DrawEdge(hdc, &line, EDGE_ETCHED, IsVertical() ? BF_RIGHT : BF_BOTTOM);
        }
        if (IsVertical())
            return;
        ::SetTextColor(hdc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkMode(hdc, TRANSPARENT);
        HGDIOBJ old = ::SelectObject(hdc, m_hFont != nullptr ? reinterpret_cast<HGDIOBJ>(m_hFont)
                                                             : ::GetStockObject(SYSTEM_FONT));
        r.left += m_cxyTextOffset;
        r.right -= m_cxyTextOffset + (m_tb.m_hWnd != nullptr ? m_cxToolBar : 0);
        ::DrawTextW(hdc, m_szTitle, -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        ::SelectObject(hdc, old);
    }
    // The rest when there is no client.
    void DrawPane(HDC hdc) {
        if (m_wndClient.m_hWnd != nullptr)
            return;
        RECT r{};
        this->GetClientRect(&r);
        if (IsVertical())
            r.left += m_cxyHeader;
        else
            r.top += m_cxyHeader;
        ::FillRect(hdc, &r, ::GetSysColorBrush(COLOR_APPWORKSPACE));
    }
    // The close button's cross inside rect, in the pen given.
    void DrawButtonImage(HDC hdc, const RECT& rcImage, HPEN hPen) {
        HGDIOBJ old = ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(hPen));
        ::MoveToEx(hdc, rcImage.left, rcImage.top, nullptr);
        ::LineTo(hdc, rcImage.right, rcImage.bottom);
        ::MoveToEx(hdc, rcImage.left + 1, rcImage.top, nullptr);
        ::LineTo(hdc, rcImage.right + 1, rcImage.bottom);
        ::MoveToEx(hdc, rcImage.left, rcImage.bottom - 1, nullptr);
        ::LineTo(hdc, rcImage.right, rcImage.top - 1);
        ::MoveToEx(hdc, rcImage.left + 1, rcImage.bottom - 1, nullptr);
        ::LineTo(hdc, rcImage.right + 1, rcImage.top - 1);
        ::SelectObject(hdc, old);
    }

    BEGIN_MSG_MAP(CPaneContainerImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
    MESSAGE_HANDLER(WM_GETFONT, OnGetFont)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    FORWARD_NOTIFICATIONS()
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        T* pT = static_cast<T*>(this);
        pT->CalcSize();
        if (!(m_dwExtendedStyle & PANECNT_NOCLOSEBUTTON))
            pT->CreateCloseButton();
        return 0;
    }
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        // The caption's edge and the title's ellipsis follow the width: all of it is drawn anew.
        RECT caption{};
        GetCaptionRect(&caption);
        this->InvalidateRect(&caption, FALSE);
        static_cast<T*>(this)->UpdateLayout();
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
        if (m_wndClient.m_hWnd != nullptr && m_wndClient.IsWindowVisible())
            m_wndClient.SetFocus();
        return 0;
    }
    LRESULT OnSetFont(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
        m_hFont = reinterpret_cast<HFONT>(wParam);
        T* pT = static_cast<T*>(this);
        pT->CalcSize();
        pT->UpdateLayout();
        if (LOWORD(lParam))
            this->Invalidate();
        return 0;
    }
    LRESULT OnGetFont(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(m_hFont); }
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM, BOOL&) {
        T* pT = static_cast<T*>(this);
        if (uMsg == WM_PRINTCLIENT) {
            pT->DrawPaneTitle(reinterpret_cast<HDC>(wParam));
            pT->DrawPane(reinterpret_cast<HDC>(wParam));
            return 0;
        }
        PAINTSTRUCT ps{};
        HDC hdc = this->BeginPaint(&ps);
        pT->DrawPaneTitle(hdc);
        pT->DrawPane(hdc);
        this->EndPaint(&ps);
        return 0;
    }
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if (m_wndClient.m_hWnd != nullptr)
            m_wndClient.SetFocus();
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
        if (m_tb.m_hWnd != nullptr && reinterpret_cast<HWND>(lParam) == m_tb.m_hWnd)
            return ::SendMessageW(this->GetParent(), WM_COMMAND, MAKEWPARAM(LOWORD(wParam), 0),
                                  reinterpret_cast<LPARAM>(this->m_hWnd));
        return ::SendMessageW(this->GetParent(), uMsg, wParam, lParam);
    }
    LRESULT OnNotify(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (m_tb.m_hWnd != nullptr && hdr->hwndFrom == m_tb.m_hWnd) {
            if (hdr->code == NM_CUSTOMDRAW)
                return static_cast<T*>(this)->OnCloseButtonDraw(reinterpret_cast<NMCUSTOMDRAW*>(lParam));
            // The toolbar's clicks and tips end here: its command is what the parent gets.
            return 0;
        }
        return ::SendMessageW(this->GetParent(), uMsg, wParam, lParam);
    }

    LRESULT OnCloseButtonDraw(NMCUSTOMDRAW* cd) {
        switch (cd->dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYPOSTPAINT;
        case CDDS_ITEMPOSTPAINT: {
            RECT img{cd->rc.left + m_xBtnImageLeft, cd->rc.top + m_yBtnImageTop,
                     cd->rc.left + m_xBtnImageRight + 1, cd->rc.top + m_yBtnImageBottom + 1};
            if (cd->uItemState & CDIS_DISABLED) {
                HPEN light = ::CreatePen(PS_SOLID, 0, ::GetSysColor(COLOR_3DHILIGHT));
                RECT shifted{img.left + 1, img.top + 1, img.right + 1, img.bottom + 1};
                DrawButtonImage(cd->hdc, shifted, light);
                ::DeleteObject(reinterpret_cast<HGDIOBJ>(light));
                HPEN dark = ::CreatePen(PS_SOLID, 0, ::GetSysColor(COLOR_3DSHADOW));
                DrawButtonImage(cd->hdc, img, dark);
                ::DeleteObject(reinterpret_cast<HGDIOBJ>(dark));
            } else {
                if (cd->uItemState & CDIS_SELECTED)
                    img = RECT{img.left + 1, img.top + 1, img.right + 1, img.bottom + 1};
                HPEN pen = ::CreatePen(PS_SOLID, 0, ::GetSysColor(COLOR_BTNTEXT));
                DrawButtonImage(cd->hdc, img, pen);
                ::DeleteObject(reinterpret_cast<HGDIOBJ>(pen));
            }
            return CDRF_DODEFAULT;
        }
        default:
            return CDRF_DODEFAULT;
        }
    }

protected:
    static UINT ATL_IDW_PANE_CLOSE_BAR() { return 0xE900; }
    bool IsVertical() const { return (m_dwExtendedStyle & PANECNT_VERTICAL) != 0; }
    void SetTitleText(LPCWSTR lpstrTitle) {
        std::u16string_view t =
            lpstrTitle != nullptr ? std::u16string_view(lpstrTitle) : std::u16string_view();
        size_t n = std::min(t.size(), static_cast<size_t>(m_cchTitle - 1));
        std::copy_n(t.data(), n, m_szTitle);
        m_szTitle[n] = 0;
    }
    void GetCaptionRect(RECT* r) const {
        ::GetClientRect(this->m_hWnd, r);
        if (IsVertical())
            r->right = std::min(r->right, r->left + m_cxyHeader);
        else
            r->bottom = std::min(r->bottom, r->top + m_cxyHeader);
    }
};

class CPaneContainer : public CPaneContainerImpl<CPaneContainer> {
public:
    DECLARE_WND_CLASS_EX(u"WTL_PaneContainer", 0, -1)
};

} // namespace WTL
