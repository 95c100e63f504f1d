// Accelerator tables: made from ACCEL entries or an RT_ACCELERATOR resource (8-byte entries, the
// last one flagged 0x80), and TranslateAcceleratorW turning a matching key into WM_COMMAND with
// the high word 1. A virtual-key entry matches WM_KEYDOWN or WM_SYSKEYDOWN with exactly its
// Shift, Ctrl and Alt; a character entry matches WM_CHAR or WM_SYSCHAR, Alt as it says. A command
// that names a disabled or greyed item of the window's menu is not sent.
#include <algorithm>
#include <cstring>

#include "platform-gui/menus/menu-internal.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

struct AccelTable {
    std::vector<ACCEL> entries;
};

HandleTable<AccelTable>& Tables() {
    static auto* table = new HandleTable<AccelTable>(HandleKind::Accel);
    return *table;
}

AccelTable* TableOfLocked(HACCEL h) {
    AccelTable* t =
        HandleKindOf(HandleValue(h)) == HandleKind::Accel ? Tables().Get(HandleValue(h)) : nullptr;
    if (t == nullptr)
        NerSetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return t;
}

HACCEL AddTable(std::vector<ACCEL> entries) {
    UserLock lock;
    auto* t = new AccelTable{std::move(entries)};
    uintptr_t v = Tables().Add(t);
    if (v == 0) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HACCEL>(v);
}

bool Down(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

// Read before the layer's lock is taken.
struct Modifiers {
    bool shift;
    bool control;
};

bool Matches(const ACCEL& a, const MSG& msg, Modifiers mods) {
    bool keyMsg = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    bool charMsg = msg.message == WM_CHAR || msg.message == WM_SYSCHAR;
    bool alt = (msg.lParam & (1 << 29)) != 0;
    if (a.fVirt & FVIRTKEY) {
        if (!keyMsg || a.key != static_cast<WORD>(msg.wParam))
            return false;
        return ((a.fVirt & FSHIFT) != 0) == mods.shift && ((a.fVirt & FCONTROL) != 0) == mods.control &&
               ((a.fVirt & FALT) != 0) == alt;
    }
    if (!charMsg || a.key != static_cast<WORD>(msg.wParam))
        return false;
    return ((a.fVirt & FALT) != 0) == alt;
}

// True when the command is an item of the window's menu that cannot be chosen.
bool DisabledInMenu(HWND hwnd, WORD cmd) {
    HMENU menu = GetMenu(hwnd);
    if (menu == nullptr)
        return false;
    UINT state = GetMenuState(menu, cmd, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED));
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
    if (entries == nullptr || count <= 0 || count > 0x7FFF) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return AddTable(std::vector<ACCEL>(entries, entries + count));
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    UserLock lock;
    if (TableOfLocked(table) == nullptr)
        return FALSE;
    delete Tables().Remove(HandleValue(table));
    return TRUE;
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count) {
    UserLock lock;
    AccelTable* t = TableOfLocked(table);
    if (t == nullptr)
        return 0;
    if (entries == nullptr)
        return static_cast<int>(t->entries.size());
    int n = std::min(count, static_cast<int>(t->entries.size()));
    std::copy_n(t->entries.begin(), std::max(n, 0), entries);
    return std::max(n, 0);
}

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
    auto module = reinterpret_cast<HMODULE>(instance);
    HRSRC res = FindResourceW(module, name, RT_ACCELERATOR);
    if (res == nullptr)
        return nullptr;
    auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(module, res)));
    DWORD size = SizeofResource(module, res);
    std::vector<ACCEL> entries;
    // Each entry: flags, key, command, padding (WORDs); the flags' 0x80 ends the table.
    for (DWORD off = 0; p != nullptr && off + 8 <= size; off += 8) {
        WORD flags, key, cmd;
        std::memcpy(&flags, p + off, 2);
        std::memcpy(&key, p + off + 2, 2);
        std::memcpy(&cmd, p + off + 4, 2);
        entries.push_back(ACCEL{static_cast<BYTE>(flags & 0x7F), key, cmd});
        if (flags & 0x80)
            return AddTable(std::move(entries));
    }
    NerSetLastError(ERROR_INVALID_DATA);
    return nullptr;
}

int TranslateAcceleratorW(HWND hwnd, HACCEL table, const MSG* msg) {
    if (msg == nullptr || !IsWindow(hwnd))
        return 0;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN && msg->message != WM_CHAR &&
        msg->message != WM_SYSCHAR)
        return 0;
    WORD cmd = 0;
    bool found = false;
    Modifiers mods{Down(VK_SHIFT), Down(VK_CONTROL)};
    {
        UserLock lock;
        AccelTable* t = TableOfLocked(table);
        if (t == nullptr)
            return 0;
        for (const ACCEL& a : t->entries)
            if (Matches(a, *msg, mods)) {
                cmd = a.cmd;
                found = true;
                break;
            }
    }
    if (!found || DisabledInMenu(hwnd, cmd))
        return 0;
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(cmd, 1), 0);
    return 1;
}
