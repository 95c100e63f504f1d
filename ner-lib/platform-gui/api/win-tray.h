// The notification area: Shell_NotifyIconW and its record, over the desktop's system tray.
// Without a tray NIM_ADD fails with ERROR_SERVICE_NOT_ACTIVE, and NerGuiHasSystemTray says
// whether one runs now (a program then shows itself some other way).
#pragma once

#include "platform-gui/api/win-base.h"
#include "platform/unknown.h"

struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    char16_t szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    char16_t szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    char16_t szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr DWORD NIM_SETFOCUS = 3;
constexpr DWORD NIM_SETVERSION = 4;

constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
constexpr UINT NIF_STATE = 0x08;
constexpr UINT NIF_INFO = 0x10;
constexpr UINT NIF_GUID = 0x20;
constexpr UINT NIF_REALTIME = 0x40;
constexpr UINT NIF_SHOWTIP = 0x80;

constexpr DWORD NIS_HIDDEN = 0x01;

constexpr DWORD NIIF_NONE = 0x00;
constexpr DWORD NIIF_INFO = 0x01;
constexpr DWORD NIIF_WARNING = 0x02;
constexpr DWORD NIIF_ERROR = 0x03;
constexpr DWORD NIIF_USER = 0x04;
constexpr DWORD NIIF_NOSOUND = 0x10;
constexpr DWORD NIIF_LARGE_ICON = 0x20;

constexpr UINT NOTIFYICON_VERSION = 3;
constexpr UINT NOTIFYICON_VERSION_4 = 4;

// Sent to the callback message besides the mouse messages (WM_USER + n).
constexpr UINT NIN_SELECT = 0x0400;
constexpr UINT NIN_KEYSELECT = 0x0401;
constexpr UINT NIN_BALLOONSHOW = 0x0402;
constexpr UINT NIN_BALLOONHIDE = 0x0403;
constexpr UINT NIN_BALLOONTIMEOUT = 0x0404;
constexpr UINT NIN_BALLOONUSERCLICK = 0x0405;

constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

namespace NER::gui {
// True while a tray manager owns the display's tray selection.
bool NerGuiHasSystemTray();
} // namespace NER::gui
