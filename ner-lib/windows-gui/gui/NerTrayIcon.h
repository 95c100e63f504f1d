// The program's icon in the notification area, as the window programs use it: made for an
// owner window with an id, an icon, a tip, a menu and the owner's callback message; its tip,
// icon, visibility and balloons changed; given again when a new tray manager comes
// ("TaskbarCreated"); and the owner's callback handled (a right-button release shows the first
// popup of its menu at the cursor, a double click carries out that popup's default entry).
//
// Without a tray (NerGuiHasSystemTray false) Create fails, so the program shows itself some
// other way. NerTrayIconSetTip reaches the program's tray icon (the last one made that still
// exists) from wherever the tip is built.
//
// Threads: the owner's thread, which handles the callback message.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

class CNerTrayIcon {
public:
    CNerTrayIcon() = default;
    ~CNerTrayIcon();
    CNerTrayIcon(const CNerTrayIcon&) = delete;
    CNerTrayIcon& operator=(const CNerTrayIcon&) = delete;

    // menu: the menu whose first popup is the icon's (kept, destroyed with the object); may be
    // null. False when no tray takes the icon (the error is Shell_NotifyIconW's).
    bool Create(HWND owner, UINT id, HICON icon, LPCWSTR tip, HMENU menu, UINT callbackMessage);
    bool Exists() const { return m_exists; }
    HMENU GetMenu() const { return m_menu; }

    bool SetIcon(HICON icon);
    // At most 127 characters of the text; the result of Shell_NotifyIconW, FALSE without an icon.
    BOOL SetTip(LPCWSTR text);
    bool Show();
    bool Hide();
    // kind: 0 warning, 1 error, 2 information, 3 none, 4 the given icon. The text is cut at 255
    // characters, the title at 63; flags: NIIF_NOSOUND, NIIF_LARGE_ICON, and realTime.
    bool ShowBalloon(LPCWSTR text, LPCWSTR title, UINT timeoutSeconds, int kind, HICON icon = nullptr,
                     DWORD flags = 0, bool realTime = false);
    bool Remove();
    // The tray was made anew: the icon is given to it again.
    bool OnTaskbarCreated();
    // The owner's handler of the callback message.
    LRESULT OnCallback(WPARAM wParam, LPARAM lParam);

private:
    bool Notify(DWORD message, UINT flags);

    NOTIFYICONDATAW m_data{};
    HMENU m_menu = nullptr;
    bool m_exists = false;
    bool m_hidden = false;
};

BOOL NerTrayIconSetTip(LPCWSTR text);

} // namespace NER
