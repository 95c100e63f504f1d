// The program's tray icon (NerTrayIcon.h).
#include "windows-gui/gui/NerTrayIcon.h"

#include <algorithm>
#include <cstring>

namespace NER {

namespace {

// The program's tray icon for NerTrayIconSetTip: the last one made that still exists.
CNerTrayIcon* g_current = nullptr;

// Copies at most units - 1 characters and always ends with a zero, so units must be at least 1.
// With 64 units, a text of 100 characters keeps its first 63. Null text gives an empty string.
void CopyBounded(char16_t* out, size_t units, LPCWSTR text) {
    size_t n = 0;
    if (text != nullptr)
        while (n + 1 < units && text[n] != 0)
            ++n;
    std::copy(text, text + n, out);
    out[n] = 0;
}

} // namespace

// The object owns the menu given to Create and destroys it here, after the icon that uses it is
// gone.
CNerTrayIcon::~CNerTrayIcon() {
    Remove();
    if (m_menu != nullptr)
        DestroyMenu(m_menu);
}

// The flags tell the shell which fields of m_data to read, so the other fields can hold current
// values without being sent.
bool CNerTrayIcon::Notify(DWORD message, UINT flags) {
    m_data.uFlags = flags;
    return Shell_NotifyIconW(message, &m_data) != FALSE;
}

// Remove comes first because it needs the old window and id still in m_data to delete the old
// icon. Passing the same menu again keeps it; a different one replaces and destroys the old. The
// new menu is owned even when adding the icon fails.
bool CNerTrayIcon::Create(HWND owner, UINT id, HICON icon, LPCWSTR tip, HMENU menu, UINT callbackMessage) {
    Remove();
    if (m_menu != nullptr && m_menu != menu)
        DestroyMenu(m_menu);
    m_menu = menu;
    m_data = NOTIFYICONDATAW{};
    m_data.cbSize = sizeof m_data;
    m_data.hWnd = owner;
    m_data.uID = id;
    m_data.uCallbackMessage = callbackMessage;
    m_data.hIcon = icon;
    CopyBounded(m_data.szTip, 128, tip);
    m_hidden = false;
    if (!Notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP))
        return false;
    m_exists = true;
    g_current = this;
    return true;
}

// The icon is also kept in m_data, from which OnTaskbarCreated adds the icon again.
bool CNerTrayIcon::SetIcon(HICON icon) {
    m_data.hIcon = icon;
    return m_exists && Notify(NIM_MODIFY, NIF_ICON);
}

BOOL CNerTrayIcon::SetTip(LPCWSTR text) {
    CopyBounded(m_data.szTip, 128, text);
    if (!m_exists)
        return FALSE;
    return Notify(NIM_MODIFY, NIF_TIP) ? TRUE : FALSE;
}

bool CNerTrayIcon::Show() {
    if (!m_exists)
        return false;
    // The mask limits the change to the hidden bit, so a zero state clears that bit and no other.
    m_data.dwState = 0;
    m_data.dwStateMask = NIS_HIDDEN;
    m_hidden = false;
    return Notify(NIM_MODIFY, NIF_STATE);
}

bool CNerTrayIcon::Hide() {
    if (!m_exists)
        return false;
    m_data.dwState = NIS_HIDDEN;
    m_data.dwStateMask = NIS_HIDDEN;
    m_hidden = true;
    return Notify(NIM_MODIFY, NIF_STATE);
}

bool CNerTrayIcon::ShowBalloon(LPCWSTR text, LPCWSTR title, UINT timeoutSeconds, int kind, HICON icon,
                               DWORD flags, bool realTime) {
    if (!m_exists)
        return false;
    static const DWORD kinds[] = {NIIF_WARNING, NIIF_ERROR, NIIF_INFO, NIIF_NONE, NIIF_USER};
    // Works on a copy, so the balloon's text and flags do not stay in m_data and go out again with
    // later calls.
    NOTIFYICONDATAW d = m_data;
    CopyBounded(d.szInfo, 256, text);
    CopyBounded(d.szInfoTitle, 64, title);
    d.uTimeout = timeoutSeconds * 1000;
    // Kinds 0 to 4 index the table; any other value shows no icon. Kind 1 with NIIF_NOSOUND gives
    // NIIF_ERROR | NIIF_NOSOUND, and flag bits other than the two named are dropped.
    d.dwInfoFlags =
        (kind >= 0 && kind <= 4 ? kinds[kind] : NIIF_NONE) | (flags & (NIIF_NOSOUND | NIIF_LARGE_ICON));
    d.hBalloonIcon = kind == 4 ? icon : nullptr;
    d.uFlags = NIF_INFO | (realTime ? NIF_REALTIME : 0);
    return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

bool CNerTrayIcon::Remove() {
    if (g_current == this)
        g_current = nullptr;
    if (!m_exists)
        return false;
    // Cleared before the shell is asked, so the icon counts as gone even if the delete fails.
    m_exists = false;
    return Notify(NIM_DELETE, 0);
}

// For the message that the taskbar was made anew, when the shell no longer knows the icon. The
// delete clears any leftover registration, and its failure is expected and ignored.
bool CNerTrayIcon::OnTaskbarCreated() {
    if (!m_exists)
        return false;
    Notify(NIM_DELETE, 0);
    if (!Notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP)) {
        m_exists = false;
        if (g_current == this)
            g_current = nullptr;
        return false;
    }
    // An icon just added is visible, so a hidden one has to be hidden again.
    if (m_hidden)
        Hide();
    return true;
}

LRESULT CNerTrayIcon::OnCallback(WPARAM, LPARAM lParam) {
    HMENU popup = m_menu != nullptr ? GetSubMenu(m_menu, 0) : nullptr;
    if (popup == nullptr)
        return 0;
    HWND owner = m_data.hWnd;
    switch (LOWORD(lParam)) {
    case WM_RBUTTONUP: {
        // The owner builds the popup anew when it hears of it.
        SendMessageW(owner, WM_MENUSELECT, MAKEWPARAM(0, MF_POPUP), reinterpret_cast<LPARAM>(m_menu));
        POINT at{};
        GetCursorPos(&at);
        // Without the owner in the foreground, the menu would not close when the user clicks
        // elsewhere. The WM_NULL posted afterwards belongs to the same known tray menu practice.
        SetForegroundWindow(owner);
        TrackPopupMenu(popup, TPM_LEFTBUTTON, at.x, at.y, 0, owner, nullptr);
        PostMessageW(owner, WM_NULL, 0, 0);
        break;
    }
    case WM_LBUTTONDBLCLK: {
        // A double click runs the popup's default item, as if chosen from the menu. Only the first
        // item marked default is sent; with none, nothing happens.
        int n = GetMenuItemCount(popup);
        for (int i = 0; i < n; ++i) {
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_STATE | MIIM_ID;
            if (GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &info) && (info.fState & MFS_DEFAULT)) {
                SendMessageW(owner, WM_COMMAND, MAKEWPARAM(info.wID, 0), 0);
                break;
            }
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

BOOL NerTrayIconSetTip(LPCWSTR text) {
    return g_current != nullptr && g_current->Exists() ? g_current->SetTip(text) : 0;
}

} // namespace NER
