// Menus as data: the handle table, items added, changed, read and removed, menus from templates
// and resources, and a window's menu bar (SetMenu, GetMenu, DrawMenuBar).
#include <algorithm>
#include <cstring>

#include "platform-gui/menus/menu-internal.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Made on first use. Callers hold UserLock while they use the table and the pointers it gives out.
HandleTable<Menu>& Menus() {
    // Never destroyed: menus may outlive the layer's shut-down in tests and programs alike.
    static auto* table = new HandleTable<Menu>(HandleKind::Menu);
    return *table;
}

// The handle is the table's number for the menu cast to HMENU, not a pointer to it, so it must go
// through MenuOfLocked before use.
HMENU NewMenu(bool popup) {
    UserLock lock;
    auto* m = new Menu;
    m->popup = popup;
    uintptr_t v = Menus().Add(m);
    if (v == 0) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HMENU>(v);
}

// Destroys the menu and, through its items, the sub-menus below it. Handles that are no longer in
// the table are passed over.
void DestroyMenuLocked(HMENU h, int depth) {
    Menu* m = Menus().Get(HandleValue(h));
    if (m == nullptr || depth > 64)
        return;
    // The sub-menu handles are copied first because the items die with the menu. The menu also
    // leaves the table before the descent, so one that contains itself is not found a second time
    // and the recursion ends.
    std::vector<HMENU> subs;
    for (const MenuItem& it : m->items)
        if (it.sub != nullptr)
            subs.push_back(it.sub);
    delete Menus().Remove(HandleValue(h));
    for (HMENU s : subs)
        DestroyMenuLocked(s, depth + 1);
}

// The item's flags in the MF_ form GetMenuState answers.
UINT StateFlags(const MenuItem& it) {
    // State and type bits share one result, and bits outside the two masks are dropped.
    // GetMenuState adds the item count of a popup on top of this.
    UINT f = (it.state & (MFS_GRAYED | MFS_CHECKED | MFS_HILITE | MFS_DEFAULT)) |
             (it.type & (MFT_BITMAP | MFT_MENUBARBREAK | MFT_MENUBREAK | MFT_OWNERDRAW | MFT_SEPARATOR |
                         MFT_RADIOCHECK | MFT_RIGHTJUSTIFY));
    if (it.sub != nullptr)
        f |= MF_POPUP;
    return f;
}

// The item AppendMenuW, InsertMenuW and ModifyMenuW describe.
bool ItemFromFlags(UINT flags, UINT_PTR idOrPopup, LPCWSTR text, MenuItem& it) {
    // Starts from an empty item, so nothing from an earlier use of it shows through.
    it = MenuItem{};
    it.type = flags & (MFT_MENUBARBREAK | MFT_MENUBREAK | MFT_OWNERDRAW | MFT_RIGHTJUSTIFY);
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    // A separator stops here: an id or text passed along with it is ignored and its id stays 0.
    if (flags & MF_SEPARATOR) {
        it.type |= MFT_SEPARATOR;
        return true;
    }
    if (flags & MF_POPUP) {
        auto sub = reinterpret_cast<HMENU>(idOrPopup);
        // A popup item must name a live menu. Its own id stays 0, which FindItemLocked takes into
        // account when it compares ids.
        if (MenuOfLocked(sub) == nullptr)
            return false;
        it.sub = sub;
    } else {
        it.id = static_cast<UINT>(idOrPopup);
    }
    // The text argument has three meanings: a bitmap handle, the program's own value for an
    // owner-drawn item, or a string. Checking the flags first keeps the first two from being read
    // as characters.
    if (flags & MF_BITMAP) {
        it.type |= MFT_BITMAP;
        it.bitmap = reinterpret_cast<HBITMAP>(const_cast<char16_t*>(text));
    } else if (flags & MF_OWNERDRAW) {
        it.data = reinterpret_cast<ULONG_PTR>(text);
    } else if (text != nullptr) {
        it.text = text;
    }
    return true;
}

// Changes the fields named in fMask and leaves the others. The old combined form runs first, so
// the newer single masks can override parts of it. On false some fields may already have changed,
// so callers pass an item they can throw away.
bool ApplyInfo(MenuItem& it, const MENUITEMINFOW& info) {
    UINT mask = info.fMask;
    if (mask & MIIM_TYPE) {
        // The old form: the type, and the text or bitmap dwTypeData holds.
        it.type = info.fType;
        it.bitmap = nullptr;
        it.text.clear();
        if (info.fType & MFT_BITMAP)
            it.bitmap = reinterpret_cast<HBITMAP>(info.dwTypeData);
        else if (!(info.fType & (MFT_SEPARATOR | MFT_OWNERDRAW)) && info.dwTypeData != nullptr)
            it.text = info.dwTypeData;
    }
    // Here the bitmap bit is kept from the item and the one in fType ignored; the other type bits
    // are replaced as a set.
    if (mask & MIIM_FTYPE)
        it.type = (it.type & MFT_BITMAP) | (info.fType & ~MFT_BITMAP);
    if (mask & MIIM_STRING) {
        // A null string empties the text. An item given text stops being a separator or
        // owner-drawn.
        it.text = info.dwTypeData != nullptr ? std::u16string(info.dwTypeData) : std::u16string();
        it.type &= ~(MFT_SEPARATOR | MFT_OWNERDRAW);
    }
    if (mask & MIIM_BITMAP)
        it.bitmap = info.hbmpItem;
    if (mask & MIIM_STATE)
        it.state = info.fState;
    if (mask & MIIM_ID)
        it.id = info.wID;
    // A null handle detaches the sub-menu; any other must belong to a live menu.
    if (mask & MIIM_SUBMENU) {
        if (info.hSubMenu != nullptr && MenuOfLocked(info.hSubMenu) == nullptr)
            return false;
        it.sub = info.hSubMenu;
    }
    if (mask & MIIM_CHECKMARKS) {
        it.checked = info.hbmpChecked;
        it.unchecked = info.hbmpUnchecked;
    }
    if (mask & MIIM_DATA)
        it.data = info.dwItemData;
    return true;
}

// Runs before anything else in the structure is read, as cbSize tells whether the caller's layout
// is the one expected here.
bool InfoSizeOk(const MENUITEMINFOW* info) {
    if (info == nullptr || info->cbSize != sizeof(MENUITEMINFOW)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Places a copy of item; the caller holds the lock. By command, the new item goes in front of the
// one found, which may be in a sub-menu; a command that is not found puts it at the end of the
// menu given.
bool Insert(HMENU h, UINT position, bool byPosition, const MenuItem& item) {
    Menu* m = MenuOfLocked(h);
    if (m == nullptr)
        return false;
    size_t at = m->items.size();
    if (byPosition) {
        // A position past the end means the end: 10 in a menu of 3 items gives 3. AppendMenuW
        // relies on this with its position of -1.
        at = std::min<size_t>(position, m->items.size());
    } else if (position != static_cast<UINT>(-1)) {
        // FindItemLocked moves owner to the menu that holds the match, so both the menu and the
        // index have to be taken over.
        HMENU owner = h;
        int i = FindItemLocked(owner, position, false);
        if (i >= 0) {
            m = MenuOfLocked(owner);
            at = static_cast<size_t>(i);
        }
    }
    // Tested after the owner is known, so the limit of 65,535 items applies to the menu that will
    // grow.
    if (m->items.size() >= 0xFFFF) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), item);
    return true;
}

// Reads one level of a classic menu template; false for a damaged one.
bool ReadTemplateLevel(HMENU menu, const unsigned char*& p, const unsigned char* end, int depth) {
    // Levels 0 to 32 are read; deeper nesting counts as damage and bounds the recursion.
    if (depth > 32)
        return false;
    // One pass per entry. p is shared by all levels, so after a popup's entries have been read it
    // stands at the entry that follows them here.
    for (;;) {
        WORD flags = 0, id = 0;
        // Each read checks the bytes left and then copies with memcpy, as the template gives no
        // promise of alignment.
        if (end - p < 2)
            return false;
        std::memcpy(&flags, p, 2);
        p += 2;
        bool popup = (flags & MF_POPUP) != 0;
        // Popup entries carry no id: a plain item "Hi" takes 2 + 2 + 6 = 10 bytes, a popup of that
        // name 8 before its own entries begin.
        if (!popup) {
            if (end - p < 2)
                return false;
            std::memcpy(&id, p, 2);
            p += 2;
        }
        std::u16string text;
        for (;;) {
            if (end - p < 2)
                return false;
            char16_t c;
            std::memcpy(&c, p, 2);
            p += 2;
            if (c == 0)
                break;
            text.push_back(c);
        }
        // Keeps the flags that describe the item. MF_END belongs to the template, so it is dropped
        // here and tested on the raw flags at the end of the loop. An entry with id 0 and no text
        // becomes a separator.
        UINT itemFlags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBARBREAK | MF_MENUBREAK |
                                  MF_SEPARATOR | MF_RIGHTJUSTIFY);
        if (!popup && id == 0 && text.empty())
            itemFlags |= MF_SEPARATOR;
        if (popup) {
            HMENU sub = CreatePopupMenu();
            if (sub == nullptr)
                return false;
            // The popup is filled before it is attached. If either step fails the parent does not
            // own it yet, so it is destroyed here; popups attached earlier go when
            // MenuFromTemplate destroys the root.
            if (!ReadTemplateLevel(sub, p, end, depth + 1) ||
                !AppendMenuW(menu, itemFlags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str())) {
                DestroyMenu(sub);
                return false;
            }
        } else if (!AppendMenuW(menu, itemFlags, id, text.c_str())) {
            return false;
        }
        // MF_END marks the last entry of this level. For a popup it is the popup's own flag, read
        // before the descent into its entries.
        if (flags & MF_END)
            return true;
    }
}

// Builds a menu from a header of two WORDs, the version and the distance from the header's end to
// the first entry. A size of SIZE_MAX means the length is not known.
HMENU MenuFromTemplate(const void* data, size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
    if (p == nullptr || size < 4) {
        NerSetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    WORD version, offset;
    std::memcpy(&version, p, 2);
    std::memcpy(&offset, p + 2, 2);
    // Only the classic form (version 0); the extended one is not made by the resource step.
    if (version != 0 || size - 4 < offset) {
        NerSetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const unsigned char* cur = p + 4 + offset;
    // With no known length a far limit stands in for the end, and the reading stops at the
    // template's own MF_END flags.
    const unsigned char* end = size == SIZE_MAX ? cur + 0x7FFFFFFF : p + size;
    HMENU menu = CreateMenu();
    if (menu == nullptr)
        return nullptr;
    // A template that ends right after its header gives an empty menu, not an error.
    if (cur != end && !ReadTemplateLevel(menu, cur, end, 0)) {
        DestroyMenu(menu);
        // Set after DestroyMenu, so that this is the error the caller sees.
        NerSetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return menu;
}

} // namespace

// The common way from a handle to its menu. The kind is checked first, so a handle of another sort
// is not looked up here; on failure the last error is set. Use the pointer only while the lock is
// held.
Menu* MenuOfLocked(HMENU menu) {
    Menu* m = HandleKindOf(HandleValue(menu)) == HandleKind::Menu ? Menus().Get(HandleValue(menu)) : nullptr;
    if (m == nullptr)
        NerSetLastError(ERROR_INVALID_MENU_HANDLE);
    return m;
}

// Returns the index of an item or -1. menu goes in as the place to start and comes out as the menu
// that holds the match: if command 100 is third in the File popup of a bar, the result is 2 and
// menu is File. Callers must index the menu they get back, not the one they passed.
int FindItemLocked(HMENU& menu, UINT item, bool byPosition) {
    Menu* m = MenuOfLocked(menu);
    if (m == nullptr)
        return -1;
    // Positions refer to the given menu alone; sub-menus are not entered.
    if (byPosition)
        return item < m->items.size() ? static_cast<int>(item) : -1;
    // A command in this menu first, then in its sub-menus, depth first.
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].sub == nullptr && m->items[i].id == item && !(m->items[i].type & MFT_SEPARATOR))
            return static_cast<int>(i);
    for (size_t i = 0; i < m->items.size(); ++i) {
        if (m->items[i].sub == nullptr)
            continue;
        // A copy goes into the recursion, so menu changes only once a match is found.
        HMENU sub = m->items[i].sub;
        int j = FindItemLocked(sub, item, false);
        if (j >= 0) {
            menu = sub;
            return j;
        }
        // A popup item may carry the command too (MIIM_ID on it).
        if (m->items[i].id == item && item != 0)
            return static_cast<int>(i);
    }
    return -1;
}

// "Open\tCtrl+O" gives "Open" and "Ctrl+O". Without a tab, find returns npos, so substr takes the
// whole text and accel is empty. Any further tabs stay in accel.
void SplitItemText(const std::u16string& text, std::u16string& label, std::u16string& accel) {
    size_t tab = text.find(u'\t');
    label = text.substr(0, tab);
    accel = tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
}

// Finds the letter after the first single ampersand: "A && B&ye" gives Y, as the doubled one
// stands for a plain character and is skipped whole. The search stops at the tab, and 0 means no
// mnemonic.
char16_t ItemMnemonic(const std::u16string& text) {
    for (size_t i = 0; i + 1 < text.size() && text[i] != u'\t'; ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        char16_t c = text[i + 1];
        // Only a to z are raised, the same folding KeyMenu applies to the typed key; the two must
        // agree for the comparison to work.
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    return 0;
}

} // namespace NER::gui

using namespace NER::gui;

HMENU CreateMenu() {
    return NewMenu(false);
}

HMENU CreatePopupMenu() {
    return NewMenu(true);
}

// Takes the sub-menus along. To keep one, detach it first with RemoveMenu.
BOOL DestroyMenu(HMENU menu) {
    UserLock lock;
    if (MenuOfLocked(menu) == nullptr)
        return FALSE;
    DestroyMenuLocked(menu, 0);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    UserLock lock;
    // Asks the table directly instead of through MenuOfLocked, so that a plain "no" does not
    // change the last error.
    return HandleKindOf(HandleValue(menu)) == HandleKind::Menu && Menus().Get(HandleValue(menu)) != nullptr;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR item) {
    // Position -1 with MF_BYPOSITION is beyond any menu's length, which Insert turns into the end.
    return InsertMenuW(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, idOrPopup, item);
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR item) {
    UserLock lock;
    MenuItem it;
    // The item is built in full before Insert, so a bad popup handle leaves the menu unchanged.
    if (MenuOfLocked(menu) == nullptr || !ItemFromFlags(flags, idOrPopup, item, it))
        return FALSE;
    return Insert(menu, position, (flags & MF_BYPOSITION) != 0, it);
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR item) {
    UserLock lock;
    HMENU owner = menu;
    int i = FindItemLocked(owner, position, (flags & MF_BYPOSITION) != 0);
    MenuItem it;
    if (i < 0 || !ItemFromFlags(flags, idOrPopup, item, it)) {
        NerSetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // Replaces the whole item, so state that the new flags do not repeat, such as a check mark, is
    // gone. The write goes through owner because the item may sit in a sub-menu.
    MenuOfLocked(owner)->items[static_cast<size_t>(i)] = it;
    return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
    if (!InfoSizeOk(info))
        return FALSE;
    UserLock lock;
    // Fields that fMask does not name keep the defaults of a new item.
    MenuItem it;
    if (MenuOfLocked(menu) == nullptr || !ApplyInfo(it, *info))
        return FALSE;
    return Insert(menu, item, byPosition != FALSE, it);
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
    if (!InfoSizeOk(info))
        return FALSE;
    UserLock lock;
    HMENU owner = menu;
    int i = FindItemLocked(owner, item, byPosition != FALSE);
    if (i < 0) {
        NerSetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // Works on a copy, as ApplyInfo can fail halfway: new text together with a dead hSubMenu
    // leaves the item with its old text.
    MenuItem copy = MenuOfLocked(owner)->items[static_cast<size_t>(i)];
    if (!ApplyInfo(copy, *info))
        return FALSE;
    MenuOfLocked(owner)->items[static_cast<size_t>(i)] = copy;
    return TRUE;
}

// Fills the fields named in fMask and leaves the rest of the caller's structure alone.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
    if (!InfoSizeOk(info))
        return FALSE;
    UserLock lock;
    HMENU owner = menu;
    int i = FindItemLocked(owner, item, byPosition != FALSE);
    if (i < 0) {
        NerSetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    const MenuItem& it = MenuOfLocked(owner)->items[static_cast<size_t>(i)];
    UINT mask = info->fMask;
    if (mask & (MIIM_TYPE | MIIM_FTYPE))
        info->fType = it.type;
    if (mask & MIIM_STATE)
        info->fState = it.state;
    if (mask & MIIM_ID)
        info->wID = it.id;
    if (mask & MIIM_SUBMENU)
        info->hSubMenu = it.sub;
    if (mask & MIIM_CHECKMARKS) {
        info->hbmpChecked = it.checked;
        info->hbmpUnchecked = it.unchecked;
    }
    if (mask & MIIM_DATA)
        info->dwItemData = it.data;
    if (mask & MIIM_BITMAP)
        info->hbmpItem = it.bitmap;
    if (mask & (MIIM_STRING | MIIM_TYPE)) {
        // In the old combined form a bitmap item returns its handle in dwTypeData in place of
        // text.
        if ((mask & MIIM_TYPE) && (it.type & MFT_BITMAP)) {
            info->dwTypeData = reinterpret_cast<LPWSTR>(it.bitmap);
        } else if (!(it.type & MFT_SEPARATOR)) {
            // The text's length without the terminator; copied as far as cch allows.
            if (info->dwTypeData != nullptr && info->cch > 0) {
                // With cch 4 the text "Close" is copied as "Clo" plus the zero, and cch comes back
                // as 5. A caller can thus ask with a null buffer first and then call again with
                // room for cch + 1.
                size_t n = std::min<size_t>(it.text.size(), info->cch - 1);
                std::copy_n(it.text.data(), n, info->dwTypeData);
                info->dwTypeData[n] = 0;
            }
            info->cch = static_cast<UINT>(it.text.size());
        }
    }
    return TRUE;
}

// Takes the item out but leaves its sub-menu alive, so its handle can be used again; DeleteMenu
// destroys it.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    UserLock lock;
    HMENU owner = menu;
    int i = FindItemLocked(owner, position, (flags & MF_BYPOSITION) != 0);
    if (i < 0) {
        NerSetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    Menu* m = MenuOfLocked(owner);
    m->items.erase(m->items.begin() + i);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    HMENU sub = nullptr;
    {
        UserLock lock;
        HMENU owner = menu;
        int i = FindItemLocked(owner, position, (flags & MF_BYPOSITION) != 0);
        if (i < 0) {
            NerSetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
        Menu* m = MenuOfLocked(owner);
        // Read before the erase, which ends the item's life. The sub-menu is destroyed once the
        // item is gone, so no item of this menu refers to it through the deleted entry.
        sub = m->items[static_cast<size_t>(i)].sub;
        m->items.erase(m->items.begin() + i);
    }
    if (sub != nullptr)
        DestroyMenu(sub);
    return TRUE;
}

// An empty menu gives 0 and a bad handle -1.
int GetMenuItemCount(HMENU menu) {
    UserLock lock;
    Menu* m = MenuOfLocked(menu);
    return m == nullptr ? -1 : static_cast<int>(m->items.size());
}

// -1 stands for a bad handle, a position out of range and an item that opens a sub-menu alike.
UINT GetMenuItemID(HMENU menu, int position) {
    UserLock lock;
    Menu* m = MenuOfLocked(menu);
    if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return static_cast<UINT>(-1);
    const MenuItem& it = m->items[static_cast<size_t>(position)];
    return it.sub != nullptr ? static_cast<UINT>(-1) : it.id;
}

// Null also for an item without a sub-menu, so it does not by itself mean an error.
HMENU GetSubMenu(HMENU menu, int position) {
    UserLock lock;
    Menu* m = MenuOfLocked(menu);
    if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return nullptr;
    return m->items[static_cast<size_t>(position)].sub;
}

// A missing item gives -1, which has every bit set; callers must compare with it before testing
// flags, as DisabledInMenu does.
UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    UserLock lock;
    HMENU owner = menu;
    int i = FindItemLocked(owner, item, (flags & MF_BYPOSITION) != 0);
    if (i < 0)
        return static_cast<UINT>(-1);
    const MenuItem& it = MenuOfLocked(owner)->items[static_cast<size_t>(i)];
    UINT f = StateFlags(it);
    // A popup with 3 items and no other flags gives 3 << 8 plus MF_POPUP. The count stops at 255
    // to stay within its byte.
    if (it.sub != nullptr) {
        // A popup's count of items in the high byte, as the reference has it.
        Menu* sub = MenuOfLocked(it.sub);
        f |= static_cast<UINT>(std::min<size_t>(sub != nullptr ? sub->items.size() : 0, 0xFF)) << 8;
    }
    return f;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int cchMax, UINT flags) {
    UserLock lock;
    HMENU owner = menu;
    int i = FindItemLocked(owner, item, (flags & MF_BYPOSITION) != 0);
    if (i < 0)
        return 0;
    const std::u16string& t = MenuOfLocked(owner)->items[static_cast<size_t>(i)].text;
    // Without a usable buffer the full length is returned; otherwise the number of characters
    // copied. For "Close" that is 5, but with cchMax 4 it is 3. A missing item returns 0 and does
    // not touch the buffer.
    if (buffer == nullptr || cchMax <= 0)
        return static_cast<int>(t.size());
    size_t n = std::min<size_t>(t.size(), static_cast<size_t>(cchMax - 1));
    std::copy_n(t.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// check says both how to find the item and what to set. The result is the earlier check state, or
// -1 if there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    UserLock lock;
    HMENU owner = menu;
    int i = FindItemLocked(owner, item, (check & MF_BYPOSITION) != 0);
    if (i < 0)
        return static_cast<DWORD>(-1);
    MenuItem& it = MenuOfLocked(owner)->items[static_cast<size_t>(i)];
    DWORD before = it.state & MFS_CHECKED;
    it.state = (check & MF_CHECKED) ? (it.state | MFS_CHECKED) : (it.state & ~MFS_CHECKED);
    return before;
}

// Checks one item of a range and clears the others, in this menu alone. With first 10, last 12 and
// check 11, items 10 and 12 lose their mark. If check lies outside the range, the whole range is
// cleared and the result is FALSE.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    UserLock lock;
    Menu* m = MenuOfLocked(menu);
    if (m == nullptr)
        return FALSE;
    bool byPos = (flags & MF_BYPOSITION) != 0;
    bool found = false;
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        UINT key = byPos ? static_cast<UINT>(i) : it.id;
        // Popups and separators are passed over even when their key falls inside the range.
        if (it.sub != nullptr || (it.type & MFT_SEPARATOR) || key < first || key > last)
            continue;
        if (key == check) {
            it.state |= MFS_CHECKED;
            it.type |= MFT_RADIOCHECK;
            found = true;
        } else {
            it.state &= ~MFS_CHECKED;
        }
    }
    return found ? TRUE : FALSE;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    UserLock lock;
    HMENU owner = menu;
    int i = FindItemLocked(owner, item, (enable & MF_BYPOSITION) != 0);
    if (i < 0)
        return -1;
    MenuItem& it = MenuOfLocked(owner)->items[static_cast<size_t>(i)];
    // Returns the earlier grey and disabled bits, not plain TRUE or FALSE; a missing item gives
    // -1, which also counts as true in a condition.
    BOOL before = static_cast<BOOL>(it.state & MFS_GRAYED);
    // Both bits are cleared before the new ones go in, so passing neither flag enables the item.
    it.state = (it.state & ~MFS_GRAYED) | (enable & (MF_GRAYED | MF_DISABLED));
    return before;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    UserLock lock;
    Menu* m = MenuOfLocked(menu);
    if (m == nullptr)
        return FALSE;
    // -1 asks for no default: nothing matches, each item loses the flag, and the call still
    // succeeds.
    bool found = item == static_cast<UINT>(-1);
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        // By command, items that open a sub-menu do not match, and sub-menus are not searched. Two
        // items with the same id would both be marked.
        bool match = byPosition ? i == item : (it.id == item && it.sub == nullptr);
        it.state = match ? (it.state | MFS_DEFAULT) : (it.state & ~MFS_DEFAULT);
        found = found || match;
    }
    return found ? TRUE : FALSE;
}

// The caller gives no length, so the template has to be complete and properly ended.
HMENU LoadMenuIndirectW(const void* menuTemplate) {
    return MenuFromTemplate(menuTemplate, SIZE_MAX);
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
    auto module = reinterpret_cast<HMODULE>(instance);
    HRSRC res = FindResourceW(module, name, RT_MENU);
    if (res == nullptr)
        return nullptr;
    HGLOBAL data = LoadResource(module, res);
    const void* bytes = LockResource(data);
    if (bytes == nullptr)
        return nullptr;
    // The resource's size bounds the reading, so a template cut short is refused.
    return MenuFromTemplate(bytes, SizeofResource(module, res));
}

// A null menu takes the bar away. The former menu is not destroyed; it stays with the program.
BOOL SetMenu(HWND hwnd, HMENU menu) {
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
        // In a child window the menu field is not treated as a menu, here or in GetMenu.
        if (w->style & WS_CHILD) {
            NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        Menu* m = nullptr;
        // The new menu is checked before anything changes, so a bad handle leaves the old bar in
        // place.
        if (menu != nullptr && (m = MenuOfLocked(menu)) == nullptr)
            return FALSE;
        // The old menu's link back is cleared only if it still points here, as the menu may since
        // have been given to another window. This must come before the new link is set: when the
        // same menu is set again, the reverse order would wipe it.
        if (Menu* old = Menus().Get(HandleValue(w->menu)); old != nullptr && old->window == hwnd)
            old->window = nullptr;
        w->menu = menu;
        if (m != nullptr)
            m->window = hwnd;
    }
    // The client area gives up or takes back the bar's row.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

// Returns the stored handle as it is, without asking whether the menu still exists.
HMENU GetMenu(HWND hwnd) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    return w == nullptr || (w->style & WS_CHILD) ? nullptr : w->menu;
}

// The window is checked first because RedrawWindow takes a null window as the desktop. The lock is
// let go before the redraw, which marks the frame, and the bar with it, for painting.
BOOL DrawMenuBar(HWND hwnd) {
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
    }
    return RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
}
