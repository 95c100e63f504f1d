// The menu bar as a toolbar, in the WTL shape. AttachMenu makes one text button per top-level
// item of a menu; a click on a button opens the item's popup below it (TrackPopupMenuEx, the
// bar as the popup's owner); while a popup is open, Left on the first level and Right on an
// item without a sub-menu close it and open the neighbour's (wrapping round), and the mouse on
// another button does the same. As on a window's own menu bar, a popup the keyboard opens
// starts with its first item selected, one the mouse opens with none. The chosen command is
// posted to the parent as WM_COMMAND, and the parent hears WM_INITMENUPOPUP, WM_UNINITMENUPOPUP,
// WM_MENUSELECT and WM_ENTERIDLE as if it owned the popup (so that an update map can set the
// items' states).
//
// Keyboard: the frame's message loop gives its messages to PreTranslateMessage (the bar is a
// message filter). F10, or Alt pressed and released alone, gives the bar the focus with the
// first button hot; Left and Right move the hot button, Down, Up or Enter open its popup, a
// letter opens the item whose mnemonic it is, Escape gives the focus back. Alt with a mnemonic
// letter opens that item at once. A frame that does not give the bar its messages gets the same:
// Alt let go alone (or Alt with a letter no accelerator took) reaches the top-level window as
// SC_KEYMENU from the default window procedure, and a window without a menu of its own leaves
// that to its command bar, which a hook of the thread's window calls hears.
//
// Item bitmaps: AddBitmap and AddIcon put an image for a command into the bar's image list;
// each time a popup opens, its items of those commands get the image as their item bitmap,
// drawn on the menu colour.
//
// Threads: as the window. One bar tracks a popup at a time on a thread.
#pragma once

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/atl/atl-bars.h"
#include "windows-gui/atl/atl-gdi.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace WTL {

class CCommandBarCtrl : public ATL::CWindowImpl<CCommandBarCtrl, CToolBarCtrl>, public CMessageFilter {
public:
    ~CCommandBarCtrl() override {
        HookKeyMenu(false);
        FreeItemBitmaps();
    }
    DECLARE_WND_SUPERCLASS(u"WTL_CommandBar", TOOLBARCLASSNAMEW)

    // The buttons' command ids, one per top-level item from here on.
    static constexpr int kFirstButtonId = 0xE100;
    // The bar's own child id when none is given.
    static constexpr UINT kDefaultId = 0xE803;

    HMENU m_hMenu = nullptr;
    HWND m_hWndParent = nullptr;
    bool m_bKeyboard = false; // the bar has the focus for the keyboard
    bool m_bAltAlone = false; // Alt went down and nothing else since
    HWND m_hWndOldFocus = nullptr;
    int m_nPopup = -1;              // the top-level item whose popup is open
    int m_nNextPopup = -1;          // the one to open when the current popup has closed
    int m_nDepth = 0;               // popup levels open
    bool m_bSelHasSub = false;      // the selected item opens a sub-menu
    bool m_bNextByKeyboard = false; // the keyboard asked for the one to open next
    bool m_bDownPending = false;    // the Down that selects the first item waits for the loop

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr,
                DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | CCS_NODIVIDER |
                                CCS_NORESIZE | CCS_NOPARENTALIGN | TBSTYLE_FLAT | TBSTYLE_LIST,
                DWORD dwExStyle = 0, UINT_PTR nID = kDefaultId, LPVOID lpCreateParam = nullptr) {
        RECT r = rect;
        HWND h = ATL::CWindowImpl<CCommandBarCtrl, CToolBarCtrl>::Create(
            hWndParent, &r, szWindowName, dwStyle, dwExStyle, nID, lpCreateParam);
        if (h != nullptr) {
            m_hWndParent = hWndParent;
            SetButtonStructSize();
            HookKeyMenu(true);
        }
        return h;
    }

    HMENU GetMenu() const { return m_hMenu; }

    // One button per top-level item, named by the item's text (its mnemonic shown).
    BOOL AttachMenu(HMENU hMenu) {
        while (Msg(TB_BUTTONCOUNT) > 0)
            Msg(TB_DELETEBUTTON, 0);
        m_hMenu = hMenu;
        m_texts.clear();
        int n = hMenu == nullptr ? 0 : ::GetMenuItemCount(hMenu);
        m_texts.resize(static_cast<size_t>(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
            char16_t buf[256]{};
            ::GetMenuStringW(hMenu, static_cast<UINT>(i), buf, 256, MF_BYPOSITION);
            m_texts[static_cast<size_t>(i)] = buf;
            UINT state = ::GetMenuState(hMenu, static_cast<UINT>(i), MF_BYPOSITION);
            TBBUTTON b{};
            b.iBitmap = I_IMAGENONE;
            b.idCommand = kFirstButtonId + i;
            b.fsState = (state & (MF_GRAYED | MF_DISABLED)) ? 0 : TBSTATE_ENABLED;
            b.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
            b.iString = reinterpret_cast<INT_PTR>(m_texts[static_cast<size_t>(i)].c_str());
            Msg(TB_INSERTBUTTONW, i, reinterpret_cast<LPARAM>(&b));
        }
        Msg(TB_AUTOSIZE);
        return TRUE;
    }

    int GetHotItem() const { return static_cast<int>(Msg(TB_GETHOTITEM)); }
    int SetHotItem(int i) { return static_cast<int>(Msg(TB_SETHOTITEM, i)); }
    // The top-level item whose popup is open, -1 when none is.
    int GetOpenPopup() const { return m_nPopup; }

    // The top-level item whose mnemonic is ch, or -1.
    int FindMnemonic(char16_t ch) const {
        char16_t want = Lower(ch);
        for (size_t i = 0; i < m_texts.size(); ++i) {
            const std::u16string& t = m_texts[i];
            for (size_t k = 0; k + 1 < t.size(); ++k) {
                if (t[k] != u'&')
                    continue;
                if (t[k + 1] == u'&') {
                    ++k;
                    continue;
                }
                if (Lower(t[k + 1]) == want)
                    return static_cast<int>(i);
                break;
            }
        }
        return -1;
    }

    // Opens the popup of a top-level item and follows the arrows to the neighbours' until a
    // command is chosen or the menu is left. byKeyboard: the first item starts selected, in this
    // popup and in each neighbour's the arrows open.
    void OpenPopup(int index, bool byKeyboard) {
        int n = static_cast<int>(m_texts.size());
        m_nNextPopup = index;
        m_bNextByKeyboard = byKeyboard;
        UINT cmd = 0;
        while (m_nNextPopup >= 0 && m_nNextPopup < n && cmd == 0) {
            int i = m_nNextPopup;
            m_nNextPopup = -1;
            m_bSelectFirst = m_bNextByKeyboard;
            HMENU sub = ::GetSubMenu(m_hMenu, i);
            if (sub == nullptr)
                break;
            RECT r{};
            Msg(TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
            ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
            SetHotItem(i);
            PressButton(kFirstButtonId + i, TRUE);
            m_nPopup = i;
            m_nDepth = 0;
            m_bSelHasSub = false;
            Current() = this;
            HHOOK hook = ::SetWindowsHookExW(WH_MSGFILTER, &MenuFilter, nullptr, NerPlatformThreadId());
            m_hook = hook;
            TPMPARAMS tpm{};
            tpm.cbSize = sizeof tpm;
            tpm.rcExclude = r;
            cmd = static_cast<UINT>(
                ::TrackPopupMenuEx(sub, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL | TPM_RETURNCMD, r.left,
                                   r.bottom, m_hWnd, &tpm));
            ::UnhookWindowsHookEx(hook);
            m_hook = nullptr;
            Current() = nullptr;
            m_bSelectFirst = false;
            DropPendingDown();
            PressButton(kFirstButtonId + i, FALSE);
            m_nPopup = -1;
        }
        if (m_bKeyboard && cmd == 0 && index >= 0) {
            // Back on the bar with the keyboard: the last popup's button stays hot.
        } else {
            LeaveKeyboard();
            SetHotItem(-1);
        }
        if (cmd != 0)
            ::PostMessageW(m_hWndParent, WM_COMMAND, MAKEWPARAM(cmd, 0), 0);
    }

    // The size of the item images (16 by 16 unless set before the first image).
    BOOL SetImageSize(int cx, int cy) {
        if (!m_images.IsNull() && m_images.GetImageCount() > 0)
            return FALSE;
        m_imageSize = CSize(cx, cy);
        return TRUE;
    }
    CImageList GetImageList() const { return CImageList(m_images.m_hImageList); }
    // An image for a command's items, its mask colour the colour of its top left pixel.
    BOOL AddBitmap(HBITMAP bitmap, UINT nCommandID) {
        if (!EnsureImages())
            return FALSE;
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        HBITMAP old = dc.SelectBitmap(bitmap);
        COLORREF mask = dc.GetPixel(0, 0);
        dc.SelectBitmap(old);
        return MapImage(nCommandID, m_images.AddMasked(bitmap, mask));
    }
    BOOL AddIcon(HICON icon, UINT nCommandID) {
        if (!EnsureImages())
            return FALSE;
        return MapImage(nCommandID, m_images.AddIcon(icon));
    }

    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (m_hWnd == nullptr || m_hMenu == nullptr || pMsg->hwnd == nullptr ||
            ::GetAncestor(pMsg->hwnd, GA_ROOT) != ::GetAncestor(m_hWnd, GA_ROOT))
            return FALSE;
        switch (pMsg->message) {
        case WM_SYSKEYDOWN:
            if (pMsg->wParam == VK_F10) {
                EnterKeyboard();
                return TRUE;
            }
            m_bAltAlone = pMsg->wParam == VK_MENU;
            return FALSE;
        case WM_SYSKEYUP:
            if (pMsg->wParam == VK_MENU && m_bAltAlone) {
                m_bAltAlone = false;
                if (m_bKeyboard)
                    LeaveKeyboard();
                else
                    EnterKeyboard();
                return TRUE;
            }
            return FALSE;
        case WM_SYSCHAR: {
            m_bAltAlone = false;
            int i = FindMnemonic(static_cast<char16_t>(pMsg->wParam));
            if (i < 0)
                return FALSE;
            OpenPopup(i, true);
            return TRUE;
        }
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
            m_bAltAlone = false;
            return FALSE;
        default:
            return FALSE;
        }
    }

    BEGIN_MSG_MAP(CCommandBarCtrl)
    MESSAGE_HANDLER(KeyMenuMessage(), OnKeyMenu)
    MESSAGE_HANDLER(KeyboardMessage(), OnKeyboardKey)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDown)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnMenuToParent)
    MESSAGE_HANDLER(WM_UNINITMENUPOPUP, OnMenuToParent)
    MESSAGE_HANDLER(WM_MENUSELECT, OnMenuToParent)
    MESSAGE_HANDLER(WM_ENTERIDLE, OnMenuToParent)
    MESSAGE_HANDLER(WM_INITMENU, OnMenuToParent)
    MESSAGE_HANDLER(WM_MENUCHAR, OnMenuToParent)
    END_MSG_MAP()

    // SC_KEYMENU of the top-level window, posted here by the hook: lParam 0 for Alt alone, else
    // the letter.
    LRESULT OnKeyMenu(UINT, WPARAM, LPARAM lParam, BOOL&) {
        if (m_hMenu == nullptr || !::IsWindowEnabled(::GetAncestor(m_hWnd, GA_ROOT)))
            return 0;
        if (lParam == 0) {
            if (m_bKeyboard)
                LeaveKeyboard();
            else
                EnterKeyboard();
            return 0;
        }
        int i = FindMnemonic(static_cast<char16_t>(lParam));
        if (i >= 0)
            OpenPopup(i, true);
        else
            ::MessageBeep(0);
        return 0;
    }
    // A key of the keyboard mode, taken from the queue before the frame's own filters (its
    // accelerators, its dialog navigation) could take it: lParam tells which message it was.
    LRESULT OnKeyboardKey(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
        BOOL handled = TRUE;
        if (lParam == WM_KEYDOWN)
            OnKeyDown(WM_KEYDOWN, wParam, 0, handled);
        else if (lParam == WM_CHAR)
            OnChar(WM_CHAR, wParam, 0, handled);
        return 0;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        HookKeyMenu(false);
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        int i = static_cast<int>(Msg(TB_HITTEST, 0, reinterpret_cast<LPARAM>(&p)));
        if (i < 0 || i >= static_cast<int>(m_texts.size()) || !IsButtonEnabled(kFirstButtonId + i)) {
            bHandled = FALSE;
            return 0;
        }
        OpenPopup(i, false);
        return 0;
    }
    LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        if (!m_bKeyboard) {
            bHandled = FALSE;
            return 0;
        }
        int n = static_cast<int>(m_texts.size());
        int hot = std::max(GetHotItem(), 0);
        switch (wParam) {
        case VK_LEFT:
            SetHotItem((hot + n - 1) % n);
            break;
        case VK_RIGHT:
            SetHotItem((hot + 1) % n);
            break;
        case VK_DOWN:
        case VK_UP:
        case VK_RETURN:
            OpenPopup(hot, true);
            break;
        case VK_ESCAPE:
            LeaveKeyboard();
            SetHotItem(-1);
            break;
        default:
            break;
        }
        return 0;
    }
    LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        int i = m_bKeyboard ? FindMnemonic(static_cast<char16_t>(wParam)) : -1;
        if (i < 0) {
            bHandled = m_bKeyboard;
            return 0;
        }
        OpenPopup(i, true);
        return 0;
    }
    LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        bHandled = FALSE;
        if (m_bKeyboard && m_nPopup < 0) {
            m_bKeyboard = false;
            m_hWndOldFocus = nullptr;
            SetHotItem(-1);
        }
        return 0;
    }
    LRESULT OnMenuToParent(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
        if (uMsg == WM_INITMENUPOPUP) {
            ++m_nDepth;
            LRESULT r = ::SendMessageW(m_hWndParent, uMsg, wParam, lParam);
            SetItemBitmaps(reinterpret_cast<HMENU>(wParam));
            if (m_nDepth == 1 && m_bSelectFirst) {
                // The loop's own Down from no selection: the item the menu bar starts on. Posted
                // now, after the parent's changes to the items, it comes before any key the
                // user typed meanwhile, and to the thread, so that one the loop never read falls
                // on no window.
                m_bSelectFirst = false;
                m_bDownPending = ::PostMessageW(nullptr, WM_KEYDOWN, VK_DOWN, kFirstItemKey) != FALSE;
            }
            return r;
        } else if (uMsg == WM_UNINITMENUPOPUP)
            m_nDepth = std::max(0, m_nDepth - 1);
        else if (uMsg == WM_MENUSELECT)
            m_bSelHasSub = HIWORD(wParam) != 0xFFFF && (HIWORD(wParam) & MF_POPUP) != 0;
        return ::SendMessageW(m_hWndParent, uMsg, wParam, lParam);
    }

private:
    std::vector<std::u16string> m_texts;

    CImageListManaged m_images;
    CSize m_imageSize{16, 16};
    std::vector<std::pair<UINT, int>> m_imageOf;         // command, image
    std::vector<std::pair<UINT, HBITMAP>> m_itemBitmaps; // command, its item bitmap

    LRESULT Msg(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageW(m_hWnd, m, w, l); }

    bool EnsureImages() {
        if (m_images.IsNull())
            m_images.Create(m_imageSize.cx, m_imageSize.cy, ILC_COLOR24 | ILC_MASK, 4, 4);
        return !m_images.IsNull();
    }
    BOOL MapImage(UINT cmd, int image) {
        if (image < 0)
            return FALSE;
        for (auto& [c, b] : m_itemBitmaps) {
            if (c == cmd && b != nullptr) {
                ::DeleteObject(b);
                b = nullptr;
            }
        }
        for (auto& [c, i] : m_imageOf) {
            if (c == cmd) {
                i = image;
                return TRUE;
            }
        }
        m_imageOf.emplace_back(cmd, image);
        return TRUE;
    }
    HBITMAP ItemBitmap(UINT cmd, int image) {
        for (auto& [c, b] : m_itemBitmaps) {
            if (c == cmd && b != nullptr)
                return b;
        }
        CClientDC screen(nullptr);
        CDC dc;
        dc.CreateCompatibleDC(screen);
        HBITMAP bmp = ::CreateCompatibleBitmap(screen, m_imageSize.cx, m_imageSize.cy);
        HBITMAP old = dc.SelectBitmap(bmp);
        RECT all{0, 0, m_imageSize.cx, m_imageSize.cy};
        dc.FillRect(&all, COLOR_MENU);
        m_images.Draw(dc, image, 0, 0, ILD_TRANSPARENT);
        dc.SelectBitmap(old);
        m_itemBitmaps.emplace_back(cmd, bmp);
        return bmp;
    }
    void SetItemBitmaps(HMENU popup) {
        if (popup == nullptr || m_imageOf.empty())
            return;
        int n = ::GetMenuItemCount(popup);
        for (int k = 0; k < n; ++k) {
            UINT id = ::GetMenuItemID(popup, k);
            for (const auto& [cmd, image] : m_imageOf) {
                if (cmd != id)
                    continue;
                MENUITEMINFOW mii{};
                mii.cbSize = sizeof mii;
                mii.fMask = MIIM_BITMAP;
                mii.hbmpItem = ItemBitmap(cmd, image);
                ::SetMenuItemInfoW(popup, static_cast<UINT>(k), TRUE, &mii);
            }
        }
    }
    void FreeItemBitmaps() {
        for (auto& [c, b] : m_itemBitmaps) {
            if (b != nullptr)
                ::DeleteObject(b);
        }
        m_itemBitmaps.clear();
    }
    HHOOK m_hook = nullptr;
    bool m_bSelectFirst = false; // the popup about to open starts on its first item

    // The lParam of the Down posted to select the first item, which no real key carries.
    static constexpr LPARAM kFirstItemKey = 0x0E5C0001;
    static bool IsFirstItemKey(const MSG* msg) {
        return msg->hwnd == nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_DOWN &&
               msg->lParam == kFirstItemKey;
    }
    // A loop that ended before it read the Down leaves it to nobody.
    void DropPendingDown() {
        if (!m_bDownPending)
            return;
        m_bDownPending = false;
        HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
        MSG m;
        while (::PeekMessageW(&m, threadOnly, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE) && IsFirstItemKey(&m))
            ::PeekMessageW(&m, threadOnly, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE);
    }

    static char16_t Lower(char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }

    void EnterKeyboard() {
        if (m_texts.empty())
            return;
        m_bKeyboard = true;
        HWND focus = ::GetFocus();
        m_hWndOldFocus = focus == m_hWnd ? m_hWndOldFocus : focus;
        ::SetFocus(m_hWnd);
        SetHotItem(0);
    }
    void LeaveKeyboard() {
        bool was = m_bKeyboard;
        m_bKeyboard = false;
        SetHotItem(-1);
        if (was && m_hWndOldFocus != nullptr && ::IsWindow(m_hWndOldFocus))
            ::SetFocus(m_hWndOldFocus);
        m_hWndOldFocus = nullptr;
    }

    static CCommandBarCtrl*& Current() {
        thread_local CCommandBarCtrl* bar = nullptr;
        return bar;
    }

    static UINT KeyMenuMessage() {
        static const UINT message = ::RegisterWindowMessageW(u"WTL_CommandBarKeyMenu");
        return message;
    }
    static UINT KeyboardMessage() {
        static const UINT message = ::RegisterWindowMessageW(u"WTL_CommandBarKey");
        return message;
    }
    // The bars of this thread and the window-call and retrieval hooks they share.
    struct KeyMenuBars {
        std::vector<CCommandBarCtrl*> bars;
        HHOOK hook = nullptr;
        HHOOK keys = nullptr;
    };
    static KeyMenuBars& ThreadBars() {
        thread_local KeyMenuBars bars;
        return bars;
    }
    void HookKeyMenu(bool on) {
        KeyMenuBars& t = ThreadBars();
        auto it = std::find(t.bars.begin(), t.bars.end(), this);
        if (on && it == t.bars.end())
            t.bars.push_back(this);
        else if (!on && it != t.bars.end())
            t.bars.erase(it);
        if (!t.bars.empty() && t.hook == nullptr) {
            t.hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &KeyMenuHook, nullptr, NerPlatformThreadId());
            t.keys = ::SetWindowsHookExW(WH_GETMESSAGE, &KeyboardModeHook, nullptr, NerPlatformThreadId());
        } else if (t.bars.empty() && t.hook != nullptr) {
            ::UnhookWindowsHookEx(t.hook);
            ::UnhookWindowsHookEx(t.keys);
            t.hook = nullptr;
            t.keys = nullptr;
        }
    }
    // While a bar has the keyboard, its keys are its own: a key taken from the queue for it
    // becomes the bar's own message, which no filter of the frame takes for itself.
    static LRESULT KeyboardModeHook(int code, WPARAM wParam, LPARAM lParam) {
        auto* msg = reinterpret_cast<MSG*>(lParam);
        if (code == HC_ACTION && wParam == PM_REMOVE && msg != nullptr &&
            (msg->message == WM_KEYDOWN || msg->message == WM_CHAR)) {
            for (CCommandBarCtrl* bar : ThreadBars().bars) {
                // An open popup's loop reads its keys itself.
                if (bar->m_bKeyboard && bar->m_nPopup < 0 && bar->m_hWnd != nullptr &&
                    msg->hwnd == bar->m_hWnd) {
                    msg->lParam = static_cast<LPARAM>(msg->message);
                    msg->message = KeyboardMessage();
                    break;
                }
            }
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static LRESULT KeyMenuHook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && call != nullptr && call->message == WM_SYSCOMMAND &&
            (call->wParam & 0xFFF0) == SC_KEYMENU && ::GetMenu(call->hwnd) == nullptr) {
            for (CCommandBarCtrl* bar : ThreadBars().bars) {
                if (bar->m_hWnd != nullptr && bar->m_hMenu != nullptr &&
                    ::GetAncestor(bar->m_hWnd, GA_ROOT) == call->hwnd) {
                    // Posted: the menu's loop must not run inside the window call.
                    ::PostMessageW(bar->m_hWnd, KeyMenuMessage(), 0, call->lParam);
                    break;
                }
            }
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // The menu loop's messages while a popup of the bar is open: the arrows that leave the
    // popup sideways and the mouse on another button switch to the neighbour's popup.
    static LRESULT MenuFilter(int code, WPARAM wParam, LPARAM lParam) {
        CCommandBarCtrl* bar = Current();
        MSG* msg = reinterpret_cast<MSG*>(lParam);
        if (bar != nullptr && code == MSGF_MENU && msg != nullptr && bar->m_nPopup >= 0) {
            if (IsFirstItemKey(msg))
                bar->m_bDownPending = false;
            int n = static_cast<int>(bar->m_texts.size());
            int next = -1;
            bool byKeyboard = msg->message == WM_KEYDOWN;
            if (msg->message == WM_KEYDOWN && msg->wParam == VK_LEFT && bar->m_nDepth <= 1)
                next = (bar->m_nPopup + n - 1) % n;
            else if (msg->message == WM_KEYDOWN && msg->wParam == VK_RIGHT && !bar->m_bSelHasSub)
                next = (bar->m_nPopup + 1) % n;
            else if (msg->message == WM_MOUSEMOVE)
                next = bar->ButtonUnder(msg);
            if (next >= 0 && next != bar->m_nPopup) {
                bar->m_nNextPopup = next;
                bar->m_bNextByKeyboard = byKeyboard;
                ::EndMenu();
                return 1;
            }
        }
        return ::CallNextHookEx(bar != nullptr ? bar->m_hook : nullptr, code, wParam, lParam);
    }

    // The enabled button under a mouse message's point, -1 for none.
    int ButtonUnder(const MSG* msg) const {
        POINT p{static_cast<short>(LOWORD(msg->lParam)), static_cast<short>(HIWORD(msg->lParam))};
        ::MapWindowPoints(msg->hwnd, m_hWnd, &p, 1);
        RECT client{};
        ::GetClientRect(m_hWnd, &client);
        if (!::PtInRect(&client, p))
            return -1;
        int i = static_cast<int>(Msg(TB_HITTEST, 0, reinterpret_cast<LPARAM>(&p)));
        return i >= 0 && i < static_cast<int>(m_texts.size()) ? i : -1;
    }
};

} // namespace WTL

using WTL::CCommandBarCtrl;
