// WTL's menu wrapper over the layer's menus: CMenu owns its menu and destroys it with itself,
// CMenuHandle only refers to one (a window's bar, a sub-menu).
//
// Threads: as the menu calls (win-menus.h).
#pragma once

#include "platform-gui/api/win32.h"

namespace WTL {

// Wraps a menu handle, with the template flag deciding at compile time whether the wrapper owns
// it. Create and load calls go through Attach, which replaces the held handle and, when managed,
// destroys the one before it. The item and tracking calls pass m_hMenu straight to the Win32
// function, so a menu has to be created, loaded or attached first. Sub-menus come back in the
// unmanaged form, since the parent menu keeps them.
template <bool t_bManaged>
class CMenuT {
public:
    HMENU m_hMenu = nullptr;

    CMenuT(HMENU hMenu = nullptr) : m_hMenu(hMenu) {}
    ~CMenuT() {
        if (t_bManaged && m_hMenu != nullptr)
            DestroyMenu();
    }
    // Two managed wrappers on one handle would both destroy it, so copying is off, for the
    // unmanaged form too. GetSubMenu can still return by value because it returns a temporary
    // built in place.
    CMenuT(const CMenuT&) = delete;
    CMenuT& operator=(const CMenuT&) = delete;
    CMenuT& operator=(HMENU hMenu) {
        Attach(hMenu);
        return *this;
    }

    void Attach(HMENU hMenuNew) {
        // Attaching the handle already held must not destroy it, hence the comparison. The
        // unmanaged form just drops the old handle.
        if (t_bManaged && m_hMenu != nullptr && m_hMenu != hMenuNew)
            ::DestroyMenu(m_hMenu);
        m_hMenu = hMenuNew;
    }
    // Gives up ownership: with m_hMenu null the destructor has nothing to destroy, and the caller
    // must see to the handle.
    HMENU Detach() {
        HMENU h = m_hMenu;
        m_hMenu = nullptr;
        return h;
    }
    operator HMENU() const { return m_hMenu; }
    bool IsNull() const { return m_hMenu == nullptr; }
    BOOL IsMenu() const { return ::IsMenu(m_hMenu); }

    BOOL CreateMenu() {
        // The :: is needed, as the plain name would find this member and recurse. If creation
        // fails, Attach(nullptr) still releases the previous menu.
        Attach(::CreateMenu());
        return m_hMenu != nullptr;
    }
    BOOL CreatePopupMenu() {
        Attach(::CreatePopupMenu());
        return m_hMenu != nullptr;
    }
    BOOL LoadMenu(LPCWSTR name, HINSTANCE instance = nullptr) {
        Attach(::LoadMenuW(instance, name));
        return m_hMenu != nullptr;
    }
    BOOL LoadMenu(UINT id, HINSTANCE instance = nullptr) { return LoadMenu(MAKEINTRESOURCEW(id), instance); }
    BOOL DestroyMenu() {
        if (m_hMenu == nullptr)
            return FALSE;
        // An explicit call destroys the menu in the unmanaged form too. Clearing the handle
        // afterwards keeps the destructor from destroying it twice.
        BOOL r = ::DestroyMenu(m_hMenu);
        m_hMenu = nullptr;
        return r;
    }

    BOOL AppendMenu(UINT flags, UINT_PTR idNewItem = 0, LPCWSTR newItem = nullptr) {
        return ::AppendMenuW(m_hMenu, flags, idNewItem, newItem);
    }
    // By the Win32 rule a sub-menu is destroyed with the menu it hangs in, so a CMenu passed here
    // should Detach once the call succeeds.
    BOOL AppendMenu(UINT flags, HMENU popup, LPCWSTR newItem) {
        return ::AppendMenuW(m_hMenu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), newItem);
    }
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR idNewItem = 0, LPCWSTR newItem = nullptr) {
        return ::InsertMenuW(m_hMenu, position, flags, idNewItem, newItem);
    }
    BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR idNewItem = 0, LPCWSTR newItem = nullptr) {
        return ::ModifyMenuW(m_hMenu, position, flags, idNewItem, newItem);
    }
    BOOL InsertMenuItem(UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
        return ::InsertMenuItemW(m_hMenu, item, byPosition, info);
    }
    BOOL SetMenuItemInfo(UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
        return ::SetMenuItemInfoW(m_hMenu, item, byPosition, info);
    }
    BOOL GetMenuItemInfo(UINT item, BOOL byPosition, MENUITEMINFOW* info) const {
        return ::GetMenuItemInfoW(m_hMenu, item, byPosition, info);
    }
    // RemoveMenu takes a sub-menu out but leaves it alive, while DeleteMenu destroys it along with
    // its item.
    BOOL RemoveMenu(UINT position, UINT flags) { return ::RemoveMenu(m_hMenu, position, flags); }
    BOOL DeleteMenu(UINT position, UINT flags) { return ::DeleteMenu(m_hMenu, position, flags); }

    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
    UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
    CMenuT<false> GetSubMenu(int position) const { return CMenuT<false>(::GetSubMenu(m_hMenu, position)); }
    UINT GetMenuState(UINT id, UINT flags) const { return ::GetMenuState(m_hMenu, id, flags); }
    int GetMenuString(UINT item, LPWSTR buffer, int cchMax, UINT flags) const {
        return ::GetMenuStringW(m_hMenu, item, buffer, cchMax, flags);
    }
    DWORD CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
    BOOL CheckMenuRadioItem(UINT first, UINT last, UINT item, UINT flags) {
        return ::CheckMenuRadioItem(m_hMenu, first, last, item, flags);
    }
    UINT EnableMenuItem(UINT item, UINT enable) {
        return static_cast<UINT>(::EnableMenuItem(m_hMenu, item, enable));
    }
    // The default item, -1, leaves the menu without a default item.
    BOOL SetMenuDefaultItem(UINT item = static_cast<UINT>(-1), BOOL byPosition = FALSE) {
        return ::SetMenuDefaultItem(m_hMenu, item, byPosition);
    }

    // With TPM_RETURNCMD in flags the result is the chosen command's id, or 0 for none, rather
    // than a success flag.
    BOOL TrackPopupMenu(UINT flags, int x, int y, HWND owner, const RECT* rect = nullptr) {
        return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner, rect);
    }
    BOOL TrackPopupMenuEx(UINT flags, int x, int y, HWND owner, const TPMPARAMS* params = nullptr) {
        return ::TrackPopupMenuEx(m_hMenu, flags, x, y, owner, params);
    }
};

using CMenu = CMenuT<true>;
using CMenuHandle = CMenuT<false>;

} // namespace WTL
