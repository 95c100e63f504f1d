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

// The taskbar's place: on a Linux desktop the panel that holds the tray, the band along the edge
// of the monitor next to which this process's first docked tray icon stands, as wide as the
// monitor and reaching from that edge over the icon (or to the work area, when the work area
// leaves out more). Only ABM_GETTASKBARPOS is answered; FALSE while no icon of the process is
// docked and placed (no tray, or a tray that has not placed it yet).
struct APPBARDATA {
    DWORD cbSize;
    HWND hWnd;
    UINT uCallbackMessage;
    UINT uEdge;
    RECT rc;
    LPARAM lParam;
};
using PAPPBARDATA = APPBARDATA*;

constexpr DWORD ABM_GETTASKBARPOS = 0x00000005;
constexpr UINT ABE_LEFT = 0;
constexpr UINT ABE_TOP = 1;
constexpr UINT ABE_RIGHT = 2;
constexpr UINT ABE_BOTTOM = 3;

UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data);

namespace NER::gui {
// True while a tray manager owns the display's tray selection.
bool NerGuiHasSystemTray();
} // namespace NER::gui
