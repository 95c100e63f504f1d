// WTL's CUpdateUI: the enabled, checked, default and text state of commands kept in one place
// and shown by the menus, toolbars, status bars and child windows that carry them.
//
// Behaviour:
// - The class's map (BEGIN_UPDATE_UI_MAP, UPDATE_ELEMENT(id, kinds), END_UPDATE_UI_MAP) names
//   each command and where it shows: UPDUI_MENUPOPUP (drop-down menus), UPDUI_MENUBAR (the
//   menu of windows given to UIAddMenuBar), UPDUI_TOOLBAR (toolbars given to UIAddToolBar; id
//   the button's command), UPDUI_STATUSBAR (status bars given to UIAddStatusBar; id the part),
//   UPDUI_CHILDWINDOW (controls of the dialogs given to UIAddChildWindowContainer; id the
//   control's id). Commands outside the map are refused.
// - UIEnable, UISetCheck (0, 1, 2 for the indeterminate state), UISetRadio, UISetDefault,
//   UISetText and UISetState only record the state; a change (or bForceUpdate) marks the
//   command's kinds as pending. UIUpdateToolBar, UIUpdateStatusBar, UIUpdateChildWindows and
//   UIUpdateMenuBar show the pending states on their kind and clear them; the program calls
//   them when idle.
// - WM_INITMENUPOPUP (CHAIN_MSG_MAP into the class) sets every UPDUI_MENUPOPUP command found in
//   the opening menu (not the window menu): grey and disabled, checked (a radio mark for
//   UISetRadio), default, and the text; then lets the message go on.
// - Toolbars: disabled clears TBSTATE_ENABLED, checked sets TBSTATE_CHECKED, the second check
//   state TBSTATE_INDETERMINATE. Child windows: enabled, BM_SETCHECK, the window text.
//
// Threads: as CWindow.
#pragma once

#include <string>
#include <vector>

#include "windows-gui/atl/atl-window.h"

namespace WTL {

// What a command is shown on.
constexpr WORD UPDUI_MENUPOPUP = 0x0001;
constexpr WORD UPDUI_MENUBAR = 0x0002;
constexpr WORD UPDUI_CHILDWINDOW = 0x0004;
constexpr WORD UPDUI_TOOLBAR = 0x0008;
constexpr WORD UPDUI_STATUSBAR = 0x0010;

// A command's state.
constexpr WORD UPDUI_ENABLED = 0x0000;
constexpr WORD UPDUI_DISABLED = 0x0100;
constexpr WORD UPDUI_CHECKED = 0x0200;
constexpr WORD UPDUI_CHECKED2 = 0x0400;
constexpr WORD UPDUI_RADIO = 0x0800;
constexpr WORD UPDUI_DEFAULT = 0x1000;
constexpr WORD UPDUI_TEXT = 0x2000;

struct _AtlUpdateUIMap {
    WORD m_nID;
    WORD m_wType;
};

} // namespace WTL

#define BEGIN_UPDATE_UI_MAP(thisClass)                                                                       \
    static const WTL::_AtlUpdateUIMap* GetUpdateUIMap() {                                                    \
        static const WTL::_AtlUpdateUIMap theMap[] = {
#define UPDATE_ELEMENT(nID, wType) {static_cast<WORD>(nID), static_cast<WORD>(wType)},
#define END_UPDATE_UI_MAP()                                                                                  \
    { static_cast<WORD>(-1), 0 }                                                                             \
    }                                                                                                        \
    ;                                                                                                        \
    return theMap;                                                                                           \
    }

namespace WTL {

class CUpdateUIBase {
public:
    struct _AtlUpdateUIElement {
        HWND m_hWnd;
        WORD m_wType;
    };
    struct Entry {
        WORD m_nID = 0;
        WORD m_wType = 0;
        WORD m_wState = 0;   // UPDUI_ state bits
        WORD m_wPending = 0; // kinds still to show the state on
        std::u16string m_text;
    };

    virtual ~CUpdateUIBase() = default;

    BOOL UIAddMenuBar(HWND hWnd) { return AddElement(hWnd, UPDUI_MENUBAR); }
    BOOL UIAddToolBar(HWND hWnd) { return AddElement(hWnd, UPDUI_TOOLBAR); }
    BOOL UIAddStatusBar(HWND hWnd) { return AddElement(hWnd, UPDUI_STATUSBAR); }
    BOOL UIAddChildWindowContainer(HWND hWnd) { return AddElement(hWnd, UPDUI_CHILDWINDOW); }

    BOOL UIEnable(int nID, BOOL bEnable, BOOL bForceUpdate = FALSE) {
        return Change(nID, UPDUI_DISABLED, bEnable ? 0 : UPDUI_DISABLED, bForceUpdate);
    }
    // 0 unchecked, 1 checked, 2 the second (indeterminate) state.
    BOOL UISetCheck(int nID, int nCheck, BOOL bForceUpdate = FALSE) {
        WORD bits = nCheck == 1 ? UPDUI_CHECKED : nCheck == 2 ? UPDUI_CHECKED2 : 0;
        return Change(nID, UPDUI_CHECKED | UPDUI_CHECKED2, bits, bForceUpdate);
    }
    BOOL UISetCheck(int nID, bool bCheck, BOOL bForceUpdate = FALSE) {
        return UISetCheck(nID, bCheck ? 1 : 0, bForceUpdate);
    }
    BOOL UISetRadio(int nID, BOOL bRadio, BOOL bForceUpdate = FALSE) {
        return Change(nID, UPDUI_RADIO, bRadio ? UPDUI_RADIO : 0, bForceUpdate);
    }
    BOOL UISetDefault(int nID, BOOL bDefault, BOOL bForceUpdate = FALSE) {
        return Change(nID, UPDUI_DEFAULT, bDefault ? UPDUI_DEFAULT : 0, bForceUpdate);
    }
    BOOL UISetText(int nID, LPCWSTR lpstrText, BOOL bForceUpdate = FALSE) {
        Entry* e = Find(nID);
        if (e == nullptr)
            return FALSE;
        std::u16string text = lpstrText != nullptr ? std::u16string(lpstrText) : std::u16string();
        bool changed = text != e->m_text || !(e->m_wState & UPDUI_TEXT);
        e->m_text = std::move(text);
        e->m_wState |= UPDUI_TEXT;
        if (changed || bForceUpdate)
            MarkPending(*e);
        return TRUE;
    }
    // The whole state word (the UPDUI_ bits but UPDUI_TEXT).
    BOOL UISetState(int nID, DWORD dwState) {
        return Change(nID, static_cast<WORD>(~UPDUI_TEXT), static_cast<WORD>(dwState & ~UPDUI_TEXT), FALSE);
    }
    DWORD UIGetState(int nID) const {
        for (const auto& e : m_data)
            if (e.m_nID == static_cast<WORD>(nID))
                return e.m_wState;
        return 0;
    }
    // The text UISetText gave, empty when none.
    LPCWSTR UIGetText(int nID) const {
        for (const auto& e : m_data)
            if (e.m_nID == static_cast<WORD>(nID))
                return e.m_text.c_str();
        return nullptr;
    }

    BOOL UIUpdateToolBar(BOOL bForceUpdate = FALSE) {
        ForPending(UPDUI_TOOLBAR, bForceUpdate, [](HWND tb, const Entry& e) {
            LRESULT state = ::SendMessageW(tb, TB_GETSTATE, e.m_nID, 0);
            if (state == -1)
                return; // not a button of this toolbar
            BYTE next =
                static_cast<BYTE>(state) & ~(TBSTATE_ENABLED | TBSTATE_CHECKED | TBSTATE_INDETERMINATE);
            if (!(e.m_wState & UPDUI_DISABLED))
                next |= TBSTATE_ENABLED;
            if (e.m_wState & (UPDUI_CHECKED | UPDUI_RADIO))
                next |= TBSTATE_CHECKED;
            if (e.m_wState & UPDUI_CHECKED2)
                next |= TBSTATE_INDETERMINATE;
            if (next != static_cast<BYTE>(state))
                ::SendMessageW(tb, TB_SETSTATE, e.m_nID, MAKELONG(next, 0));
        });
        return TRUE;
    }
    BOOL UIUpdateStatusBar(BOOL bForceUpdate = FALSE) {
        ForPending(UPDUI_STATUSBAR, bForceUpdate, [](HWND sb, const Entry& e) {
            if (e.m_wState & UPDUI_TEXT)
                ::SendMessageW(sb, SB_SETTEXTW, e.m_nID, reinterpret_cast<LPARAM>(e.m_text.c_str()));
        });
        return TRUE;
    }
    BOOL UIUpdateChildWindows(BOOL bForceUpdate = FALSE) {
        ForPending(UPDUI_CHILDWINDOW, bForceUpdate, [](HWND container, const Entry& e) {
            HWND child = ::GetDlgItem(container, e.m_nID);
            if (child == nullptr)
                return;
            ::EnableWindow(child, !(e.m_wState & UPDUI_DISABLED));
            WPARAM check = (e.m_wState & UPDUI_CHECKED)    ? BST_CHECKED
                           : (e.m_wState & UPDUI_CHECKED2) ? BST_INDETERMINATE
                                                           : BST_UNCHECKED;
            ::SendMessageW(child, BM_SETCHECK, check, 0);
            if (e.m_wState & UPDUI_TEXT)
                ::SetWindowTextW(child, e.m_text.c_str());
        });
        return TRUE;
    }
    // The menus of the windows given to UIAddMenuBar; bMainMenu redraws their bars.
    BOOL UIUpdateMenuBar(BOOL bForceUpdate = FALSE, BOOL bMainMenu = FALSE) {
        ForPending(UPDUI_MENUBAR, bForceUpdate, [](HWND wnd, const Entry& e) {
            HMENU menu = ::GetMenu(wnd);
            if (menu != nullptr)
                SetMenuItem(menu, e);
        });
        if (bMainMenu)
            for (const auto& el : m_elements)
                if (el.m_wType == UPDUI_MENUBAR)
                    ::DrawMenuBar(el.m_hWnd);
        return TRUE;
    }

    // Every drop-down command of the map that hMenu holds gets its state.
    void UIUpdateMenuPopup(HMENU hMenu) {
        for (auto& e : m_data)
            if (e.m_wType & UPDUI_MENUPOPUP) {
                SetMenuItem(hMenu, e);
                e.m_wPending &= ~UPDUI_MENUPOPUP;
            }
    }

    BEGIN_MSG_MAP(CUpdateUIBase)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    END_MSG_MAP()

    LRESULT OnInitMenuPopup(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        bHandled = FALSE;
        HMENU menu = reinterpret_cast<HMENU>(wParam);
        // The window menu holds the system's commands, not the program's.
        if (menu != nullptr && HIWORD(lParam) == 0)
            UIUpdateMenuPopup(menu);
        return 1;
    }

protected:
    void SetMap(const _AtlUpdateUIMap* map) {
        m_data.clear();
        for (; map != nullptr && map->m_nID != static_cast<WORD>(-1); ++map) {
            Entry e;
            e.m_nID = map->m_nID;
            e.m_wType = map->m_wType;
            m_data.push_back(e);
        }
    }

    static void SetMenuItem(HMENU menu, const Entry& e) {
        MENUITEMINFOW now{};
        now.cbSize = sizeof now;
        now.fMask = MIIM_STATE | MIIM_FTYPE;
        if (!::GetMenuItemInfoW(menu, e.m_nID, FALSE, &now))
            return; // not in this menu
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_STATE | MIIM_FTYPE;
        mii.fType = (now.fType & ~MFT_RADIOCHECK) | ((e.m_wState & UPDUI_RADIO) ? MFT_RADIOCHECK : 0);
        mii.fState = 0;
        if (e.m_wState & UPDUI_DISABLED)
            mii.fState |= MFS_GRAYED;
        if (e.m_wState & (UPDUI_CHECKED | UPDUI_CHECKED2 | UPDUI_RADIO))
            mii.fState |= MFS_CHECKED;
        if (e.m_wState & UPDUI_DEFAULT)
            mii.fState |= MFS_DEFAULT;
        if (e.m_wState & UPDUI_TEXT) {
            mii.fMask |= MIIM_STRING;
            mii.dwTypeData = const_cast<LPWSTR>(e.m_text.c_str());
        }
        ::SetMenuItemInfoW(menu, e.m_nID, FALSE, &mii);
    }

    Entry* Find(int nID) {
        for (auto& e : m_data)
            if (e.m_nID == static_cast<WORD>(nID))
                return &e;
        return nullptr;
    }
    BOOL Change(int nID, WORD mask, WORD bits, BOOL bForceUpdate) {
        Entry* e = Find(nID);
        if (e == nullptr)
            return FALSE;
        WORD next = static_cast<WORD>((e->m_wState & ~mask) | (bits & mask));
        if (next != e->m_wState || bForceUpdate) {
            e->m_wState = next;
            MarkPending(*e);
        }
        return TRUE;
    }
    void MarkPending(Entry& e) { e.m_wPending |= e.m_wType; }
    BOOL AddElement(HWND hWnd, WORD type) {
        if (hWnd == nullptr)
            return FALSE;
        m_elements.push_back({hWnd, type});
        return TRUE;
    }
    template <class F>
    void ForPending(WORD type, BOOL bForceUpdate, F apply) {
        for (auto& e : m_data) {
            if (!(e.m_wType & type) || (!(e.m_wPending & type) && !bForceUpdate))
                continue;
            for (const auto& el : m_elements)
                if (el.m_wType == type && ::IsWindow(el.m_hWnd))
                    apply(el.m_hWnd, e);
            e.m_wPending &= ~type;
        }
    }

    std::vector<Entry> m_data;
    std::vector<_AtlUpdateUIElement> m_elements;
};

template <class T>
class CUpdateUI : public CUpdateUIBase {
public:
    CUpdateUI() { SetMap(T::GetUpdateUIMap()); }
};

} // namespace WTL
