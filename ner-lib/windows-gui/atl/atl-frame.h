// WTL's frame window: CFrameWindowImplBase holds the bars and the client window of a main
// window and lays them out, CFrameWindowImpl makes the window from its class facts.
//
// Layout: UpdateLayout takes the frame's client rectangle; UpdateBarsPosition puts the
// "toolbar" (m_hWndToolBar: a rebar or a toolbar that places itself along the top edge, as
// both controls do on WM_SIZE) at the top and the status bar at the bottom, each only while it
// is visible, and leaves the rest to the client window (m_hWndClient), never less than empty.
// It runs on every WM_SIZE but a minimising one, and again, without resizing the bars, when
// the rebar reports that its height changed.
//
// The rest of the frame's map: no background erase while a client window exists; the focus
// goes on to a visible client; a top-level frame's WM_DESTROY ends the thread's loop with
// quit code 1; a toolbar's tooltip text is the part after the first line break of the string
// resource named by the button's command; a menu item's help (the part before the line break)
// shows in the status bar's simple mode while the menu is open. The strings come from the
// frame's GetResourceInstance (the program's module unless the frame overrides it).
//
// Bands: AddSimpleReBarBand sizes a band for its child: a toolbar by its buttons (the last
// button's right and bottom edges; the least width its first button, the whole row with
// bFullWidthAlways), another child by its window size. Bands have a child edge; the ids of
// bands added to the frame's rebar count up from ATL_IDW_BAND_FIRST.
//
// Toolbars from resources: CreateSimpleToolBarCtrl reads the RT_TOOLBAR resource of its id
// (version 1: the images' width and height, then the buttons' commands, 0 for a separator)
// and makes a toolbar whose enabled plain buttons take the images of the bitmap of the same
// id in order (TB_ADDBITMAP: grey 192, 192, 192 shows the button face). A resource that is
// missing, of another version, shorter than its count says, or whose bitmap cannot be read
// makes no toolbar. CreateSimpleToolBar makes the frame's toolbar (m_hWndToolBar) from the
// frame's resources, from the class's common resource id when given 0, with a separator in
// front of the buttons.
//
// Not here: the rebar's chevron menus (the rebar has no chevrons).
//
// Threads: as CWindow.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "windows-gui/atl/atl-bars.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace WTL {

constexpr UINT ATL_IDW_TOOLBAR = 0xE800;
constexpr UINT ATL_IDW_BAND_FIRST = 0xEB00;
constexpr UINT ATL_IDS_IDLEMESSAGE = 0xE001;

constexpr DWORD ATL_SIMPLE_TOOLBAR_STYLE =
    WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TBSTYLE_TOOLTIPS;
constexpr DWORD ATL_SIMPLE_TOOLBAR_PANE_STYLE = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS |
                                                CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN |
                                                TBSTYLE_TOOLTIPS | TBSTYLE_FLAT;
constexpr DWORD ATL_SIMPLE_REBAR_STYLE = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS |
                                         RBS_VARHEIGHT | RBS_BANDBORDERS | RBS_AUTOSIZE;
constexpr DWORD ATL_SIMPLE_REBAR_NOBORDER_STYLE = ATL_SIMPLE_REBAR_STYLE | CCS_NODIVIDER;
constexpr DWORD ATL_SIMPLE_STATUSBAR_STYLE =
    WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP;

// The class facts of a frame: the window class, and the resource id its icon (and, for
// CreateEx, its menu and title) come from.
struct CFrameWndClassInfo : ATL::CWndClassInfo {
    UINT m_uCommonResourceID;

    ATOM Register(WNDPROC* pProc) {
        if (m_atom == 0 && m_uCommonResourceID != 0 && m_wc.hIcon == nullptr) {
            m_wc.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_uCommonResourceID));
            m_wc.hIconSm = m_wc.hIcon;
        }
        if (m_atom == 0 && m_wc.hCursor == nullptr)
            m_wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        return ATL::CWndClassInfo::Register(pProc);
    }
};

} // namespace WTL

#define DECLARE_FRAME_WND_CLASS_EX(WndClassName, uCommonResourceID, style, bkgnd)                            \
    static WTL::CFrameWndClassInfo& GetWndClassInfo() {                                                      \
        static WTL::CFrameWndClassInfo wc = {                                                                \
            {{sizeof(WNDCLASSEXW), static_cast<UINT>(style), StartWindowProc, 0, 0, nullptr, nullptr,        \
              nullptr, reinterpret_cast<HBRUSH>(static_cast<intptr_t>((bkgnd) + 1)), nullptr, WndClassName,  \
              nullptr},                                                                                      \
             nullptr,                                                                                        \
             StartWindowProc,                                                                                \
             0,                                                                                              \
             {}},                                                                                            \
            uCommonResourceID};                                                                              \
        return wc;                                                                                           \
    }

#define DECLARE_FRAME_WND_CLASS(WndClassName, uCommonResourceID)                                             \
    DECLARE_FRAME_WND_CLASS_EX(WndClassName, uCommonResourceID, CS_DBLCLKS, COLOR_WINDOW)

namespace WTL {

template <class TBase = ATL::CWindow, class TWinTraits = ATL::CFrameWinTraits>
class CFrameWindowImplBase : public ATL::CWindowImplBaseT<TBase, TWinTraits> {
public:
    using Base = ATL::CWindowImplBaseT<TBase, TWinTraits>;

    HWND m_hWndToolBar = nullptr;
    HWND m_hWndStatusBar = nullptr;
    HWND m_hWndClient = nullptr;
    HACCEL m_hAccel = nullptr;

    static HWND CreateSimpleReBarCtrl(HWND hWndParent, DWORD dwStyle = ATL_SIMPLE_REBAR_STYLE,
                                      UINT nID = ATL_IDW_TOOLBAR) {
        return ::CreateWindowExW(0, REBARCLASSNAMEW, nullptr, dwStyle, 0, 0, 100, 100, hWndParent,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), nullptr, nullptr);
    }
    BOOL CreateSimpleReBar(DWORD dwStyle = ATL_SIMPLE_REBAR_STYLE, UINT nID = ATL_IDW_TOOLBAR) {
        m_hWndToolBar = CreateSimpleReBarCtrl(this->m_hWnd, dwStyle, nID);
        return m_hWndToolBar != nullptr;
    }

    // The resources are hInst's, the program's module when it is null.
    static HWND CreateSimpleToolBarCtrl(HWND hWndParent, UINT nResourceID, BOOL bInitialSeparator = FALSE,
                                        DWORD dwStyle = ATL_SIMPLE_TOOLBAR_STYLE, UINT nID = ATL_IDW_TOOLBAR,
                                        HINSTANCE hInst = nullptr) {
        if (hInst == nullptr)
            hInst = ::GetModuleHandleW(nullptr);
        HRSRC res = ::FindResourceW(hInst, MAKEINTRESOURCEW(nResourceID), RT_TOOLBAR);
        if (res == nullptr)
            return nullptr;
        const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(hInst, res)));
        size_t size = ::SizeofResource(hInst, res);
        if (bytes == nullptr || size < 8)
            return nullptr;
        auto word = [bytes](size_t i) { return static_cast<WORD>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
        WORD width = word(1), height = word(2), count = word(3);
        if (word(0) != 1 || width == 0 || height == 0 || size < 8u + 2u * count)
            return nullptr;
        std::vector<TBBUTTON> buttons;
        TBBUTTON separator{};
        separator.fsStyle = BTNS_SEP;
        if (bInitialSeparator)
            buttons.push_back(separator);
        int images = 0;
        for (size_t i = 0; i < count; ++i) {
            WORD command = word(4 + i);
            if (command == 0) {
                buttons.push_back(separator);
                continue;
            }
            TBBUTTON b{};
            b.iBitmap = images++;
            b.idCommand = command;
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = BTNS_BUTTON;
            buttons.push_back(b);
        }
        HWND tb = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, dwStyle, 0, 0, 100, 100, hWndParent,
                                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), nullptr, nullptr);
        if (tb == nullptr)
            return nullptr;
        ::SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        ::SendMessageW(tb, TB_SETBITMAPSIZE, 0, MAKELONG(width, height));
        if (images > 0) {
            TBADDBITMAP bitmap{hInst, nResourceID};
            if (::SendMessageW(tb, TB_ADDBITMAP, static_cast<WPARAM>(images), reinterpret_cast<LPARAM>(&bitmap)) <
                0) {
                ::DestroyWindow(tb);
                return nullptr;
            }
        }
        ::SendMessageW(tb, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
        ::SendMessageW(tb, TB_AUTOSIZE, 0, 0);
        return tb;
    }

    static BOOL AddSimpleReBarBandCtrl(HWND hWndReBar, HWND hWndBand, int nID = 0,
                                       LPCWSTR lpstrTitle = nullptr, BOOL bNewRow = FALSE, int cxWidth = 0,
                                       BOOL bFullWidthAlways = FALSE) {
        if (!::IsWindow(hWndReBar) || !::IsWindow(hWndBand))
            return FALSE;
        char16_t cls[32]{};
        ::GetClassNameW(hWndBand, cls, 32);
        bool toolbar = std::u16string_view(cls) == std::u16string_view(TOOLBARCLASSNAMEW);
        int width = 0, height = 0, least = 0;
        if (toolbar) {
            int count = static_cast<int>(::SendMessageW(hWndBand, TB_BUTTONCOUNT, 0, 0));
            RECT first{}, last{};
            if (count > 0) {
                ::SendMessageW(hWndBand, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
                ::SendMessageW(hWndBand, TB_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last));
            }
            width = last.right;
            height = last.bottom;
            least = bFullWidthAlways ? width : first.right;
        } else {
            RECT r{};
            ::GetWindowRect(hWndBand, &r);
            width = r.right - r.left;
            height = r.bottom - r.top;
            least = width;
        }
        REBARBANDINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_ID | RBBIM_SIZE | RBBIM_IDEALSIZE;
        if (lpstrTitle != nullptr)
            info.fMask |= RBBIM_TEXT;
        info.fStyle = RBBS_CHILDEDGE | (bNewRow ? RBBS_BREAK : 0u);
        info.lpText = const_cast<LPWSTR>(lpstrTitle);
        info.hwndChild = hWndBand;
        info.wID = static_cast<UINT>(nID);
        info.cxMinChild = static_cast<UINT>(least);
        info.cyMinChild = static_cast<UINT>(height);
        info.cxIdeal = static_cast<UINT>(width);
        info.cx = static_cast<UINT>(cxWidth > 0 ? cxWidth : width);
        return ::SendMessageW(hWndReBar, RB_INSERTBANDW, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(&info)) != 0;
    }
    BOOL AddSimpleReBarBand(HWND hWndBand, LPCWSTR lpstrTitle = nullptr, BOOL bNewRow = FALSE,
                            int cxWidth = 0, BOOL bFullWidthAlways = FALSE) {
        int count = static_cast<int>(::SendMessageW(m_hWndToolBar, RB_GETBANDCOUNT, 0, 0));
        return AddSimpleReBarBandCtrl(m_hWndToolBar, hWndBand, static_cast<int>(ATL_IDW_BAND_FIRST) + count,
                                      lpstrTitle, bNewRow, cxWidth, bFullWidthAlways);
    }

    BOOL CreateSimpleStatusBar(LPCWSTR lpstrText, DWORD dwStyle = ATL_SIMPLE_STATUSBAR_STYLE,
                               UINT nID = ATL_IDW_STATUS_BAR) {
        m_hWndStatusBar =
            ::CreateWindowExW(0, STATUSCLASSNAMEW, lpstrText, dwStyle, 0, 0, 0, 0, this->m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), nullptr, nullptr);
        return m_hWndStatusBar != nullptr;
    }
    // The text from the string resource nTextID (empty when there is none).
    BOOL CreateSimpleStatusBar(UINT nTextID = ATL_IDS_IDLEMESSAGE, DWORD dwStyle = ATL_SIMPLE_STATUSBAR_STYLE,
                               UINT nID = ATL_IDW_STATUS_BAR) {
        char16_t text[256]{};
        ::LoadStringW(GetResourceInstance(), nTextID, text, 256);
        return CreateSimpleStatusBar(text, dwStyle, nID);
    }

    void UpdateLayout(BOOL bResizeBars = TRUE) {
        RECT rect{};
        this->GetClientRect(&rect);
        UpdateBarsPosition(rect, bResizeBars);
        if (m_hWndClient != nullptr)
            ::SetWindowPos(m_hWndClient, nullptr, rect.left, rect.top, rect.right - rect.left,
                           std::max(0L, static_cast<long>(rect.bottom - rect.top)),
                           SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void UpdateBarsPosition(RECT& rect, BOOL bResizeBars = TRUE) {
        if (m_hWndToolBar != nullptr && (::GetWindowLongW(m_hWndToolBar, GWL_STYLE) & WS_VISIBLE)) {
            if (bResizeBars) {
                ::SendMessageW(m_hWndToolBar, WM_SIZE, 0, 0);
                ::InvalidateRect(m_hWndToolBar, nullptr, TRUE);
            }
            RECT r{};
            ::GetWindowRect(m_hWndToolBar, &r);
            rect.top += r.bottom - r.top;
        }
        if (m_hWndStatusBar != nullptr && (::GetWindowLongW(m_hWndStatusBar, GWL_STYLE) & WS_VISIBLE)) {
            if (bResizeBars)
                ::SendMessageW(m_hWndStatusBar, WM_SIZE, 0, 0);
            RECT r{};
            ::GetWindowRect(m_hWndStatusBar, &r);
            rect.bottom -= r.bottom - r.top;
        }
        if (rect.bottom < rect.top)
            rect.bottom = rect.top;
    }

    // The module the frame's strings (tooltips, menu help, the status bar's text) and CreateEx's
    // menu and title come from: the program's own unless a frame says otherwise.
    virtual HINSTANCE GetResourceInstance() const { return ::GetModuleHandleW(nullptr); }

    BOOL PreTranslateMessage(MSG* pMsg) {
        return m_hAccel != nullptr && ::TranslateAcceleratorW(this->m_hWnd, m_hAccel, pMsg) != 0;
    }

    BEGIN_MSG_MAP(CFrameWindowImplBase)
    MESSAGE_HANDLER(WM_MENUSELECT, OnMenuSelect)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnToolTipText)
    END_MSG_MAP()

    LRESULT OnMenuSelect(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        if (m_hWndStatusBar == nullptr) {
            bHandled = FALSE;
            return 1;
        }
        UINT flags = HIWORD(wParam);
        if (flags == 0xFFFF && lParam == 0) {
            // The menu closed: the parts come back.
            ::SendMessageW(m_hWndStatusBar, SB_SIMPLE, FALSE, 0);
            return 1;
        }
        std::u16string help;
        if (!(flags & MF_POPUP) && !(flags & MF_SEPARATOR))
            help = FirstLine(CommandString(LOWORD(wParam)));
        ::SendMessageW(m_hWndStatusBar, SB_SIMPLE, TRUE, 0);
        ::SendMessageW(m_hWndStatusBar, SB_SETTEXTW, SB_SIMPLEID | SBT_NOBORDERS,
                       reinterpret_cast<LPARAM>(help.c_str()));
        return 1;
    }

    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if (m_hWndClient != nullptr && ::IsWindowVisible(m_hWndClient))
            ::SetFocus(m_hWndClient);
        bHandled = FALSE;
        return 1;
    }

    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if ((this->GetStyle() & (WS_CHILD | WS_POPUP)) == 0)
            ::PostQuitMessage(1);
        bHandled = FALSE;
        return 1;
    }

    LRESULT OnToolTipText(int, NMHDR* pnmh, BOOL&) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(pnmh);
        if (info->uFlags & TTF_IDISHWND)
            return 0;
        std::u16string text = CommandString(static_cast<UINT>(pnmh->idFrom));
        size_t brk = text.find(u'\n');
        text = brk == std::u16string::npos ? std::u16string() : text.substr(brk + 1);
        size_t n = std::min(text.size(), std::size(info->szText) - 1);
        std::copy_n(text.data(), n, info->szText);
        info->szText[n] = 0;
        info->lpszText = info->szText;
        return 0;
    }

protected:
    std::u16string CommandString(UINT id) const {
        char16_t buf[256]{};
        int n = ::LoadStringW(GetResourceInstance(), id, buf, 256);
        return std::u16string(buf, static_cast<size_t>(std::max(n, 0)));
    }
    static std::u16string FirstLine(const std::u16string& s) { return s.substr(0, s.find(u'\n')); }
};

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CFrameWinTraits>
class CFrameWindowImpl : public CFrameWindowImplBase<TBase, TWinTraits> {
public:
    using BaseFrame = CFrameWindowImplBase<TBase, TWinTraits>;
    using BaseFrame::StartWindowProc;
    DECLARE_FRAME_WND_CLASS(nullptr, 0)

    // Null rect: the layer's default place and size.
    HWND Create(HWND hWndParent = nullptr, const RECT* rect = nullptr, LPCWSTR szWindowName = nullptr,
                DWORD dwStyle = 0, DWORD dwExStyle = 0, HMENU hMenu = nullptr,
                LPVOID lpCreateParam = nullptr) {
        ATOM atom = T::GetWndClassInfo().Register(&this->m_pfnSuperWindowProc);
        RECT r = rect != nullptr ? *rect : RECT{0, 0, 0, 0};
        return this->CreateImpl(hWndParent, r, szWindowName, T::GetWndStyle(dwStyle),
                                T::GetWndExStyle(dwExStyle), hMenu, atom, lpCreateParam, rect == nullptr);
    }

    // The menu and the title from the class's common resource id.
    HWND CreateEx(HWND hWndParent = nullptr, const RECT* rect = nullptr, DWORD dwStyle = 0,
                  DWORD dwExStyle = 0, LPVOID lpCreateParam = nullptr) {
        UINT id = T::GetWndClassInfo().m_uCommonResourceID;
        char16_t title[256]{};
        HMENU menu = nullptr;
        if (id != 0) {
            ::LoadStringW(this->GetResourceInstance(), id, title, 256);
            menu = ::LoadMenuW(this->GetResourceInstance(), MAKEINTRESOURCEW(id));
        }
        HWND h = Create(hWndParent, rect, title, dwStyle, dwExStyle, menu, lpCreateParam);
        if (h == nullptr && menu != nullptr)
            ::DestroyMenu(menu);
        return h;
    }

    // The frame's toolbar from its resources; 0 names the class's common resource id.
    BOOL CreateSimpleToolBar(UINT nResourceID = 0, DWORD dwStyle = ATL_SIMPLE_TOOLBAR_STYLE,
                             UINT nID = ATL_IDW_TOOLBAR) {
        if (nResourceID == 0)
            nResourceID = T::GetWndClassInfo().m_uCommonResourceID;
        this->m_hWndToolBar = BaseFrame::CreateSimpleToolBarCtrl(this->m_hWnd, nResourceID, TRUE, dwStyle, nID,
                                                                 this->GetResourceInstance());
        return this->m_hWndToolBar != nullptr;
    }

    BEGIN_MSG_MAP(CFrameWindowImpl)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    NOTIFY_CODE_HANDLER(RBN_HEIGHTCHANGE, OnReBarHeightChange)
    CHAIN_MSG_MAP(BaseFrame)
    END_MSG_MAP()

    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        if (wParam != SIZE_MINIMIZED)
            static_cast<T*>(this)->UpdateLayout();
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if (this->m_hWndClient != nullptr)
            return 1;
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnReBarHeightChange(int, NMHDR* pnmh, BOOL& bHandled) {
        if (pnmh->hwndFrom != this->m_hWndToolBar) {
            bHandled = FALSE;
            return 0;
        }
        static_cast<T*>(this)->UpdateLayout(FALSE);
        return 0;
    }
};

} // namespace WTL
